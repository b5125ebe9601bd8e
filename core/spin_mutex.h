// A one-word lock for short critical sections.
//
// Not recursive and without an owner: only the thread that locked it may
// unlock it, once per lock. There is no fairness. A waiter backs off from
// processor pauses to yielding and finally to 10 ms sleeps, so a long wait
// does not burn a processor, but a waiter that has reached the sleeping steps
// may sleep up to 10 ms after the holder has released the word.

#pragma once

#include <atomic>
#include <cstdint>

namespace morv {

class SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  // Waits until the word changes from 0 to 1 for this caller. Uncontended:
  // one read and one compare-and-swap.
  void lock() {
    if (m_word.load(std::memory_order_relaxed) == 0) {
      uint32_t expected = 0;
      if (m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        return;
      }
    }
    lockSlow();
  }

  // Releases the lock: one atomic decrement. Holder only.
  void unlock() { m_word.fetch_sub(1, std::memory_order_release); }

 private:
  void lockSlow();

  std::atomic<uint32_t> m_word{0};  // 0 free, 1 held
};

static_assert(sizeof(SpinMutex) == sizeof(uint32_t), "SpinMutex is one 32-bit word");

// Locks |mutex| for the guard's scope.
class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~SpinLockGuard() { m_mutex.unlock(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinMutex& m_mutex;
};

}  // namespace morv
