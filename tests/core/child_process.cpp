/*
 * Starts a program with an edited copy of the parent's environment and gathers what it prints and
 * how it ends. The environment and argument strings are built first, then a pipe that takes both
 * output streams, then the child itself. The parent reads the pipe to its end before it waits,
 * since a child blocked on a full pipe would never exit. If the pipe or the start fails, the
 * result comes back with started still false.
 */
#include "tests/core/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace core_test {

namespace {

bool changed_by(const char* entry, const std::vector<EnvChange>& env) {
  for (const EnvChange& change : env) {
    const size_t n = change.name.size();
    // The '=' must follow at once, so a change to PATH does not match an entry such as PATHS=x.
    if (std::strncmp(entry, change.name.c_str(), n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

}  // namespace

ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<EnvChange>& env) {
  ChildResult result;

  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!changed_by(*entry, env)) envStrings.push_back(*entry);
  }
  for (const EnvChange& change : env) {
    if (change.set) envStrings.push_back(change.name + "=" + change.value);
  }
  std::vector<char*> envp;
  // Pointers are taken only after the last push_back, as growth could move the strings.
  for (std::string& s : envStrings) envp.push_back(&s[0]);
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent keeps this write end open, read never reports the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;

  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string probe_path(const char* name) { return std::string(TOLM8_CORE_PROBE_DIR) + "/" + name; }

}  // namespace core_test
