#include "platform/process_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

std::string read_link_target(const std::string& link) {
  // readlink does not say whether the target was cut; grow the buffer until
  // the result leaves room to spare.
  for (size_t size = 256; size <= (size_t(1) << 24); size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
  }
  return std::string();
}

std::string current_directory() {
  char* dir = getcwd(nullptr, 0);
  if (!dir) return std::string();
  std::string result(dir);
  std::free(dir);
  return result;
}
