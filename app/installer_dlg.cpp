#include "app/installer_dlg.h"

#include <gdk/gdkkeysyms.h>

#include "app/message_box.h"
#include "app/pictures.h"
#include "config/config_locations.h"
#include "config/starter.h"
#include "install/installer.h"
#include "platform/file_finder.h"
#include "platform/file_system.h"
#include "platform/process_paths.h"
#include "platform/run_program.h"
#include "platform/text.h"
#include "resources/resources.h"

namespace {

constexpr int kSeparatorX = 10;
constexpr int kSeparatorY = 310;
constexpr int kSeparatorHeight = 5;
constexpr int kButtonY = 320;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 30;
constexpr int kButtonPrevX = 230;
constexpr int kButtonNextX = 310;
constexpr int kButtonCancelX = 410;
// Room for a button's text inside its frame, focus line and default border.
constexpr int kButtonTextWidth = kButtonWidth - 16;
// Pause of the progress loop when the toolkit has nothing to dispatch.
constexpr unsigned long kIdlePauseMicroseconds = 5000;

std::string res_narrow(const char* id) { return narrow_lib(LoadResString(id)); }

bool exists(const std::wstring& path) { return FileFinder::exists(path); }

// The window is gone: forget its widgets and end the main loop that waits for
// it (there is none in silent mode, nor when the dialog is destroyed after it).
void on_main_window_destroy(GtkWidget*, gpointer data) {
  CInstallerDlg* dlg = static_cast<CInstallerDlg*>(data);
  dlg->mainWindow = nullptr;
  dlg->fixedArea = nullptr;
  dlg->buttonPrev = dlg->buttonNext = dlg->buttonCancel = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// A close request of the window manager: ignored while the installation runs,
// because the progress loop still updates the page; elsewhere the window is
// destroyed as usual.
gboolean on_main_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<CInstallerDlg*>(data)->curPageId == kPageProgress ? TRUE : FALSE;
}

}  // namespace

CreateThreadFunction CInstallerDlg::ms_createThread = &InstallThread::createPlatformThread;

CInstallerDlg::CInstallerDlg(int argcIn, char** argvIn, bool silentIn,
                             const std::string& windowTitleIn, const std::wstring& langCodeIn,
                             bool useCwdIn)
    : silent(silentIn), langCode(langCodeIn), useCwd(useCwdIn), windowTitle(windowTitleIn) {
  for (int i = 0; i < argcIn; ++i) argStore.emplace_back(argvIn[i] ? argvIn[i] : "");
  for (std::string& a : argStore) argPointers.push_back(a.data());
  argPointers.push_back(nullptr);
  argc = argcIn;
  argv = argPointers.data();
  // main has set the locale once, before any conversion; the toolkit must not
  // set it again.
  gtk_disable_setlocale();
  gtk_init(&argc, &argv);
  processData.setInstallState(0, LoadResString("IDS_PREPARECOPY"), 0);
}

CInstallerDlg::~CInstallerDlg() {
  if (workerStarted) installThread.join();
  if (mainWindow) gtk_widget_destroy(mainWindow);
  if (backImage) g_object_unref(backImage);
  if (icon) g_object_unref(icon);
}

std::wstring CInstallerDlg::getTitle() { return widen_lib(windowTitle); }

std::wstring CInstallerDlg::getDkxFullPath() {
  const std::string path = useCwd ? kit_path_in(current_directory())
                                  : kit_path_beside(read_link_target("/proc/self/exe"));
  return widen_lib(path);
}

void CInstallerDlg::DoModal() {
  if (!OnInitDialog()) return;
  welcomePage = nullptr;
  showMainWindow();
  showWelcomePage();
  if (silent) {
    // An empty target (a URL cleaned away) would install into the working
    // directory; refuse it.
    if (templatesDir.empty()) {
      messageBox(this, LoadResString("IDS_ERROR_NOTARGET"), kMbErrorOk);
    } else {
      showProgressPage();
    }
  } else {
    gtk_main();
  }
  // A rollback may still be running after an error; the process must not end
  // before it has finished.
  if (workerStarted) {
    installThread.join();
    workerStarted = false;
  }
}

bool CInstallerDlg::OnInitDialog() {
  const std::wstring path = getDkxFullPath();
  if (path.empty() || !exists(path)) {
    messageBox(this, LoadResString("IDS_ERROR_NOSOURCE"), kMbErrorOk);
    return false;
  }
  kitPath = path;

  altConfigExists = exists(get_local_config_file_path_base());
  const bool localConfigExists = exists(get_local_config_file_path());
  if (localConfigExists) {
    get_tmplts_list(templatesList, true, false);
  } else if (altConfigExists) {
    get_tmplts_list(templatesList, true, true);
    listFromAltConfig = !templatesList.empty();
  }

  templatesDir = choose_templates_dir(
      templatesList, [](const std::wstring& dir) { return isWritePermitted(dir); },
      zq_app_data_dir(false) + L"tmplts" + kPathSeparator);
  templatesDir = clean_templates_dir(templatesDir);

  unsigned kitSize = 0;
  unsigned freeBytes = 0;
  if (FileSystem::GetFileSize(kitPath, &kitSize) == 0 &&
      FileSystem::GetFreeSpaceTmpDir(&freeBytes) == 0 &&
      temp_space_insufficient(kitSize, freeBytes)) {
    messageBox(this, LoadResString("IDS_ERROR_NOSPACE"), kMbErrorOk);
    return false;
  }

  if (installData.open(kitPath) != 0) {
    messageBox(this, LoadResString("IDS_ERROR_DAMAGEDSOURCE"), kMbErrorOk);
    return false;
  }
  return true;
}

GdkPixbuf* CInstallerDlg::createIcon() {
  return gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(kIconXpm));
}

GdkPixbuf* CInstallerDlg::createBackImage() {
  return gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(kSideXpm));
}

void CInstallerDlg::initMainWindow() {
  GtkWindow* window = GTK_WINDOW(mainWindow);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GdkGeometry geometry = {};
  geometry.min_width = geometry.max_width = geometry.base_width = static_cast<gint>(windowWidth);
  geometry.min_height = geometry.max_height = geometry.base_height =
      static_cast<gint>(windowHeight);
  gtk_window_set_geometry_hints(
      window, mainWindow, &geometry,
      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_BASE_SIZE));
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_MENU);

  icon = createIcon();
  gtk_window_set_icon(window, icon);

  fixedArea = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(mainWindow), fixedArea);

  g_signal_connect(mainWindow, "destroy", G_CALLBACK(on_main_window_destroy), this);
  g_signal_connect(mainWindow, "delete_event", G_CALLBACK(on_main_window_delete), this);
  g_signal_connect(mainWindow, "key_press_event", G_CALLBACK(gtk_window_key_press_callback),
                   this);
}

void CInstallerDlg::showMainWindow() {
  mainWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  initMainWindow();
  gtk_window_set_title(GTK_WINDOW(mainWindow), windowTitle.c_str());

  GtkWidget* separator = gtk_hseparator_new();
  gtk_widget_set_size_request(separator, static_cast<gint>(windowWidth) - 20, kSeparatorHeight);
  gtk_fixed_put(GTK_FIXED(fixedArea), separator, kSeparatorX, kSeparatorY);

  struct ButtonLayout {
    GtkWidget** widget;
    const char* labelId;
    int x;
    GCallback handler;
  };
  const ButtonLayout buttons[] = {
      {&buttonPrev, "IDS_WIZARD_BACK", kButtonPrevX, G_CALLBACK(on_buttonPrev_clicked)},
      {&buttonNext, "IDS_WIZARD_NEXT", kButtonNextX, G_CALLBACK(on_buttonNext_clicked)},
      {&buttonCancel, "IDS_WIZARD_CANCEL", kButtonCancelX, G_CALLBACK(button_clicked_handler)},
  };
  for (const ButtonLayout& b : buttons) {
    *b.widget = gtk_button_new_with_label(res_narrow(b.labelId).c_str());
    gtk_widget_set_size_request(*b.widget, kButtonWidth, kButtonHeight);
    fit_button_label(*b.widget, kButtonTextWidth);
    gtk_fixed_put(GTK_FIXED(fixedArea), *b.widget, b.x, kButtonY);
    g_signal_connect(*b.widget, "clicked", b.handler, this);
  }
  gtk_widget_set_can_default(buttonNext, TRUE);
  gtk_widget_grab_default(buttonNext);

  gtk_widget_show_all(fixedArea);
  backImage = createBackImage();
  gtk_widget_show(mainWindow);
}

void CInstallerDlg::setCurPage(WizardDialogPage* page) {
  if (curPage) {
    for (GtkWidget* w : curPage->widgets) gtk_widget_hide(w);
  }
  curPage = page;
  if (!curPage) return;
  for (GtkWidget* w : curPage->widgets) gtk_widget_show(w);
  curPage->onShow();
}

void CInstallerDlg::applyButtonStates() {
  if (!mainWindow) return;
  const ButtonStates s = button_states_for_page(curPageId, silent);
  gtk_widget_set_visible(buttonPrev, s.prevVisible);
  gtk_widget_set_sensitive(buttonPrev, s.prevSensitive);
  gtk_widget_set_visible(buttonNext, s.nextVisible);
  gtk_widget_set_sensitive(buttonNext, s.nextSensitive);
  gtk_button_set_label(GTK_BUTTON(buttonNext), res_narrow(s.nextLabelId).c_str());
  fit_button_label(buttonNext, kButtonTextWidth);
  if (s.nextIsDefault) gtk_widget_grab_default(buttonNext);
  gtk_widget_set_sensitive(buttonCancel, s.cancelSensitive);
}

std::vector<KitDescription> CInstallerDlg::kitDescriptions() const {
  std::vector<KitDescription> result;
  for (const auto& d : installData.descriptions) {
    result.push_back(KitDescription{d.langCode, d.productName, d.vendorName, d.descriptionFile});
  }
  return result;
}

void CInstallerDlg::titles(std::wstring& product, std::wstring& vendor) {
  find_titles(kitDescriptions(), langCode, product, vendor);
}

void CInstallerDlg::showWelcomePage() {
  std::wstring product;
  std::wstring vendor;
  titles(product, vendor);
  if (!welcomePage) {
    const std::wstring text =
        welcome_text(LoadResString("IDS_WELCOME_TITLE"), product, vendor,
                     LoadResString("IDS_DEFPRODUCT"), LoadResString("IDS_DEFPROVIDER"));
    welcomePage = new MessagePage(fixedArea, backImage, text);
    ownedPages.emplace_back(welcomePage);
  }
  curPageId = kPageWelcome;
  applyButtonStates();
  setCurPage(welcomePage);
}

void CInstallerDlg::showSelectPathPage() {
  curPageId = kPageSelectPath;
  if (!dirSelectPage) {
    dirSelectPage = new DirSelectPage(fixedArea, backImage);
    ownedPages.emplace_back(dirSelectPage);
  }
  dirSelectPage->setPath(templatesDir);
  applyButtonStates();
  setCurPage(dirSelectPage);
}

void CInstallerDlg::takeDirectory() {
  std::wstring dir;
  if (!take_typed_directory(dirSelectPage->getPath(), dir)) {
    messageBox(this, LoadResString("IDS_SETUP_EMPTYTARGET"), kMbPlainOk);
    return;
  }
  templatesDir = dir;
  showProgressPage();
}

void CInstallerDlg::perform(WizardAction action) {
  switch (action) {
    case WizardAction::kNone: break;
    case WizardAction::kShowWelcome: showWelcomePage(); break;
    case WizardAction::kShowSelectPath: showSelectPathPage(); break;
    case WizardAction::kTakeDirectory: takeDirectory(); break;
    case WizardAction::kFinalize: finalize(); break;
    case WizardAction::kProcessCancel: processCancel(); break;
    case WizardAction::kAbortInstall: abortInstall(); break;
  }
}

int CInstallerDlg::on_buttonPrev_clicked(GtkWidget*, void* data) {
  CInstallerDlg* dlg = static_cast<CInstallerDlg*>(data);
  dlg->perform(back_action(dlg->curPageId));
  return 0;
}

int CInstallerDlg::on_buttonNext_clicked(GtkWidget*, void* data) {
  CInstallerDlg* dlg = static_cast<CInstallerDlg*>(data);
  dlg->perform(next_action(dlg->curPageId));
  return 0;
}

int CInstallerDlg::button_clicked_handler(GtkWidget*, void* data) {
  CInstallerDlg* dlg = static_cast<CInstallerDlg*>(data);
  dlg->perform(cancel_action(dlg->curPageId));
  return 0;
}

gboolean CInstallerDlg::gtk_window_key_press_callback(GtkWidget*, GdkEventKey* event,
                                                      void* data) {
  if (!data) return FALSE;
  return static_cast<CInstallerDlg*>(data)->processKeyPress(event) ? TRUE : FALSE;
}

bool CInstallerDlg::processKeyPress(GdkEventKey* event) {
  const WizardAction action = key_action(curPageId, event->keyval);
  if (action == WizardAction::kNone) return false;
  perform(action);
  return true;
}

void CInstallerDlg::processCancel() {
  if (confirmCancel &&
      messageBox(this, LoadResString("IDS_ACCEPT_CANCEL"), kMbQuestionYesNo) != kMbResultYes) {
    return;
  }
  if (mainWindow) gtk_widget_destroy(mainWindow);
}

void CInstallerDlg::abortInstall() {
  // The cancel flag makes the run roll back after the entry being copied and
  // report 1223. The stop request only matters between runs; it is made once
  // the run has begun, since a worker stopped before its first run would
  // never report an end.
  processData.setCancel(true);
  if (runStarted) installThread.stop();
}

void CInstallerDlg::setFinishButtons() { applyButtonStates(); }

void CInstallerDlg::showProgressPage() {
  if (!progressPage) {
    progressPage = new ProgressPage(fixedArea, static_cast<int>(windowWidth) - 20);
    ownedPages.emplace_back(progressPage);
  }
  curPageId = kPageProgress;
  applyButtonStates();
  processData.init(&installData, templatesDir);
  setCurPage(progressPage);

  unsigned state = 0;
  std::wstring message;
  int percent = 0;
  if (installThread.start(this) != 0) {
    state = kInstallThreadFailed;
    message = LoadResString("IDS_INSTALL_ERROR");
  } else {
    workerStarted = true;
    int shown = -1;
    while (install_running(state, percent)) {
      processData.getInstallState(state, message, percent);
      if (percent != shown) {
        progressPage->setProgress(percent);
        shown = percent;
      }
      // One pass of the toolkit's loop. When nothing is pending, a short
      // pause rather than blocking: the worker cannot wake the loop, and
      // spinning would take a core from it.
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(kIdlePauseMicroseconds);
    }
  }
  finalState = state;

  if (state != 0) {
    if (error_box_for_state(state)) messageBox(this, message, kMbErrorOk);
    showErrorFinalPage();
    return;
  }
  showSuccessFinalPage();
  recordTemplatesDir();
}

bool CInstallerDlg::updateProgress() {
  runStarted = true;
  Installer installer;
  installer.run(&processData);
  return false;
}

void CInstallerDlg::recordTemplatesDir() {
  const std::vector<std::wstring> list = list_with_new_dir(templatesList, templatesDir);
  const ConfigTargets targets = config_targets(listFromAltConfig, altConfigExists);
  try {
    if (targets.normal) set_tmplts_list(list, false);
    if (targets.alternative) set_tmplts_list(list, true);
  } catch (...) {
    // A configuration that cannot be written leaves the success standing.
  }
}

void CInstallerDlg::showSuccessFinalPage() {
  curPageId = kPageSuccess;
  if (!successPage) {
    successPage = new SuccessFinalPage(fixedArea, backImage, LoadResString("IDS_SUCCESS_FINISH"));
    ownedPages.emplace_back(successPage);
  }
  setFinishButtons();
  setCurPage(successPage);
}

void CInstallerDlg::showErrorFinalPage() {
  if (!errorPage) {
    errorPage = new MessagePage(fixedArea, backImage, LoadResString(error_page_text_id(finalState)));
    ownedPages.emplace_back(errorPage);
  }
  curPageId = kPageError;
  setFinishButtons();
  setCurPage(errorPage);
}

void CInstallerDlg::finalize() {
  if (curPageId != kPageSuccess && curPageId != kPageError) return;
  if (curPageId == kPageSuccess) {
    const std::wstring path =
        description_path(templatesDir, description_file_name(kitDescriptions(), langCode));
    if (!path.empty() && exists(path) && successPage->isShowReadmeChecked()) {
      run_program_quiet("xdg-open", {narrow_lib(path)});
    }
  }
  if (mainWindow) gtk_widget_destroy(mainWindow);
}
