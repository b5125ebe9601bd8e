// The isolation the data-safety tests rely on: an unprivileged child really
// lacks root's rights, and a small tmpfs really is another file system that
// fills up.
#include "tests/support/isolation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/scoped.h"

namespace {

using namespace tolm8_test;

TEST(Isolation, AnUnprivilegedChildCannotReadAnotherUsersFile) {
  ScopedTempDir box;
  ASSERT_TRUE(box.ok());
  const std::string secret = box.at("secret");
  ASSERT_TRUE(write_file(secret, "x"));
  ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
  // The child needs search permission on the directory. Without it, open would fail with EACCES on
  // the path, and the file's own 0600 would go untested.
  ASSERT_EQ(0, ::chmod(box.str().c_str(), 0755));
  if (!running_as_root()) GTEST_SKIP() << "not root: nobody else's file to try";

  const ChildRun run = run_unprivileged([&](std::string& note) {
    // The ids come back as run.message, so the test can check that both user and group were
    // dropped.
    note = std::to_string(::getuid()) + "/" + std::to_string(::getgid());
    const int fd = ::open(secret.c_str(), O_RDONLY);
    // Only EACCES counts as success; a missing file would give ENOENT and exit code 1.
    return fd < 0 && errno == EACCES ? 0 : 1;
  });
  ASSERT_TRUE(run.started) << run.message;
  EXPECT_EQ("65534/65534", run.message);
  EXPECT_EQ(0, run.exitCode) << "the child could open a 0600 file of root's";
}

TEST(Isolation, ASmallTmpfsIsAnotherFileSystemThatFills) {
  ScopedTempDir box;
  ASSERT_TRUE(box.ok());
  ScopedTmpfs small(box.at("small"), 64 * 1024);
  if (!small.ok()) GTEST_SKIP() << small.skip_reason();

  struct stat outside {
  }, inside{};
  ASSERT_EQ(0, ::stat(box.str().c_str(), &outside));
  ASSERT_EQ(0, ::stat(small.path().c_str(), &inside));
  // Differing device numbers prove a real mount, not a plain directory inside the box.
  EXPECT_NE(outside.st_dev, inside.st_dev);
  // The data is twice the mount's size, so write_file must report the failed write.
  EXPECT_FALSE(write_file(small.path() / "big", std::string(128 * 1024, 'b')))
      << "128 KiB fit into a 64 KiB tmpfs";
}

}  // namespace
