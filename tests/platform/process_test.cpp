// Child processes: every one, a file utility or the description viewer,
// reads from the null device, so that none can wait for an answer on the
// terminal the program was started from.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/run_program.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"

namespace {

using namespace tolm8_test;

// Replaces this process's standard input by |fd| for one scope.
class ScopedStdin {
 public:
  explicit ScopedStdin(int fd) : m_saved(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~ScopedStdin() {
    ::dup2(m_saved, STDIN_FILENO);
    ::close(m_saved);
  }
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

 private:
  int m_saved;
};

// While the test's own standard input is a pipe with an answer waiting in
// it, stand-ins for a file utility and for the viewer, found first on PATH,
// write down what their standard input is.
TEST(ChildProcess, EveryChildReadsFromTheNullDevice) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string bin = dir.at("bin");
  std::filesystem::create_directories(bin);
  for (const char* name : {"mv", "xdg-open"}) {
    const std::string script = bin + "/" + name;
    ASSERT_TRUE(write_file(script, "#!/bin/sh\nreadlink /proc/self/fd/0 > '" + dir.at(name) +
                                       ".stdin'\nread answer && echo \"$answer\" >> '" +
                                       dir.at(name) + ".stdin'\nexit 0\n"));
    ASSERT_EQ(0, ::chmod(script.c_str(), 0755));
  }
  // A move into a directory is one that only mv does.
  ASSERT_TRUE(write_file(dir.at("moved"), "x"));
  std::filesystem::create_directories(dir.at("into"));
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  ASSERT_EQ(2, ::write(fds[1], "y\n", 2));
  ::close(fds[1]);  // one answer, then the end: a stand-in that reads never waits
  {
    ScopedStdin input(fds[0]);
    ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(0u, FileSystem::MoveFile(widen_ascii(dir.at("moved")), widen_ascii(dir.at("into"))));
    EXPECT_EQ(0, run_program_quiet("xdg-open", {dir.at("readme.html")}));
  }
  ::close(fds[0]);
  for (const char* name : {"mv", "xdg-open"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("/dev/null\n", read_file(dir.at(name) + ".stdin"));
  }
}

// Replacing a file its owner may not write, with a terminal as standard
// input: mv would ask there and wait for ever. As an unprivileged user (for
// root every file is writable), with the terminal of a pseudo-terminal pair
// as standard input, the move goes through at once: within one file system
// (a rename) and, as root, onto a tmpfs of its own (a copy by mv).
TEST(ChildProcess, AMoveNeverWaitsOnTheTerminal) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(0, ::chmod(dir.str().c_str(), 0777));
  ScopedTmpfs other(dir.at("other"), 1 << 20);
  std::vector<std::string> places = {dir.at("here")};
  if (other.ok()) places.push_back(other.path().string());
  std::filesystem::create_directories(places[0]);
  ASSERT_EQ(0, ::chmod(places[0].c_str(), 0777));
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    const ChildRun child = run_unprivileged([&](std::string& note) {
      // A move that takes longer than this is waiting for an answer.
      ::alarm(10);
      // Only this child holds the other end: once it is gone, a waiting mv
      // reads the end of its input and gives up.
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || ::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(master) != 0 ||
          ::unlockpt(master) != 0) {
        note = "no pseudo-terminal";
        return 2;
      }
      const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
      if (terminal < 0 || ::dup2(terminal, STDIN_FILENO) < 0 || !::isatty(STDIN_FILENO)) {
        note = "no terminal as standard input";
        return 2;
      }
      ::close(terminal);
      const std::string from = dir.at("from"), to = place + "/to";
      if (!write_file(from, "new") || !write_file(to, "old") || ::chmod(to.c_str(), 0444) != 0) {
        note = "cannot make the files";
        return 2;
      }
      const unsigned code = FileSystem::MoveFile(widen_ascii(from), widen_ascii(to));
      note = "code " + std::to_string(code) + ", to holds \"" + read_file(to) + "\"";
      return code == 0 && read_file(to) == "new" && !path_exists(from) ? 0 : 1;
    });
    ASSERT_TRUE(child.started) << child.message;
    EXPECT_EQ(0, child.exitCode) << (child.exitCode == 128 + SIGALRM ? "mv waited on the terminal"
                                                                     : child.message);
  }
  if (!other.ok()) std::printf("across file systems not tried: %s\n", other.skip_reason().c_str());
}

TEST(ChildProcess, OutcomesAreTold) {
  EXPECT_EQ(ProgramRun::kNoChild, run_program({}, true).outcome);
  const ProgramRun exited = run_program({"sh", "-c", "exit 5"}, true);
  EXPECT_EQ(ProgramRun::kExited, exited.outcome);
  EXPECT_EQ(5, exited.status);
  const ProgramRun killed = run_program({"sh", "-c", "kill -TERM $$"}, true);
  EXPECT_EQ(ProgramRun::kKilled, killed.outcome);
  EXPECT_EQ(SIGTERM, killed.status);
  EXPECT_EQ(ProgramRun::kNotExecuted, run_program({"/nonexistent/tolm8-program"}, true).outcome);
  EXPECT_EQ(kUtilityNotExecuted, run_file_utility("/nonexistent/tolm8-program", {}, {"x"}, true));
  EXPECT_EQ(128 + SIGTERM, run_file_utility("sh", {"-c", "kill -TERM $$"}, {}, true));
}

}  // namespace
