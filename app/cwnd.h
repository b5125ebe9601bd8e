// Base class of the program's windows. messageBox uses a window's title for
// the title of its dialog, and keeps the dialog with the window's toplevel.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

class CWnd {
 public:
  virtual ~CWnd();
  // The window's title; the base has none and returns an empty string.
  virtual std::wstring getTitle();
  // The toplevel window that dialogs stay with (transient for it, centred on
  // it); the base has none and returns null.
  virtual GtkWidget* getToplevel();
};
