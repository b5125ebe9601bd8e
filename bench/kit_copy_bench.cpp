// Copying one kit entry out of the unpacked kit: the reader's 1 MiB buffer
// loop against the kernel's in-place copies (copy_file_range, sendfile).
// Every variant does the whole job of a copy: open the target, move the
// bytes, cut the target, set its date, close it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "install/install_data.h"
#include "platform/text.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

namespace {

const uint32_t kSizes[] = {4 << 10, 64 << 10, 1 << 20, 16 << 20};

tolm8_test::ScopedTempDir* g_dir = nullptr;
InstallData* g_kit = nullptr;

// One kit with an entry of every size, opened once for all benchmarks.
InstallData& kit() {
  static InstallData* s_kit = [] {
    g_dir = new tolm8_test::ScopedTempDir;
    if (!g_dir->ok()) std::abort();
    uint32_t total = 0;
    for (uint32_t size : kSizes) total += size;
    const std::string data = tolm8_test::noise(total, 1);
    std::vector<tolm8_test::KitFile> files;
    uint32_t offset = 0;
    for (uint32_t size : kSizes) {
      files.push_back({L"entry" + std::to_wstring(size), data.substr(offset, size)});
      offset += size;
    }
    const std::string kitPath = g_dir->at("kit.dkx");
    if (!tolm8_test::write_kit(kitPath, {}, files, false, 1)) std::abort();
    g_kit = new InstallData;
    if (g_kit->open(widen_lib(kitPath)) != 0) std::abort();
    // The kit's temporary file goes with the kit, the directory after it.
    std::atexit([] {
      delete g_kit;
      delete g_dir;
    });
    return g_kit;
  }();
  return *s_kit;
}

void BM_CopyBufferLoop(benchmark::State& state) {
  InstallData& k = kit();
  size_t index = static_cast<size_t>(state.range(0));
  std::wstring target = widen_lib(g_dir->at("target"));
  for (auto _ : state) {
    if (k.copy(index, target) != 0) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k.entries[index].size);
}

template <bool kUseSendfile>
void BM_CopyKernel(benchmark::State& state) {
  InstallData& k = kit();
  size_t index = static_cast<size_t>(state.range(0));
  const config::InstallEntry& e = k.entries[index];
  std::string target = g_dir->at("target");
  int in = descriptor_of(k.handle);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = FileTimeToEpoch(e.lastWriteTime);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  for (auto _ : state) {
    int out = open(target.c_str(), O_WRONLY | O_CREAT, 0660);
    off_t from = e.offset;
    size_t remaining = e.size;
    while (remaining != 0) {
      ssize_t n = kUseSendfile ? sendfile(out, in, &from, remaining)
                               : copy_file_range(in, &from, out, nullptr, remaining, 0);
      if (n <= 0) {
        state.SkipWithError("kernel copy failed");
        break;
      }
      remaining -= static_cast<size_t>(n);
    }
    if (ftruncate(out, e.size) != 0) state.SkipWithError("ftruncate failed");
    futimens(out, times);
    close(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e.size);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 4; ++i) b->Arg(i);
}

BENCHMARK(BM_CopyBufferLoop)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_CopyKernel, false)->Name("BM_CopyFileRange")->Apply(sizes);
BENCHMARK_TEMPLATE(BM_CopyKernel, true)->Name("BM_Sendfile")->Apply(sizes);

}  // namespace
