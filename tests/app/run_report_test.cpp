// What a run's end means, and the JSON report that says it.
#include "app/run_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/usage_text.h"
#include "install/rollback.h"
#include "platform/text.h"
#include "resources/resources.h"
#include "tests/support/scoped.h"

namespace {

size_t count_of(const std::wstring& text, const std::wstring& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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
      {error_codes::kCancelled, plain, 0, RunResult::kCancelled, 1},
      {error_codes::kCancelled, plain, 2, RunResult::kCancelled, 130},
      {error_codes::kCancelled, plain, 15, RunResult::kCancelled, 143},
      {error_codes::kCancelled, plain, 1, RunResult::kCancelled, 129},
      // Ctrl-C also ends the run's file utilities, which may fail it first.
      {2, plain, 2, RunResult::kCancelled, 130},
      // A kept backup outranks everything: the user must act on it.
      {3, kept, 0, RunResult::kRollbackIncomplete, 5},
      {error_codes::kCancelled, kept, 15, RunResult::kRollbackIncomplete, 5},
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
      "\"installed\":0,\"kept\":0,\"recorded\":false,\"changed\":false,\"backup\":null,"
      "\"message\":\"Distribution kit file tolm8.dkx corrupted\",\"kit\":\"/media/k.dkx\","
      "\"dry_run\":false,\"changes\":[],\"detail\":null}",
      line);
  report.kit.clear();
  EXPECT_NE(std::string::npos, report_json(report).find("\"kit\":null"));

  report.dryRun = true;
  report.changes = {{L"/srv/t/шаблон.txt", PathChange::kCreate},
                    {L"/srv/t/b", PathChange::kKeep},
                    {L"/h/.Qarn/vobrel/vobrel.cfg", PathChange::kReplace}};
  const std::string dry = report_json(report);
  EXPECT_NE(std::string::npos,
            dry.find(u8"\"dry_run\":true,\"changes\":[{\"path\":\"/srv/t/шаблон.txt\",\"action\":"
                     u8"\"create\"},{\"path\":\"/srv/t/b\",\"action\":\"keep\"},{\"path\":"
                     u8"\"/h/.Qarn/vobrel/vobrel.cfg\",\"action\":\"replace\"}],"))
      << dry;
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

// Restores the interface language after a test that sets one.
class FailureWords : public ::testing::Test {
 protected:
  void SetUp() override { set_resource_lang(kLangEnglish); }
  void TearDown() override { set_resource_lang(m_saved); }

 private:
  LangIdType m_saved = g_curLang;
};

// The line names what failed, where, and why, in the interface language:
// each language's own word order, the path as it is.
TEST_F(FailureWords, LineOfEachOperationAndReason) {
  tolm8_test::ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  struct Case {
    LangIdType lang;
    Failure failure;
    const wchar_t* text;
  } const cases[] = {
      {kLangEnglish, failure_of_errno(FailureOperation::kCreateFolder, L"/srv/t/a", EACCES),
       L"Cannot create the folder /srv/t/a: permission denied."},
      {kLangEnglish, failure_of_errno(FailureOperation::kWriteFile, L"/t/a.txt", ENOSPC),
       L"Cannot write the file /t/a.txt: no space left on the device."},
      {kLangEnglish, failure_of_errno(FailureOperation::kCreateFile, L"/ro/x", EROFS),
       L"Cannot create the file /ro/x: the file system is read-only."},
      {kLangEnglish, failure_of_errno(FailureOperation::kCreateFolder, L"/t/f", EEXIST),
       L"Cannot create the folder /t/f: a file stands where a folder is needed."},
      {kLangEnglish,
       failure_for_reason(FailureOperation::kReplaceFile, FailureReason::kIsADirectory, L"/t/d"),
       L"Cannot replace the file /t/d: a folder stands where a file is needed."},
      {kLangEnglish, failure_of_errno(FailureOperation::kExamine, L"/t/n", ENAMETOOLONG),
       L"Cannot examine /t/n: the name is too long."},
      {kLangEnglish, failure_of_errno(FailureOperation::kReadKit, L"/k.dkx", ENOENT),
       L"Cannot read the distribution kit /k.dkx: no such file or folder."},
      {kLangEnglish, failure_of_errno(FailureOperation::kReadFile, L"/tmp/tqx1", EIO),
       L"Cannot read the file /tmp/tqx1: system error 5."},
      {kLangEnglish, failure_of_errno(FailureOperation::kUseTemporaryFolder, L"/tmp", EROFS),
       L"The temporary folder /tmp cannot be used: the file system is read-only."},
      {kLangEnglish,
       failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, L"/k.dkx"),
       L"Cannot read the distribution kit /k.dkx: the data are damaged."},
      {kLangGerman, failure_of_errno(FailureOperation::kCreateFolder, L"/srv/t/a", EACCES),
       L"Das Verzeichnis /srv/t/a kann nicht erstellt werden: Zugriff verweigert."},
      {kLangTurkish, failure_of_errno(FailureOperation::kCreateFolder, L"/srv/t/a", EROFS),
       L"/srv/t/a dizini oluşturulamıyor: dosya sistemi salt okunur."},
      {kLangRussian, failure_of_errno(FailureOperation::kWriteFile, L"/t/a.txt", ENOSPC),
       L"Не удаётся записать файл /t/a.txt: на устройстве нет свободного места."},
  };
  for (const Case& c : cases) {
    set_resource_lang(c.lang);
    EXPECT_EQ(c.text, failure_text(c.failure));
  }
  Failure damaged =
      failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, L"/k.dkx");
  damaged.entry = L"conf/%2 app.cfg";
  set_resource_lang(kLangEnglish);
  EXPECT_EQ(L"The data of the distribution kit are damaged at the entry conf/%2 app.cfg.",
            failure_text(damaged));
  EXPECT_EQ(L"", failure_text(Failure()));

  // A window shows a long path by its two ends.
  const std::wstring longPath = L"/" + std::wstring(20, L'a') + L"/" + std::wstring(20, L'z');
  const Failure tooLong = failure_of_errno(FailureOperation::kCreateFolder, longPath, ENAMETOOLONG);
  EXPECT_EQ(L"Cannot create the folder /aaaaaaaaa\x2026zzzzzzzzzz: the name is too long.",
            failure_text(tooLong, 20));
  EXPECT_EQ(failure_text(tooLong), failure_text(tooLong, longPath.size())) << "short enough";
}

// Every language has a line for every operation and reason, with the path
// (and the cause) inserted once.
TEST_F(FailureWords, EveryLanguageInsertsThePathAndTheCause) {
  const FailureOperation operations[] = {
      FailureOperation::kCreateFolder, FailureOperation::kCreateFile,
      FailureOperation::kWriteFile,    FailureOperation::kReadFile,
      FailureOperation::kReplaceFile,  FailureOperation::kExamine,
      FailureOperation::kWriteFolder,  FailureOperation::kUseTemporaryFolder,
      FailureOperation::kReadKit};
  const int errors[] = {EACCES, EROFS, ENOSPC, ENOTDIR, EISDIR, ENAMETOOLONG, ENOENT, EIO};
  for (const auto& [lang, info] : g_langs) {
    set_resource_lang(lang);
    for (FailureOperation operation : operations) {
      for (int error : errors) {
        const std::wstring text = failure_text(failure_of_errno(operation, L"/p/@path@", error));
        EXPECT_EQ(1u, count_of(text, L"/p/@path@")) << info.langCode << " " << narrow_lib(text);
        EXPECT_EQ(std::wstring::npos, text.find(L'%')) << info.langCode << " " << narrow_lib(text);
      }
    }
  }
}

TEST_F(FailureWords, JsonDetailOfAFailure) {
  RunReport report;
  report.result = RunResult::kFailed;
  report.status = 1;
  report.code = 3;
  report.failure = failure_of_errno(FailureOperation::kCreateFolder, L"/srv/t/a", EACCES);
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(report_json(report));
  EXPECT_EQ("detail", std::prev(parsed.end()).key()) << "the last key";
  EXPECT_EQ(nlohmann::ordered_json::parse(
                "{\"operation\":\"create-folder\",\"path\":\"/srv/t/a\","
                "\"reason\":\"permission-denied\",\"errno\":13,"
                "\"text\":\"Cannot create the folder /srv/t/a: permission denied.\"}"),
            parsed["detail"]);
  // No system call said why: errno is null, the reason the program's own.
  report.failure =
      failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, L"/k.dkx");
  const nlohmann::json detail = nlohmann::json::parse(report_json(report))["detail"];
  EXPECT_TRUE(detail["errno"].is_null());
  EXPECT_EQ("damaged-kit", detail["reason"]);
}

TEST_F(FailureWords, LinesOfAReport) {
  RunReport report;
  EXPECT_TRUE(report_lines(report, L": ").empty());
  report.message = L"Installation error";
  report.backup = L"/tmp/zqstp0/";
  report.note = L"Path of the distribution kit file: /k.dkx";
  report.failure = failure_of_errno(FailureOperation::kWriteFile, L"/t/a", ENOSPC);
  EXPECT_EQ((std::vector<std::wstring>{
                L"Installation error: /tmp/zqstp0/", L"Path of the distribution kit file: /k.dkx",
                L"Cannot write the file /t/a: no space left on the device."}),
            report_lines(report, L": "));
  // A kit that is not there is said by the message and the note; one that
  // cannot be looked at is told why.
  report.kit = L"/k.dkx";
  report.failure = failure_of_errno(FailureOperation::kReadKit, L"/k.dkx", ENOENT);
  EXPECT_EQ(2u, report_lines(report, L": ").size());
  report.failure = failure_of_errno(FailureOperation::kReadKit, L"/k.dkx", EACCES);
  EXPECT_EQ(L"Cannot read the distribution kit /k.dkx: permission denied.",
            report_lines(report, L": ").back());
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
      {L"tab\tline\nfeed\r\x01\x1f\x7f \"quoted\" back\\slash",
       "tab\tline\nfeed\r\x01\x1f\x7f \"quoted\" back\\slash"},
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
    for (const char b : line)
      EXPECT_GE(static_cast<unsigned char>(b), 0x20) << "control characters are escaped";
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(c.utf8, parsed["target"].get<std::string>());
    EXPECT_EQ(c.utf8, parsed["backup"].get<std::string>());
  }
}

}  // namespace
