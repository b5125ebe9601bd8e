// Whether an X display can be opened, asked of Xlib before the toolkit is
// initialised, so that the toolkit never reports a missing display itself
// (it would print its own message and end the process).
#pragma once

struct _XDisplay;

// How long a connection may take to complete its X set-up before the display
// counts as missing: a server that accepts the connection and never answers
// would hold the program for good.
constexpr int kDisplayProbeTimeoutMs = 5000;

// The probe's connection stays open as long as the object: an X server that
// resets when its last client leaves (Xvfb without -noreset) would otherwise
// reset between the probe and the toolkit's own connection, and refuse that
// one. Keep the object until the toolkit has opened its display. Main thread.
class XDisplayProbe {
 public:
  XDisplayProbe() = default;
  ~XDisplayProbe();
  XDisplayProbe(const XDisplayProbe&) = delete;
  XDisplayProbe& operator=(const XDisplayProbe&) = delete;

  // True when DISPLAY is set and a connection to it was opened within
  // |timeoutMs|. The connection is made on a thread of its own; one that has
  // not completed by then is left to that thread, which closes it should it
  // ever complete.
  bool open(int timeoutMs = kDisplayProbeTimeoutMs);

 private:
  _XDisplay* m_display = nullptr;
};
