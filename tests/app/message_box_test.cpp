#include "app/message_box.h"

#include "resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

namespace {

// The high byte picks the kind (1 error, 2 question, else other) and the low byte the buttons (2
// yes and no, else OK). So 0x02FFFF01 is a question with OK, its middle bytes ignored, while
// 0x12000002 is no question, because its high byte is 0x12. The seven-digit 0x2000001 has high
// byte 2.
TEST(MessageBoxFlags, KindAndButtons) {
  struct Row {
    unsigned flags;
    GtkMessageType type;
    GtkButtonsType buttons;
  };
  const Row kRows[] = {
      {kMbQuestionYesNo, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO},
      {kMbErrorOk, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK},
      {kMbPlainOk, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK},
      {0x2000001u, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK},
      {0x1000002u, GTK_MESSAGE_ERROR, GTK_BUTTONS_YES_NO},
      {0x01000000u, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK},
      {0u, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK},
      {2u, GTK_MESSAGE_OTHER, GTK_BUTTONS_YES_NO},
      // Only the whole high byte and the whole low byte count.
      {0x03000002u, GTK_MESSAGE_OTHER, GTK_BUTTONS_YES_NO},
      {0x12000002u, GTK_MESSAGE_OTHER, GTK_BUTTONS_YES_NO},
      {0x02FFFF01u, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK},
      {0x01000102u, GTK_MESSAGE_ERROR, GTK_BUTTONS_YES_NO},
      {0x02000012u, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK},
      {0x02000003u, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK},
      {0xFFFFFFFFu, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK},
  };
  for (const Row& r : kRows) {
    EXPECT_EQ(r.type, message_type_for_flags(r.flags)) << std::hex << r.flags;
    EXPECT_EQ(r.buttons, buttons_for_flags(r.flags)) << std::hex << r.flags;
  }
  // The rows above use the constants by name; these lines pin their numeric values.
  EXPECT_EQ(0x2000002u, kMbQuestionYesNo);
  EXPECT_EQ(0x1000001u, kMbErrorOk);
  EXPECT_EQ(1u, kMbPlainOk);
}

TEST(MessageBoxFlags, ResponseToResult) {
  struct Row {
    gint response;
    unsigned result;
  };
  const Row kRows[] = {
      {GTK_RESPONSE_YES, 1},
      {GTK_RESPONSE_NO, 2},
      {GTK_RESPONSE_OK, 3},
      {GTK_RESPONSE_DELETE_EVENT, 0},
      {GTK_RESPONSE_CANCEL, 0},
      {GTK_RESPONSE_CLOSE, 0},
      {GTK_RESPONSE_NONE, 0},
      {GTK_RESPONSE_ACCEPT, 0},
      {GTK_RESPONSE_REJECT, 0},
      {GTK_RESPONSE_APPLY, 0},
      {0, 0},
      {1, 0},
      {2, 0},
      {3, 0},
  };
  for (const Row& r : kRows) EXPECT_EQ(r.result, result_for_response(r.response)) << r.response;
}

// A parent that supplies nothing but a title, without a GTK window of its own.
class TitledWindow : public CWnd {
 public:
  explicit TitledWindow(std::wstring title) : m_title(std::move(title)) {}
  std::wstring getTitle() override { return m_title; }

 private:
  std::wstring m_title;
};

TEST(MessageBoxHookTest, HookAnswersInsteadOfADialog) {
  struct Seen {
    CWnd* parent;
    std::wstring text;
    unsigned flags;
  };
  std::vector<Seen> seen;
  // The lambda holds |seen| by reference, so the hook must be removed before the vector goes out
  // of scope. The size is read after push_back: the first call sees 1 and answers no, the second
  // sees 2 and answers yes.
  setMessageBoxHook([&seen](CWnd* parent, const std::wstring& text, unsigned flags) {
    seen.push_back({parent, text, flags});
    return seen.size() == 1 ? kMbResultNo : kMbResultYes;
  });
  TitledWindow window(L"Title");
  // No toolkit was initialised: a dialog here would abort the test.
  EXPECT_EQ(kMbResultNo, messageBox(&window, L"Cancel?", kMbQuestionYesNo));
  EXPECT_EQ(kMbResultYes, messageBox(nullptr, L"Broken", kMbErrorOk));
  setMessageBoxHook(nullptr);
  // ASSERT rather than EXPECT, because the lines below index both entries.
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(&window, seen[0].parent);
  EXPECT_EQ(L"Cancel?", seen[0].text);
  EXPECT_EQ(kMbQuestionYesNo, seen[0].flags);
  EXPECT_EQ(nullptr, seen[1].parent);
  EXPECT_EQ(L"Broken", seen[1].text);
  EXPECT_EQ(kMbErrorOk, seen[1].flags);
}

// The real dialog, answered from a timeout running in its nested main loop.
class MessageBoxDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::setlocale(LC_ALL, nullptr);
    m_oldLocale = old ? old : "C";
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8"));
    // gtk_init_check reports a missing display where gtk_init would end the program, so the test
    // can be skipped.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  void TearDown() override { std::setlocale(LC_ALL, m_oldLocale.c_str()); }

  struct Observed {
    bool found = false;
    std::string title;
    std::string text;
    GtkMessageType type = GTK_MESSAGE_INFO;
    bool modal = false;
    bool hasTransientParent = true;
    GtkWindow* transientFor = nullptr;
    GtkWindowPosition position = GTK_WIN_POS_NONE;
    std::vector<std::string> labels;  // of the buttons
    std::vector<gint> responses;      // of the buttons, sorted
    gint answer = GTK_RESPONSE_NONE;
    bool closeByWindowManager = false;
    int tries = 0;
  };

  // Only the list is freed, not the windows in it: the returned widget is borrowed and still
  // belongs to GTK.
  static GtkWidget* findDialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found = GTK_WIDGET(w->data);
      }
    }
    g_list_free(windows);
    return found;
  }

  static gboolean answer(gpointer data) {
    Observed* o = static_cast<Observed*>(data);
    GtkWidget* dialog = findDialog();
    if (!dialog) return ++o->tries < 500 ? TRUE : FALSE;  // 10 s, then give up
    o->found = true;
    const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
    o->title = title ? title : "";
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, "message-type", &o->type, nullptr);
    o->text = text ? text : "";
    g_free(text);
    o->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    o->transientFor = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    o->hasTransientParent = o->transientFor != nullptr;
    g_object_get(dialog, "window-position", &o->position, nullptr);
    GList* buttons =
        gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    for (GList* b = buttons; b; b = b->next) {
      const gchar* label = gtk_button_get_label(GTK_BUTTON(b->data));
      o->labels.push_back(label ? label : "");
      o->responses.push_back(
          gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(b->data)));
    }
    g_list_free(buttons);
    std::sort(o->responses.begin(), o->responses.end());
    if (o->closeByWindowManager) {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
      event->any.send_event = TRUE;
      gtk_main_do_event(event);
      gdk_event_free(event);
    } else {
      gtk_dialog_response(GTK_DIALOG(dialog), o->answer);
    }
    return FALSE;
  }

  // The timeout has to be set up first, since messageBox does not return until the dialog is
  // answered. |o| must stay alive as long as the timeout may run.
  unsigned show(CWnd* parent, const std::wstring& text, unsigned flags, Observed* o) {
    g_timeout_add(20, answer, o);
    unsigned result = messageBox(parent, text, flags);
    EXPECT_TRUE(o->found) << "no message dialog appeared";
    EXPECT_EQ(nullptr, findDialog()) << "the dialog outlived messageBox";
    return result;
  }

 private:
  std::string m_oldLocale;
};

TEST_F(MessageBoxDialog, QuestionWithTitleFromTheParent) {
  TitledWindow window(L"Установка конфигурации");
  Observed o;
  o.answer = GTK_RESPONSE_YES;
  // The text is shown as it stands, never used as a format.
  EXPECT_EQ(kMbResultYes, show(&window, L"Прервать? 100% %s %d %n", kMbQuestionYesNo, &o));
  EXPECT_EQ("Установка конфигурации", o.title);
  EXPECT_EQ("Прервать? 100% %s %d %n", o.text);
  EXPECT_EQ(GTK_MESSAGE_QUESTION, o.type);
  EXPECT_TRUE(o.modal);
  // The parent lends the dialog its title but is not set as its transient parent.
  EXPECT_FALSE(o.hasTransientParent);
  EXPECT_EQ((std::vector<gint>{GTK_RESPONSE_NO, GTK_RESPONSE_YES}), o.responses);

  Observed no;
  no.answer = GTK_RESPONSE_NO;
  EXPECT_EQ(kMbResultNo, show(&window, L"Again?", kMbQuestionYesNo, &no));
}

TEST_F(MessageBoxDialog, ErrorWithOk) {
  TitledWindow window(L"Installing configuration");
  Observed o;
  o.answer = GTK_RESPONSE_OK;
  EXPECT_EQ(kMbResultOk, show(&window, L"Installation error", kMbErrorOk, &o));
  EXPECT_EQ("Installing configuration", o.title);
  EXPECT_EQ(GTK_MESSAGE_ERROR, o.type);
  EXPECT_EQ((std::vector<gint>{GTK_RESPONSE_OK}), o.responses);
}

// GTK returns a null title when none was set; answer() records that as an empty string.
TEST_F(MessageBoxDialog, PlainMessageWithoutParentKeepsTheDefaultTitle) {
  Observed o;
  o.answer = GTK_RESPONSE_OK;
  EXPECT_EQ(kMbResultOk, show(nullptr, L"Specify correct path.", kMbPlainOk, &o));
  EXPECT_EQ("", o.title);
  EXPECT_EQ(GTK_MESSAGE_OTHER, o.type);
  EXPECT_EQ((std::vector<gint>{GTK_RESPONSE_OK}), o.responses);
}

// A window with a toplevel keeps its boxes with it: transient for it and
// centred on it.
class ToplevelWindow : public TitledWindow {
 public:
  ToplevelWindow() : TitledWindow(L"Wizard"), m_window(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_widget_show(m_window);
  }
  ~ToplevelWindow() override { gtk_widget_destroy(m_window); }
  GtkWidget* getToplevel() override { return m_window; }

 private:
  GtkWidget* m_window;
};

TEST_F(MessageBoxDialog, TransientForTheWindowAndCentredOnIt) {
  ToplevelWindow window;
  for (unsigned flags : {kMbQuestionYesNo, kMbErrorOk, kMbPlainOk}) {
    Observed o;
    o.answer = GTK_RESPONSE_OK;
    show(&window, L"Text", flags, &o);
    EXPECT_EQ(GTK_WINDOW(window.getToplevel()), o.transientFor) << std::hex << flags;
    EXPECT_EQ(GTK_WIN_POS_CENTER_ON_PARENT, o.position) << std::hex << flags;
  }
}

// The buttons speak the interface language, whatever the process locale
// (C.UTF-8 here); without a language the toolkit's stock items stand.
TEST_F(MessageBoxDialog, ButtonsInTheInterfaceLanguage) {
  struct Case {
    LangIdType lang;
    unsigned flags;
    std::vector<std::string> labels;
  } const cases[] = {
      {kLangGerman, kMbQuestionYesNo, {"Nein", "Ja"}},
      {kLangGerman, kMbErrorOk, {"OK"}},
      {kLangRussian, kMbQuestionYesNo, {"Нет", "Да"}},
      {kLangEnglish, kMbQuestionYesNo, {"No", "Yes"}},
      {kLangTurkish, kMbPlainOk, {"Tamam"}},
      {kLangNone, kMbQuestionYesNo, {GTK_STOCK_NO, GTK_STOCK_YES}},
  };
  const LangIdType saved = g_curLang;
  for (const Case& c : cases) {
    set_resource_lang(c.lang);
    Observed o;
    o.answer = GTK_RESPONSE_NO;
    show(nullptr, L"Text", c.flags, &o);
    std::vector<std::string> want = c.labels;
    std::sort(want.begin(), want.end());
    std::sort(o.labels.begin(), o.labels.end());
    EXPECT_EQ(want, o.labels) << c.lang;
  }
  set_resource_lang(saved);
}

// Closing must differ from both buttons: the result is neither yes (1) nor no (2). A plain CWnd
// leaves the title as empty as no parent does.
TEST_F(MessageBoxDialog, ClosedByTheWindowManagerGivesZero) {
  CWnd untitled;
  Observed o;
  o.closeByWindowManager = true;
  EXPECT_EQ(kMbResultOther, show(&untitled, L"Cancel?", kMbQuestionYesNo, &o));
  EXPECT_EQ("", o.title);
}

}  // namespace
