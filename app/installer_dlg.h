// The wizard dialog: one object per run holding everything the wizard needs,
// from the run options and the opened kit to the window, its buttons and
// pages, the state shared with the installation worker and the worker itself.
//
// Every operation runs on the main thread except updateProgress(), the
// worker's body, which touches no widget and shares only |processData| with
// the main thread. The dialog owns its pages and the kit for the whole run;
// the widgets belong to the window.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/cwnd.h"
#include "app/wizard_logic.h"
#include "app/wizard_pages.h"
#include "install/install_data.h"
#include "install/install_process_data.h"
#include "install/install_thread.h"

class CInstallerDlg : public CWnd, public InstallWorkerBody {
 public:
  // |windowTitle| is narrow text; the toolkit is initialised here with the
  // dialog's own copies of |argc| and |argv|.
  CInstallerDlg(int argc, char** argv, bool silent, const std::string& windowTitle,
                const std::wstring& langCode, bool useCwd);
  ~CInstallerDlg() override;
  CInstallerDlg(const CInstallerDlg&) = delete;
  CInstallerDlg& operator=(const CInstallerDlg&) = delete;

  // Runs the whole wizard; returns when it is over, after the worker (if
  // one was started) has ended.
  void DoModal();
  // Full path of the kit file, or empty when it cannot be determined.
  std::wstring getDkxFullPath();
  std::wstring getTitle() override;

  // Start-up checks: finds the kit, chooses the target directory, checks the
  // temporary space and opens the kit. False (after an error box) when the
  // wizard cannot start.
  bool OnInitDialog();

  // The window and navigation. The window is 500 x 360 and cannot be
  // resized; pages are built on first use and reused afterwards.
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
  static gboolean gtk_window_key_press_callback(GtkWidget* widget, GdkEventKey* event,
                                                void* data);
  // True when the key was handled (Escape only).
  bool processKeyPress(GdkEventKey* event);
  // Asks whether to cancel; Yes destroys the window, which ends the wizard.
  void processCancel();
  // Cancel on the progress page: the run rolls back after the entry being
  // copied and reports 1223, which leads to the error page.
  void abortInstall();
  void setFinishButtons();

  // The installation: starts the worker and follows it on the progress page,
  // turning the toolkit's loop meanwhile, then shows the outcome (error box
  // and error page, or the success page and the directory recorded in the
  // launcher configuration). Returns when the run has reported its end.
  void showProgressPage();
  // The worker's body: one installation run on |processData|; returns false.
  bool updateProgress() override;
  void showSuccessFinalPage();
  void showErrorFinalPage();
  // Finish on a final page: opens the kit's description document from the
  // success page when its box is checked, then destroys the window.
  void finalize();

  // Carries out what a button or key leads to.
  void perform(WizardAction action);
  // Applies the button states of |curPageId|.
  void applyButtonStates();
  // Next on the directory page: takes the typed directory or says why not.
  void takeDirectory();
  // Records |templatesDir| at the head of the templates list (after success).
  void recordTemplatesDir();
  // The kit's descriptions in the wizard's form.
  std::vector<KitDescription> kitDescriptions() const;

  bool listFromAltConfig = false;
  bool altConfigExists = false;
  bool silent = false;
  InstallProcessData processData;
  std::vector<std::wstring> templatesList;
  std::wstring templatesDir;
  std::wstring kitPath;
  InstallData installData;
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
  unsigned windowWidth = 500;
  unsigned windowHeight = 360;
  std::string windowTitle;
  GtkWidget* mainWindow = nullptr;
  GtkWidget* fixedArea = nullptr;
  GdkPixbuf* icon = nullptr;
  InstallThread installThread{ms_createThread};

  // How the worker thread is created; tests put a failing function here
  // before constructing a dialog.
  static CreateThreadFunction ms_createThread;

  // Bookkeeping beyond the wizard's own fields.
  bool workerStarted = false;          // installThread.start succeeded; join before leaving
  std::atomic<bool> runStarted{false};  // the worker has begun its run
  unsigned finalState = 0;             // state code the installation ended with
  std::vector<std::string> argStore;  // the strings behind |argv|
  std::vector<char*> argPointers;
  // Every page ever built, released with the dialog.
  std::vector<std::unique_ptr<WizardDialogPage>> ownedPages;
};
