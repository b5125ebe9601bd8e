// Start-up probe for the core runtime tests: prints what the runtime did in a
// fresh process. Built twice: core_probe links the runtime like every
// executable; core_probe_bare links the core library only, without the
// replaced operators and start-up initialisers, to look at the manager before
// anything has created it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/buffer_pool.h"
#include "core/memory_manager.h"
#include "core/mutex_monitor.h"

namespace {

#ifndef TOLM8_PROBE_BARE

// Runs directly after the manager's start-up; allocates nothing itself. Its
// destructor runs among the very last at exit, after the C++ runtime's own
// static objects are gone, and allocates there when asked to.
bool s_managerSeenAt102 = false;
bool s_allocateAtTeardown = false;
bool s_monitorAtTeardown = false;

void count_step(void* steps) { ++*static_cast<int*>(steps); }

// Correct use of a monitor at the very end of the process, after the exit
// handler has deleted the per-thread slot. Prints the real steps performed.
void use_monitor_at_teardown() {
  int steps = 0;
  try {
    morv::IMutexMonitor* monitor = morv::create_mutex_monitor(nullptr, 0);
    if (monitor == nullptr) {
      std::printf("no monitor\n");
      return;
    }
    monitor->lock(&steps, &count_step);
    monitor->unlock(&steps, &count_step);
    monitor->lockShared(&steps, &count_step);
    monitor->unlockShared(&steps, &count_step);
    morv::delete_mutex_monitor(monitor);
    std::printf("monitor teardown ok %d\n", steps);
  } catch (const morv::DebugMonitorException&) {
    std::printf("monitor teardown raised after %d\n", steps);
  }
  std::fflush(stdout);
}

struct Early {
  Early() { s_managerSeenAt102 = g_manager != nullptr && g_heap != nullptr && g_pools != nullptr; }
  ~Early() {
    if (s_monitorAtTeardown) use_monitor_at_teardown();
    if (!s_allocateAtTeardown) return;
    std::string* text = new std::string(200, 'x');
    int* numbers = new int[64];
    numbers[63] = static_cast<int>(text->size());
    const bool fine = numbers[63] == 200;
    delete[] numbers;
    delete text;
    std::printf("%s\n", fine ? "teardown ok" : "teardown wrong");
    std::fflush(stdout);
  }
};
Early s_early __attribute__((init_priority(102)));

const char* heap_kind(morv::IMemoryHeap* heap) {
  if (dynamic_cast<morv::StatMemoryHeap<morv::JEMalloc>*>(heap) != nullptr) return "stat";
  if (dynamic_cast<morv::MemoryHeap<morv::JEMalloc>*>(heap) != nullptr) return "plain";
  return "other";
}

// Prints: kind, the counters at start, with one live block counted, and after
// releasing it and a block allocated before counting was switched on; then
// the usable sizes of the counted block and of the earlier one.
int probe_heap() {
  morv::IMemoryManager* manager = morv::memory_manager();
  morv::IMemoryHeap* heap = manager->heap();
  morv::MemoryStatistics atStart{}, oneLive{}, afterRelease{};
  manager->getStatistics(atStart);
  void* earlier = ::operator new(100);
  manager->setStatisticsEnabled(true);
  void* counted = ::operator new(100);
  manager->getStatistics(oneLive);
  const size_t countedSize = heap->usableSize(counted);
  const size_t earlierSize = heap->usableSize(earlier);
  ::operator delete(counted);
  ::operator delete(earlier);
  manager->getStatistics(afterRelease);
  manager->setStatisticsEnabled(false);
  std::printf("%s %llu %llu %llu %llu %llu %llu %zu %zu\n", heap_kind(heap),
              (unsigned long long)atStart.liveBlocks, (unsigned long long)atStart.liveBytes,
              (unsigned long long)oneLive.liveBlocks, (unsigned long long)oneLive.liveBytes,
              (unsigned long long)afterRelease.liveBlocks,
              (unsigned long long)afterRelease.liveBytes, countedSize, earlierSize);
  return 0;
}

int probe_monitor() {
  morv::IMutexMonitor* monitor = morv::create_mutex_monitor(nullptr, 0);
  std::printf("%s\n", monitor != nullptr ? "monitor" : "null");
  morv::delete_mutex_monitor(monitor);
  return 0;
}

int probe_teardown() {
  s_allocateAtTeardown = true;
  return 0;
}

int probe_monitor_teardown() {
  s_monitorAtTeardown = true;
  return 0;
}

int probe_startup() {
  std::printf("%s\n", s_managerSeenAt102 ? "created" : "missing");
  return 0;
}

#else

const char* set_or_null(const void* p) { return p != nullptr ? "set" : "null"; }

void print_pools() {
  morv::BufferPool* pools = morv::buffer_pools();
  if (pools == nullptr) {
    std::printf(" pools=null");
    return;
  }
  std::printf(" pools=%zu,%zu,%zu", pools[0].m_bufferSize, pools[1].m_bufferSize,
              pools[2].m_bufferSize);
}

// Prints what exists before and after morv::memory_manager().
int probe_before() {
  std::printf("manager=%s pools=%s;", set_or_null(g_manager), set_or_null(morv::buffer_pools()));
  morv::IMemoryManager* manager = morv::memory_manager();
  std::printf(" manager=%s heap=%s", set_or_null(manager),
              manager != nullptr && manager->heap() == g_heap ? "cached" : "wrong");
  print_pools();
  std::printf("\n");
  return 0;
}

// The first allocation creates the manager on the spot.
int probe_lazy() {
  std::printf("manager=%s;", set_or_null(g_manager));
  void* block = morv::details::alloc(16);
  std::printf(" manager=%s block=%s", set_or_null(g_manager), set_or_null(block));
  print_pools();
  std::printf("\n");
  morv::details::free(block);
  return 0;
}

void* refuse_all(size_t) { return nullptr; }

int s_obtained = 0;
void* refuse_after_first(size_t size) { return s_obtained++ == 0 ? std::malloc(size) : nullptr; }

int probe_no_manager() {
  morv::details::create_memory_manager_with(&refuse_all);
  std::printf("returned\n");
  return 0;
}

int probe_no_pools() {
  morv::details::create_memory_manager_with(&refuse_after_first);
  void* block = morv::details::alloc(16);
  std::printf("manager=%s block=%s", set_or_null(g_manager), set_or_null(block));
  print_pools();
  std::printf("\n");
  morv::details::free(block);
  return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
#ifndef TOLM8_PROBE_BARE
  if (std::strcmp(mode, "heap") == 0) return probe_heap();
  if (std::strcmp(mode, "monitor") == 0) return probe_monitor();
  if (std::strcmp(mode, "startup") == 0) return probe_startup();
  if (std::strcmp(mode, "teardown") == 0) return probe_teardown();
  if (std::strcmp(mode, "monitor-teardown") == 0) return probe_monitor_teardown();
#else
  if (std::strcmp(mode, "before") == 0) return probe_before();
  if (std::strcmp(mode, "lazy") == 0) return probe_lazy();
  if (std::strcmp(mode, "no-manager") == 0) return probe_no_manager();
  if (std::strcmp(mode, "no-pools") == 0) return probe_no_pools();
#endif
  std::fprintf(stderr, "unknown mode '%s'\n", mode);
  return 2;
}
