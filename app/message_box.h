// The one way the program shows a message: a modal GTK message dialog with the
// program's own flag word and result codes. Main thread only; runs a nested
// main loop until the dialog is answered.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cwnd.h"

// Flag word: the high byte picks the kind of message, the low byte the buttons.
inline constexpr unsigned kMbKindMask = 0xFF000000u;
inline constexpr unsigned kMbKindError = 0x01000000u;     // error icon
inline constexpr unsigned kMbKindQuestion = 0x02000000u;  // question icon
inline constexpr unsigned kMbButtonsMask = 0xFFu;
inline constexpr unsigned kMbButtonsYesNo = 2u;  // anything else: OK

// The three flag words in use.
inline constexpr unsigned kMbQuestionYesNo = kMbKindQuestion | kMbButtonsYesNo;  // 0x2000002
inline constexpr unsigned kMbErrorOk = kMbKindError | 1u;                        // 0x1000001
inline constexpr unsigned kMbPlainOk = 1u;                                       // no icon, OK

// Result codes.
inline constexpr unsigned kMbResultOther = 0;  // closed by the window manager, or anything else
inline constexpr unsigned kMbResultYes = 1;
inline constexpr unsigned kMbResultNo = 2;
inline constexpr unsigned kMbResultOk = 3;

// Message type for |flags|: error, question, or a plain message without icon.
GtkMessageType message_type_for_flags(unsigned flags);
// Buttons for |flags|: Yes and No when the low byte is 2, otherwise one OK.
GtkButtonsType buttons_for_flags(unsigned flags);
// Result code for a dialog response: Yes 1, No 2, OK 3, anything else 0.
unsigned result_for_response(gint response);

// One button of a message dialog: its text (a resource identifier), the
// toolkit's stock item for it when the interface has no text, its response.
struct MessageButton {
  const char* labelId;
  const char* stockId;
  gint response;
};
// The buttons for |flags|, in the order the toolkit shows them: No then Yes,
// or OK alone.
std::vector<MessageButton> message_buttons_for_flags(unsigned flags);

// Shows |text| in a modal message dialog and waits for the answer. With a
// |parent| that has a toplevel window the dialog is transient for it and
// centred on it; otherwise it has no parent window. The title is
// |parent|->getTitle() when |parent| is given, the toolkit's default
// otherwise. The buttons speak the interface language. The text is shown as
// it stands (never used as a format). Returns one of the result codes above.
unsigned messageBox(CWnd* parent, const std::wstring& text, unsigned flags);

// Test seam: while a hook is set, messageBox returns the hook's answer instead
// of showing a dialog. An empty hook restores the dialog. Main thread only.
using MessageBoxHook =
    std::function<unsigned(CWnd* parent, const std::wstring& text, unsigned flags)>;
void setMessageBoxHook(MessageBoxHook hook);
