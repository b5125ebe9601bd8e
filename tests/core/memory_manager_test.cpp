// The memory manager and the replaced global operators, in this process.
// These tests need the counting heap (the default: "zq_dont_use_memory_stat"
// absent); the heap choice itself is tested from fresh processes.

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buffer_pool.h"
#include "core/memory_manager.h"
#include "tests/support/printers.h"

namespace {

using morv::MemoryStatistics;

morv::MemoryStatistics statistics() {
  MemoryStatistics s{};
  morv::memory_manager()->getStatistics(s);
  return s;
}

// The heap may give more than was asked for, so tests read the real size here, always before the
// block is released.
size_t usable_size(void* block) { return morv::memory_manager()->heap()->usableSize(block); }

// Hooks that count calls and sizes.
int s_allocCalls = 0;
int s_freeCalls = 0;
size_t s_lastAllocSize = 0;
bool s_refuse = false;  // the allocation hook refuses every block

// The call is counted and its size noted before the answer, so refused requests are recorded too.
bool counting_alloc_hook(size_t size) {
  ++s_allocCalls;
  s_lastAllocSize = size;
  return !s_refuse;
}
void counting_free_hook(size_t) { ++s_freeCalls; }

// Runs on the counting heap with counting off and no hooks, and leaves it so.
class CountingHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dynamic_cast<morv::StatMemoryHeap<morv::JEMalloc>*>(morv::memory_manager()->heap()) ==
        nullptr) {
      GTEST_SKIP() << "the plain heap runs in this process";
    }
    s_allocCalls = s_freeCalls = 0;
    s_lastAllocSize = 0;
    s_refuse = false;
  }
  void TearDown() override {
    morv::memory_manager()->setStatisticsEnabled(false);
    morv::memory_manager()->setHooks(nullptr, nullptr);
  }
  static void installHooks() {
    morv::memory_manager()->setHooks(&counting_alloc_hook, &counting_free_hook);
  }
  static void removeHooks() { morv::memory_manager()->setHooks(nullptr, nullptr); }
};

TEST_F(CountingHeapTest, CountsLiveBlocksAndBytesOnlyWhileOn) {
  morv::IMemoryManager* manager = morv::memory_manager();
  const MemoryStatistics atStart = statistics();
  void* uncounted = morv::details::alloc(100);
  const MemoryStatistics whileOff = statistics();
  morv::details::free(uncounted);

  manager->setStatisticsEnabled(true);
  void* counted = morv::details::alloc(100);
  const MemoryStatistics withBlock = statistics();
  const size_t size = usable_size(counted);
  morv::details::free(counted);
  const MemoryStatistics released = statistics();
  manager->setStatisticsEnabled(false);

  EXPECT_EQ(atStart.liveBlocks, whileOff.liveBlocks);
  EXPECT_EQ(atStart.liveBytes, whileOff.liveBytes);
  EXPECT_GE(size, 100u);
  EXPECT_EQ(atStart.liveBlocks + 1, withBlock.liveBlocks);
  // Live bytes grow by the block's usable size, not by the 100 requested, and the release has to
  // take off the same amount.
  EXPECT_EQ(atStart.liveBytes + size, withBlock.liveBytes);
  EXPECT_EQ(atStart.liveBlocks, released.liveBlocks);
  EXPECT_EQ(atStart.liveBytes, released.liveBytes);
}

TEST_F(CountingHeapTest, ReleaseOfAnEarlierBlockLowersTheCounters) {
  // Allocated while counting is off, so it never raised the counters. Its release is counted all
  // the same and takes them one block below the reading made just before.
  void* earlier = ::operator new(200);
  const size_t size = usable_size(earlier);
  morv::memory_manager()->setStatisticsEnabled(true);
  const MemoryStatistics before = statistics();
  ::operator delete(earlier);
  const MemoryStatistics after = statistics();
  morv::memory_manager()->setStatisticsEnabled(false);

  EXPECT_EQ(before.liveBlocks - 1, after.liveBlocks);
  EXPECT_EQ(before.liveBytes - size, after.liveBytes);
}

TEST_F(CountingHeapTest, NullReleaseCountsNothingAndCallsNoHook) {
  morv::memory_manager()->setStatisticsEnabled(true);
  installHooks();
  const MemoryStatistics before = statistics();
  morv::details::free(nullptr);
  ::operator delete(nullptr);
  const MemoryStatistics after = statistics();
  removeHooks();
  morv::memory_manager()->setStatisticsEnabled(false);
  EXPECT_EQ(0, s_freeCalls);
  EXPECT_EQ(before, after);
}

// Every form of the global operators, as the system's code uses them.
struct AllocationForm {
  const char* name;
  std::function<void()> run;  // allocates and releases once
};

// An alignment of 64 is above what plain operator new promises on common platforms, so new and
// delete of this type choose the overloads that take std::align_val_t.
struct alignas(64) OverAligned {
  char bytes[64];
};

// Compilers may drop a new and delete pair whose result is unused, and the hooks would then see
// nothing. Handing the pointer to an empty asm statement makes it count as used.
template <class T>
T* keep(T* p) {
  // An allocation whose result escapes cannot be optimised away.
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

const std::vector<AllocationForm>& allocation_forms() {
  static const std::vector<AllocationForm> kForms = {
      {"new", [] { delete keep(new int(7)); }},
      {"new[]", [] { delete[] keep(new int[40]); }},
      {"nothrow new", [] { delete keep(new (std::nothrow) int(7)); }},
      {"nothrow new[]", [] { delete[] keep(new (std::nothrow) int[40]); }},
      {"sized delete", [] { ::operator delete(keep(::operator new(48)), 48); }},
      {"sized delete[]", [] { ::operator delete[](keep(::operator new[](48)), 48); }},
      {"nothrow delete", [] { ::operator delete(keep(::operator new(48)), std::nothrow); }},
      {"aligned new", [] { delete keep(new OverAligned()); }},
      {"aligned new[]", [] { delete[] keep(new OverAligned[3]); }},
      {"aligned nothrow new",
       [] {
         void* p = keep(::operator new (64, std::align_val_t{128}, std::nothrow));
         ::operator delete (p, std::align_val_t{128}, std::nothrow);
       }},
  };
  return kForms;
}

TEST_F(CountingHeapTest, EveryOperatorFormGoesThroughTheHeap) {
  // The table of forms is built on the first call, before any hook is installed, so its own
  // allocations do not enter the counts.
  for (const AllocationForm& form : allocation_forms()) {
    s_allocCalls = s_freeCalls = 0;
    installHooks();
    form.run();
    removeHooks();
    EXPECT_GE(s_allocCalls, 1) << form.name;
    EXPECT_EQ(s_allocCalls, s_freeCalls) << form.name;
  }
}

TEST_F(CountingHeapTest, ContainersAllocateThroughTheHeap) {
  installHooks();
  {
    // Both objects are made at their final size and are too big for storage inside the object, so
    // each needs exactly one block. The inner scope releases them while the hooks are still
    // installed.
    std::vector<int> numbers(1000, 1);
    std::string text(500, 'y');
    keep(numbers.data());
    keep(text.data());
  }
  removeHooks();
  EXPECT_EQ(2, s_allocCalls);
  EXPECT_EQ(2, s_freeCalls);
}

TEST_F(CountingHeapTest, OverAlignedBlocksAreAlignedAndCounted) {
  morv::memory_manager()->setStatisticsEnabled(true);
  const MemoryStatistics before = statistics();
  OverAligned* one = keep(new OverAligned());
  OverAligned* many = keep(new OverAligned[5]);
  void* page = keep(::operator new (10, std::align_val_t{4096}));
  const MemoryStatistics during = statistics();
  const uintptr_t misalignment = reinterpret_cast<uintptr_t>(one) % 64 +
                                 reinterpret_cast<uintptr_t>(many) % 64 +
                                 reinterpret_cast<uintptr_t>(page) % 4096;
  ::operator delete (page, std::align_val_t{4096});
  delete[] many;
  delete one;
  const MemoryStatistics after = statistics();
  morv::memory_manager()->setStatisticsEnabled(false);

  EXPECT_EQ(0u, misalignment);
  EXPECT_EQ(before.liveBlocks + 3, during.liveBlocks);
  EXPECT_EQ(before, after);
}

TEST_F(CountingHeapTest, RefusingHookMakesEveryThrowingFormThrowBadAlloc) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case kCases[] = {
      {"new", [] { delete keep(new int(1)); }},
      {"new[]", [] { delete[] keep(new int[8]); }},
      {"aligned new", [] { delete keep(new OverAligned()); }},
      {"details::alloc", [] { morv::details::free(keep(morv::details::alloc(1))); }},
      {"vector",
       [] {
         std::vector<char> v(100);
         keep(v.data());
       }},
  };
  s_refuse = true;
  for (const Case& c : kCases) {
    bool threw = false;
    installHooks();
    try {
      c.run();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    removeHooks();
    EXPECT_TRUE(threw) << c.name;
  }

  installHooks();
  int* single = new (std::nothrow) int(1);
  int* array = new (std::nothrow) int[8];
  void* aligned = ::operator new (64, std::align_val_t{64}, std::nothrow);
  void* raw = morv::details::alloc_nothrow(16);
  removeHooks();
  EXPECT_EQ(nullptr, single);
  EXPECT_EQ(nullptr, array);
  EXPECT_EQ(nullptr, aligned);
  EXPECT_EQ(nullptr, raw);
}

TEST_F(CountingHeapTest, RequestsReachTheHeapWithTheirFullSize) {
  // A size cut to 32 bits would turn this into a small request that succeeds.
  volatile size_t huge = size_t{1} << 62;
  EXPECT_THROW(morv::details::alloc(huge), std::bad_alloc);
  EXPECT_EQ(nullptr, morv::details::alloc_nothrow(huge));
  // Adding the alignment's room must not wrap either.
  volatile size_t almostAll = SIZE_MAX - 8;
  EXPECT_THROW(static_cast<void>(::operator new (almostAll, std::align_val_t{64})), std::bad_alloc);

  // 4 GiB and more: either the whole block or none (memory may be short).
  const size_t big = (size_t{4} << 30) + 100;
  installHooks();
  void* block = morv::details::alloc_nothrow(big);
  removeHooks();
  if (block != nullptr) {
    EXPECT_GE(s_lastAllocSize, big);
    morv::details::free(block);
  }
}

TEST_F(CountingHeapTest, ZeroByteRequestGivesABlock) {
  // glibc's malloc(0) gives a unique block; operator new(0) must too.
  void* a = morv::details::alloc(0);
  void* b = ::operator new(0);
  EXPECT_NE(nullptr, a);
  // Both blocks are still live at this point, so equal addresses would mean that two requests
  // share one block.
  EXPECT_NE(a, b);
  morv::details::free(a);
  ::operator delete(b);
}

// The vtable slot of a virtual member function: under the Itanium C++ ABI a
// pointer to one holds 1 + the slot's byte offset. The virtual destructor
// takes slots 0 and 1 (complete and deleting), so the first operation after
// it is slot 2.
template <class F>
long vtable_slot(F member) {
  // Mirrors the two words of a member pointer, the function part and the adjustment of this. The
  // bytes are copied in with memcpy, because such a pointer cannot be cast to an integer.
  struct Representation {
    uintptr_t ptr;
    ptrdiff_t adj;
  };
  static_assert(sizeof(F) == sizeof(Representation), "Itanium member pointer");
  Representation r;
  std::memcpy(&r, &member, sizeof r);
  // An even value is the plain address of a function that is not virtual, or null, so there is no
  // slot to compute.
  if ((r.ptr & 1) == 0) return -1;  // not virtual
  // With 8-byte pointers a stored 17 means offset 16, which is slot 2.
  return static_cast<long>((r.ptr - 1) / sizeof(void*));
}

TEST(MemoryManagerTest, VirtualOperationsInTheirSlotOrder) {
  using morv::IMemoryHeap;
  using morv::IMemoryManager;
  EXPECT_EQ(2, vtable_slot(&IMemoryHeap::alloc));
  EXPECT_EQ(3, vtable_slot(&IMemoryHeap::free));
  EXPECT_EQ(4, vtable_slot(&IMemoryHeap::usableSize));
  EXPECT_EQ(5, vtable_slot(&IMemoryHeap::reserved));
  EXPECT_EQ(6, vtable_slot(&IMemoryHeap::goodSize));
  EXPECT_EQ(2, vtable_slot(&IMemoryManager::heap));
  EXPECT_EQ(3, vtable_slot(&IMemoryManager::setStatisticsEnabled));
  EXPECT_EQ(4, vtable_slot(&IMemoryManager::getStatistics));
  EXPECT_EQ(5, vtable_slot(&IMemoryManager::setHooks));

  // Both heaps: goodSize is the request itself, reserved does nothing.
  morv::MemoryHeap<morv::JEMalloc> plain;
  morv::StatMemoryHeap<morv::JEMalloc> counting;
  for (IMemoryHeap* heap :
       {static_cast<IMemoryHeap*>(&plain), static_cast<IMemoryHeap*>(&counting)}) {
    heap->reserved();
    for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{4097}, size_t{1} << 40}) {
      EXPECT_EQ(size, heap->goodSize(size));
    }
  }
}

TEST(MemoryManagerTest, ProcessPoolsExistWithTheirSizes) {
  morv::BufferPool* pools = morv::buffer_pools();
  ASSERT_NE(nullptr, pools);
  EXPECT_EQ(g_pools, pools);
  EXPECT_EQ(8192u, pools[0].m_bufferSize);
  EXPECT_EQ(16384u, pools[1].m_bufferSize);
  EXPECT_EQ(32768u, pools[2].m_bufferSize);
  // The globals and the accessor functions must lead to the same objects, as code may use either.
  EXPECT_EQ(g_heap, morv::memory_manager()->heap());
  EXPECT_EQ(g_manager, morv::memory_manager());
}

}  // namespace
