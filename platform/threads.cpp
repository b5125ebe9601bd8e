/*
 * Wraps a POSIX semaphore and thread and counts usable cores. A PlatformThread goes from start to
 * join, with m_joinable telling whether a thread still has to be joined.
 */
#include "platform/threads.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

BinarySemaphore::BinarySemaphore() { ::sem_init(&m_sem, 0, 1); }

BinarySemaphore::~BinarySemaphore() { ::sem_destroy(&m_sem); }

void BinarySemaphore::acquire() {
  // A signal handler may interrupt the wait; that is not a reason to go on
  // without the semaphore.
  while (::sem_wait(&m_sem) != 0 && errno == EINTR) {
  }
}

void BinarySemaphore::release() { ::sem_post(&m_sem); }

unsigned usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

int PlatformThread::start(ThreadBody body, void* argument) {
  // A second start would overwrite m_id, and the first thread could no longer be joined.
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
  // Cleared before the wait, so a later join returns ESRCH instead of joining the same id twice,
  // which POSIX leaves undefined.
  m_joinable = false;
  return ::pthread_join(m_id, nullptr);
}
