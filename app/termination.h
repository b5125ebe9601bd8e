// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a closed terminal, a desktop logout)
// as a request to end the run, never as an end in the middle of it.
//
// The handlers only note the first of these signals. Both front ends look at
// the note: before the installation run it ends the program at once (the
// unpacked kit is removed as the session goes), during the run it makes the
// run roll back after the entry being copied, and after the run it ends the
// program as Finish would. Nothing here calls the toolkit.
#pragma once

// Installs the handlers, once, on the main thread before the kit is opened
// (main does it). Interrupted system calls are restarted where the system
// can; the handlers are kept for the whole process.
void install_termination_handlers();

// The first termination signal received since the handlers were installed
// (or since clear_termination_signal), 0 when none. Any thread.
int termination_signal();

// Forgets a noted signal. For tests, which raise signals in-process.
void clear_termination_signal();
