// Forced failures of AtomicFile for the tests of the configuration writer:
// while a ScopedAtomicFileFaults lives, the next |failOpens| calls of open()
// fail as if the new file could not be created, and the next |failCommits|
// commits fail as if the new file could not take the old one's place; each
// counter goes down as its faults are used. Only one lives at a time; it
// installs the hook of atomic_file.h and removes it when it goes.
#pragma once

#include "platform/atomic_file.h"

namespace tolm8_test {

class ScopedAtomicFileFaults {
 public:
  ScopedAtomicFileFaults() : m_previous(set_atomic_file_fault_hook(&hook)) { s_active = this; }
  ~ScopedAtomicFileFaults() {
    s_active = nullptr;
    set_atomic_file_fault_hook(m_previous);
  }
  ScopedAtomicFileFaults(const ScopedAtomicFileFaults&) = delete;
  ScopedAtomicFileFaults& operator=(const ScopedAtomicFileFaults&) = delete;

  unsigned failOpens = 0;    // open() calls still to fail
  unsigned failCommits = 0;  // commit() calls still to fail

 private:
  static bool hook(AtomicFileStep step) {
    if (!s_active) return false;
    unsigned& left = step == AtomicFileStep::kOpen ? s_active->failOpens : s_active->failCommits;
    if (left == 0) return false;
    --left;
    return true;
  }

  static inline ScopedAtomicFileFaults* s_active = nullptr;
  AtomicFileFaultHook m_previous;
};

}  // namespace tolm8_test
