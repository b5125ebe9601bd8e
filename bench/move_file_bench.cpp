// MoveFile on the rename fast path against running mv for the same move, as
// a backup of one file during an installation does. Each iteration moves a
// file there and back; compare the two time columns.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolm8-bench-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) m_path = made;
    std::ofstream(m_path + "/a") << "backed-up file";
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  bool ok() const { return !m_path.empty(); }
  std::string at(const char* name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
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
