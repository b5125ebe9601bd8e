#include "platform/shell.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>

namespace {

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

TEST(RunLinuxCommandTest, ReturnsTheRawWaitStatus) {
  int status = run_linux_command("exit 3");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_EQ(0, run_linux_command("test \"$((1 + 1))\" = 2"));
}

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

}  // namespace
