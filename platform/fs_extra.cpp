/*
 * Classifies paths through stat(2) and lstat(2) and makes single owner-only directories. The
 * queries open nothing and turn a failed call or an empty path into kPathNone or false, so callers
 * cannot tell missing from unreachable. Nothing is remembered between calls.
 */
#include "platform/fs_extra.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/text.h"

PathKind path_kind(const std::wstring& path) {
  struct stat st;
  // A trailing slash makes lstat follow the link: if "a" links to a directory, "a" gives
  // kPathSymlink but "a/" gives kPathDirectory.
  if (path.empty() || ::lstat(narrow_lib(path).c_str(), &st) != 0) return kPathNone;
  if (S_ISREG(st.st_mode)) return kPathFile;
  if (S_ISDIR(st.st_mode)) return kPathDirectory;
  if (S_ISLNK(st.st_mode)) return kPathSymlink;
  return kPathOther;
}

bool is_directory(const std::wstring& path) {
  struct stat st;
  if (path.empty() || ::stat(narrow_lib(path).c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::wstring& path) {
  struct stat st;
  if (path.empty() || ::stat(narrow_lib(path).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

bool path_status(const std::wstring& path, bool followLinks, PathStatus& status) {
  struct stat st;
  if (path.empty()) return false;
  const std::string narrow = narrow_lib(path);
  // Failure returns before |status| is written, so the caller's earlier values stay in it.
  if ((followLinks ? ::stat(narrow.c_str(), &st) : ::lstat(narrow.c_str(), &st)) != 0) return false;
  status.kind = S_ISREG(st.st_mode)   ? kPathFile
                : S_ISDIR(st.st_mode) ? kPathDirectory
                : S_ISLNK(st.st_mode) ? kPathSymlink
                                      : kPathOther;
  status.device = static_cast<uint64_t>(st.st_dev);
  status.inode = static_cast<uint64_t>(st.st_ino);
  status.lastWrite = static_cast<int64_t>(st.st_mtime);
  return true;
}

MakeDirResult make_private_directory(const std::wstring& path) {
  if (path.empty()) return kMakeDirFailed;
  if (::mkdir(narrow_lib(path).c_str(), 0700) == 0) {
    // The umask can only take bits away, never add them; a umask that took
    // the owner's bits would leave a directory the run cannot use.
    ::chmod(narrow_lib(path).c_str(), 0700);
    return kMakeDirCreated;
  }
  // A dangling link also gives EEXIST, so kMakeDirExists does not mean is_directory() would be
  // true.
  return errno == EEXIST ? kMakeDirExists : kMakeDirFailed;
}
