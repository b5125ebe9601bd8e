// The one worker thread of the installation.
//
// The worker's body is an InstallWorkerBody (the installer dialog): the thread
// calls its updateProgress() again and again while it returns true and no stop
// was requested. The dialog's updateProgress runs one installation and returns
// false, so the thread ends after one run.
//
// The thread is created joinable: the owner (the wizard, on the main thread)
// calls join() before the process ends, so that a rollback still in progress
// finishes first. start() and join() belong to the owner's thread; stop() may
// be called from any thread.
#pragma once

#include <atomic>

#include "install/install_process_data.h"
#include "platform/threads.h"

class InstallWorkerBody {
 public:
  // One step of the worker; true asks to be called again.
  virtual bool updateProgress() = 0;

 protected:
  ~InstallWorkerBody() = default;
};

// Creates the thread running |body|(|argument|) on |thread|: 0 or an error
// number. A parameter of InstallThread so that tests can refuse creation.
using CreateThreadFunction = int (*)(PlatformThread& thread, ThreadBody body, void* argument);

class InstallThread {
 public:
  explicit InstallThread(CreateThreadFunction create = &createPlatformThread);
  // Joins a thread still running, so that it never outlives this object.
  ~InstallThread();
  InstallThread(const InstallThread&) = delete;
  InstallThread& operator=(const InstallThread&) = delete;

  // Clears the stop request, stores |dialog| (not owned; it must outlive the
  // thread) and creates the thread with default attributes. Returns 0, or the
  // error number of the failure; a second start while a thread is still to be
  // joined is refused with EBUSY (16) and publishes nothing; a null |dialog|
  // fails with EINVAL (22).
  //
  // On failure start() publishes the failure itself when |status| is given:
  // state 87 with the text of "IDS_INSTALL_ERROR" and 0 percent, so the
  // wizard's progress loop ends on its error page. The wizard passes its
  // InstallProcessData; a caller passing none publishes the error itself.
  int start(InstallWorkerBody* dialog, InstallStatus* status = nullptr);

  // Waits until the thread has ended: 0, or an error number (ESRCH when no
  // thread is waiting to be joined). Never call it from the worker itself.
  int join();

  // Asks the thread to end after the current updateProgress(); the running
  // installation is not interrupted.
  void stop();

  // The result of the last start(), -1 before any.
  int startResult() const { return m_startResult; }

  // The thread's body; |self| is the InstallThread. Returns null.
  static void* thread_func(void* self);

  // The default CreateThreadFunction.
  static int createPlatformThread(PlatformThread& thread, ThreadBody body, void* argument);

 private:
  InstallWorkerBody* m_dialog = nullptr;
  std::atomic<bool> m_stopRequested{false};
  PlatformThread m_thread;
  int m_startResult = -1;
  CreateThreadFunction m_create;
};
