#include "platform/cross_move.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_parts.h"

namespace {

// The engine's prefix of a file being written or moved (see
// install/rollback.h, kTemporaryPrefix).
constexpr char kMovePrefix[] = ".tolm8-part-";
constexpr int kNameAttempts = 1000;

// One read/write of the copy loop, and the most copy_file_range is asked for
// at once.
constexpr size_t kCopyPiece = 262144;
constexpr size_t kRangePiece = size_t{1} << 30;

std::string temporaryBase(const std::string& to) { return join_path(folder_of(to), kMovePrefix); }

// Keeps errno of the failure that matters across the clean-up after it.
class SavedErrno {
 public:
  SavedErrno() : m_value(errno) {}
  ~SavedErrno() { errno = m_value; }

 private:
  int m_value;
};

// Errors of setting an extended attribute that do not fail the move: the
// destination cannot hold it, or the caller may not set that namespace.
bool attributeMayBeLost(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES;
}

// The calls on one file's extended attributes: by descriptor for a regular
// file, by path without following for a symbolic link.
struct Attributes {
  int descriptor = -1;
  const char* path = nullptr;

  ssize_t list(char* names, size_t size) const {
    return path ? llistxattr(path, names, size) : flistxattr(descriptor, names, size);
  }
  ssize_t get(const char* name, void* value, size_t size) const {
    return path ? lgetxattr(path, name, value, size) : fgetxattr(descriptor, name, value, size);
  }
  int set(const char* name, const void* value, size_t size) const {
    return path ? lsetxattr(path, name, value, size, 0)
                : fsetxattr(descriptor, name, value, size, 0);
  }
};

// Reads into |buffer| what |read| gives for a size, growing it while the
// value grows under us. The length, or -1 with errno.
template <class Read>
ssize_t readGrowing(std::vector<char>& buffer, Read read) {
  for (;;) {
    ssize_t size = read(nullptr, 0);
    if (size <= 0) return size;
    buffer.resize(static_cast<size_t>(size));
    ssize_t got = read(buffer.data(), buffer.size());
    if (got >= 0 || errno != ERANGE) return got;
  }
}

// Copies every extended attribute of |from| to |to| that the destination can
// hold. False with errno on a failure that fails the move.
bool copyAttributes(const Attributes& from, const Attributes& to) {
  std::vector<char> names;
  ssize_t length =
      readGrowing(names, [&](char* data, size_t size) { return from.list(data, size); });
  if (length < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
  std::vector<char> value;
  for (ssize_t at = 0; at < length;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
    ssize_t size = readGrowing(
        value, [&](char* data, size_t capacity) { return from.get(name, data, capacity); });
    if (size < 0) {
      // Gone meanwhile, or a value the caller may not read.
      if (errno == ENODATA || attributeMayBeLost(errno)) continue;
      return false;
    }
    if (to.set(name, value.data(), static_cast<size_t>(size)) != 0 && !attributeMayBeLost(errno))
      return false;
  }
  return true;
}

// Gives |path| (or the open |descriptor|) the owner of |source| where the
// caller may; the group alone when only that is permitted. Which of the two
// ids it kept. False with errno on an error other than a refusal.
bool copyOwner(int descriptor, const char* path, const struct stat& source, bool& uidKept,
               bool& gidKept) {
  auto change = [&](uid_t uid, gid_t gid) {
    return path ? fchownat(AT_FDCWD, path, uid, gid, AT_SYMLINK_NOFOLLOW)
                : fchown(descriptor, uid, gid);
  };
  uidKept = gidKept = true;
  if (change(source.st_uid, source.st_gid) == 0) return true;
  if (errno != EPERM && errno != EINVAL) return false;
  uidKept = source.st_uid == geteuid();
  gidKept = change(static_cast<uid_t>(-1), source.st_gid) == 0;
  return gidKept || errno == EPERM || errno == EINVAL;
}

// What copy_file_range did with a file: copied all of it, failed (errno
// says why), or was refused between these file systems.
enum class RangeCopy { kDone, kFailed, kRefused };

// Copies |in| to |out| from their offsets with copy_file_range, the offsets
// moved on as far as it copied.
RangeCopy copyRanges(int in, off_t& inOffset, int out, off_t& outOffset) {
  for (;;) {
    const ssize_t copied = copy_file_range(in, &inOffset, out, &outOffset, kRangePiece, 0);
    if (copied == 0) return RangeCopy::kDone;
    if (copied > 0 || errno == EINTR) continue;
    const bool refused =
        errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
    return refused ? RangeCopy::kRefused : RangeCopy::kFailed;
  }
}

// Writes |size| bytes of |data| to |out| at |offset|, moved on as it goes.
// False with errno.
bool writeAllAt(int out, const char* data, size_t size, off_t& offset) {
  for (size_t done = 0; done < size;) {
    const ssize_t put = pwrite(out, data + done, size - done, offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write leaves the reason (full disk, file limit) to the next.
    done += static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

// Copies |in| to |out| from their offsets with a read/write loop (|size|
// the source's size). False with errno.
bool copyPieces(int in, off_t inOffset, int out, off_t outOffset, off_t size) {
  // A small file takes one read and one write, and a read that finds the end.
  const size_t pieceSize = size >= 0 && static_cast<uint64_t>(size) < kCopyPiece
                               ? static_cast<size_t>(size) + 1
                               : kCopyPiece;
  std::vector<char> piece(pieceSize);
  for (;;) {
    const ssize_t got = pread(in, piece.data(), piece.size(), inOffset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    inOffset += got;
    if (!writeAllAt(out, piece.data(), static_cast<size_t>(got), outOffset)) return false;
  }
}

// Copies the data of |in| to |out| from the start: copy_file_range, or a
// read/write loop where that is refused between these file systems. False
// with errno.
bool copyData(int in, int out, const struct stat& source, const struct stat& target) {
  // Refusals come per pair of file systems; the last pair refused is not
  // asked again.
  static thread_local dev_t refusedFrom = 0, refusedTo = 0;
  off_t inOffset = 0, outOffset = 0;
  if (!(refusedFrom == source.st_dev && refusedTo == target.st_dev)) {
    switch (copyRanges(in, inOffset, out, outOffset)) {
      case RangeCopy::kDone: return true;
      case RangeCopy::kFailed: return false;
      case RangeCopy::kRefused:
        refusedFrom = source.st_dev;
        refusedTo = target.st_dev;
        break;
    }
  }
  return copyPieces(in, inOffset, out, outOffset, source.st_size);
}

// True when the process may write a file of |size| bytes (RLIMIT_FSIZE),
// else false with errno EFBIG: the write beyond the limit would raise SIGXFSZ.
bool fitsFileLimit(off_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  if (size >= 0 && static_cast<rlim_t>(size) <= limit.rlim_cur) return true;
  errno = EFBIG;
  return false;
}

// Whether the source's directory lets the caller remove the source: checked
// before anything is copied, so that a move that cannot finish changes
// nothing.
bool sourceRemovable(const std::string& from, const struct stat& status) {
  const std::string parent = folder_of(from);
  if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  // In a sticky directory (/tmp) only the file's or the directory's owner
  // removes a file; root may anyway.
  struct stat directory;
  if (geteuid() != 0 && stat(parent.c_str(), &directory) == 0 &&
      (directory.st_mode & S_ISVTX) != 0 && status.st_uid != geteuid() &&
      directory.st_uid != geteuid()) {
    errno = EPERM;
    return false;
  }
  return true;
}

// The final steps of both kinds: the copy at |temporary| takes the name |to|,
// then the source goes (unless |keepSource|). 0, or the mapped errno with the
// temporary removed.
unsigned finish(const std::string& from, const std::string& temporary, const std::string& to,
                bool keepSource) {
  if (rename(temporary.c_str(), to.c_str()) != 0) {
    SavedErrno saved;
    unlink(temporary.c_str());
    return setLastErrorByErrNo(errno);
  }
  if (keepSource) return 0;
  if (unlink(from.c_str()) != 0) {
    // Both names hold the whole file now, as after mv in this case.
    return setLastErrorByErrNo(errno == ENOENT ? EIO : errno);
  }
  return 0;
}

unsigned moveRegularFile(const std::string& from, const struct stat& status, const std::string& to,
                         bool keepSource) {
  if (!fitsFileLimit(status.st_size)) return setLastErrorByErrNo(errno);
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return setLastErrorByErrNo(errno);
  struct stat source;
  if (fstat(in, &source) != 0 || !S_ISREG(source.st_mode) || source.st_dev != status.st_dev ||
      source.st_ino != status.st_ino) {
    // Replaced between the look and the open: not the file that was meant.
    close(in);
    return setLastErrorByErrNo(EAGAIN);
  }

  std::string temporary = temporaryBase(to) + "XXXXXX";
  int out = mkostemp(&temporary[0], O_CLOEXEC);
  if (out < 0) {
    SavedErrno saved;
    close(in);
    return setLastErrorByErrNo(errno);
  }
  struct stat target;
  bool uidKept = true, gidKept = true;
  bool done = fstat(out, &target) == 0 && copyData(in, out, source, target) &&
              copyOwner(out, nullptr, source, uidKept, gidKept) &&
              copyAttributes(Attributes{in, nullptr}, Attributes{out, nullptr});
  if (done) {
    mode_t mode = source.st_mode & 07777;
    // A set-ID bit that would now belong to another owner goes, as with mv.
    if (!uidKept) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!gidKept) mode &= ~static_cast<mode_t>(S_ISGID);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    done = fchmod(out, mode) == 0 && futimens(out, times) == 0;
  }
  // A failed close of the copy may be a write that did not reach the disk.
  if (close(out) != 0) done = false;
  if (!done) {
    SavedErrno saved;
    close(in);
    unlink(temporary.c_str());
    return setLastErrorByErrNo(errno);
  }
  close(in);
  return finish(from, temporary, to, keepSource);
}

unsigned moveSymbolicLink(const std::string& from, const struct stat& status, const std::string& to,
                          bool keepSource) {
  std::vector<char> content(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) +
                            1);
  ssize_t length;
  for (;;) {
    length = readlink(from.c_str(), content.data(), content.size());
    if (length < 0) return setLastErrorByErrNo(errno);
    if (static_cast<size_t>(length) < content.size()) break;
    content.resize(content.size() * 2);  // longer than its status said
  }
  content[static_cast<size_t>(length)] = '\0';

  const std::string base = temporaryBase(to);
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = base;
    append_random_name(temporary);
    if (symlink(content.data(), temporary.c_str()) == 0) break;
    if (errno != EEXIST || attempt + 1 == kNameAttempts) return setLastErrorByErrNo(errno);
  }
  bool uidKept = true, gidKept = true;
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  bool done = copyOwner(-1, temporary.c_str(), status, uidKept, gidKept) &&
              copyAttributes(Attributes{-1, from.c_str()}, Attributes{-1, temporary.c_str()});
  // Some file systems keep no times of their own for a link.
  if (done && utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno != ENOTSUP && errno != EOPNOTSUPP)
    done = false;
  if (!done) {
    SavedErrno saved;
    unlink(temporary.c_str());
    return setLastErrorByErrNo(errno);
  }
  return finish(from, temporary, to, keepSource);
}

}  // namespace

bool can_move_across_file_systems(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode));
}

namespace {

unsigned transfer(const std::string& from, const std::string& to, bool keepSource) {
  struct stat status;
  if (from.empty() || to.empty() || lstat(from.c_str(), &status) != 0)
    return setLastErrorByErrNo(from.empty() || to.empty() ? EINVAL : errno);
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return setLastErrorByErrNo(EINVAL);
  if (!keepSource && !sourceRemovable(from, status)) return setLastErrorByErrNo(errno);
  return S_ISREG(status.st_mode) ? moveRegularFile(from, status, to, keepSource)
                                 : moveSymbolicLink(from, status, to, keepSource);
}

}  // namespace

unsigned move_across_file_systems(const std::string& from, const std::string& to) {
  return transfer(from, to, false);
}

unsigned copy_keeping_attributes(const std::string& from, const std::string& to) {
  return transfer(from, to, true);
}
