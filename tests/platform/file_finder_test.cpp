#include "platform/file_finder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/files.h"
#include "tests/support/isolation.h"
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
  std::map<std::wstring, unsigned> want = {{L".", 16},      {L"..", 16}, {L"file.txt", 0},
                                           {L".hidden", 0}, {L"a*b", 0}, {L"axb", 0},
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

// A name is a name: wildcard characters and the backslash stand for
// themselves, where a walk would take them as a pattern.
TEST_F(FileFinderTest, ExistsTakesTheNameLiterally) {
  for (const char* name : {"readme[1].html", "q?", "x]y", "back\\slash", "abc", "[", "]"})
    write_file(m_dir.at(name), "x");
  const struct {
    const char* name;
    bool want;
  } kCases[] = {
      {"readme[1].html", true},
      {"readme1.html", false},  // a pattern would match only this
      {"a*b", true},
      {"a*c", false},  // a pattern would match abc
      {"q?", true},
      {"a?c", false},  // a pattern would match abc
      {"*", false},
      {"?", false},
      {"x]y", true},
      {"[", true},
      {"]", true},
      {"[ab]bc", false},  // a pattern would match abc
      {"back\\slash", true},
      {"backslash", false},  // a pattern would match neither
      {"\\abc", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, FileFinder::exists(m_dir.wat(c.name))) << c.name;
}

// Without wildcard characters the literal test answers exactly as a walk
// whose pattern is the path: links followed, a trailing "/" or a lone
// leading one finds nothing, and the directory must be listable. Tried as an
// unprivileged user, for whom a directory of mode 0311 can be searched but
// not listed.
TEST_F(FileFinderTest, ExistsAnswersAsAWalkForPlainPaths) {
  ASSERT_EQ(0, symlink("nowhere", m_dir.at("dangling").c_str()));
  ASSERT_EQ(0, symlink("file.txt", m_dir.at("to-file").c_str()));
  ASSERT_EQ(0, symlink("sub", m_dir.at("to-sub").c_str()));
  std::filesystem::create_directories(m_dir.at("locked"));
  write_file(m_dir.at("locked/inside.txt"), "x");
  std::filesystem::create_directories(m_dir.at("same/same"));
  if (tolm8_test::running_as_root()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.path()))
      ASSERT_EQ(0, ::lchown(entry.path().c_str(), tolm8_test::kNobodyUid, tolm8_test::kNobodyGid));
    ASSERT_EQ(0, ::chown(m_dir.str().c_str(), tolm8_test::kNobodyUid, tolm8_test::kNobodyGid));
  }
  ASSERT_EQ(0, ::chmod(m_dir.at("locked").c_str(), 0311));
  const struct {
    std::string path;
    bool want;
  } kCases[] = {
      {m_dir.at("file.txt"), true},
      {m_dir.at("sub"), true},
      {m_dir.at("sub/"), false},
      {m_dir.at("missing"), false},
      {m_dir.at("dangling"), false},
      {m_dir.at("to-file"), true},
      {m_dir.at("to-sub"), true},
      {m_dir.at("to-sub/"), false},
      {m_dir.at("nodir/file.txt"), false},
      {m_dir.at("file.txt/x"), false},
      {m_dir.at("."), true},
      {m_dir.at(".."), true},
      {m_dir.at(".hidden"), true},
      {m_dir.at("locked"), true},
      {m_dir.at("locked/inside.txt"), false},  // stat would find it; a walk cannot
      {m_dir.str() + "//file.txt", true},
      {"/tmp", false},
      {"//tmp", true},
      {"/", false},
      {"", false},
      {"same", true},  // relative: "same" within "same"
      {"sub", false},
  };
  ScopedCwd cwd(m_dir.str());
  const tolm8_test::ChildRun run = tolm8_test::run_unprivileged([&](std::string& note) {
    int failures = 0;
    FileFinder finder;
    for (const auto& c : kCases) {
      const std::wstring path = widen_ascii(c.path);
      const bool walk = finder.reset(path);
      const bool literal = FileFinder::exists(path);
      if (walk != c.want || literal != c.want) {
        note += c.path + ": walk " + std::to_string(walk) + ", exists " + std::to_string(literal) +
                "; ";
        ++failures;
      }
    }
    return failures;
  });
  ASSERT_TRUE(run.started) << run.message;
  EXPECT_EQ(0, run.exitCode) << run.message;
}

}  // namespace
