// DebugMutexMonitor: correct use passes, every misuse raises.

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/memory_manager.h"
#include "core/mutex_monitor.h"

namespace {

using morv::DebugMonitorException;
using morv::DebugMutexMonitor;

// Stands in for the monitored mutex: counts the real steps performed.
void count_step(void* steps) { ++*static_cast<int*>(steps); }

enum Step { kLock, kUnlock, kLockShared, kUnlockShared };

// The address of |steps| is handed over in place of a mutex, with count_step as the real operation
// on it, so the counter rises only when the monitor actually calls that operation. A call refused
// before that point leaves |steps| unchanged.
void perform(DebugMutexMonitor& monitor, Step step, int& steps) {
  switch (step) {
    case kLock: monitor.lock(&steps, &count_step); break;
    case kUnlock: monitor.unlock(&steps, &count_step); break;
    case kLockShared: monitor.lockShared(&steps, &count_step); break;
    case kUnlockShared: monitor.unlockShared(&steps, &count_step); break;
  }
}

// Forgets whatever a raised misuse left behind, so the monitor can go.
void reset(DebugMutexMonitor& monitor) {
  // The set of shared holds belongs to the calling thread, not to the monitor, so this must run on
  // the thread that took the access. An entry left behind would carry over into later cases on
  // that thread.
  monitor.clearThreadReader();
  monitor.m_readers = 0;
  monitor.m_writer = 0;
}

TEST(MutexMonitorTest, MisuseOnOneThreadRaises) {
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step misuse;
    // Each count below equals the length of |before|, because the refused call never reaches its
    // real step. For unlockShared after unlockShared, the first two calls give 2 and the third
    // adds nothing.
    int stepsPerformed;  // real steps including the misuse, if it got that far
  };
  const Case kCases[] = {
      {"lock twice", {kLock}, kLock, 1},
      {"lock while holding shared", {kLockShared}, kLock, 1},
      {"lockShared twice", {kLockShared}, kLockShared, 1},
      {"lockShared while holding exclusive", {kLock}, kLockShared, 1},
      {"unlock without lock", {}, kUnlock, 0},
      {"unlock while holding shared", {kLockShared}, kUnlock, 1},
      {"unlockShared without lockShared", {}, kUnlockShared, 0},
      {"unlockShared while holding exclusive", {kLock}, kUnlockShared, 1},
      {"unlockShared after unlockShared", {kLockShared, kUnlockShared}, kUnlockShared, 2},
  };
  for (const Case& c : kCases) {
    DebugMutexMonitor monitor;
    int steps = 0;
    for (Step s : c.before) perform(monitor, s, steps);
    EXPECT_THROW(perform(monitor, c.misuse, steps), DebugMonitorException) << c.name;
    EXPECT_EQ(c.stepsPerformed, steps) << c.name;
    reset(monitor);
  }
}

TEST(MutexMonitorTest, CorrectUseOfARealLockPasses) {
  std::shared_mutex rw;
  auto lock = [](void* m) { static_cast<std::shared_mutex*>(m)->lock(); };
  auto unlock = [](void* m) { static_cast<std::shared_mutex*>(m)->unlock(); };
  auto lockShared = [](void* m) { static_cast<std::shared_mutex*>(m)->lock_shared(); };
  auto unlockShared = [](void* m) { static_cast<std::shared_mutex*>(m)->unlock_shared(); };
  DebugMutexMonitor first;
  DebugMutexMonitor second;
  // The tests share one main thread, so a non-null slot here would mean that an earlier test left
  // an entry in its set.
  EXPECT_EQ(nullptr, pthread_getspecific(DebugMutexMonitor::s_slot));
  for (int round = 0; round < 3; ++round) {
    first.lock(&rw, lock);
    EXPECT_NE(0u, first.m_writer.load());
    first.unlock(&rw, unlock);
    EXPECT_EQ(0u, first.m_writer.load());
    first.lockShared(&rw, lockShared);
    second.lockShared(&rw, lockShared);  // another lock's monitor held shared too
    EXPECT_TRUE(first.hasThreadReader());
    EXPECT_TRUE(second.hasThreadReader());
    EXPECT_EQ(1u, first.m_readers.load());
    first.unlockShared(&rw, unlockShared);
    EXPECT_FALSE(first.hasThreadReader());
    // One set serves both monitors; the entry for |second| keeps it alive after |first| has left.
    EXPECT_NE(nullptr, pthread_getspecific(DebugMutexMonitor::s_slot));
    second.unlockShared(&rw, unlockShared);
    // The emptied set is released and the slot cleared.
    EXPECT_EQ(nullptr, pthread_getspecific(DebugMutexMonitor::s_slot));
  }
}

TEST(MutexMonitorTest, UnlockByAnotherThreadRaisesAndKeepsTheWriter) {
  DebugMutexMonitor monitor;
  int steps = 0;
  monitor.lock(&steps, &count_step);
  const uint32_t writer = monitor.m_writer.load();
  bool raised = false;
  std::thread other([&] {
    // An exception leaving a thread's function would end the process through std::terminate, so it
    // is caught here and kept in a flag. The join lets the test thread read the plain bool and int
    // without atomics.
    try {
      monitor.unlock(&steps, &count_step);
    } catch (const DebugMonitorException&) {
      raised = true;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
  EXPECT_EQ(writer, monitor.m_writer.load());
  EXPECT_EQ(1, steps);
  monitor.unlock(&steps, &count_step);  // the holder still can
  EXPECT_EQ(0u, monitor.m_writer.load());
}

TEST(MutexMonitorTest, SharedHoldersOnTwoThreadsAndAWriterMeetingThem) {
  DebugMutexMonitor monitor;
  // The steps add up to 4: the reader thread's lockShared gives 1, this thread's gives 2, the
  // refused unlock adds nothing, unlockShared gives 3, and the lock that raises gives 4.
  int steps = 0;
  std::thread reader([&] { monitor.lockShared(&steps, &count_step); });
  reader.join();  // it ended still holding shared access
  EXPECT_NO_THROW(monitor.lockShared(&steps, &count_step));
  EXPECT_EQ(2u, monitor.m_readers.load());

  // Exclusive use while another thread holds shared access.
  EXPECT_THROW(monitor.unlock(&steps, &count_step), DebugMonitorException);
  monitor.unlockShared(&steps, &count_step);
  EXPECT_EQ(1u, monitor.m_readers.load());
  // This thread holds nothing now, so its own set gives no reason to refuse; the remaining reader
  // is noticed only after the real lock step. Locking while the same thread holds shared access is
  // refused before that step.
  EXPECT_THROW(monitor.lock(&steps, &count_step), DebugMonitorException);
  EXPECT_EQ(4, steps);  // the lock step ran before readers were seen
  EXPECT_EQ(0u, monitor.m_writer.load());
  monitor.m_readers = 0;
}

TEST(MutexMonitorTest, ThreadEndingWithSharedAccessReleasesItsSet) {
  morv::IMemoryManager* manager = morv::memory_manager();
  if (dynamic_cast<morv::StatMemoryHeap<morv::JEMalloc>*>(manager->heap()) == nullptr) {
    GTEST_SKIP() << "needs the counting heap";
  }
  DebugMutexMonitor first;
  DebugMutexMonitor second;
  int steps = 0;
  // Counting goes on before the first snapshot and off after the second, so both fall within one
  // counting period and can be compared.
  manager->setStatisticsEnabled(true);
  morv::MemoryStatistics before{};
  manager->getStatistics(before);
  std::thread reader([&] {
    first.lockShared(&steps, &count_step);
    second.lockShared(&steps, &count_step);
  });
  // Joining waits for the thread to end completely, including the destructors of its
  // pthread-specific values, so the second snapshot cannot catch the set half freed.
  reader.join();
  morv::MemoryStatistics after{};
  manager->getStatistics(after);
  manager->setStatisticsEnabled(false);
  EXPECT_EQ(2, steps);
  EXPECT_EQ(1u, first.m_readers.load());  // the access itself was never given back
  EXPECT_EQ(1u, second.m_readers.load());
  EXPECT_EQ(before.liveBlocks, after.liveBlocks);  // entries and table went with the thread
  EXPECT_EQ(before.liveBytes, after.liveBytes);
  first.m_readers = 0;
  second.m_readers = 0;
}

TEST(MutexMonitorTest, DestroyingAHeldMonitorRaises) {
  int steps = 0;
  {
    auto* monitor = new DebugMutexMonitor();
    monitor->lock(&steps, &count_step);
    EXPECT_THROW(morv::delete_mutex_monitor(monitor), DebugMonitorException);
  }
  {
    auto* monitor = new DebugMutexMonitor();
    // The deleting thread has no shared entry of its own here; the access held by the ended thread
    // must be enough to make the deletion raise.
    std::thread reader([&] { monitor->lockShared(&steps, &count_step); });
    reader.join();
    EXPECT_THROW(morv::delete_mutex_monitor(monitor), DebugMonitorException);
  }
  auto* idle = new DebugMutexMonitor();
  EXPECT_NO_THROW(morv::delete_mutex_monitor(idle));
  EXPECT_NO_THROW(morv::delete_mutex_monitor(nullptr));
}

// Allows the first |s_allowed| allocations, then refuses every one.
int s_allowed = 0;
// The counter keeps falling below zero, so refusals last until it is set again. Starting from 1,
// the first call sees 1 and allows, the second sees 0 and refuses, the third sees -1 and refuses.
bool allow_some(size_t) { return s_allowed-- > 0; }

TEST(MutexMonitorTest, SetThatCannotGrowLeavesTheMonitorAsItWas) {
  morv::IMemoryManager* manager = morv::memory_manager();
  if (dynamic_cast<morv::StatMemoryHeap<morv::JEMalloc>*>(manager->heap()) == nullptr) {
    GTEST_SKIP() << "needs the counting heap";
  }
  // 0: the set's entry is refused; 1: the entry is given, the set's table refused.
  for (int allowed : {0, 1}) {
    DebugMutexMonitor monitor;
    int steps = 0;
    s_allowed = allowed;
    manager->setHooks(&allow_some, nullptr);
    bool outOfMemory = false;
    // The outcome goes into a flag and the checks wait until the hooks are removed, so no check
    // has to build its message while allocations are refused.
    try {
      monitor.lockShared(&steps, &count_step);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    manager->setHooks(nullptr, nullptr);
    EXPECT_TRUE(outOfMemory) << allowed;
    EXPECT_EQ(1, steps) << allowed;  // the real lock was taken before
    EXPECT_EQ(0u, monitor.m_readers.load()) << allowed;
    EXPECT_FALSE(monitor.hasThreadReader()) << allowed;
    // With |allowed| at 1 an entry had already been allocated, so a null slot shows that the
    // partly built set was not kept for the next call.
    EXPECT_EQ(nullptr, pthread_getspecific(DebugMutexMonitor::s_slot)) << allowed;
    // With memory back, the same thread can take shared access normally.
    monitor.lockShared(&steps, &count_step);
    EXPECT_EQ(1u, monitor.m_readers.load());
    monitor.unlockShared(&steps, &count_step);
  }
}

TEST(MutexMonitorTest, VirtualOperationsInTheirSlotOrder) {
  // Under the Itanium C++ ABI a pointer to a virtual member holds 1 + its
  // slot's byte offset; the destructor takes slots 0 and 1.
  struct Representation {
    uintptr_t ptr;
    ptrdiff_t adj;
  };
  using Operation = void (morv::IMutexMonitor::*)(void*, void (*)(void*));
  const Operation kInOrder[] = {&morv::IMutexMonitor::lock, &morv::IMutexMonitor::unlock,
                                &morv::IMutexMonitor::lockShared,
                                &morv::IMutexMonitor::unlockShared};
  static_assert(sizeof(Operation) == sizeof(Representation), "Itanium member pointer");
  for (size_t i = 0; i < 4; ++i) {
    Representation r;
    std::memcpy(&r, &kInOrder[i], sizeof r);
    EXPECT_EQ(1u, r.ptr & 1) << i;
    // With 8-byte pointers, lock (i = 0) must sit in slot 2 at offset 16, so its pointer holds 17;
    // unlockShared (i = 3) must sit in slot 5 at offset 40 and holds 41. Reordering these virtual
    // functions, or putting another before them, fails here.
    EXPECT_EQ((2 + i) * sizeof(void*), r.ptr - 1) << i;
  }
}

TEST(MutexMonitorTest, MonitorsAreOffWithoutTheVariable) {
  if (DebugMutexMonitor::useMonitors()) GTEST_SKIP() << "zq_use_mutex_monitor is set";
  EXPECT_FALSE(DebugMutexMonitor::s_use);
  int mutex = 0;
  EXPECT_EQ(nullptr, morv::create_mutex_monitor(&mutex, 1));
}

}  // namespace
