#include "platform/fs_extra.h"

#include <gtest/gtest.h>

#include "engine_test_util.h"

namespace {

using namespace engine_test;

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
      {"file", kPathFile, false, true},          {"dir", kPathDirectory, true, false},
      {"dirlink", kPathSymlink, true, false},    {"filelink", kPathSymlink, false, true},
      {"dangling", kPathSymlink, false, false},  {"pipe", kPathOther, false, false},
      {"missing", kPathNone, false, false},      {"file/below", kPathNone, false, false},
  };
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

TEST(FsExtraTest, PrivateDirectoryIsOneNewDirectoryOfMode0700) {
  Sandbox box;
  ASSERT_TRUE(box.ok());
  const mode_t old = ::umask(0);
  EXPECT_EQ(kMakeDirCreated, make_private_directory(W(box.at("private"))));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(0, ::lstat(box.at("private").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);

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

}  // namespace
