/*
 * Checks functions that cut, trim, join and split paths as plain text; no file is created for
 * them. Rows of expected values run first on a narrow string, then on its widened copy, so both
 * forms must agree. Splitting loses repeated and trailing separators, so only joining is checked
 * as a way back.
 */
#include "platform/path_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using tolm8_test::widen_ascii;

// Each case holds for narrow and wide paths alike.
TEST(PathParts, FolderLeafJoinAndTrailingSeparator) {
  // The folder is cut at the last separator, while trimming takes the whole trailing run: "/w//"
  // has folder "/w/" but trims to "/w". Root stays "/" in both.
  struct Case {
    const char* path;
    const char* folder;
    const char* leaf;
    const char* trimmed;
  } const cases[] = {
      {"/w/t/a.txt", "/w/t", "a.txt", "/w/t/a.txt"},
      {"/a.txt", "/", "a.txt", "/a.txt"},
      {"a.txt", ".", "a.txt", "a.txt"},
      {"rel/a", "rel", "a", "rel/a"},
      {"/w/t/", "/w/t", "", "/w/t"},
      {"/w//", "/w/", "", "/w"},
      {"/", "/", "", "/"},
      {"//", "/", "", "/"},
      {"", ".", "", ""},
  };
  for (const Case& c : cases) {
    const std::string path = c.path;
    EXPECT_EQ(c.folder, folder_of(path)) << path;
    EXPECT_EQ(c.folder, folder_view(path)) << path;
    EXPECT_EQ(c.leaf, leaf_of(path)) << path;
    EXPECT_EQ(c.leaf, leaf_view(path)) << path;
    EXPECT_EQ(c.trimmed, without_trailing_separator(path)) << path;
    const std::wstring wide = widen_ascii(path);
    EXPECT_EQ(widen_ascii(c.folder), folder_of(wide)) << path;
    EXPECT_EQ(widen_ascii(c.leaf), leaf_of(wide)) << path;
    EXPECT_EQ(widen_ascii(c.trimmed), without_trailing_separator(wide)) << path;
  }
}

// A separator is added only after a folder that is not empty and does not end in one; an empty
// name still gets it, so "/w" becomes "/w/".
TEST(PathParts, JoinPutsOneSeparatorBetween) {
  // Folder, name, joined.
  const char* const cases[][3] = {
      {"/w/t", "a.txt", "/w/t/a.txt"},
      {"/w/t/", "a.txt", "/w/t/a.txt"},
      {"/", "a.txt", "/a.txt"},
      {".", "a", "./a"},
      {"", "a", "a"},
      {"/w", "", "/w/"},
      {"/w", "sub/a", "/w/sub/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c[2], join_path(std::string(c[0]), c[1])) << c[0] << " " << c[1];
    EXPECT_EQ(widen_ascii(c[2]), join_path(widen_ascii(c[0]), widen_ascii(c[1])))
        << c[0] << " " << c[1];
  }
  // The folder part and the leaf give the path back.
  for (const std::string path : {"/w/t/a.txt", "/a.txt", "rel/a"})
    EXPECT_EQ(path, join_path(folder_of(path), leaf_of(path)));
}

// A leading separator leaves no mark, so "/" and "" both give an empty list. Dots stay as names:
// "./a/../b" has four parts, nothing resolved.
TEST(PathParts, SplitLeavesOutEmptyNames) {
  struct Case {
    const char* path;
    std::vector<std::string> parts;
  } const cases[] = {
      {"/w/t/a.txt", {"w", "t", "a.txt"}},
      {"rel/a", {"rel", "a"}},
      {"//w//t//", {"w", "t"}},
      {"./a/../b", {".", "a", "..", "b"}},
      {"a", {"a"}},
      {"/", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.parts, split_path(std::string(c.path))) << c.path;
    std::vector<std::wstring> wide;
    for (const std::string& part : c.parts) wide.push_back(widen_ascii(part));
    EXPECT_EQ(wide, split_path(widen_ascii(c.path))) << c.path;
  }
}

}  // namespace
