// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a closed terminal, a desktop logout)
// as a request to end the run, never as an end in the middle of it.
//
// During start-up (before the kit is open and the run can begin) a signal
// ends the program at once, whatever call it is in: the handler itself
// removes the files registered with platform/exit_cleanup.h (the unpacked
// kit), writes what the program prepared for that case (arm_abrupt_end) and
// exits. Outside start-up the handlers only note the first of these
// signals, and both front ends look at the note: before the installation
// run it ends the program at once (the unpacked kit is removed as the
// session goes), during the run it makes the run roll back after the entry
// being copied (the run looks at the note itself), and after the run it
// ends the program as Finish would.
// Nothing here calls the toolkit.
#pragma once

#include <functional>
#include <string>

// Installs the handlers, once, on the main thread before the kit is opened
// (main does it). Interrupted system calls are restarted where the system
// can; the handlers are kept for the whole process.
void install_termination_handlers();

// The first termination signal received since the handlers were installed
// (or since clear_termination_signal), 0 when none. Any thread.
int termination_signal();

// Forgets a noted signal. For tests, which raise signals in-process.
void clear_termination_signal();

// What the process writes and how it exits when a signal ends its start-up.
struct AbruptEnd {
  std::string output;       // to standard output (the JSON report), or empty
  std::string errorOutput;  // to standard error, or empty
  int status = 0;           // the exit status
};

// From now on a termination signal ends the process at once with what
// |endFor| gives for it, asked here once for each of the three signals (the
// handler itself only writes and exits). Calling it again replaces what an
// earlier call prepared. Main thread.
void arm_abrupt_end(const std::function<AbruptEnd(int signal)>& endFor);

// Back to noting the signals. Main thread.
void disarm_abrupt_end();
