/*
 * Notes the first termination signal in an atomic for others to poll; the handler does nothing
 * else.
 */
#include "app/termination.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace {

// Set from a signal handler: a lock-free atomic is safe there.
std::atomic<int> s_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal note must be lock-free");

void note_signal(int signal) {
  // The exchange succeeds only while the note is 0: after SIGINT (2), a later SIGTERM leaves the 2
  // in place.
  int none = 0;
  s_signal.compare_exchange_strong(none, signal);
}

}  // namespace

void install_termination_handlers() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int termination_signal() { return s_signal.load(); }

void clear_termination_signal() { s_signal.store(0); }
