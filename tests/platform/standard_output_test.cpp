// The last output on standard output, written and closed or an error, in a
// child process whose standard output is a file, the full device, a pipe
// nobody reads or no descriptor at all.
#include "platform/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/scoped.h"

namespace {

// Runs write_and_close_standard_output(|text|) in a child whose descriptor
// 1 is made by |setUp| (with "head " left in stdio's buffer first), and
// returns the child's wait status; the child exits with the result.
int run_child(const std::function<void()>& setUp, const std::string& text) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE let through would end the child
    setUp();
    std::fputs("head ", stdout);
    ::_exit(write_and_close_standard_output(text));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void stdout_to(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
}

TEST(StandardOutput, WrittenWholeAfterWhatStdioHeld) {
  tolm8_test::ScopedTempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.at("out.txt");
  const std::string text(3 << 20, 'x');  // more than any pipe or buffer takes at once
  const int status = run_child([&] { stdout_to(path.c_str()); }, text + "\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("head " + text + "\n", tolm8_test::read_file(path));
}

TEST(StandardOutput, EveryLossIsAnError) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    int error;
  } const cases[] = {
      {"full device", [] { stdout_to("/dev/full"); }, ENOSPC},
      {"closed descriptor", [] { ::close(1); }, EBADF},
      {"pipe nobody reads",
       [] {
         int ends[2];
         if (::pipe(ends) != 0) ::_exit(100);
         ::close(ends[0]);
         ::dup2(ends[1], 1);
         ::close(ends[1]);
       },
       EPIPE},
  };
  for (const Case& c : cases) {
    const int status = run_child(c.setUp, "{\"status\":0}\n");
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(c.error, WEXITSTATUS(status)) << c.what;
  }
}

}  // namespace
