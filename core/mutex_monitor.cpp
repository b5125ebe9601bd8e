#include "core/mutex_monitor.h"

#include <cstdlib>
#include <new>

#include "core/memory_manager.h"

// The per-thread sets grow through the memory manager; a failed growth is
// reported to the caller instead of ending the process.
#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) morv::details::alloc_nothrow(size)
#define uthash_free(block, size) morv::details::free(block)
#include <uthash.h>

namespace morv {

bool DebugMutexMonitor::s_use = false;
pthread_key_t DebugMutexMonitor::s_slot;

namespace {

// One entry of a thread's set, keyed by monitor address.
struct ReaderEntry {
  const DebugMutexMonitor* monitor;
  UT_hash_handle hh;
};

// Whether s_slot holds a live key: from start-up until the exit handler.
bool s_slotReady = false;

// A thread that ends while still holding shared access takes its set with it:
// the entries only name monitors, so releasing them touches no monitor (whose
// reader count still shows the access that was never given back).
void release_thread_set(void* value) {
  ReaderEntry* set = static_cast<ReaderEntry*>(value);
  ReaderEntry* entry = nullptr;
  ReaderEntry* next = nullptr;
  HASH_ITER(hh, set, entry, next) {
    HASH_DEL(set, entry);  // frees the table with the last entry
    delete entry;
  }
}

void delete_slot() {
  s_slotReady = false;
  pthread_key_delete(DebugMutexMonitor::s_slot);
}

uint32_t current_thread_id() { return static_cast<uint32_t>((uintptr_t)pthread_self()); }

ReaderEntry* thread_set() {
  if (!s_slotReady) return nullptr;
  return static_cast<ReaderEntry*>(pthread_getspecific(DebugMutexMonitor::s_slot));
}

ReaderEntry* find_entry(ReaderEntry* set, const DebugMutexMonitor* monitor) {
  ReaderEntry* entry = nullptr;
  HASH_FIND_PTR(set, &monitor, entry);
  return entry;
}

}  // namespace

void DebugMutexMonitor::startUp() {
  if (s_slotReady) return;
  // Without their slot monitors could not track shared holders.
  if (pthread_key_create(&s_slot, &release_thread_set) != 0) {
    s_use = false;
    return;
  }
  s_slotReady = true;
  s_use = useMonitors();
  std::atexit(&delete_slot);
}

bool DebugMutexMonitor::useMonitors() { return std::getenv("zq_use_mutex_monitor") != nullptr; }

// DebugMonitorException is a class without base and without data.
// NOLINTNEXTLINE(hicpp-exception-baseclass)
void DebugMutexMonitor::raiseError(Error) { throw DebugMonitorException(); }

bool DebugMutexMonitor::hasThreadReader() const {
  return find_entry(thread_set(), this) != nullptr;
}

void DebugMutexMonitor::setThreadReader() {
  if (!s_slotReady) return;  // only at process exit: nothing is recorded
  ReaderEntry* set = thread_set();
  if (find_entry(set, this) != nullptr) raiseError(ErrorReaderState);
  ReaderEntry* entry = new ReaderEntry();
  entry->monitor = this;
  HASH_ADD_PTR(set, monitor, entry);
  if (entry->hh.tbl == nullptr) {  // the table could not grow; the set is as it was
    delete entry;
    throw std::bad_alloc();
  }
  if (pthread_setspecific(s_slot, set) != 0) {
    HASH_DEL(set, entry);
    delete entry;
    throw std::bad_alloc();
  }
}

void DebugMutexMonitor::clearThreadReader() {
  ReaderEntry* set = thread_set();
  ReaderEntry* entry = find_entry(set, this);
  if (entry == nullptr) return;
  HASH_DEL(set, entry);  // frees the table with the last entry
  delete entry;
  pthread_setspecific(s_slot, set);
}

// Destroying a monitor that is held is misuse, raised as any other.
// NOLINTNEXTLINE(bugprone-exception-escape)
DebugMutexMonitor::~DebugMutexMonitor() noexcept(false) {
  if (m_readers.load() != 0) raiseError(ErrorReadersPresent);
  if (m_writer.load() != 0) raiseError(ErrorWriterPresent);
}

void DebugMutexMonitor::lock(void* mutex, void (*operation)(void*)) {
  const uint32_t self = current_thread_id();
  if (m_writer.load() == self) raiseError(ErrorRecursiveLock);
  if (hasThreadReader()) raiseError(ErrorReaderState);
  operation(mutex);
  if (m_readers.load() != 0) raiseError(ErrorReadersPresent);
  uint32_t expected = 0;
  if (!m_writer.compare_exchange_strong(expected, self)) raiseError(ErrorWriterPresent);
}

void DebugMutexMonitor::unlock(void* mutex, void (*operation)(void*)) {
  if (hasThreadReader()) raiseError(ErrorReaderState);
  if (m_readers.load() != 0) raiseError(ErrorReadersPresent);
  uint32_t expected = current_thread_id();
  if (!m_writer.compare_exchange_strong(expected, 0)) raiseError(ErrorNotOwner);
  operation(mutex);
}

void DebugMutexMonitor::lockShared(void* mutex, void (*operation)(void*)) {
  if (m_writer.load() == current_thread_id()) raiseError(ErrorRecursiveLock);
  if (hasThreadReader()) raiseError(ErrorReaderState);
  operation(mutex);
  if (m_writer.load() != 0) raiseError(ErrorWriterPresent);
  // The set first: if it cannot grow, the count stays as it was.
  setThreadReader();
  m_readers.fetch_add(1);
}

void DebugMutexMonitor::unlockShared(void* mutex, void (*operation)(void*)) {
  if (m_writer.load() != 0) raiseError(ErrorWriterPresent);
  // Without the slot (at process exit, after its deletion) no thread's shared
  // access was recorded, so its absence proves nothing.
  if (s_slotReady && !hasThreadReader()) raiseError(ErrorReaderState);
  m_readers.fetch_sub(1);
  clearThreadReader();
  operation(mutex);
}

IMutexMonitor* create_mutex_monitor(void*, unsigned) {
  if (!DebugMutexMonitor::s_use) return nullptr;
  return new DebugMutexMonitor();
}

void delete_mutex_monitor(IMutexMonitor* monitor) { delete monitor; }

}  // namespace morv
