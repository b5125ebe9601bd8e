// An installation killed with SIGKILL: a helper process installs a large kit
// with the engine and stops dead at a chosen point (after the Nth backup move,
// the Nth open of a target, the Nth block written, the Nth directory made, or
// inside the rollback of a failed run), where it is killed. Afterwards every
// file that was in the target before is either in place unchanged or whole in
// the backup directory, at the same relative place; nothing is lost and no
// original is left half-written without a whole copy. Every other file in the
// target is a kit file, whole and with the kit's date (so that a later
// installation decides about it rightly), a temporary name the engine
// made, recognisable by its prefix, or (across file systems, for an original
// with a second name) a further name of an original in the engine's private
// folder, which bears that prefix too. Putting the backup directory back by
// hand (cp -a) restores every original.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "install/rollback.h"
#include "tests/support/isolation.h"

namespace {

using namespace engine_test;

std::string helper_path() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "interrupted_install_helper").string();
}

// Runs the helper with |args| until it reports its first line; kills it
// with SIGKILL when that line is "stopped". Returns the line.
std::string run_and_kill(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  std::vector<char*> argv;
  std::string program = helper_path();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  if (line == "stopped") ::kill(pid, SIGKILL);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  if (line == "stopped" && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
    return "not killed";
  return line;
}

class InterruptedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    // 120 older files in ten directories, each replaced by the kit; one
    // older file the kit replaces with 3 MiB; five newer files kept; 60 new
    // files in new nested directories.
    std::vector<KitFile> files;
    big = tolm8_test::noise(3 * 1048576 + 7, 5);
    write_file(box.at("big.bin"), "user's big", kOldDate);
    files.push_back({"big.bin", big, kKitDate});
    for (unsigned i = 0; i < 120; ++i) {
      const std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
      write_file(box.at(name), "user's " + name + std::string(i, '.'), kOldDate + i);
      files.push_back({name, "kit " + name, kKitDate});
      if (i % 2 == 0) {
        const std::string fresh =
            "n" + std::to_string(i % 6) + "/sub/g" + std::to_string(i) + ".txt";
        files.push_back({fresh, "kit " + fresh, kKitDate});
      }
      // One original has a second name that the kit does not name.
      if (i == 0) {
        ASSERT_EQ(0, ::link(box.at(name).c_str(), box.at("d0/f0-also.txt").c_str()));
      }
      if (i % 24 == 0) {
        const std::string kept = "keep" + std::to_string(i) + ".txt";
        write_file(box.at(kept), "user's newer " + kept, kNewDate);
        files.push_back({kept, "kit " + kept, kKitDate});
      }
    }
    kitPath = box.root() + "/kit.dkx";
    ASSERT_TRUE(write_kit(kitPath, files));
    for (const KitFile& f : files) kitFiles[f.name] = f.data;
    before = snapshot(box.target());
  }

  // Checks the target after a kill: each original in place or in the
  // backup; counts both.
  void expectEveryOriginalSafe(int& inPlace, int& inBackup) {
    inPlace = inBackup = 0;
    const std::vector<std::string> backups = backup_dirs_in(box.tmp());
    ASSERT_LE(backups.size(), 1u);
    const Tree target = snapshot(box.target());
    const Tree backup = backups.empty() ? Tree() : snapshot(box.tmp() + "/" + backups[0]);
    for (const auto& [name, node] : before) {
      if (node.kind == 'd') continue;
      auto here = target.find(name);
      if (here != target.end() && here->second == node) {
        ++inPlace;
        continue;
      }
      auto saved = backup.find(name);
      if (saved != backup.end() && saved->second == node) {
        ++inBackup;
        continue;
      }
      // Stopped between a copy across file systems and the rename that gives
      // it its name: the whole original is under that temporary name in its
      // own directory, in the target or in the backup, and nowhere else.
      const std::string stranded = strandedCopy(name, node, target, box.target());
      const std::string strandedInBackup =
          backups.empty() ? std::string()
                          : strandedCopy(name, node, backup, box.tmp() + "/" + backups[0] + "/");
      if (!stranded.empty() || !strandedInBackup.empty()) {
        m_stranded[stranded.empty() ? strandedInBackup : stranded] =
            stranded.empty() ? box.tmp() + "/" + backups[0] + "/" + name : box.at(name);
        ++inBackup;
        continue;
      }
      ADD_FAILURE() << name << " is neither in place unchanged nor whole in the backup";
    }
    EXPECT_LE(m_stranded.size(), 1u);
    // And the backup holds originals only, each whole, besides at most the
    // temporary name of the one move that was under way.
    int moving = 0;
    for (const auto& [name, node] : backup) {
      if (is_temporary(name)) {
        ++moving;
        continue;
      }
      auto original = before.find(name);
      EXPECT_TRUE(original != before.end() && original->second == node)
          << name << " in the backup is not an original";
    }
    EXPECT_LE(moving, 1);
    // What is not an original in the target is a whole kit file with the
    // kit's date, a temporary name being written, or a further name of an
    // original in the private folder.
    int writing = 0;
    for (const auto& [name, node] : target) {
      auto original = before.find(name);
      if (node.kind == 'd' || (original != before.end() && original->second == node)) continue;
      if (name.find('/') != std::string::npos && is_temporary(name.substr(0, name.find('/')))) {
        bool anOriginal = false;
        for (const auto& entry : before) anOriginal = anOriginal || entry.second == node;
        EXPECT_TRUE(anOriginal) << name << " in the private folder is no original";
        ++m_furtherNames;
        continue;
      }
      if (is_temporary(name)) {
        ++writing;
        continue;
      }
      auto kitFile = kitFiles.find(name);
      EXPECT_TRUE(kitFile != kitFiles.end() && node.kind == 'f' && node.bytes == kitFile->second &&
                  node.mtime == kKitDate)
          << name << " is neither an original nor a whole kit file with the kit's date ("
          << node.bytes.size() << " bytes, dated " << node.mtime << ")";
    }
    // One at a time in each copy lane (one lane: the worker itself).
    EXPECT_LE(writing, static_cast<int>(copy_thread_count()));
  }

  // The path (|root| + name) of a temporary name of |tree| beside |name|
  // that holds the whole original |node|, or "".
  static std::string strandedCopy(const std::string& name, const Node& node, const Tree& tree,
                                  const std::string& root) {
    const std::string dir = fs::path(name).parent_path().string();
    for (const auto& [other, otherNode] : tree) {
      if (is_temporary(other) && fs::path(other).parent_path().string() == dir && otherNode == node)
        return root + other;
    }
    return std::string();
  }

  static bool is_temporary(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.rfind(N(kTemporaryPrefix), 0) == 0;
  }

  // Puts the backup back the way the README tells, then checks that every
  // original is in place; clears the temporary directory and rebuilds the
  // target for the next run.
  void restoreByHandAndReset() {
    // The README's one exception: an original missing from both places is
    // the temporary name beside its place that holds it; it is renamed back.
    for (const auto& [temporary, original] : m_stranded)
      EXPECT_EQ(0, std::rename(temporary.c_str(), original.c_str())) << temporary;
    m_stranded.clear();
    // The private folder holds further names of originals only: it goes.
    for (const auto& entry : fs::directory_iterator(box.target()))
      if (entry.is_directory() && is_temporary(entry.path().string())) fs::remove_all(entry.path());
    for (const std::string& dir : backup_dirs_in(box.tmp())) {
      const std::string command = "cp -a '" + box.tmp() + "/" + dir + "/.' '" + box.target() +
                                  "' && rm -r '" + box.tmp() + "/" + dir + "'";
      EXPECT_EQ(0, std::system(command.c_str()));
    }
    const Tree target = snapshot(box.target());
    for (const auto& [name, node] : before) {
      auto here = target.find(name);
      EXPECT_TRUE(here != target.end() && here->second == node) << name << " not restored";
    }
    // Emptied, not removed: it may be a mount point.
    for (const auto& entry : fs::directory_iterator(box.tmp())) fs::remove_all(entry.path());
    fs::remove_all(box.target());
    fs::create_directories(box.target());
    for (const auto& [name, node] : before) {
      if (node.kind == 'd') fs::create_directories(box.at(name));
      if (node.kind == 'f') write_file(box.at(name), node.bytes, node.mtime);
    }
    fs::remove(box.at("d0/f0-also.txt"));
    ASSERT_EQ(0, ::link(box.at("d0/f0.txt").c_str(), box.at("d0/f0-also.txt").c_str()));
    ASSERT_EQ(before, snapshot(box.target()));
  }

  // |backupsAreCopies|: the temporary directory is on another file system.
  void killAtEveryPoint(bool backupsAreCopies = false);

  Sandbox box;
  std::string kitPath, big;
  std::map<std::string, std::string> kitFiles;  // name -> data
  Tree before;
  // Temporary names found holding a whole original -> the original's path.
  std::map<std::string, std::string> m_stranded;
  // Further names of originals found in the private folder, over all points.
  int m_furtherNames = 0;
};

TEST_F(InterruptedRun, EveryOriginalIsInPlaceOrWholeInTheBackup) { killAtEveryPoint(); }

// The same with the temporary directory on a file system of its own (a
// tmpfs, as root): every backup and every move back is a copy across file
// systems, made by the engine itself.
TEST_F(InterruptedRun, EveryOriginalIsSafeWithTheTemporaryDirectoryElsewhere) {
  tolm8_test::ScopedTmpfs tmp(box.tmp(), 64ul << 20);
  if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
  killAtEveryPoint(true);
}

void InterruptedRun::killAtEveryPoint(bool backupsAreCopies) {
  ASSERT_TRUE(fs::exists(helper_path())) << helper_path();
  struct Point {
    std::vector<std::string> stop;  // where the helper stops: op, n [, failing op, n]
    int minInBackup;                // originals known to be only in the backup then
  };
  const Point points[] = {
      {{"move", "1"}, 1},      // the first original moved away, nothing copied
      {{"create", "1"}, 1},    // an empty temporary beside where the first original was
      {{"write", "1"}, 1},     // 1 MiB of 3 MiB, under the temporary name
      {{"write", "60"}, 30},   // in the middle of the run
      {{"mkdir", "3"}, 1},     // just after a new directory
      {{"move", "121"}, 121},  // the last original moved away
      {{"move", "40", "write", "150"}, 1},  // the rollback of a failed run, half way
      {{"rmdir", "1", "write", "150"}, 0},  // the rollback, once the backup directory went
  };
  for (const Point& p : points) {
    std::string what;
    for (const std::string& s : p.stop) what += s + " ";
    SCOPED_TRACE(what);
    std::vector<std::string> args = {kitPath, box.target()};
    args.insert(args.end(), p.stop.begin(), p.stop.end());
    ASSERT_EQ("stopped", run_and_kill(args));
    int inPlace = 0, inBackup = 0;
    expectEveryOriginalSafe(inPlace, inBackup);
    // Across file systems an original is copied into the backup and stays in
    // place until the run's file replaces it, on a copy lane that may be
    // behind the worker: then only the total below tells.
    if (!backupsAreCopies) {
      EXPECT_GE(inBackup, p.minInBackup);
    }
    EXPECT_EQ(127, inPlace + inBackup);
    restoreByHandAndReset();
  }
  // Across file systems the original with two names got a further one while
  // it waited to be replaced.
  if (backupsAreCopies) {
    EXPECT_GT(m_furtherNames, 0);
  }
  // Left to run, the same helper ends the installation.
  EXPECT_EQ("ended 0", run_and_kill({kitPath, box.target(), "move", "100000"}));
  EXPECT_EQ(big, read_file(box.at("big.bin")));
}

}  // namespace
