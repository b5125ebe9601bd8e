#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/cross_move.h"
#include "platform/error_codes.h"
#include "platform/mapped_file.h"
#include "platform/path_parts.h"
#include "platform/process.h"
#include "platform/process_paths.h"
#include "platform/text.h"
#include "platform/tree_removal.h"

thread_local unsigned FileSystem::ms_lastError = 0;
thread_local Failure FileSystem::ms_lastFailure;

namespace {

constexpr uint64_t kTicksPerSecond = 10000000u;
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600u;

// Saturation of GetFreeSpaceTmpDir: the result is a 32-bit count of bytes.
constexpr uint64_t kMaxFreeBytes = 4294967295u;

// Attempts at a fresh temporary name before giving up; only name clashes retry.
constexpr int kTempNameAttempts = 1000;
constexpr size_t kTempPrefixLength = 5;
constexpr size_t kTempRandomLength = 6;

// The largest single write(2) of WriteFile.
constexpr unsigned kWritePiece = 262144;

void* toHandle(int descriptor) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(descriptor));
}

// Keeps what failed and where beside the errno that setLastErrorByErrNo (or
// a call that leaves the last error alone) has kept.
void noteFailure(FailureOperation operation, const std::wstring& path, int error) {
  FileSystem::ms_lastFailure.operation = operation;
  FileSystem::ms_lastFailure.ownReason = FailureReason::kNone;
  FileSystem::ms_lastFailure.path = path;
  FileSystem::ms_lastFailure.error = error;
  FileSystem::ms_lastFailure.entry.clear();
}

// The file an open descriptor names, for the failure of a call on it; empty
// when it cannot be told.
std::wstring pathOfHandle(void* handle) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor_of(handle));
  return widen_lib(read_link_target(link));
}

// The last error of |error| (setLastErrorByErrNo), and the failure of
// |operation| on |path| beside it.
unsigned failed(FailureOperation operation, const std::wstring& path, int error) {
  const unsigned code = setLastErrorByErrNo(error);
  noteFailure(operation, path, error);
  return code;
}
unsigned failedOn(FailureOperation operation, void* handle, int error) {
  const unsigned code = setLastErrorByErrNo(error);
  noteFailure(operation, pathOfHandle(handle), error);
  return code;
}

// Reads until |count| bytes or the end of the file with |readSome|(into,
// want, done), a read(2) or pread(2) call, retried when interrupted: 0 with
// the bytes in |*read| (fewer only at the end), or the mapped errno.
template <class ReadSome>
unsigned readFully(void* buffer, unsigned count, unsigned* read, ReadSome readSome) {
  *read = 0;
  char* target = static_cast<char*>(buffer);
  while (*read < count) {
    ssize_t got = readSome(target + *read, count - *read, *read);
    if (got < 0) {
      if (errno == EINTR) continue;
      return setLastErrorByErrNo(errno);
    }
    if (got == 0) break;
    *read += static_cast<unsigned>(got);
  }
  return 0;
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory of a new temporary file, chosen as tempnam(3) chooses it.
// Trailing slashes are dropped (the root stays "/"); empty when none exists.
std::string tempFileDirectory(const std::string& directory) {
  std::string chosen;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir && isDirectory(tmpdir)) {
    chosen = tmpdir;
  } else if (!directory.empty() && isDirectory(directory)) {
    chosen = directory;
  } else if (isDirectory(P_tmpdir)) {
    chosen = P_tmpdir;
  } else {
    return std::string();
  }
  while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
  return chosen;
}

// Random bytes for names, fetched from the kernel for many names at once
// (one getrandom(2) per entry was a tenth of an installation's system calls).
// Per thread: copies make names on several threads.
bool takeRandomBytes(unsigned char* bytes, size_t count) {
  constexpr size_t kPool = 512;
  thread_local unsigned char pool[kPool];
  thread_local size_t left = 0;
  if (left < count) {
    if (getrandom(pool, kPool, 0) != static_cast<ssize_t>(kPool)) return false;
    left = kPool;
  }
  std::copy(pool + kPool - left, pool + kPool - left + count, bytes);
  left -= count;
  return true;
}

// True when rename(2) is certain to do what mv(1) would do with these two
// paths, so the child process can be spared: the destination is missing, or an
// existing non-directory other than the source itself that mv would replace
// without asking.
bool renameActsLikeMv(const std::string& from, const std::string& to) {
  // mv treats a trailing slash specially (symbolic links to directories).
  if (from.empty() || to.empty() || from.back() == '/' || to.back() == '/') return false;
  struct stat target;
  if (stat(to.c_str(), &target) != 0) {
    // A missing destination, or a dangling link that both replace alike.
    return errno == ENOENT;
  }
  if (S_ISDIR(target.st_mode)) return false;  // mv moves into it
  struct stat source;
  if (stat(from.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
      source.st_ino == target.st_ino) {
    return false;  // mv has its own rules for the same file
  }
  // mv would ask before replacing a file it may not write, but only on a
  // terminal, and its standard input is the null device.
  return true;
}

bool sourceIsMissing(const std::string& from) {
  struct stat source;
  return lstat(from.c_str(), &source) != 0 && errno == ENOENT;
}

// Creates a new, empty file at |base| followed by six random letters or
// digits, exclusively (O_EXCL: nothing that existed, a link included, is
// opened), trying fresh names while they clash. True with its path in |path|;
// false with the last path tried there and errno telling why.
// With |descriptor|, the new file stays open for writing there.
bool createExclusive(const std::string& base, mode_t mode, std::string& path,
                     int* descriptor = nullptr) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    path = base;
    append_random_name(path);
    int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (made >= 0) {
      if (descriptor != nullptr)
        *descriptor = made;
      else
        close(made);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The parent of |path| as mkdir -p walks it: the last part and the slashes
// before it dropped; empty when nothing is left (the root, or a single part
// of a relative path, which needs no parent made).
std::string parentForMkdir(const std::string& path) {
  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::string();
  std::string::size_type slash = path.rfind('/', end);
  if (slash == std::string::npos) return std::string();
  std::string::size_type keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? std::string() : path.substr(0, keep + 1);
}

// mkdir(2) of one part, mode 0777 so that the umask decides as for mkdir -p.
// 0 when it was made or a directory (or a link to one) is already there,
// else the errno of the failure (EEXIST for something else in the way).
int makeOneDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  const int error = errno;
  // Something is there: fine when it is a directory, made by this call's
  // caller earlier or concurrently by another process.
  if (error == EEXIST) return isDirectory(path) ? 0 : EEXIST;
  return error;
}

// Makes |path| and every missing directory on the way, outermost first, with
// mkdir -p's results: 0, or the errno of the first part that failed, that
// part in |failedPart|. The path itself is tried first, and its parents only
// while a part is missing (ENOENT), so a path whose parent exists costs one
// mkdir(2).
int makeDirectoryWithParents(const std::string& path, std::string& failedPart) {
  if (path.empty()) return ENOENT;
  std::vector<std::string> missing{path};
  for (;;) {
    const int error = makeOneDirectory(missing.back());
    if (error == 0) {
      missing.pop_back();
      break;
    }
    std::string parent = error == ENOENT ? parentForMkdir(missing.back()) : std::string();
    if (parent.empty()) {
      failedPart = missing.back();
      return error;
    }
    missing.push_back(std::move(parent));
  }
  while (!missing.empty()) {
    const int error = makeOneDirectory(missing.back());
    if (error != 0) {
      failedPart = missing.back();
      return error;
    }
    missing.pop_back();
  }
  return 0;
}

}  // namespace

void append_random_name(std::string& path) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kTempRandomLength];
  if (!takeRandomBytes(bytes, sizeof bytes)) {
    // Without the kernel's generator the clock still gives a fresh-looking
    // name; O_EXCL keeps it safe and a clash only costs another attempt.
    uint64_t seed = static_cast<uint64_t>(std::time(nullptr)) ^
                    (static_cast<uint64_t>(getpid()) << 20) ^ reinterpret_cast<uintptr_t>(&path);
    for (unsigned char& byte : bytes) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<unsigned char>(seed >> 33);
    }
  }
  for (unsigned char byte : bytes) path.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
}

unsigned setLastErrorByErrNo(int errnoValue) {
  FileSystem::ms_lastError =
      errnoValue == ENOENT ? error_codes::kNotFound : error_codes::kInvalidParameter;
  // The errno stays beside the code; the call that failed says what it did.
  noteFailure(FailureOperation::kNone, std::wstring(), errnoValue);
  return FileSystem::ms_lastError;
}

long FileTimeToEpoch(const _FILETIME& time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<long>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
}

_FILETIME EpochToFileTime(const long& seconds) {
  uint64_t ticks = (static_cast<uint64_t>(seconds) + kSecondsFrom1601To1970) * kTicksPerSecond;
  _FILETIME time;
  time.dwLowDateTime = static_cast<uint32_t>(ticks);
  time.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return time;
}

unsigned FileSystem::GetLastError() { return ms_lastError; }

const Failure& FileSystem::GetLastFailure() { return ms_lastFailure; }

unsigned FileSystem::CreateFile(const std::wstring& path, unsigned access, unsigned /*shareMode*/,
                                unsigned disposition, void*& handle) {
  ms_lastError = 0;
  int flags = O_RDONLY;
  if (access & kGenericWrite) flags = (access & kGenericRead) ? O_RDWR : O_WRONLY;
  if (disposition == kOpenAlways) flags |= O_CREAT;
  if (disposition == kTruncateExisting) flags |= O_TRUNC;
  // Close-on-exec: the file utilities run as children must not inherit the
  // caller's files.
  flags |= O_CLOEXEC;
  // A file opened only to be read is opened without waiting: a named pipe
  // without a writer would hold the open for good. A regular file reads as
  // ever; what else stands there is the caller's to judge.
  if ((access & kGenericWrite) == 0) flags |= O_NONBLOCK;
  int descriptor = open(narrow_lib(path).c_str(), flags, 0660);
  if (descriptor < 0) {
    const FailureOperation operation = (access & kGenericWrite) == 0 ? FailureOperation::kReadFile
                                       : disposition == kOpenAlways  ? FailureOperation::kCreateFile
                                                                     : FailureOperation::kWriteFile;
    return failed(operation, path, errno);
  }
  handle = toHandle(descriptor);
  return 0;
}

int FileSystem::CloseHandle(void* handle) {
  // A failed close may have lost written data. The descriptor names no file
  // any more: the caller knows which one it was.
  const int result = close(descriptor_of(handle));
  if (result != 0) noteFailure(FailureOperation::kWriteFile, std::wstring(), errno);
  return result;
}

unsigned FileSystem::ReadFile(void* handle, void* buffer, unsigned count, unsigned* read,
                              _OVERLAPPED* overlapped) {
  ms_lastError = 0;
  if (!read) {
    if (!overlapped) return ms_lastError = error_codes::kInvalidParameter;
    return 0;
  }
  const unsigned code =
      readFully(buffer, count, read, [handle](char* into, unsigned want, unsigned) {
        return ::read(descriptor_of(handle), into, want);
      });
  if (code != 0)
    noteFailure(FailureOperation::kReadFile, pathOfHandle(handle), ms_lastFailure.error);
  return code;
}

unsigned FileSystem::WriteFile(void* handle, const void* buffer, unsigned count, unsigned* written,
                               _OVERLAPPED* overlapped) {
  ms_lastError = 0;
  if (!written && !overlapped) return ms_lastError = error_codes::kInvalidParameter;
  if (handle == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  if (!written) return 0;
  // Large blocks go out in pieces: a single write of 1 MiB into a new file
  // was measured to take, every other time, several times as long as four
  // of 256 KiB (bench/install_bench.sh, large files). The result is that of
  // one write: all bytes, or a failure with the bytes that did go out.
  const char* data = static_cast<const char*>(buffer);
  *written = 0;
  do {
    unsigned piece = std::min(count - *written, kWritePiece);
    ssize_t put = ::write(descriptor_of(handle), data + *written, piece);
    if (put < 0) return failedOn(FailureOperation::kWriteFile, handle, errno);
    *written += static_cast<unsigned>(put);
    if (static_cast<unsigned>(put) != piece) break;
  } while (*written < count);
  if (*written == count) return 0;
  // A short write sets no errno (the system reports the reason, a full disk or
  // the file size limit, only on the next write); whatever errno held before
  // must not decide the code, so it is the one for "any other error".
  return failedOn(FailureOperation::kWriteFile, handle, ENOSPC);
}

unsigned FileSystem::ReadFileAt(void* handle, void* buffer, unsigned count, uint64_t offset,
                                unsigned* read) {
  ms_lastError = 0;
  if (!read) return ms_lastError = error_codes::kInvalidParameter;
  const unsigned code =
      readFully(buffer, count, read, [handle, offset](char* into, unsigned want, unsigned done) {
        return ::pread(descriptor_of(handle), into, want, static_cast<off_t>(offset + done));
      });
  if (code != 0)
    noteFailure(FailureOperation::kReadFile, pathOfHandle(handle), ms_lastFailure.error);
  return code;
}

unsigned FileSystem::MapFile(void* handle, size_t size, MappedFile& view) {
  const unsigned code = view.map(handle, size);
  if (code != 0)
    noteFailure(FailureOperation::kReadFile, pathOfHandle(handle), ms_lastFailure.error);
  return code;
}

unsigned FileSystem::ReadMappedFileAt(void* handle, const MappedFile& view, unsigned count,
                                      uint64_t offset, const unsigned char** data, unsigned* read) {
  ms_lastError = 0;
  if (handle == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  if (!data || !read) return ms_lastError = error_codes::kInvalidParameter;
  const uint64_t left = offset < view.size() ? view.size() - offset : 0;
  *read = left < count ? static_cast<unsigned>(left) : count;
  *data = *read != 0 ? view.data() + offset : nullptr;
  return 0;
}

long FileSystem::SetFilePointer(void* handle, long distance, long* distanceHigh, unsigned method) {
  ms_lastError = 0;
  if (handle == kInvalidHandle) {
    ms_lastError = error_codes::kInvalidHandle;
    return 0xFFFFFFFFL;
  }
  int whence = method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : SEEK_SET;
  uint64_t offset = static_cast<uint64_t>(distance);
  if (distanceHigh) offset += static_cast<uint64_t>(*distanceHigh) << 32;
  off_t position = lseek(descriptor_of(handle), static_cast<off_t>(offset), whence);
  if (position < 0) {
    failedOn(FailureOperation::kReadFile, handle, errno);
    return -1;
  }
  if (distanceHigh) *distanceHigh = static_cast<long>(position >> 32);
  return static_cast<long>(position);
}

unsigned FileSystem::SetEndOfFile(void* handle) {
  ms_lastError = 0;
  if (handle == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  int descriptor = descriptor_of(handle);
  off_t position = lseek(descriptor, 0, SEEK_CUR);
  if (position < 0) return failedOn(FailureOperation::kWriteFile, handle, errno);
  // A writable regular file that already ends at the position is left alone:
  // cutting it would change nothing but its modification time, at the price
  // of a journal transaction per file (every installed entry comes here).
  struct stat status;
  int mode = fcntl(descriptor, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && fstat(descriptor, &status) == 0 &&
      S_ISREG(status.st_mode) && status.st_size == position) {
    return 0;
  }
  if (ftruncate(descriptor, position) != 0)
    return failedOn(FailureOperation::kWriteFile, handle, errno);
  return 0;
}

unsigned FileSystem::GetFileTime(void* handle, _FILETIME* creation, _FILETIME* lastAccess,
                                 _FILETIME* lastWrite) {
  ms_lastError = 0;
  if (handle == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  struct stat status;
  if (fstat(descriptor_of(handle), &status) != 0) return ms_lastError = error_codes::kInvalidHandle;
  if (creation) *creation = EpochToFileTime(status.st_ctime);
  if (lastAccess) *lastAccess = EpochToFileTime(status.st_atime);
  if (lastWrite) *lastWrite = EpochToFileTime(status.st_mtime);
  return 0;
}

unsigned FileSystem::SetFileTime(void* handle, const _FILETIME* /*creation*/,
                                 const _FILETIME* /*lastAccess*/, const _FILETIME* lastWrite) {
  ms_lastError = 0;
  if (handle == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  if (!lastWrite) return ms_lastError = error_codes::kInvalidParameter;
  struct timespec times[2];
  times[0].tv_sec = FileTimeToEpoch(*lastWrite);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // The outcome is deliberately not examined.
  (void)futimens(descriptor_of(handle), times);
  return 0;
}

unsigned FileSystem::GetFileSize(const std::wstring& path, unsigned* size) {
  if (!size) return 1;
  struct stat status;
  if (stat(narrow_lib(path).c_str(), &status) != 0) return 1;
  *size = static_cast<unsigned>(static_cast<uint64_t>(status.st_size));
  return 0;
}

unsigned FileSystem::GetTempPath(std::wstring& path) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string chosen = tmpdir && isDirectory(tmpdir) ? tmpdir : "/tmp";
  if (!chosen.empty() && chosen.back() != '/') chosen.push_back('/');
  path = widen_lib(chosen);
  return 0;
}

unsigned FileSystem::GetFreeSpaceTmpDir(unsigned* bytes) {
  if (!bytes) return error_codes::kInvalidParameter;
  *bytes = 0;
  std::wstring directory;
  if (GetTempPath(directory) != 0) return error_codes::kTempPathUnknown;
  struct statvfs statistics;
  if (statvfs(narrow_lib(directory).c_str(), &statistics) == 0) {
    uint64_t blockSize = statistics.f_frsize;
    uint64_t blocks = statistics.f_bfree;
    uint64_t freeBytes =
        blocks != 0 && blockSize > kMaxFreeBytes / blocks ? kMaxFreeBytes : blockSize * blocks;
    *bytes = static_cast<unsigned>(freeBytes < kMaxFreeBytes ? freeBytes : kMaxFreeBytes);
  }
  return 0;
}

unsigned FileSystem::GetTempFileName(const std::wstring& directory, const std::wstring& prefix,
                                     std::wstring& name) {
  std::string base = tempFileDirectory(narrow_lib(directory));
  if (base.empty()) {
    noteFailure(FailureOperation::kUseTemporaryFolder, directory, ENOENT);
    return error_codes::kTempFileNotMade;
  }
  // The folder is what |base| holds before the name: a failure names it.
  const std::string::size_type folderLength = base.size();
  if (base.back() != '/') base.push_back('/');
  // Five characters, not five bytes: a multibyte character is never cut.
  base += narrow_lib(std::wstring_view(prefix).substr(0, kTempPrefixLength));
  std::string path;
  const bool made = createExclusive(base, 0600, path);
  if (!made) {
    const int error = errno;
    noteFailure(FailureOperation::kUseTemporaryFolder, widen_lib(base.substr(0, folderLength)),
                error);
  }
  name = widen_lib(path);
  return made ? 0 : error_codes::kTempFileNotMade;
}

bool FileSystem::CanCreateTempFile(const std::wstring& directory) {
  const std::string base = tempFileDirectory(narrow_lib(directory));
  return !base.empty() && may_create_in(widen_lib(base));
}

unsigned FileSystem::CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                      std::wstring& name) {
  void* handle = kInvalidHandle;
  const unsigned code = CreateUniqueFile(directory, prefix, name, handle);
  if (code == 0) close(descriptor_of(handle));
  return code;
}

unsigned FileSystem::CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                      std::wstring& name, void*& handle) {
  std::string base = narrow_lib(directory);
  if (base.empty() || base.back() != '/') base.push_back('/');
  base += narrow_lib(prefix);
  std::string path;
  int descriptor = -1;
  if (!createExclusive(base, 0660, path, &descriptor)) {
    const int error = errno;
    return failed(FailureOperation::kCreateFile, widen_lib(path), error);
  }
  name = widen_lib(path);
  handle = toHandle(descriptor);
  return 0;
}

namespace {

// How this process names an unnamed file when its descriptor alone will not
// do (AT_EMPTY_PATH needs a privilege on older systems): not known yet,
// through /proc/self/fd, or not at all. Found by the first such link.
enum UnnamedLink : int { kLinkUnknown, kLinkByProc, kLinkNone };
std::atomic<int> s_unnamedLink{kLinkUnknown};

// errno values that say "this way of naming is not allowed or not there",
// not "this path cannot be made".
bool link_refused(int error) { return error == ENOENT || error == EPERM || error == EACCES; }

// O_TMPFILE in the directory |at| / |directory| (|where| names it in a failure).
unsigned createUnnamed(int at, const char* directory, const std::wstring& where, void*& handle) {
  const int descriptor = openat(at, directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0660);
  if (descriptor < 0) {
    // Kernels and file systems without it answer with one of these.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
      return FileSystem::ms_lastError = error_codes::kNotSupported;
    return failed(FailureOperation::kCreateFile, where, errno);
  }
  handle = toHandle(descriptor);
  return 0;
}

// Names the unnamed file |handle| |name| in the directory |at| (AT_FDCWD or a
// directory's descriptor); |path| names it in a failure.
unsigned linkUnnamed(void* handle, int at, const char* name, const std::wstring& path) {
  if (handle == kInvalidHandle) return FileSystem::ms_lastError = error_codes::kInvalidHandle;
  const int descriptor = descriptor_of(handle);
  const int how = s_unnamedLink.load(std::memory_order_relaxed);
  if (how == kLinkNone) return FileSystem::ms_lastError = error_codes::kNotSupported;
  if (how == kLinkUnknown) {
    if (linkat(descriptor, "", at, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return FileSystem::ms_lastError = error_codes::kFileExists;
    if (!link_refused(errno)) return failed(FailureOperation::kCreateFile, path, errno);
  }
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", descriptor);
  if (linkat(AT_FDCWD, proc, at, name, AT_SYMLINK_FOLLOW) == 0) {
    if (how == kLinkUnknown) s_unnamedLink.store(kLinkByProc, std::memory_order_relaxed);
    return 0;
  }
  if (errno == EEXIST) return FileSystem::ms_lastError = error_codes::kFileExists;
  if (how == kLinkByProc || !link_refused(errno))
    return failed(FailureOperation::kCreateFile, path, errno);
  // Neither way names it here. (A directory removed since the file was made
  // answers the same; that costs only the slower way for this process.)
  s_unnamedLink.store(kLinkNone, std::memory_order_relaxed);
  return FileSystem::ms_lastError = error_codes::kNotSupported;
}

}  // namespace

unsigned FileSystem::CreateUnnamedFile(const std::wstring& directory, void*& handle) {
  std::string path = narrow_lib(directory);
  if (path.empty()) return ms_lastError = error_codes::kInvalidParameter;
  return createUnnamed(AT_FDCWD, path.c_str(), directory, handle);
}

unsigned FileSystem::LinkUnnamedFile(void* handle, const std::wstring& path) {
  return linkUnnamed(handle, AT_FDCWD, narrow_lib(path).c_str(), path);
}

unsigned FileSystem::OpenDirectory(const std::wstring& path, void*& handle) {
  const int descriptor = open(narrow_lib(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return failed(FailureOperation::kExamine, path, errno);
  handle = toHandle(descriptor);
  return 0;
}

unsigned FileSystem::CreateUnnamedFileIn(void* directory, const std::wstring& path, void*& handle) {
  if (directory == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  return createUnnamed(descriptor_of(directory), ".", path, handle);
}

unsigned FileSystem::LinkUnnamedFileAt(void* handle, void* directory, const std::wstring& path) {
  if (directory == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  const std::string name = narrow_lib(leaf_view(path));
  return linkUnnamed(handle, descriptor_of(directory), name.c_str(), path);
}

unsigned FileSystem::GetFileIdentity(void* handle, uint64_t* device, uint64_t* inode) {
  if (handle == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  struct stat status;
  if (fstat(descriptor_of(handle), &status) != 0)
    return failedOn(FailureOperation::kExamine, handle, errno);
  if (device) *device = static_cast<uint64_t>(status.st_dev);
  if (inode) *inode = static_cast<uint64_t>(status.st_ino);
  return 0;
}

unsigned FileSystem::RenameFile(const std::wstring& from, const std::wstring& to) {
  if (rename(narrow_lib(from).c_str(), narrow_lib(to).c_str()) != 0)
    return failed(FailureOperation::kReplaceFile, to, errno);
  return 0;
}

unsigned FileSystem::RenameNewFile(const std::wstring& from, const std::wstring& to) {
  const std::string source = narrow_lib(from);
  const std::string target = narrow_lib(to);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno == EEXIST) return ms_lastError = error_codes::kFileExists;
  if (errno != EINVAL && errno != ENOSYS) return failed(FailureOperation::kCreateFile, to, errno);
  // A file system without that rename: a second name, then the first goes.
  if (link(source.c_str(), target.c_str()) != 0)
    return errno == EEXIST ? ms_lastError = error_codes::kFileExists
                           : failed(FailureOperation::kCreateFile, to, errno);
  unlink(source.c_str());
  return 0;
}

unsigned FileSystem::GetDiskSpace(void* handle, uint64_t* available, uint64_t* total) {
  if (handle == kInvalidHandle) return ms_lastError = error_codes::kInvalidHandle;
  struct statvfs statistics;
  if (fstatvfs(descriptor_of(handle), &statistics) != 0)
    return failedOn(FailureOperation::kExamine, handle, errno);
  if (available) *available = uint64_t{statistics.f_bavail} * statistics.f_frsize;
  if (total) *total = uint64_t{statistics.f_blocks} * statistics.f_frsize;
  return 0;
}

unsigned FileSystem::CreateDirectory(const std::wstring& path) {
  std::string failedPart;
  const int error = makeDirectoryWithParents(narrow_lib(path), failedPart);
  if (error != 0) noteFailure(FailureOperation::kCreateFolder, widen_lib(failedPart), error);
  switch (error) {
    case 0: return 0;
    case ENOMEM: return error_codes::kInvalidParameter;
    default: return error_codes::kNotFound;
  }
}

unsigned FileSystem::MakeDirectory(const std::wstring& path) {
  const std::string narrow = narrow_lib(path);
  if (narrow.empty()) return error_codes::kNotFound;
  if (mkdir(narrow.c_str(), 0777) == 0) return 0;
  noteFailure(FailureOperation::kCreateFolder, path, errno);
  if (errno == EEXIST) return error_codes::kFileExists;
  return errno == ENOENT ? error_codes::kNotFound : error_codes::kInvalidParameter;
}

unsigned FileSystem::RemoveDirectory(const std::wstring& path) {
  remove_tree(narrow_lib(path));
  return 0;
}

unsigned FileSystem::MoveFile(const std::wstring& from, const std::wstring& to) {
  std::string source = narrow_lib(from);
  std::string target = narrow_lib(to);
  // What the rename met, for a failure of mv, which tells no reason.
  int renameError = 0;
  if (renameActsLikeMv(source, target)) {
    if (rename(source.c_str(), target.c_str()) == 0) return 0;
    renameError = errno;
    if (errno == ENOENT && sourceIsMissing(source)) {
      noteFailure(FailureOperation::kReplaceFile, from, ENOENT);
      return error_codes::kNotFound;
    }
    // Another file system: a file or a link is copied in this process, all or
    // nothing at |to|; anything else is left to mv.
    if (errno == EXDEV && can_move_across_file_systems(source)) {
      const unsigned code = move_across_file_systems(source, target);
      if (code != 0) noteFailure(FailureOperation::kReplaceFile, from, ms_lastFailure.error);
      return code;
    }
  }
  int status = run_file_utility("mv", {}, {source, target}, true);
  if (status != 0)
    noteFailure(FailureOperation::kReplaceFile, from, status < 0 ? errno : renameError);
  if (status < 0) return error_codes::kInvalidParameter;
  // mv itself exits 0 or 1; any other status means it never ran to the end
  // (not executable, killed), which must not pass for a finished move.
  return status == 0 ? 0 : error_codes::kNotFound;
}

unsigned FileSystem::CopyFile(const std::wstring& from, const std::wstring& to) {
  const unsigned code = copy_keeping_attributes(narrow_lib(from), narrow_lib(to));
  if (code != 0) noteFailure(FailureOperation::kReplaceFile, from, ms_lastFailure.error);
  return code;
}

unsigned FileSystem::LookUpPath(const std::wstring& path, bool followLinks, PathStatus& status) {
  if (path.empty()) return error_codes::kNotFound;
  if (path_status(path, followLinks, status)) return 0;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return error_codes::kNotFound;
  noteFailure(FailureOperation::kExamine, path, error);
  return error_codes::kInvalidParameter;
}

bool FileSystem::GetPathStatus(const std::wstring& path, bool followLinks, PathStatus& status) {
  return LookUpPath(path, followLinks, status) == 0;
}

PathKind FileSystem::GetPathKind(const std::wstring& path) {
  PathStatus status;
  return LookUpPath(path, false, status) == 0 ? status.kind : kPathNone;
}

bool FileSystem::IsMissing(const std::wstring& path) {
  PathStatus status;
  return LookUpPath(path, false, status) == error_codes::kNotFound;
}

bool FileSystem::IsDirectory(const std::wstring& path) {
  PathStatus status;
  return LookUpPath(path, true, status) == 0 && status.kind == kPathDirectory;
}

bool FileSystem::MayCreateIn(const std::wstring& path) {
  const int error = create_access_error(path);
  if (error == 0) return true;
  noteFailure(FailureOperation::kWriteFolder, path, error);
  return false;
}

MakeDirResult FileSystem::MakePrivateDirectory(const std::wstring& path) {
  const MakeDirResult made = make_private_directory(path);
  if (made == kMakeDirFailed) noteFailure(FailureOperation::kCreateFolder, path, errno);
  return made;
}

bool FileSystem::MakeHardLink(const std::wstring& from, const std::wstring& to) {
  if (make_hard_link(from, to)) return true;
  noteFailure(FailureOperation::kCreateFile, to, errno);
  return false;
}

bool FileSystem::RemoveEmptyDirectory(const std::wstring& path) {
  return remove_empty_directory(path);
}

FolderLock::Result FileSystem::LockFolder(FolderLock& lock, const std::wstring& path) {
  return lock.tryLock(path);
}

unsigned FileSystem::ListDirectory(const std::wstring& dir, std::vector<std::wstring>& names) {
  names.clear();
  DIR* stream = opendir(narrow_lib(dir).c_str());
  if (stream == nullptr) {
    const int error = errno == ENOTDIR ? ENOENT : errno;
    return failed(FailureOperation::kExamine, dir, error);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.push_back(widen_lib(name));
  }
  const int error = errno;
  closedir(stream);
  if (error != 0) return failed(FailureOperation::kExamine, dir, error);
  return 0;
}

unsigned FileSystem::DeleteFile(const std::wstring& path) {
  // The outcome is deliberately not examined (a missing file is fine).
  (void)unlink(narrow_lib(path).c_str());
  return 0;
}
