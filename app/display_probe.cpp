/*
 * Connects to the display that DISPLAY names; a repeated open() reuses the connection, which the
 * destructor closes.
 */
#include "app/display_probe.h"

#include <X11/Xlib.h>

#include <cstdlib>

XDisplayProbe::~XDisplayProbe() {
  if (m_display) XCloseDisplay(m_display);
}

bool XDisplayProbe::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  if (!m_display) m_display = XOpenDisplay(name);
  return m_display != nullptr;
}
