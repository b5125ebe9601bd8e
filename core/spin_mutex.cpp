#include "core/spin_mutex.h"

#include <sched.h>
#include <time.h>

namespace morv {

namespace {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

void sleep_nanoseconds(long ns) {
  timespec request{0, ns};
  nanosleep(&request, nullptr);
}

// Waiting step |k| of a contended lock.
void wait_step(unsigned k) {
  if (k < 10) {
    cpu_pause();
  } else if (k < 20) {
    for (int i = 0; i < 50; ++i) cpu_pause();
  } else if (k < 22) {
    sched_yield();
  } else if (k < 24) {
    sleep_nanoseconds(0);
  } else if (k < 26) {
    sleep_nanoseconds(1000000);
  } else {
    sleep_nanoseconds(10000000);
  }
}

}  // namespace

void SpinMutex::lockSlow() {
  // Steps from 26 on all sleep 10 ms; k stops there so that it cannot wrap.
  for (unsigned k = 0;; k += (k < 26) ? 1 : 0) {
    wait_step(k);
    if (m_word.load(std::memory_order_relaxed) != 0) continue;
    uint32_t expected = 0;
    if (m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      return;
    }
  }
}

}  // namespace morv
