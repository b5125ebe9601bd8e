// Runs a standard file utility as a child process, with no command
// interpreter in between. Internal to the platform layer (the file API and its
// benchmark); the rest of the system calls FileSystem instead.
#pragma once

#include <initializer_list>
#include <string>

// Exit status of a utility that could not be executed (not found on the
// search path, not executable).
constexpr int kUtilityNotExecuted = 127;

// Starts |program| (looked up on PATH) with |options|, then "--", then each of
// |paths| as exactly one unchanged argument, and waits for it. Standard error
// goes to the null device when |quietErrors| is set; standard input and output
// are inherited. Returns -1 when no child process could be created, else the
// utility's exit status: kUtilityNotExecuted when it could not be executed,
// 128 plus the signal number when a signal ended it. Any thread; blocks the
// calling thread until the child has ended.
int run_file_utility(const char* program, std::initializer_list<const char*> options,
                     std::initializer_list<std::string> paths, bool quietErrors);
