// A file-system policy that forwards to FileSystem and fails the Nth call of
// one chosen operation, as a full disk or a failing device would. It also
// counts the handles it handed out and not closed, the largest read asked
// for, and every call of every operation (s_seen), so that a clean run tells
// how many calls a sweep of forced failures has to go through.
//
// kCreateForWrite counts only the opens for writing (the copies' targets,
// among them the temporary files made open); kRead the reads, positioned or
// not, also those of a mapped file's bytes; kMap the mapping of a file;
// kMakeDir and kMove fail the directory creations and the moves (mkdir(2)
// and mv) of the engine, kRename its renames of a finished file into place
// (over a file, or where nothing is),
// and kUniqueFile the making of its temporary names (with s_unnamed, a file
// without a name counts as an open for writing and its naming as a rename).
// kStatus fails a look at a path's status or kind (lstat(2), stat(2)),
// kListDir the reading of a directory's names, kPrivateDir the making of a
// private folder (the backup directory and the folder of further names),
// kLink the making of a further name (link(2)) and kLock the folder lock
// (which then cannot be had, as on a file system without locks).
//
// A forced failure sets the last failure as the file API does, with the
// errno given to failNth (EIO unless told).
//
// Copies run on several threads: the counters are kept under a lock, and the
// Nth call is the Nth to take it. Read them once the run has returned.
#pragma once

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/file_system.h"
#include "platform/process_paths.h"
#include "platform/text.h"

enum class FsOp {
  kNone,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kSetEnd,
  kSetTime,
  kClose,
  kTempFile,
  kCreateForWrite,
  kMakeDir,
  kMove,
  kRename,
  kUniqueFile,
  kStatus,
  kListDir,
  kPrivateDir,
  kLink,
  kLock,
  kMap,
  kCount  // not an operation: the size of s_seen
};

struct FailingFileSystem : FileSystem {
  static inline FsOp s_op = FsOp::kNone;
  static inline int s_failAt = 0;
  static inline int s_calls = 0;
  static inline int s_openHandles = 0;
  static inline unsigned s_maxRead = 0;
  static inline unsigned s_code = 87;
  static inline int s_errno = EIO;
  static inline int s_seen[static_cast<int>(FsOp::kCount)] = {};

  // From now on the |n|th call (1-based) of |op| fails with |code|, its
  // cause the errno |error|.
  static void failNth(FsOp op, int n, unsigned code = 87, int error = EIO) {
    s_op = op;
    s_failAt = n;
    s_calls = 0;
    s_code = code;
    s_errno = error;
  }
  static void reset() {
    failNth(FsOp::kNone, 0);
    s_openHandles = 0;
    s_maxRead = 0;
    for (int& n : s_seen) n = 0;
  }
  static int seen(FsOp op) { return s_seen[static_cast<int>(op)]; }

  static unsigned CreateFile(const std::wstring& path, unsigned access, unsigned shareMode,
                             unsigned disposition, void*& handle) {
    bool fail = hit(FsOp::kCreate);
    if ((access & kGenericWrite) != 0 && hit(FsOp::kCreateForWrite)) fail = true;
    if (fail)
      return failure((access & kGenericWrite) != 0 ? FailureOperation::kCreateFile
                                                   : FailureOperation::kReadFile,
                     path);
    unsigned code = FileSystem::CreateFile(path, access, shareMode, disposition, handle);
    if (code == 0) opened();
    return code;
  }
  static int CloseHandle(void* handle) {
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      --s_openHandles;
    }
    int result = FileSystem::CloseHandle(handle);
    if (!hit(FsOp::kClose)) return result;
    note(FailureOperation::kWriteFile, std::wstring());
    return -1;
  }
  static unsigned ReadFileAt(void* handle, void* buffer, unsigned count, uint64_t offset,
                             unsigned* read) {
    if (hit(FsOp::kRead, count)) {
      if (read) *read = 0;
      return failure(FailureOperation::kReadFile, fileOf(handle));
    }
    return FileSystem::ReadFileAt(handle, buffer, count, offset, read);
  }
  static unsigned MapFile(void* handle, size_t size, MappedFile& view) {
    if (hit(FsOp::kMap)) return failure(FailureOperation::kReadFile, fileOf(handle));
    return FileSystem::MapFile(handle, size, view);
  }
  static unsigned ReadMappedFileAt(void* handle, const MappedFile& view, unsigned count,
                                   uint64_t offset, const unsigned char** data, unsigned* read) {
    if (hit(FsOp::kRead, count)) {
      if (read) *read = 0;
      return failure(FailureOperation::kReadFile, fileOf(handle));
    }
    return FileSystem::ReadMappedFileAt(handle, view, count, offset, data, read);
  }
  static unsigned ReadFile(void* handle, void* buffer, unsigned count, unsigned* read,
                           _OVERLAPPED* overlapped) {
    if (hit(FsOp::kRead, count)) {
      if (read) *read = 0;
      return failure(FailureOperation::kReadFile, fileOf(handle));
    }
    return FileSystem::ReadFile(handle, buffer, count, read, overlapped);
  }
  static unsigned WriteFile(void* handle, const void* buffer, unsigned count, unsigned* written,
                            _OVERLAPPED* overlapped) {
    if (hit(FsOp::kWrite)) {
      if (written) *written = 0;
      return failure(FailureOperation::kWriteFile, fileOf(handle));
    }
    return FileSystem::WriteFile(handle, buffer, count, written, overlapped);
  }
  static long SetFilePointer(void* handle, long distance, long* distanceHigh, unsigned method) {
    if (hit(FsOp::kSeek)) {
      failure(FailureOperation::kReadFile, std::wstring());
      return -1;
    }
    return FileSystem::SetFilePointer(handle, distance, distanceHigh, method);
  }
  static unsigned SetEndOfFile(void* handle) {
    if (hit(FsOp::kSetEnd)) return failure(FailureOperation::kWriteFile, std::wstring());
    return FileSystem::SetEndOfFile(handle);
  }
  static unsigned SetFileTime(void* handle, const _FILETIME* creation, const _FILETIME* lastAccess,
                              const _FILETIME* lastWrite) {
    if (hit(FsOp::kSetTime)) return failure(FailureOperation::kWriteFile, std::wstring());
    return FileSystem::SetFileTime(handle, creation, lastAccess, lastWrite);
  }
  static unsigned GetTempFileName(const std::wstring& directory, const std::wstring& prefix,
                                  std::wstring& name) {
    if (hit(FsOp::kTempFile)) {
      name = directory + prefix + L"XXXXXX";
      note(FailureOperation::kUseTemporaryFolder, directory);
      return 1013;
    }
    return FileSystem::GetTempFileName(directory, prefix, name);
  }
  // The directory makers and the moves set no last error; a failure is
  // their result, and the cause beside it.
  static unsigned CreateDirectory(const std::wstring& path) {
    if (hit(FsOp::kMakeDir)) return note(FailureOperation::kCreateFolder, path);
    return FileSystem::CreateDirectory(path);
  }
  static unsigned MakeDirectory(const std::wstring& path) {
    if (hit(FsOp::kMakeDir)) return note(FailureOperation::kCreateFolder, path);
    return FileSystem::MakeDirectory(path);
  }
  static unsigned MoveFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kMove)) return note(FailureOperation::kReplaceFile, from);
    return FileSystem::MoveFile(from, to);
  }
  // A copy into the backup tree counts as a move.
  static unsigned CopyFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kMove)) return note(FailureOperation::kReplaceFile, from);
    return FileSystem::CopyFile(from, to);
  }
  static unsigned RenameFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kRename)) return failure(FailureOperation::kReplaceFile, to);
    return FileSystem::RenameFile(from, to);
  }
  static unsigned RenameNewFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kRename)) return failure(FailureOperation::kCreateFile, to);
    return FileSystem::RenameNewFile(from, to);
  }
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name) {
    if (hit(FsOp::kUniqueFile)) return failure(FailureOperation::kCreateFile, directory);
    return FileSystem::CreateUniqueFile(directory, prefix, name);
  }
  // Files without a name only when a test asks for them (s_unnamed, set
  // from TOLM8_TEST_UNNAMED_FILES): else
  // the policy answers as a file system that makes none, and every copy
  // takes a temporary name, as the sweeps count them. Made, such a file is
  // an open for writing; naming it is the rename of a finished file.
  static inline bool s_unnamed = std::getenv("TOLM8_TEST_UNNAMED_FILES") != nullptr;
  // The engine makes and names them through the handle of their directory,
  // which counts as a handle handed out (closed with CloseHandle), and as
  // nothing else.
  static unsigned OpenDirectory(const std::wstring& path, void*& handle) {
    unsigned code = FileSystem::OpenDirectory(path, handle);
    if (code == 0) opened();
    return code;
  }
  static unsigned CreateUnnamedFileIn(void* directory, const std::wstring& path, void*& handle) {
    if (!s_unnamed) {
      ms_lastError = 50;
      return 50;
    }
    if (hit(FsOp::kCreateForWrite)) return failure(FailureOperation::kCreateFile, path);
    unsigned code = FileSystem::CreateUnnamedFileIn(directory, path, handle);
    if (code == 0) opened();
    return code;
  }
  static unsigned LinkUnnamedFileAt(void* handle, void* directory, const std::wstring& path) {
    if (hit(FsOp::kRename)) return failure(FailureOperation::kCreateFile, path);
    return FileSystem::LinkUnnamedFileAt(handle, directory, path);
  }
  // A temporary file made open for writing: a temporary name and an open for
  // writing at once.
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name, void*& handle) {
    bool fail = hit(FsOp::kUniqueFile);
    if (hit(FsOp::kCreateForWrite)) fail = true;
    if (fail) return failure(FailureOperation::kCreateFile, directory);
    unsigned code = FileSystem::CreateUniqueFile(directory, prefix, name, handle);
    if (code == 0) opened();
    return code;
  }

  // The path queries and primitives of the engine.
  static unsigned LookUpPath(const std::wstring& path, bool followLinks, PathStatus& status) {
    if (hit(FsOp::kStatus)) {
      note(FailureOperation::kExamine, path);
      return 87;
    }
    return FileSystem::LookUpPath(path, followLinks, status);
  }
  static bool GetPathStatus(const std::wstring& path, bool followLinks, PathStatus& status) {
    return LookUpPath(path, followLinks, status) == 0;
  }
  static bool IsMissing(const std::wstring& path) {
    PathStatus status;
    return LookUpPath(path, false, status) == 2;
  }
  static PathKind GetPathKind(const std::wstring& path) {
    PathStatus status;
    return LookUpPath(path, false, status) == 0 ? status.kind : kPathNone;
  }
  static bool IsDirectory(const std::wstring& path) {
    PathStatus status;
    return LookUpPath(path, true, status) == 0 && status.kind == kPathDirectory;
  }
  static bool MayCreateIn(const std::wstring& path) {
    if (hit(FsOp::kStatus)) {
      note(FailureOperation::kWriteFolder, path);
      return false;
    }
    return FileSystem::MayCreateIn(path);
  }
  static MakeDirResult MakePrivateDirectory(const std::wstring& path) {
    if (hit(FsOp::kPrivateDir)) {
      note(FailureOperation::kCreateFolder, path);
      return kMakeDirFailed;
    }
    return FileSystem::MakePrivateDirectory(path);
  }
  static bool MakeHardLink(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kLink)) {
      note(FailureOperation::kCreateFile, to);
      return false;
    }
    return FileSystem::MakeHardLink(from, to);
  }
  static FolderLock::Result LockFolder(FolderLock& lock, const std::wstring& path) {
    if (hit(FsOp::kLock)) return FolderLock::kUnavailable;
    return FileSystem::LockFolder(lock, path);
  }
  static unsigned ListDirectory(const std::wstring& dir, std::vector<std::wstring>& names) {
    if (hit(FsOp::kListDir)) {
      names.clear();
      return failure(FailureOperation::kExamine, dir);
    }
    return FileSystem::ListDirectory(dir, names);
  }

 private:
  static inline std::mutex s_mutex;

  // The file |handle| is open on, as the file API names it in a failure.
  static std::wstring fileOf(void* handle) {
    return widen_lib(read_link_target("/proc/self/fd/" + std::to_string(descriptor_of(handle))));
  }

  static bool hit(FsOp op, unsigned readCount = 0) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_maxRead = std::max(s_maxRead, readCount);
    ++s_seen[static_cast<int>(op)];
    return op == s_op && ++s_calls == s_failAt;
  }
  static void opened() {
    std::lock_guard<std::mutex> lock(s_mutex);
    ++s_openHandles;
  }
  // The cause of a forced failure, as the file API keeps it; the code.
  static unsigned note(FailureOperation operation, const std::wstring& path) {
    ms_lastFailure = failure_of_errno(operation, path, s_errno);
    return s_code;
  }
  // The same, and the last error set.
  static unsigned failure(FailureOperation operation, const std::wstring& path) {
    ms_lastError = s_code;
    return note(operation, path);
  }
};
