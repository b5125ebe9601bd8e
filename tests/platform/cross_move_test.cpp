// Moves across a real file-system boundary: the test directory's own file
// system and tmpfs mounts of the test process's private mount namespace (as
// root; without root every test here skips and says why). A regular file or
// a symbolic link moves in this process, with everything mv keeps; a failed
// move leaves the source, the destination and the destination's directory as
// they were. PATH leads to a stand-in mv that only records that it ran.
#include "platform/cross_move.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

using tolm8_test::kNobodyGid;
using tolm8_test::kNobodyUid;
using tolm8_test::path_exists;
using tolm8_test::read_file;
using tolm8_test::ScopedEnv;
using tolm8_test::ScopedTempDir;
using tolm8_test::ScopedTmpfs;
using tolm8_test::widen_ascii;
using tolm8_test::write_file;

namespace {

namespace fs = std::filesystem;

struct stat lstatOf(const std::string& path) {
  struct stat status;
  std::memset(&status, 0, sizeof status);
  EXPECT_EQ(0, ::lstat(path.c_str(), &status)) << path;
  return status;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

// The value of the extended attribute |name| of |path| itself, or "(none)".
std::string attributeOf(const std::string& path, const char* name) {
  char value[256];
  ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(size));
}

// Runs |body| in a forked child as the same user; its result (0 to 125) or
// 128 + the signal that ended it.
int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const struct timespec kAccessed = {1000000000, 123456789};
const struct timespec kModified = {1500000000, 987654321};

class CrossMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    // Open to the unprivileged user of the permission cases.
    ASSERT_EQ(0, ::chmod(m_dir.str().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(m_dir.at("disk").c_str(), 0777));
    m_other.emplace(m_dir.at("other"), 8 << 20);
    if (!m_other->ok()) GTEST_SKIP() << m_other->skip_reason();
    ASSERT_EQ(0, ::mkdir(m_dir.at("bin").c_str(), 0755));
    // Builtins only: PATH leads nowhere else.
    ASSERT_TRUE(
        write_file(m_dir.at("bin/mv"), "#!/bin/sh\n: > '" + m_dir.at("mv-ran") + "'\nexit 1\n"));
    ASSERT_EQ(0, ::chmod(m_dir.at("bin/mv").c_str(), 0755));
    m_path.emplace("PATH", m_dir.at("bin").c_str());
  }

  unsigned move(const std::string& from, const std::string& to) {
    return FileSystem::MoveFile(widen_ascii(from), widen_ascii(to));
  }
  bool mvRan() const { return path_exists(m_dir.at("mv-ran")); }

  ScopedTempDir m_dir;
  std::optional<ScopedTmpfs> m_other;
  std::optional<ScopedEnv> m_path;
};

// Every direction over the boundary (to a tmpfs, from one, between two): the
// whole content (more than one piece of the copy loop), the mode with its
// set-user-ID bit, the owner, both times to the nanosecond, and extended
// attributes of two namespaces arrive; the source is gone, nothing else is
// left beside the destination, and no mv ran.
TEST_F(CrossMoveTest, AFileArrivesWithContentModeOwnerTimesAndAttributes) {
  ScopedTmpfs third(m_dir.at("third"), 8 << 20);
  ASSERT_TRUE(third.ok()) << third.skip_reason();
  struct Case {
    const char* from;
    const char* toDir;
  } const cases[] = {{"disk", "other"}, {"other", "disk"}, {"other", "third"}};
  const std::string content = tolm8_test::noise(700001, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.toDir);
    const std::string from = m_dir.at(std::string(c.from) + "/a.cfg");
    const std::string toDir = m_dir.at(std::string(c.toDir) + "/moved");
    const std::string to = toDir + "/a.cfg";
    ASSERT_EQ(0, ::mkdir(toDir.c_str(), 0755));
    ASSERT_TRUE(write_file(from, content));
    ASSERT_EQ(0, ::chown(from.c_str(), kNobodyUid, kNobodyGid));
    ASSERT_EQ(0, ::chmod(from.c_str(), 04751));
    std::vector<const char*> attributes;
    for (const char* name : {"user.tolm8", "trusted.tolm8"}) {
      if (::setxattr(from.c_str(), name, name, std::strlen(name), 0) == 0)
        attributes.push_back(name);
      else
        std::printf("%s not checked: the source refuses it (%s)\n", name, std::strerror(errno));
    }
    const struct timespec times[2] = {kAccessed, kModified};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, from.c_str(), times, 0));

    ASSERT_EQ(0u, move(from, to));

    EXPECT_FALSE(path_exists(from));
    EXPECT_EQ(std::set<std::string>{"a.cfg"}, namesIn(toDir));
    // Before the content is read, which may update the access time.
    const struct stat status = lstatOf(to);
    EXPECT_TRUE(read_file(to) == content) << "content differs";
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(04751u, status.st_mode & 07777);
    EXPECT_EQ(kNobodyUid, status.st_uid);
    EXPECT_EQ(kNobodyGid, status.st_gid);
    EXPECT_EQ(kAccessed.tv_sec, status.st_atim.tv_sec);
    EXPECT_EQ(kAccessed.tv_nsec, status.st_atim.tv_nsec);
    EXPECT_EQ(kModified.tv_sec, status.st_mtim.tv_sec);
    EXPECT_EQ(kModified.tv_nsec, status.st_mtim.tv_nsec);
    for (const char* name : attributes) {
      // Written before the move, so the destination's refusal is the only
      // excuse for a missing one.
      const std::string value = attributeOf(to, name);
      if (value == "(none)" && ::setxattr(to.c_str(), name, "x", 1, 0) != 0) {
        std::printf("%s not checked: the destination refuses it (%s)\n", name,
                    std::strerror(errno));
        continue;
      }
      EXPECT_EQ(name, value) << name;
    }
  }
  EXPECT_FALSE(mvRan());
}

// What stands at the destination is replaced in one step: a file, and a
// link (the link itself, never what it leads to).
TEST_F(CrossMoveTest, AFileOrALinkAtTheDestinationIsReplaced) {
  write_file(m_dir.at("other/old.cfg"), "old content");
  write_file(m_dir.at("other/linked.cfg"), "linked content");
  ASSERT_EQ(0, ::symlink("linked.cfg", m_dir.at("other/link.cfg").c_str()));
  write_file(m_dir.at("disk/a"), "new a");
  write_file(m_dir.at("disk/b"), "new b");

  EXPECT_EQ(0u, move(m_dir.at("disk/a"), m_dir.at("other/old.cfg")));
  EXPECT_EQ(0u, move(m_dir.at("disk/b"), m_dir.at("other/link.cfg")));

  EXPECT_EQ("new a", read_file(m_dir.at("other/old.cfg")));
  EXPECT_TRUE(S_ISREG(lstatOf(m_dir.at("other/link.cfg")).st_mode));
  EXPECT_EQ("new b", read_file(m_dir.at("other/link.cfg")));
  EXPECT_EQ("linked content", read_file(m_dir.at("other/linked.cfg")));
  EXPECT_EQ((std::set<std::string>{"old.cfg", "link.cfg", "linked.cfg"}),
            namesIn(m_dir.at("other")));
  EXPECT_TRUE(namesIn(m_dir.at("disk")).empty());
  EXPECT_FALSE(mvRan());
}

// A symbolic link moves as a link with the same target, whether that
// target exists, is missing, or is absolute; its owner and modification
// time come along.
TEST_F(CrossMoveTest, ALinkStaysALinkWithItsTarget) {
  write_file(m_dir.at("disk/there.cfg"), "what the link names");
  const std::string targets[] = {"there.cfg", "nowhere/at/all", m_dir.at("disk/there.cfg")};
  int n = 0;
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const std::string from = m_dir.at("disk/link" + std::to_string(n));
    const std::string to = m_dir.at("other/link" + std::to_string(n++));
    ASSERT_EQ(0, ::symlink(target.c_str(), from.c_str()));
    ASSERT_EQ(0, ::lchown(from.c_str(), kNobodyUid, kNobodyGid));
    const struct timespec times[2] = {kAccessed, kModified};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, from.c_str(), times, AT_SYMLINK_NOFOLLOW));

    ASSERT_EQ(0u, move(from, to));

    EXPECT_FALSE(path_exists(from));
    const struct stat status = lstatOf(to);
    ASSERT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(target, fs::read_symlink(to).string());
    EXPECT_EQ(kNobodyUid, status.st_uid);
    EXPECT_EQ(kNobodyGid, status.st_gid);
    EXPECT_EQ(kModified.tv_sec, status.st_mtim.tv_sec);
    EXPECT_EQ(kModified.tv_nsec, status.st_mtim.tv_nsec);
  }
  EXPECT_EQ((std::set<std::string>{"link0", "link1", "link2"}), namesIn(m_dir.at("other")));
  EXPECT_EQ("what the link names", read_file(m_dir.at("disk/there.cfg")));
  EXPECT_FALSE(mvRan());
}

// A copy that cannot be completed: the destination's file system fills up,
// or the process may not write a file that large (with SIGXFSZ at its
// default, which would end the process if the copy ran into the limit). The
// source is whole where it was, the destination keeps its old content, and
// nothing else is left in its directory.
TEST_F(CrossMoveTest, ACopyThatCannotBeCompletedChangesNothing) {
  ScopedTmpfs small(m_dir.at("small"), 64 * 1024);
  ASSERT_TRUE(small.ok()) << small.skip_reason();
  const std::string content = tolm8_test::noise(300000, 4);
  const std::string from = m_dir.at("disk/big.dat");
  struct Case {
    const char* what;
    const char* toDir;
    rlim_t fileLimit;  // 0: none
  } const cases[] = {{"full file system", "small", 0}, {"file size limit", "other", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string toDir = m_dir.at(c.toDir);
    const std::string to = toDir + "/big.dat";
    ASSERT_TRUE(write_file(to, "old content"));
    ASSERT_TRUE(write_file(from, content));
    ASSERT_EQ(0, ::chmod(from.c_str(), 0640));
    const struct timespec times[2] = {kAccessed, kModified};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, from.c_str(), times, 0));

    const int code = inChild([&] {
      if (c.fileLimit != 0) {
        struct rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = c.fileLimit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 120;
      }
      const unsigned result = move(from, to);
      return result == 87 && FileSystem::GetLastError() == 87 ? 0 : static_cast<int>(result) + 1;
    });

    EXPECT_EQ(0, code) << "the move's result + 1, or 128 + a signal";
    EXPECT_TRUE(read_file(from) == content) << "the source changed";
    EXPECT_EQ(0640u, lstatOf(from).st_mode & 07777);
    EXPECT_EQ(kModified.tv_nsec, lstatOf(from).st_mtim.tv_nsec);
    EXPECT_EQ("old content", read_file(to));
    EXPECT_EQ(std::set<std::string>{"big.dat"}, namesIn(toDir));
  }
  EXPECT_FALSE(mvRan());
}

// As the unprivileged user: a source it may not read, a source in a
// directory it may not write, and someone else's source in a sticky
// directory it may write. Each move fails before anything is copied, and
// nothing changes on either side.
TEST_F(CrossMoveTest, AMoveTheUserMayNotFinishChangesNothing) {
  ASSERT_TRUE(tolm8_test::running_as_root());  // the mount above needed root
  struct Case {
    const char* what;
    unsigned fileMode;
    uid_t fileOwner;
    unsigned dirMode;
    uid_t dirOwner;
  } const cases[] = {{"unreadable source", 0200, kNobodyUid, 0755, kNobodyUid},
                     {"directory not writable", 0644, kNobodyUid, 0555, kNobodyUid},
                     {"someone else's file in a sticky directory", 0644, 0, 01777, 0}};
  const std::string toDir = m_dir.at("other/in");
  const std::string to = toDir + "/user.cfg";
  ASSERT_EQ(0, ::mkdir(toDir.c_str(), 0755));
  ASSERT_EQ(0, ::chown(toDir.c_str(), kNobodyUid, kNobodyGid));
  ASSERT_TRUE(write_file(to, "old content"));
  ASSERT_EQ(0, ::chown(to.c_str(), kNobodyUid, kNobodyGid));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = m_dir.at("disk/case" + std::to_string(n++));
    const std::string from = dir + "/user.cfg";
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    ASSERT_TRUE(write_file(from, "the user's file"));
    ASSERT_EQ(0, ::chown(from.c_str(), c.fileOwner, c.fileOwner));
    ASSERT_EQ(0, ::chmod(from.c_str(), c.fileMode));
    ASSERT_EQ(0, ::chown(dir.c_str(), c.dirOwner, c.dirOwner));
    ASSERT_EQ(0, ::chmod(dir.c_str(), c.dirMode));

    const tolm8_test::ChildRun child = tolm8_test::run_unprivileged([&](std::string& note) {
      const unsigned code = move(from, to);
      note = "code " + std::to_string(code);
      return code == 87 ? 0 : 1;
    });

    ASSERT_TRUE(child.started) << child.message;
    EXPECT_EQ(0, child.exitCode) << child.message;
    EXPECT_EQ("the user's file", read_file(from));
    EXPECT_EQ("old content", read_file(to));
    EXPECT_EQ(std::set<std::string>{"user.cfg"}, namesIn(toDir));
  }
  EXPECT_FALSE(mvRan());
}

// As the unprivileged user, what it may not give the copy is no failure: a
// group it is not in (the set-group-ID bit goes with it, as with mv), a
// security.* attribute it may read but not set, and a trusted.* one it
// cannot even see. Its user.* attribute, the mode bits and the times arrive;
// the source is gone.
TEST_F(CrossMoveTest, AnUnprivilegedMoveKeepsWhatItMay) {
  ASSERT_TRUE(tolm8_test::running_as_root());  // the mount above needed root
  const std::string fromDir = m_dir.at("disk/mine");
  const std::string toDir = m_dir.at("other/mine");
  const std::string from = fromDir + "/user.cfg";
  const std::string to = toDir + "/user.cfg";
  for (const std::string& dir : {fromDir, toDir}) {
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, ::chown(dir.c_str(), kNobodyUid, kNobodyGid));
  }
  ASSERT_TRUE(write_file(from, "the user's file"));
  ASSERT_EQ(0, ::chown(from.c_str(), kNobodyUid, 0));
  ASSERT_EQ(0, ::chmod(from.c_str(), 02640));
  const bool userAttribute = ::setxattr(from.c_str(), "user.tolm8", "mine", 4, 0) == 0;
  if (!userAttribute) std::printf("user.tolm8 not checked: %s\n", std::strerror(errno));
  ASSERT_EQ(0, ::setxattr(from.c_str(), "trusted.tolm8", "root's", 6, 0)) << std::strerror(errno);
  const bool securityAttribute = ::setxattr(from.c_str(), "security.tolm8", "root's", 6, 0) == 0;
  if (!securityAttribute) std::printf("security.tolm8 not tried: %s\n", std::strerror(errno));
  const struct timespec times[2] = {kAccessed, kModified};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, from.c_str(), times, 0));

  const tolm8_test::ChildRun child = tolm8_test::run_unprivileged([&](std::string& note) {
    const unsigned code = move(from, to);
    note = "code " + std::to_string(code);
    return code == 0 ? 0 : 1;
  });

  ASSERT_TRUE(child.started) << child.message;
  EXPECT_EQ(0, child.exitCode) << child.message;
  EXPECT_FALSE(path_exists(from));
  const struct stat status = lstatOf(to);
  EXPECT_EQ(kNobodyUid, status.st_uid);
  EXPECT_EQ(kNobodyGid, status.st_gid);
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_EQ(kModified.tv_nsec, status.st_mtim.tv_nsec);
  EXPECT_EQ("the user's file", read_file(to));
  if (userAttribute && attributeOf(to, "user.tolm8") == "(none)" &&
      ::setxattr(to.c_str(), "user.tolm8", "x", 1, 0) != 0) {
    std::printf("user.tolm8 not checked: the destination refuses it (%s)\n", std::strerror(errno));
  } else if (userAttribute) {
    EXPECT_EQ("mine", attributeOf(to, "user.tolm8"));
  }
  EXPECT_EQ("(none)", attributeOf(to, "trusted.tolm8"));
  if (securityAttribute) {
    EXPECT_EQ("(none)", attributeOf(to, "security.tolm8"));
  }
  EXPECT_EQ(std::set<std::string>{"user.cfg"}, namesIn(toDir));
  EXPECT_FALSE(mvRan());
}

// What the in-process move does not handle still goes to mv: a directory and
// a fifo. With the stand-in the move fails and the stand-in ran; with the
// real utility the move is done.
TEST_F(CrossMoveTest, ADirectoryOrAFifoStillGoesThroughMv) {
  ASSERT_EQ(0, ::mkdir(m_dir.at("disk/dir").c_str(), 0755));
  write_file(m_dir.at("disk/dir/inner.cfg"), "inner");
  ASSERT_EQ(0, ::mkfifo(m_dir.at("disk/fifo").c_str(), 0600));
  EXPECT_FALSE(can_move_across_file_systems(m_dir.at("disk/dir")));
  EXPECT_FALSE(can_move_across_file_systems(m_dir.at("disk/fifo")));
  EXPECT_EQ(87u, move_across_file_systems(m_dir.at("disk/fifo"), m_dir.at("other/fifo")));
  EXPECT_EQ(2u, move_across_file_systems(m_dir.at("disk/missing"), m_dir.at("other/missing")));

  for (const char* name : {"dir", "fifo"}) {
    SCOPED_TRACE(name);
    std::remove(m_dir.at("mv-ran").c_str());
    EXPECT_EQ(2u,
              move(m_dir.at(std::string("disk/") + name), m_dir.at(std::string("other/") + name)));
    EXPECT_TRUE(mvRan());
    EXPECT_TRUE(path_exists(m_dir.at(std::string("disk/") + name)));
  }
  m_path.reset();
  EXPECT_EQ(0u, move(m_dir.at("disk/dir"), m_dir.at("other/dir")));
  EXPECT_EQ("inner", read_file(m_dir.at("other/dir/inner.cfg")));
  EXPECT_EQ(0u, move(m_dir.at("disk/fifo"), m_dir.at("other/fifo")));
  EXPECT_TRUE(S_ISFIFO(lstatOf(m_dir.at("other/fifo")).st_mode));
  EXPECT_TRUE(namesIn(m_dir.at("disk")).empty());
}

}  // namespace
