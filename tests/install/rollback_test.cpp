#include "install/rollback.h"

#include <gtest/gtest.h>

#include "engine_test_util.h"

namespace {

using namespace engine_test;

using CountingRollback = BasicRollback<CountingFS>;

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    CountingFS::reset();
  }
  Sandbox box;
};

TEST_F(RollbackTest, StartMakesAPrivateBackupDirectory) {
  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  ASSERT_EQ(1u, rollback.backupSets().size());
  EXPECT_EQ(W(box.tmp() + "/zqstp0/"), rollback.backupSets()[0].backupDir);
  struct stat st;
  ASSERT_EQ(0, ::lstat((box.tmp() + "/zqstp0").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(::getuid(), st.st_uid);
  // The temporary directory existed, so nothing at all is recorded.
  EXPECT_TRUE(rollback.backupSets()[0].newDirs.empty());
  rollback.stop();
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  EXPECT_TRUE(fs::is_directory(box.tmp()));
}

// Whatever occupies zqstp0 (a run's leftovers, someone else's directory, a
// link to a directory, a dangling link, a file) is passed over untouched.
TEST_F(RollbackTest, AnythingAtACandidateIsNeverUsed) {
  const std::string zero = box.tmp() + "/zqstp0";
  const std::string elsewhere = box.root() + "/elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"leftover directory", [&] { fs::create_directories(zero + "/old"); }},
      {"someone else's directory",
       [&] {
         fs::create_directories(zero);
         if (::getuid() == 0) {
           ASSERT_EQ(0, ::chown(zero.c_str(), 65534, 65534));
         }
         fs::permissions(zero, fs::perms::all);
       }},
      {"link to a directory", [&] { fs::create_directory_symlink(elsewhere, zero); }},
      {"dangling link", [&] { fs::create_symlink(box.root() + "/nowhere", zero); }},
      {"regular file", [&] { write_file(zero, "x", kOldDate); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    Tree before = snapshot(box.tmp());
    struct stat zeroBefore;
    ASSERT_EQ(0, ::lstat(zero.c_str(), &zeroBefore));

    write_file(box.at("f.txt"), "old", kOldDate);
    Rollback rollback;
    ASSERT_EQ(0u, rollback.start(box.wtarget()));
    EXPECT_EQ(W(box.tmp() + "/zqstp1/"), rollback.backupSets()[0].backupDir);
    ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("f.txt"))));
    EXPECT_EQ("old", read_file(box.tmp() + "/zqstp1/f.txt"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(3u, rollback.rollback(3));

    EXPECT_EQ(before, snapshot(box.tmp())) << describe(snapshot(box.tmp()));
    struct stat zeroAfter;
    ASSERT_EQ(0, ::lstat(zero.c_str(), &zeroAfter));
    EXPECT_EQ(zeroBefore.st_uid, zeroAfter.st_uid);
    EXPECT_EQ(zeroBefore.st_mode, zeroAfter.st_mode);
    EXPECT_EQ("old", read_file(box.at("f.txt")));
    fs::remove_all(zero);
  }
}

TEST_F(RollbackTest, EmptyTargetHasNoBackupDirectory) {
  Rollback rollback;
  EXPECT_EQ(0u, rollback.start(L""));
  EXPECT_TRUE(rollback.backupSets()[0].backupDir.empty());
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  EXPECT_EQ(87u, rollback.storeRBFile(L"anything"));
  EXPECT_EQ(5u, rollback.rollback(5));
}

// A temporary directory where nothing can be made (a directory of /proc,
// even for root) fails the start with 3 before the target is touched.
TEST_F(RollbackTest, StartFailsWhenNoBackupDirectoryCanBeMade) {
  ::setenv("TMPDIR", "/proc/self", 1);
  Rollback rollback;
  EXPECT_EQ(3u, rollback.start(box.wtarget()));
  EXPECT_TRUE(rollback.backupSets()[0].backupDir.empty());
}

TEST_F(RollbackTest, NestedBackupReturnsToItsNestedPlace) {
  write_file(box.at("a/b/c.txt"), "nested original", kOldDate);
  write_file(box.at("a/top.txt"), "top original", kOldDate + 7);
  Tree before = snapshot(box.target());

  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  const std::string backup = N(rollback.backupSets()[0].backupDir);
  ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("a/b/c.txt"))));
  ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("a/top.txt"))));
  EXPECT_FALSE(fs::exists(box.at("a/b/c.txt")));
  EXPECT_EQ("nested original", read_file(backup + "a/b/c.txt"));
  // The run then writes its own files there.
  write_file(box.at("a/b/c.txt"), "kit", kKitDate);
  write_file(box.at("a/top.txt"), "kit", kKitDate);

  EXPECT_EQ(13u, rollback.rollback(13));
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(RollbackTest, StoreOfAMissingFileChangesNothing) {
  CountingRollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  const std::string backup = N(rollback.backupSets()[0].backupDir);
  EXPECT_EQ(2u, rollback.storeRBFile(W(box.at("x/y/missing.txt"))));
  EXPECT_EQ(0, CountingFS::moves);
  EXPECT_EQ(0, CountingFS::createDirs);
  EXPECT_TRUE(fs::is_empty(backup));
  EXPECT_TRUE(fs::is_empty(box.target()));
  // A path outside the target is refused.
  write_file(box.root() + "/outside.txt", "o", kOldDate);
  EXPECT_EQ(87u, rollback.storeRBFile(W(box.root() + "/outside.txt")));
  EXPECT_EQ("o", read_file(box.root() + "/outside.txt"));
}

// A second backup of the same path must not replace the first: the first
// holds the original, the second only the run's own copy.
TEST_F(RollbackTest, TheFirstBackupOfAPathIsKept) {
  write_file(box.at("dup.txt"), "original", kOldDate);
  Tree before = snapshot(box.target());
  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("dup.txt"))));
  write_file(box.at("dup.txt"), "first kit copy", kKitDate);
  ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("dup.txt"))));
  write_file(box.at("dup.txt"), "second kit copy", kNewDate);
  rollback.rollback(2);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
}

TEST_F(RollbackTest, MakeDirectoryTreeRecordsOnlyNewDirectoriesOuterFirst) {
  fs::create_directories(box.at("have"));
  CountingRollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  CountingFS::reset();

  // An existing directory costs no mkdir and is not recorded.
  EXPECT_EQ(0u, rollback.makeDirectoryTree(W(box.at("have"))));
  EXPECT_EQ(0u, rollback.makeDirectoryTree(box.wtarget()));
  EXPECT_EQ(0, CountingFS::createDirs);
  EXPECT_TRUE(rollback.backupSets()[0].newDirs.empty());

  EXPECT_EQ(0u, rollback.makeDirectoryTree(W(box.at("have/n1/n2/n3"))));
  EXPECT_EQ(3, CountingFS::createDirs);
  EXPECT_TRUE(fs::is_directory(box.at("have/n1/n2/n3")));
  const std::vector<std::wstring> want = {W(box.at("have/n1")), W(box.at("have/n1/n2")),
                                          W(box.at("have/n1/n2/n3"))};
  EXPECT_EQ(want, rollback.backupSets()[0].newDirs);

  // Below a regular file nothing can be made: 3, nothing recorded.
  write_file(box.at("file"), "f", kOldDate);
  EXPECT_EQ(3u, rollback.makeDirectoryTree(W(box.at("file/sub"))));
  EXPECT_EQ(want, rollback.backupSets()[0].newDirs);
  // A utility that fails gives 3 as well.
  CountingFS::failCreateDir = W(box.at("other/dir"));
  EXPECT_EQ(3u, rollback.makeDirectoryTree(W(box.at("other/dir"))));
  const std::vector<std::wstring> withOther = {want[0], want[1], want[2], W(box.at("other"))};
  EXPECT_EQ(withOther, rollback.backupSets()[0].newDirs) << "what was made stays recorded";
  EXPECT_EQ(0u, rollback.makeDirectoryTree(L"/"));
  // A directory that someone else makes meanwhile is not the run's.
  CountingFS::madeMeanwhile = W(box.at("race/mid"));
  EXPECT_EQ(0u, rollback.makeDirectoryTree(W(box.at("race/mid/end"))));
  const std::vector<std::wstring> race = {withOther[0],      withOther[1],
                                          withOther[2],      withOther[3],
                                          W(box.at("race")), W(box.at("race/mid/end"))};
  EXPECT_EQ(race, rollback.backupSets()[0].newDirs);
}

// Rolling back restores backed-up files over the run's copies, removes the
// directories and files the run made, and keeps what existed before.
TEST_F(RollbackTest, RollbackRestoresTheTreeExactly) {
  write_file(box.at("keep/kept.txt"), "kept", kOldDate);
  write_file(box.at("keep/over.txt"), "over original", kOldDate + 1);
  fs::create_directories(box.at("keep/emptydir"));
  fs::create_symlink("kept.txt", box.at("keep/link"));
  fs::create_symlink("nowhere", box.at("keep/dangling"));
  write_file(box.at("keep/zz-after-links.txt"), "restored after the links", kOldDate + 2);
  Tree before = snapshot(box.target());

  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  const std::string backup = N(rollback.backupSets()[0].backupDir);
  for (const char* name :
       {"keep/over.txt", "keep/link", "keep/dangling", "keep/zz-after-links.txt"})
    ASSERT_EQ(0u, rollback.storeRBFile(W(box.at(name)))) << name;
  for (const char* name :
       {"keep/over.txt", "keep/link", "keep/dangling", "keep/zz-after-links.txt"})
    write_file(box.at(name), "kit copy", kKitDate);
  ASSERT_EQ(0u, rollback.makeDirectoryTree(W(box.at("new/deeper"))));
  rollback.addRBFile(W(box.at("new/deeper/n.txt")));
  write_file(box.at("new/deeper/n.txt"), "new", kKitDate);
  rollback.addWrittenFile(W(box.at("new/deeper/n.txt")));
  rollback.addRBFile(W(box.at("keep/added.txt")));
  write_file(box.at("keep/added.txt"), "added", kKitDate);
  rollback.addWrittenFile(W(box.at("keep/added.txt")));

  EXPECT_EQ(1223u, rollback.rollback(1223));
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_FALSE(fs::exists(backup));
  // A second rollback finds the backup set closed and does nothing.
  write_file(box.at("keep/added.txt"), "made after the rollback", kKitDate);
  EXPECT_EQ(4u, rollback.rollback(4));
  EXPECT_TRUE(fs::exists(box.at("keep/added.txt")));
}

// A rollback removes a recorded path only while it holds a file the run
// wrote, and a directory the run made only once that leaves it empty:
// someone else's file that took a recorded name, or went into such a
// directory, stays, and so does that directory.
TEST_F(RollbackTest, SomeoneElsesFilesAtTheRunsPlacesStay) {
  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  ASSERT_EQ(0u, rollback.makeDirectoryTree(W(box.at("made/inner"))));
  for (const char* name : {"made/inner/run.txt", "run.txt", "taken.txt"})
    rollback.addRBFile(W(box.at(name)));
  write_file(box.at("made/inner/run.txt"), "the run's", kKitDate);
  write_file(box.at("run.txt"), "the run's", kKitDate);
  rollback.addWrittenFile(W(box.at("made/inner/run.txt")));
  rollback.addWrittenFile(W(box.at("run.txt")));
  write_file(box.at("taken.txt"), "someone else's, at a name the run recorded", kNewDate);
  write_file(box.at("made/theirs.txt"), "someone else's, in a directory the run made", kNewDate);

  rollback.rollback(87);
  const Tree left = snapshot(box.target());
  const Tree want = {
      {"made/", {'d', "", 0}},
      {"made/theirs.txt", {'f', "someone else's, in a directory the run made", kNewDate}},
      {"taken.txt", {'f', "someone else's, at a name the run recorded", kNewDate}},
  };
  EXPECT_EQ(want, left) << describe(left);
}

// Removing the backup tree removes a backed-up link, never what it leads to.
TEST_F(RollbackTest, StopNeverFollowsALinkInTheBackupTree) {
  write_file(box.root() + "/precious/file.txt", "precious", kOldDate);
  fs::create_directory_symlink(box.root() + "/precious", box.at("dirlink"));
  fs::create_symlink(box.root() + "/precious/file.txt", box.at("filelink"));
  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("dirlink"))));
  ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("filelink"))));
  rollback.stop();
  EXPECT_EQ("precious", read_file(box.root() + "/precious/file.txt"));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// The backup of a large upgrade (more entries than the removal takes on
// alone, so several threads remove it) goes completely, and a backed-up link
// among its files still leaves what it leads to alone.
TEST_F(RollbackTest, StopRemovesALargeBackupTreeAndNothingBeyondIt) {
  write_file(box.root() + "/precious/file.txt", "precious", kOldDate);
  std::vector<std::string> names;
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 20; ++f) {
      names.push_back("d" + std::to_string(d) + "/f" + std::to_string(f) + ".cfg");
      write_file(box.at(names.back()), "old", kOldDate);
    }
  }
  fs::create_directory_symlink(box.root() + "/precious", box.at("d7/dirlink"));
  names.push_back("d7/dirlink");
  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  for (const std::string& name : names)
    ASSERT_EQ(0u, rollback.storeRBFile(W(box.at(name)))) << name;
  rollback.stop();
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  EXPECT_EQ("precious", read_file(box.root() + "/precious/file.txt"));
}

// Rolling back moves a backed-up link back as a link; it never walks into
// the directory the link leads to.
TEST_F(RollbackTest, RollbackMovesLinksBackAsLinks) {
  write_file(box.root() + "/precious/file.txt", "precious", kOldDate);
  fs::create_directory_symlink(box.root() + "/precious", box.at("dirlink"));
  Tree before = snapshot(box.target());
  Rollback rollback;
  ASSERT_EQ(0u, rollback.start(box.wtarget()));
  ASSERT_EQ(0u, rollback.storeRBFile(W(box.at("dirlink"))));
  write_file(box.at("dirlink"), "kit copy", kKitDate);
  rollback.rollback(87);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_EQ("precious", read_file(box.root() + "/precious/file.txt"));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

TEST_F(RollbackTest, RemoveDirectoryTreeKeepsTheRootAndEmptyPaths) {
  Rollback rollback;
  EXPECT_EQ(0u, rollback.removeDirectoryTree(L""));
  EXPECT_EQ(0u, rollback.removeDirectoryTree(L"/"));
  EXPECT_TRUE(fs::exists("/"));
  write_file(box.at("gone/a/b.txt"), "b", kOldDate);
  EXPECT_EQ(0u, rollback.removeDirectoryTree(W(box.at("gone/"))));
  EXPECT_FALSE(fs::exists(box.at("gone")));
  EXPECT_EQ(0u, rollback.removeDirectoryTree(W(box.at("never-was"))));
}

}  // namespace
