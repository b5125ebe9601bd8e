// An optional lock-usage monitor for read/write locks.
//
// A lock implementation attaches a monitor to each of its mutexes and performs
// every lock and unlock through it, passing the real step as |operation|; the
// monitor checks the use around that step and throws DebugMonitorException at
// the point of misuse (recursive locking, unlocking by a thread that does not
// hold the lock, exclusive and shared holders at once, destroying a held lock).
// An error raised after |operation| has run leaves the monitored mutex locked;
// the monitor's own fields are not rolled back.
//
// Monitors exist only when "zq_use_mutex_monitor" is set in the environment at
// start-up (any value, the empty one included).

#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace morv {

class IMutexMonitor {
 public:
  // A monitor may throw from its destructor, so the deleting one may too.
  virtual ~IMutexMonitor() noexcept(false) {}
  // |operation(mutex)| is the real lock or unlock step of the monitored mutex.
  virtual void lock(void* mutex, void (*operation)(void*)) = 0;
  virtual void unlock(void* mutex, void (*operation)(void*)) = 0;
  virtual void lockShared(void* mutex, void (*operation)(void*)) = 0;
  virtual void unlockShared(void* mutex, void (*operation)(void*)) = 0;
};

// Thrown at a misuse. Carries nothing.
class DebugMonitorException {};

// The monitor: two atomic fields shared by all threads, and, per thread, the
// set of monitors for which that thread holds shared access. Any thread may
// call its operations.
class DebugMutexMonitor final : public IMutexMonitor {
 public:
  enum Error {
    ErrorReaderState = 0,     // this thread holds shared access where it must not, or lacks it
    ErrorReadersPresent = 1,  // shared holders exist where none may
    ErrorRecursiveLock = 2,   // the exclusive holder locks again
    ErrorWriterPresent = 3,   // an exclusive holder exists where none may
    ErrorNotOwner = 4,        // unlock by a thread other than the exclusive holder
  };

  DebugMutexMonitor() = default;
  DebugMutexMonitor(const DebugMutexMonitor&) = delete;
  DebugMutexMonitor& operator=(const DebugMutexMonitor&) = delete;
  // Raises ErrorReadersPresent while shared holders exist and
  // ErrorWriterPresent while an exclusive holder exists.
  ~DebugMutexMonitor() noexcept(false) override;  // NOLINT(bugprone-exception-escape)

  void lock(void* mutex, void (*operation)(void*)) override;
  void unlock(void* mutex, void (*operation)(void*)) override;
  void lockShared(void* mutex, void (*operation)(void*)) override;
  void unlockShared(void* mutex, void (*operation)(void*)) override;

  // Whether "zq_use_mutex_monitor" is set.
  static bool useMonitors();
  // Throws DebugMonitorException; |error| is not carried.
  [[noreturn]] static void raiseError(Error error);

  // Whether this monitor is in the calling thread's set.
  bool hasThreadReader() const;
  // Adds this monitor to the calling thread's set; raises ErrorReaderState if
  // it is already there. Throws std::bad_alloc when the set cannot grow.
  void setThreadReader();
  // Removes this monitor from the calling thread's set if present; an emptied
  // set is released and the thread's slot cleared.
  void clearThreadReader();

  // Start-up: sets s_use and creates s_slot, whose destructor releases the
  // set of a thread that ends while holding shared access. The key is deleted
  // again at process exit; from then on no shared access is recorded per
  // thread, and the checks that rest on those records are skipped. Run once by
  // an ordinary static initialiser of the runtime.
  static void startUp();

  std::atomic<uint32_t> m_readers{0};  // threads holding the mutex shared
  std::atomic<uint32_t> m_writer{0};   // low 32 bits of the exclusive holder's pthread_self, or 0

  static bool s_use;            // whether create_mutex_monitor creates monitors
  static pthread_key_t s_slot;  // per thread: its set of shared-held monitors, null while empty
};

// A new DebugMutexMonitor (global operator new) when monitors are in use,
// otherwise null. Both arguments are ignored.
IMutexMonitor* create_mutex_monitor(void* mutex, unsigned kind);

// Deletes |monitor| through its virtual destructor, which may raise; null is
// ignored.
void delete_mutex_monitor(IMutexMonitor* monitor);

}  // namespace morv
