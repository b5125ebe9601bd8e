// The process-wide memory manager behind every allocation of the system.
//
// The global operators new, new[], delete and delete[] (in every form) are
// replaced by the runtime object that every executable links; they forward to
// morv::details::alloc / alloc_nothrow / free, which call the manager's heap.
// The manager is created by the first static initialiser of the process
// (priority 101), or earlier by the first allocation that needs it, and is
// never destroyed: allocation and release keep working while static objects
// are torn down at exit.
//
// Two heaps exist, chosen once at creation: with "zq_dont_use_memory_stat" set
// (to any value, the empty one included) the plain heap over malloc, otherwise
// the counting heap, which can count live blocks and bytes and call hooks on
// every allocation and release. Counting is off and no hooks are set by default.
//
// Thread rules: alloc and free may be called on any thread at any time. The
// statistics flag and the hooks are read without synchronisation; set them
// before a second thread exists.

#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace morv {

class BufferPool;

// Live blocks first, then live bytes (the sum of usable sizes). Both are
// unsigned and wrap below zero when a block allocated while counting was off
// is released while it is on.
struct MemoryStatistics {
  uint64_t liveBlocks;
  uint64_t liveBytes;
};

// Called with the usable size of each new block; returning false refuses the
// block, and the allocation fails as if the system were out of memory.
using AllocHook = bool (*)(size_t usableSize);
// Called with the usable size of each released block, after its release.
using FreeHook = void (*)(size_t usableSize);

// A heap: a source of blocks. Any block it hands out may be released by free,
// whether it was asked for as an object or as an array.
class IMemoryHeap {
 public:
  virtual ~IMemoryHeap() = default;
  // A block of at least |size| bytes, or null when none is available.
  virtual void* alloc(size_t size) = 0;
  // Releases |block|; null is ignored.
  virtual void free(void* block) noexcept = 0;
  // The number of usable bytes of a block from alloc.
  virtual size_t usableSize(void* block) = 0;
  // Has no effect.
  virtual void reserved() = 0;
  // The capacity that a request of |size| bytes really yields: |size| itself.
  virtual size_t goodSize(size_t size) = 0;
};

// The manager: owns the heap and its statistics and hooks.
class IMemoryManager {
 public:
  virtual ~IMemoryManager() = default;
  // The manager's heap; valid for the whole life of the process.
  virtual IMemoryHeap* heap() = 0;
  // Switches counting on or off (no effect on the plain heap).
  virtual void setStatisticsEnabled(bool on) = 0;
  // Copies the two counters (0 and 0 for the plain heap).
  virtual void getStatistics(MemoryStatistics& out) = 0;
  // Installs both hooks at once; null removes one (no effect on the plain heap).
  virtual void setHooks(AllocHook allocHook, FreeHook freeHook) = 0;
};

// Allocation policy of both heaps: the platform's malloc, free and
// malloc_usable_size. A type without data.
struct JEMalloc {
  static void* alloc(size_t size) { return ::malloc(size); }
  static void free(void* block) { ::free(block); }
  static size_t usableSize(void* block) { return ::malloc_usable_size(block); }
};

// A heap directly on |Policy|.
template <class Policy>
class MemoryHeap final : public IMemoryHeap {
 public:
  static constexpr bool kCounts = false;

  MemoryHeap() = default;
  MemoryHeap(const MemoryHeap&) = delete;
  MemoryHeap& operator=(const MemoryHeap&) = delete;

  void* alloc(size_t size) override;
  void free(void* block) noexcept override;
  size_t usableSize(void* block) override;
  void reserved() override;
  size_t goodSize(size_t size) override;
};

// A heap on |Policy| that can count live blocks and bytes and call hooks.
// With counting off and no hooks it adds two tests to each allocation and
// release.
template <class Policy>
class StatMemoryHeap final : public IMemoryHeap {
 public:
  static constexpr bool kCounts = true;

  StatMemoryHeap() = default;
  StatMemoryHeap(const StatMemoryHeap&) = delete;
  StatMemoryHeap& operator=(const StatMemoryHeap&) = delete;

  // Nothing to count or report: the policy's answer as it stands.
  void* alloc(size_t size) override {
    if (__builtin_expect(!m_statistics && m_allocHook == nullptr, 1)) return Policy::alloc(size);
    return allocObserved(size);
  }
  void free(void* block) noexcept override {
    if (__builtin_expect(!m_statistics && m_freeHook == nullptr, 1)) return Policy::free(block);
    freeObserved(block);
  }
  size_t usableSize(void* block) override;
  void reserved() override;
  size_t goodSize(size_t size) override;

  void setStatisticsEnabled(bool on) {
    m_statistics = on;
    updateDirectMalloc();
  }
  void setHooks(AllocHook allocHook, FreeHook freeHook) {
    m_allocHook = allocHook;
    m_freeHook = freeHook;
    updateDirectMalloc();
  }
  void getStatistics(MemoryStatistics& out) const {
    out.liveBlocks = m_liveBlocks.load(std::memory_order_relaxed);
    out.liveBytes = m_liveBytes.load(std::memory_order_relaxed);
  }

 private:
  // alloc and free while counting or with hooks.
  void* allocObserved(size_t size);
  void freeObserved(void* block) noexcept;
  // Keeps details::g_directMalloc in step when this is the manager's heap.
  void updateDirectMalloc();

  bool m_statistics = false;
  std::atomic<uint64_t> m_liveBlocks{0};
  std::atomic<uint64_t> m_liveBytes{0};
  AllocHook m_allocHook = nullptr;
  FreeHook m_freeHook = nullptr;
};

// A manager containing its heap by value. For MemoryHeap<> the statistics and
// hook operations do nothing and the statistics read 0 and 0.
template <class Heap>
class MemoryManager final : public IMemoryManager {
 public:
  MemoryManager() = default;
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  IMemoryHeap* heap() override { return &m_heap; }
  void setStatisticsEnabled(bool on) override;
  void getStatistics(MemoryStatistics& out) override;
  void setHooks(AllocHook allocHook, FreeHook freeHook) override;

 private:
  Heap m_heap;
};

extern template class MemoryHeap<JEMalloc>;
extern template class StatMemoryHeap<JEMalloc>;
extern template class MemoryManager<MemoryHeap<JEMalloc>>;
extern template class MemoryManager<StatMemoryHeap<JEMalloc>>;

}  // namespace morv

// The manager; null until created.
extern morv::IMemoryManager* g_manager;
// The manager's heap, cached; null until created.
extern morv::IMemoryHeap* g_heap;
// The three buffer pools (8192, 16384 and 32768-byte buffers); null until
// created, and null for good if malloc could not supply them.
extern morv::BufferPool* g_pools;

// Creates the manager, its heap and the pools once; later calls do nothing.
// The manager object and the pools come from malloc directly. If malloc cannot
// supply the manager, writes one line to standard error and aborts. Not
// locked: runs during static initialisation, while the process has one thread.
void create_memory_manager();

namespace morv {

// The manager, created first if it does not exist yet. Never null.
IMemoryManager* memory_manager();

// The first of the three process-wide pools, or null (before creation, or
// when their memory was not available). Creates nothing.
BufferPool* buffer_pools();

namespace details {

// True while the manager's heap adds nothing to JEMalloc's alloc and free:
// always for the plain heap, and for the counting heap while counting is off
// and no hook is set. The paths below then call JEMalloc without going
// through the heap's interface. The counting heap keeps it up to date
// whenever its statistics flag or a hook changes.
extern bool g_directMalloc;

// create_memory_manager with |obtain| in place of malloc as the source of the
// manager object and the pool array. The start-up path passes malloc.
void create_memory_manager_with(void* (*obtain)(size_t size));

[[noreturn]] void throw_bad_alloc();

// The first allocation or release of a process that has no manager yet:
// creates it, then does as alloc, alloc_nothrow or free.
void* alloc_creating(size_t size);
void* alloc_nothrow_creating(size_t size) noexcept;
void free_creating(void* block) noexcept;

// These run on every allocation of the system: the rare paths are kept out of
// line so that the common one needs no stack frame beyond the heap call.

// A block of at least |size| bytes from the manager's heap; throws
// std::bad_alloc when the heap has none.
inline void* alloc(size_t size) {
  void* block;
  if (__builtin_expect(g_directMalloc, 1)) {
    block = JEMalloc::alloc(size);
  } else {
    IMemoryHeap* heap = g_heap;
    if (__builtin_expect(heap == nullptr, 0)) return alloc_creating(size);
    block = heap->alloc(size);
  }
  if (__builtin_expect(block == nullptr, 0)) throw_bad_alloc();
  return block;
}

// As alloc, but null when the heap has no block.
inline void* alloc_nothrow(size_t size) noexcept {
  if (__builtin_expect(g_directMalloc, 1)) return JEMalloc::alloc(size);
  IMemoryHeap* heap = g_heap;
  if (__builtin_expect(heap == nullptr, 0)) return alloc_nothrow_creating(size);
  return heap->alloc(size);
}

// Releases a block from alloc or alloc_nothrow; null is ignored.
inline void free(void* block) noexcept {
  if (__builtin_expect(g_directMalloc, 1)) return JEMalloc::free(block);
  IMemoryHeap* heap = g_heap;
  if (__builtin_expect(heap == nullptr, 0)) return free_creating(block);
  heap->free(block);
}

}  // namespace details
}  // namespace morv
