/*
 * Answers questions about paths and makes single-step changes to directories and links, mostly by
 * one system call on the narrowed path, with an empty path turned away before the call.
 * normalize_new_path works on text instead and reaches the file system only through the kindOf
 * function it is given. FolderLock is the one holder of state: tryLock() stores an open descriptor
 * once the lock and an identity check have both succeeded, and release() closes it.
 */
#include "platform/fs_extra.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "platform/path_parts.h"
#include "platform/text.h"

PathKind path_kind(const std::wstring& path) {
  struct stat st;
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
  if ((followLinks ? ::stat(narrow.c_str(), &st) : ::lstat(narrow.c_str(), &st)) != 0) return false;
  // A link can show up here only after lstat; stat has already gone through it. |status| is
  // written only once the call has succeeded, so a failure leaves the caller's values alone.
  status.kind = S_ISREG(st.st_mode)   ? kPathFile
                : S_ISDIR(st.st_mode) ? kPathDirectory
                : S_ISLNK(st.st_mode) ? kPathSymlink
                                      : kPathOther;
  status.device = static_cast<uint64_t>(st.st_dev);
  status.inode = static_cast<uint64_t>(st.st_ino);
  status.lastWrite = static_cast<int64_t>(st.st_mtime);
  status.links = static_cast<uint64_t>(st.st_nlink);
  return true;
}

bool may_create_in(const std::wstring& path) { return create_access_error(path) == 0; }

int create_access_error(const std::wstring& path) {
  if (path.empty()) return ENOENT;
  // The reason travels in the return value, so the errno that a failed faccessat sets is undone
  // before returning.
  const int saved = errno;
  const int error =
      ::faccessat(AT_FDCWD, narrow_lib(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  errno = saved;
  return error;
}

MakeDirResult make_private_directory(const std::wstring& path) {
  if (path.empty()) return kMakeDirFailed;
  if (::mkdir(narrow_lib(path).c_str(), 0700) == 0) {
    // The umask can only take bits away, never add them; a umask that took
    // the owner's bits would leave a directory the run cannot use.
    ::chmod(narrow_lib(path).c_str(), 0700);
    return kMakeDirCreated;
  }
  return errno == EEXIST ? kMakeDirExists : kMakeDirFailed;
}

// Walks the parts from left to right, remembering which exist. With only /w present, "/w/new/../t"
// keeps "w", adds "new" as missing, drops it again at "..", then probes "/w/t".
std::wstring normalize_new_path(const std::wstring& path, PathKind (*kindOf)(const std::wstring&)) {
  if (path.empty()) return path;
  const bool absolute = path[0] == L'/';
  const bool trailing = path.size() > 1 && path.back() == L'/';
  // The parts kept, each with whether it exists (then the rest is left to
  // the system).
  struct Part {
    std::wstring name;
    bool exists;
  };
  std::vector<Part> parts;
  auto joined = [&](const std::wstring& name) {
    std::wstring text = absolute ? L"/" : L"";
    for (const Part& part : parts) text += part.name + L'/';
    return text + name;
  };
  for (const std::wstring& name : split_path(path)) {
    if (name == L".") continue;
    // Only a missing part may be cancelled by text. An existing one could be a link whose parent
    // lies elsewhere, so its ".." is kept.
    if (name == L".." && !parts.empty() && !parts.back().exists) {
      parts.pop_back();
      continue;
    }
    // Below a missing part nothing can exist, so kindOf is not asked there. With no parts yet, the
    // parent is the root or the working directory and counts as existing.
    const bool parentExists = parts.empty() || parts.back().exists;
    const bool exists = parentExists && (name == L".." || kindOf(joined(name)) != kPathNone);
    parts.push_back({name, exists});
  }
  std::wstring result = joined(L"");
  // joined() puts a "/" after every part, so the last one goes unless the input ended in one; the
  // root, of size 1, keeps its own.
  if (result.size() > 1 && result.back() == L'/' && !trailing) result.pop_back();
  // A relative path can cancel out entirely: "new/.." becomes ".", and "new/../" becomes "./".
  if (result.empty()) result = L".";
  if (trailing && result.back() != L'/') result += L'/';
  return result;
}

bool remove_empty_directory(const std::wstring& path) {
  return !path.empty() && ::rmdir(narrow_lib(path).c_str()) == 0;
}

bool make_hard_link(const std::wstring& from, const std::wstring& to) {
  return !from.empty() && !to.empty() &&
         ::link(narrow_lib(from).c_str(), narrow_lib(to).c_str()) == 0;
}

FolderLock::Result FolderLock::tryLock(const std::wstring& path) {
  // An flock belongs to the open descriptor, so a lock still held here on the same directory would
  // make the new attempt report kBusy.
  release();
  const std::string narrow = narrow_lib(path);
  if (narrow.empty()) return kMoved;
  const int descriptor = ::open(narrow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno == ENOENT || errno == ENOTDIR ? kMoved : kUnavailable;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may change errno.
    const int error = errno;
    ::close(descriptor);
    return error == EWOULDBLOCK ? kBusy : kUnavailable;
  }
  // Held: but the directory may have gone, or another taken its name, while
  // the lock was waited for.
  struct stat locked, named;
  if (::fstat(descriptor, &locked) != 0 || ::stat(narrow.c_str(), &named) != 0 ||
      locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
    ::close(descriptor);
    return kMoved;
  }
  m_descriptor = descriptor;
  return kLocked;
}

void FolderLock::release() {
  if (m_descriptor < 0) return;
  ::close(m_descriptor);
  // The mark of nothing held, which makes a second release(), such as the destructor's, do
  // nothing.
  m_descriptor = -1;
}
