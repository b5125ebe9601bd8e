/*
 * Runs real shell commands, sleeps and word expansions, and compares results with fixed values.
 * Commands go through the interpreter, so quoting, pipes and arithmetic in them take effect. The
 * expansion and comparison tests first set the environment or locale they depend on, through
 * scoped objects that must live until the last check.
 */
#include "platform/shell.h"
#include "platform/posix_text.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <clocale>
#include <string>

#include "tests/support/scoped.h"

namespace {

// The line is also cut at 254 characters: 300 zeros are printed and 254 come back. Empty output,
// an empty first line and a missing command all give the same empty string.
TEST(GetOneLineOutputTest, GivesTheFirstLineWithoutItsLineFeed) {
  const struct {
    const wchar_t* command;
    std::wstring want;
  } kCases[] = {
      {L"printf 'one\\ntwo\\n'", L"one"},
      {L"printf 'no line feed'", L"no line feed"},
      {L"printf '%0300d\\n' 0", std::wstring(254, L'0')},
      {L"printf '\\nsecond\\n'", L""},
      {L"true", L""},
      {L"tolm8-no-such-command 2>/dev/null", L""},
      {L"printf '%s' \"$((6 * 7))\"", L"42"},  // handed to the interpreter as is
  };
  for (const auto& c : kCases) {
    const std::wstring command = c.command;
    EXPECT_EQ(c.want, get_one_line_output(command)) << std::string(command.begin(), command.end());
  }
}

TEST(GetOneLineOutputTest, LongOutputDoesNotHang) {
  // Far more than a pipe holds: the unread rest must not block the close.
  EXPECT_EQ(L"y", get_one_line_output(L"yes | head -c 10000000"));
}

// The exit code has to be unpacked with the wait macros: on Linux, exit 3 arrives as 3 * 256 =
// 768. Only success can be compared directly, as 0.
TEST(RunLinuxCommandTest, ReturnsTheRawWaitStatus) {
  int status = run_linux_command("exit 3");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_EQ(0, run_linux_command("test \"$((1 + 1))\" = 2"));
}

// Zero and negative times must return; the 120 ms bound alone would not notice them sleeping too
// long.
TEST(SleepTest, SuspendsForAtLeastTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  Sleep(0);
  Sleep(-5);
  Sleep(120);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

TEST(IsDiskRootTest, OnlyASingleSlashIsTheRoot) {
  EXPECT_TRUE(isDiskRoot(L"/"));
  for (const wchar_t* path : {L"", L"//", L"/.", L"/tmp", L"\\"}) {
    EXPECT_FALSE(isDiskRoot(path)) << std::wstring(path).size();
  }
}

// HOME holds a space so that splitting a tilde's result would show as "/home/my". The preset
// "unchanged" proves that a failed expansion leaves the output untouched.
TEST(ExpandFirstWordTest, ExpandsAsTheShellDoes) {
  tolm8_test::ScopedEnv home("HOME", "/home/my user");
  tolm8_test::ScopedEnv word("TOLM8_WORDS", "first second");
  const struct {
    const char* word;
    bool ok;
    std::string want;
  } kCases[] = {
      {"~", true, "/home/my user"},  // a tilde's result is not split
      {"~/x", true, "/home/my user/x"},
      {"$TOLM8_WORDS", true, "first"},  // a variable's is: the first word
      {"'quoted word'", true, "quoted word"},
      {"", false, "unchanged"},             // no word at all
      {"'unbalanced", false, "unchanged"},  // a syntax error
  };
  for (const auto& c : kCases) {
    std::string first = "unchanged";
    EXPECT_EQ(c.ok, expand_first_word(c.word, first)) << c.word;
    EXPECT_EQ(c.want, first) << c.word;
  }
}

TEST(CompareBytesNocaseTest, FoldsSingleByteLetters) {
  tolm8_test::ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.ok());
  EXPECT_EQ(0, compare_bytes_nocase("Path", "pATH"));
  // Raw bytes would order these the other way, 'a' being 0x61 and 'B' 0x42, so the negative result
  // depends on folding.
  EXPECT_LT(compare_bytes_nocase("a", "B"), 0);
  EXPECT_GT(compare_bytes_nocase("b", "A"), 0);
  EXPECT_LT(compare_bytes_nocase("", "a"), 0);
  EXPECT_NE(0, compare_bytes_nocase("\xD0\x9A", "\xD0\xBA"));  // Cyrillic Ka: no folding
}

}  // namespace
