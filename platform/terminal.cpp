/*
 * Queries a descriptor with isatty and the TIOCGWINSZ ioctl, keeping no state.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_columns(int fd) {
  struct winsize size = {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
