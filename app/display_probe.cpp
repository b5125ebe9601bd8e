#include "app/display_probe.h"

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// What the connecting thread and the waiting one share; the last of the two
// to let go of it frees it.
struct Attempt {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;   // XOpenDisplay has returned
  bool abandoned = false;  // the waiter gave up: the thread closes what it got
  Display* display = nullptr;
};

}  // namespace

XDisplayProbe::~XDisplayProbe() {
  if (m_display) XCloseDisplay(m_display);
}

bool XDisplayProbe::open(int timeoutMs) {
  if (m_display) return true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  auto attempt = std::make_shared<Attempt>();
  const std::string display = name;
  try {
    std::thread([attempt, display] {
      Display* opened = XOpenDisplay(display.c_str());
      std::unique_lock<std::mutex> lock(attempt->mutex);
      attempt->finished = true;
      if (attempt->abandoned) {
        lock.unlock();
        if (opened) XCloseDisplay(opened);
        return;
      }
      attempt->display = opened;
      attempt->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the connection is made here, without a bound.
    m_display = XOpenDisplay(display.c_str());
    return m_display != nullptr;
  }
  std::unique_lock<std::mutex> lock(attempt->mutex);
  attempt->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return attempt->finished; });
  if (!attempt->finished) {
    attempt->abandoned = true;
    return false;
  }
  m_display = attempt->display;
  return m_display != nullptr;
}
