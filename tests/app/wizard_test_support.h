// Fixtures of the wizard's in-process tests: scratch folders, kits written in
// memory, an answering message box and a few toolkit helpers.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/message_box.h"
#include "install/kit_format.h"
#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

namespace wizard_test {

namespace fs = std::filesystem;

using tolm8_test::make_file;
using tolm8_test::read_file;
using tolm8_test::ScopedTempDir;

// One file of a kit, dated in seconds since 1970.
struct KitFile {
  std::wstring name;
  std::string content;
  long epochSeconds;
};

// Writes a kit of |descriptions| and |files| (table format) to |path|.
inline void write_kit(const std::string& path, const std::vector<kit::Description>& descriptions,
                      const std::vector<KitFile>& files) {
  std::vector<tolm8_test::KitFile> entries;
  for (const KitFile& f : files)
    entries.push_back(tolm8_test::kit_file(f.name, f.content, f.epochSeconds));
  ASSERT_TRUE(tolm8_test::write_kit(path, descriptions, entries, false, 9)) << path;
}

// One message box the wizard showed.
struct ShownMessage {
  std::string text;
  unsigned flags;
  std::string title;
};

// Answers every message box with |answer| (or what |decide| returns) and
// records it; removes the hook again when it goes.
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(unsigned answer = 3) : m_answer(answer) {
    setMessageBoxHook([this](CWnd* parent, const std::wstring& text, unsigned flags) {
      shown.push_back({narrow_lib(text), flags, parent ? narrow_lib(parent->getTitle()) : ""});
      if (onShow) onShow();
      return m_answer;
    });
  }
  ~MessageBoxRecorder() { setMessageBoxHook(nullptr); }
  void answer(unsigned a) { m_answer = a; }

  std::vector<ShownMessage> shown;
  std::function<void()> onShow;  // runs while the box "is open"

 private:
  unsigned m_answer;
};

// Runs the toolkit's loop until |done| holds or |seconds| pass; true when it
// held.
inline bool pump_until(const std::function<bool()>& done, double seconds = 20.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Opens the toolkit's display, trying again for a few seconds: a server busy
// with many clients starting at once may refuse a connection for a moment.
// The wizard's own initialisation then finds the display open.
inline bool ensure_display(double seconds = 15.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!gtk_init_check(nullptr, nullptr)) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_usleep(100000);
  }
  return true;
}

// Sends a key press of |keyval| to |window| as the toolkit would deliver it.
inline gboolean press_key(GtkWidget* window, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window->window));
  event->key.send_event = TRUE;
  event->key.keyval = keyval;
  event->key.time = GDK_CURRENT_TIME;
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "key_press_event", &event->key, &handled);
  gdk_event_free(event);
  return handled;
}

inline std::string label_text(GtkWidget* label) {
  const gchar* t = gtk_label_get_text(GTK_LABEL(label));
  return t ? t : "";
}

inline std::string button_label(GtkWidget* button) {
  const gchar* t = gtk_button_get_label(GTK_BUTTON(button));
  return t ? t : "";
}

// Holds the installation that this process runs (hold_preload.c, linked into
// the test program) while the file |holdFlag| exists, where it makes a
// directory named "hold": the worker then waits before the entry below it,
// for at most 60 seconds, and notes |holdFlag|.reached when it starts
// waiting. The hold lasts as long as the object.
class ScopedMkdirHold {
 public:
  explicit ScopedMkdirHold(const std::string& holdFlag) {
    setenv("TOLM8_HOLD_PATTERN", "*/hold", 1);
    setenv("TOLM8_HOLD_FLAG", holdFlag.c_str(), 1);
    setenv("TOLM8_HOLD_OPS", "mkdir", 1);
  }
  ~ScopedMkdirHold() {
    for (const char* name : {"TOLM8_HOLD_PATTERN", "TOLM8_HOLD_FLAG", "TOLM8_HOLD_OPS"})
      unsetenv(name);
  }
  ScopedMkdirHold(const ScopedMkdirHold&) = delete;
  ScopedMkdirHold& operator=(const ScopedMkdirHold&) = delete;
};

inline bool visible(GtkWidget* w) { return gtk_widget_get_visible(w) != FALSE; }
inline bool sensitive(GtkWidget* w) { return gtk_widget_get_sensitive(w) != FALSE; }

}  // namespace wizard_test
