// Runs a program directly, without a command interpreter.
#pragma once

#include <string>
#include <vector>

// Starts |program| (looked up in PATH when it has no "/") with |args| as its
// arguments after the program name, its standard input from /dev/null and
// its error output on /dev/null, and waits for it to end (run_program in
// platform/process.h). Returns its exit status, or -1 when it could not be
// started or did not exit normally. Any thread.
int run_program_quiet(const std::string& program, const std::vector<std::string>& args);
