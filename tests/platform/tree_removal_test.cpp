#include "platform/tree_removal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"

using tolm8_test::path_exists;
using tolm8_test::read_file;
using tolm8_test::ScopedEnv;
using tolm8_test::ScopedTempDir;
using tolm8_test::write_file;

namespace fs = std::filesystem;

namespace {

class TreeRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

  // |dirs| directories of |files| files each below |root|, half of them one
  // level deeper.
  void makeTree(const std::string& root, int dirs, int files) {
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = root + (d % 2 ? "/odd/d" : "/d") + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < files; ++f) write_file(dir + "/f" + std::to_string(f), "x");
    }
  }

  ScopedTempDir m_dir;
};

// Links below the tree, to directories and files outside it and inside it,
// are removed themselves: what they lead to outside stays whole, with one
// thread and with several (a tree large enough for them to start). No child
// process takes part (nothing is found on PATH).
TEST_F(TreeRemovalTest, LinksAreRemovedNeverFollowed) {
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const std::string outside = m_dir.at("outside");
    const std::string tree = m_dir.at("tree");
    fs::create_directories(outside + "/sub");
    write_file(outside + "/file", "keep");
    write_file(outside + "/sub/inner", "keep too");
    makeTree(tree, 40, 10);
    for (const std::string& at : {tree, tree + "/d0", tree + "/odd/d1"}) {
      ASSERT_EQ(0, symlink(outside.c_str(), (at + "/to-outside").c_str()));
      ASSERT_EQ(0, symlink((outside + "/sub").c_str(), (at + "/to-sub").c_str()));
      ASSERT_EQ(0, symlink((outside + "/file").c_str(), (at + "/to-file").c_str()));
      ASSERT_EQ(0, symlink("..", (at + "/to-parent").c_str()));
      ASSERT_EQ(0, symlink("nowhere", (at + "/dangling").c_str()));
    }
    {
      ScopedEnv path("PATH", m_dir.at("no-utilities").c_str());
      EXPECT_TRUE(remove_tree(tree, threads));
    }
    EXPECT_FALSE(path_exists(tree));
    EXPECT_EQ("keep", read_file(outside + "/file"));
    EXPECT_EQ("keep too", read_file(outside + "/sub/inner"));
    EXPECT_TRUE(fs::is_directory(outside + "/sub"));
    fs::remove_all(outside);
  }
}

// The path itself: a link to a directory loses only the link (with a
// trailing slash too); a file goes; a missing path is nothing to do; the
// root and "." or ".." as the last part are refused and left alone.
TEST_F(TreeRemovalTest, ThePathItself) {
  fs::create_directories(m_dir.at("target/sub"));
  write_file(m_dir.at("target/sub/f"), "kept");
  ASSERT_EQ(0, symlink("target", m_dir.at("link").c_str()));
  ASSERT_EQ(0, symlink("target", m_dir.at("link2").c_str()));
  write_file(m_dir.at("file"), "x");

  EXPECT_TRUE(remove_tree(m_dir.at("link")));
  EXPECT_TRUE(remove_tree(m_dir.at("link2") + "/"));
  EXPECT_FALSE(path_exists(m_dir.at("link")));
  EXPECT_FALSE(path_exists(m_dir.at("link2")));
  EXPECT_EQ("kept", read_file(m_dir.at("target/sub/f")));

  EXPECT_TRUE(remove_tree(m_dir.at("file")));
  EXPECT_FALSE(path_exists(m_dir.at("file")));
  EXPECT_TRUE(remove_tree(m_dir.at("missing")));
  EXPECT_TRUE(remove_tree(m_dir.at("missing/below")));

  for (const std::string& refused :
       {std::string("/"), std::string("//"), std::string(), m_dir.at("target/."),
        m_dir.at("target/sub/.."), m_dir.at("target/sub/../")}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(remove_tree(refused));
  }
  EXPECT_EQ("kept", read_file(m_dir.at("target/sub/f")));

  EXPECT_TRUE(remove_tree(m_dir.at("target//")));
  EXPECT_FALSE(path_exists(m_dir.at("target")));
}

// A chain of directories far deeper than the descriptors the process may
// have open (and deeper than any path may be long) goes completely.
TEST_F(TreeRemovalTest, DeeperThanTheDescriptorLimit) {
  constexpr int kDepth = 3000;
  const std::string root = m_dir.at("deep");
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kDepth; ++level) {
      ASSERT_EQ(0, ::mkdirat(fd, "level", 0755)) << level;
      int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
      int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      ASSERT_GE(next, 0) << level;
      fd = next;
    }
    ::close(fd);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit limit = {64, 64};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
      ::_exit(remove_tree(root, threads) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(path_exists(root));
  }
}

// Ten thousand files in two hundred directories, as in the backup of a
// large upgrade, with one thread and with eight: nothing is left.
TEST_F(TreeRemovalTest, LargeTreeLeavesNothing) {
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const std::string tree = m_dir.at("large");
    makeTree(tree, 200, 50);
    EXPECT_TRUE(remove_tree(tree, threads));
    EXPECT_FALSE(path_exists(tree));
  }
  EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

// As an unprivileged user: a directory that may not be read keeps what is in
// it (rm -r -f fails there too) and the tree then stays, but everything else
// goes, an empty unreadable directory included.
TEST_F(TreeRemovalTest, UnreadableDirectoryKeepsItsContentOnly) {
  const std::string tree = m_dir.at("tree");
  makeTree(tree, 300, 2);
  fs::create_directories(tree + "/locked");
  write_file(tree + "/locked/inner", "stays");
  fs::create_directories(tree + "/empty-locked");
  ASSERT_EQ(0, ::chmod(m_dir.str().c_str(), 0755));
  if (tolm8_test::running_as_root()) {
    for (const auto& entry : fs::recursive_directory_iterator(tree))
      ASSERT_EQ(0, ::lchown(entry.path().c_str(), tolm8_test::kNobodyUid, tolm8_test::kNobodyGid));
    ASSERT_EQ(0, ::lchown(tree.c_str(), tolm8_test::kNobodyUid, tolm8_test::kNobodyGid));
  }
  ASSERT_EQ(0, ::chmod((tree + "/locked").c_str(), 0300));
  ASSERT_EQ(0, ::chmod((tree + "/empty-locked").c_str(), 0));

  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const tolm8_test::ChildRun child = tolm8_test::run_unprivileged([&](std::string& note) {
      const bool removed = remove_tree(tree, threads);
      note = "uid " + std::to_string(::getuid()) + ": removed " + std::to_string(removed);
      return removed ? 1 : 0;
    });
    ASSERT_TRUE(child.started) << child.message;
    EXPECT_EQ(0, child.exitCode) << child.message;
  }
  EXPECT_FALSE(path_exists(tree + "/d0"));
  EXPECT_FALSE(path_exists(tree + "/odd"));
  EXPECT_FALSE(path_exists(tree + "/empty-locked"));
  ASSERT_EQ(0, ::chmod((tree + "/locked").c_str(), 0700));
  EXPECT_EQ("stays", read_file(tree + "/locked/inner"));
}

}  // namespace
