#include "platform/standard_output.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>

bool close_standard_output(int& error) {
  error = 0;
  const bool pending = __fpending(stdout) != 0;
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  // A flush of what is pending tells why (the earlier failure's errno is gone).
  const bool flushFailed = std::fflush(stdout) != 0;
  if (flushFailed) error = errno;
  errno = 0;
  const bool closeFailed = std::fclose(stdout) != 0;
  if (closeFailed && error == 0) error = errno;
  if (failedBefore || flushFailed) return false;
  // EBADF with nothing pending: there was no standard output to write to.
  return !closeFailed || (!pending && error == EBADF);
}
