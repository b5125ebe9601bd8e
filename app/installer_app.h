// The application object: one per process, on main's stack.
#pragma once

#include <string>

#include "app/command_line.h"
#include "resources/resources.h"

class CInstallerApp {
 public:
  CInstallerApp(int argc, char** argv);

  // Reads the command line, chooses the language from it or from the process
  // locale's messages category, makes the language current, loads the window
  // title and runs the wizard. Main thread, once, after main set the locale.
  void InitInstance();

  int argc;
  char** argv;
  LangIdType langId = kLangNone;  // kLangNone until InitInstance chose one
  std::wstring mainTitle;         // text of "IDR_MAINFRAME" in that language
  RunOptions options;             // handed to the wizard dialog

 private:
  void runWizard();
};
