#include "install/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_test_util.h"
#include "failing_file_system.h"

namespace {

using namespace engine_test;

using FakeInstaller = BasicInstaller<FakeKit, CountingFS>;
using FakeData = BasicInstallProcessData<FakeKit>;

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    CountingFS::reset();
    errorText = LoadResString("IDS_INSTALL_ERROR");
    finishText = LoadResString("IDS_INSTALL_FINISH");
    cancelText = LoadResString("IDS_CANCEL_FINISH");
    ASSERT_FALSE(errorText.empty());
    ASSERT_FALSE(finishText.empty());
    ASSERT_FALSE(cancelText.empty());
  }

  // Opens a real kit of |files| written into the sandbox.
  void openKit(InstallData& kit, const std::vector<KitFile>& files) {
    const std::string path = box.root() + "/kit.dkx";
    ASSERT_TRUE(write_kit(path, files));
    ASSERT_EQ(0u, kit.open(W(path)));
  }

  Sandbox box;
  std::wstring errorText, finishText, cancelText;
};

TEST_F(InstallerTest, FourEntriesPublishTheirPercentagesAndFinish) {
  // Each copy sees its own entry's state only when the copies run on the
  // worker, one after the other.
  tolm8_test::ScopedEnv serial("TOLM8_COPY_THREADS", "1");
  FakeKit kit;
  for (const char* name : {"a.txt", "b\\c.txt", "d/e/f.txt", "g.txt"})
    kit.add(name, name, kKitDate);
  const RunResult run =
      run_install<FakeKit, CountingFS>(kit, box.wtarget(), [&kit](FakeData& data) {
        kit.status = &data;
        data.setInstallState(0, L"preparing", 0);
      });
  ASSERT_EQ(0u, run.code);
  const int want[] = {0, 25, 50, 75};
  const char* paths[] = {"a.txt", "b/c.txt", "d/e/f.txt", "g.txt"};
  ASSERT_EQ(4u, kit.seenStates.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(0u, kit.seenStates[i].state);
    EXPECT_EQ(want[i], kit.seenStates[i].percent);
    EXPECT_EQ(W(box.at(paths[i])), kit.seenStates[i].message);
    EXPECT_EQ(N(kit.entries[i].name), read_file(box.at(paths[i])));
  }
  SeenState end = run.end;
  EXPECT_EQ(0u, end.state);
  EXPECT_EQ(finishText, end.message);
  EXPECT_EQ(100, end.percent);
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// Existing files as new as the kit's or newer stay as they are and are not
// backed up; an older one is replaced by the kit's content and date.
TEST_F(InstallerTest, DatesDecideWhichFilesAreReplaced) {
  write_file(box.at("newer.txt"), "user's newer", kNewDate);
  write_file(box.at("equal.txt"), "user's equal", kKitDate);
  write_file(box.at("older.txt"), "user's older, and longer than the kit's", kOldDate);
  InstallData kit;
  openKit(kit, {{"newer.txt", "kit newer", kKitDate},
                {"equal.txt", "kit equal", kKitDate},
                {"older.txt", "kit older", kKitDate}});
  const RunResult run = run_install<InstallData, CountingFS>(kit, box.wtarget());
  ASSERT_EQ(0u, run.code);

  EXPECT_EQ("user's newer", read_file(box.at("newer.txt")));
  EXPECT_EQ(kNewDate, mtime_of(box.at("newer.txt")));
  EXPECT_EQ("user's equal", read_file(box.at("equal.txt")));
  EXPECT_EQ(kKitDate, mtime_of(box.at("equal.txt")));
  EXPECT_EQ("kit older", read_file(box.at("older.txt")));
  EXPECT_EQ(kKitDate, mtime_of(box.at("older.txt")));
  const InstallOutcome& outcome = run.outcome;
  EXPECT_EQ(1u, outcome.installed);
  EXPECT_EQ(2u, outcome.kept);
  EXPECT_TRUE(outcome.keptBackupDir.empty());
  // Only the older file was moved into the backup tree.
  ASSERT_EQ(1, CountingFS::moves);
  EXPECT_NE(std::wstring::npos, CountingFS::moveTargets[0].find(L"/zqstp0/older.txt"));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

TEST_F(InstallerTest, FailureAtTheThirdOfFourEntriesRestoresTheTarget) {
  write_file(box.at("old.txt"), "old content", kOldDate);
  write_file(box.at("sub/existing.txt"), "existing", kOldDate + 3);
  // A directory (with a file in it) where the third kit file must go.
  write_file(box.at("sub/blocked/inside.txt"), "inside", kOldDate + 4);
  set_mtime(box.at("sub/blocked"), kOldDate);
  Tree before = snapshot(box.target());

  InstallData kit;
  openKit(kit, {{"old.txt", "kit old", kKitDate},
                {"newdir/deeper/new.txt", "kit new", kKitDate},
                {"sub/blocked", "kit blocked", kKitDate},
                {"last.txt", "kit last", kKitDate}});
  const RunResult run = run_install<InstallData, CountingFS>(kit, box.wtarget());
  EXPECT_EQ(87u, run.code);

  SeenState end = run.end;
  EXPECT_EQ(87u, end.state);
  EXPECT_EQ(errorText, end.message);
  EXPECT_EQ(50, end.percent);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// The same run with a zqstp0 left behind uses zqstp1 and leaves zqstp0 be.
TEST_F(InstallerTest, ALeftoverBackupDirectoryIsPassedOver) {
  write_file(box.tmp() + "/zqstp0/left.txt", "left by an interrupted run", kOldDate);
  write_file(box.at("old.txt"), "old content", kOldDate);
  InstallData kit;
  openKit(kit, {{"old.txt", "kit old", kKitDate}});
  ASSERT_EQ(0u, (run_install<InstallData, CountingFS>(kit, box.wtarget()).code));
  ASSERT_EQ(1, CountingFS::moves);
  EXPECT_NE(std::wstring::npos, CountingFS::moveTargets[0].find(L"/zqstp1/old.txt"));
  EXPECT_EQ(std::vector<std::string>{"zqstp0"}, backup_dirs_in(box.tmp()));
  EXPECT_EQ("left by an interrupted run", read_file(box.tmp() + "/zqstp0/left.txt"));
}

TEST_F(InstallerTest, AnEmptyKitFinishesAtOnceAndCreatesNoTarget) {
  InstallData kit;
  openKit(kit, {});
  const std::string target = box.root() + "/not-yet";
  const RunResult run = run_install<InstallData, CountingFS>(kit, W(target));
  ASSERT_EQ(0u, run.code);
  SeenState end = run.end;
  EXPECT_EQ(0u, end.state);
  EXPECT_EQ(finishText, end.message);
  EXPECT_EQ(100, end.percent);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// Cancel is looked at only after an entry was copied: a skipped first entry
// does not end the run, the first copied one does. The run rolls back and
// publishes 1223 so the wizard's progress loop ends.
TEST_F(InstallerTest, CancellationTakesEffectAfterTheFirstCopiedEntry) {
  // Which copies ran before the cancel was seen is fixed on one thread only.
  tolm8_test::ScopedEnv serial("TOLM8_COPY_THREADS", "1");
  write_file(box.at("skipped.txt"), "newer than the kit", kNewDate);
  Tree before = snapshot(box.target());
  FakeKit kit;
  kit.add("skipped.txt", "kit", kKitDate);
  kit.add("copied/one.txt", "kit one", kKitDate);
  kit.add("never.txt", "kit never", kKitDate);
  const RunResult run = run_install<FakeKit, CountingFS>(
      kit, box.wtarget(), [](FakeData& data) { data.setCancel(true); });
  EXPECT_EQ(1223u, run.code);

  EXPECT_EQ(std::vector<unsigned long>{1}, kit.copies);
  SeenState end = run.end;
  EXPECT_EQ(1223u, end.state);
  EXPECT_EQ(cancelText, end.message);
  EXPECT_EQ(33, end.percent);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// An existing file that cannot be moved into the backup tree is never
// overwritten: the run stops with the move's code and rolls back.
TEST_F(InstallerTest, AFileThatCannotBeBackedUpStopsTheRun) {
  write_file(box.at("first.txt"), "first original", kOldDate);
  write_file(box.at("precious.txt"), "precious original", kOldDate);
  Tree before = snapshot(box.target());
  FakeKit kit;
  kit.add("first.txt", "kit first", kKitDate);
  kit.add("precious.txt", "kit precious", kKitDate);
  CountingFS::failMoveFrom = W(box.at("precious.txt"));
  const RunResult run = run_install<FakeKit, CountingFS>(kit, box.wtarget());
  EXPECT_EQ(2u, run.code);
  EXPECT_EQ(std::vector<unsigned long>{0}, kit.copies);
  SeenState end = run.end;
  EXPECT_EQ(2u, end.state);
  EXPECT_EQ(errorText, end.message);
  EXPECT_EQ(50, end.percent);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
}

// A move that claims success without moving anything is caught: the file
// is not in the backup tree, so it must not be overwritten.
TEST_F(InstallerTest, AMoveThatLiesAboutSuccessStopsTheRun) {
  write_file(box.at("precious.txt"), "precious original", kOldDate);
  const Tree before = snapshot(box.target());
  FakeKit kit;
  kit.add("precious.txt", "kit precious", kKitDate);
  CountingFS::lieMoveFrom = W(box.at("precious.txt"));
  EXPECT_EQ(2u, (run_install<FakeKit, CountingFS>(kit, box.wtarget()).code));
  EXPECT_TRUE(kit.copies.empty());
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
}

// Work stays proportional: a missing file is not moved, an existing
// directory is not created again, and no backup subdirectory is made for an
// entry with nothing to back up.
TEST_F(InstallerTest, EntriesWithNothingToBackUpCostNoUtility) {
  fs::create_directories(box.at("dir/sub"));
  FakeKit kit;
  kit.add("top.txt", "t", kKitDate);
  kit.add("dir/a.txt", "a", kKitDate);
  kit.add("dir/sub/b.txt", "b", kKitDate);
  kit.add("made/c.txt", "c", kKitDate);
  ASSERT_EQ(0u, (run_install<FakeKit, CountingFS>(kit, box.wtarget()).code));
  EXPECT_EQ(0, CountingFS::moves);
  EXPECT_EQ(1, CountingFS::createDirs);  // "made" only
  EXPECT_EQ(1, CountingFS::removeDirs);  // the backup directory
  EXPECT_EQ(0, CountingFS::deletes);
  EXPECT_EQ("c", read_file(box.at("made/c.txt")));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// Two entries of one name: the second backup must not replace the original.
TEST_F(InstallerTest, ARepeatedEntryNameStillRestoresTheOriginal) {
  write_file(box.at("dup.txt"), "original", kOldDate);
  Tree before = snapshot(box.target());
  FakeKit kit;
  kit.add("dup.txt", "first", kKitDate);
  kit.add("dup.txt", "second", kNewDate);
  kit.add("fails.txt", "x", kKitDate);
  kit.failIndex = 2;
  kit.fault = FakeKit::kFailAfterHalf;
  EXPECT_EQ(13u, (run_install<FakeKit, CountingFS>(kit, box.wtarget()).code));
  EXPECT_EQ(3u, kit.copies.size());
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
}

TEST_F(InstallerTest, UnacceptableEntryNamesStopTheRunUntouched) {
  for (const char* name : {"../escape.txt", "a/../../escape.txt", "a\\..\\..\\escape.txt"}) {
    SCOPED_TRACE(name);
    write_file(box.at("kept.txt"), "kept", kOldDate);
    Tree before = snapshot(box.root());
    FakeKit kit;
    kit.add("kept.txt", "kit", kKitDate);
    kit.add(name, "escaped", kKitDate);
    const RunResult run = run_install<FakeKit, CountingFS>(kit, box.wtarget());
    EXPECT_EQ(13u, run.code);
    SeenState end = run.end;
    EXPECT_EQ(13u, end.state);
    EXPECT_EQ(50, end.percent);
    EXPECT_EQ(before, snapshot(box.root())) << describe(snapshot(box.root()));
  }
}

TEST_F(InstallerTest, AFailedStartStopsBeforeTouchingTheTarget) {
  ::setenv("TMPDIR", "/proc/self", 1);
  FakeKit kit;
  kit.add("a.txt", "a", kKitDate);
  const RunResult run = run_install<FakeKit, CountingFS>(kit, box.wtarget());
  EXPECT_EQ(3u, run.code);
  EXPECT_TRUE(kit.copies.empty());
  SeenState end = run.end;
  EXPECT_EQ(3u, end.state);
  EXPECT_EQ(errorText, end.message);
  EXPECT_EQ(0, end.percent);
  EXPECT_TRUE(fs::is_empty(box.target()));
}

// A pipe where a kit file goes is backed up like a file, never opened: an
// open for reading would wait for a writer for ever.
TEST_F(InstallerTest, APipeAtAnEntryPathNeverBlocksTheRun) {
  ASSERT_EQ(0, ::mkfifo(box.at("pipe").c_str(), 0600));
  const Tree before = snapshot(box.target());
  FakeKit kit;
  kit.add("pipe", "kit", kKitDate);
  kit.add("fails.txt", "x", kKitDate);
  kit.failIndex = 1;
  kit.fault = FakeKit::kFailBeforeWrite;
  FakeData data;
  data.init(&kit, box.wtarget());
  FakeInstaller installer(0);
  std::atomic<bool> finished{false};
  unsigned code = 0;
  std::thread worker([&] {
    code = installer.run(&data);
    finished = true;
  });
  // Until the run ends, look for it waiting in an open of the pipe: a writer
  // that does not wait finds the pipe open for reading only then. Opening it
  // also lets such a stuck reader go on, so the worker always ends.
  bool blocked = false;
  while (!finished && !blocked) {
    int fd = ::open(box.at("pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st;
      blocked = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(87u, code);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
}

TEST_F(InstallerTest, CompareFilesIsStrictlyOlderInWholeSeconds) {
  write_file(box.at("f.txt"), "f", kKitDate);
  FakeInstaller installer(0);
  const std::wstring path = W(box.at("f.txt"));
  EXPECT_FALSE(installer.compareFiles(path, EpochToFileTime(kKitDate)));
  EXPECT_FALSE(installer.compareFiles(path, EpochToFileTime(kKitDate - 1)));
  EXPECT_TRUE(installer.compareFiles(path, EpochToFileTime(kKitDate + 1)));
  // Sub-second ticks of the kit's date count: the file is older than that.
  _FILETIME later = EpochToFileTime(kKitDate);
  later.dwLowDateTime += 1;
  EXPECT_TRUE(installer.compareFiles(path, later));
  EXPECT_TRUE(installer.compareFiles(W(box.at("missing.txt")), EpochToFileTime(0)));
}

// The product's reader under a file-system policy that fails its Nth read,
// write, date setting or temporary file: the copy of every entry in turn (and
// every block of a large one) fails inside the reader itself, and every time
// the target is left as it was.
TEST_F(InstallerTest, TheReadersCopyFailingAtEveryEntryLeavesTheTargetIdentical) {
  using FaultKit = config::InstallData<LZCompressor, FailingFileSystem>;
  write_file(box.at("newer.txt"), "user's newer", kNewDate);
  write_file(box.at("old.txt"), "user's old, longer than the kit's", kOldDate);
  write_file(box.at("sub/big.bin"), "user's big", kOldDate + 5);
  fs::create_symlink("nowhere", box.at("sub/dangling"));
  const std::string big = tolm8_test::noise(1048576 + 4096, 11);  // two blocks
  const std::string kitPath = box.root() + "/kit.dkx";
  ASSERT_TRUE(write_kit(kitPath, {{"newer.txt", "kit newer", kKitDate},  // skipped
                                  {"old.txt", "kit old", kKitDate},
                                  {"fresh\\deep\\a.txt", "kit a", kKitDate},
                                  {"sub/big.bin", big, kKitDate},
                                  {"sub/empty.cfg", "", kKitDate},
                                  {"sub/dangling", "kit link", kKitDate},
                                  {"x/y.txt", "kit y", kKitDate}}));
  FailingFileSystem::reset();
  FaultKit kit;
  ASSERT_EQ(0u, kit.open(W(kitPath)));
  const Tree before = snapshot(box.target());

  const struct {
    FsOp op;
    int failures;  // the calls one complete run makes
  } kFaults[] = {
      {FsOp::kRead, 6}, {FsOp::kWrite, 6}, {FsOp::kSetTime, 6}, {FsOp::kCreateForWrite, 6}};
  for (const auto& fault : kFaults) {
    int failed = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(fault.op)) + " call " +
                   std::to_string(n));
      ASSERT_LE(n, 20);
      FailingFileSystem::failNth(fault.op, n);
      const RunResult run = run_install<FaultKit, FailingFileSystem>(kit, box.wtarget());
      const unsigned code = run.code;
      EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
      if (code == 0) break;
      ++failed;
      EXPECT_EQ(87u, code);
      SeenState end = run.end;
      EXPECT_EQ(87u, end.state);
      EXPECT_EQ(errorText, end.message);
      EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
    }
    EXPECT_EQ(fault.failures, failed);
    EXPECT_EQ(big, read_file(box.at("sub/big.bin")));
    rebuild(before, box.target());
    ASSERT_EQ(before, snapshot(box.target()));
  }
  FailingFileSystem::reset();
}

// A cancel arriving during the copy of every entry in turn: the run stops
// right after that entry, rolls back, and the target is as it was.
TEST_F(InstallerTest, ACancelAtEveryEntryLeavesTheTargetIdentical) {
  // The copy that cancels is the last one only on one thread.
  tolm8_test::ScopedEnv serial("TOLM8_COPY_THREADS", "1");
  write_file(box.at("newer.txt"), "user's newer", kNewDate);
  write_file(box.at("old.txt"), "user's old", kOldDate);
  write_file(box.at("sub/old2.txt"), "user's old 2, longer than the kit", kOldDate + 5);
  const char* const kNames[] = {"old.txt", "newer.txt", "fresh/deep/a.txt", "sub/old2.txt",
                                "sub/new.txt"};
  const Tree before = snapshot(box.target());
  for (unsigned long k = 0; k < std::size(kNames); ++k) {
    SCOPED_TRACE(kNames[k]);
    FakeKit kit;
    for (const char* name : kNames) kit.add(name, std::string("kit ") + name, kKitDate);
    kit.cancelIndex = k;
    const RunResult run = run_install<FakeKit, CountingFS>(
        kit, box.wtarget(), [&kit](FakeData& data) { kit.status = &data; });
    const unsigned code = run.code;
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    if (k == 1) {
      // The newer file is skipped: its copy never runs, nor does the cancel.
      EXPECT_EQ(0u, code);
      rebuild(before, box.target());
      continue;
    }
    EXPECT_EQ(1223u, code);
    ASSERT_FALSE(kit.copies.empty());
    EXPECT_EQ(k, kit.copies.back());
    SeenState end = run.end;
    EXPECT_EQ(1223u, end.state);
    EXPECT_EQ(cancelText, end.message);
    EXPECT_EQ(static_cast<int>(k * 100 / std::size(kNames)), end.percent);
    EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  }
}

// Every way of failing at every entry in turn leaves the target tree as it
// was: names, kinds, bytes, file dates, link texts.
TEST_F(InstallerTest, AFaultAtEveryEntryLeavesTheTargetIdentical) {
  write_file(box.at("newer.txt"), "user's newer", kNewDate);
  write_file(box.at("old.txt"), "user's old", kOldDate);
  write_file(box.at("sub/other.txt"), "other", kOldDate);
  write_file(box.at("sub/old2.txt"), "user's old 2, longer than the kit", kOldDate + 5);
  fs::create_symlink("nowhere", box.at("sub/dangling"));
  struct Entry {
    const char* name;
    const char* dir;  // a directory the entry makes, or null
  };
  const Entry kEntries[] = {
      {"newer.txt", nullptr},        {"old.txt", nullptr},
      {"sub/new.txt", nullptr},      {"fresh/deep/a.txt", "fresh/deep"},
      {"sub/old2.txt", nullptr},     {"sub/dangling", nullptr},
      {"fresh/deep/b.txt", nullptr}, {"x/y.txt", "x"},
  };
  const Tree before = snapshot(box.target());
  enum Kind { kCopyFails, kCopyFailsHalfway, kMoveFails, kMakeDirFails };
  int stopped = 0;
  for (size_t k = 0; k < std::size(kEntries); ++k) {
    for (Kind kind : {kCopyFails, kCopyFailsHalfway, kMoveFails, kMakeDirFails}) {
      SCOPED_TRACE("entry " + std::to_string(k) + " kind " + std::to_string(kind));
      CountingFS::reset();
      FakeKit kit;
      for (const Entry& e : kEntries) kit.add(e.name, std::string("kit ") + e.name, kKitDate);
      const std::wstring path = W(box.at(kEntries[k].name));
      if (kind == kCopyFails || kind == kCopyFailsHalfway) {
        kit.failIndex = k;
        kit.fault = kind == kCopyFails ? FakeKit::kFailBeforeWrite : FakeKit::kFailAfterHalf;
      } else if (kind == kMoveFails) {
        CountingFS::failMoveFrom = path;
      } else if (kEntries[k].dir != nullptr) {
        CountingFS::failCreateDir = W(box.at(kEntries[k].dir));
      }
      const bool existed = fs::symlink_status(N(path)).type() != fs::file_type::not_found;
      const bool faultApplies = k != 0 && (kind != kMoveFails || existed) &&
                                (kind != kMakeDirFails || kEntries[k].dir != nullptr);
      const RunResult run = run_install<FakeKit, CountingFS>(kit, box.wtarget());
      const unsigned code = run.code;
      if (faultApplies) {
        ++stopped;
        EXPECT_NE(0u, code);
        SeenState end = run.end;
        EXPECT_EQ(code, end.state);
        EXPECT_EQ(errorText, end.message);
        EXPECT_EQ(static_cast<int>(k * 100 / std::size(kEntries)), end.percent);
        EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
      } else {
        // Nothing to fail here: the run completes; put the tree back.
        EXPECT_EQ(0u, code);
        rebuild(before, box.target());
        ASSERT_EQ(before, snapshot(box.target()));
      }
      EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    }
  }
  // Every copied entry failed twice through the copy; the four existing
  // files through the move; the two new directories through mkdir.
  EXPECT_EQ(7 * 2 + 3 + 2, stopped);
}

}  // namespace
