// The cause of a failure: its stable keys, and the look at a folder before an
// installation into it, on the real disk, as an unprivileged user and on
// file systems of its own.
#include "platform/failure.h"
#include "platform/folder_check.h"

#include <errno.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"

namespace {

using tolm8_test::ScopedTempDir;
using tolm8_test::widen_ascii;

// The keys are what scripts read in the JSON report: they never change.
TEST(Failure, ReasonsOfTheSystemsErrorsAndTheirKeys) {
  // Several errnos share a key: EACCES and EPERM, ENOSPC and EDQUOT, ENOTDIR and EEXIST. EIO and
  // ELOOP have no key of their own and come out as system-error.
  struct Case {
    int error;
    const char* key;
  } const cases[] = {
      {EACCES, "permission-denied"}, {EPERM, "permission-denied"}, {EROFS, "read-only"},
      {ENOSPC, "no-space"},          {EDQUOT, "no-space"},         {ENOTDIR, "not-a-directory"},
      {EEXIST, "not-a-directory"},   {EISDIR, "is-a-directory"},   {ENAMETOOLONG, "name-too-long"},
      {ENOENT, "not-found"},         {EIO, "system-error"},        {ELOOP, "system-error"},
  };
  for (const Case& c : cases) {
    // The operation matters here: with kUseTemporaryFolder the errno would be overruled, as the
    // next test shows with EROFS, so the table uses one that lets the errno decide.
    const Failure failure = failure_of_errno(FailureOperation::kCreateFile, L"/t/a", c.error);
    EXPECT_STREQ(c.key, failure_reason_key(failure.reason())) << c.error;
  }
  // A default-built Failure stands for success; described() below turns it into "ok" by the same
  // empty().
  EXPECT_STREQ("none", failure_reason_key(Failure().reason()));
  EXPECT_TRUE(Failure().empty());
}

TEST(Failure, OwnReasonAndTheTemporaryFolderComeBeforeTheErrno) {
  // ENOENT alone would read as not-found. The reason handed in wins, so a damaged kit is still
  // reported as one when an errno comes with it.
  EXPECT_EQ(
      FailureReason::kDamagedKit,
      failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, L"/k", ENOENT)
          .reason());
  // Whatever made the temporary folder unusable, that is what a script must fix.
  EXPECT_EQ(FailureReason::kTemporaryFolder,
            failure_of_errno(FailureOperation::kUseTemporaryFolder, L"/tmp", EROFS).reason());
  // Errno 0 must not fall through to "none", which is the key of a Failure that never happened.
  EXPECT_EQ(FailureReason::kSystemError,
            failure_of_errno(FailureOperation::kWriteFile, L"/t/a", 0).reason())
      << "a failure without a cause is still a failure";
  // The loop checks just the rows written here, so a new operation needs its own row to have its
  // key held fixed.
  struct Op {
    FailureOperation operation;
    const char* key;
  } const ops[] = {
      {FailureOperation::kCreateFolder, "create-folder"},
      {FailureOperation::kCreateFile, "create-file"},
      {FailureOperation::kWriteFile, "write-file"},
      {FailureOperation::kReadFile, "read-file"},
      {FailureOperation::kReplaceFile, "replace-file"},
      {FailureOperation::kExamine, "examine"},
      {FailureOperation::kWriteFolder, "write-folder"},
      {FailureOperation::kUseTemporaryFolder, "use-temporary-folder"},
      {FailureOperation::kReadKit, "read-kit"},
  };
  for (const Op& op : ops) EXPECT_STREQ(op.key, failure_operation_key(op.operation));
}

// Runs check_install_folder against a folder of the test's own, so that expected texts can be
// built from m_dir and compared whole: operation key, reason key, path.
class FolderCheck : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test builds paths from a
  // folder that was not made.
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

  // The failure's operation, reason and path as one text, for a table.
  static std::string described(const Failure& failure) {
    if (failure.empty()) return "ok";
    // Narrowed character by character, the reverse of widen_ascii on the way in. This holds for
    // ASCII paths, which is what these tests use.
    const std::wstring& p = failure.path;
    return std::string(failure_operation_key(failure.operation)) + " " +
           failure_reason_key(failure.reason()) + " " + std::string(p.begin(), p.end());
  }

  ScopedTempDir m_dir;
};

TEST_F(FolderCheck, WhatStandsOnTheWayAndHowLongTheNamesAre) {
  ASSERT_TRUE(tolm8_test::write_file(m_dir.at("file"), "x"));
  std::filesystem::create_directories(m_dir.at("there/sub"));
  std::filesystem::create_symlink(m_dir.at("there"), m_dir.at("link"));
  std::filesystem::create_symlink(m_dir.at("nowhere"), m_dir.at("dangling"));
  // 300 characters exceed the 255 that Linux allows for one name, while the path as a whole stays
  // below PATH_MAX.
  const std::string longName(300, 'n');
  // Over PATH_MAX in parts that are each allowed.
  std::string longPath = m_dir.str();
  while (longPath.size() <= PATH_MAX) longPath += "/" + std::string(100, 'p');

  // The path reported is the part that blocks, not the path asked for: "file/x/y" is answered with
  // "file", and "new/<300 n>/x" with the long name. When the sum is too long and no single part
  // is, the whole path is reported.
  struct Case {
    std::string dir;
    std::string want;
  } const cases[] = {
      {m_dir.at("new/deeper"), "ok"},
      {m_dir.at("there"), "ok"},
      {m_dir.at("there/sub/"), "ok"},
      {m_dir.at("link/new"), "ok"},
      {m_dir.at("there//new"), "ok"},
      {m_dir.at("file"), "create-folder not-a-directory " + m_dir.at("file")},
      {m_dir.at("file/x/y"), "create-folder not-a-directory " + m_dir.at("file")},
      {m_dir.at("dangling/x"), "create-folder not-a-directory " + m_dir.at("dangling")},
      {m_dir.at("new/" + longName + "/x"),
       "create-folder name-too-long " + m_dir.at("new/" + longName)},
      {m_dir.at(longName), "create-folder name-too-long " + m_dir.at(longName)},
      {longPath, "create-folder name-too-long " + longPath},
  };
  // The message is cut to 200 characters because longPath is over PATH_MAX long.
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, described(check_install_folder(widen_ascii(c.dir)))) << c.dir.substr(0, 200);
  }
  // The errno mkdir(2) would give: a folder below a file, or at its name.
  EXPECT_EQ(ENOTDIR, check_install_folder(widen_ascii(m_dir.at("file/x"))).error);
  // The reason key is not-a-directory in both cases, so only the raw errno tells a file at the
  // path (EEXIST) from a file on the way to it (ENOTDIR).
  EXPECT_EQ(EEXIST, check_install_folder(widen_ascii(m_dir.at("file"))).error);
  EXPECT_FALSE(std::filesystem::exists(m_dir.at("new"))) << "the check creates nothing";
}

TEST_F(FolderCheck, FoldersThisUserMayNotWrite) {
  // The folders must belong to somebody other than the user who checks them, which takes root to
  // arrange.
  if (!tolm8_test::running_as_root()) GTEST_SKIP() << "needs root to drop to 65534";
  // Root's folders: an unprivileged user may look, not write.
  std::filesystem::create_directories(m_dir.at("root/locked"));
  // The modes are set explicitly because the umask has a say in what create_directories makes; the
  // other user must be able to pass through both folders.
  ASSERT_EQ(0, ::chmod(m_dir.str().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(m_dir.at("root").c_str(), 0755));
  // Without search permission the other user cannot even learn whether "x" exists, so the failure
  // is "examine" on that path and not "create-folder".
  ASSERT_EQ(0, ::chmod(m_dir.at("root/locked").c_str(), 0700));
  // Mismatches are counted and described in the note rather than checked with EXPECT; the parent
  // judges them below by exitCode and message.
  const tolm8_test::ChildRun child = tolm8_test::run_unprivileged([&](std::string& note) {
    struct Case {
      std::string dir;
      std::string want;
    } const cases[] = {
        {m_dir.at("root/new/x"), "create-folder permission-denied " + m_dir.at("root/new")},
        {m_dir.at("root"), "write-folder permission-denied " + m_dir.at("root")},
        {m_dir.at("root/locked/x"), "examine permission-denied " + m_dir.at("root/locked/x")},
    };
    int wrong = 0;
    for (const Case& c : cases) {
      const std::string got = described(check_install_folder(widen_ascii(c.dir)));
      if (got != c.want) {
        note += c.dir + ": " + got + "\n";
        ++wrong;
      }
    }
    return wrong;
  });
  // Checked first, since the exit code of a child that never started says nothing about the
  // folders.
  ASSERT_TRUE(child.started) << child.message;
  EXPECT_EQ(0, child.exitCode) << child.message;
}

TEST_F(FolderCheck, AReadOnlyFileSystemRefusesEvenRoot) {
  tolm8_test::ScopedTmpfs frozen(m_dir.at("frozen"), 1 << 20);
  if (!frozen.ok()) GTEST_SKIP() << frozen.skip_reason();
  // Made before the remount, because afterwards nothing can be created here.
  std::filesystem::create_directories(m_dir.at("frozen/in"));
  // On a remount mount(2) ignores source and type, hence the null pointers. Permission bits do not
  // stop root, but a read-only file system does.
  ASSERT_EQ(0, ::mount(nullptr, frozen.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
      << std::strerror(errno);
  // The first missing folder, "new", is named as the one that cannot be created; for the existing
  // "in" below, the operation is write-folder instead.
  EXPECT_EQ("create-folder read-only " + m_dir.at("frozen/in/new"),
            described(check_install_folder(widen_ascii(m_dir.at("frozen/in/new/x")))));
  EXPECT_EQ("write-folder read-only " + m_dir.at("frozen/in"),
            described(check_install_folder(widen_ascii(m_dir.at("frozen/in")))));
}

TEST_F(FolderCheck, ThePathThatCannotBeExamined) {
  // A path that can be examined yields the empty Failure; only a failing look carries the caller's
  // operation, here kReadKit, together with the errno.
  EXPECT_TRUE(examine_failure(FailureOperation::kReadKit, widen_ascii(m_dir.str())).empty());
  const Failure missing =
      examine_failure(FailureOperation::kReadKit, widen_ascii(m_dir.at("kit.dkx")));
  EXPECT_EQ("read-kit not-found " + m_dir.at("kit.dkx"), described(missing));
  EXPECT_EQ(ENOENT, missing.error);
}

}  // namespace
