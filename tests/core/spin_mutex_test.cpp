// SpinMutex.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/spin_mutex.h"
#include "tests/support/waiting.h"

namespace {

using morv::SpinLockGuard;
using morv::SpinMutex;

TEST(SpinMutexTest, TwoThreadsCountToExactlyTwoMillion) {
  SpinMutex mutex;
  long counter = 0;  // guarded by |mutex|
  auto work = [&] {
    for (int i = 0; i < 1000000; ++i) {
      SpinLockGuard guard(mutex);
      // A read and a separate write: lost updates show if the lock fails.
      const long seen = counter;
      counter = seen + 1;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(2000000, counter);
}

TEST(SpinMutexTest, WaiterGetsTheLockOnlyAfterTheHolderReleasesIt) {
  SpinMutex mutex;
  std::atomic<bool> acquired{false};
  std::atomic<pid_t> waiterId{0};
  mutex.lock();
  std::thread waiter([&] {
    waiterId = tolm8_test::current_thread_id();
    mutex.lock();
    acquired = true;
    mutex.unlock();
  });
  // The waiter has reached the sleeping steps of its back-off.
  EXPECT_TRUE(tolm8_test::wait_until(
      [&] { return waiterId != 0 && tolm8_test::thread_is_asleep(waiterId); }));
  EXPECT_FALSE(acquired.load());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(acquired.load());

  // The word is free again: this thread can take it at once.
  mutex.lock();
  mutex.unlock();
}

}  // namespace
