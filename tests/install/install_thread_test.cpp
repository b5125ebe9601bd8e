#include "install/install_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "engine_test_util.h"
#include "install/installer.h"

namespace {

using namespace engine_test;

// Returns true |repeat| times, then false.
class CountingBody final : public InstallWorkerBody {
 public:
  explicit CountingBody(int repeat) : m_repeat(repeat) {}
  bool updateProgress() override { return ++calls <= m_repeat; }
  std::atomic<int> calls{0};

 private:
  int m_repeat;
};

TEST(InstallThreadTest, RunsTheBodyUntilItReturnsFalse) {
  CountingBody body(3);
  InstallThread thread;
  EXPECT_EQ(-1, thread.startResult());
  ASSERT_EQ(0, thread.start(&body));
  EXPECT_EQ(0, thread.startResult());
  EXPECT_EQ(0, thread.join());
  EXPECT_EQ(4, body.calls);
  EXPECT_EQ(ESRCH, thread.join());
}

// Asks to be called again forever; its first call waits until the test has
// asked the thread to stop.
class EndlessBody final : public InstallWorkerBody {
 public:
  bool updateProgress() override {
    if (++calls == 1)
      while (!stopIssued) std::this_thread::yield();
    return true;
  }
  std::atomic<int> calls{0};
  std::atomic<bool> stopIssued{false};
};

// stop() ends the loop between two calls of the body, without interrupting
// the call in progress.
TEST(InstallThreadTest, StopEndsTheLoopBetweenRuns) {
  EndlessBody body;
  InstallThread thread;
  ASSERT_EQ(0, thread.start(&body));
  while (body.calls == 0) std::this_thread::yield();
  thread.stop();
  body.stopIssued = true;
  EXPECT_EQ(0, thread.join());
  EXPECT_EQ(1, body.calls);
  // A new start clears the stop request.
  CountingBody again(2);
  ASSERT_EQ(0, thread.start(&again));
  EXPECT_EQ(0, thread.join());
  EXPECT_EQ(3, again.calls);
}

int refuse(PlatformThread&, ThreadBody, void*) { return EAGAIN; }

TEST(InstallThreadTest, AFailedStartIsReturnedAndPublished) {
  set_resource_lang(kLangEnglish);
  ASSERT_FALSE(LoadResString("IDS_INSTALL_ERROR").empty());
  CountingBody body(0);
  InstallProcessData data;
  data.setInstallState(0, L"preparing", 0);
  InstallThread thread(&refuse);
  EXPECT_EQ(EAGAIN, thread.start(&body, &data));
  EXPECT_EQ(EAGAIN, thread.startResult());
  unsigned state = 0;
  std::wstring message;
  int percent = -1;
  data.getInstallState(state, message, percent);
  EXPECT_EQ(87u, state);
  EXPECT_EQ(LoadResString("IDS_INSTALL_ERROR"), message);
  EXPECT_EQ(0, percent);
  EXPECT_EQ(0, body.calls);
  EXPECT_EQ(ESRCH, thread.join());

  // Without a record the failure is only returned, for the caller to publish.
  EXPECT_EQ(EAGAIN, thread.start(&body));
  EXPECT_EQ(EAGAIN, thread.startResult());
  EXPECT_EQ(0, body.calls);
  EXPECT_EQ(ESRCH, thread.join());
}

// A body that stays in its first call until released.
class GateBody final : public InstallWorkerBody {
 public:
  bool updateProgress() override {
    entered = true;
    while (!released) std::this_thread::yield();
    return false;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
};

TEST(InstallThreadTest, ASecondStartWhileRunningIsRefusedAndPublishesNothing) {
  GateBody body;
  InstallProcessData data;
  data.setInstallState(0, L"running", 40);
  InstallThread thread;
  ASSERT_EQ(0, thread.start(&body, &data));
  while (!body.entered) std::this_thread::yield();
  EXPECT_EQ(EBUSY, thread.start(&body, &data));
  unsigned state = 1;
  std::wstring message;
  int percent = 0;
  data.getInstallState(state, message, percent);
  EXPECT_EQ(0u, state);
  EXPECT_EQ(40, percent);
  body.released = true;
  EXPECT_EQ(0, thread.join());
}

// What the wizard does: its dialog runs one installation in updateProgress;
// the main thread follows the shared record until an error or 100, then
// joins, which also waits for a rollback to end.
class DialogBody final : public InstallWorkerBody {
 public:
  explicit DialogBody(InstallProcessData& data) : m_data(data) {}
  bool updateProgress() override {
    Installer installer(0);
    result = installer.run(&m_data);
    ended = true;
    return false;
  }
  unsigned result = 0;
  std::atomic<bool> ended{false};

 private:
  InstallProcessData& m_data;
};

// Reads the record until it shows an error or 100, as the wizard does; also
// stops once the run has ended, so a run that never publishes its end fails
// the test instead of hanging it.
SeenState follow(InstallProcessData& data, const DialogBody& dialog) {
  SeenState s{};
  for (;;) {
    const bool ended = dialog.ended;
    data.getInstallState(s.state, s.message, s.percent);
    if (s.state != 0 || s.percent == 100 || ended) break;
    std::this_thread::yield();
  }
  return s;
}

// What a run on the worker thread left: the state the wizard saw last, the
// join's result and the run's.
struct WorkerRun {
  SeenState seen;
  int joined = -1;
  unsigned result = ~0u;
};

class InstallThreadRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(box.ok()); }

  // Opens a kit of |files| and installs it on the worker thread, followed
  // and joined as the wizard does it.
  WorkerRun runOnWorker(const std::vector<KitFile>& files) {
    WorkerRun run;
    const std::string kitPath = box.root() + "/kit.dkx";
    InstallData kit;
    if (!write_kit(kitPath, files) || kit.open(W(kitPath)) != 0) {
      ADD_FAILURE() << "the kit could not be written and opened";
      return run;
    }
    InstallProcessData data;
    data.init(&kit, box.wtarget());
    DialogBody dialog(data);
    InstallThread thread;
    if (thread.start(&dialog, &data) != 0) {
      ADD_FAILURE() << "the worker did not start";
      return run;
    }
    run.seen = follow(data, dialog);
    run.joined = thread.join();
    run.result = dialog.result;
    return run;
  }

  Sandbox box;
};

TEST_F(InstallThreadRunTest, TheWorkerInstallsTheKit) {
  const WorkerRun run = runOnWorker({{"a.txt", "A", kKitDate}, {"d\\b.txt", "B", kKitDate}});
  const SeenState& s = run.seen;
  EXPECT_EQ(0u, s.state);
  EXPECT_EQ(100, s.percent);
  EXPECT_EQ(LoadResString("IDS_INSTALL_FINISH"), s.message);
  EXPECT_EQ(0, run.joined);
  EXPECT_EQ(0u, run.result);
  EXPECT_EQ("A", read_file(box.at("a.txt")));
  EXPECT_EQ("B", read_file(box.at("d/b.txt")));
  EXPECT_EQ(kKitDate, mtime_of(box.at("d/b.txt")));
}

TEST_F(InstallThreadRunTest, JoinWaitsForTheRollbackAfterAnError) {
  write_file(box.at("old.txt"), "old", kOldDate);
  write_file(box.at("blocked/inside.txt"), "inside", kOldDate);
  set_mtime(box.at("blocked"), kOldDate);
  const Tree before = snapshot(box.target());
  const WorkerRun run = runOnWorker({{"old.txt", "kit", kKitDate},
                                     {"n1/n2/new.txt", "kit", kKitDate},
                                     {"blocked", "kit", kKitDate}});
  const SeenState& s = run.seen;
  EXPECT_EQ(87u, s.state);
  EXPECT_EQ(LoadResString("IDS_INSTALL_ERROR"), s.message);
  EXPECT_EQ(66, s.percent);
  EXPECT_EQ(0, run.joined);
  EXPECT_EQ(87u, run.result);
  EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

}  // namespace
