// Whole-file access for tests, going around the code under test so that
// they check that code rather than trust it. A missing file reads as "".
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolm8_test {

// One wchar_t per byte: for the tests' own ASCII names and paths.
inline std::wstring widen_ascii(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the content of |path|; the directory must exist. False when the
// file could not be written whole.
inline bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// write_file after making the missing directories above |path|.
inline bool make_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  return write_file(path, bytes);
}

// True when anything, a dangling link too, is at |path|.
inline bool path_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// The last-write date of |path| itself (a link is not followed) in seconds
// since 1970; -1 when nothing is there.
inline long mtime_of(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_mtime);
}

// Dates |path| itself (a link is not followed) |seconds| since 1970, for
// both its last access and its last write; false when that failed.
inline bool set_mtime(const std::filesystem::path& path, long seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  return ::lutimes(path.c_str(), times) == 0;
}

inline std::size_t count_entries(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir);
       it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

}  // namespace tolm8_test
