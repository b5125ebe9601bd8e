// Thin wrappers over POSIX threads and semaphores for the installation
// engine: a binary semaphore with a scoped guard, and a joinable thread.
#pragma once

#include <pthread.h>
#include <semaphore.h>

// A semaphore that starts at 1: acquire() takes it (waiting while another
// thread holds it), release() gives it back. Not recursive.
class BinarySemaphore {
 public:
  BinarySemaphore();
  ~BinarySemaphore();
  BinarySemaphore(const BinarySemaphore&) = delete;
  BinarySemaphore& operator=(const BinarySemaphore&) = delete;

  void acquire();
  void release();

 private:
  sem_t m_sem;
};

// Holds |semaphore| from construction to destruction.
class SemaphoreGuard {
 public:
  explicit SemaphoreGuard(BinarySemaphore& semaphore) : m_semaphore(semaphore) {
    m_semaphore.acquire();
  }
  ~SemaphoreGuard() { m_semaphore.release(); }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

 private:
  BinarySemaphore& m_semaphore;
};

// The cores this process may run on: those of the calling thread's CPU
// affinity (a process started under taskset, a container limited to some
// cores), at least 1; the online cores where the affinity cannot be read (a
// system of more than 1024). Read anew at each call.
unsigned usable_cores();

using ThreadBody = void* (*)(void*);

// One joinable thread. start() prepares default attributes and creates the
// thread running |body|(|argument|): 0, or the error number of the failing
// call (nothing runs then). join() waits for a started thread once: 0, or an
// error number (also when nothing is running). One owner thread.
class PlatformThread {
 public:
  PlatformThread() = default;
  ~PlatformThread() = default;  // the owner joins; a running thread is not joined here
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  int start(ThreadBody body, void* argument);
  int join();
  bool joinable() const { return m_joinable; }

 private:
  pthread_t m_id{};
  bool m_joinable = false;
};
