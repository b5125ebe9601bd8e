#include "app/termination.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <initializer_list>

#include "platform/exit_cleanup.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set from a signal handler: a lock-free atomic is safe there.
std::atomic<int> s_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal note must be lock-free");

// One prepared end per signal, never changed once published.
struct Ends {
  AbruptEnd of[sizeof kSignals / sizeof kSignals[0]];
};
// The ends a handler acts on, null while none is armed. Every set prepared
// stays alive to the process's end, as a handler may still read an older one.
std::atomic<const Ends*> s_armed{nullptr};
std::deque<Ends> s_prepared;
std::atomic<bool> s_ending{false};

void write_all(int fd, const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, at, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
}

void on_signal(int signal) {
  const Ends* ends = s_armed.load();
  if (ends == nullptr) {
    int none = 0;
    s_signal.compare_exchange_strong(none, signal);
    return;
  }
  // One thread ends the process; a signal handled on another meanwhile
  // waits for that end.
  if (s_ending.exchange(true)) {
    for (;;) ::pause();
  }
  const int saved = errno;
  remove_exit_cleanup_files();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] != signal) continue;
    write_all(STDOUT_FILENO, ends->of[i].output);
    write_all(STDERR_FILENO, ends->of[i].errorOutput);
    ::_exit(ends->of[i].status);
  }
  errno = saved;
}

}  // namespace

void install_termination_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  // The three never interrupt each other's handler on one thread.
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

int termination_signal() { return s_signal.load(); }

void clear_termination_signal() { s_signal.store(0); }

void arm_abrupt_end(const std::function<AbruptEnd(int signal)>& endFor) {
  Ends ends;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    ends.of[i] = endFor(kSignals[i]);
  s_prepared.push_back(std::move(ends));
  s_armed.store(&s_prepared.back());
  // A signal noted before is acted on now, as it would have been.
  if (const int noted = s_signal.load()) on_signal(noted);
}

void disarm_abrupt_end() { s_armed.store(nullptr); }
