#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

// posix_spawnp reports a failed exec as its own result (the child has already
// ended with 127); these are the errors of the exec, not of creating a child.
bool isExecError(int error) {
  switch (error) {
    case ENOENT:
    case EACCES:
    case ENOEXEC:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EPERM:
      return true;
    default:
      return false;
  }
}

}  // namespace

int run_file_utility(const char* program, std::initializer_list<const char*> options,
                     std::initializer_list<std::string> paths, bool quietErrors) {
  std::vector<char*> argv;
  argv.reserve(options.size() + paths.size() + 3);
  argv.push_back(const_cast<char*>(program));
  for (const char* option : options) argv.push_back(const_cast<char*>(option));
  argv.push_back(const_cast<char*>("--"));
  for (const std::string& path : paths) argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (quietErrors &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }

  pid_t pid = 0;
  int error = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // The child, if one was made, has been reaped by posix_spawnp.
    return isExecError(error) ? kUtilityNotExecuted : -1;
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
