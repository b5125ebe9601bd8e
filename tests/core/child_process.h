// Runs a helper program as a child process with a changed environment, for
// tests of what the runtime does at start-up.

#pragma once

#include <string>
#include <vector>

namespace core_test {

// One change to the child's environment: |name| removed, or set to |value|.
struct EnvChange {
  std::string name;
  bool set;
  std::string value;
};

struct ChildResult {
  bool started = false;
  bool exited = false;  // ended by exit; otherwise by |signal|
  int exitCode = -1;
  int signal = 0;
  std::string output;  // standard output and standard error, interleaved
};

// Runs the program at |path| with |args| and the parent's environment changed
// by |env|, waits for it and collects its output.
ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<EnvChange>& env);

// The path of a probe program built beside the test binary.
std::string probe_path(const char* name);

}  // namespace core_test
