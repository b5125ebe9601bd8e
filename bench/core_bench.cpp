// The core runtime against what it replaces, side by side in one run:
// - operator new/delete through the memory manager (counting heap, counting
//   off: the default) against plain malloc/free of the same size;
// - BufferPool::alloc/free against malloc/free of the buffer size;
// - an uncontended SpinMutex lock/unlock against std::mutex.
// On a busy machine, pin it and interleave repetitions, and compare the "min"
// rows (the least disturbed repetition):
//   taskset -c 2 core_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/buffer_pool.h"
#include "core/memory_manager.h"
#include "core/spin_mutex.h"

namespace {

void BM_ManagerNewDelete(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = ::operator new(size);
    benchmark::DoNotOptimize(block);
    ::operator delete(block);
  }
}

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::malloc(size);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

void BM_NewExpressionDelete(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    char* block = new char[size];
    benchmark::DoNotOptimize(block);
    delete[] block;
  }
}

// |state.range(0)| is the index of the process-wide pool: 8192, 16384 or 32768 bytes.
void BM_PoolAllocFree(benchmark::State& state) {
  morv::BufferPool& pool = morv::buffer_pools()[state.range(0)];
  for (auto _ : state) {
    void* buffer = pool.alloc();
    benchmark::DoNotOptimize(buffer);
    pool.free(buffer);
  }
  state.SetLabel(std::to_string(pool.m_bufferSize) + " bytes");
}

void BM_SpinMutexLockUnlock(benchmark::State& state) {
  morv::SpinMutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

void BM_StdMutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

// The fastest repetition is the least disturbed one on a shared machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void with_min(benchmark::internal::Benchmark* b) { b->ComputeStatistics("min", fastest); }

BENCHMARK(BM_ManagerNewDelete)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Apply(with_min);
BENCHMARK(BM_NewExpressionDelete)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Apply(with_min);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Apply(with_min);
BENCHMARK(BM_PoolAllocFree)->Arg(0)->Arg(1)->Arg(2)->Apply(with_min);
BENCHMARK(BM_MallocFree)->Arg(8192)->Arg(16384)->Arg(32768)->Apply(with_min);
BENCHMARK(BM_SpinMutexLockUnlock)->Apply(with_min);
BENCHMARK(BM_StdMutexLockUnlock)->Apply(with_min);

}  // namespace

int main(int argc, char** argv) {
  const bool counting = dynamic_cast<morv::StatMemoryHeap<morv::JEMalloc>*>(
                            morv::memory_manager()->heap()) != nullptr;
  benchmark::AddCustomContext("heap", counting ? "counting heap, counting off" : "plain heap");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
