// MoveFile on the rename fast path against running mv for the same move, as
// a backup of one file during an installation does. Each iteration moves a
// file there and back; compare the two time columns.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/scoped.h"

namespace {

// A scratch directory holding the file "a" to move about.
class ScratchDir {
 public:
  ScratchDir() {
    if (m_dir.ok()) tolm8_test::write_file(at("a"), "backed-up file");
  }
  bool ok() const { return m_dir.ok(); }
  std::string at(const char* name) const { return m_dir.at(name); }

 private:
  tolm8_test::ScopedTempDir m_dir;
};

void BM_MoveFileFastPath(benchmark::State& state) {
  ScratchDir dir;
  if (!dir.ok()) return state.SkipWithError("no scratch directory");
  const std::wstring a = widen_lib(dir.at("a"));
  const std::wstring b = widen_lib(dir.at("b"));
  for (auto _ : state) {
    if (FileSystem::MoveFile(a, b) != 0 || FileSystem::MoveFile(b, a) != 0)
      return state.SkipWithError("move failed");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
// Wall time: the child process of mv runs outside this process's CPU time.
BENCHMARK(BM_MoveFileFastPath)->UseRealTime();

void BM_RunMv(benchmark::State& state) {
  ScratchDir dir;
  if (!dir.ok()) return state.SkipWithError("no scratch directory");
  const std::string a = dir.at("a");
  const std::string b = dir.at("b");
  for (auto _ : state) {
    if (run_file_utility("mv", {}, {a, b}, true) != 0 ||
        run_file_utility("mv", {}, {b, a}, true) != 0)
      return state.SkipWithError("mv failed");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RunMv)->UseRealTime();

}  // namespace
