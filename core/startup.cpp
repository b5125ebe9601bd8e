// Start-up of the core runtime, linked as an object into every executable.
//
// The memory manager is created by the very first static initialiser of the
// process (priority 101); the language tables follow at 102. Anything that
// allocates even earlier creates the manager on the spot, and the manager is
// never destroyed, so delete works at any time, static destruction included.

#include "core/memory_manager.h"
#include "core/mutex_monitor.h"

namespace {

struct MemoryManagerStartUp {
  MemoryManagerStartUp() { create_memory_manager(); }
};

struct MutexMonitorStartUp {
  MutexMonitorStartUp() { morv::DebugMutexMonitor::startUp(); }
};

MemoryManagerStartUp s_memoryManagerStartUp __attribute__((init_priority(101)));
MutexMonitorStartUp s_mutexMonitorStartUp;

}  // namespace
