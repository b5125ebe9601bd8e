// The application object: one per process, on main's stack.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/run_report.h"
#include "resources/resources.h"

class CInstallerApp {
 public:
  CInstallerApp(int argc, char** argv);

  // Reads the command line, chooses the language from it or from the process
  // locale's messages category, makes the language current, loads the window
  // title and runs the installation: --help and --version print and end; a
  // run without an X display (or with --no-gui) goes to the text mode when
  // silent, and ends with status 3 otherwise; every other run is the wizard.
  // Main thread, once, after main set the locale.
  void InitInstance();

  // The process's exit status once InitInstance has returned: the report's
  // status in text mode and with --exit-status, otherwise 0.
  int exitStatus() const { return m_exitStatus; }

  int argc;
  char** argv;
  LangIdType langId = kLangNone;  // kLangNone until InitInstance chose one
  std::wstring mainTitle;         // text of "IDR_MAINFRAME" in that language
  RunOptions options;             // handed to the wizard dialog

 private:
  void runWizard();
  // Writes the end of a run as the options ask (the JSON object) and keeps
  // its exit status; returns that status.
  int finish(const RunReport& report, bool textMode);
  // Ends a run that never began: |line| on standard error, the report.
  void refuse(RunResult result, const std::string& line, bool textMode);
  // The exit status of a run that ended with |report|.
  int statusFor(const RunReport& report, bool textMode) const;
  // Until start-up ends, a termination signal ends the process at once, as
  // a session with the target |target| (empty: none chosen yet) cancelled by
  // it would end: its line, its JSON report, its status.
  void armStartupEnd(const std::wstring& target, bool textMode);

  int m_exitStatus = 0;
};
