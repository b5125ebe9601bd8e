#include "platform/threads.h"

#include <errno.h>

BinarySemaphore::BinarySemaphore() { ::sem_init(&m_sem, 0, 1); }

BinarySemaphore::~BinarySemaphore() { ::sem_destroy(&m_sem); }

void BinarySemaphore::acquire() {
  // A signal handler may interrupt the wait; that is not a reason to go on
  // without the semaphore.
  while (::sem_wait(&m_sem) != 0 && errno == EINTR) {
  }
}

void BinarySemaphore::release() { ::sem_post(&m_sem); }

int PlatformThread::start(ThreadBody body, void* argument) {
  if (m_joinable) return EBUSY;
  pthread_attr_t attributes;
  int result = ::pthread_attr_init(&attributes);
  if (result != 0) return result;
  result = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  if (result == 0) result = ::pthread_create(&m_id, &attributes, body, argument);
  ::pthread_attr_destroy(&attributes);
  m_joinable = result == 0;
  return result;
}

int PlatformThread::join() {
  if (!m_joinable) return ESRCH;
  m_joinable = false;
  return ::pthread_join(m_id, nullptr);
}
