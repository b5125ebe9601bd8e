/*
 * Passes progress, outcome and cancel requests between the installation worker and the front end.
 * Setters replace the fields under m_lock and call the observer before releasing it; getters copy
 * out under the same lock. The final flag has its own mutex, so a sleeping waiter blocks no
 * setter.
 */
#include "install/install_process_data.h"

#include <chrono>

void InstallStatus::setInstallState(unsigned state, const std::wstring& message, int percent) {
  SemaphoreGuard guard(m_lock);
  m_waiting = false;
  m_state = state;
  m_message = message;
  m_percent = percent;
  if (m_observer) m_observer(state, message, percent);
  // (0, 40) leaves waiters asleep; (0, 100) and (1223, 40) wake them. The fields are already
  // stored, and a woken reader blocks on m_lock until this call returns.
  if (state != 0 || percent >= 100) {
    {
      std::lock_guard<std::mutex> final(m_finalMutex);
      m_final = true;
    }
    m_finalSet.notify_all();
  }
}

void InstallStatus::setWaitingState(const std::wstring& message) {
  SemaphoreGuard guard(m_lock);
  m_waiting = true;
  m_state = 0;
  m_message = message;
  m_percent = 0;
  if (m_observer) m_observer(0, message, 0);
}

bool InstallStatus::waitForFinalState(int timeoutMs) {
  std::unique_lock<std::mutex> final(m_finalMutex);
  // The predicate ignores spurious wakeups and returns at once when the flag is already set; a
  // timeout gives false.
  return m_finalSet.wait_for(final, std::chrono::milliseconds(timeoutMs),
                             [this] { return m_final; });
}

void InstallStatus::setStateObserver(StateObserver observer) {
  SemaphoreGuard guard(m_lock);
  m_observer = std::move(observer);
}

void InstallStatus::getInstallState(unsigned& state, std::wstring& message, int& percent) {
  bool waiting = false;
  // Takes no guard here: the other overload does, and a binary semaphore taken twice would block.
  getInstallState(state, message, percent, waiting);
}

void InstallStatus::getInstallState(unsigned& state, std::wstring& message, int& percent,
                                    bool& waiting) {
  SemaphoreGuard guard(m_lock);
  state = m_state;
  message = m_message;
  percent = m_percent;
  waiting = m_waiting;
}

void InstallStatus::setCancel(bool cancel) {
  SemaphoreGuard guard(m_lock);
  m_cancelled = cancel;
}

bool InstallStatus::isCancelled() {
  SemaphoreGuard guard(m_lock);
  // The request runs with m_lock held, so it must not call this record.
  return m_cancelled || (m_cancelRequest != nullptr && m_cancelRequest() != 0);
}

void InstallStatus::setCancelRequest(int (*request)()) {
  SemaphoreGuard guard(m_lock);
  m_cancelRequest = request;
}

void InstallStatus::setOutcome(const InstallOutcome& outcome) {
  SemaphoreGuard guard(m_lock);
  m_outcome = outcome;
}

InstallOutcome InstallStatus::outcome() {
  SemaphoreGuard guard(m_lock);
  return m_outcome;
}
