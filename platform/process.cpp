/*
 * Starts a child from an argument vector, waits for it and sorts the ending into an outcome.
 * run_file_utility builds such a vector for a utility, hands it to run_program and folds the
 * outcome and status into a single int. Nothing passes through a shell, so spaces and quotes in
 * arguments need no escaping.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    case EPERM: return true;
    default: return false;
  }
}

// Closes the file actions on every way out.
struct FileActions {
  posix_spawn_file_actions_t actions;
  // Set only when init succeeded; the destructor must not destroy actions that were never
  // initialised.
  bool ready = false;
  FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, bool quietErrors) {
  ProgramRun run;
  if (argv.empty()) return run;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp wants non-const pointers. They point into the strings of |argv|, which must stay
  // unchanged until the spawn returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  FileActions files;
  if (!files.ready ||
      posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      (quietErrors && posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null",
                                                       O_WRONLY, 0) != 0)) {
    return run;
  }

  pid_t pid = 0;
  // The error is the return value, not errno. The child gets this process's environment.
  int error = posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ);
  if (error != 0) {
    // The child, if one was made, has been reaped by posix_spawnp.
    if (isExecError(error)) run.outcome = ProgramRun::kNotExecuted;
    return run;
  }

  int status = 0;
  // A signal handled by this process can interrupt the wait; it is then repeated, so the child is
  // still reaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  if (WIFEXITED(status)) {
    run.outcome = ProgramRun::kExited;
    run.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.outcome = ProgramRun::kKilled;
    run.status = WTERMSIG(status);
  }
  return run;
}

int run_file_utility(const char* program, std::initializer_list<const char*> options,
                     std::initializer_list<std::string> paths, bool quietErrors) {
  std::vector<std::string> argv;
  argv.reserve(options.size() + paths.size() + 2);
  argv.emplace_back(program);
  for (const char* option : options) argv.emplace_back(option);
  // Ends the options, so that a path such as "-f" is taken as a name.
  argv.emplace_back("--");
  for (const std::string& path : paths) argv.push_back(path);

  const ProgramRun run = run_program(argv, quietErrors);
  switch (run.outcome) {
    case ProgramRun::kExited: return run.status;
    // Follows the shell's convention: a child ended by SIGKILL (9) gives 137. A utility that
    // itself exits with 137 looks the same to the caller.
    case ProgramRun::kKilled: return 128 + run.status;
    case ProgramRun::kNotExecuted: return kUtilityNotExecuted;
    case ProgramRun::kNoChild: break;
  }
  return -1;
}
