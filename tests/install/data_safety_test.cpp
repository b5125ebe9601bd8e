// The installation's promise, "the templates directory has not been
// changed", tried where users are: backups and restores that cross file
// systems (the temporary directory on a tmpfs of its own), file systems that
// fill up, two kit paths that name one file, a locale that cannot spell the
// kit's names, and a user who may write a file but not read it.
//
// The other file system and the full disk are real: as root, small tmpfs
// mounts in a private mount namespace of the test process; without root
// those tests skip and say why. Permission cases run in a child process that
// has dropped to uid and gid 65534 (as the current user when not root).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "install/installer.h"
#include "tests/support/isolation.h"

namespace {

using namespace engine_test;
using tolm8_test::ScopedTmpfs;

unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

// Writes |size| bytes into |path| until the file system is full; the bytes
// that went in.
size_t fill_up(const std::string& path, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  const std::string chunk(4096, 'f');
  size_t written = 0;
  while (written < size) {
    size_t put = std::fwrite(chunk.data(), 1, chunk.size(), out);
    written += put;
    if (put != chunk.size() || std::fflush(out) != 0) break;
  }
  std::fclose(out);
  return written;
}

class DataSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    set_resource_lang(kLangEnglish);
  }

  // Mounts a tmpfs of 256 KiB at disk/ (held by |mount|), whose t/ is the target,
  // holding the original a.cfg of 120,000 bytes (dated kOldDate, mode
  // 0644); returns the target ("" when the mount failed: the test skips).
  std::string smallTargetWithOriginal(std::optional<ScopedTmpfs>& mount) {
    mount.emplace(box.root() + "/disk", 256 * 1024);
    if (!mount->ok()) return "";
    const std::string target = mount->path().string() + "/t/";
    write_file(target + "a.cfg", original, kOldDate);
    EXPECT_EQ(0, ::chmod((target + "a.cfg").c_str(), 0644));
    return target;
  }

  // Opens a real kit of |files| written beside the target.
  void openKit(InstallData& kit, const std::vector<KitFile>& files) {
    const std::string path = box.root() + "/kit.dkx";
    ASSERT_TRUE(write_kit(path, files));
    ASSERT_EQ(0u, kit.open(W(path)));
  }

  Sandbox box;
  const std::string original = tolm8_test::noise(120000, 3);
};

// The temporary directory is a small file system of its own: moving a large
// original into the backup tree fails half way and leaves a partial copy
// there. The original stays where it was, whole, and nothing of the partial
// copy is left for the rollback to put back.
TEST_F(DataSafety, ABackupThatFailsHalfWayLeavesTheOriginalWhole) {
  ScopedTmpfs tmp(box.tmp(), 256 * 1024);
  if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
  const std::string large = tolm8_test::noise(400000, 7);
  write_file(box.at("user.dat"), large, kOldDate);
  ASSERT_EQ(0, ::chmod(box.at("user.dat").c_str(), 0640));
  const Tree before = snapshot(box.target());

  InstallData kit;
  openKit(kit, {{"user.dat", "kit's newer user.dat", kKitDate}});
  const Tree tmpBefore = snapshot(box.tmp());
  const RunResult run = run_install(kit, box.wtarget());

  EXPECT_NE(0u, run.code);
  EXPECT_EQ(run.code, run.end.state);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_EQ(large.size(), fs::file_size(box.at("user.dat")));
  EXPECT_EQ(0640u, mode_of(box.at("user.dat")));
  EXPECT_TRUE(run.outcome.keptBackupDir.empty());
  EXPECT_EQ(tmpBefore, snapshot(box.tmp())) << describe(snapshot(box.tmp()));
}

// Across file systems an original is copied into the backup and stays where
// it is until the run's finished file replaces it. A run whose copy of that
// very entry fails leaves the original itself in place (the same inode, not
// a copy brought back) and no backup behind.
TEST_F(DataSafety, AnOriginalSavedAcrossFileSystemsStaysInPlaceUntilReplaced) {
  ScopedTmpfs tmp(box.tmp(), 8 << 20);
  if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
  write_file(box.at("a.cfg"), original, kOldDate);
  struct stat was;
  ASSERT_EQ(0, ::lstat(box.at("a.cfg").c_str(), &was));
  const Tree before = snapshot(box.target());

  FakeKit kit;
  kit.add("a.cfg", "kit's a.cfg", kKitDate);
  kit.failIndex = 0;
  kit.fault = FakeKit::kFailBeforeWrite;
  bool inPlaceDuringCopy = false;
  kit.beforeCopy = [&](unsigned long) {
    struct stat now;
    inPlaceDuringCopy =
        ::lstat(box.at("a.cfg").c_str(), &now) == 0 && now.st_ino == was.st_ino &&
        backup_dirs_in(box.tmp()).size() == 1 &&
        tolm8_test::path_exists(box.tmp() + "/" + backup_dirs_in(box.tmp())[0] + "/a.cfg");
  };
  const RunResult run = run_install(kit, box.wtarget());

  EXPECT_EQ(87u, run.code);
  EXPECT_TRUE(inPlaceDuringCopy) << "the original in place and its copy in the backup";
  struct stat now;
  ASSERT_EQ(0, ::lstat(box.at("a.cfg").c_str(), &now));
  EXPECT_EQ(was.st_ino, now.st_ino) << "the original itself, not a copy brought back";
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// A fifo at an entry's place is no file to copy: across file systems it is
// moved into the backup tree (by mv) and comes back as a fifo.
TEST_F(DataSafety, AFifoSavedAcrossFileSystemsComesBackAsAFifo) {
  ScopedTmpfs tmp(box.tmp(), 8 << 20);
  if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
  ASSERT_EQ(0, ::mkfifo(box.at("pipe").c_str(), 0600));
  FakeKit kit;
  kit.add("pipe", "kit's file over a fifo", kKitDate);
  kit.add("fails.cfg", "never", kKitDate);
  kit.failIndex = 1;
  kit.fault = FakeKit::kFailBeforeWrite;
  const RunResult run = run_install(kit, box.wtarget());

  EXPECT_EQ(87u, run.code);
  EXPECT_EQ(1u, run.outcome.installed) << "the fifo was saved and the kit's file written";
  struct stat st;
  ASSERT_EQ(0, ::lstat(box.at("pipe").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(tolm8_test::path_exists(box.at("fails.cfg")));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// The temporary directory is a file system of its own, so every backup and
// every restore crosses file systems: for files and links the installer
// copies them itself, and mv never runs (PATH holds the real mkdir and rm
// beside a stand-in mv that only records that it ran). A run that fails at
// its last entry brings every original back, a link as a link, with its
// date and mode; a run that succeeds leaves the kit's files and no backup.
TEST_F(DataSafety, BackupsAndRestoresAcrossFileSystemsRunNoMv) {
  ScopedTmpfs tmp(box.tmp(), 8 << 20);
  if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
  const std::string bin = box.root() + "/bin";
  const std::string mvRan = box.root() + "/mv-ran";
  fs::create_directories(bin);
  for (const char* tool : {"mkdir", "rm"}) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      if (::access((std::string(dir) + tool).c_str(), X_OK) != 0) continue;
      fs::create_symlink(std::string(dir) + tool, bin + "/" + tool);
      break;
    }
    ASSERT_TRUE(tolm8_test::path_exists(bin + "/" + tool)) << "no " << tool << " found";
  }
  write_file(bin + "/mv", "#!/bin/sh\n: > '" + mvRan + "'\nexit 1\n", kOldDate);
  ASSERT_EQ(0, ::chmod((bin + "/mv").c_str(), 0755));
  tolm8_test::ScopedEnv path("PATH", bin.c_str());

  write_file(box.at("a.cfg"), original, kOldDate);
  ASSERT_EQ(0, ::chmod(box.at("a.cfg").c_str(), 0640));
  write_file(box.at("sub/b.cfg"), "user's b.cfg", kOldDate + 1);
  write_file(box.at("linked.cfg"), "what the link names", kOldDate);
  fs::create_symlink("linked.cfg", box.at("l.cfg"));
  const Tree before = snapshot(box.target());

  FakeKit kit;
  kit.add("a.cfg", "kit's a.cfg", kKitDate);
  kit.add("sub/b.cfg", "kit's b.cfg", kKitDate);
  kit.add("l.cfg", "kit's l.cfg", kKitDate);
  kit.add("new/c.cfg", "kit's c.cfg", kKitDate);
  kit.failIndex = 3;
  kit.fault = FakeKit::kFailBeforeWrite;
  const RunResult failed = run_install(kit, box.wtarget());

  EXPECT_EQ(87u, failed.code);
  EXPECT_EQ(3u, failed.outcome.installed);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_EQ(0640u, mode_of(box.at("a.cfg")));
  EXPECT_TRUE(failed.outcome.keptBackupDir.empty());
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());

  kit.failIndex = ~0ul;
  const RunResult done = run_install(kit, box.wtarget());

  EXPECT_EQ(0u, done.code);
  EXPECT_EQ("kit's l.cfg", read_file(box.at("l.cfg")));
  EXPECT_FALSE(fs::is_symlink(box.at("l.cfg")));
  EXPECT_EQ("kit's c.cfg", read_file(box.at("new/c.cfg")));
  EXPECT_EQ("what the link names", read_file(box.at("linked.cfg")));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  EXPECT_FALSE(tolm8_test::path_exists(mvRan)) << "mv ran";
}

// The target is a small file system that the run fills: the rollback first
// removes what the run wrote, then brings the original back across file
// systems, whole and with its mode.
TEST_F(DataSafety, AFullTargetGetsEveryOriginalBackWhole) {
  std::optional<ScopedTmpfs> mount;
  const std::string target = smallTargetWithOriginal(mount);
  if (target.empty()) GTEST_SKIP() << mount->skip_reason();
  const Tree before = snapshot(target);

  InstallData kit;
  openKit(kit, {{"a.cfg", "kit's newer a.cfg", kKitDate},
                {"b.cfg", tolm8_test::noise(300000, 4), kKitDate}});
  const RunResult run = run_install(kit, W(target));

  EXPECT_EQ(87u, run.code);
  EXPECT_EQ(before, snapshot(target)) << describe(snapshot(target));
  EXPECT_EQ(0644u, mode_of(target + "a.cfg"));
  EXPECT_TRUE(run.outcome.keptBackupDir.empty());
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// A full target where an original comes back before the run's copy of a
// later entry has gone: a.cfg (three pages) was saved and replaced by a small
// copy, then the room its backup freed went into the run's copy of
// e/big.cfg, three pages over an original of one. Restored first (the
// backup tree on a tmpfs lists its newest entries first), a.cfg finds room
// only because the run's files at the places of all saved originals are
// removed before any original comes back. Without that, a.cfg stayed in a
// kept backup.
TEST_F(DataSafety, AFullTargetRoomHeldByALaterCopyIsFreedBeforeTheRestores) {
  ScopedTmpfs tmp(box.tmp(), 8 << 20);
  if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
  {
    // The order the backup tree will be walked in: a directory made first,
    // then a file beside it.
    const std::string probe = box.tmp() + "/order-probe";
    fs::create_directories(probe + "/e");
    write_file(probe + "/a.cfg", "x", kOldDate);
    const bool fileFirst = fs::directory_iterator(probe)->path().filename() == "a.cfg";
    fs::remove_all(probe);
    if (!fileFirst) GTEST_SKIP() << "this tmpfs does not list its newest entries first";
  }
  ScopedTmpfs disk(box.root() + "/disk", 256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.skip_reason();
  const std::string target = disk.path().string() + "/t/";
  const std::string bigOriginal(100, 'b');
  const std::string aOriginal = tolm8_test::noise(3 * 4096, 9);
  write_file(target + "e/y.cfg", "user's y", kOldDate);
  write_file(target + "a.cfg", aOriginal, kOldDate);
  write_file(target + "e/big.cfg", bigOriginal, kOldDate);
  fill_up(target + "zz-filler", 1 << 20);
  set_mtime(target + "zz-filler", kOldDate);
  const Tree before = snapshot(target);

  InstallData kit;
  openKit(kit, {{"e/y.cfg", "kit's y", kKitDate},
                {"a.cfg", "kit's a", kKitDate},
                {"e/big.cfg", tolm8_test::noise(3 * 4096, 10), kKitDate},
                {"n.cfg", tolm8_test::noise(64 * 1024, 11), kKitDate}});
  const RunResult run = run_install(kit, W(target));

  EXPECT_EQ(87u, run.code);
  EXPECT_TRUE(run.outcome.keptBackupDir.empty()) << "kept " << N(run.outcome.keptBackupDir);
  EXPECT_EQ(before, snapshot(target)) << describe(snapshot(target));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// While the run goes on, something else fills the file system of an
// original, so that it cannot come back at all: it lies on a small file
// system of its own mounted in the target (so it has no further name in
// the target's file system), and its copy finds no room. Its path then
// holds nothing of the run's, the whole original stays in the backup
// directory, and the outcome names that directory.
TEST_F(DataSafety, AnOriginalThatCannotComeBackStaysWholeInTheKeptBackup) {
  ScopedTmpfs sub(box.at("sub"), 256 * 1024);
  if (!sub.ok()) GTEST_SKIP() << sub.skip_reason();
  write_file(box.at("sub/a.cfg"), original, kOldDate);

  FakeKit kit;
  kit.add("sub/a.cfg", "kit's newer a.cfg", kKitDate);
  kit.add("sub/b.cfg", "never written", kKitDate);
  kit.failIndex = 1;
  kit.fault = FakeKit::kFailBeforeWrite;
  kit.beforeCopy = [&](unsigned long index) {
    if (index == 1) fill_up(box.at("sub/someone-else"), 1 << 20);
  };
  const RunResult run = run_install(kit, box.wtarget());

  EXPECT_EQ(87u, run.code);
  EXPECT_FALSE(tolm8_test::path_exists(box.at("sub/a.cfg")))
      << "a.cfg holds " << fs::file_size(box.at("sub/a.cfg"));
  const std::vector<std::string> backups = backup_dirs_in(box.tmp());
  ASSERT_EQ(1u, backups.size());
  const std::string kept = box.tmp() + "/" + backups[0] + "/";
  EXPECT_EQ(W(kept), run.outcome.keptBackupDir);
  EXPECT_EQ(original, read_file(kept + "sub/a.cfg"));
  EXPECT_EQ(kOldDate, mtime_of(kept + "sub/a.cfg"));
  // Nothing but the original is in the backup, nothing of the run's in the target.
  EXPECT_EQ(2u, snapshot(kept).size()) << describe(snapshot(kept));
  const Tree left = snapshot(box.at("sub"));
  EXPECT_EQ(1u, left.size()) << describe(left);
  EXPECT_EQ(1u, left.count("someone-else")) << describe(left);
  EXPECT_EQ(1u, snapshot(box.target()).size() - left.size()) << "sub/ itself";
}

// The target on a file system of its own (a tmpfs), the temporary directory
// elsewhere: every backup is a copy, and the original stays until the run's
// file replaces it. An original with two names (hard links) comes back from
// a rollback as the same file with both names, not as two copies; so does
// one on a target that the run has filled up, where a copy would find no
// room. A successful run leaves nothing of its further names behind.
TEST_F(DataSafety, HardLinksSurviveARollbackAcrossFileSystems) {
  ScopedTmpfs disk(box.target(), 256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.skip_reason();
  write_file(box.at("a.cfg"), original, kOldDate);
  ASSERT_EQ(0, ::link(box.at("a.cfg").c_str(), box.at("b.cfg").c_str()));
  write_file(box.at("sub/c.cfg"), "user's c", kOldDate);
  struct stat was;
  ASSERT_EQ(0, ::lstat(box.at("a.cfg").c_str(), &was));
  const Tree before = snapshot(box.target());

  for (const bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "the target filled up" : "room left");
    FakeKit kit;
    kit.add("a.cfg", "kit's a", kKitDate);
    kit.add("b.cfg", "kit's b", kKitDate);
    kit.add("sub/c.cfg", "kit's c", kKitDate);
    kit.add("fails.cfg", "never", kKitDate);
    kit.failIndex = 3;
    kit.fault = FakeKit::kFailBeforeWrite;
    kit.beforeCopy = [&](unsigned long index) {
      if (index != 3 || !fill) return;
      // With lanes, sub/c.cfg may still be on its way on another lane: the
      // target fills up only once it has landed.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!(tolm8_test::path_exists(box.at("sub/c.cfg")) &&
               read_file(box.at("sub/c.cfg")) == "kit's c") &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      fill_up(box.at("zz-filler"), 1 << 20);
    };
    const RunResult run = run_install(kit, box.wtarget());
    ASSERT_EQ(87u, run.code);
    EXPECT_EQ(3u, run.outcome.installed);
    fs::remove(box.at("zz-filler"));
    struct stat a, b;
    ASSERT_EQ(0, ::lstat(box.at("a.cfg").c_str(), &a));
    ASSERT_EQ(0, ::lstat(box.at("b.cfg").c_str(), &b));
    EXPECT_EQ(was.st_ino, a.st_ino) << "the original itself";
    EXPECT_EQ(a.st_ino, b.st_ino) << "one file with two names";
    EXPECT_EQ(2u, a.st_nlink);
    EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
    EXPECT_TRUE(run.outcome.keptBackupDir.empty());
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  }

  FakeKit kit;
  kit.add("a.cfg", "kit's a", kKitDate);
  kit.add("sub/c.cfg", "kit's c", kKitDate);
  const RunResult run = run_install(kit, box.wtarget());
  ASSERT_EQ(0u, run.code);
  const Tree after = snapshot(box.target());
  EXPECT_EQ((std::vector<std::string>{"a.cfg", "b.cfg", "sub/", "sub/c.cfg"}), [&] {
    std::vector<std::string> names;
    for (const auto& [name, node] : after) names.push_back(name);
    return names;
  }()) << describe(after);
  EXPECT_EQ("kit's a", read_file(box.at("a.cfg")));
  EXPECT_EQ(original, read_file(box.at("b.cfg"))) << "the other name keeps the original";
}

// Two kit paths that name one file (through a link to the target itself):
// the run's own copy of the first is never taken for the original of the
// second, so the original comes back.
TEST_F(DataSafety, TwoPathsOfOneFileRestoreTheOriginal) {
  write_file(box.at("x.cfg"), "user's original x.cfg", kOldDate);
  write_file(box.at("y.cfg"), "user's original y.cfg", kOldDate + 1);
  fs::create_symlink(".", box.at("lnk"));
  const Tree before = snapshot(box.target());
  // Both orders: the alias first, and the plain name first.
  FakeKit kit;
  kit.add("lnk/x.cfg", "kit's first x", kKitDate);
  kit.add("x.cfg", "kit's second x", kKitDate + 1);
  kit.add("y.cfg", "kit's first y", kKitDate);
  kit.add("lnk/y.cfg", "kit's second y", kKitDate + 1);
  kit.add("fails.cfg", "never", kKitDate);
  kit.failIndex = 4;
  kit.fault = FakeKit::kFailBeforeWrite;
  const RunResult run = run_install(kit, box.wtarget());

  EXPECT_EQ(87u, run.code);
  EXPECT_EQ(4u, run.outcome.installed);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// In the C locale the Cyrillic names narrow to question marks: two distinct
// entries would land in one file. The first such name stops the run with 13
// before anything is done for it, and the run rolls back.
TEST_F(DataSafety, ANameTheLocaleCannotSpellStopsTheRun) {
  tolm8_test::ScopedLocale c("C");
  ASSERT_TRUE(c.ok());
  write_file(box.at("a.cfg"), "user's a.cfg", kOldDate);
  const Tree before = snapshot(box.target());
  FakeKit kit;
  kit.add("a.cfg", "kit's a.cfg", kKitDate);
  kit.add(L"\x043e\x0442\x0447\x0451\x0442.cfg", "report", kKitDate);  // отчёт.cfg
  kit.add(L"\x043f\x043b\x0430\x0441\x0442.cfg", "layer", kKitDate);   // пласт.cfg
  const RunResult run = run_install(kit, box.wtarget());

  EXPECT_EQ(13u, run.code);
  EXPECT_EQ(13u, run.end.state);
  EXPECT_EQ(33, run.end.percent);
  EXPECT_EQ(std::vector<unsigned long>{0}, kit.copies);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// A user's file edited today that its owner may write but not read (mode
// 0200): its date comes from its status, so the older kit entry leaves it
// alone.
TEST_F(DataSafety, ANewerFileItsOwnerCannotReadIsKept) {
  const long today = static_cast<long>(::time(nullptr));
  write_file(box.at("user.dat"), "user's unreadable, newer file", today);
  ASSERT_EQ(0, ::chmod(box.at("user.dat").c_str(), 0200));
  InstallData kit;
  openKit(kit, {{"user.dat", "kit's older user.dat", kKitDate}, {"new.cfg", "kit new", kKitDate}});
  // Everything the child touches belongs to the user it runs as.
  if (tolm8_test::running_as_root()) {
    ASSERT_EQ(0, ::chmod(box.root().c_str(), 0755));
    for (const std::string& path : {box.target(), box.at("user.dat"), box.tmp()})
      ASSERT_EQ(0, ::chown(path.c_str(), tolm8_test::kNobodyUid, tolm8_test::kNobodyGid)) << path;
  }
  const tolm8_test::ChildRun child = tolm8_test::run_unprivileged([&](std::string& note) {
    const RunResult run = run_install(kit, box.wtarget());
    note = "uid " + std::to_string(::getuid()) + ": code " + std::to_string(run.code) +
           ", installed " + std::to_string(run.outcome.installed) + ", kept " +
           std::to_string(run.outcome.kept);
    return run.code == 0 && run.outcome.kept == 1 && run.outcome.installed == 1 ? 0 : 1;
  });
  ASSERT_TRUE(child.started) << child.message;
  EXPECT_EQ(0, child.exitCode) << child.message;
  EXPECT_EQ(0200u, mode_of(box.at("user.dat")));
  EXPECT_EQ(today, mtime_of(box.at("user.dat")));
  // Readable again for the check (without root the test runs as that user).
  ASSERT_EQ(0, ::chmod(box.at("user.dat").c_str(), 0600));
  EXPECT_EQ("user's unreadable, newer file", read_file(box.at("user.dat")));
  EXPECT_EQ("kit new", read_file(box.at("new.cfg")));
}

}  // namespace
