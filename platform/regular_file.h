// Opening a file to read it whole, for files that something else may have
// put at a well-known path (a launcher's configuration): only a regular file
// (or a symbolic link to one) is read. A pipe, a device, a socket or a
// directory is never read and never waited for: the open neither blocks for
// a writer nor reads a device that never ends. Any thread.
#pragma once

#include <cstdio>
#include <string>

enum class RegularFileOpen {
  kOpened,      // the stream reads the file
  kMissing,     // nothing at the path (a dangling link too)
  kNotRegular,  // something other than a regular file: left alone
  kFailed,      // a regular file that could not be opened (no permission...)
};

// Opens |path| (narrowed with narrow_lib, links followed) as a byte stream
// for reading and says what stood there; the stream, which the caller
// closes, or null unless kOpened.
FILE* open_regular_file_for_reading(const std::wstring& path, RegularFileOpen& what);
