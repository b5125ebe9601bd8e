// What stands at an entry's path and who else works in the target: a
// directory where a kit file goes, names that a copy under way is about to
// give a file (with copy lanes, decided as a serial run decides them), a
// name that someone else's program takes while its copy is made, and a
// second installation into the same directory, which waits for the first.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine_test_util.h"
#include "failing_file_system.h"
#include "install/installer.h"
#include "tests/support/waiting.h"

namespace {

using namespace engine_test;

using tolm8_test::wait_until;

class InstallerDecisions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(box.ok()); }
  Sandbox box;
};

// A directory, or a link to one, where a kit file goes stops the run with 87
// whatever its date, and the target stays as it was. An entry is kept only
// where a regular file, or a link to one, as new as the kit's or newer
// stands.
TEST_F(InstallerDecisions, AFolderAtAFilesPathStopsTheRunAndOnlyFilesAreKept) {
  const std::string path = box.at("a.cfg");
  const struct {
    const char* what;
    std::function<void()> make;
    unsigned code;
    unsigned long kept;
  } kCases[] = {
      {"a newer directory",
       [&] {
         write_file(path + "/inside.txt", "x", kOldDate);
         set_mtime(path, kNewDate);
       },
       87, 0},
      {"an older directory",
       [&] {
         fs::create_directories(path);
         set_mtime(path, kOldDate);
       },
       87, 0},
      {"a link to a newer directory",
       [&] {
         fs::create_directories(box.root() + "/dir");
         set_mtime(box.root() + "/dir", kNewDate);
         fs::create_symlink(box.root() + "/dir", path);
       },
       87, 0},
      {"a newer file", [&] { write_file(path, "user's", kNewDate); }, 0, 1},
      {"a link to a newer file",
       [&] {
         write_file(box.root() + "/file", "user's", kNewDate);
         fs::create_symlink(box.root() + "/file", path);
       },
       0, 1},
      {"a newer fifo",
       [&] {
         ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
         set_mtime(path, kNewDate);
       },
       0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(box.target());
    fs::remove_all(box.root() + "/dir");
    fs::remove_all(box.root() + "/file");
    fs::create_directories(box.target());
    c.make();
    const Tree before = snapshot(box.target());
    FakeKit kit;
    kit.add("first.cfg", "kit's first", kKitDate);
    kit.add("a.cfg", "kit's a", kKitDate);
    kit.add("last.cfg", "kit's last", kKitDate);
    const RunResult run = run_install(kit, box.wtarget());
    EXPECT_EQ(c.code, run.code);
    EXPECT_EQ(c.kept, run.outcome.kept);
    if (c.code != 0) {
      EXPECT_EQ(c.code, run.end.state);
      EXPECT_EQ(33, run.end.percent);
      EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
    } else {
      EXPECT_EQ(3 - c.kept, run.outcome.installed);
    }
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  }
}

// With four copy lanes every decision is the one of a serial run: a name
// that a copy under way will give a file is not looked at before that copy
// has ended (the file "a" and then "a/b": the directory "a" cannot be made,
// 3), and a directory the run made is a name met ("a/b" and then "a": a
// directory where a file goes, 87), in an existing target and in one the
// run makes.
TEST_F(InstallerDecisions, LanesDecideAndReportAsASerialRunDoes) {
  fs::create_directories(box.at("p"));
  const std::string fresh = box.root() + "/fresh/";
  const struct {
    std::vector<const char*> names;
    std::string target;
    unsigned code;
  } kCases[] = {
      {{"a", "a/b"}, box.target(), 3},
      {{"a", "a/b/c/d"}, box.target(), 3},
      {{"p/x", "p/x/y/z", "p/w"}, box.target(), 3},
      {{"a/b", "a"}, box.target(), 87},
      {{"a/b", "a"}, fresh, 87},
  };
  for (const auto& c : kCases) {
    const Tree before = snapshot(box.target());
    SeenState serial{};
    for (const char* lanes : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.names[0]) + " then " + c.names[1] + " into " + c.target +
                   ", lanes " + lanes);
      tolm8_test::ScopedEnv threads("TOLM8_COPY_THREADS", lanes);
      FakeKit kit;
      for (const char* name : c.names) kit.add(name, std::string("kit's ") + name, kKitDate);
      const RunResult run = run_install(kit, W(c.target));
      EXPECT_EQ(c.code, run.code);
      EXPECT_EQ(c.code, run.end.state);
      if (std::string(lanes) == "1") serial = run.end;
      EXPECT_EQ(serial.percent, run.end.percent);
      EXPECT_EQ(before, snapshot(box.target())) << describe(snapshot(box.target()));
      EXPECT_FALSE(fs::exists(fresh));
    }
  }
}

// Someone else's program puts a file at an entry's path after the entry was
// decided (nothing there) and before its copy takes the name. The copy never
// replaces it unseen: the entry is decided again for that file. A newer one
// is kept and counted so, and no rollback removes it; an older one is backed
// up first, replaced, and back after a rollback. Both ways of naming a copy:
// the link of a file without a name, the rename of a temporary name.
template <class FS>
void decide_a_taken_name_again(const Sandbox& box) {
  for (const long theirs : {kNewDate, kOldDate}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(theirs == kNewDate ? "newer" : "older") +
                   (fails ? ", the run fails later" : ", the run succeeds"));
      fs::remove_all(box.target());
      fs::create_directories(box.target());
      FakeKit kit;
      kit.add("x.cfg", "kit's x", kKitDate);
      kit.add("y.cfg", "kit's y", kKitDate);
      if (fails) {
        kit.add("z.cfg", "never", kKitDate);
        kit.failIndex = 2;
        kit.fault = FakeKit::kFailBeforeWrite;
      }
      kit.beforeCopy = [&](unsigned long index) {
        if (index == 0) write_file(box.at("x.cfg"), "someone else's", theirs);
      };
      const RunResult run = run_install<FakeKit, FS>(kit, box.wtarget());
      EXPECT_EQ(fails ? 87u : 0u, run.code);
      const bool keep = theirs == kNewDate;
      if (!fails) {
        EXPECT_EQ(keep ? 1u : 0u, run.outcome.kept);
        EXPECT_EQ(keep ? 1u : 2u, run.outcome.installed);
        EXPECT_EQ(keep ? "someone else's" : "kit's x", read_file(box.at("x.cfg")));
        EXPECT_EQ("kit's y", read_file(box.at("y.cfg")));
      } else {
        const Tree want = {{"x.cfg", {'f', "someone else's", theirs}}};
        EXPECT_EQ(want, snapshot(box.target())) << describe(snapshot(box.target()));
      }
      EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    }
  }
}

TEST_F(InstallerDecisions, ANameTakenWhileItsCopyIsMadeIsDecidedAgain) {
  {
    SCOPED_TRACE("files without a name where the file system makes them");
    decide_a_taken_name_again<FileSystem>(box);
  }
  if (!FailingFileSystem::s_unnamed) {
    SCOPED_TRACE("temporary names");
    FailingFileSystem::reset();
    decide_a_taken_name_again<FailingFileSystem>(box);
  }
}

// One run, held inside the copy of its first entry until released, on a
// thread of its own. Both entries lie in one directory, so that with lanes
// too the second is not copied before the first: the target stays as it is
// while the run is held.
class HeldRun {
 public:
  explicit HeldRun(const std::wstring& target, unsigned long failIndex = ~0ul) {
    kit.add("a.cfg", "first run's a", kKitDate);
    kit.add("b.cfg", "first run's b", kKitDate);
    kit.failIndex = failIndex;
    kit.fault = FakeKit::kFailBeforeWrite;
    kit.beforeCopy = [this](unsigned long index) {
      if (index != 0) return;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_reached = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_released; });
    };
    data.init(&kit, target);
    m_thread = std::thread([this] { code = BasicInstaller<FakeKit, FileSystem>(0).run(&data); });
  }
  ~HeldRun() {
    release();
    if (m_thread.joinable()) m_thread.join();
  }
  bool waitReached() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_reached; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  unsigned join() {
    release();
    m_thread.join();
    return code;
  }

  FakeKit kit;
  BasicInstallProcessData<FakeKit> data;
  unsigned code = ~0u;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_reached = false;
  bool m_released = false;
  std::thread m_thread;
};

// A second run into the same directory, on a thread of its own, that
// notes whether it was ever seen waiting.
class SecondRun {
 public:
  explicit SecondRun(const std::wstring& target) {
    kit.add("a.cfg", "second run's a", kKitDate);
    kit.add("b.cfg", "second run's b", kKitDate);
    data.init(&kit, target);
    data.setStateObserver([this](unsigned, const std::wstring& message, int) {
      std::lock_guard<std::mutex> lock(m_mutex);
      messages.push_back(message);
    });
    m_thread = std::thread([this] { code = BasicInstaller<FakeKit, FileSystem>(0).run(&data); });
  }
  ~SecondRun() {
    data.setCancel(true);
    if (m_thread.joinable()) m_thread.join();
  }
  bool waiting() {
    unsigned state;
    std::wstring message;
    int percent;
    bool waits = false;
    data.getInstallState(state, message, percent, waits);
    return waits && state == 0 && percent == 0 && message == LoadResString("IDS_WAIT_TARGET");
  }
  unsigned join() {
    m_thread.join();
    return code;
  }

  FakeKit kit;
  BasicInstallProcessData<FakeKit> data;
  std::vector<std::wstring> messages;  // read once the run has ended
  unsigned code = ~0u;

 private:
  std::mutex m_mutex;
  std::thread m_thread;
};

class InstallerLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    set_resource_lang(kLangEnglish);
  }
  Sandbox box;
};

// While one run installs into a directory, a second one into it waits, says
// so, and changes nothing; once the first has ended it decides for what the
// first left (here: as new, so kept). A cancellation while it waits ends it
// at once with 1223 and nothing changed.
TEST_F(InstallerLock, ASecondRunWaitsForTheFirstAndACancelChangesNothing) {
  const std::wstring target = W(box.root() + "/fresh/");
  HeldRun first(target);
  ASSERT_TRUE(first.waitReached());
  const std::string dir = box.root() + "/fresh";
  const Tree held = snapshot(dir);

  {
    SecondRun cancelled(target);
    ASSERT_TRUE(wait_until([&] { return cancelled.waiting(); }));
    EXPECT_EQ(held, snapshot(dir)) << describe(snapshot(dir));
    cancelled.data.setCancel(true);
    EXPECT_EQ(1223u, cancelled.join());
    const SeenState end = state_of(cancelled.data);
    EXPECT_EQ(1223u, end.state);
    EXPECT_EQ(LoadResString("IDS_CANCEL_FINISH"), end.message);
    EXPECT_EQ(0, end.percent);
    EXPECT_TRUE(cancelled.kit.copies.empty());
    EXPECT_EQ(1u, backup_dirs_in(box.tmp()).size()) << "the first run's alone";
    EXPECT_EQ(held, snapshot(dir)) << describe(snapshot(dir));
  }

  SecondRun second(target);
  ASSERT_TRUE(wait_until([&] { return second.waiting(); }));
  EXPECT_TRUE(second.kit.copies.empty());
  EXPECT_EQ(0u, first.join());
  EXPECT_EQ(0u, second.join());
  const InstallOutcome outcome = second.data.outcome();
  EXPECT_EQ(0u, outcome.installed);
  EXPECT_EQ(2u, outcome.kept);
  ASSERT_GE(second.messages.size(), 2u);
  EXPECT_EQ(LoadResString("IDS_WAIT_TARGET"), second.messages[0]);
  EXPECT_EQ(W(box.root() + "/fresh/a.cfg"), second.messages[1]);
  EXPECT_EQ("first run's a", read_file(box.root() + "/fresh/a.cfg"));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

// The first run made the directory and fails: its rollback removes it while
// the second waits. The second then finds its path naming no directory it
// locked, makes it again itself and installs there.
TEST_F(InstallerLock, AWaitingRunMakesAgainTheDirectoryARollbackRemoved) {
  const std::wstring target = W(box.root() + "/fresh/");
  HeldRun first(target, 1);
  ASSERT_TRUE(first.waitReached());
  SecondRun second(target);
  ASSERT_TRUE(wait_until([&] { return second.waiting(); }));
  EXPECT_EQ(87u, first.join());
  EXPECT_EQ(0u, second.join());
  EXPECT_EQ(2u, second.data.outcome().installed);
  EXPECT_EQ("second run's a", read_file(box.root() + "/fresh/a.cfg"));
  EXPECT_EQ("second run's b", read_file(box.root() + "/fresh/b.cfg"));
  EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
}

}  // namespace
