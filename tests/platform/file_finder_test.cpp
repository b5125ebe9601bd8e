#include "platform/file_finder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/files.h"
#include "tests/support/scoped.h"

using tolm8_test::ScopedCwd;
using tolm8_test::ScopedTempDir;
using tolm8_test::widen_ascii;
using tolm8_test::write_file;

namespace {

class FileFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    write_file(m_dir.at("file.txt"), "x");
    write_file(m_dir.at(".hidden"), "x");
    write_file(m_dir.at("a*b"), "x");
    write_file(m_dir.at("axb"), "x");
    std::filesystem::create_directory(m_dir.at("sub"));
  }

  // Every match of |pattern|, name to attributes; a name seen twice fails.
  std::map<std::wstring, unsigned> walk(const std::string& pattern) {
    std::map<std::wstring, unsigned> found;
    FileFinder finder;
    for (bool more = finder.reset(widen_ascii(pattern)); more; more = finder.next()) {
      bool fresh = found.emplace(finder.name(), finder.attributes()).second;
      EXPECT_TRUE(fresh) << "seen twice in " << pattern;
    }
    EXPECT_EQ(L"", finder.name());
    return found;
  }

  ScopedTempDir m_dir;
};

size_t openDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(FileFinderTest, FullPathIsAnExistenceTest) {
  FileFinder finder;
  ASSERT_TRUE(finder.reset(m_dir.wat("file.txt")));
  EXPECT_EQ(L"file.txt", finder.name());
  EXPECT_EQ(0u, finder.attributes());

  ASSERT_TRUE(finder.reset(m_dir.wat("sub")));
  EXPECT_EQ(L"sub", finder.name());
  EXPECT_EQ(16u, finder.attributes());

  // The directory opens, the name is not there: the stream runs to its end.
  EXPECT_FALSE(finder.reset(m_dir.wat("missing")));
  EXPECT_EQ(L"", finder.name());
  EXPECT_EQ(0u, finder.attributes());
  EXPECT_FALSE(finder.next());

  EXPECT_FALSE(finder.reset(m_dir.wat("nodir/file.txt")));
  EXPECT_FALSE(finder.reset(m_dir.wat("file.txt/x")));
}

TEST_F(FileFinderTest, StarWalksEveryEntryOnce) {
  std::map<std::wstring, unsigned> want = {{L".", 16},      {L"..", 16},     {L"file.txt", 0},
                                           {L".hidden", 0}, {L"a*b", 0},     {L"axb", 0},
                                           {L"sub", 16}};
  EXPECT_EQ(want, walk(m_dir.at("*")));
}

TEST_F(FileFinderTest, NamePatternsWorkAsInTheShell) {
  const struct {
    const char* pattern;
    std::map<std::wstring, unsigned> want;
  } kCases[] = {
      {"*.txt", {{L"file.txt", 0}}},
      {"a?b", {{L"a*b", 0}, {L"axb", 0}}},
      {"a\\*b", {{L"a*b", 0}}},  // the backslash quotes the star
      {"a\\xb", {{L"axb", 0}}},
      {"[s]*", {{L"sub", 16}}},
      {".*", {{L".", 16}, {L"..", 16}, {L".hidden", 0}}},
      {"", {}},  // the pattern ends in "/"
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, walk(m_dir.at(c.pattern))) << c.pattern;
  }
}

TEST_F(FileFinderTest, PatternWithOnlyALeadingSlashHasNoDirectory) {
  // "/tmp" exists, but its directory part is empty and cannot be opened.
  FileFinder finder;
  EXPECT_FALSE(finder.reset(L"/tmp"));
  EXPECT_FALSE(finder.reset(L"/"));
  EXPECT_TRUE(finder.reset(L"//tmp"));
  EXPECT_EQ(16u, finder.attributes());
}

TEST_F(FileFinderTest, PatternWithoutSlashIsDirectoryAndName) {
  ScopedCwd cwd(m_dir.str());
  std::filesystem::create_directories("same/same");
  FileFinder finder;
  EXPECT_TRUE(finder.reset(L"same"));
  EXPECT_EQ(L"same", finder.name());
  EXPECT_FALSE(finder.reset(L"sub"));  // "sub" holds no "sub"
}

TEST_F(FileFinderTest, UnreadableMatchStopsButLeavesTheStreamOpen) {
  ASSERT_EQ(0, symlink("nowhere", m_dir.at("dangling").c_str()));
  FileFinder finder;
  EXPECT_FALSE(finder.reset(m_dir.wat("dangling")));
  EXPECT_EQ(L"dangling", finder.name());
  EXPECT_EQ(0u, finder.attributes());
  EXPECT_FALSE(finder.next());  // then the end
  EXPECT_EQ(L"", finder.name());
}

TEST_F(FileFinderTest, OneStreamAtATime) {
  size_t before = openDescriptors();
  {
    FileFinder finder;
    ASSERT_TRUE(finder.reset(m_dir.wat("*")));
    ASSERT_TRUE(finder.reset(m_dir.wat("*")));
    EXPECT_EQ(before + 1, openDescriptors());
    finder.close();
    EXPECT_EQ(before, openDescriptors());
    EXPECT_EQ(L"", finder.name());
    EXPECT_EQ(0u, finder.attributes());
    EXPECT_FALSE(finder.next());
    ASSERT_TRUE(finder.reset(m_dir.wat("sub")));
  }
  EXPECT_EQ(before, openDescriptors());
}

}  // namespace
