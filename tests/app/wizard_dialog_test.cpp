// The real wizard dialog under a display, driven through its handlers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "app/installer_dlg.h"
#include "app/termination.h"
#include "config/config_locations.h"
#include "config/starter.h"
#include "resources/resources.h"
#include "tests/app/wizard_test_support.h"
#include "tests/support/scoped.h"

namespace {

using namespace wizard_test;

// One fixed time stamp for the kit entries written below, so the kits do not depend on the day the
// tests run.
constexpr long kKitTime = 1700000000;  // 2023-11-14

// Runs |fn| from inside the next pass of the toolkit's loop, for example
// while the progress loop turns.
void run_in_loop(std::function<bool()> fn, unsigned intervalMs = 0) {
  // The callable moves to the heap because the timer fires after this function has returned.
  // Whatever it captures by reference must still exist then, so callers keep those locals alive
  // until the callback has returned false.
  auto* holder = new std::function<bool()>(std::move(fn));
  // Returning true keeps the source and calls |fn| again after the interval; returning false
  // removes it. GLib then runs the destroy callback, which frees the holder, so no caller has to
  // delete anything.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, intervalMs,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? TRUE : FALSE;
      },
      holder, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// A copy of the three buttons' state at one moment. Tests take it inside a callback while the
// progress loop turns and check it after the page has already changed.
struct Buttons {
  bool prevVisible, prevSensitive, nextVisible, nextSensitive, cancelSensitive;
  std::string prev, next, cancel;
};

Buttons buttons_of(const CInstallerDlg& d) {
  return Buttons{visible(d.buttonPrev),      sensitive(d.buttonPrev),
                 visible(d.buttonNext),      sensitive(d.buttonNext),
                 sensitive(d.buttonCancel),  button_label(d.buttonPrev),
                 button_label(d.buttonNext), button_label(d.buttonCancel)};
}

// Puts the environment variables that a test changes back afterwards.
class SavedEnv {
 public:
  // Runs before the fixture's SetUp changes the environment, because the object is a member of the
  // fixture.
  SavedEnv() {
    for (const char* name : {"HOME", "TMPDIR", "PATH"}) {
      const char* v = getenv(name);
      // The value is copied into a string, since a later setenv may invalidate the pointer that
      // getenv returned. The flag keeps an unset variable apart from one set to the empty string;
      // both are stored as "".
      m_saved.push_back({name, v ? v : "", v != nullptr});
    }
  }
  ~SavedEnv() {
    for (const Saved& s : m_saved) {
      if (s.set) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        // A variable that was unset at first is removed again; setting it to "" would leave the
        // process in a different state from the one it started in.
        unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    // Points at a string literal from the constructor's list, so it stays valid for the life of
    // the program.
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> m_saved;
};

class WizardDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(ensure_display()) << "no X display (run under xvfb-run)";
    home = scratch.at("home");
    tmp = scratch.at("tmp");
    bin = scratch.at("bin");
    fs::create_directories(home);
    fs::create_directories(tmp);
    fs::create_directories(bin);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
    // A viewer that only notes what it was asked to open.
    opened = scratch.at("opened.txt");
    make_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const std::string path = bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    set_resource_lang(kLangEnglish);
  }

  void TearDown() override {
    // The dialog goes while the display and the scratch folder still exist. The loop after it
    // handles events left over from the destroyed widgets, so they do not run during the next
    // test.
    dlg.reset();
    while (gtk_events_pending()) gtk_main_iteration();
  }

  CInstallerDlg& make(bool silent = false, const std::wstring& lang = L"en", bool useCwd = false) {
    static char arg0[] = "tolm8-setup";
    char* argv[] = {arg0, nullptr};
    SessionSettings settings;
    settings.silent = silent;
    settings.useCwd = useCwd;
    dlg = std::make_unique<CInstallerDlg>(1, argv, settings, "Installing configuration", lang);
    return *dlg;
  }

  // A dialog showing its welcome page, the kit at |kitPath| open.
  CInstallerDlg& startWith(const std::string& kitPath, bool silent = false,
                           const std::wstring& lang = L"en") {
    // This path goes around OnInitDialog: the kit is opened and the target set by hand, so neither
    // the start-up checks nor a configuration file take part. WizardStartupTest covers those.
    CInstallerDlg& d = make(silent, lang);
    if (!kitPath.empty()) {
      // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
      // function that returns a reference.
      EXPECT_EQ(0u, d.session.installData.open(widen_lib(kitPath)));
    }
    // Set before any page is shown, because the directory page fills its entry from this value.
    // The folder itself is not created here; a test that installs files leaves that to the run.
    d.session.templatesDir = widen_lib(scratch.at("target/"));
    d.showMainWindow();
    d.showWelcomePage();
    return d;
  }

  // A kit with one English description and no files. A run with it succeeds without copying
  // anything, which is the shortest way to the success page.
  std::string emptyKit() {
    const std::string p = scratch.at("empty.dkx");
    write_kit(p, {{L"en", L"Prod", L"Vend", L"readme.txt"}}, {});
    return p;
  }

  // Emits the signal directly, so the handler has finished when this returns. A click on Next on
  // the directory page therefore returns after the whole run, with the final page already showing.
  void click(GtkWidget* button) { gtk_button_clicked(GTK_BUTTON(button)); }

  // Reads the directories recorded in the normal per-user file; with true as the last argument the
  // alternative file is read, as SilentRunRecordsIntoBothPerUserFiles does. An empty result is how
  // tests see that nothing was recorded.
  std::vector<std::wstring> configuredList() {
    std::vector<std::wstring> list;
    get_tmplts_list(list, true, false);
    return list;
  }

  SavedEnv savedEnv;  // constructed before, restored after the scratch folder
  ScopedTempDir scratch;
  std::string home, tmp, bin, opened;
  // Declared last, so it is destroyed before the scratch folder and the environment even if
  // TearDown has not reset it.
  std::unique_ptr<CInstallerDlg> dlg;
};

TEST_F(WizardDialogTest, FirstSharedStateIsPreparing) {
  CInstallerDlg& d = make();
  // Start values that differ from the expected ones, so a call that left an argument untouched
  // would fail the checks below.
  unsigned state = 99;
  std::wstring message;
  int percent = -1;
  d.session.processData.getInstallState(state, message, percent);
  EXPECT_EQ(0u, state);
  EXPECT_EQ(L"Preparing to copy...", message);
  EXPECT_EQ(0, percent);
  EXPECT_EQ(L"Installing configuration", d.getTitle());
}

TEST_F(WizardDialogTest, WindowIsFixedAndCentredSize) {
  CInstallerDlg& d = startWith("");
  // The size is known only after the toolkit has laid out the window, so the loop runs until the
  // width arrives or 10 seconds pass.
  ASSERT_TRUE(pump_until([&] { return d.mainWindow->allocation.width == 500; }, 10));
  EXPECT_EQ(500, d.mainWindow->allocation.width);
  EXPECT_EQ(360, d.mainWindow->allocation.height);
  EXPECT_EQ(GDK_WINDOW_TYPE_HINT_MENU, gtk_window_get_type_hint(GTK_WINDOW(d.mainWindow)));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d.mainWindow)));
  gtk_window_resize(GTK_WINDOW(d.mainWindow), 800, 600);
  // The condition is never true, so this just runs the loop for 0.3 seconds. A resize takes effect
  // asynchronously; checking at once would pass even if the window could still grow.
  pump_until([] { return false; }, 0.3);
  EXPECT_EQ(500, d.mainWindow->allocation.width) << "the window cannot be resized";
  EXPECT_EQ(360, d.mainWindow->allocation.height);

  int x = -1, y = -1;
  gdk_window_get_origin(d.mainWindow->window, &x, &y);
  GdkScreen* screen = gtk_widget_get_screen(d.mainWindow);
  // Integer halves of the space left over: on a 1280 x 1024 screen x is (1280 - 500) / 2 = 390 and
  // y is (1024 - 360) / 2 = 332.
  EXPECT_EQ((gdk_screen_get_width(screen) - 500) / 2, x) << "centred";
  EXPECT_EQ((gdk_screen_get_height(screen) - 360) / 2, y) << "centred";
  EXPECT_STREQ("Installing configuration", gtk_window_get_title(GTK_WINDOW(d.mainWindow)));
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(d.mainWindow));
  ASSERT_NE(nullptr, icon);
  EXPECT_EQ(256, gdk_pixbuf_get_width(icon));
  EXPECT_EQ(256, gdk_pixbuf_get_height(icon));
}

// Where a widget was put in the fixed area and the size it was given; a size
// of -1 is the widget's natural one and is not looked at.
struct Placed {
  const char* what;
  GtkWidget* widget;
  int x, y, w, h;
};

void expect_placed(CInstallerDlg& d, std::vector<Placed> widgets) {
  // Waits for the given widths alone; heights are compared afterwards. A failed ASSERT leaves this
  // helper but not the test that called it.
  ASSERT_TRUE(pump_until(
      [&] {
        for (const Placed& p : widgets) {
          if (p.w >= 0 && p.widget->allocation.width != p.w) return false;
        }
        return true;
      },
      10));
  for (const Placed& p : widgets) {
    gint x = -1, y = -1;
    // Reads the position stored by the fixed container, which is the one asked for when the widget
    // was put there and does not depend on the layout pass.
    gtk_container_child_get(GTK_CONTAINER(d.fixedArea), p.widget, "x", &x, "y", &y, nullptr);
    EXPECT_EQ(p.x, x) << p.what;
    EXPECT_EQ(p.y, y) << p.what;
    EXPECT_TRUE(visible(p.widget)) << p.what;
    if (p.w >= 0) {
      EXPECT_EQ(p.w, p.widget->allocation.width) << p.what;
    }
    if (p.h >= 0) {
      EXPECT_EQ(p.h, p.widget->allocation.height) << p.what;
    }
  }
}

TEST_F(WizardDialogTest, EveryWidgetInItsPlace) {
  // The kit's description document, so that the success page offers it.
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"P", L"V", L"readme.txt"}}, {{L"readme.txt", "doc\n", kKitTime}});
  CInstallerDlg& d = startWith(kit);
  GtkWidget* separator = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(d.fixedArea));
  for (GList* l = children; l; l = l->next) {
    if (GTK_IS_HSEPARATOR(l->data)) separator = GTK_WIDGET(l->data);
  }
  g_list_free(children);
  ASSERT_NE(nullptr, separator);
  expect_placed(d, {{"separator", separator, 10, 310, 480, 5},
                    {"Back", d.buttonPrev, 230, 320, 80, 30},
                    {"Next", d.buttonNext, 310, 320, 80, 30},
                    {"Cancel", d.buttonCancel, 410, 320, 80, 30},
                    {"welcome picture", d.welcomePage->pictureWidget, 0, 0, 158, 286},
                    {"welcome text", d.welcomePage->textLabel, 170, 10, 330, 250}});

  click(d.buttonNext);
  DirSelectPage* dir = d.dirSelectPage;
  ASSERT_NE(nullptr, dir);
  expect_placed(d, {{"directory picture", dir->pictureWidget, 0, 0, 158, 286},
                    {"prompt", dir->mainLabel, 170, 10, 330, 250},
                    {"catalog label", dir->catalogLabel, 170, 255, -1, -1},
                    {"entry", dir->dirEntry, 170, 275, 280, 30},
                    {"browse", dir->browseButton, 460, 275, 30, 30}});
  EXPECT_EQ("...", button_label(dir->browseButton));
  EXPECT_EQ("Template directory:", label_text(dir->catalogLabel));

  ProgressPage progress(d.fixedArea, static_cast<int>(d.windowWidth) - 20);
  d.setCurPage(&progress);
  expect_placed(d, {{"status", progress.statusLabel, 10, 130, -1, -1},
                    {"bar", progress.progressBar, 10, 150, 480, 20}});
  d.setCurPage(nullptr);

  d.showProgressPage();
  ASSERT_EQ(kPageSuccess, d.curPageId);
  SuccessFinalPage* success = d.successPage;
  expect_placed(d, {{"success picture", success->pictureWidget, 0, 0, 158, 286},
                    {"success text", success->textLabel, 170, 10, 330, 250},
                    {"check box", success->checkBox, 170, 170, -1, -1}});
}

// Every language's button texts fit the fixed 80 x 30 buttons.
TEST_F(WizardDialogTest, ButtonTextsFitInEveryLanguage) {
  for (const auto& lang : g_langs) {
    // Chosen before the dialog is built, so that its texts are loaded in this language.
    set_resource_lang(lang.first);
    CInstallerDlg& d = startWith("", false, widen_lib(lang.second.langCode));
    d.setFinishButtons();  // the longest label of the Next button comes last
    GtkWidget* buttons[] = {d.buttonPrev, d.buttonNext, d.buttonCancel};
    ASSERT_TRUE(pump_until([&] { return d.buttonCancel->allocation.width == 80; }, 10));
    // A little more time in the loop lets the labels get their final allocation after the buttons
    // have theirs.
    pump_until([] { return false; }, 0.1);
    for (GtkWidget* b : buttons) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(b));
      int w = 0, h = 0;
      // The layout's pixel size is what the text needs and the allocation is what the label got. A
      // text larger than its allocation would be cut off, even though the button itself keeps its
      // 80 x 30.
      pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &w, &h);
      EXPECT_LE(w, label->allocation.width) << lang.second.langCode << ": " << label_text(label);
      EXPECT_LE(h, label->allocation.height) << lang.second.langCode << ": " << label_text(label);
      EXPECT_EQ(80, b->allocation.width);
      EXPECT_EQ(30, b->allocation.height);
    }
    // Closes this language's dialog before the next round builds another with make().
    dlg.reset();
  }
}

// At a scale (a larger font), every tabled position and size, the window's
// and the picture's grow by it.
TEST_F(WizardDialogTest, GeometryScalesWithTheFont) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"P", L"V", L"readme.txt"}}, {{L"readme.txt", "doc\n", kKitTime}});
  CInstallerDlg& d = make();
  ASSERT_EQ(0u, d.session.installData.open(widen_lib(kit)));
  d.session.templatesDir = widen_lib(scratch.at("target/"));
  d.scale = 1.5;
  d.showMainWindow();
  d.showWelcomePage();
  ASSERT_TRUE(pump_until([&] { return d.mainWindow->allocation.width == 750; }, 10));
  EXPECT_EQ(540, d.mainWindow->allocation.height);
  expect_placed(d, {{"Back", d.buttonPrev, 345, 480, 120, 45},
                    {"Next", d.buttonNext, 465, 480, 120, 45},
                    {"Cancel", d.buttonCancel, 615, 480, 120, 45},
                    {"welcome picture", d.welcomePage->pictureWidget, 0, 0, 237, 429},
                    {"welcome text", d.welcomePage->textLabel, 255, 15, 495, 375}});
  click(d.buttonNext);
  DirSelectPage* dir = d.dirSelectPage;
  expect_placed(d, {{"catalog label", dir->catalogLabel, 255, 383, -1, -1},
                    {"entry", dir->dirEntry, 255, 413, 420, 45},
                    {"browse", dir->browseButton, 690, 413, 45, 45}});
  d.showProgressPage();
  ASSERT_EQ(kPageSuccess, d.curPageId);
  expect_placed(d, {{"check box", d.successPage->checkBox, 255, 255, -1, -1}});
}

// The scale comes from the user's font and the screen's resolution.
TEST_F(WizardDialogTest, ScaleFollowsTheFontAndTheResolution) {
  GtkSettings* settings = gtk_settings_get_default();
  gchar* font = nullptr;
  gint dpi = 0;
  g_object_get(settings, "gtk-font-name", &font, "gtk-xft-dpi", &dpi, nullptr);
  const std::string oldFont = font ? font : "Sans 10";
  g_free(font);
  struct Case {
    const char* font;
    gint dpi;
    double scale;
  } const cases[] = {
      {"Sans 10", 96 * 1024, 1.0},
      {"Sans 10", 192 * 1024, 2.0},
      {"Sans 10", 144 * 1024, 1.5},
      {"Sans 10", 100 * 1024, 1.0},  // a screen's own resolution near 96
  };
  // (A larger gtk-font-name, which a running toolkit does not take up for
  // new labels, is seen end to end in the screenshot check.)
  GdkScreen* screen = gdk_screen_get_default();
  for (const Case& c : cases) {
    g_object_set(settings, "gtk-font-name", c.font, "gtk-xft-dpi", c.dpi, nullptr);
    pump_until([] { return false; }, 0.05);  // the styles follow the settings
    const double want = window_scale(c.scale * kDefaultFontPixels, 500, 360,
                                     gdk_screen_get_width(screen), gdk_screen_get_height(screen));
    EXPECT_NEAR(want, make().findScale(), 1e-6) << c.font << " at " << c.dpi / 1024;
    dlg.reset();
  }
  g_object_set(settings, "gtk-font-name", oldFont.c_str(), "gtk-xft-dpi", dpi, nullptr);
  pump_until([] { return false; }, 0.05);
}

// The fixed container gives the success page's check box all the width it
// asks for: in every language the box, its indicator included, ends inside
// the window, and its label shows all its lines.
TEST_F(WizardDialogTest, SuccessCheckBoxStaysInsideTheWindowInEveryLanguage) {
  for (const auto& lang : g_langs) {
    const std::string code = lang.second.langCode;
    set_resource_lang(lang.first);
    CInstallerDlg& d = startWith("", false, widen_lib(code));
    // Built directly and not reached by a run, since the layout alone matters here and no kit is
    // open.
    SuccessFinalPage page(d.fixedArea, d.backImage, LoadResString("IDS_SUCCESS_FINISH"));
    d.setCurPage(&page);
    GtkWidget* box = page.checkBox;
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(box));
    // A widget that has not been laid out yet reports a width of 1, so anything larger means that
    // the allocation is real.
    ASSERT_TRUE(pump_until([&] { return label->allocation.width > 1; }, 10)) << code;
    EXPECT_EQ(narrow_lib(LoadResString("IDS_SUCCESS_OPENDESCR")), label_text(label)) << code;
    gint x = 0;
    // Converts the box's own origin to window coordinates. The left edge plus the width is then
    // compared with the window width of 500; the label is checked the same way because its text
    // could pass the edge on its own.
    gtk_widget_translate_coordinates(box, d.mainWindow, 0, 0, &x, nullptr);
    EXPECT_EQ(kMainAreaX, x) << code;
    EXPECT_LE(x + box->allocation.width, static_cast<int>(d.windowWidth)) << code;
    gtk_widget_translate_coordinates(label, d.mainWindow, 0, 0, &x, nullptr);
    EXPECT_LE(x + label->allocation.width, static_cast<int>(d.windowWidth)) << code;
    int w = 0, h = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &w, &h);
    EXPECT_LE(w, label->allocation.width) << code << ": " << label_text(label);
    EXPECT_LE(h, label->allocation.height) << code << ": " << label_text(label);
    // The page is a local of this round and lives until the round ends, longer than the dialog.
    // The dialog drops it first so that it does not work with a page it does not own while it is
    // destroyed.
    d.setCurPage(nullptr);
    dlg.reset();
  }
}

// Welcome, directory, progress and success pages in one language.
void check_pages_in(WizardDialogTest* t, CInstallerDlg& d, const std::string& back,
                    const std::string& next) {
  const std::string cancel = narrow_lib(LoadResString("IDS_WIZARD_CANCEL"));
  const std::string finish = narrow_lib(LoadResString("IDS_WIZARD_FINISH"));
  // A missing resource would load as an empty text and could match an equally empty label, so the
  // expected texts are checked first.
  ASSERT_FALSE(cancel.empty());
  ASSERT_FALSE(finish.empty());

  Buttons b = buttons_of(d);
  EXPECT_EQ(kPageWelcome, d.curPageId);
  EXPECT_TRUE(b.prevVisible);
  EXPECT_FALSE(b.prevSensitive);
  EXPECT_TRUE(b.nextVisible);
  EXPECT_TRUE(b.nextSensitive);
  EXPECT_TRUE(b.cancelSensitive);
  EXPECT_EQ(back, b.prev);
  EXPECT_EQ(next, b.next);
  EXPECT_EQ(cancel, b.cancel);
  // As the default widget, Next is what the Enter key activates.
  EXPECT_TRUE(gtk_widget_has_default(d.buttonNext));

  gtk_button_clicked(GTK_BUTTON(d.buttonNext));
  b = buttons_of(d);
  EXPECT_EQ(kPageSelectPath, d.curPageId);
  EXPECT_TRUE(b.prevVisible && b.prevSensitive && b.nextVisible && b.nextSensitive &&
              b.cancelSensitive);
  EXPECT_EQ(next, b.next);
  EXPECT_EQ(narrow_lib(LoadResString("IDS_DESTINATION_PROMPT")),
            label_text(d.dirSelectPage->mainLabel));

  // Looked at from inside the progress loop.
  bool seen = false;
  Buttons during{};
  unsigned pageDuring = 0;
  // Must be scheduled before the click: the click does not return until the run is over, and the
  // callback gets its turn from the loop that runs inside it. The locals captured by reference
  // stay valid because this function waits for that click.
  run_in_loop([&] {
    seen = true;
    pageDuring = d.curPageId;
    during = buttons_of(d);
    return false;
  });
  gtk_button_clicked(GTK_BUTTON(d.buttonNext));
  ASSERT_TRUE(seen);
  EXPECT_EQ(kPageProgress, pageDuring);
  EXPECT_TRUE(during.prevVisible);
  EXPECT_FALSE(during.prevSensitive);
  EXPECT_FALSE(during.nextSensitive);
  EXPECT_TRUE(during.cancelSensitive);

  b = buttons_of(d);
  EXPECT_EQ(kPageSuccess, d.curPageId);
  // On the final page Back is hidden, not just greyed out, and Cancel stays visible but
  // insensitive, so Finish is the one button left to press.
  EXPECT_FALSE(b.prevVisible);
  EXPECT_TRUE(b.nextVisible);
  EXPECT_TRUE(b.nextSensitive);
  EXPECT_FALSE(b.cancelSensitive);
  EXPECT_EQ(finish, b.next);
  EXPECT_TRUE(gtk_widget_has_default(d.buttonNext));
  (void)t;
}

TEST_F(WizardDialogTest, ButtonsOnEveryPageInEnglish) {
  CInstallerDlg& d = startWith(emptyKit());
  check_pages_in(this, d, "< Back", "Next >");
  EXPECT_EQ("Finish", button_label(d.buttonNext));
  EXPECT_EQ("Cancel", button_label(d.buttonCancel));
  EXPECT_EQ("Configuration installed successfully.", label_text(d.successPage->textLabel));
}

TEST_F(WizardDialogTest, ButtonsOnEveryPageInGerman) {
  // The resource language and the dialog's language argument are separate settings: the first
  // chooses the program's own texts, the second the description looked up in the kit. Both are set
  // to German here.
  set_resource_lang(kLangGerman);
  CInstallerDlg& d = startWith(emptyKit(), false, L"de");
  check_pages_in(this, d, "< Zurück", "Weiter >");
}

TEST_F(WizardDialogTest, SilentWelcomeHasNoBackOrNext) {
  CInstallerDlg& d = startWith(emptyKit(), true);
  EXPECT_FALSE(visible(d.buttonPrev));
  EXPECT_FALSE(visible(d.buttonNext));
  EXPECT_TRUE(sensitive(d.buttonCancel));
  // Looked at from inside the progress loop: still no Back and no Next.
  bool seen = false;
  Buttons during{};
  run_in_loop([&] {
    // The callback runs once, so it also notes which page it saw. If it ran before the progress
    // page was up, |seen| would stay false and the test would stop at the ASSERT.
    seen = d.curPageId == kPageProgress;
    during = buttons_of(d);
    return false;
  });
  d.showProgressPage();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(during.prevVisible);
  EXPECT_FALSE(during.nextVisible);
  EXPECT_TRUE(during.cancelSensitive);
  EXPECT_EQ(kPageSuccess, d.curPageId);
  EXPECT_TRUE(visible(d.buttonNext)) << "Finish shows again on the final page";
  EXPECT_FALSE(visible(d.buttonPrev));
}

TEST_F(WizardDialogTest, BackThenNextResetsEntryAndReusesPages) {
  CInstallerDlg& d = startWith(emptyKit());
  MessagePage* welcome = d.welcomePage;
  // Copies of the widget pointers. Comparing them after going back and forth shows that the pages
  // keep their widgets and do not build new ones.
  const std::vector<GtkWidget*> welcomeWidgets = welcome->widgets;
  click(d.buttonNext);
  DirSelectPage* dirPage = d.dirSelectPage;
  ASSERT_NE(nullptr, dirPage);
  const std::vector<GtkWidget*> dirWidgets = dirPage->widgets;
  // Picture, prompt, catalog label, entry and browse button.
  EXPECT_EQ(5u, dirWidgets.size());
  EXPECT_EQ(d.session.templatesDir, dirPage->getPath());
  for (GtkWidget* w : welcomeWidgets) EXPECT_FALSE(visible(w)) << "welcome page hidden";
  for (GtkWidget* w : dirWidgets) EXPECT_TRUE(visible(w));

  // Back does not take over the entry: this text must be gone when the page is shown again,
  // replaced by the directory from the session.
  dirPage->setPath(std::string("/typed/but/not/taken"));
  click(d.buttonPrev);
  EXPECT_EQ(kPageWelcome, d.curPageId);
  EXPECT_FALSE(sensitive(d.buttonPrev));
  EXPECT_TRUE(sensitive(d.buttonNext));
  EXPECT_EQ(welcome, d.welcomePage);
  EXPECT_EQ(welcomeWidgets, d.welcomePage->widgets);
  for (GtkWidget* w : welcomeWidgets) EXPECT_TRUE(visible(w));
  for (GtkWidget* w : dirWidgets) EXPECT_FALSE(visible(w));

  click(d.buttonNext);
  EXPECT_EQ(kPageSelectPath, d.curPageId);
  EXPECT_EQ(dirPage, d.dirSelectPage);
  EXPECT_EQ(dirWidgets, d.dirSelectPage->widgets);
  EXPECT_EQ(widen_lib(scratch.at("target/")), d.dirSelectPage->getPath())
      << "the entry is reset to the templates directory";
}

// The directory page gives its entry the focus each time it shows; Enter in
// the entry is Next; Tab walks entry, browse, Back, Next, Cancel.
TEST_F(WizardDialogTest, KeyboardOnTheDirectoryPage) {
  CInstallerDlg& d = startWith(emptyKit());
  GtkWindow* window = GTK_WINDOW(d.mainWindow);
  click(d.buttonNext);
  DirSelectPage* page = d.dirSelectPage;
  EXPECT_EQ(page->dirEntry, gtk_window_get_focus(window));
  // Focus moves between widgets that are on the screen, in a window that has
  // the keyboard (which a desktop gives it).
  ASSERT_TRUE(pump_until([&] { return gtk_widget_is_drawable(d.buttonCancel); }, 10));
  GdkEvent* focusIn = gdk_event_new(GDK_FOCUS_CHANGE);
  focusIn->focus_change.window = GDK_WINDOW(g_object_ref(d.mainWindow->window));
  focusIn->focus_change.send_event = TRUE;
  focusIn->focus_change.in = TRUE;
  gtk_widget_send_focus_change(d.mainWindow, focusIn);
  gdk_event_free(focusIn);

  const GtkWidget* const order[] = {page->browseButton, d.buttonPrev, d.buttonNext, d.buttonCancel,
                                    page->dirEntry};
  for (const GtkWidget* next : order) {
    gtk_widget_child_focus(d.mainWindow, GTK_DIR_TAB_FORWARD);
    EXPECT_EQ(next, gtk_window_get_focus(window));
  }

  // Back and Next again: the entry has the focus again.
  click(d.buttonPrev);
  gtk_widget_grab_focus(d.buttonNext);
  click(d.buttonNext);
  EXPECT_EQ(page->dirEntry, gtk_window_get_focus(window));

  // The default button, activated, clicks itself a moment later.
  EXPECT_TRUE(gtk_widget_activate(page->dirEntry));
  EXPECT_TRUE(pump_until([&] { return d.curPageId == kPageSuccess; }, 10))
      << "Enter in the entry started the installation";
}

// The screen reader's names: the entry is labelled by the catalog label, the
// browse button says what it does.
TEST_F(WizardDialogTest, DirectoryPageNamesItsWidgets) {
  set_resource_lang(kLangGerman);
  CInstallerDlg& d = startWith(emptyKit(), false, L"de");
  click(d.buttonNext);
  DirSelectPage* page = d.dirSelectPage;
  EXPECT_EQ(page->dirEntry, gtk_label_get_mnemonic_widget(GTK_LABEL(page->catalogLabel)));
  gchar* tip = gtk_widget_get_tooltip_text(page->browseButton);
  EXPECT_STREQ("Verzeichnis auswählen", tip);
  g_free(tip);
}

TEST_F(WizardDialogTest, TypedBackslashesAreTakenAsSlashes) {
  CInstallerDlg& d = startWith(emptyKit());
  click(d.buttonNext);
  std::string typed = scratch.at("typed\\sub\\");
  d.dirSelectPage->setPath(typed);
  click(d.buttonNext);
  EXPECT_EQ(widen_lib(scratch.at("typed/sub/")), d.session.templatesDir);
  EXPECT_EQ(kPageSuccess, d.curPageId);
  const std::vector<std::wstring> list = configuredList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(widen_lib(scratch.at("typed/sub")), list[0]) << "recorded without the trailing /";
}

// Next on the directory page: what it refuses (with which message, the
// entry keeping the typed text and the focus, nothing made or recorded) and
// what it accepts (the absolute path shown, installed into and recorded).
TEST_F(WizardDialogTest, DirectoryPageChecksBeforeLeaving) {
  make_file(scratch.at("file"), "in the way\n");
  const std::string work = scratch.at("work");
  fs::create_directories(work);
  tolm8_test::ScopedCwd inWork(work);
  const std::string longName(300, 'n');
  // A window shows so long a path by its two ends.
  const std::string longPath = scratch.at(longName);
  const std::string shownLong =
      longPath.substr(0, 80) + "\u2026" + longPath.substr(longPath.size() - 80);
  struct Case {
    std::string typed;
    std::string message;  // empty: accepted
    std::string installed;
  } const cases[] = {
      {"   ", "Specify correct path to template directory.", ""},
      {"~", "", home},
      {"~/x", "", home + "/x"},
      {"rel/t", "", work + "/rel/t"},
      {scratch.at("new/t"), "", scratch.at("new/t")},
      {scratch.at("file/t"),
       "Cannot create the folder " + scratch.at("file") +
           ": a file stands where a folder is "
           "needed.",
       ""},
      {scratch.at(longName + "/t"),
       "Cannot create the folder " + shownLong + ": the name is too long.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 80));
    fs::remove_all(home + "/.Qarn");
    MessageBoxRecorder boxes;
    CInstallerDlg& d = startWith(emptyKit());
    click(d.buttonNext);
    d.dirSelectPage->setPath(c.typed);
    click(d.buttonNext);
    if (!c.message.empty()) {
      ASSERT_EQ(1u, boxes.shown.size());
      EXPECT_EQ(c.message, boxes.shown[0].text);
      EXPECT_EQ(kPageSelectPath, d.curPageId);
      EXPECT_EQ(widen_lib(c.typed), d.dirSelectPage->getPath()) << "the entry keeps the text";
      EXPECT_TRUE(gtk_widget_is_focus(d.dirSelectPage->dirEntry));
      EXPECT_EQ(nullptr, d.progressPage) << "no installation started";
      EXPECT_FALSE(fs::exists(home + "/.Qarn")) << "nothing recorded";
      std::error_code tooLong;
      EXPECT_FALSE(fs::exists(scratch.at(longName), tooLong)) << "nothing made";
      EXPECT_FALSE(fs::exists(scratch.at("file/t"), tooLong));
      continue;
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    EXPECT_EQ(kPageSuccess, d.curPageId);
    EXPECT_EQ(widen_lib(c.installed), d.dirSelectPage->getPath()) << "the entry shows the path";
    EXPECT_EQ(widen_lib(c.installed), d.session.templatesDir);
    const std::vector<std::wstring> list = configuredList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(widen_lib(c.installed), list[0]);
  }
}

TEST_F(WizardDialogTest, EmptyEntryIsRefusedWithPlainMessage) {
  // Notes each message box, its text, flags and title, and answers it at once. A real box would
  // wait for a user and stop the test.
  MessageBoxRecorder boxes;
  CInstallerDlg& d = startWith(emptyKit());
  const std::wstring before = d.session.templatesDir;
  click(d.buttonNext);
  d.dirSelectPage->setPath(std::string(""));
  click(d.buttonNext);
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Specify correct path to template directory.", boxes.shown[0].text);
  EXPECT_EQ(1u, boxes.shown[0].flags);
  EXPECT_EQ("Installing configuration", boxes.shown[0].title);
  EXPECT_EQ(kPageSelectPath, d.curPageId);
  EXPECT_EQ(before, d.session.templatesDir);
  // The progress page is created by a run, so a null pointer shows that the refusal came before
  // the run began.
  EXPECT_EQ(nullptr, d.progressPage) << "no installation started";
}

// A line break or a zero unit in the typed directory (pasted, or from the
// folder chooser) would reach the launcher file: refused like an empty entry.
TEST_F(WizardDialogTest, TypedLineBreakIsRefusedWithPlainMessage) {
  // Both line break characters are tried, each followed by text that would read as a setting of
  // its own once it stood on a new line of a configuration file.
  const std::string kTyped[] = {"/srv/my\nDefaultVersion=9.9", "/srv/my\rDefaultVersion=9.9"};
  for (const std::string& typed : kTyped) {
    MessageBoxRecorder boxes;
    CInstallerDlg& d = startWith(emptyKit());
    const std::wstring before = d.session.templatesDir;
    click(d.buttonNext);
    d.dirSelectPage->setPath(typed);
    // Makes sure that the entry really passes the line break on. If the widget dropped it, the
    // refusal below would be tested with an ordinary path.
    ASSERT_EQ(widen_lib(typed), d.dirSelectPage->getPath()) << "the entry keeps the line break";
    click(d.buttonNext);
    ASSERT_EQ(1u, boxes.shown.size()) << typed;
    EXPECT_EQ("Specify correct path to template directory.", boxes.shown[0].text);
    EXPECT_EQ(kPageSelectPath, d.curPageId);
    EXPECT_EQ(before, d.session.templatesDir);
    EXPECT_EQ(nullptr, d.progressPage) << "no installation started";
    EXPECT_FALSE(fs::exists(home + "/.Qarn")) << "nothing recorded";
  }
}

TEST_F(WizardDialogTest, EscapeOnWelcomeAsksTheQuestion) {
  // The answer 2 stands for No; 1 is Yes and 0 a box closed without a choice. The test goes
  // through all three, and of these just Yes may end the wizard.
  MessageBoxRecorder boxes(2);  // No
  CInstallerDlg& d = startWith(emptyKit());
  EXPECT_TRUE(press_key(d.mainWindow, GDK_Escape));
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Do you really want to cancel installation?", boxes.shown[0].text);
  EXPECT_EQ(0x2000002u, boxes.shown[0].flags);
  ASSERT_NE(nullptr, d.mainWindow) << "No keeps the wizard";
  EXPECT_EQ(kPageWelcome, d.curPageId);

  // The result tells whether the handler took the key. Return must stay unhandled here so that the
  // toolkit can still pass it on to the default button.
  EXPECT_FALSE(press_key(d.mainWindow, GDK_Return)) << "other keys are not handled";
  EXPECT_EQ(1u, boxes.shown.size());

  boxes.answer(0);  // dialog closed
  press_key(d.mainWindow, GDK_Escape);
  // A question closed without an answer counts as No and the window stays.
  ASSERT_NE(nullptr, d.mainWindow);

  boxes.answer(1);  // Yes
  press_key(d.mainWindow, GDK_Escape);
  // One question for each of the three presses of Escape; the Return key in between added none.
  EXPECT_EQ(3u, boxes.shown.size());
  EXPECT_EQ(nullptr, d.mainWindow) << "Yes ends the wizard";
  EXPECT_FALSE(fs::exists(scratch.at("target"))) << "nothing installed";
  EXPECT_TRUE(configuredList().empty()) << "nothing recorded";
}

// A close request of the window manager, delivered as the toolkit delivers it.
void close_by_window_manager(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
  // Without it the window would lose a reference that its widget still holds.
  event->any.window = GDK_WINDOW(g_object_ref(window->window));
  event->any.send_event = TRUE;
  // Goes through the toolkit's normal dispatch, which destroys the window unless a delete handler
  // returns TRUE. Emitting the signal alone would show the handler's answer but not its effect.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The window manager's close acts as Cancel: on the welcome and directory
// pages it asks the question (No keeps the wizard, Yes ends it with nothing
// installed); on the success page it ends the wizard as Finish would, without
// opening the description.
TEST_F(WizardDialogTest, WindowManagerCloseActsAsCancel) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"P", L"V", L"readme.txt"}}, {{L"readme.txt", "doc\n", kKitTime}});
  struct Case {
    const char* page;
    std::function<void(CInstallerDlg&)> reach;
    unsigned pageId;
    bool asks;
  } const cases[] = {
      {"welcome", [](CInstallerDlg&) {}, kPageWelcome, true},
      {"directory", [](CInstallerDlg& d) { gtk_button_clicked(GTK_BUTTON(d.buttonNext)); },
       kPageSelectPath, true},
      {"success", [](CInstallerDlg& d) { d.showProgressPage(); }, kPageSuccess, false},
  };
  for (const Case& c : cases) {
    MessageBoxRecorder boxes(kMbResultNo);
    CInstallerDlg& d = startWith(kit);
    c.reach(d);
    ASSERT_EQ(c.pageId, d.curPageId) << c.page;
    close_by_window_manager(d.mainWindow);
    if (c.asks) {
      ASSERT_EQ(1u, boxes.shown.size()) << c.page;
      EXPECT_EQ("Do you really want to cancel installation?", boxes.shown[0].text);
      EXPECT_EQ(kMbQuestionYesNo, boxes.shown[0].flags);
      ASSERT_NE(nullptr, d.mainWindow) << c.page << ": No keeps the wizard";
      EXPECT_EQ(c.pageId, d.curPageId);
      boxes.answer(kMbResultYes);
      close_by_window_manager(d.mainWindow);
      EXPECT_FALSE(fs::exists(scratch.at("target"))) << c.page << ": nothing installed";
    } else {
      EXPECT_TRUE(boxes.shown.empty()) << c.page << ": no question";
    }
    EXPECT_EQ(nullptr, d.mainWindow) << c.page;
    EXPECT_FALSE(fs::exists(opened)) << c.page;
    dlg.reset();
  }
}

TEST_F(WizardDialogTest, EscapeOnSuccessPageAsksAndOpensNothing) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"P", L"V", L"readme.txt"}}, {{L"readme.txt", "read me\n", kKitTime}});
  MessageBoxRecorder boxes(1);
  CInstallerDlg& d = startWith(kit);
  d.showProgressPage();
  ASSERT_EQ(kPageSuccess, d.curPageId);
  ASSERT_TRUE(fs::exists(scratch.at("target/readme.txt")));
  // The box is checked and the document is installed, so Finish would open it. That nothing is
  // opened below is therefore due to leaving by Escape.
  EXPECT_TRUE(d.successPage->isShowReadmeChecked()) << "checked at first";
  EXPECT_TRUE(visible(d.successPage->checkBox));
  EXPECT_EQ("Open description of distribution package", button_label(d.successPage->checkBox));
  EXPECT_TRUE(press_key(d.mainWindow, GDK_Escape));
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Do you really want to cancel installation?", boxes.shown[0].text);
  EXPECT_EQ(nullptr, d.mainWindow);
  EXPECT_FALSE(fs::exists(opened)) << "no viewer started";
}

// The success page offers the description only when there is one to open.
TEST_F(WizardDialogTest, SuccessPageOffersOnlyADescriptionThatExists) {
  struct Case {
    const char* what;
    const wchar_t* document;
    bool inKit;
    bool offered;
  } const cases[] = {
      {"named and installed", L"readme.txt", true, true},
      {"named, not in the kit", L"readme.txt", false, false},
      {"none named", L"", true, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(scratch.at("target"));
    const std::string kit = scratch.at("kit.dkx");
    std::vector<KitFile> files = {{L"a.txt", "a\n", kKitTime}};
    if (c.inKit) files.push_back({L"readme.txt", "doc\n", kKitTime});
    write_kit(kit, {{L"en", L"P", L"V", c.document}}, files);
    CInstallerDlg& d = startWith(kit);
    d.showProgressPage();
    ASSERT_EQ(kPageSuccess, d.curPageId) << c.what;
    EXPECT_EQ(c.offered, visible(d.successPage->checkBox)) << c.what;
    click(d.buttonNext);
    EXPECT_EQ(nullptr, d.mainWindow);
    EXPECT_EQ(c.offered, fs::exists(opened)) << c.what;
    fs::remove(opened);
    dlg.reset();
  }
}

TEST_F(WizardDialogTest, WelcomeTextUsesKitTitlesOrDefaults) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"Template Pack", L"Qarn Ltd", L""}}, {});
  {
    CInstallerDlg& d = startWith(kit);
    EXPECT_EQ("Welcome to the product installation program Template Pack (Qarn Ltd).",
              label_text(d.welcomePage->textLabel));
  }
  dlg.reset();
  {
    // The dialog asks the kit for Russian, while the resource language is still English. The
    // sentence is therefore English and the names come from the default texts, since the kit has
    // an English description alone.
    CInstallerDlg& d = startWith(kit, false, L"ru");
    EXPECT_EQ("Welcome to the product installation program <Product> (<Vendor>).",
              label_text(d.welcomePage->textLabel))
        << "no Russian description: the default texts, not the English ones";
  }
  dlg.reset();
  set_resource_lang(kLangGerman);
  {
    // Here the resources are German too. The expected sentence is put together from the same
    // resource strings, and the check after it makes sure that the kit's English title has not
    // slipped in.
    CInstallerDlg& d = startWith(kit, false, L"de");
    const std::wstring want = LoadResString("IDS_WELCOME_TITLE") + L" " +
                              LoadResString("IDS_DEFPRODUCT") + L" (" +
                              LoadResString("IDS_DEFPROVIDER") + L").";
    EXPECT_EQ(narrow_lib(want), label_text(d.welcomePage->textLabel));
    EXPECT_EQ(std::string::npos, label_text(d.welcomePage->textLabel).find("Template Pack"));
  }
}

TEST_F(WizardDialogTest, ProgressPageTexts) {
  CInstallerDlg& d = startWith("");
  ProgressPage page(d.fixedArea, 480);
  EXPECT_EQ("Files being copied...", label_text(page.statusLabel));
  EXPECT_DOUBLE_EQ(0.0, gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.progressBar)));
  page.setProgress(99);
  EXPECT_EQ("Files being copied...", label_text(page.statusLabel));
  EXPECT_NEAR(0.99, gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.progressBar)), 1e-9);
  page.setProgress(100);
  EXPECT_EQ("Copying complete...", label_text(page.statusLabel));
  EXPECT_DOUBLE_EQ(1.0, gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.progressBar)));
  page.setProgress(50);
  EXPECT_EQ("Files being copied...", label_text(page.statusLabel));
  EXPECT_EQ(3u, page.widgets.size());
}

// The entry line under the bar: a long entry is shortened in the middle to
// the bar's width, so that its first folder and its file name both show.
TEST_F(WizardDialogTest, EntryLineIsShortenedInTheMiddle) {
  CInstallerDlg& d = startWith("");
  ProgressPage page(d.fixedArea, 480);
  d.setCurPage(&page);
  std::wstring longEntry = L"first-folder/";
  for (int i = 0; i < 20; ++i) longEntry += L"a-rather-long-folder-name/";
  longEntry += L"the-file-name.cfg";
  page.setEntry(longEntry);
  ASSERT_TRUE(pump_until([&] { return page.entryLabel->allocation.width == 480; }, 10));
  gint x = -1, y = -1;
  gtk_container_child_get(GTK_CONTAINER(d.fixedArea), page.entryLabel, "x", &x, "y", &y, nullptr);
  EXPECT_EQ(10, x);
  EXPECT_GE(y, page.progressBar->allocation.y + page.progressBar->allocation.height)
      << "under the bar";
  EXPECT_EQ(narrow_lib(longEntry), label_text(page.entryLabel)) << "the whole entry is kept";
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(page.entryLabel));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  EXPECT_LE(w, 480);
  EXPECT_TRUE(pango_layout_is_ellipsized(layout));
  EXPECT_EQ(PANGO_ELLIPSIZE_MIDDLE, gtk_label_get_ellipsize(GTK_LABEL(page.entryLabel)));
  page.setEntry(L"short.cfg");
  pump_until([] { return false; }, 0.05);
  EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(page.entryLabel))));
  const int oneLine = page.entryLabel->allocation.height;
  page.setEntry(L"a name\nwith a line break.cfg");
  pump_until([] { return false; }, 0.05);
  EXPECT_EQ(1, pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(page.entryLabel))));
  EXPECT_EQ(oneLine, page.entryLabel->allocation.height) << "the line stays one line";
  page.setProgress(100);
  EXPECT_EQ("", label_text(page.entryLabel)) << "no entry once the copying is complete";
  d.setCurPage(nullptr);
}

TEST_F(WizardDialogTest, FailingInstallShowsErrorBoxAndErrorPage) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"P", L"V", L"a.txt"}},
            {{L"a.txt", "new a\n", kKitTime}, {L"sub/b.txt", "b\n", kKitTime}});
  // "sub" is a file, so the second entry's directory cannot be made.
  make_file(scratch.at("target/a.txt"), "old a\n");
  fs::last_write_time(scratch.at("target/a.txt"),
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5));
  make_file(scratch.at("target/sub"), "a file\n");
  MessageBoxRecorder boxes;
  unsigned pageAtBox = 0;
  boxes.onShow = [&] { pageAtBox = dlg->curPageId; };
  CInstallerDlg& d = startWith(kit);
  d.showProgressPage();
  ASSERT_EQ(1u, boxes.shown.size());
  // The specified message first, then what failed and where.
  const std::string cause = "Cannot create the folder " + scratch.at("target/sub") +
                            ": a file stands where a folder "
                            "is needed.";
  EXPECT_EQ("Installation error\n" + cause, boxes.shown[0].text);
  EXPECT_EQ(0x1000001u, boxes.shown[0].flags);
  EXPECT_EQ(kPageProgress, pageAtBox) << "the box comes before the error page";
  EXPECT_EQ(kPageError, d.curPageId);
  EXPECT_EQ(
      "An error occurred during the installation process. Installation canceled. "
      "Template directory has not been changed.\n\n" +
          cause,
      label_text(d.errorPage->textLabel));
  EXPECT_EQ("Finish", button_label(d.buttonNext));
  EXPECT_FALSE(visible(d.buttonPrev));
  EXPECT_FALSE(sensitive(d.buttonCancel));
  EXPECT_TRUE(configuredList().empty()) << "nothing recorded after an error";

  d.session.installThread.join();  // the rollback has finished
  EXPECT_EQ("old a\n", read_file(scratch.at("target/a.txt")));
  click(d.buttonNext);
  EXPECT_EQ(nullptr, d.mainWindow) << "Finish ends the wizard";
  EXPECT_FALSE(fs::exists(opened)) << "no description on the error page";
}

TEST_F(WizardDialogTest, ErrorPageButtonsInGerman) {
  set_resource_lang(kLangGerman);
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"de", L"P", L"V", L""}}, {{L"sub/b.txt", "b\n", kKitTime}});
  make_file(scratch.at("target/sub"), "a file\n");
  MessageBoxRecorder boxes;
  CInstallerDlg& d = startWith(kit, false, L"de");
  d.showProgressPage();
  ASSERT_EQ(kPageError, d.curPageId);
  ASSERT_EQ(1u, boxes.shown.size());
  const std::string cause = "Das Verzeichnis " + scratch.at("target/sub") +
                            " kann nicht erstellt werden: wo ein Verzeichnis nötig ist, steht "
                            "eine Datei.";
  EXPECT_EQ(narrow_lib(LoadResString("IDS_INSTALL_ERROR")) + "\n" + cause, boxes.shown[0].text);
  EXPECT_EQ(narrow_lib(LoadResString("IDS_ERROR_FINISH")) + "\n\n" + cause,
            label_text(d.errorPage->textLabel));
  const Buttons b = buttons_of(d);
  EXPECT_FALSE(b.prevVisible);
  EXPECT_TRUE(b.nextVisible);
  EXPECT_TRUE(b.nextSensitive);
  EXPECT_FALSE(b.cancelSensitive);
  EXPECT_EQ(narrow_lib(LoadResString("IDS_WIZARD_FINISH")), b.next);
  EXPECT_NE("Finish", b.next);
  EXPECT_TRUE(gtk_widget_has_default(d.buttonNext));
}

// Cancel, Escape or the window manager's close during the installation: at
// once Cancel is insensitive, the page says that the files are being
// restored and the bar pulses; the run rolls back to the cancel page.
TEST_F(WizardDialogTest, CancelDuringInstallRollsBackToCancelPage) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(
      kit, {{L"en", L"P", L"V", L""}},
      {{L"a.txt", "a\n", kKitTime}, {L"hold/b.txt", "b\n", kKitTime}, {L"c.txt", "c\n", kKitTime}});
  struct Case {
    const char* how;
    std::function<void(CInstallerDlg&)> cancel;
  } const cases[] = {
      {"Cancel", [](CInstallerDlg& d) { gtk_button_clicked(GTK_BUTTON(d.buttonCancel)); }},
      {"Escape", [](CInstallerDlg& d) { press_key(d.mainWindow, GDK_Escape); }},
      {"window manager", [](CInstallerDlg& d) { close_by_window_manager(d.mainWindow); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(scratch.at("target"));
    // The worker waits before hold/b.txt until the test removes the flag: the
    // run is held at 33 % while the test cancels it.
    const std::string flag = scratch.at("hold.flag");
    fs::remove(flag + ".reached");
    ScopedMkdirHold hold(flag);
    make_file(flag, "");
    MessageBoxRecorder boxes;
    CInstallerDlg& d = startWith(kit);

    bool cancelled = false;
    Buttons before{}, after{};
    double fractionBefore = -1;
    std::string statusBefore, statusAfter, entryBefore, entryAfter;
    bool pulsing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    run_in_loop(
        [&] {
          if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << c.how << ": the run never reached hold/b.txt";
            fs::remove(flag);
            return false;
          }
          if (!fs::exists(flag + ".reached")) return true;
          ProgressPage* page = d.progressPage;
          GtkProgressBar* bar = GTK_PROGRESS_BAR(page->progressBar);
          // The page shows the state published before the held entry.
          if (gtk_progress_bar_get_fraction(bar) < 0.3) return true;
          before = buttons_of(d);
          fractionBefore = gtk_progress_bar_get_fraction(bar);
          statusBefore = label_text(page->statusLabel);
          entryBefore = label_text(page->entryLabel);
          c.cancel(d);
          cancelled = d.mainWindow != nullptr;
          if (cancelled) {
            // Looked at before the loop turns again.
            after = buttons_of(d);
            statusAfter = label_text(page->statusLabel);
            entryAfter = label_text(page->entryLabel);
            pulsing = GTK_PROGRESS(bar)->activity_mode != FALSE;
          }
          fs::remove(flag);
          return false;
        },
        5);
    d.showProgressPage();
    ASSERT_TRUE(cancelled) << c.how << ": the window stays until the cancel page";
    EXPECT_FALSE(before.prevSensitive) << c.how;
    EXPECT_FALSE(before.nextSensitive) << c.how;
    EXPECT_TRUE(before.cancelSensitive) << c.how;
    EXPECT_NEAR(0.33, fractionBefore, 1e-9) << c.how;
    EXPECT_EQ("Files being copied...", statusBefore) << c.how;
    EXPECT_EQ("hold/b.txt", entryBefore) << c.how << ": the entry being copied";
    EXPECT_FALSE(after.cancelSensitive) << c.how;
    EXPECT_EQ("Cancelling: restoring the files\u2026", statusAfter) << c.how;
    EXPECT_EQ("", entryAfter) << c.how;
    EXPECT_TRUE(pulsing) << c.how;
    EXPECT_TRUE(boxes.shown.empty()) << c.how << ": a cancelled run shows no error box";
    EXPECT_EQ(kPageError, d.curPageId) << c.how;
    EXPECT_EQ("Installation canceled. Template directory has not been changed.",
              label_text(d.errorPage->textLabel));
    d.session.installThread.join();
    EXPECT_FALSE(fs::exists(scratch.at("target/a.txt"))) << c.how << ": rolled back";
    EXPECT_FALSE(fs::exists(scratch.at("target/hold"))) << c.how << ": rolled back";
    EXPECT_FALSE(fs::exists(scratch.at("target/c.txt"))) << c.how << ": never installed";
    EXPECT_TRUE(configuredList().empty());
    click(d.buttonNext);
    EXPECT_EQ(nullptr, d.mainWindow);
    dlg.reset();
  }
}

TEST_F(WizardDialogTest, WorkerThatCannotStartEndsOnTheErrorPage) {
  struct RestoreCreate {
    ~RestoreCreate() { InstallSession::ms_createThread = &InstallThread::createPlatformThread; }
  } restore;
  InstallSession::ms_createThread = [](PlatformThread&, ThreadBody, void*) { return 11; };
  MessageBoxRecorder boxes;
  CInstallerDlg& d = startWith(emptyKit());
  d.showProgressPage();
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Installation error", boxes.shown[0].text);
  EXPECT_EQ(0x1000001u, boxes.shown[0].flags);
  EXPECT_EQ(kPageError, d.curPageId);
  EXPECT_EQ(
      "An error occurred during the installation process. Installation canceled. "
      "Template directory has not been changed.",
      label_text(d.errorPage->textLabel));
  EXPECT_TRUE(configuredList().empty());
}

// The folder chooser that is open, or null.
GtkWidget* shown_folder_chooser() {
  GtkWidget* chooser = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) chooser = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return chooser;
}

TEST_F(WizardDialogTest, FolderChooserFillsTheEntryOrLeavesIt) {
  CInstallerDlg& d = startWith(emptyKit());
  click(d.buttonNext);
  const std::string chosen = scratch.at("picked");
  fs::create_directories(chosen);
  // Answers the chooser from inside its own loop: accept once a folder is
  // selected, or cancel.
  auto answer = [&](bool accept) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool selected = false;
    run_in_loop(
        [&chosen, accept, deadline, selected]() mutable {
          GtkWidget* chooser = shown_folder_chooser();
          if (!chooser) return true;
          if (!accept) {
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            return false;
          }
          if (!selected) {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str());
            selected = true;
          }
          gchar* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
          const bool ready = now && chosen == now;
          g_free(now);
          if (ready || std::chrono::steady_clock::now() > deadline) {
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
            return false;
          }
          return true;
        },
        20);
  };
  d.dirSelectPage->setPath(std::string("/typed/text"));
  answer(false);
  click(d.dirSelectPage->browseButton);
  EXPECT_EQ(L"/typed/text", d.dirSelectPage->getPath()) << "Cancel leaves the typed text";

  answer(true);
  click(d.dirSelectPage->browseButton);
  EXPECT_EQ(widen_lib(chosen), d.dirSelectPage->getPath());
  EXPECT_EQ(widen_lib(scratch.at("target/")), d.session.templatesDir) << "changed only by Next";
  EXPECT_EQ(kPageSelectPath, d.curPageId);
}

// The chooser is transient for the wizard and centred on it, speaks the
// interface language, and opens at the entry's folder or its nearest
// existing parent.
TEST_F(WizardDialogTest, FolderChooserStaysWithTheWizardAtTheEntrysFolder) {
  set_resource_lang(kLangGerman);
  CInstallerDlg& d = startWith(emptyKit(), false, L"de");
  click(d.buttonNext);
  const std::string existing = scratch.at("picked");
  fs::create_directories(existing + "/sub");
  struct Case {
    std::string typed;
    std::string folder;
  } const cases[] = {
      {existing + "/sub", existing + "/sub"},
      {existing + "/not/yet/there/", existing},
  };
  for (const Case& c : cases) {
    d.dirSelectPage->setPath(c.typed);
    bool seen = false;
    GtkWindow* parent = nullptr;
    GtkWindowPosition position = GTK_WIN_POS_NONE;
    std::string title, folder;
    std::vector<std::string> labels;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    run_in_loop(
        [&] {
          GtkWidget* chooser = shown_folder_chooser();
          if (!chooser) return true;
          // The chooser takes its folder once it has read it.
          gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
          folder = current ? current : "";
          g_free(current);
          if (folder.empty() && std::chrono::steady_clock::now() < deadline) return true;
          seen = true;
          parent = gtk_window_get_transient_for(GTK_WINDOW(chooser));
          g_object_get(chooser, "window-position", &position, nullptr);
          title = gtk_window_get_title(GTK_WINDOW(chooser));
          GList* buttons = gtk_container_get_children(
              GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(chooser))));
          for (GList* b = buttons; b; b = b->next) {
            labels.push_back(button_label(GTK_WIDGET(b->data)));
          }
          g_list_free(buttons);
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
          return false;
        },
        20);
    click(d.dirSelectPage->browseButton);
    ASSERT_TRUE(seen);
    EXPECT_EQ(GTK_WINDOW(d.mainWindow), parent);
    EXPECT_EQ(GTK_WIN_POS_CENTER_ON_PARENT, position);
    EXPECT_EQ("Verzeichnis auswählen", title);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ((std::vector<std::string>{"Abbrechen", "Auswählen"}), labels);
    EXPECT_EQ(c.folder, folder) << c.typed;
    EXPECT_EQ(widen_lib(c.typed), d.dirSelectPage->getPath());
  }
}

TEST_F(WizardDialogTest, FinishOpensTheDescriptionWithEnglishFallback) {
  const std::string kit = scratch.at("kit.dkx");
  // The German description names no document, so the English one is used. Its name is written with
  // a backslash while the entry has a slash, so docs\readme-en.txt must be opened as
  // docs/readme-en.txt.
  write_kit(kit, {{L"en", L"P", L"V", L"docs\\readme-en.txt"}, {L"de", L"P", L"V", L""}},
            {{L"docs/readme-en.txt", "doc\n", kKitTime}});
  set_resource_lang(kLangGerman);
  CInstallerDlg& d = startWith(kit, false, L"de");
  // startWith sets a target that ends in a slash. Without one, the separator has to be added when
  // the document's path is formed; otherwise the path would read targetdocs/readme-en.txt.
  d.session.templatesDir = widen_lib(scratch.at("target"));  // no trailing separator
  d.showProgressPage();
  ASSERT_EQ(kPageSuccess, d.curPageId);
  click(d.buttonNext);
  EXPECT_EQ(nullptr, d.mainWindow);
  EXPECT_EQ(scratch.at("target/docs/readme-en.txt") + "\n", read_file(opened));
}

// The document's name is a name, not a pattern.
TEST_F(WizardDialogTest, FinishOpensADescriptionWhoseNameHoldsBrackets) {
  const std::string kit = scratch.at("kit.dkx");
  // Read as a pattern, readme[1].html would match readme1.html and not the file itself, so nothing
  // would be found to open.
  write_kit(kit, {{L"en", L"P", L"V", L"readme[1].html"}},
            {{L"readme[1].html", "doc\n", kKitTime}});
  CInstallerDlg& d = startWith(kit);
  d.showProgressPage();
  ASSERT_EQ(kPageSuccess, d.curPageId);
  click(d.buttonNext);
  EXPECT_EQ(nullptr, d.mainWindow);
  EXPECT_EQ(scratch.at("target/readme[1].html") + "\n", read_file(opened));
}

TEST_F(WizardDialogTest, FinishWithBoxClearedOpensNothing) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"P", L"V", L"readme.txt"}}, {{L"readme.txt", "doc\n", kKitTime}});
  CInstallerDlg& d = startWith(kit);
  d.showProgressPage();
  ASSERT_EQ(kPageSuccess, d.curPageId);
  // The run and the kit are the same as in a test that opens the document; the cleared box alone
  // makes the difference.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d.successPage->checkBox), FALSE);
  click(d.buttonNext);
  EXPECT_EQ(nullptr, d.mainWindow);
  EXPECT_FALSE(fs::exists(opened));
}

// A description name that climbs out of the templates directory opens
// nothing, even when something exists there.
TEST_F(WizardDialogTest, FinishOpensNothingOutsideTheTemplatesDirectory) {
  const std::string kit = scratch.at("kit.dkx");
  write_kit(kit, {{L"en", L"P", L"V", L"docs/../../outside.txt"}},
            {{L"docs/readme.txt", "doc\n", kKitTime}});
  make_file(scratch.at("outside.txt"), "not the kit's\n");
  CInstallerDlg& d = startWith(kit);
  d.showProgressPage();
  ASSERT_EQ(kPageSuccess, d.curPageId);
  ASSERT_TRUE(d.successPage->isShowReadmeChecked());
  click(d.buttonNext);
  EXPECT_EQ(nullptr, d.mainWindow) << "Finish still ends the wizard";
  EXPECT_FALSE(fs::exists(opened)) << "no viewer started";
}

// Start-up checks, with the kit in the working directory.
class WizardStartupTest : public WizardDialogTest {
 protected:
  void SetUp() override {
    WizardDialogTest::SetUp();
    char* cwd = getcwd(nullptr, 0);
    oldCwd = cwd ? cwd : "/";
    free(cwd);
    kitDir = scratch.at("kitdir");
    fs::create_directories(kitDir);
    ASSERT_EQ(0, chdir(kitDir.c_str()));
  }
  void TearDown() override {
    WizardDialogTest::TearDown();
    EXPECT_EQ(0, chdir(oldCwd.c_str()));
  }
  void writeConfig(const std::wstring& path, const std::string& text) {
    make_file(narrow_lib(path), text);
  }
  std::string oldCwd, kitDir;
};

TEST_F(WizardStartupTest, KitPathFromWorkingDirectoryOrExecutable) {
  EXPECT_EQ(widen_lib(kitDir + "/tolm8.dkx"), make(false, L"en", true).getDkxFullPath());
  const std::wstring beside = make(false, L"en", false).getDkxFullPath();
  // The link names the running test program, so the expected path is the kit name beside that
  // executable, wherever the tests were built.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(widen_lib(fs::path(exe).parent_path().string() + "/tolm8.dkx"), beside);
}

TEST_F(WizardStartupTest, MissingAndDamagedKits) {
  MessageBoxRecorder boxes;
  EXPECT_FALSE(make(false, L"en", true).OnInitDialog());
  ASSERT_EQ(1u, boxes.shown.size());
  const std::string kitLine = "\nPath of the distribution kit file: " + kitDir + "/tolm8.dkx";
  EXPECT_EQ("Distribution kit file tolm8.dkx not found." + kitLine, boxes.shown[0].text);
  EXPECT_EQ(0x1000001u, boxes.shown[0].flags);
  EXPECT_EQ("Installing configuration", boxes.shown[0].title);

  make_file(kitDir + "/tolm8.dkx", "this is not deflate data at all");
  EXPECT_FALSE(make(false, L"en", true).OnInitDialog());
  ASSERT_EQ(2u, boxes.shown.size());
  EXPECT_EQ(
      "Distribution kit file tolm8.dkx corrupted or not designed for this installation "
      "program." +
          kitLine,
      boxes.shown[1].text);
  EXPECT_EQ(nullptr, dlg->mainWindow) << "no window before the checks pass";
}

// The space check comes before the kit is opened, and its product does not
// wrap: a (sparse) kit of 2 GiB needs 6 GiB, more than the 4 GiB - 1 free
// bytes that the file API reports at most; formed in 32 bits it would be 2 GiB.
TEST_F(WizardStartupTest, KitTooLargeForTheTemporaryDirectory) {
  const std::string kitFile = kitDir + "/tolm8.dkx";
  make_file(kitFile, "");
  fs::resize_file(kitFile, std::uintmax_t(1) << 31);
  MessageBoxRecorder boxes;
  EXPECT_FALSE(make(false, L"en", true).OnInitDialog());
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Insufficient space available in the directory Temp.\nThe temporary folder " + tmp +
                " cannot be used: no space left on the device.",
            boxes.shown[0].text);
  EXPECT_EQ(0x1000001u, boxes.shown[0].flags);
  EXPECT_EQ("Installing configuration", boxes.shown[0].title);
  EXPECT_TRUE(fs::is_empty(tmp)) << "refused before anything was unpacked";
  EXPECT_EQ(nullptr, dlg->mainWindow);
}

TEST_F(WizardStartupTest, DefaultTargetWithoutConfiguration) {
  write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L""}}, {});
  MessageBoxRecorder boxes;
  CInstallerDlg& d = make(false, L"en", true);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_TRUE(boxes.shown.empty());
  // Without a configured directory the target is a fixed path below HOME, here the scratch home.
  EXPECT_EQ(widen_lib(home + "/.tolm8/Qarn/tolm8/tmplts/"), d.session.templatesDir);
  EXPECT_EQ(widen_lib(kitDir + "/tolm8.dkx"), d.session.kitPath);
  EXPECT_FALSE(d.session.listFromAltConfig);
  EXPECT_FALSE(d.session.altConfigExists);
  EXPECT_EQ(1u, d.session.installData.descriptions.size());
}

TEST_F(WizardStartupTest, FirstWritableConfiguredDirectoryIsTheTarget) {
  write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L""}}, {});
  // No probe file can be made on /proc, not even by root (TMPDIR is unset so
  // that the probe does not land there instead).
  fs::create_directories(scratch.at("second"));
  writeConfig(get_local_config_file_path(),
              "ConfigurationTemplatesLocation=/proc\nConfigurationTemplatesLocation=" +
                  scratch.at("second") + "\r\n");
  unsetenv("TMPDIR");
  CInstallerDlg& d = make(false, L"en", true);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_EQ(widen_lib(scratch.at("second")), d.session.templatesDir)
      << "written with CR LF: CR goes";
  ASSERT_EQ(2u, d.session.templatesList.size());
  EXPECT_EQ(L"/proc", d.session.templatesList[0]) << "the first stays listed";
}

TEST_F(WizardStartupTest, UrlTargetsAreCleaned) {
  write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L""}}, {});
  writeConfig(get_local_config_file_path(),
              "ConfigurationTemplatesLocation=file://" + scratch.at("t") + "\n");
  {
    CInstallerDlg& d = make(false, L"en", true);
    ASSERT_TRUE(d.OnInitDialog());
    EXPECT_EQ(widen_lib(scratch.at("t")), d.session.templatesDir);
  }
  dlg.reset();
  writeConfig(get_local_config_file_path(), "ConfigurationTemplatesLocation=http://h/t\n");
  CInstallerDlg& d = make(false, L"en", true);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_EQ(L"", d.session.templatesDir) << "a URL leaves the target empty, not the default";
}

TEST_F(WizardStartupTest, SilentRunWithEmptyTargetInstallsNothing) {
  // The kit holds a real file so that an installation would leave a trace. With an empty target,
  // a.txt would land in the current directory, which is where the test looks for it.
  write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L""}}, {{L"a.txt", "a", kKitTime}});
  writeConfig(get_local_config_file_path(), "ConfigurationTemplatesLocation=http://h/t\n");
  MessageBoxRecorder boxes;
  CInstallerDlg& d = make(true, L"en", true);
  // Runs the whole wizard, start-up checks included. In silent mode the refusal ends it without
  // anyone pressing a button.
  d.DoModal();
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Installation of templates to the current directory is not supported.",
            boxes.shown[0].text);
  EXPECT_EQ(0x1000001u, boxes.shown[0].flags);
  EXPECT_FALSE(fs::exists(kitDir + "/a.txt"));
  EXPECT_EQ(nullptr, d.progressPage);
}

// Silent mode after an error: the box, the error page, and DoModal returns
// only once the worker has ended, the target restored.
TEST_F(WizardStartupTest, SilentFailureWaitsForTheRollback) {
  write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L""}},
            {{L"a.txt", "new a\n", kKitTime}, {L"sub/b.txt", "b\n", kKitTime}});
  const std::string target = scratch.at("t");
  make_file(target + "/a.txt", "old a\n");
  fs::last_write_time(target + "/a.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5));
  make_file(target + "/sub", "a file\n");  // the second entry's directory cannot be made
  writeConfig(get_local_config_file_path(), "ConfigurationTemplatesLocation=" + target + "\n");
  const std::string configBefore = read_file(narrow_lib(get_local_config_file_path()));
  MessageBoxRecorder boxes;
  CInstallerDlg& d = make(true, L"en", true);
  d.DoModal();
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Installation error\nCannot create the folder " + target +
                "/sub: a file stands where a folder is needed.",
            boxes.shown[0].text);
  EXPECT_EQ(0x1000001u, boxes.shown[0].flags);
  EXPECT_EQ(kPageError, d.curPageId);
  EXPECT_EQ(ESRCH, d.session.installThread.join()) << "DoModal has already joined the worker";
  EXPECT_EQ("old a\n", read_file(target + "/a.txt"));
  EXPECT_EQ("a file\n", read_file(target + "/sub"));
  EXPECT_EQ(configBefore, read_file(narrow_lib(get_local_config_file_path())));
}

TEST_F(WizardStartupTest, AlternativeConfigurationOnly) {
  write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L""}}, {});
  fs::create_directories(scratch.at("alt"));
  writeConfig(get_local_config_file_path_base(),
              "ConfigurationTemplatesLocation=" + scratch.at("alt") + "\n");
  {
    CInstallerDlg& d = make(false, L"en", true);
    ASSERT_TRUE(d.OnInitDialog());
    EXPECT_TRUE(d.session.altConfigExists);
    EXPECT_TRUE(d.session.listFromAltConfig);
    EXPECT_EQ(widen_lib(scratch.at("alt")), d.session.templatesDir);
  }
  dlg.reset();
  // Replaces the alternative file with one that has no directory entry. The file still counts as
  // existing, but the list is no longer taken from it.
  writeConfig(get_local_config_file_path_base(), "InstallComponents=x\n");
  CInstallerDlg& d = make(false, L"en", true);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_TRUE(d.session.altConfigExists);
  EXPECT_FALSE(d.session.listFromAltConfig) << "an empty list does not count";
}

TEST_F(WizardStartupTest, SilentRunRecordsIntoBothPerUserFiles) {
  write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L""}}, {{L"a.txt", "a", kKitTime}});
  fs::create_directories(scratch.at("t1"));
  writeConfig(get_local_config_file_path(),
              "ConfigurationTemplatesLocation=" + scratch.at("t1") + "\n");
  // The alternative file exists but lists no directory. The run must add the target there as well,
  // while the normal file already has t1 and must still hold it once.
  writeConfig(get_local_config_file_path_base(), "InstallComponents=x\n");
  MessageBoxRecorder boxes;
  CInstallerDlg& d = make(true, L"en", true);
  d.DoModal();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(kPageSuccess, d.curPageId);
  EXPECT_EQ("a", read_file(scratch.at("t1/a.txt")));
  std::vector<std::wstring> normal, alt;
  get_tmplts_list(normal, true, false);
  get_tmplts_list(alt, true, true);
  ASSERT_FALSE(normal.empty());
  EXPECT_EQ(widen_lib(scratch.at("t1")), normal[0]);
  EXPECT_EQ(1u, normal.size()) << "the same directory is not listed twice";
  ASSERT_FALSE(alt.empty());
  EXPECT_EQ(widen_lib(scratch.at("t1")), alt[0]);
  EXPECT_FALSE(fs::exists(opened)) << "silent mode opens no description";
}

}  // namespace

// Termination signals in the window, raised in this process with the
// program's own handlers.
class WizardSignalTest : public WizardStartupTest {
 protected:
  void SetUp() override {
    WizardStartupTest::SetUp();
    install_termination_handlers();
    // The note of a received signal is shared by the whole process. One left by an earlier test
    // would end the next wizard as soon as it looked.
    clear_termination_signal();
    write_kit(kitDir + "/tolm8.dkx", {{L"en", L"P", L"V", L"readme.txt"}},
              {{L"readme.txt", "doc\n", kKitTime}, {L"b/b.txt", "b\n", kKitTime}});
  }
  void TearDown() override {
    clear_termination_signal();
    // One test replaces the thread function; putting it back here also covers a test that stopped
    // early.
    InstallSession::ms_createThread = &InstallThread::createPlatformThread;
    WizardStartupTest::TearDown();
  }
  // The temporary directory belongs to this test alone, so anything found in it was left by the
  // wizard. The dialog must be destroyed first, because the unpacked kit lives as long as it does.
  bool nothingLeft() { return fs::is_empty(tmp); }
};

// On the welcome page the signal ends the wizard at once: nothing is
// installed or recorded, and the unpacked kit goes with the dialog.
TEST_F(WizardSignalTest, BeforeTheRunTheWizardEndsAtOnce) {
  MessageBoxRecorder boxes;
  CInstallerDlg& d = make(false, L"en", true);
  // Polls until the welcome page is up and then raises the signal in this thread. The handler has
  // run when raise returns, and the wizard's loop acts on the signal afterwards.
  run_in_loop([&] {
    if (d.curPageId != kPageWelcome) return true;
    raise(SIGTERM);
    return false;
  });
  d.DoModal();
  EXPECT_EQ(nullptr, d.mainWindow);
  EXPECT_TRUE(boxes.shown.empty());
  const RunReport& report = d.session.report();
  EXPECT_EQ(RunResult::kCancelled, report.result);
  // 128 plus the signal number: SIGTERM is 15, which gives 143.
  EXPECT_EQ(143, report.status);
  EXPECT_FALSE(fs::exists(home + "/.tolm8/Qarn/tolm8/tmplts")) << "nothing installed";
  EXPECT_TRUE(configuredList().empty());
  dlg.reset();
  EXPECT_TRUE(nothingLeft()) << "no unpacked kit left";
}

// During the run the signal cancels it: the run rolls back, and the wizard
// ends without an error box or a Finish to wait for.
TEST_F(WizardSignalTest, DuringTheRunTheRunRollsBack) {
  // Statics, because the two lambdas below have no captures and can reach nothing else of this
  // test. The flag is atomic since this thread sets it while the worker reads it.
  static std::atomic<bool> s_go{false};
  static ThreadBody s_body = nullptr;
  static void* s_argument = nullptr;
  // A static is initialised once per process, so a repeated run of the test would otherwise start
  // with the worker already released.
  s_go = false;
  // Starts a real thread that waits for the flag before it enters the given body. The signal is
  // thus certain to arrive before the first entry is installed, whatever the scheduling.
  InstallSession::ms_createThread = [](PlatformThread& thread, ThreadBody body, void* argument) {
    s_body = body;
    s_argument = argument;
    return thread.start(
        [](void*) -> void* {
          while (!s_go) g_usleep(1000);
          return s_body(s_argument);
        },
        nullptr);
  };
  MessageBoxRecorder boxes;
  CInstallerDlg& d = make(true, L"en", true);
  run_in_loop([&] {
    if (d.curPageId != kPageProgress) return true;
    raise(SIGHUP);
    // Released after the signal has been raised, so the worker begins with the cancellation
    // already requested.
    s_go = true;
    return false;
  });
  d.DoModal();
  EXPECT_TRUE(boxes.shown.empty()) << "no error box";
  // After an error the wizard stays on its final page until Finish; after a signal nobody may be
  // there to press it, so the window must close by itself, in silent mode too.
  EXPECT_EQ(nullptr, d.mainWindow) << "no Finish to wait for";
  const RunReport& report = d.session.report();
  EXPECT_EQ(RunResult::kCancelled, report.result);
  // SIGHUP is 1, so the status is 128 + 1 = 129.
  EXPECT_EQ(129, report.status);
  EXPECT_FALSE(fs::exists(home + "/.tolm8/Qarn/tolm8/tmplts/readme.txt")) << "rolled back";
  EXPECT_TRUE(configuredList().empty());
  dlg.reset();
  EXPECT_TRUE(nothingLeft());
}

// On the success page the signal ends the wizard as Finish would, without
// opening the description.
TEST_F(WizardSignalTest, AfterTheRunTheInstallationStands) {
  MessageBoxRecorder boxes;
  CInstallerDlg& d = make(false, L"en", true);
  run_in_loop(
      [&] {
        if (d.curPageId == kPageWelcome || d.curPageId == kPageSelectPath) {
          gtk_button_clicked(GTK_BUTTON(d.buttonNext));
          return true;
        }
        if (d.curPageId != kPageSuccess) return true;
        raise(SIGTERM);
        return false;
      },
      20);
  d.DoModal();
  EXPECT_EQ(nullptr, d.mainWindow);
  EXPECT_TRUE(boxes.shown.empty());
  const RunReport& report = d.session.report();
  EXPECT_EQ(RunResult::kInstalled, report.result);
  EXPECT_EQ(0, report.status);
  EXPECT_TRUE(report.recorded);
  EXPECT_EQ("doc\n", read_file(home + "/.tolm8/Qarn/tolm8/tmplts/readme.txt"));
  EXPECT_FALSE(fs::exists(opened)) << "no description opened";
}
