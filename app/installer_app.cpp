#include "app/installer_app.h"

#include <clocale>
#include <cstdio>

#include "app/display_probe.h"
#include "app/installer_dlg.h"
#include "app/termination.h"
#include "app/text_mode.h"
#include "app/usage_text.h"
#include "platform/standard_output.h"
#include "platform/text.h"

CInstallerApp::CInstallerApp(int argc_, char** argv_) : argc(argc_), argv(argv_) {}

void CInstallerApp::InitInstance() {
  // The interface language follows the messages category. Asking LC_ALL
  // would give a composite "LC_CTYPE=...;LC_MESSAGES=..." name whenever the
  // categories differ, and its first two letters name no language.
  options = parse_command_line(argc, argv, std::setlocale(LC_MESSAGES, nullptr));
  langId = options.langId;
  set_resource_lang(langId);
  mainTitle = LoadResString("IDR_MAINFRAME");

  // A script's wrong argument is refused before anything is opened, the
  // display included, whatever the mode would have been.
  if (!options.usageError.empty()) {
    refuse(RunResult::kUsage, options.usageError);
    return;
  }
  if (options.help || options.version) {
    writeHelpOrVersion();
    return;
  }
  // The display stays open for the window's whole run.
  XDisplayProbe display;
  bool textMode = false;
  if (chooseFrontEnd(display, textMode)) runFrontEnd(textMode);
}

void CInstallerApp::writeHelpOrVersion() {
  const int error = write_and_close_standard_output(options.help ? help_text() : version_text());
  if (error == 0) return;
  std::fputs(report_line(unwritten_text(options.help ? "the help" : "the version", error)).c_str(),
             stderr);
  m_exitStatus = exit_status::kUsage;
}

bool CInstallerApp::chooseFrontEnd(XDisplayProbe& display, bool& textMode) {
  // Start-up: until the kit is open, a termination signal ends the program
  // at once, whatever call it is in. The display probe is reported as the
  // window's start, which it is until it fails. A dry run asks nothing and
  // shows no window.
  textMode = options.noGui || options.dryRun;
  armStartupEnd(nullptr, textMode);
  if (!textMode && !display.open()) {
    if (!options.silent) {
      disarm_abrupt_end();
      refuse(RunResult::kNoDisplay, no_display_text());
      return false;
    }
    // From here a signal ends the run as the text mode's.
    textMode = true;
    armStartupEnd(nullptr, textMode);
  }
  if (!options.unknownOption.empty() && textMode) {
    disarm_abrupt_end();
    refuse(RunResult::kUsage, unknown_option_text(options.unknownOption));
    return false;
  }
  return true;
}

void CInstallerApp::runFrontEnd(bool textMode) {
  InstallSession::ms_startupListener = [this, textMode](const InstallSession& session, bool over) {
    if (over)
      disarm_abrupt_end();
    else
      armStartupEnd(&session, textMode);
  };
  if (textMode) {
    TextOutput out = standard_error_output();
    out.dryRunSummary = !options.json;
    const RunReport report = run_text_mode(text_mode_settings(options), out);
    disarm_abrupt_end();
    finish(report, true);
  } else {
    runWizard();
  }
  InstallSession::ms_startupListener = nullptr;
}

void CInstallerApp::armStartupEnd(const InstallSession* session, bool textMode) {
  arm_abrupt_end([this, session, textMode](int signal) {
    const RunReport report = InstallSession::signalledReport(signal, session);
    AbruptEnd end;
    if (textMode) end.errorOutput = report_line(report.message);
    if (options.json) end.output = report_json(report) + "\n";
    end.status = statusFor(report.status, textMode);
    return end;
  });
}

int CInstallerApp::statusFor(int status, bool textMode) const {
  return textMode || options.exitStatus ? status : 0;
}

void CInstallerApp::runWizard() {
  CInstallerDlg dlg(argc, argv, session_settings(options), narrow_lib(mainTitle), options.langCode);
  // Also where the window's end comes when the display is lost, and the
  // process ends without returning here.
  dlg.endReporter = [this](const RunReport& report) { return finish(report, false); };
  dlg.DoModal();
  disarm_abrupt_end();
  if (dlg.displayOpened) {
    finish(dlg.session.report(), false);
  } else {
    refuse(RunResult::kNoDisplay, no_display_text());
  }
}

int CInstallerApp::finish(const RunReport& report, bool textMode) {
  int status = report.status;
  if (options.json) {
    const int error = write_and_close_standard_output(report_json(report) + "\n");
    if (error != 0) {
      std::fputs(report_line(unwritten_report_text(report, error)).c_str(), stderr);
      std::fflush(stderr);
      status = exit_status::kReportNotWritten;
    }
  }
  m_exitStatus = statusFor(status, textMode);
  return m_exitStatus;
}

void CInstallerApp::refuse(RunResult result, const std::string& line) {
  std::fputs(report_line(line).c_str(), stderr);
  RunReport report;
  report.result = result;
  report.status = exit_status_for(result, 0);
  report.message = widen_lib(line);
  finish(report, true);
}
