// The fault sweep: one kit of twenty entries that mixes new files, new nested
// directories, older files to replace and newer files to keep, installed with
// a failure forced at each step in turn. After every forced failure of the
// installation the target tree (names, kinds, bytes, file dates), the
// temporary directory and the launcher configuration below HOME are exactly
// as before, and the run reported the failure's code; after every forced
// failure of the configuration write that follows a successful installation
// the installed files stand and the configuration is exactly as before; so
// it is when the per-user files hold a zero byte and must not be rewritten.
//
// Faults come from the fault-injecting file-system policy (the Nth call of one
// operation fails) and from structure: RLIMIT_FSIZE in a child process with
// SIGXFSZ ignored, so that writes beyond the limit fail as on a full disk,
// and paths below a regular file. Nothing depends on permissions, so the
// sweep holds as root too.
//
// The sweep runs a second time with the temporary directory on a file system
// of its own (a tmpfs, as on many desktops), so that every backup and every
// restore is a copy across file systems, and once more with the target on a
// small tmpfs that is full at each step of the run in turn. Those two need
// root for their mounts and skip without it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <sys/statvfs.h>

#include "config/starter.h"
#include "engine_test_util.h"
#include "failing_file_system.h"
#include "install/installer.h"
#include "platform/atomic_file.h"
#include "tests/support/atomic_file_faults.h"
#include "tests/support/isolation.h"

namespace {

using namespace engine_test;

using SweepKit = config::InstallData<LZCompressor, FailingFileSystem>;
using SweepInstaller = BasicInstaller<SweepKit, FailingFileSystem>;
using SweepData = BasicInstallProcessData<SweepKit>;

// Runs |body| in a child process whose files may not grow beyond |limit|
// bytes, SIGXFSZ ignored (writes beyond the limit then fail or stop short).
// |prepare| runs in the child before the limit is set. The result is what
// |body| returned, or ~0u when the child did not end normally.
unsigned in_child_with_file_limit(rlim_t limit, const std::function<void()>& prepare,
                                  const std::function<unsigned()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return ~0u;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    prepare();
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = limit;
    unsigned result = ~0u;
    if (::setrlimit(RLIMIT_FSIZE, &rl) == 0) result = body();
    ssize_t sent = ::write(fds[1], &result, sizeof result);
    ::_exit(sent == sizeof result ? 0 : 1);
  }
  ::close(fds[1]);
  unsigned result = ~0u;
  if (pid < 0 || ::read(fds[0], &result, sizeof result) != sizeof result) result = ~0u;
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return ~0u;
  return result;
}

// What the wizard does once the kit is open, without its window: run the
// installation and, after a success, record the target at the head of the
// templates list of both per-user files; a failed write is swallowed there as
// the wizard swallows it. |configFailed| tells whether it was.
struct Outcome {
  unsigned code = ~0u;
  SeenState end{};
  bool configFailed = false;
  InstallOutcome run;
};

bool record_target(const std::wstring& target) {
  std::vector<std::wstring> list;
  get_tmplts_list(list, true, false);
  std::wstring first = target;
  if (!first.empty() && first.back() == L'/') first.pop_back();
  list.insert(list.begin(), first);
  try {
    set_tmplts_list(list, false);
    set_tmplts_list(list, true);
  } catch (...) {
    return false;
  }
  return true;
}

template <class Kit, class FS>
Outcome install_and_record(Kit& kit, const std::wstring& target) {
  const RunResult result = run_install<Kit, FS>(kit, target);
  Outcome out;
  out.code = result.code;
  out.end = result.end;
  out.run = result.outcome;
  if (out.code == 0) out.configFailed = !record_target(target);
  return out;
}

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    FailingFileSystem::reset();
    home = box.root() + "/home/";
    homeEnv.emplace("HOME", home.c_str());
    errorText = LoadResString("IDS_INSTALL_ERROR");
    ASSERT_FALSE(errorText.empty());

    // The target before the run.
    write_file(box.at("keep-newer.txt"), "user's newer", kNewDate);
    write_file(box.at("keep-same.cfg"), "user's, the kit's date", kKitDate);
    write_file(box.at("sub/keep-newer.ini"), "user's newer ini", kNewDate);
    write_file(box.at("old.txt"), "user's old, longer than the kit's", kOldDate);
    write_file(box.at("sub/old.cfg"), "user's old cfg", kOldDate + 1);
    write_file(box.at("sub/deeper/old.ini"), "user's old ini", kOldDate + 2);
    write_file(box.at("big.bin"), "user's big", kOldDate + 3);
    write_file(box.at("sub/untouched.txt"), "not in the kit", kOldDate + 4);
    fs::create_symlink("nowhere", box.at("sub/link"));
    fs::create_directories(box.at("emptydir"));

    // The launcher configuration: both per-user files and the all-users file.
    const std::string list = "ConfigurationTemplatesLocation=/srv/first\n";
    write_file(home + ".Qarn/vobrel/vobrel.cfg", list + "InstallComponents=a,b\n", kOldDate);
    write_file(home + ".Qarn/vobrelt/vobrel.cfg", "InstallComponents=alt\n", kOldDate + 1);
    write_file(home + ".tolm8/.Qarn/vobrel/vobrel.cfg", list + "DefaultVersion=8\n", kOldDate + 2);

    big = tolm8_test::noise(1048576 + 5000, 42);  // two blocks of the copy
    const std::string kitPath = box.root() + "/kit.dkx";
    ASSERT_TRUE(write_kit(kitPath, {
                                       {"new.txt", "kit new", kKitDate},
                                       {"keep-newer.txt", "kit older", kKitDate},
                                       {"old.txt", "kit old", kKitDate},
                                       {"fresh/a.txt", "kit a", kKitDate},
                                       {"sub/old.cfg", "kit cfg", kKitDate},
                                       {"fresh/deep/deeper/b.txt", "kit b", kKitDate},
                                       {"keep-same.cfg", "kit same", kKitDate},
                                       {"big.bin", big, kKitDate},
                                       {"sub/new.cfg", "kit sub new", kKitDate},
                                       {"fresh/deep/c.txt", "kit c", kKitDate},
                                       {"x\\y\\z.txt", "kit z", kKitDate},
                                       {"sub/deeper/old.ini", "kit ini", kKitDate},
                                       {"empty.cfg", "", kKitDate},
                                       {"sub/keep-newer.ini", "kit older ini", kKitDate},
                                       {"media/player.ini", "kit player", kKitDate},
                                       {"sub/link", "kit over a link", kKitDate},
                                       {"sub/deeper/new.ini", "kit new ini", kKitDate},
                                       {"emptydir/inside.txt", "kit inside", kKitDate},
                                       {"docs/readme.en.html", "<p>kit</p>", kKitDate},
                                       {"fresh/deep/deeper/d.txt", "kit d", kKitDate},
                                   }));
    ASSERT_EQ(0u, kit.open(W(kitPath)));
    ASSERT_EQ(20u, kit.entries.size());

    targetBefore = snapshot(box.target());
    homeBefore = snapshot(home);
    tmpBefore = snapshot(box.tmp());
    ASSERT_EQ(1u, tmpBefore.size()) << "the unpacked kit alone";
  }

  void TearDown() override { FailingFileSystem::reset(); }

  // After a failed installation: everything as before, the failure reported.
  void expectUntouched(const Outcome& out, unsigned want) {
    EXPECT_EQ(want, out.code);
    EXPECT_EQ(want, out.end.state);
    EXPECT_EQ(errorText, out.end.message);
    expectTreesAsBefore();
  }
  void expectTreesAsBefore() {
    const Tree target = snapshot(box.target());
    EXPECT_EQ(targetBefore, target) << describe(target);
    const Tree tmp = snapshot(box.tmp());
    EXPECT_EQ(tmpBefore, tmp) << "left in the temporary directory:\n" << describe(tmp);
    const Tree config = snapshot(home);
    EXPECT_EQ(homeBefore, config) << describe(config);
  }
  // The cause the failed run reported: the injected errno, an operation of
  // |operations|, a path in the sandbox.
  void expectCause(const Outcome& out, int error, const std::vector<FailureOperation>& operations) {
    const Failure& cause = out.run.failure;
    EXPECT_FALSE(cause.empty()) << "a failed run says why";
    EXPECT_EQ(error, cause.error) << failure_operation_key(cause.operation);
    EXPECT_NE(operations.end(), std::find(operations.begin(), operations.end(), cause.operation))
        << failure_operation_key(cause.operation);
    EXPECT_EQ(0u, cause.path.find(W(box.root()))) << N(cause.path);
  }
  // After a successful installation whose configuration write failed.
  void expectInstalledConfigUntouched(const Outcome& out) {
    EXPECT_EQ(0u, out.code);
    EXPECT_TRUE(out.configFailed);
    const Tree target = snapshot(box.target());
    EXPECT_EQ(installed, target) << describe(target);
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    const Tree config = snapshot(home);
    EXPECT_EQ(homeBefore, config) << describe(config);
  }
  void restore() {
    rebuild(targetBefore, box.target());
    rebuild(homeBefore, home);
    ASSERT_EQ(targetBefore, snapshot(box.target()));
  }
  // After a failed run: either everything is as before, or the rollback kept
  // its backup directory (and said so), every original is in place
  // unchanged or whole in that directory, and nothing of the run's is left
  // in the target. The kept directory is removed and the target rebuilt.
  // Returns the originals found only in the kept backup.
  int expectEveryOriginalSafe(const Outcome& out) {
    EXPECT_NE(0u, out.code);
    EXPECT_EQ(out.code, out.end.state);
    const std::vector<std::string> backups = backup_dirs_in(box.tmp());
    if (backups.empty()) {
      EXPECT_TRUE(out.run.keptBackupDir.empty());
      expectTreesAsBefore();
      return 0;
    }
    EXPECT_EQ(1u, backups.size());
    const std::string kept = box.tmp() + "/" + backups[0];
    EXPECT_EQ(W(kept + "/"), out.run.keptBackupDir) << "a kept backup is reported";
    const Tree target = snapshot(box.target());
    const Tree backup = snapshot(kept);
    int inBackup = 0;
    for (const auto& [name, node] : targetBefore) {
      if (node.kind == 'd') continue;
      auto here = target.find(name);
      if (here != target.end() && here->second == node) continue;
      EXPECT_TRUE(here == target.end()) << name << " holds something of the run's";
      auto saved = backup.find(name);
      if (saved != backup.end() && saved->second == node) {
        ++inBackup;
        continue;
      }
      ADD_FAILURE() << name << " is neither in place unchanged nor whole in the backup";
    }
    for (const auto& [name, node] : target)
      EXPECT_TRUE(targetBefore.count(name) != 0) << name << " was left by the run";
    EXPECT_GE(inBackup, 1) << "the backup was kept with nothing missing";
    EXPECT_EQ(homeBefore, snapshot(home));
    fs::remove_all(kept);
    rebuild(targetBefore, box.target());
    return inBackup;
  }

  // Every step of a failing and of a successful run fails in turn.
  void sweepEveryStep();
  // Every move, rename and temporary name of a failing run, the rollback's
  // own too, fails in turn.
  void sweepFailingMoves();

  Sandbox box;
  std::string home;
  std::optional<tolm8_test::ScopedEnv> homeEnv;
  std::wstring errorText;
  std::string big;
  SweepKit kit;
  Tree targetBefore, homeBefore, tmpBefore, installed;
  int forced = 0;
  // The temporary directory is a file system of its own.
  bool tmpElsewhere = false;
};

// The sweep's fixture with a tmpfs of |kBytes| mounted over the sandbox's
// directory that |Where| picks, before anything is put there.
template <std::string (Sandbox::*Where)() const, unsigned long kBytes>
class FaultSweepOnTmpfs : public FaultSweep {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    mount.emplace((box.*Where)(), kBytes);
    if (!mount->ok()) GTEST_SKIP() << mount->skip_reason();
    tmpElsewhere = Where == &Sandbox::tmp;
    FaultSweep::SetUp();
  }
  std::optional<tolm8_test::ScopedTmpfs> mount;
};

// The temporary directory on a tmpfs of its own: backups and restores cross
// file systems.
using FaultSweepTmpElsewhere = FaultSweepOnTmpfs<&Sandbox::tmp, 32ul << 20>;
// The target on a small tmpfs of its own, which the test fills.
using FaultSweepFullTarget = FaultSweepOnTmpfs<&Sandbox::target, 2ul << 20>;

TEST_F(FaultSweep, EveryForcedFailureLeavesTargetAndConfigurationAsBefore) { sweepEveryStep(); }

TEST_F(FaultSweepTmpElsewhere, EveryForcedFailureLeavesTargetAndConfigurationAsBefore) {
  sweepEveryStep();
}

void FaultSweep::sweepEveryStep() {
  // A clean run first: what an installation leaves, and how many calls of
  // each operation it makes.
  {
    FailingFileSystem::reset();
    const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
    ASSERT_EQ(0u, out.code);
    ASSERT_FALSE(out.configFailed);
    installed = snapshot(box.target());
    EXPECT_EQ(big, read_file(box.at("big.bin")));
    EXPECT_EQ("user's newer", read_file(box.at("keep-newer.txt")));
    EXPECT_EQ("kit z", read_file(box.at("x/y/z.txt")));
    EXPECT_EQ(kKitDate, mtime_of(box.at("fresh/deep/deeper/b.txt")));
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    EXPECT_NE(homeBefore, snapshot(home)) << "the target was recorded";
    restore();
  }
  int calls[static_cast<int>(FsOp::kCount)];
  for (int op = 0; op < static_cast<int>(FsOp::kCount); ++op)
    calls[op] = FailingFileSystem::seen(static_cast<FsOp>(op));

  struct Step {
    FsOp op;
    const char* what;
    unsigned inject;  // the code the failing call gives
    unsigned want;    // the code the run must report
    int atLeast;      // calls a clean run makes at the least
    int error;        // the errno of the failing call, which the run's cause must carry
    std::vector<FailureOperation> operations;  // what the cause may say was being done
  };
  // 17 entries are copied (three are as new as the kit's or newer), 16 of them
  // hold data and one needs two blocks, each under a temporary name renamed
  // into place; five existing things are backed up (across file systems as
  // copies, whole at their backup name or not there); four new directories,
  // two of them nested, and two directories of the backup tree are made.
  // (Cutting and dating each copy fail in turn in the installer's own tests.)
  const int named = 17;
  // Where the policy makes files without a name, only the copies over an
  // original that stays in place (saved by a copy across file systems) take
  // a temporary name; the others are named by a link, counted as renames.
  const int temporaries = FailingFileSystem::s_unnamed ? (tmpElsewhere ? 5 : 0) : named;
  using Op = FailureOperation;
  // clang-format off
  const Step steps[] = {
      {FsOp::kCreateForWrite, "opening an entry's temporary file", 87, 87, 17, EACCES,
       {Op::kCreateFile}},
      {FsOp::kRead, "reading an entry's data", 87, 87, 17, EIO, {Op::kReadFile}},
      {FsOp::kWrite, "writing an entry's copy", 87, 87, 17, ENOSPC, {Op::kWriteFile}},
      {FsOp::kUniqueFile, "making a temporary name", 87, 87, temporaries, EROFS,
       {Op::kCreateFile}},
      {FsOp::kRename, "renaming a finished file into place", 87, 87, named, EDQUOT,
       {Op::kReplaceFile, Op::kCreateFile}},
      {FsOp::kMove, "moving an existing file into the backup tree", 2, 2, 5, EACCES,
       {Op::kReplaceFile}},
      {FsOp::kMakeDir, "creating a directory", 2, 3, 7, EACCES,
       {Op::kCreateFolder, Op::kUseTemporaryFolder}},
      {FsOp::kPrivateDir, "making the private backup directory", 87, 3, 1, EROFS,
       {Op::kUseTemporaryFolder}},
  };
  // clang-format on
  for (const Step& step : steps) {
    const int total = calls[static_cast<int>(step.op)];
    EXPECT_GE(total, step.atLeast) << step.what;
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(step.what) + ", call " + std::to_string(n));
      FailingFileSystem::failNth(step.op, n, step.inject, step.error);
      const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
      EXPECT_GE(FailingFileSystem::s_calls, n) << "the fault was reached";
      ++forced;
      expectUntouched(out, step.want);
      expectCause(out, step.error, step.operations);
      if (out.code == 0) restore();
    }
  }
  // The looks at a path's status and the folder lock. A run may well go on
  // past one of them (a status that cannot be
  // read is taken for a name that is free, and no name that is taken is
  // ever replaced; without the lock the run goes on alone): then it ends as
  // a clean run does. Otherwise it fails with the tree as it was and says
  // why.
  struct Look {
    FsOp op;
    const char* what;
    int atLeast;
  };
  for (const Look& look : {Look{FsOp::kStatus, "looking at a path's status", 40},
                           Look{FsOp::kLock, "locking the target folder", 1}}) {
    const int total = calls[static_cast<int>(look.op)];
    EXPECT_GE(total, look.atLeast) << look.what;
    int stopped = 0;
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(look.what) + ", call " + std::to_string(n));
      FailingFileSystem::failNth(look.op, n, 87, EIO);
      const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
      EXPECT_GE(FailingFileSystem::s_calls, n) << "the fault was reached";
      ++forced;
      if (out.code == 0) {
        EXPECT_FALSE(out.configFailed);
        EXPECT_EQ(installed, snapshot(box.target())) << describe(snapshot(box.target()));
        EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
        restore();
        continue;
      }
      ++stopped;
      expectUntouched(out, out.code);
      EXPECT_EQ(EIO, out.run.failure.error)
          << failure_operation_key(out.run.failure.operation) << " " << N(out.run.failure.path);
    }
    std::printf("[ sweep    ] %s: %d forced failures, %d of them stopped the run\n", look.what,
                total, stopped);
  }
  FailingFileSystem::reset();

  // The unpack of the kit, stopped by the file limit at every 32 KiB in turn:
  // the write that crosses the limit fails (a write block holds several of
  // these steps).
  const std::string kitPath = box.root() + "/kit.dkx";
  const auto unpacked = fs::file_size(N(kit.tempPath));
  constexpr rlim_t kLimitStep = 32768;
  int blocks = 0;
  for (rlim_t limit = 1; limit < unpacked; limit += kLimitStep) {
    SCOPED_TRACE("unpack limited to " + std::to_string(limit) + " bytes");
    const unsigned code = in_child_with_file_limit(
        limit, [] {},
        [&] {
          InstallData other;
          unsigned result = other.open(W(kitPath));
          if (result == 0)
            result = install_and_record<InstallData, FileSystem>(other, box.wtarget()).code;
          return result;
        });
    EXPECT_EQ(87u, code);
    ++forced;
    ++blocks;
    expectTreesAsBefore();
  }
  EXPECT_GE(blocks, 32);

  // The copies under a file limit: the first byte beyond it fails the write
  // of the first entry that reaches it.
  for (rlim_t limit : {rlim_t{1}, rlim_t{1048576 + 1000}}) {
    SCOPED_TRACE("copies limited to " + std::to_string(limit) + " bytes");
    const unsigned code = in_child_with_file_limit(
        limit, [] {},
        [&] { return install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget()).code; });
    EXPECT_EQ(87u, code);
    ++forced;
    expectTreesAsBefore();
  }

  // A regular file where a new directory must go.
  {
    write_file(box.at("fresh"), "a file, not a directory", kOldDate);
    targetBefore = snapshot(box.target());
    const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
    ++forced;
    expectUntouched(out, 3);
    fs::remove(box.at("fresh"));
    targetBefore = snapshot(box.target());
  }

  // The configuration write after a successful installation: the new file
  // cannot be made, or cannot take the old one's place, on every attempt
  // (the first file tried twice; as in the wizard, the second is then not
  // tried).
  for (const bool atOpen : {true, false}) {
    SCOPED_TRACE(atOpen ? "config not created" : "config not committed");
    tolm8_test::ScopedAtomicFileFaults faults;
    unsigned& counter = atOpen ? faults.failOpens : faults.failCommits;
    counter = 2;
    const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
    EXPECT_EQ(0u, counter) << "every attempt met the fault";
    ++forced;
    expectInstalledConfigUntouched(out);
    restore();
  }
  // ... the disk fills up while it is written ...
  {
    SCOPED_TRACE("config under a file limit");
    const unsigned configFailed = in_child_with_file_limit(
        8,
        [&] {
          SweepData data;
          data.init(&kit, box.wtarget());
          SweepInstaller(0).run(&data);
        },
        [&] { return record_target(box.wtarget()) ? 0u : 1u; });
    EXPECT_EQ(1u, configFailed);
    ++forced;
    Outcome out;
    out.code = 0;
    out.configFailed = configFailed == 1;
    expectInstalledConfigUntouched(out);
    restore();
  }
  // Per-user files that hold a zero byte cannot be rewritten without loss:
  // they are left as they are, and the installation stands as a success.
  {
    SCOPED_TRACE("config files holding a zero byte");
    const std::string damaged("InstallComponents=a\0b\nConfigurationTemplatesLocation=/srv/first\n",
                              64);
    write_file(home + ".Qarn/vobrel/vobrel.cfg", damaged, kOldDate);
    write_file(home + ".Qarn/vobrelt/vobrel.cfg", damaged, kOldDate + 1);
    homeBefore = snapshot(home);
    const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
    EXPECT_EQ(0u, out.code);
    EXPECT_FALSE(out.configFailed) << "no write was attempted, so none failed";
    EXPECT_EQ(installed, snapshot(box.target()));
    EXPECT_EQ(homeBefore, snapshot(home)) << describe(snapshot(home));
    restore();
  }
  // ... or the per-user files' directory lies below a regular file.
  {
    SCOPED_TRACE("config directory below a regular file");
    fs::remove_all(home + ".Qarn");
    write_file(home + ".Qarn", "a file, not a directory", kOldDate);
    homeBefore = snapshot(home);
    const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
    ++forced;
    expectInstalledConfigUntouched(out);
  }

  std::printf("[ sweep    ] %d forced failures%s; %s\n", forced,
              tmpElsewhere ? ", the temporary directory on another file system" : "",
              HasFailure() ? "SOME LEFT A DIFFERENCE (see above)"
                           : "every one left the target and the configuration byte-identical");
  RecordProperty("forced_failures", forced);
}

// Every move, rename, temporary name and folder read of a failed run in turn
// fails, the rollback's own too: the run stops at a regular file where a directory must
// go, after four backups. A failure in the run stops it and the target is
// restored exactly; a failure while an original goes back leaves that
// original whole in the backup directory, which then stays and is reported,
// and its path holds nothing of the run's.
TEST_F(FaultSweep, AFailingMoveBackKeepsTheOriginalInTheBackup) { sweepFailingMoves(); }

TEST_F(FaultSweepTmpElsewhere, AFailingMoveBackKeepsTheOriginalInTheBackup) { sweepFailingMoves(); }

void FaultSweep::sweepFailingMoves() {
  write_file(box.at("media"), "a file where a directory must go", kOldDate);
  targetBefore = snapshot(box.target());
  FailingFileSystem::reset();
  ASSERT_EQ(3u, (install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget()).code));
  ASSERT_EQ(targetBefore, snapshot(box.target()));
  ASSERT_EQ(8, FailingFileSystem::seen(FsOp::kMove)) << "four backups and four moves back";
  const int folders = FailingFileSystem::seen(FsOp::kListDir);
  EXPECT_GE(folders, 2) << "the backup tree read to remove the run's files and to restore";
  struct Sweep {
    FsOp op;
    int calls;
  };
  // The eleven copies before the stop and, across file systems, the four
  // moves back each make a temporary name and rename it (a backup across file
  // systems is a copy that is whole at its name or not there).
  // With files without a name, only the copies over originals left in place
  // (four, across file systems) and the moves back take temporary names.
  const int named = FailingFileSystem::seen(FsOp::kRename);
  const int temporaries = FailingFileSystem::seen(FsOp::kUniqueFile);
  EXPECT_EQ(temporaries, !FailingFileSystem::s_unnamed ? named : tmpElsewhere ? 4 + 4 : 0);
  EXPECT_EQ(named, tmpElsewhere ? 11 + 4 : 11);
  int failures = 0, kept = 0;
  // A folder of the backup tree that cannot be read keeps the backup.
  for (const Sweep& sweep :
       {Sweep{FsOp::kMove, 8}, Sweep{FsOp::kRename, named}, Sweep{FsOp::kUniqueFile, temporaries},
        Sweep{FsOp::kListDir, folders}}) {
    const FsOp op = sweep.op;
    const int calls = sweep.calls;
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + ", call " + std::to_string(n));
      FailingFileSystem::failNth(op, n, 2);
      const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
      ++failures;
      if (expectEveryOriginalSafe(out) > 0) ++kept;
    }
    FailingFileSystem::reset();
  }
  // On one file system each move back is one rename through mv; across file
  // systems a failed copy, a failed rename or no temporary name leaves the
  // original in the backup.
  EXPECT_GE(kept, tmpElsewhere ? 12 : 4);
  std::printf(
      "[ sweep    ] %d forced failures of moves, renames, temporary names and folder reads%s, %d "
      "of them "
      "while the originals went back; %s\n",
      failures, tmpElsewhere ? " across file systems" : "", kept,
      HasFailure() ? "SOME LOST AN ORIGINAL (see above)" : "no original was lost");
}

// The target's file system is full at each step of the run in turn: a file
// in the target takes all of its room but a few pages, one more page at a
// time while the small files go in, 32 KiB more at a time through the large
// one, until the run succeeds. Every failed run leaves the tree as before
// (the rollback brings each original back across file systems whole), or
// every original whole in the kept backup.
TEST_F(FaultSweepFullTarget, AFullTargetAtEveryStepLeavesEveryOriginalSafe) {
  const std::string filler = box.at("zz-filler.bin");
  constexpr uint64_t kPage = 4096;
  int failed = 0, kept = 0;
  bool succeeded = false;
  for (uint64_t room = 0; room <= (8u << 20) && !succeeded;
       room += room < 32 * kPage ? kPage : 8 * kPage) {
    SCOPED_TRACE("room " + std::to_string(room));
    std::remove(filler.c_str());
    struct statvfs st;
    ASSERT_EQ(0, ::statvfs(box.target().c_str(), &st));
    const uint64_t available = uint64_t{st.f_bavail} * st.f_frsize;
    ASSERT_GT(available, room);
    {
      FILE* out = std::fopen(filler.c_str(), "wb");
      ASSERT_NE(nullptr, out);
      const std::string chunk(kPage, 'f');
      for (uint64_t left = available - room; left > 0; left -= kPage)
        ASSERT_EQ(kPage, std::fwrite(chunk.data(), 1, kPage, out));
      ASSERT_EQ(0, std::fclose(out));
    }
    set_mtime(filler, kOldDate);
    targetBefore = snapshot(box.target());
    const Outcome out = install_and_record<SweepKit, FailingFileSystem>(kit, box.wtarget());
    if (out.code == 0) {
      succeeded = true;
      EXPECT_EQ(big, read_file(box.at("big.bin")));
      EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
      break;
    }
    ++failed;
    if (expectEveryOriginalSafe(out) > 0) ++kept;
  }
  EXPECT_TRUE(succeeded) << "the run never had room enough";
  EXPECT_GE(failed, 40);
  std::printf("[ sweep    ] a full target at %d steps in turn, %d of them keeping the backup; %s\n",
              failed, kept,
              HasFailure() ? "SOME LOST AN ORIGINAL (see above)" : "no original was lost");
}

}  // namespace
