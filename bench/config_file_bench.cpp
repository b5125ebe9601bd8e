// Reading a launcher configuration file: one long value by size, and many
// lines, as values of one key or as keys of their own, by their number. The
// time per byte should stay flat as the size grows: decoding and splitting
// are linear in the length, and the model finds a key and an equal value
// through its index of folded forms, never by walking what it holds (the
// figures before and after it: bench/README.md).
// Writing, which syncs the new file to disk before it replaces the old one,
// is measured for a typical small file.
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

#include "config/config_file.h"
#include "tests/support/files.h"
#include "tests/support/scoped.h"

namespace {

// One file with |bytes| in a directory of its own.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) {
    if (m_dir.ok()) tolm8_test::write_file(path(), bytes);
  }
  bool ok() const { return m_dir.ok(); }
  std::string path() const { return m_dir.at("vobrel.cfg"); }
  std::wstring widePath() const { return m_dir.wat("vobrel.cfg"); }

 private:
  tolm8_test::ScopedTempDir m_dir;
};

void readFile(benchmark::State& state, const std::string& bytes) {
  std::setlocale(LC_ALL, "C.UTF-8");
  ScratchFile file(bytes);
  if (!file.ok()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  for (auto _ : state) {
    ConfigFile config;
    read_config_file(file.widePath(), config);
    benchmark::DoNotOptimize(config.entries().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

void BM_ReadManyLines(benchmark::State& state) {
  std::string bytes;
  for (int64_t i = 0; i < state.range(0); ++i)
    bytes += "ConfigurationTemplatesLocation=/srv/templates/" + std::to_string(i) + "\n";
  readFile(state, bytes);
}
BENCHMARK(BM_ReadManyLines)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

void BM_ReadManyKeys(benchmark::State& state) {
  std::string bytes;
  for (int64_t i = 0; i < state.range(0); ++i)
    bytes += "Setting" + std::to_string(i) + "=/srv/templates/" + std::to_string(i) + "\n";
  readFile(state, bytes);
}
BENCHMARK(BM_ReadManyKeys)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ReadLongValue(benchmark::State& state) {
  readFile(state, "InstallComponents=" + std::string(static_cast<size_t>(state.range(0)), 'x'));
}
BENCHMARK(BM_ReadLongValue)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void BM_WriteSmallFile(benchmark::State& state) {
  std::setlocale(LC_ALL, "C.UTF-8");
  ScratchFile file("");
  if (!file.ok()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  ConfigFile config;
  for (int i = 0; i < 10; ++i)
    config.addValue(kConfigFileFieldTemplatesLocation, L"/srv/templates/" + std::to_wstring(i));
  config.addValue(kConfigFileFieldInstallComponents, L"all");
  for (auto _ : state) write_config_file(file.widePath(), config);
}
BENCHMARK(BM_WriteSmallFile)->Unit(benchmark::kMicrosecond);

}  // namespace
