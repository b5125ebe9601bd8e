#include "app/installer_app.h"

#include <clocale>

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
  runWizard();
}

void CInstallerApp::runWizard() {
  // The wizard dialog is constructed and run here, and destroyed before this
  // returns:
  //   CInstallerDlg dlg(argc, argv, options.silent, narrow_lib(mainTitle),
  //                     options.langCode, options.useCwd);
  //   dlg.DoModal();
  // Until it exists the program ends after choosing the language.
}
