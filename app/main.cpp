#include "app/installer_app.h"
#include "app/process_locale.h"
#include "app/termination.h"

int main(int argc, char** argv) {
  // The locale is set once, before any text conversion and before a second
  // thread exists; nothing changes it afterwards. GLib (2.32 and later) needs
  // no thread initialisation, and the program never takes the GDK lock: every
  // toolkit call is made on this thread.
  set_process_locale();
  // Before the kit is opened: from here on a signal cancels the run rather
  // than ending the process in the middle of it.
  install_termination_handlers();
  int status = 0;
  {
    CInstallerApp app(argc, argv);
    app.InitInstance();
    status = app.exitStatus();
  }
  return status;
}
