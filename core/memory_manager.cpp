/*
 * Creates the process's memory manager on first need and holds the bodies of the heap templates
 * behind it. An environment variable picks the plain or the counting heap, the manager is built in
 * raw memory from the caller's source, and g_manager, g_heap, g_directMalloc and then g_pools are
 * set. Until g_directMalloc or g_heap is set, allocations and releases land in the functions
 * ending in _creating, which run the creation and then repeat the request. Afterwards
 * g_directMalloc decides whether requests skip the heap's virtual calls, and the counting heap
 * recomputes it when its settings change.
 */
#include "core/memory_manager.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/buffer_pool.h"

// Constant-initialised, so they read null before any constructor has run.
morv::IMemoryManager* g_manager = nullptr;
morv::IMemoryHeap* g_heap = nullptr;
morv::BufferPool* g_pools = nullptr;

namespace morv {

template <class Policy>
void* MemoryHeap<Policy>::alloc(size_t size) {
  return Policy::alloc(size);
}

template <class Policy>
void MemoryHeap<Policy>::free(void* block) noexcept {
  if (block != nullptr) Policy::free(block);
}

template <class Policy>
size_t MemoryHeap<Policy>::usableSize(void* block) {
  return Policy::usableSize(block);
}

template <class Policy>
void MemoryHeap<Policy>::reserved() {}

template <class Policy>
size_t MemoryHeap<Policy>::goodSize(size_t size) {
  return size;
}

template <class Policy>
void* StatMemoryHeap<Policy>::allocObserved(size_t size) {
  // Counts and hooks work on the usable size, not the requested one: a 20-byte request whose block
  // has 24 usable bytes adds 24 to the live bytes.
  void* block = Policy::alloc(size);
  if (block == nullptr) return nullptr;
  const size_t usable = Policy::usableSize(block);
  // The hook decides before anything is counted, so a refused block goes straight back to the
  // policy without touching the counters or reaching the free hook.
  if (m_allocHook != nullptr && !m_allocHook(usable)) {
    Policy::free(block);
    return nullptr;
  }
  if (m_statistics) {
    // Relaxed order keeps each counter exact but does not tie the two together: a concurrent
    // reader may see the new block count with the old byte count.
    m_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    m_liveBytes.fetch_add(usable, std::memory_order_relaxed);
  }
  return block;
}

template <class Policy>
void StatMemoryHeap<Policy>::freeObserved(void* block) noexcept {
  if (block == nullptr) return;
  // The size has to be read while the block is still allocated; the subtraction and the hook below
  // both need it after the release.
  const size_t usable = Policy::usableSize(block);
  Policy::free(block);
  if (m_statistics) {
    m_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    m_liveBytes.fetch_sub(usable, std::memory_order_relaxed);
  }
  if (m_freeHook != nullptr) m_freeHook(usable);
}

template <class Policy>
void StatMemoryHeap<Policy>::updateDirectMalloc() {
  // The flag describes the heap in g_heap, so another instance must leave it alone.
  if (g_heap != this) return;
  details::g_directMalloc = std::is_same<Policy, JEMalloc>::value && !m_statistics &&
                            m_allocHook == nullptr && m_freeHook == nullptr;
}

template <class Policy>
size_t StatMemoryHeap<Policy>::usableSize(void* block) {
  return Policy::usableSize(block);
}

template <class Policy>
void StatMemoryHeap<Policy>::reserved() {}

template <class Policy>
size_t StatMemoryHeap<Policy>::goodSize(size_t size) {
  return size;
}

// The plain heap neither counts nor calls hooks.
template <class Heap>
void MemoryManager<Heap>::setStatisticsEnabled(bool on) {
  // The plain heap has no such member, so this must stay if constexpr; an ordinary if would not
  // compile for it.
  if constexpr (Heap::kCounts) m_heap.setStatisticsEnabled(on);
  (void)on;
}

template <class Heap>
void MemoryManager<Heap>::getStatistics(MemoryStatistics& out) {
  if constexpr (Heap::kCounts) {
    m_heap.getStatistics(out);
  } else {
    out.liveBlocks = 0;
    out.liveBytes = 0;
  }
}

template <class Heap>
void MemoryManager<Heap>::setHooks(AllocHook allocHook, FreeHook freeHook) {
  if constexpr (Heap::kCounts) m_heap.setHooks(allocHook, freeHook);
  (void)allocHook;
  (void)freeHook;
}

// The header declares these four as extern templates and the member bodies are here, so a new
// policy or heap combination needs its own line.
template class MemoryHeap<JEMalloc>;
template class StatMemoryHeap<JEMalloc>;
template class MemoryManager<MemoryHeap<JEMalloc>>;
template class MemoryManager<StatMemoryHeap<JEMalloc>>;

namespace {

using PlainManager = MemoryManager<MemoryHeap<JEMalloc>>;
using CountingManager = MemoryManager<StatMemoryHeap<JEMalloc>>;

// Index 0 is what buffer_pools() returns, so the order matters. Each size divides a 4 MiB chunk
// evenly, into 512, 256 and 128 slots.
constexpr size_t kPoolBufferSizes[3] = {8192, 16384, 32768};

// Nothing can run without the manager, and stdio may itself allocate.
[[noreturn]] void abort_without_manager() {
  static const char kMessage[] = "tolm8: out of memory: cannot create the memory manager\n";
  ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
  (void)written;
  std::abort();
}

template <class Manager>
Manager* construct_manager(void* (*obtain)(size_t)) {
  // Plain operator new here would come back to details::alloc, find no heap and start the creation
  // again.
  void* raw = obtain(sizeof(Manager));
  if (raw == nullptr) abort_without_manager();
  return new (raw) Manager();
}

}  // namespace

namespace details {

bool g_directMalloc = false;

void create_memory_manager_with(void* (*obtain)(size_t size)) {
  if (g_manager != nullptr) return;
  const bool plain = std::getenv("zq_dont_use_memory_stat") != nullptr;
  IMemoryManager* manager;
  if (plain) {
    manager = construct_manager<PlainManager>(obtain);
  } else {
    manager = construct_manager<CountingManager>(obtain);
  }
  g_manager = manager;
  g_heap = manager->heap();
  g_directMalloc = true;  // the plain heap, or counting off and no hooks

  // On failure g_pools stays null for good, because g_manager is already set and a later call
  // returns at its first test.
  void* block = obtain(3 * sizeof(BufferPool));
  if (block == nullptr) return;  // the system runs without pools
  std::memset(block, 0, 3 * sizeof(BufferPool));
  BufferPool* pools = static_cast<BufferPool*>(block);
  for (size_t i = 0; i < 3; ++i) new (&pools[i]) BufferPool(kPoolBufferSizes[i]);
  // Published after all three constructors have run, so a non-null g_pools means complete pools.
  g_pools = pools;
}

void throw_bad_alloc() { throw std::bad_alloc(); }

void* alloc_creating(size_t size) {
  // This cannot loop: creation either aborts or leaves g_directMalloc true, so the repeated call
  // goes directly to malloc.
  create_memory_manager();
  return alloc(size);
}

void* alloc_nothrow_creating(size_t size) noexcept {
  create_memory_manager();
  return alloc_nothrow(size);
}

void free_creating(void* block) noexcept {
  create_memory_manager();
  free(block);
}

}  // namespace details

IMemoryManager* memory_manager() {
  if (g_manager == nullptr) create_memory_manager();
  return g_manager;
}

BufferPool* buffer_pools() { return g_pools; }

}  // namespace morv

void create_memory_manager() { morv::details::create_memory_manager_with(&::malloc); }
