// Waiting in tests for what can be seen, not for a time: a condition polled
// until it holds, and whether a thread of this process is asleep in the
// kernel (waiting in a lock, a condition, a sleep or a read). A deadline is
// only the safety net of a test that would otherwise hang. Header-only and
// free of GoogleTest.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace tolm8_test {

// The deadline of every wait: far beyond what a loaded machine needs.
constexpr std::chrono::seconds kWaitDeadline{60};

// Polls |ready| every millisecond until it holds: true, or false when
// |deadline| passed first.
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds deadline = kWaitDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The kernel's number of the calling thread, for thread_is_asleep().
inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True when the thread |tid| of this process sleeps in the kernel (state S
// in /proc): it waits for something, and runs on only when that comes.
inline bool thread_is_asleep(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  std::ifstream in(path);
  std::string stat;
  std::getline(in, stat);
  // "tid (name) S ...": the name may hold blanks and parentheses.
  const std::string::size_type close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace tolm8_test
