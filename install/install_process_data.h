// The record shared by the wizard (main thread) and the installation worker.
//
// InstallStatus carries what the two threads exchange while the run lasts:
// the state code (0 while running and after success, else the code of the
// failure, 1223 after a cancellation), a message (the path being installed,
// the finishing text or the error text), the percentage reached (0..100) and
// the cancel request. BasicInstallProcessData adds the kit and the target
// directory. Every accessor takes the one binary semaphore for its whole
// duration and copies strings in and out under it, so no reader ever sees a
// half-written message and the three state fields always change together.
// Any thread may call any accessor.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "install/install_data.h"
#include "platform/failure.h"
#include "platform/path_change.h"
#include "platform/threads.h"

// What a run did, for the front end's report. Kept apart from the published
// state: counting changes nothing the progress display sees.
struct InstallOutcome {
  unsigned long installed = 0;  // entries copied into the target
  unsigned long kept = 0;       // entries skipped: the existing file was as new or newer
  // A backup directory that a rollback had to keep because an original could
  // not be put back (ending with "/"); empty otherwise.
  std::wstring keptBackupDir;
  // What failed, where and why, when the run failed; empty otherwise.
  Failure failure;
  // What the run did (a dry run: would do) for each entry, by kit index:
  // create, replace or keep. Complete after a run that reached its end;
  // kRefuse for an entry not decided.
  std::vector<PathChange> changes;
};

class InstallStatus {
 public:
  InstallStatus() = default;
  InstallStatus(const InstallStatus&) = delete;
  InstallStatus& operator=(const InstallStatus&) = delete;

  // Sets the three state fields together; the run is not waiting (any more).
  void setInstallState(unsigned state, const std::wstring& message, int percent);
  // The run waits for another installation into its target to end: state 0,
  // |message| (the text that says so), 0 %, and the waiting flag, together.
  void setWaitingState(const std::wstring& message);
  // Copies the three state fields out together.
  void getInstallState(unsigned& state, std::wstring& message, int& percent);
  // The same, and whether the run is waiting for another installation.
  void getInstallState(unsigned& state, std::wstring& message, int& percent, bool& waiting);
  // Waits up to |timeoutMs| for a final state (a code other than 0, or 100
  // percent) to be set since init(): true when one has been. A front end
  // that polls the record sleeps here, so the end of the run wakes it at once.
  bool waitForFinalState(int timeoutMs);
  // |observer| (empty: none) sees every state set from now on, in order, on
  // the thread that sets it, under the record's lock (it must not call back).
  using StateObserver = std::function<void(unsigned, const std::wstring&, int)>;
  void setStateObserver(StateObserver observer);
  void setCancel(bool cancel);
  // True once a cancel was set, or once the cancel request (if any) says so.
  bool isCancelled();
  // |request| (null: none) is asked by isCancelled() beside the cancel flag:
  // a request to end that comes from outside the front end's loop (a
  // termination signal) is seen by the run at its next look, without
  // waiting for the front end to pass it on. Non-zero means end; it must be
  // safe to call on any thread.
  void setCancelRequest(int (*request)());
  // The worker stores the outcome once, as the last thing a run does (after
  // its rollback, if any); read it after the worker has ended.
  void setOutcome(const InstallOutcome& outcome);
  InstallOutcome outcome();

 protected:
  ~InstallStatus() = default;

  BinarySemaphore m_lock;  // guards every field, here and in the derived record
  bool m_cancelled = false;
  int (*m_cancelRequest)() = nullptr;
  unsigned m_state = 0;
  std::wstring m_message;
  int m_percent = 0;
  bool m_waiting = false;
  InstallOutcome m_outcome;
  StateObserver m_observer;
  // Whether a final state has been set; its own lock, so that a waiter never
  // holds the record's.
  std::mutex m_finalMutex;
  std::condition_variable m_finalSet;
  bool m_final = false;
};

// |Kit| is the kit reader (InstallData in the product); the record only keeps
// a pointer to it and never owns it.
template <class Kit>
class BasicInstallProcessData : public InstallStatus {
 public:
  BasicInstallProcessData() = default;
  ~BasicInstallProcessData() = default;

  // Sets the kit, clears the cancel request and the outcome, sets state 0 and
  // percent 0 and stores |target|; a non-empty target ending neither with "\\" nor with "/"
  // gets "/" appended. The message is left as it was.
  void init(Kit* kit, const std::wstring& target) {
    {
      std::lock_guard<std::mutex> final(m_finalMutex);
      m_final = false;
    }
    SemaphoreGuard guard(m_lock);
    m_kit = kit;
    m_cancelled = false;
    m_state = 0;
    m_percent = 0;
    m_waiting = false;
    m_outcome = InstallOutcome();
    m_target = target;
    if (!m_target.empty() && m_target.back() != L'/' && m_target.back() != L'\\') m_target += L'/';
  }

  // Copies out the kit pointer and the target.
  void get(Kit*& kit, std::wstring& target) {
    SemaphoreGuard guard(m_lock);
    kit = m_kit;
    target = m_target;
  }

 private:
  Kit* m_kit = nullptr;
  std::wstring m_target;
};

using InstallProcessData = BasicInstallProcessData<InstallData>;
