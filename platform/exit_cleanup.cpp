#include "platform/exit_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/text.h"

namespace {

// Files registered at once: an unpacked kit and a probe file at most.
constexpr int kSlots = 8;
// How long a handler waits for a registration under way (the making of one
// temporary file).
constexpr int kPendingWaitMs = 2000;

enum SlotState { kFree = 0, kPending = 1, kNamed = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

Slot s_slots[kSlots];
// Set once the process ends: no slot is taken or given back after it.
std::atomic<bool> s_ending{false};

// The mask the thread had before begin(), restored by made().
thread_local sigset_t t_savedMask;
thread_local bool t_holding = false;

void holdSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  t_holding = pthread_sigmask(SIG_BLOCK, &held, &t_savedMask) == 0;
}

void releaseSignals() {
  if (t_holding) pthread_sigmask(SIG_SETMASK, &t_savedMask, nullptr);
  t_holding = false;
}

}  // namespace

void ExitCleanupFile::begin() {
  forget();
  holdSignals();
  if (s_ending.load()) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (s_slots[i].state.compare_exchange_strong(expected, kPending)) {
      m_slot = i;
      return;
    }
  }
}

void ExitCleanupFile::made(const std::wstring& path) {
  if (m_slot >= 0) {
    Slot& slot = s_slots[m_slot];
    const std::string name = narrow_lib(path);
    if (name.empty() || name.size() >= sizeof slot.path) {
      slot.state.store(kFree);
      m_slot = -1;
    } else {
      std::memcpy(slot.path, name.c_str(), name.size() + 1);
      slot.state.store(kNamed);
    }
  }
  releaseSignals();
}

void ExitCleanupFile::forget() {
  if (m_slot < 0) return;
  // Once the process ends the slot stays as it is: the handler may be
  // reading its name.
  if (!s_ending.load()) s_slots[m_slot].state.store(kFree);
  m_slot = -1;
}

void remove_exit_cleanup_files() {
  if (s_ending.exchange(true)) return;
  for (Slot& slot : s_slots) {
    for (int waited = 0; slot.state.load() == kPending && waited < kPendingWaitMs; ++waited) {
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    if (slot.state.load() == kNamed) unlink(slot.path);
  }
}
