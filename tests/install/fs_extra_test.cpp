/*
 * Checks path classification, file identity and date, private directory creation, and the cleanup
 * of paths that do not exist yet. Each test builds its own Sandbox and fills it through the
 * standard library or direct system calls, so the expected state does not depend on the functions
 * under test. W() then converts the narrow sandbox path for the call being checked.
 */
#include "platform/fs_extra.h"

#include <gtest/gtest.h>

#include "engine_test_util.h"

namespace {

using namespace engine_test;

// path_kind reports a link as a link, while is_directory and is_regular_file follow it: "dirlink"
// is kPathSymlink and still counts as a directory.
TEST(FsExtraTest, PathKindLooksAtThePathItself) {
  Sandbox box;
  ASSERT_TRUE(box.ok());
  write_file(box.at("file"), "f", kOldDate);
  fs::create_directories(box.at("dir"));
  fs::create_symlink(box.at("dir"), box.at("dirlink"));
  fs::create_symlink(box.at("file"), box.at("filelink"));
  fs::create_symlink(box.at("nowhere"), box.at("dangling"));
  ASSERT_EQ(0, ::mkfifo(box.at("pipe").c_str(), 0600));
  const struct {
    const char* name;
    PathKind kind;
    bool directory;
    bool regular;
  } kCases[] = {
      {"file", kPathFile, false, true},         {"dir", kPathDirectory, true, false},
      {"dirlink", kPathSymlink, true, false},   {"filelink", kPathSymlink, false, true},
      {"dangling", kPathSymlink, false, false}, {"pipe", kPathOther, false, false},
      {"missing", kPathNone, false, false},     {"file/below", kPathNone, false, false},
  };
  // "file/below" passes through a regular file, which the system reports as ENOTDIR rather than
  // ENOENT; both must come out as kPathNone.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = W(box.at(c.name));
    EXPECT_EQ(c.kind, path_kind(path));
    EXPECT_EQ(c.directory, is_directory(path));
    EXPECT_EQ(c.regular, is_regular_file(path));
  }
  EXPECT_EQ(kPathNone, path_kind(L""));
  EXPECT_FALSE(is_directory(L""));
}

// Two names of one file agree in device and inode (a hard link, a link
// followed), other files do not; the date is the last-write time, and a
// final link is followed only when asked.
TEST(FsExtraTest, PathStatusTellsIdentityKindAndDate) {
  Sandbox box;
  ASSERT_TRUE(box.ok());
  write_file(box.at("file"), "f", kOldDate);
  write_file(box.at("other"), "o", kNewDate);
  ASSERT_EQ(0, ::link(box.at("file").c_str(), box.at("hard").c_str()));
  // The relative target resolves against the link's own directory, so it finds "file" whatever the
  // working directory is.
  fs::create_symlink("file", box.at("link"));
  PathStatus file, hard, followed, link, other;
  ASSERT_TRUE(path_status(W(box.at("file")), false, file));
  ASSERT_TRUE(path_status(W(box.at("hard")), false, hard));
  ASSERT_TRUE(path_status(W(box.at("link")), true, followed));
  ASSERT_TRUE(path_status(W(box.at("link")), false, link));
  ASSERT_TRUE(path_status(W(box.at("other")), false, other));
  EXPECT_EQ(kPathFile, file.kind);
  EXPECT_EQ(kOldDate, file.lastWrite);
  EXPECT_EQ(kNewDate, other.lastWrite);
  for (const PathStatus* same : {&hard, &followed}) {
    EXPECT_EQ(file.device, same->device);
    EXPECT_EQ(file.inode, same->inode);
  }
  EXPECT_EQ(kPathFile, followed.kind);
  EXPECT_EQ(kPathSymlink, link.kind);
  // Comparing inodes alone is enough here, because these names share one directory and so one file
  // system.
  EXPECT_NE(file.inode, link.inode);
  EXPECT_NE(file.inode, other.inode);
  PathStatus none;
  EXPECT_FALSE(path_status(W(box.at("missing")), true, none));
  EXPECT_FALSE(path_status(L"", false, none));
}

TEST(FsExtraTest, PrivateDirectoryIsOneNewDirectoryOfMode0700) {
  Sandbox box;
  ASSERT_TRUE(box.ok());
  // With no umask, the mode on disk is the mode requested; a umask of 077 would turn a wrong 0777
  // into 0700 and hide it. The umask is process-wide, so it is restored right after the call, and
  // EXPECT lets that line run even on failure.
  const mode_t old = ::umask(0);
  EXPECT_EQ(kMakeDirCreated, make_private_directory(W(box.at("private"))));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(0, ::lstat(box.at("private").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);

  // mkdir(2) does not follow a final link, so a dangling one counts as existing and its target
  // must not appear.
  fs::create_symlink(box.at("elsewhere"), box.at("dangling"));
  write_file(box.at("file"), "f", kOldDate);
  EXPECT_EQ(kMakeDirExists, make_private_directory(W(box.at("private"))));
  EXPECT_EQ(kMakeDirExists, make_private_directory(W(box.at("dangling"))));
  EXPECT_FALSE(fs::exists(box.at("elsewhere")));
  EXPECT_EQ(kMakeDirExists, make_private_directory(W(box.at("file"))));
  // Parents are never made.
  EXPECT_EQ(kMakeDirFailed, make_private_directory(W(box.at("no/parent"))));
  EXPECT_FALSE(fs::exists(box.at("no")));
  EXPECT_EQ(kMakeDirFailed, make_private_directory(W(box.at("file/below"))));
  EXPECT_EQ(kMakeDirFailed, make_private_directory(L""));
}

// The missing tail of a path loses its "." and ".." parts by their text;
// the part that exists keeps a ".." for the system to resolve (through a
// link, it is not the text's parent).
TEST(FsExtraTest, NormalizeNewPathResolvesOnlyTheMissingTail) {
  Sandbox box;
  ASSERT_TRUE(box.ok());
  const std::string w = box.root() + "/w";
  fs::create_directories(w + "/have");
  fs::create_directories(box.root() + "/elsewhere");
  // The system resolves "link/.." to the sandbox root, but by text it would be w.
  fs::create_symlink(box.root() + "/elsewhere", w + "/link");
  // In "/x/../../t" the missing x cancels the first ".."; the second has nothing left to cancel
  // and stays, giving "/../t".
  const struct {
    std::string given;
    std::string want;
  } kCases[] = {
      {w + "/new/../t", w + "/t"},
      {w + "/new/../t/", w + "/t/"},
      {w + "/new/a/../../t/./u", w + "/t/u"},
      {w + "/./have//new/", w + "/have/new/"},
      {w + "/x/../../t", w + "/../t"},
      {w + "/link/../t", w + "/link/../t"},
      {w + "/have/../t", w + "/have/../t"},
      {"/", "/"},
  };
  for (const auto& c : kCases) EXPECT_EQ(W(c.want), normalize_new_path(W(c.given))) << c.given;
  EXPECT_EQ(L"", normalize_new_path(L""));
}

}  // namespace
