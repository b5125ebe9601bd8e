// Removal of a backup tree as a large upgrade leaves it (10,000 files in 200
// directories): remove_tree with one thread and with several, against
// running rm -r -f on the same tree. Only the removal is timed (wall time);
// the tree is made anew before each iteration. TOLM8_BENCH_DIR chooses the
// file system (default: the temporary directory).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "platform/tree_removal.h"
#include "tests/support/files.h"

namespace {

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 50;

std::string scratchRoot() {
  const char* dir = std::getenv("TOLM8_BENCH_DIR");
  return (dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()) /
         "tolm8-tree-removal-bench";
}

bool makeTree(const std::string& root) {
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = root + "/set/d" + std::to_string(d);
    std::filesystem::create_directories(dir);
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      if (!tolm8_test::write_file(dir + "/f" + std::to_string(f) + ".cfg", "key=value\n"))
        return false;
    }
  }
  return true;
}

// threads 0: rm -r -f as a child process.
void BM_RemoveBackupTree(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const std::string root = scratchRoot();
  for (auto _ : state) {
    std::filesystem::remove_all(root);
    if (!makeTree(root)) return state.SkipWithError("tree not made");
    const auto start = std::chrono::steady_clock::now();
    const bool removed = threads == 0 ? run_file_utility("rm", {"-r", "-f"}, {root}, true) == 0
                                      : remove_tree(root, threads);
    const auto end = std::chrono::steady_clock::now();
    if (!removed || std::filesystem::exists(root)) return state.SkipWithError("tree left");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kDirectories * kFilesPerDirectory);
}
BENCHMARK(BM_RemoveBackupTree)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
