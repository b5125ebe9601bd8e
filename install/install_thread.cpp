#include "install/install_thread.h"

#include <cerrno>

#include "platform/error_codes.h"
#include "resources/resources.h"

InstallThread::InstallThread(CreateThreadFunction create) : m_create(create) {}

InstallThread::~InstallThread() {
  if (m_thread.joinable()) m_thread.join();
}

int InstallThread::start(InstallWorkerBody* dialog, InstallStatus* status) {
  // A worker still to be joined keeps running undisturbed: nothing is
  // published over its state.
  if (m_thread.joinable()) return EBUSY;
  m_stopRequested = false;
  m_dialog = dialog;
  m_startResult = -1;
  int result = dialog == nullptr ? EINVAL : m_create(m_thread, &InstallThread::thread_func, this);
  m_startResult = result;
  // A worker that cannot be started is published as any other system error.
  if (result != 0 && status != nullptr)
    status->setInstallState(error_codes::kInvalidParameter, LoadResString("IDS_INSTALL_ERROR"), 0);
  return result;
}

int InstallThread::join() { return m_thread.join(); }

void InstallThread::stop() { m_stopRequested = true; }

void* InstallThread::thread_func(void* self) {
  InstallThread* thread = static_cast<InstallThread*>(self);
  while (!thread->m_stopRequested && thread->m_dialog->updateProgress()) {
  }
  return nullptr;
}

int InstallThread::createPlatformThread(PlatformThread& thread, ThreadBody body, void* argument) {
  return thread.start(body, argument);
}
