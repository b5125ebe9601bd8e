/*
 * Shows a text with one or two buttons and turns the user's answer into a small result code.
 * messageBox hands the whole call to a hook when one is set; otherwise the flag word goes through
 * the mapping functions to pick icon and buttons, the dialog runs, and its response is mapped
 * back. The hook is the only state kept from one call to the next.
 */
#include "app/message_box.h"

#include <utility>

#include "platform/text.h"
#include "resources/resources.h"

namespace {

// Built on first use, so a hook can be set even while other static objects are still being
// constructed.
MessageBoxHook& hook_slot() {
  static MessageBoxHook s_hook;
  return s_hook;
}

}  // namespace

// The kind is compared as a whole value, not bit by bit: 0x2000002 masks to 0x02000000, a
// question, while 0x03000000 matches neither kind and shows as plain.
GtkMessageType message_type_for_flags(unsigned flags) {
  switch (flags & kMbKindMask) {
    case kMbKindError: return GTK_MESSAGE_ERROR;
    case kMbKindQuestion: return GTK_MESSAGE_QUESTION;
    default: return GTK_MESSAGE_OTHER;
  }
}

GtkButtonsType buttons_for_flags(unsigned flags) {
  return (flags & kMbButtonsMask) == kMbButtonsYesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
}

unsigned result_for_response(gint response) {
  switch (response) {
    case GTK_RESPONSE_YES: return kMbResultYes;
    case GTK_RESPONSE_NO: return kMbResultNo;
    case GTK_RESPONSE_OK: return kMbResultOk;
    // Closing the window gives GTK_RESPONSE_DELETE_EVENT, which lands here, so a caller testing
    // for kMbResultYes takes it as a refusal.
    default: return kMbResultOther;
  }
}

std::vector<MessageButton> message_buttons_for_flags(unsigned flags) {
  if (buttons_for_flags(flags) == GTK_BUTTONS_YES_NO) {
    return {{"IDS_MSGBOX_NO", GTK_STOCK_NO, GTK_RESPONSE_NO},
            {"IDS_MSGBOX_YES", GTK_STOCK_YES, GTK_RESPONSE_YES}};
  }
  return {{"IDS_MSGBOX_OK", GTK_STOCK_OK, GTK_RESPONSE_OK}};
}

void setMessageBoxHook(MessageBoxHook hook) { hook_slot() = std::move(hook); }

unsigned messageBox(CWnd* parent, const std::wstring& text, unsigned flags) {
  // Asked before any toolkit call, so a hooked call needs no display; the hook's answer is
  // returned unmapped.
  if (hook_slot()) return hook_slot()(parent, text, flags);

  const std::string narrowText = narrow_lib(text);
  GtkWidget* toplevel = parent ? parent->getToplevel() : nullptr;
  GtkWindow* owner = toplevel ? GTK_WINDOW(toplevel) : nullptr;
  // Not destroyed with its parent: the dialog is destroyed here, after its
  // loop, whatever happened to the window meanwhile.
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, message_type_for_flags(flags),
                                             GTK_BUTTONS_NONE, "%s", narrowText.c_str());
  for (const MessageButton& b : message_buttons_for_flags(flags)) {
    const std::string label = narrow_lib(LoadResString(b.labelId));
    gtk_dialog_add_button(GTK_DIALOG(dialog), label.empty() ? b.stockId : label.c_str(),
                          b.response);
  }
  if (owner) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  if (parent) gtk_window_set_title(GTK_WINDOW(dialog), narrow_lib(parent->getTitle()).c_str());
  // A long path has no blank to break at: it breaks anywhere rather than
  // widen the box past the screen.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next) {
    if (GTK_IS_LABEL(l->data))
      gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);
  }
  // The list is the caller's but the labels still belong to the dialog, so only the list is freed.
  g_list_free(labels);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run leaves the dialog in existence after an answer; without this it would stay on
  // screen.
  gtk_widget_destroy(dialog);
  return result_for_response(response);
}
