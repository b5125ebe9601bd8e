// What a run's end means, and the JSON report that says it.
#include "app/run_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/usage_text.h"
#include "install/rollback.h"
#include "platform/text.h"
#include "tests/support/scoped.h"

namespace {

TEST(RunReport, RunEndsAndTheirStatuses) {
  InstallOutcome plain;
  InstallOutcome kept;
  kept.keptBackupDir = L"/tmp/zqstp0/";
  struct Case {
    unsigned state;
    const InstallOutcome& outcome;
    int signal;
    RunResult result;
    int status;
  } const cases[] = {
      {0, plain, 0, RunResult::kInstalled, 0},
      // A signal too late to stop a finished run changes nothing.
      {0, plain, 15, RunResult::kInstalled, 0},
      {3, plain, 0, RunResult::kFailed, 1},
      {87, plain, 0, RunResult::kFailed, 1},
      // Cancel in the window, or a lost display.
      {install_codes::kCancelled, plain, 0, RunResult::kCancelled, 1},
      {install_codes::kCancelled, plain, 2, RunResult::kCancelled, 130},
      {install_codes::kCancelled, plain, 15, RunResult::kCancelled, 143},
      {install_codes::kCancelled, plain, 1, RunResult::kCancelled, 129},
      // Ctrl-C also ends the run's file utilities, which may fail it first.
      {2, plain, 2, RunResult::kCancelled, 130},
      // A kept backup outranks everything: the user must act on it.
      {3, kept, 0, RunResult::kRollbackIncomplete, 5},
      {install_codes::kCancelled, kept, 15, RunResult::kRollbackIncomplete, 5},
  };
  for (const Case& c : cases) {
    const RunResult result = run_result(c.state, c.outcome, c.signal);
    EXPECT_EQ(c.result, result) << c.state << " " << c.signal;
    EXPECT_EQ(c.status, exit_status_for(result, c.signal)) << c.state << " " << c.signal;
  }
  EXPECT_EQ(2, exit_status_for(RunResult::kNoKit, 0));
  EXPECT_EQ(3, exit_status_for(RunResult::kUsage, 0));
  EXPECT_EQ(3, exit_status_for(RunResult::kNoDisplay, 0));
  EXPECT_EQ(4, exit_status_for(RunResult::kNoTarget, 0));
}

TEST(RunReport, JsonIsOneLineInItsOrderWithNulls) {
  RunReport report;
  report.result = RunResult::kNoKit;
  report.status = 2;
  report.code = 13;
  report.message = L"Distribution kit file tolm8.dkx corrupted";
  report.note = L"Path of the distribution kit file: /media/k.dkx";
  report.kit = L"/media/k.dkx";
  const std::string line = report_json(report);
  EXPECT_EQ(std::string::npos, line.find('\n'));
  EXPECT_EQ(
      "{\"status\":2,\"result\":\"no-kit\",\"code\":13,\"target\":null,\"entries\":0,"
      "\"installed\":0,\"kept\":0,\"recorded\":false,\"backup\":null,"
      "\"message\":\"Distribution kit file tolm8.dkx corrupted\",\"kit\":\"/media/k.dkx\"}",
      line);
  report.kit.clear();
  EXPECT_NE(std::string::npos, report_json(report).find("\"kit\":null"));
}

// The target is written the same way whether it was chosen with a trailing
// "/" or not; the root stays "/".
TEST(RunReport, JsonTargetWithoutTrailingSlash) {
  struct Case {
    const wchar_t* target;
    const char* written;
  } const cases[] = {
      {L"/h/.tolm8/Qarn/tolm8/tmplts/", "/h/.tolm8/Qarn/tolm8/tmplts"},
      {L"/srv/t", "/srv/t"},
      {L"/srv/t//", "/srv/t"},
      {L"/", "/"},
      {L"//", "/"},
  };
  for (const Case& c : cases) {
    RunReport report;
    report.target = c.target;
    EXPECT_EQ(c.written, nlohmann::json::parse(report_json(report))["target"].get<std::string>())
        << c.written;
  }
}

// A report lost on its way to standard output: the line on standard error
// still says whether the kit was installed.
TEST(RunReport, LineForAReportThatCouldNotBeWritten) {
  RunReport installed;
  installed.result = RunResult::kInstalled;
  installed.target = L"/srv/t/";
  RunReport kept;
  kept.result = RunResult::kRollbackIncomplete;
  kept.backup = L"/tmp/zqstp0/";
  RunReport noKit;
  noKit.result = RunResult::kNoKit;
  const std::string lost = "the result could not be written to standard output: ";
  EXPECT_EQ(lost + std::strerror(ENOSPC) + "; the kit was installed in /srv/t",
            unwritten_report_text(installed, ENOSPC));
  EXPECT_EQ(lost + std::strerror(EPIPE) +
                "; the installation failed and the backup directory /tmp/zqstp0/ was kept",
            unwritten_report_text(kept, EPIPE));
  EXPECT_EQ(lost + std::strerror(EBADF) + "; nothing was installed (no-kit)",
            unwritten_report_text(noKit, EBADF));
}

// Paths are what the system gave: control characters, any letters, and bytes
// that were no text in the locale (held as units 0xDC80..0xDCFF).
TEST(RunReport, JsonStringsSurviveAnyPath) {
  tolm8_test::ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const std::wstring invalidBytes = widen_lib(std::string("/t/\xff\xfe.cfg"));
  ASSERT_EQ(std::wstring(L"/t/\xdcff\xdcfe.cfg"), invalidBytes);
  struct Case {
    std::wstring text;
    std::string utf8;
  } const cases[] = {
      {L"/home/u/шаблоны/отчёт", "/home/u/шаблоны/отчёт"},
      {L"tab\tline\nfeed\r\x01\x1f\x7f \"quoted\" back\\slash", "tab\tline\nfeed\r\x01\x1f\x7f \"quoted\" back\\slash"},
      {L"\x20ac \xffff", "\xe2\x82\xac \xef\xbf\xbf"},
      {invalidBytes, "/t/\xef\xbf\xbd\xef\xbf\xbd.cfg"},
      {L"lone \xd800 and \xdfff", "lone \xef\xbf\xbd and \xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    RunReport report;
    report.target = c.text;
    report.backup = c.text;
    const std::string line = report_json(report);
    EXPECT_EQ(std::string::npos, line.find('\n')) << line;
    for (unsigned char b : line) EXPECT_GE(b, 0x20) << "control characters are escaped";
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(c.utf8, parsed["target"].get<std::string>());
    EXPECT_EQ(c.utf8, parsed["backup"].get<std::string>());
  }
}

}  // namespace
