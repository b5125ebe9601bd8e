// The copy lanes: one thread and four give the same tree and publish the same
// states; a copy failing in a lane while others copy, and a cancellation in
// the middle of a run, roll everything back; repeated names and names that
// meet through a link come out as in a serial run.
#include "install/copy_lanes.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine_test_util.h"
#include "failing_file_system.h"
#include "install/installer.h"
#include "tests/support/scoped.h"

namespace {

using namespace engine_test;
using tolm8_test::ScopedEnv;

using FakeData = BasicInstallProcessData<FakeKit>;

using LaneKit = config::InstallData<LZCompressor, FailingFileSystem>;

struct LaneRun : RunResult {
  // Every state the run published, in order.
  std::vector<std::tuple<unsigned, std::wstring, int>> states;
};

LaneRun run_with(LaneKit& kit, const std::wstring& target, const char* threads) {
  ScopedEnv lanes("TOLM8_COPY_THREADS", threads);
  LaneRun run;
  static_cast<RunResult&>(run) = run_install<LaneKit, FailingFileSystem>(
      kit, target, [&run](BasicInstallProcessData<LaneKit>& data) {
        data.setStateObserver([&run](unsigned state, const std::wstring& message, int percent) {
          run.states.push_back({state, message, percent});
        });
      });
  return run;
}

class CopyLanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    FailingFileSystem::reset();
    // Many directories, some new and nested, some existing with older files
    // to replace and newer ones to keep; a name repeated three times with
    // rising dates; one met again through a link to the target; a block of
    // large files that keep the lanes busy.
    for (int d = 0; d < 24; ++d) {
      const std::string dir = (d % 3 == 0 ? "old" : "new/deep") + std::to_string(d) + "/";
      for (unsigned f = 0; f < 12; ++f)
        files.push_back({dir + "f" + std::to_string(f) + ".cfg",
                         "kit " + dir + std::to_string(f) + std::string(f * 97, 'k'), kKitDate});
      if (d % 3 == 0) {
        write_file(box.at(dir + "f1.cfg"), "user's older", kOldDate);
        write_file(box.at(dir + "f2.cfg"), "user's newer", kNewDate);
      }
    }
    for (unsigned b = 0; b < 4; ++b)
      files.push_back(
          {"big/b" + std::to_string(b), tolm8_test::noise(1048576 + 999 * b, b), kKitDate});
    files.push_back({"twice.cfg", "first", kKitDate});
    files.push_back({"new/deep1/f0.cfg", "again, older than the first", kKitDate - 10});
    files.push_back({"twice.cfg", "second", kKitDate + 1});
    files.push_back({"lnk/twice.cfg", "through the link", kKitDate + 2});
    files.push_back({"old0/f1.cfg", "again", kKitDate + 5});
    files.push_back({"twice.cfg", "third", kKitDate + 1});
    write_file(box.at("twice.cfg"), "user's twice", kOldDate);
    fs::create_symlink(".", box.at("lnk"));
    before = snapshot(box.target());
    const std::string path = box.root() + "/kit.dkx";
    ASSERT_TRUE(write_kit(path, files));
    ASSERT_EQ(0u, kit.open(W(path)));
  }

  void expectAsBefore(const LaneRun& run) {
    EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    EXPECT_TRUE(run.outcome.keptBackupDir.empty());
    EXPECT_EQ(1, FailingFileSystem::s_openHandles) << "only the kit's own file is open";
  }

  Sandbox box;
  std::vector<KitFile> files;
  Tree before;
  LaneKit kit;
};

TEST(CopyThreadCountTest, ComesFromTheEnvironmentOrTheCores) {
  unsigned fallback = 0;
  {
    ScopedEnv unset("TOLM8_COPY_THREADS", nullptr);
    fallback = copy_thread_count();
  }
  EXPECT_GE(fallback, 1u);
  EXPECT_LE(fallback, 4u);
  const struct {
    const char* value;
    unsigned want;
  } kCases[] = {{"1", 1},         {"4", 4},         {"7", 7},         {"64", 64},
                {"0", fallback},  {"65", fallback}, {"-2", fallback}, {"two", fallback},
                {"3x", fallback}, {"", fallback}};
  for (const auto& c : kCases) {
    ScopedEnv env("TOLM8_COPY_THREADS", c.value);
    EXPECT_EQ(c.want, copy_thread_count()) << "'" << c.value << "'";
  }
}

// Without the variable the lanes are the cores the process may run on (its
// affinity, as under taskset), not all the cores the machine has online.
TEST(CopyThreadCountTest, CountsTheCoresTheProcessMayRunOn) {
  ScopedEnv unset("TOLM8_COPY_THREADS", nullptr);
  cpu_set_t all;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
  std::vector<size_t> cpus;
  for (size_t cpu = 0; cpu < static_cast<size_t>(CPU_SETSIZE); ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  for (const size_t allowed : {size_t{1}, size_t{2}}) {
    if (cpus.size() < allowed) GTEST_SKIP() << "fewer than " << allowed << " cores to run on";
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t n = 0; n < allowed; ++n) CPU_SET(cpus[n], &some);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof some, &some));
    EXPECT_EQ(allowed, usable_cores());
    EXPECT_EQ(allowed, copy_thread_count());
    ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
  }
}

// One thread and four: the same tree, the same outcome, the same states in
// the same order, and the repeated names decided as one after the other.
TEST_F(CopyLanesTest, OneThreadAndFourGiveTheSameTreeAndStates) {
  const LaneRun serial = run_with(kit, box.wtarget(), "1");
  ASSERT_EQ(0u, serial.code);
  const Tree installed = snapshot(box.target());
  // The copy through the link is newer than the third: the third is kept out.
  EXPECT_EQ("through the link", read_file(box.at("twice.cfg")));
  EXPECT_EQ(kKitDate + 2, mtime_of(box.at("twice.cfg")));
  EXPECT_EQ("kit new/deep1/0", read_file(box.at("new/deep1/f0.cfg")));
  EXPECT_EQ("again", read_file(box.at("old0/f1.cfg")));
  EXPECT_EQ("user's newer", read_file(box.at("old0/f2.cfg")));
  EXPECT_EQ(0, FailingFileSystem::s_openHandles - 1);
  EXPECT_EQ(100, serial.end.percent);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    rebuild(before, box.target());
    const LaneRun lanes = run_with(kit, box.wtarget(), "4");
    ASSERT_EQ(0u, lanes.code);
    EXPECT_EQ(installed, snapshot(box.target())) << describe(snapshot(box.target()));
    EXPECT_EQ(serial.states, lanes.states);
    EXPECT_EQ(serial.outcome.installed, lanes.outcome.installed);
    EXPECT_EQ(serial.outcome.kept, lanes.outcome.kept);
    EXPECT_EQ(serial.end.message, lanes.end.message);
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    EXPECT_EQ(1, FailingFileSystem::s_openHandles);
  }
}

// The Nth write of the run fails in whichever lane makes it while the others
// copy: every time the run reports the write's code and the tree is as it
// was, nothing of the run left open or behind.
TEST_F(CopyLanesTest, AWriteFailingInALaneRollsEverythingBack) {
  const LaneRun clean = run_with(kit, box.wtarget(), "4");
  ASSERT_EQ(0u, clean.code);
  const int writes = FailingFileSystem::seen(FsOp::kWrite);
  ASSERT_GT(writes, 250);
  for (int n : {1, 2, 17, writes / 2, writes - 3, writes}) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
    rebuild(before, box.target());
    FailingFileSystem::failNth(FsOp::kWrite, n, 112);
    const LaneRun run = run_with(kit, box.wtarget(), "4");
    EXPECT_EQ(112u, run.code);
    EXPECT_EQ(112u, run.end.state);
    EXPECT_LT(run.end.percent, 100);
    expectAsBefore(run);
  }
}

// A cancellation half way, and one during the very last copy (the kit's last
// entry is kept, so the worker has handed over everything): the copies under way end, then the run
// rolls back and publishes the cancellation.
TEST_F(CopyLanesTest, ACancellationWhileLanesCopyRollsEverythingBack) {
  ScopedEnv lanes("TOLM8_COPY_THREADS", "4");
  for (size_t at : {files.size() / 2, files.size() - 2}) {
    SCOPED_TRACE(at);
    FakeKit fake;
    for (const KitFile& f : files) fake.add(f.name, f.data, f.date);
    fake.cancelIndex = at;
    const RunResult run =
        run_install(fake, box.wtarget(), [&fake](FakeData& data) { fake.status = &data; });
    EXPECT_EQ(1223u, run.code);
    SeenState end = run.end;
    EXPECT_EQ(1223u, end.state);
    EXPECT_GE(end.percent, static_cast<int>(at * 100 / files.size()));
    EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  }
}

}  // namespace
