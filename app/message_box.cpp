#include "app/message_box.h"

#include <utility>

#include "platform/text.h"

namespace {

MessageBoxHook& hook_slot() {
  static MessageBoxHook s_hook;
  return s_hook;
}

}  // namespace

GtkMessageType message_type_for_flags(unsigned flags) {
  switch (flags & kMbKindMask) {
    case kMbKindError:
      return GTK_MESSAGE_ERROR;
    case kMbKindQuestion:
      return GTK_MESSAGE_QUESTION;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

GtkButtonsType buttons_for_flags(unsigned flags) {
  return (flags & kMbButtonsMask) == kMbButtonsYesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
}

unsigned result_for_response(gint response) {
  switch (response) {
    case GTK_RESPONSE_YES:
      return kMbResultYes;
    case GTK_RESPONSE_NO:
      return kMbResultNo;
    case GTK_RESPONSE_OK:
      return kMbResultOk;
    default:
      return kMbResultOther;
  }
}

void setMessageBoxHook(MessageBoxHook hook) { hook_slot() = std::move(hook); }

unsigned messageBox(CWnd* parent, const std::wstring& text, unsigned flags) {
  if (hook_slot()) return hook_slot()(parent, text, flags);

  const std::string narrowText = narrow_lib(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                             message_type_for_flags(flags),
                                             buttons_for_flags(flags), "%s", narrowText.c_str());
  if (parent) gtk_window_set_title(GTK_WINDOW(dialog), narrow_lib(parent->getTitle()).c_str());
  // A long path has no blank to break at: it breaks anywhere rather than
  // widen the box past the screen.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);
  }
  g_list_free(labels);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return result_for_response(response);
}
