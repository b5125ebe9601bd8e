// Running part of a test where users really are: as an unprivileged user,
// and on small file systems of its own that can fill up.
//
// As root, run_unprivileged() drops a forked child to uid and gid 65534
// before the body runs, and ScopedTmpfs mounts a tmpfs of a given size in a
// private mount namespace of the test process (nothing outside the process
// and its children sees it). Without root, run_unprivileged() runs the body
// as the current, already unprivileged user, and ScopedTmpfs reports why it
// cannot mount; the test then skips with that reason (skip_reason()).
//
// Header-only and free of GoogleTest. The namespace is entered once per
// process, which must then have a single thread (unshare(2) refuses a
// process whose threads share its file-system context).
#pragma once

#include <errno.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace tolm8_test {

// The unprivileged user and group of the children (nobody, nogroup).
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

inline bool running_as_root() { return ::geteuid() == 0; }

// What the body of run_unprivileged() did.
struct ChildRun {
  bool started = false;  // the child was made and (as root) could drop its rights
  int exitCode = -1;     // the body's result, or 128 + signal when one ended it
  std::string message;   // what the body put into its |note|, or why nothing ran
};

// Runs |body| in a forked child: as root after setgroups(0), setresgid and
// setresuid to 65534, otherwise as the current user. The body's result (0 to
// 125) becomes the child's exit status; whatever it writes into |note| comes
// back in ChildRun::message, so a failure can say what it saw. The child
// ends with _exit, never returning into the caller's code.
inline ChildRun run_unprivileged(const std::function<int(std::string& note)>& body) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    run.message = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.message = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string note;
    int code = 0;
    if (running_as_root() &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyGid, kNobodyGid, kNobodyGid) != 0 ||
         ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0)) {
      note = std::string("cannot drop to 65534: ") + std::strerror(errno);
      code = 126;
    } else {
      code = body(note);
    }
    size_t done = 0;
    while (done < note.size()) {
      ssize_t put = ::write(fds[1], note.data() + done, note.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.message.append(chunk, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
    run.started = run.exitCode != 126;
  } else if (WIFSIGNALED(status)) {
    run.started = true;
    run.exitCode = 128 + WTERMSIG(status);
  }
  return run;
}

// Enters a private mount namespace for this process, once; later calls
// repeat the first answer. Empty on success, else the reason.
inline const std::string& enter_private_mounts() {
  static const std::string reason = [] {
    if (!running_as_root()) return std::string("needs root for a private mount namespace");
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Mounts made here must not travel back to the parent namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making / private: ") + std::strerror(errno);
    return std::string();
  }();
  return reason;
}

// A tmpfs of |bytes| (rounded up to whole pages by the kernel) mounted at
// |dir| (created if missing) for one scope, with the mode |mode| at its root;
// unmounted when the object goes. ok() is false with skip_reason() saying
// why when it could not be mounted.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::filesystem::path& dir, unsigned long long bytes, unsigned mode = 01777)
      : m_dir(dir) {
    m_reason = enter_private_mounts();
    if (!m_reason.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(m_dir, ignored);
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu,mode=%o", bytes, mode);
    if (::mount("tolm8-test", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      m_reason = "mounting a tmpfs at " + m_dir.string() + ": " + std::strerror(errno);
      return;
    }
    m_mounted = true;
  }
  ~ScopedTmpfs() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool ok() const { return m_mounted; }
  const std::string& skip_reason() const { return m_reason; }
  const std::filesystem::path& path() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::string m_reason;
  bool m_mounted = false;
};

}  // namespace tolm8_test
