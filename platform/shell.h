// Small process, sleep and path helpers.
#pragma once

#include <string>

// Runs |command| through the command interpreter (system(3)) and returns its
// raw status: -1 when no child could be made, else the wait status. The line
// is passed unchanged; quoting is the caller's business.
int run_linux_command(const char* command);

// First line (at most 254 bytes, line feed removed) of what |command| prints
// on standard output; empty when it prints nothing or cannot be started.
std::wstring get_one_line_output(const std::wstring& command);

// Suspends the calling thread for |milliseconds|; a count of 0 or less
// returns at once.
void Sleep(int milliseconds);

// True exactly for the path "/".
bool isDiskRoot(const std::wstring& path);
