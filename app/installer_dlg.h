// The wizard dialog: one object per run holding the window, its buttons and
// pages, and the session (app/install_session.h) that decides and does the
// rest: the start-up checks, the choice of the target, the installation
// worker, the meaning of the run's end and the record of the directory.
//
// Every operation runs on the main thread. The dialog owns its pages and its
// session for the whole run; the widgets belong to the window.
//
// The window also ends a run that the user did not end: a termination
// signal (SIGINT, SIGTERM, SIGHUP) before the installation ends it at once,
// during the installation cancels it (the run rolls back, and the program
// ends without an error box or Finish), on a final page ends it as Finish
// would, without opening the description. When the X connection is lost the
// process cannot go on: a running installation is cancelled and waited for,
// the unpacked kit removed and the process ended (endReporter tells how).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cwnd.h"
#include "app/install_session.h"
#include "app/wizard_logic.h"
#include "app/wizard_pages.h"

class CInstallerDlg : public CWnd {
 public:
  // The wizard of a session of |settings| (session_settings of the command
  // line); |windowTitle| is narrow text. The toolkit is initialised here
  // with the dialog's own copies of |argc| and |argv|; |displayOpened| tells
  // whether that worked.
  CInstallerDlg(int argc, char** argv, const SessionSettings& settings,
                const std::string& windowTitle, const std::wstring& langCode);
  ~CInstallerDlg() override;
  CInstallerDlg(const CInstallerDlg&) = delete;
  CInstallerDlg& operator=(const CInstallerDlg&) = delete;

  // Runs the whole wizard; returns when it is over, after the worker (if
  // one was started) has ended, with the session concluded.
  void DoModal();
  // Full path of the kit file, or empty when it cannot be determined.
  std::wstring getDkxFullPath();
  std::wstring getTitle() override;
  // The main window while it exists: message boxes stay with it.
  GtkWidget* getToplevel() override;

  // Start-up checks (the session's): finds the kit, chooses the target
  // directory, checks the temporary space and opens the kit. False (after an
  // error box, or at once after a termination signal) when the wizard cannot
  // start. The kit unpacks on a thread while warmUp() runs.
  bool OnInitDialog();
  // Loads the window's pictures, theme and fonts before it is built, and
  // finds the window's scale.
  void warmUp();
  // The factor of the window's geometry for the user's font and resolution
  // on this screen (window_scale); 1 at the default font.
  double findScale();

  // The window and navigation. The window is 500 x 360 at the default font
  // (scaled for a larger one) and cannot be resized; pages are built on
  // first use and reused afterwards.
  void showMainWindow();
  void initMainWindow();
  GdkPixbuf* createIcon();
  GdkPixbuf* createBackImage();
  void setCurPage(WizardDialogPage* page);
  void showWelcomePage();
  // Product and vendor of the kit's description in |langCode|; both empty
  // when the kit has none in that language.
  void titles(std::wstring& product, std::wstring& vendor);
  void showSelectPathPage();
  static int on_buttonPrev_clicked(GtkWidget* widget, void* data);
  static int on_buttonNext_clicked(GtkWidget* widget, void* data);
  static int button_clicked_handler(GtkWidget* widget, void* data);
  static gboolean gtk_window_key_press_callback(GtkWidget* widget, GdkEventKey* event, void* data);
  // True when the key was handled (Escape only).
  bool processKeyPress(GdkEventKey* event);
  // Asks whether to cancel; Yes destroys the window, which ends the wizard.
  void processCancel();
  // Cancel on the progress page: the run rolls back after the entry being
  // copied and reports 1223, which leads to the cancel page. While it rolls
  // back, Cancel is insensitive and the page says so.
  void abortInstall();
  void setFinishButtons();

  // The installation: starts the worker and follows it on the progress page,
  // turning the toolkit's loop meanwhile, then shows the outcome (error box
  // and error page once the rollback is over, or the success page and the
  // directory recorded in the launcher configuration). Returns when the run
  // has reported its end.
  void showProgressPage();
  // What the progress page shows of the run: the percentage, whether the
  // run waits for another one, and the entry being copied.
  struct ShownProgress {
    int percent = -1;
    bool waiting = false;
    std::wstring entry;
  };
  // Starts the run and follows it until its end is published (after a
  // failure, until its rollback is over too), turning the toolkit's loop:
  // the state it ended with.
  unsigned followRun();
  // Shows what |message| and |percent| published that the page does not
  // show yet.
  void showProgress(int percent, const std::wstring& message, ShownProgress& shown);
  // After Cancel the bar pulses until the cancel page shows; |pulsed| is
  // when it last did.
  void pulseWhileCancelling(gint64& pulsed);
  // The outcome of a run that ended with |state|: the error box and the
  // error page, or the success page and the directory recorded; the window
  // goes when a signal ended the run.
  void showRunEnd(unsigned state);
  void showSuccessFinalPage();
  void showErrorFinalPage();
  // Finish on a final page: opens the kit's description document from the
  // success page when its box is checked, then destroys the window.
  void finalize();

  // Carries out what a button or key leads to.
  void perform(WizardAction action);
  // Applies the button states of |curPageId|.
  void applyButtonStates();
  // Next on the directory page: takes the typed directory (its absolute
  // path then shown in the entry) once check_install_folder finds nothing
  // against it, or says why not and leaves the entry as typed, focused.
  void takeDirectory();
  // Records the target at the head of the templates list (after success).
  void recordTemplatesDir();
  // The session's report lines for a message box, one per line
  // (report_lines, the backup directory after |backupSeparator|).
  std::wstring reportText(const std::wstring& backupSeparator);
  // The kit's descriptions in the wizard's form.
  std::vector<KitDescription> kitDescriptions() const;
  // A termination signal outside the installation run: closes every dialog
  // box (each returns as if closed by the window manager) and the window,
  // which ends the wizard.
  void endForTermination();

  bool silent = false;
  std::wstring langCode;
  unsigned curPageId = kPageNone;
  MessagePage* welcomePage = nullptr;
  DirSelectPage* dirSelectPage = nullptr;
  WizardDialogPage* curPage = nullptr;
  ProgressPage* progressPage = nullptr;
  SuccessFinalPage* successPage = nullptr;
  MessagePage* errorPage = nullptr;
  bool useCwd = false;
  GdkPixbuf* backImage = nullptr;
  GtkWidget* buttonPrev = nullptr;
  GtkWidget* buttonNext = nullptr;
  GtkWidget* buttonCancel = nullptr;
  bool confirmCancel = true;
  int argc = 0;
  char** argv = nullptr;
  unsigned windowWidth = 500;  // scaled once the window is built
  unsigned windowHeight = 360;
  double scale = 0;         // of the tabled geometry; 0 until findScale() has run
  bool cancelling = false;  // Cancel stopped the running installation
  std::string windowTitle;
  GtkWidget* mainWindow = nullptr;
  GtkWidget* fixedArea = nullptr;
  GdkPixbuf* icon = nullptr;

  // Everything but the window: the checks, the kit, the target, the worker.
  InstallSession session;
  // Called with the report when the lost X connection ends the process; its
  // result is the exit status. Unset: 0.
  std::function<int(const RunReport&)> endReporter;
  bool displayOpened = false;  // the toolkit could open its display

  // Bookkeeping beyond the wizard's own fields.
  unsigned finalState = 0;            // state code the installation ended with
  unsigned terminationPoll = 0;       // the GLib source looking for a termination signal
  std::vector<std::string> argStore;  // the strings behind |argv|
  std::vector<char*> argPointers;
  // Every page ever built, released with the dialog.
  std::vector<std::unique_ptr<WizardDialogPage>> ownedPages;
};
