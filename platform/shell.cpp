#include "platform/shell.h"

#include <errno.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace {

// fgets buffer: a line of at most 254 bytes plus the terminator.
constexpr int kLineBufferSize = 255;

}  // namespace

int run_linux_command(const char* command) { return std::system(command); }

std::wstring get_one_line_output(const std::wstring& command) {
  FILE* stream = popen(narrow_lib(command).c_str(), "r");
  if (!stream) return std::wstring();
  char line[kLineBufferSize];
  std::string text;
  if (std::fgets(line, sizeof line, stream)) {
    text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
  }
  pclose(stream);
  return widen_lib(text);
}

void Sleep(int milliseconds) {
  // A negative count does not sleep; a large one sleeps its full length
  // instead of wrapping in 32-bit microseconds.
  if (milliseconds <= 0) return;
  struct timespec remaining;
  remaining.tv_sec = milliseconds / 1000;
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

bool isDiskRoot(const std::wstring& path) { return path == kPathSeparator; }
