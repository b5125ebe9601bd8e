// The session both front ends drive, and the text front end, in-process and
// without a display: start-up refusals, a run and its report, a signal
// during the run, a lost display.
#include "app/install_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/termination.h"
#include "app/text_mode.h"
#include "config/config_locations.h"
#include "config/starter.h"
#include "platform/text.h"
#include "resources/resources.h"
#include "tests/support/files.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"
#include "tests/support/waiting.h"

namespace {

namespace fs = std::filesystem;
using tolm8_test::KitFile;

constexpr long kKitTime = 1700000000;  // 2023-11-14
constexpr long kOldTime = 1000000000;  // 2001-09-09
constexpr long kNewTime = 1800000000;  // 2027-01-15

KitFile kit_file(const wchar_t* name, const std::string& data) {
  return tolm8_test::kit_file(name, data, kKitTime);
}

// Worker threads that wait for the test before their body runs, so that a
// signal is sure to come while the run is going.
std::atomic<bool> s_gateOpen{false};
ThreadBody s_gatedBody = nullptr;
void* s_gatedArgument = nullptr;

void* gated_body(void*) {
  while (!s_gateOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s_gatedBody(s_gatedArgument);
}

int create_gated_thread(PlatformThread& thread, ThreadBody body, void* argument) {
  s_gatedBody = body;
  s_gatedArgument = argument;
  return thread.start(gated_body, nullptr);
}

class SessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    fs::create_directories(scratch.at("home"));
    fs::create_directories(scratch.at("kit"));
    home.emplace("HOME", scratch.at("home").c_str());
    cwd.emplace(scratch.at("kit"));
    set_resource_lang(kLangEnglish);
    install_termination_handlers();
    clear_termination_signal();
    s_gateOpen = false;
  }
  void TearDown() override {
    s_gateOpen = true;
    clear_termination_signal();
    InstallSession::ms_createThread = &InstallThread::createPlatformThread;
  }

  void writeKit(const std::vector<KitFile>& files) {
    ASSERT_TRUE(
        tolm8_test::write_kit(scratch.at("kit/tolm8.dkx"), {{L"en", L"P", L"V", L""}}, files));
  }
  // A configured target holding an older a.txt and a file of its own.
  std::string configuredTarget() {
    const std::string target = scratch.at("target");
    EXPECT_TRUE(tolm8_test::make_file(target + "/a.txt", "old a\n"));
    EXPECT_TRUE(tolm8_test::make_file(target + "/mine.txt", "mine\n"));
    tolm8_test::set_mtime(target + "/a.txt", kOldTime);
    EXPECT_TRUE(tolm8_test::make_file(narrow_lib(get_local_config_file_path()),
                                      "ConfigurationTemplatesLocation=" + target + "\n"));
    return target;
  }
  SessionSettings settings() const {
    SessionSettings s;
    s.silent = true;
    s.useCwd = true;
    s.finishPauseMs = 0;
    return s;
  }
  // Starts the installation of a prepared session and follows it to its end.
  static void runToItsEnd(InstallSession& session) {
    ASSERT_TRUE(session.startInstall());
    unsigned state = 0;
    std::wstring message;
    int percent = 0;
    while (session.followInstall(state, message, percent)) std::this_thread::yield();
    session.finishInstall();
  }
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch.tmp()))
      names.push_back(e.path().filename());
    return names;
  }

  tolm8_test::IsolatedTempDir scratch;
  std::optional<tolm8_test::ScopedEnv> home;
  std::optional<tolm8_test::ScopedCwd> cwd;
};

// The start-up checks refuse before anything is installed, each with its
// status and the text a front end shows; a refused --target even before the
// kit is looked at.
TEST_F(SessionTest, RefusalsBeforeTheRun) {
  struct Case {
    const char* what;
    std::function<void(SessionTest&, SessionSettings&)> prepare;
    RunResult result;
    int status;
    const char* messageId;
    bool namesKit;       // the note under the message names the kit file
    const char* reason;  // of the failure beside the message ("none": no failure)
  } const cases[] = {
      {"no kit", [](SessionTest&, SessionSettings&) {}, RunResult::kNoKit, 2, "IDS_ERROR_NOSOURCE",
       true, "not-found"},
      {"damaged kit",
       [](SessionTest& t, SessionSettings&) {
         ASSERT_TRUE(tolm8_test::write_file(t.scratch.at("kit/tolm8.dkx"), "no deflate data"));
       },
       RunResult::kNoKit, 2, "IDS_ERROR_DAMAGEDSOURCE", true, "damaged-kit"},
      {"damaged kit of --kit",
       [](SessionTest& t, SessionSettings& s) {
         t.writeKit({kit_file(L"a.txt", "a")});
         ASSERT_TRUE(tolm8_test::write_file(t.scratch.at("kit/other.dkx"), "no deflate data"));
         s.useCwd = false;
         s.kitGiven = true;
         s.kit = L"./other.dkx";
       },
       RunResult::kNoKit, 2, "IDS_ERROR_DAMAGEDSOURCE", true, "damaged-kit"},
      {"refused target",
       [](SessionTest& t, SessionSettings& s) {
         t.writeKit({kit_file(L"a.txt", "a")});
         s.targetGiven = true;
         s.target = L"/srv/a\nb";
       },
       RunResult::kUsage, 3, "IDS_SETUP_EMPTYTARGET", false, "none"},
      {"target of blanks",
       [](SessionTest& t, SessionSettings& s) {
         t.writeKit({kit_file(L"a.txt", "a")});
         s.targetGiven = true;
         s.target = L"   ";
       },
       RunResult::kUsage, 3, "IDS_SETUP_EMPTYTARGET", false, "none"},
      // A silent run cannot ask again: the target is checked before the
      // kit is unpacked.
      {"a file on the target's way",
       [](SessionTest& t, SessionSettings& s) {
         t.writeKit({kit_file(L"a.txt", "a")});
         ASSERT_TRUE(tolm8_test::write_file(t.scratch.at("file"), "in the way"));
         s.targetGiven = true;
         s.target = widen_lib(t.scratch.at("file/t"));
       },
       RunResult::kFailed, 1, "IDS_INSTALL_ERROR", false, "not-a-directory"},
      {"signal before the unpack",
       [](SessionTest& t, SessionSettings&) {
         t.writeKit({kit_file(L"a.txt", "a")});
         raise(SIGTERM);
       },
       RunResult::kCancelled, 143, "IDS_CANCEL_FINISH", false, "none"},
  };
  // prepare() at once, and in the window's two halves (the kit unpacks on a
  // thread while the toolkit warms up).
  for (const bool halves : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (halves ? ", in two halves" : "");
      clear_termination_signal();
      fs::remove(scratch.at("kit/tolm8.dkx"));
      SessionSettings s = settings();
      c.prepare(*this, s);
      InstallSession session(s);
      EXPECT_FALSE(halves ? session.beginPrepare() && session.endPrepare() : session.prepare())
          << what;
      const RunReport& report = session.report();
      EXPECT_EQ(c.result, report.result) << what;
      EXPECT_EQ(c.status, report.status) << what;
      EXPECT_EQ(LoadResString(c.messageId), report.message) << what;
      const std::wstring kit =
          widen_lib(scratch.at(s.kitGiven ? "kit/other.dkx" : "kit/tolm8.dkx"));
      EXPECT_EQ(c.namesKit ? load_res_string_with("IDS_ERROR_KITFILE", kit) : std::wstring(),
                report.note)
          << what;
      EXPECT_STREQ(c.reason, failure_reason_key(report.failure.reason())) << what;
      EXPECT_EQ(0u, report.installed) << what;
      EXPECT_TRUE(tmpEntries().empty()) << what << ": nothing unpacked or left";
    }
  }
  EXPECT_FALSE(fs::exists(scratch.at("home/.tolm8"))) << "nothing installed";
}

// The refused --target is reported with the folder and the reason, the
// code the run would have ended with, and the directory that was refused. A
// window run leaves the check to the directory page's Next.
TEST_F(SessionTest, ARefusedTargetIsNamedWithItsReason) {
  writeKit({kit_file(L"a.txt", "a")});
  ASSERT_TRUE(tolm8_test::write_file(scratch.at("file"), "in the way"));
  SessionSettings s = settings();
  s.targetGiven = true;
  s.target = L"../file/t";
  {
    InstallSession session(s);
    EXPECT_FALSE(session.prepare());
    const RunReport& report = session.report();
    EXPECT_EQ(3u, report.code);
    EXPECT_EQ(widen_lib(scratch.at("kit/../file/t")), report.target);
    EXPECT_EQ(FailureOperation::kCreateFolder, report.failure.operation);
    EXPECT_EQ(widen_lib(scratch.at("kit/../file")), report.failure.path);
    EXPECT_EQ(L"Cannot create the folder " + widen_lib(scratch.at("kit/../file")) +
                  L": a file stands where a folder is needed.",
              failure_text(report.failure));
  }
  s.silent = false;
  InstallSession window(s);
  EXPECT_TRUE(window.prepare());
  EXPECT_EQ(widen_lib(scratch.at("kit/../file/t")), window.templatesDir);
}

// A signal that comes while the kit unpacks on its own thread is acted on
// once the unpack has ended: the session ends as cancelled, and the unpacked
// kit goes with it. Without a signal the two halves open the kit as
// prepare() does.
TEST_F(SessionTest, TheKitOpensOnItsOwnThreadBetweenTheHalves) {
  writeKit({kit_file(L"a.txt", "a")});
  {
    InstallSession session(settings());
    ASSERT_TRUE(session.beginPrepare());
    raise(SIGTERM);
    EXPECT_FALSE(session.endPrepare());
    EXPECT_EQ(RunResult::kCancelled, session.report().result);
    EXPECT_EQ(143, session.report().status);
  }
  EXPECT_TRUE(tmpEntries().empty()) << "the unpacked kit is removed";
  clear_termination_signal();
  InstallSession session(settings());
  ASSERT_TRUE(session.beginPrepare());
  ASSERT_TRUE(session.endPrepare());
  ASSERT_EQ(1u, session.installData.entries.size());
  EXPECT_EQ(L"a.txt", session.installData.entries[0].name);
}

TEST_F(SessionTest, SilentRunWithoutTarget) {
  writeKit({kit_file(L"a.txt", "a")});
  ASSERT_TRUE(tolm8_test::make_file(narrow_lib(get_local_config_file_path()),
                                    "ConfigurationTemplatesLocation=http://h/t\n"));
  InstallSession session(settings());
  ASSERT_TRUE(session.prepare());
  EXPECT_FALSE(session.checkSilentTarget());
  EXPECT_EQ(RunResult::kNoTarget, session.report().result);
  EXPECT_EQ(4, session.report().status);
  EXPECT_EQ(LoadResString("IDS_ERROR_NOTARGET"), session.report().message);
}

// Once a run has published its success, the unpacked kit can go while the
// worker is still in its finish pause; the report still counts the kit's
// entries. Before the end of a run, or after a failed one, it stays.
TEST_F(SessionTest, TheUnpackedKitGoesDuringTheFinishPause) {
  writeKit({kit_file(L"a.txt", "a\n"), kit_file(L"b/c.txt", "c\n")});
  SessionSettings s = settings();
  s.finishPauseMs = 1500;  // the worker still sleeps while the kit goes
  s.targetGiven = true;
  s.target = widen_lib(scratch.at("target"));
  InstallSession session(s);
  ASSERT_TRUE(session.prepare());
  session.discardUnpackedKit();
  EXPECT_EQ(1u, tmpEntries().size()) << "no run yet: the kit stays";
  ASSERT_TRUE(session.startInstall());
  unsigned state = 0;
  std::wstring message;
  int percent = 0;
  while (session.followInstall(state, message, percent)) std::this_thread::yield();
  ASSERT_EQ(0u, state);
  session.discardUnpackedKit();
  std::vector<std::string> left;
  for (const std::string& name : tmpEntries())
    if (name.rfind("tqx", 0) == 0) left.push_back(name);
  EXPECT_TRUE(left.empty()) << "the unpacked kit is removed";
  EXPECT_EQ("c\n", tolm8_test::read_file(scratch.at("target/b/c.txt")));
  session.finishInstall();
  EXPECT_EQ(RunResult::kInstalled, session.report().result);
  EXPECT_EQ(2u, session.report().entries);
  EXPECT_EQ(2u, session.report().installed);
}

// A relative --target is taken against the working directory and recorded
// like a chosen directory; the report counts what was copied and kept.
TEST_F(SessionTest, RunCountsRecordsAndReports) {
  const std::string target = configuredTarget();
  ASSERT_TRUE(tolm8_test::make_file(target + "/sub/newer.txt", "mine, newer\n"));
  tolm8_test::set_mtime(target + "/sub/newer.txt", kNewTime);
  writeKit({kit_file(L"a.txt", "new a\n"), kit_file(L"sub/newer.txt", "kit's\n"),
            kit_file(L"z.txt", "z\n")});
  // The given target is the configured one, spelled relative to the kit's
  // directory.
  SessionSettings s = settings();
  s.targetGiven = true;
  s.target = L"..\\target";
  InstallSession session(s);
  ASSERT_TRUE(session.prepare());
  EXPECT_EQ(widen_lib(scratch.at("kit/../target")), session.templatesDir);
  runToItsEnd(session);
  ASSERT_EQ(RunResult::kInstalled, session.report().result);
  session.recordTemplatesDir();
  EXPECT_EQ(1u, tmpEntries().size()) << "the unpacked kit lives as long as the session";

  const RunReport& report = session.report();
  EXPECT_EQ(0, report.status);
  EXPECT_EQ(0u, report.code);
  EXPECT_EQ(3u, report.entries);
  EXPECT_EQ(2u, report.installed);
  EXPECT_EQ(1u, report.kept);
  EXPECT_TRUE(report.recorded);
  EXPECT_TRUE(report.backup.empty());
  EXPECT_TRUE(report.message.empty());
  EXPECT_EQ(session.templatesDir, report.target);
  EXPECT_EQ("new a\n", tolm8_test::read_file(target + "/a.txt"));
  EXPECT_EQ("mine, newer\n", tolm8_test::read_file(target + "/sub/newer.txt"));
  std::vector<std::wstring> list;
  get_tmplts_list(list, true, false);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(widen_lib(scratch.at("kit/../target")), list[0]);
  EXPECT_EQ(widen_lib(target), list[1]);
}

// The launcher file's folder cannot be made (a file stands at its parent):
// the installation stands, unrecorded, and the report says why.
TEST_F(SessionTest, ALauncherFileThatCannotBeWrittenSaysWhy) {
  writeKit({kit_file(L"a.txt", "a\n")});
  ASSERT_TRUE(tolm8_test::write_file(scratch.at("home/.Qarn"), "a file\n"));
  SessionSettings s = settings();
  s.targetGiven = true;
  s.target = widen_lib(scratch.at("t"));
  InstallSession session(s);
  ASSERT_TRUE(session.prepare());
  runToItsEnd(session);
  ASSERT_EQ(RunResult::kInstalled, session.report().result);
  EXPECT_TRUE(session.report().failure.empty()) << "nothing failed in the run";
  session.recordTemplatesDir();
  const RunReport& report = session.report();
  EXPECT_EQ(0, report.status);
  EXPECT_FALSE(report.recorded);
  EXPECT_EQ(FailureOperation::kCreateFolder, report.failure.operation);
  EXPECT_EQ(FailureReason::kNotADirectory, report.failure.reason());
  EXPECT_EQ(widen_lib(scratch.at("home/.Qarn/vobrel")), report.failure.path);
  EXPECT_EQ((std::vector<std::wstring>{failure_text(report.failure)}), report_lines(report, L": "))
      << "the one line of an installation that stands unrecorded";
}

// A signal while the run goes on: the run rolls back, and the report says
// cancelled with the signal's status; nothing is recorded.
TEST_F(SessionTest, SignalDuringTheRunRollsBack) {
  const std::string target = configuredTarget();
  const std::string configBefore = tolm8_test::read_file(narrow_lib(get_local_config_file_path()));
  writeKit({kit_file(L"a.txt", "new a\n"), kit_file(L"b/b.txt", "b\n"), kit_file(L"c.txt", "c\n")});
  InstallSession::ms_createThread = create_gated_thread;
  {
    InstallSession session(settings());
    ASSERT_TRUE(session.prepare());
    ASSERT_TRUE(session.startInstall());
    EXPECT_FALSE(session.endedBeforeRun()) << "the run has begun";
    raise(SIGINT);
    unsigned state = 0;
    std::wstring message;
    int percent = 0;
    while (session.followInstall(state, message, percent)) s_gateOpen = true;
    session.finishInstall();
    EXPECT_EQ(error_codes::kCancelled, state);
    const RunReport& report = session.report();
    EXPECT_EQ(RunResult::kCancelled, report.result);
    EXPECT_EQ(130, report.status);
    EXPECT_EQ(SIGINT, session.endingSignal());
    EXPECT_EQ(LoadResString("IDS_CANCEL_FINISH"), report.message);
    EXPECT_EQ(0u, report.installed);
    EXPECT_FALSE(report.recorded);
  }
  EXPECT_EQ("old a\n", tolm8_test::read_file(target + "/a.txt"));
  EXPECT_FALSE(fs::exists(target + "/b"));
  EXPECT_FALSE(fs::exists(target + "/c.txt"));
  EXPECT_EQ(configBefore, tolm8_test::read_file(narrow_lib(get_local_config_file_path())));
  EXPECT_TRUE(tmpEntries().empty());
}

// The display gone: before the run there is nothing to undo; during it the
// run is cancelled and waited for, and the unpacked kit removed at once.
TEST_F(SessionTest, LostDisplay) {
  const std::string target = configuredTarget();
  writeKit({kit_file(L"a.txt", "new a\n"), kit_file(L"c.txt", "c\n")});
  {
    InstallSession session(settings());
    ASSERT_TRUE(session.prepare());
    session.endForLostDisplay();
    EXPECT_EQ(RunResult::kNoDisplay, session.report().result);
    EXPECT_EQ(3, session.report().status);
    EXPECT_TRUE(tmpEntries().empty()) << "the unpacked kit is removed";
  }
  InstallSession::ms_createThread = create_gated_thread;
  InstallSession session(settings());
  ASSERT_TRUE(session.prepare());
  ASSERT_TRUE(session.startInstall());
  // The worker starts once the session has cancelled the run.
  std::thread opener([&session] {
    tolm8_test::wait_until([&session] { return session.processData.isCancelled(); });
    s_gateOpen = true;
  });
  session.endForLostDisplay();
  opener.join();
  EXPECT_TRUE(session.runReturned());
  EXPECT_EQ(RunResult::kCancelled, session.report().result);
  EXPECT_EQ(1, session.report().status);
  EXPECT_EQ("old a\n", tolm8_test::read_file(target + "/a.txt"));
  EXPECT_FALSE(fs::exists(target + "/c.txt"));
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(SessionTest, WorkerThatCannotStart) {
  writeKit({kit_file(L"a.txt", "a")});
  InstallSession::ms_createThread = [](PlatformThread&, ThreadBody, void*) { return 11; };
  InstallSession session(settings());
  ASSERT_TRUE(session.prepare());
  EXPECT_FALSE(session.startInstall());
  EXPECT_EQ(InstallSession::Phase::kEnded, session.phase());
  unsigned state = 0;
  std::wstring message;
  int percent = 0;
  EXPECT_FALSE(session.followInstall(state, message, percent));
  session.finishInstall();
  EXPECT_EQ(RunResult::kFailed, session.report().result);
  EXPECT_EQ(87u, session.report().code);
  EXPECT_EQ(LoadResString("IDS_INSTALL_ERROR"), session.report().message);
}

// The text front end in-process: its settings, its lines, and no progress
// where the stream is no terminal.
TEST_F(SessionTest, TextModeRun) {
  RunOptions options;
  options.useCwd = true;
  options.targetGiven = true;
  options.target = L"t";
  const SessionSettings s = text_mode_settings(options);
  EXPECT_TRUE(s.silent);
  EXPECT_TRUE(s.useCwd);
  EXPECT_TRUE(s.targetGiven);
  EXPECT_EQ(L"t", s.target);
  options.kitGiven = true;
  options.kit = L"k.dkx";
  EXPECT_EQ(L"k.dkx", text_mode_settings(options).kit);
  EXPECT_TRUE(text_mode_settings(options).kitGiven);
  EXPECT_EQ(0, s.finishPauseMs) << "no finished page to show";

  auto run = [&](bool terminal, std::string& written) {
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(nullptr, stream);
    TextOutput out;
    out.stream = stream;
    out.terminal = terminal;
    out.columns = 30;
    const RunReport report = run_text_mode(s, out);
    std::rewind(stream);
    written.clear();
    for (int c; (c = std::fgetc(stream)) != EOF;) written.push_back(static_cast<char>(c));
    std::fclose(stream);
    return report;
  };
  std::string written;
  EXPECT_EQ(RunResult::kNoKit, run(false, written).result);
  EXPECT_EQ(
      "tolm8-setup: Distribution kit file tolm8.dkx not found.\n"
      "tolm8-setup: Path of the distribution kit file: " +
          scratch.at("kit/tolm8.dkx") + "\n",
      written);

  writeKit({kit_file(L"a.txt", "a\n")});
  EXPECT_EQ(RunResult::kInstalled, run(false, written).result);
  EXPECT_EQ("", written);
  EXPECT_EQ("a\n", tolm8_test::read_file(scratch.at("kit/t/a.txt")));
  EXPECT_EQ(RunResult::kInstalled, run(true, written).result);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ('\r', written.front()) << written;
  // The last state, blanks over what is left of a longer line before, the
  // line's end.
  std::string shown = written.substr(written.rfind('\r') + 1);
  ASSERT_EQ('\n', shown.back());
  shown.pop_back();
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  EXPECT_EQ("100% Copying complete...", shown);
  EXPECT_EQ(1, std::count(written.begin(), written.end(), '\n')) << written;
}

TEST(TextMode, ProgressLineFitsTheTerminal) {
  tolm8_test::ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  struct Case {
    int percent;
    std::wstring entry;
    int columns;
    std::string want;
  } const cases[] = {
      {0, L"a.txt", 80, "  0% a.txt"},
      {42, L"conf/app.cfg", 80, " 42% conf/app.cfg"},
      {100, L"Copying complete...", 0, "100% Copying complete..."},
      // At most columns - 1, so that the line never wraps.
      {7, L"abcdefghij", 10, "  7% abcd"},
      {7, L"abcdefghij", 3, "  "},
      {7, L"шаблоны/отчёт.cfg", 12, "  7% шаблон"},
      // Wide characters take two columns and are never cut in half.
      {7, L"\x65e5\x672c\x8a9e", 10, "  7% \xe6\x97\xa5\xe6\x9c\xac"},
      {7, L"\x65e5\x672c\x8a9e", 9, "  7% \xe6\x97\xa5"},
      // A line break in a name would break the line.
      {7, L"a\nb\tc", 80, "  7% a?b?c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, progress_line(c.percent, c.entry, c.columns)) << c.columns;
  }
}

// A dry run's summary counts the entries' actions and the launcher files
// apart; a terminal also gets the first changes that write, then how many
// more there are. Kept entries are counted, never listed.
TEST(TextMode, DryRunSummaryAndTheFirstChanges) {
  set_resource_lang(kLangEnglish);
  RunReport report;
  report.dryRun = true;
  report.result = RunResult::kInstalled;
  for (int i = 0; i < 12; ++i)
    report.changes.push_back({L"/t/n" + std::to_wstring(i), PathChange::kCreate});
  report.changes[1].action = PathChange::kKeep;
  report.changes[2].action = PathChange::kReplace;
  report.changes.push_back({L"/h/.Qarn/vobrel/vobrel.cfg", PathChange::kReplace});
  report.entries = 12;
  const std::wstring summary =
      L"Dry run, nothing was changed. Files to create: 10, to replace: 1, to keep: 1; launcher "
      L"configuration files to write: 1.";
  EXPECT_EQ(std::vector<std::wstring>{summary}, dry_run_lines(report, false));

  std::vector<std::wstring> want = {summary, L"To create: /t/n0", L"To replace: /t/n2"};
  for (int i = 3; i < 11; ++i) want.push_back(L"To create: /t/n" + std::to_wstring(i));
  want.push_back(L"... and 2 more");
  EXPECT_EQ(want, dry_run_lines(report, true));
}

}  // namespace
