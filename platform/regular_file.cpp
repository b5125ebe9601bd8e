#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

FILE* open_regular_file_for_reading(const std::wstring& path, RegularFileOpen& what) {
  const std::string name = narrow_lib(path);
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    what =
        errno == ENOENT || errno == ENOTDIR ? RegularFileOpen::kMissing : RegularFileOpen::kFailed;
    return nullptr;
  }
  // Only a regular file is opened at all: opening a device may act on it.
  if (!S_ISREG(st.st_mode)) {
    what = RegularFileOpen::kNotRegular;
    return nullptr;
  }
  // Something else may take the file's place in between: without O_NONBLOCK
  // a pipe put there would hold the open until a writer comes.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    what = errno == ENOENT ? RegularFileOpen::kMissing : RegularFileOpen::kFailed;
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    what = RegularFileOpen::kNotRegular;
    return nullptr;
  }
  FILE* stream = ::fdopen(fd, "r");
  if (!stream) {
    ::close(fd);
    what = RegularFileOpen::kFailed;
    return nullptr;
  }
  what = RegularFileOpen::kOpened;
  return stream;
}
