// The application object: one per process, on main's stack.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/run_report.h"
#include "resources/resources.h"

class InstallSession;
class XDisplayProbe;

class CInstallerApp {
 public:
  CInstallerApp(int argc, char** argv);

  // Reads the command line, chooses the language from it or from the process
  // locale's messages category, makes the language current, loads the window
  // title and runs the installation: wrong usage ends with status 3 before
  // anything is opened; --help and --version print and end (status 3 when
  // they could not be written); a run without an X display (or with
  // --no-gui) goes to the text mode when silent, and ends with status 3
  // otherwise; every other run is the wizard. Main thread, once, after main
  // set the locale.
  void InitInstance();

  // The process's exit status once InitInstance has returned: the report's
  // status in text mode, with --exit-status and for a refused start,
  // otherwise 0.
  int exitStatus() const { return m_exitStatus; }

  int argc;
  char** argv;
  LangIdType langId = kLangNone;  // kLangNone until InitInstance chose one
  std::wstring mainTitle;         // text of "IDR_MAINFRAME" in that language
  RunOptions options;             // handed to the wizard dialog

 private:
  // --help or --version on standard output; status 3 when it could not be
  // written.
  void writeHelpOrVersion();
  // Text mode or the window (|display| opened for it), with the end of a
  // signal armed for that front end: false when the run was refused instead
  // (no display without silent mode, an unknown option in text mode).
  bool chooseFrontEnd(XDisplayProbe& display, bool& textMode);
  // The run in the chosen front end, start-up's signals ending it at once.
  void runFrontEnd(bool textMode);
  void runWizard();
  // Writes the end of a run as the options ask (the JSON object) and keeps
  // its exit status; returns that status. A JSON object that could not be
  // written makes the status 6, with a line on standard error that says what
  // the run did.
  int finish(const RunReport& report, bool textMode);
  // Ends a run that never began: |line| on standard error, the report, and
  // its status as the exit status in every mode.
  void refuse(RunResult result, const std::string& line);
  // The exit status of a run that ended with |status|: itself in text mode
  // and with --exit-status, otherwise 0.
  int statusFor(int status, bool textMode) const;
  // Until start-up ends, a termination signal ends the process at once, as
  // |session| (null: none made yet) cancelled by it would end: its line, its
  // JSON report, its status.
  void armStartupEnd(const InstallSession* session, bool textMode);

  int m_exitStatus = 0;
};
