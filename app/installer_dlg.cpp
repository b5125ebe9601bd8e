#include "app/installer_dlg.h"

#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <cstdlib>

#include "app/message_box.h"
#include "app/pictures.h"
#include "app/termination.h"
#include "config/config_locations.h"
#include "platform/file_finder.h"
#include "platform/folder_check.h"
#include "platform/process_paths.h"
#include "platform/run_program.h"
#include "platform/text.h"
#include "resources/resources.h"

namespace {

// The window's size at the default font.
constexpr int kTabledWindowWidth = 500;
constexpr int kTabledWindowHeight = 360;
constexpr int kSeparatorX = 10;
constexpr int kSeparatorY = 310;
constexpr int kSeparatorHeight = 5;
constexpr int kButtonY = 320;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 30;
constexpr int kButtonPrevX = 230;
constexpr int kButtonNextX = 310;
constexpr int kButtonCancelX = 410;
// What a button's frame, focus line and default border take of its width;
// the theme draws them at the same size whatever the font.
constexpr int kButtonFrameWidth = 16;
// How often the bar of a cancelled installation moves while it rolls back.
constexpr gint64 kPulseMicroseconds = 100000;
// The longest path a message box or page shows whole (in characters); a
// longer one is shown as its two ends.
constexpr size_t kShownPathLimit = 160;
// Pause of the progress loop when the toolkit has nothing to dispatch.
constexpr unsigned long kIdlePauseMicroseconds = 5000;
// How often the window looks for a termination signal outside the progress
// loop (which looks on every pass).
constexpr unsigned kTerminationPollMs = 100;

std::string res_narrow(const char* id) { return narrow_lib(LoadResString(id)); }

// The window is gone: forget its widgets and end the main loop that waits for
// it (there is none in silent mode, nor when the dialog is destroyed after it).
void on_main_window_destroy(GtkWidget*, gpointer data) {
  CInstallerDlg* dlg = static_cast<CInstallerDlg*>(data);
  dlg->mainWindow = nullptr;
  dlg->fixedArea = nullptr;
  dlg->buttonPrev = dlg->buttonNext = dlg->buttonCancel = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// A close request of the window manager acts as Cancel does on the page
// (close_action); the window is never destroyed under the progress loop,
// which still updates the page.
gboolean on_main_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  CInstallerDlg* dlg = static_cast<CInstallerDlg*>(data);
  dlg->perform(close_action(dlg->curPageId));
  return TRUE;
}

// Outside the progress loop (which reacts itself) a termination signal ends
// the wizard; the loops of message boxes and of the folder chooser turn this
// source too.
gboolean on_termination_poll(gpointer data) {
  CInstallerDlg* dlg = static_cast<CInstallerDlg*>(data);
  if (termination_signal() == 0 || dlg->session.phase() == InstallSession::Phase::kRunning)
    return TRUE;
  dlg->endForTermination();
  return TRUE;
}

// The dialog whose run the lost X connection ends; one at a time.
CInstallerDlg* s_xDialog = nullptr;

// Xlib ends the process when this handler returns, and no toolkit call may
// be made any more: the installation is cancelled and waited for here, and
// the process ends without unwinding.
int on_x_connection_lost(Display*) {
  int status = 0;
  if (CInstallerDlg* dlg = s_xDialog) {
    dlg->session.endForLostDisplay();
    if (dlg->endReporter) status = dlg->endReporter(dlg->session.report());
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

// One pass of the toolkit's loop. When nothing is pending, a short pause
// rather than blocking: the worker cannot wake the loop, and spinning would
// take a core from it. With |running|, the pause ends as soon as that
// installation publishes its final state.
void turn_loop(InstallSession* running = nullptr) {
  if (g_main_context_iteration(nullptr, FALSE)) return;
  if (running != nullptr)
    running->processData.waitForFinalState(static_cast<int>(kIdlePauseMicroseconds / 1000));
  else
    g_usleep(kIdlePauseMicroseconds);
}

}  // namespace

CInstallerDlg::CInstallerDlg(int argcIn, char** argvIn, const SessionSettings& settings,
                             const std::string& windowTitleIn, const std::wstring& langCodeIn)
    : silent(settings.silent),
      langCode(langCodeIn),
      useCwd(settings.useCwd),
      windowTitle(windowTitleIn),
      session(settings) {
  for (int i = 0; i < argcIn; ++i) argStore.emplace_back(argvIn[i] ? argvIn[i] : "");
  for (std::string& a : argStore) argPointers.push_back(a.data());
  argPointers.push_back(nullptr);
  argc = argcIn;
  argv = argPointers.data();
  // main has set the locale once, before any conversion; the toolkit must not
  // set it again.
  gtk_disable_setlocale();
  displayOpened = gtk_init_check(&argc, &argv) != FALSE;
  if (!displayOpened) return;
  // The toolkit has set its own handler (which ends the process at once) as
  // it opened the display; this one replaces it.
  s_xDialog = this;
  XSetIOErrorHandler(on_x_connection_lost);
  terminationPoll = g_timeout_add(kTerminationPollMs, on_termination_poll, this);
}

CInstallerDlg::~CInstallerDlg() {
  if (terminationPoll) g_source_remove(terminationPoll);
  if (s_xDialog == this) s_xDialog = nullptr;
  if (mainWindow) gtk_widget_destroy(mainWindow);
  if (backImage) g_object_unref(backImage);
  if (icon) g_object_unref(icon);
}

std::wstring CInstallerDlg::getTitle() { return widen_lib(windowTitle); }

GtkWidget* CInstallerDlg::getToplevel() { return mainWindow; }

std::wstring CInstallerDlg::getDkxFullPath() { return session.getDkxFullPath(); }

void CInstallerDlg::DoModal() {
  if (!displayOpened || !OnInitDialog()) return;
  welcomePage = nullptr;
  showMainWindow();
  showWelcomePage();
  if (silent) {
    if (!session.checkSilentTarget()) {
      messageBox(this, reportText(L"\n"), kMbErrorOk);
    } else {
      showProgressPage();
    }
  } else {
    gtk_main();
  }
  // A rollback may still be running after an error; the process must not end
  // before it has finished.
  session.finishInstall();
}

bool CInstallerDlg::OnInitDialog() {
  // While the kit unpacks on a thread of its own, the toolkit loads what the
  // window will need (its theme, fonts and pictures); nothing is shown.
  bool prepared = session.beginPrepare();
  if (prepared) {
    warmUp();
    prepared = session.endPrepare();
  }
  if (prepared) return true;
  // A termination signal ends the program at once, without a box.
  if (session.endingSignal() == 0) messageBox(this, reportText(L"\n"), kMbErrorOk);
  return false;
}

void CInstallerDlg::warmUp() {
  if (scale == 0) scale = findScale();
  if (!icon) icon = createIcon();
  if (!backImage) backImage = createBackImage();
  // A label's text laid out once: the theme's style, the font configuration
  // and the default font are loaded now rather than when the window is
  // first drawn.
  GtkWidget* probe = gtk_label_new(nullptr);
  g_object_ref_sink(probe);
  PangoLayout* layout =
      gtk_widget_create_pango_layout(probe, res_narrow("IDS_WIZARD_NEXT").c_str());
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  gtk_widget_destroy(probe);
  g_object_unref(probe);
}

double CInstallerDlg::findScale() {
  // A label's font and resolution are what every text of the window gets:
  // the theme's and the user's font (gtk-font-name) at the resolution of the
  // screen's settings (Xft.dpi).
  GtkWidget* probe = gtk_label_new(nullptr);
  g_object_ref_sink(probe);
  gtk_widget_ensure_style(probe);
  PangoContext* context = gtk_widget_get_pango_context(probe);
  const PangoFontDescription* font = pango_context_get_font_description(context);
  double pixels = kDefaultFontPixels;
  if (font && pango_font_description_get_size(font) > 0) {
    pixels = font_pixels(static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE,
                         pango_font_description_get_size_is_absolute(font) != FALSE,
                         pango_cairo_context_get_resolution(context));
  }
  GdkScreen* screen = gtk_widget_get_screen(probe);
  GdkRectangle monitor = {0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_primary_monitor(screen), &monitor);
  gtk_widget_destroy(probe);
  g_object_unref(probe);
  return window_scale(pixels, kTabledWindowWidth, kTabledWindowHeight, monitor.width,
                      monitor.height);
}

GdkPixbuf* CInstallerDlg::createIcon() {
  return gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(kIconXpm));
}

GdkPixbuf* CInstallerDlg::createBackImage() {
  GdkPixbuf* picture = gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(kSideXpm));
  if (!picture || scale <= 1.0) return picture;
  GdkPixbuf* grown = scaled_picture(picture, scale);
  g_object_unref(picture);
  return grown;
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

  if (!icon) icon = createIcon();
  gtk_window_set_icon(window, icon);

  fixedArea = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(mainWindow), fixedArea);

  g_signal_connect(mainWindow, "destroy", G_CALLBACK(on_main_window_destroy), this);
  g_signal_connect(mainWindow, "delete_event", G_CALLBACK(on_main_window_delete), this);
  g_signal_connect(mainWindow, "key_press_event", G_CALLBACK(gtk_window_key_press_callback), this);
}

void CInstallerDlg::showMainWindow() {
  if (scale == 0) {
    scale = findScale();
    if (backImage) g_object_unref(backImage);
    backImage = nullptr;
  }
  windowWidth = static_cast<unsigned>(scaled(kTabledWindowWidth, scale));
  windowHeight = static_cast<unsigned>(scaled(kTabledWindowHeight, scale));
  mainWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  initMainWindow();
  gtk_window_set_title(GTK_WINDOW(mainWindow), windowTitle.c_str());

  GtkWidget* separator = gtk_hseparator_new();
  gtk_widget_set_size_request(separator,
                              static_cast<gint>(windowWidth) - 2 * scaled(kSeparatorX, scale),
                              scaled(kSeparatorHeight, scale));
  gtk_fixed_put(GTK_FIXED(fixedArea), separator, scaled(kSeparatorX, scale),
                scaled(kSeparatorY, scale));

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
    gtk_widget_set_size_request(*b.widget, scaled(kButtonWidth, scale),
                                scaled(kButtonHeight, scale));
    fit_button_label(*b.widget, scaled(kButtonWidth, scale) - kButtonFrameWidth);
    gtk_fixed_put(GTK_FIXED(fixedArea), *b.widget, scaled(b.x, scale), scaled(kButtonY, scale));
    g_signal_connect(*b.widget, "clicked", b.handler, this);
  }
  gtk_widget_set_can_default(buttonNext, TRUE);
  gtk_widget_grab_default(buttonNext);

  gtk_widget_show_all(fixedArea);
  if (!backImage) backImage = createBackImage();
  gtk_widget_show(mainWindow);
}

void CInstallerDlg::setCurPage(WizardDialogPage* page) {
  if (curPage) {
    for (GtkWidget* w : curPage->widgets) gtk_widget_hide(w);
  }
  curPage = page;
  if (!curPage) return;
  for (GtkWidget* w : curPage->widgets) gtk_widget_show(w);
  // Tab walks the page's widgets in their order, then Back, Next and Cancel;
  // what cannot take the focus (labels, pictures, hidden or insensitive
  // widgets) is passed over.
  GList* chain = nullptr;
  for (GtkWidget* w : curPage->widgets) chain = g_list_append(chain, w);
  for (GtkWidget* w : {buttonPrev, buttonNext, buttonCancel}) {
    if (w) chain = g_list_append(chain, w);
  }
  if (fixedArea) gtk_container_set_focus_chain(GTK_CONTAINER(fixedArea), chain);
  g_list_free(chain);
  curPage->onShow();
}

void CInstallerDlg::applyButtonStates() {
  if (!mainWindow) return;
  const ButtonStates s = button_states_for_page(curPageId, silent, cancelling);
  gtk_widget_set_visible(buttonPrev, s.prevVisible);
  gtk_widget_set_sensitive(buttonPrev, s.prevSensitive);
  gtk_widget_set_visible(buttonNext, s.nextVisible);
  gtk_widget_set_sensitive(buttonNext, s.nextSensitive);
  gtk_button_set_label(GTK_BUTTON(buttonNext), res_narrow(s.nextLabelId).c_str());
  fit_button_label(buttonNext, scaled(kButtonWidth, scale) - kButtonFrameWidth);
  if (s.nextIsDefault) gtk_widget_grab_default(buttonNext);
  gtk_widget_set_sensitive(buttonCancel, s.cancelSensitive);
}

std::vector<KitDescription> CInstallerDlg::kitDescriptions() const {
  std::vector<KitDescription> result;
  for (const auto& d : session.installData.descriptions) {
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
    welcomePage = new MessagePage(fixedArea, backImage, text, scale);
    ownedPages.emplace_back(welcomePage);
  }
  curPageId = kPageWelcome;
  applyButtonStates();
  setCurPage(welcomePage);
}

void CInstallerDlg::showSelectPathPage() {
  curPageId = kPageSelectPath;
  if (!dirSelectPage) {
    dirSelectPage = new DirSelectPage(fixedArea, backImage, scale);
    ownedPages.emplace_back(dirSelectPage);
  }
  dirSelectPage->setPath(session.templatesDir);
  applyButtonStates();
  setCurPage(dirSelectPage);
}

void CInstallerDlg::takeDirectory() {
  const DirectoryChoice choice = choose_typed_directory(
      dirSelectPage->getPath(), widen_lib(current_directory()), home_dir(), check_install_folder);
  if (!choice.accepted) {
    // The page stays with the text as typed, ready to be corrected.
    if (choice.failure.empty())
      messageBox(this, LoadResString("IDS_SETUP_EMPTYTARGET"), kMbPlainOk);
    else
      messageBox(this, failure_text(choice.failure, kShownPathLimit), kMbErrorOk);
    if (dirSelectPage->dirEntry) gtk_widget_grab_focus(dirSelectPage->dirEntry);
    return;
  }
  dirSelectPage->setPath(choice.dir);
  session.templatesDir = choice.dir;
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
    case WizardAction::kEndWizard:
      if (mainWindow) gtk_widget_destroy(mainWindow);
      break;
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

gboolean CInstallerDlg::gtk_window_key_press_callback(GtkWidget*, GdkEventKey* event, void* data) {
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
  // Only a run still going is stopped; one that has ended (its rollback
  // after an error, say) has nothing left to cancel.
  const bool running = session.phase() == InstallSession::Phase::kRunning;
  session.requestCancel();
  if (!running || cancelling) return;
  cancelling = true;
  applyButtonStates();
  if (progressPage && curPage == progressPage) progressPage->showCancelling();
}

void CInstallerDlg::setFinishButtons() { applyButtonStates(); }

void CInstallerDlg::endForTermination() {
  session.endedBeforeRun();
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
  }
  g_list_free(windows);
  if (mainWindow) gtk_widget_destroy(mainWindow);
}

void CInstallerDlg::showProgressPage() {
  // A signal may have come while nothing looked (the unpack, the pages of a
  // silent run): nothing is started then.
  if (session.endedBeforeRun()) {
    endForTermination();
    return;
  }
  if (!progressPage) {
    progressPage = new ProgressPage(
        fixedArea, static_cast<int>(windowWidth) - 2 * scaled(kSeparatorX, scale), scale);
    ownedPages.emplace_back(progressPage);
  }
  curPageId = kPageProgress;
  applyButtonStates();
  setCurPage(progressPage);
  finalState = followRun();
  if (finalState != 0) session.finishInstall();
  showRunEnd(finalState);
}

unsigned CInstallerDlg::followRun() {
  unsigned state = 0;
  std::wstring message;
  int percent = 0;
  if (!session.startInstall()) {
    session.followInstall(state, message, percent);  // the failure start() published
    return state;
  }
  gint64 pulsed = 0;
  ShownProgress shown;
  while (session.followInstall(state, message, percent)) {
    if (cancelling) {
      pulseWhileCancelling(pulsed);
    } else {
      showProgress(percent, message, shown);
    }
    turn_loop(&session);
  }
  // A failed run is reported once its rollback is over: the error box then
  // tells the truth, and the backup directory a rollback had to keep is
  // known. The window stays alive meanwhile.
  if (state != 0) {
    while (!session.runReturned()) {
      pulseWhileCancelling(pulsed);
      turn_loop();
    }
  }
  return state;
}

void CInstallerDlg::showProgress(int percent, const std::wstring& message, ShownProgress& shown) {
  const bool waiting = session.waitingForTarget();
  if (percent != shown.percent || waiting != shown.waiting) {
    progressPage->setProgress(percent, waiting);
    shown.percent = percent;
    shown.waiting = waiting;
  }
  std::wstring entry;
  if (entry_below_target(message, session.templatesDir, entry) && entry != shown.entry) {
    progressPage->setEntry(entry);
    shown.entry = entry;
  }
}

void CInstallerDlg::pulseWhileCancelling(gint64& pulsed) {
  const gint64 now = g_get_monotonic_time();
  if (!cancelling || !mainWindow || now - pulsed < kPulseMicroseconds) return;
  progressPage->pulse();
  pulsed = now;
}

void CInstallerDlg::showRunEnd(unsigned state) {
  // A signal during the run ends the program: no error box, no Finish.
  const bool ending = session.endingSignal() != 0 || !mainWindow;
  if (state != 0) {
    if (!ending && error_box_for_state(state)) messageBox(this, reportText(L"\n\n"), kMbErrorOk);
    if (mainWindow && !ending) showErrorFinalPage();
  } else {
    // The worker is in its finish pause: the unpacked kit goes meanwhile.
    session.discardUnpackedKit();
    if (mainWindow) showSuccessFinalPage();
    recordTemplatesDir();
  }
  if (ending && mainWindow) gtk_widget_destroy(mainWindow);
}

void CInstallerDlg::recordTemplatesDir() { session.recordTemplatesDir(); }

std::wstring CInstallerDlg::reportText(const std::wstring& backupSeparator) {
  std::wstring text;
  for (const std::wstring& line : report_lines(session.report(), backupSeparator, kShownPathLimit))
    text += (text.empty() ? L"" : L"\n") + line;
  return text;
}

void CInstallerDlg::showSuccessFinalPage() {
  curPageId = kPageSuccess;
  if (!successPage) {
    successPage =
        new SuccessFinalPage(fixedArea, backImage, LoadResString("IDS_SUCCESS_FINISH"), scale);
    ownedPages.emplace_back(successPage);
  }
  successPage->descriptionOffered =
      !description_to_offer(kitDescriptions(), langCode, session.templatesDir, FileFinder::exists)
           .empty();
  setFinishButtons();
  setCurPage(successPage);
}

void CInstallerDlg::showErrorFinalPage() {
  if (!errorPage) {
    // What failed and where, under the page's text; a long path breaks
    // anywhere rather than run past the label.
    std::wstring text = LoadResString(error_page_text_id(finalState));
    const std::wstring cause = failure_text(session.report().failure, kShownPathLimit);
    if (!cause.empty()) text += L"\n\n" + cause;
    errorPage = new MessagePage(fixedArea, backImage, text, scale);
    gtk_label_set_line_wrap_mode(GTK_LABEL(errorPage->textLabel), PANGO_WRAP_WORD_CHAR);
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
        description_to_offer(kitDescriptions(), langCode, session.templatesDir, FileFinder::exists);
    if (!path.empty() && successPage->isShowReadmeChecked()) {
      run_program_quiet("xdg-open", {narrow_lib(path)});
    }
  }
  if (mainWindow) gtk_widget_destroy(mainWindow);
}
