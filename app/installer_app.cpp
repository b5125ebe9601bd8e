/*
 * Takes a run from the command line to its exit status. InitInstance parses the options, sets the
 * language, and then prints help or version, refuses, or runs the text mode or the wizard. Text
 * mode, wizard and refusals pass their report to finish(), which writes the JSON if asked and sets
 * the status. Help and version skip it, so they leave status 0 and write no JSON.
 */
#include "app/installer_app.h"

#include <clocale>
#include <cstdio>

#include "app/display_probe.h"
#include "app/installer_dlg.h"
#include "app/text_mode.h"
#include "app/usage_text.h"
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

  if (options.help || options.version) {
    std::fputs(options.help ? help_text().c_str() : version_text().c_str(), stdout);
    std::fflush(stdout);
    return;
  }

  bool textMode = options.noGui;
  // Declared at this level so that its connection stays open throughout runWizard().
  XDisplayProbe display;
  if (!textMode && !display.open()) {
    if (!options.silent) {
      refuse(RunResult::kNoDisplay, no_display_text(), true);
      return;
    }
    textMode = true;
  }
  // Without --exit-status the wizard starts despite an unknown option.
  if (!options.unknownOption.empty() && (textMode || options.exitStatus)) {
    refuse(RunResult::kUsage, unknown_option_text(options.unknownOption), textMode);
    return;
  }

  if (textMode) {
    finish(run_text_mode(text_mode_settings(options), standard_error_output()), true);
  } else {
    runWizard();
  }
}

void CInstallerApp::runWizard() {
  CInstallerDlg dlg(argc, argv, options.silent, narrow_lib(mainTitle), options.langCode,
                    options.useCwd, options.targetGiven ? &options.target : nullptr);
  // Also where the window's end comes when the display is lost, and the
  // process ends without returning here.
  dlg.endReporter = [this](const RunReport& report) { return finish(report, false); };
  dlg.DoModal();
  // DoModal() returns at once when the toolkit opened no display; no run took place then, so this
  // ends as a refusal.
  if (dlg.displayOpened) {
    finish(dlg.session.report(), false);
  } else {
    refuse(RunResult::kNoDisplay, no_display_text(), true);
  }
}

int CInstallerApp::finish(const RunReport& report, bool textMode) {
  if (options.json) {
    std::fputs((report_json(report) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  // A failed wizard run without --exit-status gives 0; refusals for a missing display pass true
  // and so keep their status.
  m_exitStatus = textMode || options.exitStatus ? report.status : 0;
  return m_exitStatus;
}

void CInstallerApp::refuse(RunResult result, const std::string& line, bool textMode) {
  std::fprintf(stderr, "tolm8-setup: %s\n", line.c_str());
  RunReport report;
  report.result = result;
  report.status = exit_status_for(result, 0);
  report.message = widen_lib(line);
  finish(report, textMode);
}
