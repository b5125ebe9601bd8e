// Runs a program as a child process, with no command interpreter in between.
// Internal to the platform layer and the wizard's direct program runs: the
// file API's utilities (mkdir, rm, mv) and the description viewer
// (xdg-open); the rest of the system calls FileSystem instead.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Exit status of a utility that could not be executed (not found on the
// search path, not executable).
constexpr int kUtilityNotExecuted = 127;

// How a child run ended.
struct ProgramRun {
  enum Outcome {
    kNoChild,      // no child process could be created
    kNotExecuted,  // the child was made but the program could not be executed
    kExited,       // it exited: |status| is its exit status
    kKilled,       // a signal ended it: |status| is the signal number
  };
  Outcome outcome = kNoChild;
  int status = 0;
};

// Starts |argv|[0] (looked up on PATH unless it holds a "/") with the
// argument vector |argv|, unchanged, and waits for it. Every child reads its
// standard input from the null device, so a program that would ask a
// question on a terminal (mv before replacing a file it may not write) never
// waits for an answer; standard error goes to the null device when
// |quietErrors| is set; standard output is inherited. Any thread; blocks the
// calling thread until the child has ended. An empty |argv| makes no child.
ProgramRun run_program(const std::vector<std::string>& argv, bool quietErrors);

// Runs the file utility |program| with |options|, then "--", then each of
// |paths| as exactly one argument (run_program). Returns -1 when no child
// process could be created, else the utility's exit status:
// kUtilityNotExecuted when it could not be executed, 128 plus the signal
// number when a signal ended it.
int run_file_utility(const char* program, std::initializer_list<const char*> options,
                     std::initializer_list<std::string> paths, bool quietErrors);
