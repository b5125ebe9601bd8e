// Copying one kit entry out of the unpacked kit: the reader's 1 MiB buffer
// loop against the kernel's in-place copies (copy_file_range, sendfile).
// Every variant does the whole job of a copy: open the target, move the
// bytes, cut the target, set its date, close it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "install/install_data.h"
#include "platform/text.h"

namespace {

const uint32_t kSizes[] = {4 << 10, 64 << 10, 1 << 20, 16 << 20};

std::string g_dir;
InstallData* g_kit = nullptr;

// One kit with an entry of every size, opened once for all benchmarks.
InstallData& kit() {
  static InstallData* s_kit = [] {
    std::wstring tmp;
    FileSystem::GetTempPath(tmp);
    std::string pattern = narrow_lib(tmp) + "tolm8-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) std::abort();
    g_dir = pattern;
    std::string unpacked;
    kit::put_u32(unpacked, kit::kFormatTable);
    kit::put_u32(unpacked, 0);
    kit::put_u32(unpacked, 4);
    uint32_t offset = 0;
    for (uint32_t size : kSizes) {
      kit::EntryRecord e;
      e.name = L"entry" + std::to_wstring(size);
      e.offset = offset;
      e.size = size;
      kit::put_entry_record(unpacked, e);
      offset += size;
    }
    uint32_t seed = 1;
    for (uint32_t i = 0; i < offset; ++i) {
      seed = seed * 1664525u + 1013904223u;
      unpacked.push_back(static_cast<char>(seed >> 24));
    }
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, kit::kDeflateWindowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, unpacked.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(&unpacked[0]);
    zs.avail_in = static_cast<uInt>(unpacked.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    std::string kitPath = g_dir + "/kit.dkx";
    FILE* f = std::fopen(kitPath.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    g_kit = new InstallData;
    if (g_kit->open(widen_lib(kitPath)) != 0) std::abort();
    // The kit's temporary file goes with the kit.
    std::atexit([] {
      delete g_kit;
      std::string cmd = "rm -rf '" + g_dir + "'";
      if (std::system(cmd.c_str()) != 0) std::perror("rm");
    });
    return g_kit;
  }();
  return *s_kit;
}

int fd_of(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

void BM_CopyBufferLoop(benchmark::State& state) {
  InstallData& k = kit();
  size_t index = static_cast<size_t>(state.range(0));
  std::wstring target = widen_lib(g_dir + "/target");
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
  std::string target = g_dir + "/target";
  int in = fd_of(k.handle);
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
