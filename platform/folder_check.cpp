#include "platform/folder_check.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/fs_extra.h"
#include "platform/path_parts.h"
#include "platform/text.h"

namespace {

// The longest name in the folder |dir| (its file system's limit).
size_t name_max_in(const std::string& dir) {
  const long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : NAME_MAX;
}

Failure too_long(const std::string& path) {
  return failure_for_reason(FailureOperation::kCreateFolder, FailureReason::kNameTooLong,
                            widen_lib(path), ENAMETOOLONG);
}

// May this process make entries in |dir| ("" the working directory): 0 or
// the errno.
int write_access_error(const std::string& dir) {
  return create_access_error(widen_lib(dir.empty() ? std::string(".") : dir));
}

// What making |parts|[first..] in the existing folder |existing| would meet,
// |next| the first of them, which is missing: a link there that leads
// nowhere, a part too long for the file system, a folder this user may not
// write. No failure when all of them can be made.
Failure check_folders_to_make(const std::vector<std::string>& parts, size_t first,
                              const std::string& existing, const std::string& next) {
  // A link that leads nowhere: mkdir(2) would meet it there.
  struct stat link;
  if (::lstat(next.c_str(), &link) == 0)
    return failure_for_reason(FailureOperation::kCreateFolder, FailureReason::kNotADirectory,
                              widen_lib(next), EEXIST);
  // Every part must be made in the folder before it.
  const size_t nameMax = name_max_in(existing);
  std::string made = existing;
  for (size_t j = first; j < parts.size(); ++j) {
    made = join_path(made, parts[j]);
    if (parts[j].size() > nameMax) return too_long(made);
  }
  const int denied = write_access_error(existing);
  if (denied != 0)
    return failure_of_errno(FailureOperation::kCreateFolder, widen_lib(next), denied);
  return Failure();
}

}  // namespace

Failure check_install_folder(const std::wstring& dir) {
  const std::string path = narrow_lib(dir);
  if (path.size() >= PATH_MAX) return too_long(path);
  const std::vector<std::string> parts = split_path(path);
  // The part of |path| known to exist as a folder ("" for the working
  // directory of a relative path).
  std::string existing = !path.empty() && path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string next = join_path(existing, parts[i]);
    struct stat status;
    if (::stat(next.c_str(), &status) != 0) {
      const int error = errno;
      if (error == ENAMETOOLONG) return too_long(next);
      if (error != ENOENT)
        return failure_of_errno(FailureOperation::kExamine, widen_lib(next), error);
      return check_folders_to_make(parts, i, existing, next);
    }
    // What mkdir(2) would answer: EEXIST for the folder's own name, ENOTDIR
    // for a folder below a file.
    if (!S_ISDIR(status.st_mode))
      return failure_for_reason(FailureOperation::kCreateFolder, FailureReason::kNotADirectory,
                                widen_lib(next), i + 1 == parts.size() ? EEXIST : ENOTDIR);
    existing = next;
  }
  const int denied = write_access_error(existing);
  if (denied != 0) return failure_of_errno(FailureOperation::kWriteFolder, dir, denied);
  return Failure();
}

Failure examine_failure(FailureOperation operation, const std::wstring& path) {
  struct stat status;
  if (::stat(narrow_lib(path).c_str(), &status) == 0) return Failure();
  return failure_of_errno(operation, path, errno);
}
