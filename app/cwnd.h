// Base class of the program's windows. messageBox uses a window's title for
// the title of its dialog.
#pragma once

#include <string>

class CWnd {
 public:
  virtual ~CWnd();
  // The window's title; the base has none and returns an empty string.
  virtual std::wstring getTitle();
};
