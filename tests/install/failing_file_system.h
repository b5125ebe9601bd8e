// A file-system policy that forwards to FileSystem and fails the Nth call of
// one chosen operation, as a full disk or a failing device would. It also
// counts the handles it handed out and not closed, the largest read asked
// for, and every call of every operation (s_seen), so that a clean run tells
// how many calls a sweep of forced failures has to go through.
//
// kCreateForWrite counts only the opens for writing (the copies' targets,
// among them the temporary files made open); kRead the reads, positioned or
// not; kMakeDir and kMove fail the directory creations and the moves (mkdir(2)
// and mv) of the engine, kRename its renames of a finished file into place
// (over a file, or where nothing is),
// and kUniqueFile the making of its temporary names (with s_unnamed, a file
// without a name counts as an open for writing and its naming as a rename).
//
// Copies run on several threads: the counters are kept under a lock, and the
// Nth call is the Nth to take it. Read them once the run has returned.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/file_system.h"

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
  kCount  // not an operation: the size of s_seen
};

struct FailingFileSystem : FileSystem {
  static inline FsOp s_op = FsOp::kNone;
  static inline int s_failAt = 0;
  static inline int s_calls = 0;
  static inline int s_openHandles = 0;
  static inline unsigned s_maxRead = 0;
  static inline unsigned s_code = 87;
  static inline int s_seen[static_cast<int>(FsOp::kCount)] = {};

  // From now on the |n|th call (1-based) of |op| fails with |code|.
  static void failNth(FsOp op, int n, unsigned code = 87) {
    s_op = op;
    s_failAt = n;
    s_calls = 0;
    s_code = code;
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
    if (fail) return failure();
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
    return hit(FsOp::kClose) ? -1 : result;
  }
  static unsigned ReadFileAt(void* handle, void* buffer, unsigned count, uint64_t offset,
                             unsigned* read) {
    if (hit(FsOp::kRead, count)) {
      if (read) *read = 0;
      return failure();
    }
    return FileSystem::ReadFileAt(handle, buffer, count, offset, read);
  }
  static unsigned ReadFile(void* handle, void* buffer, unsigned count, unsigned* read,
                           _OVERLAPPED* overlapped) {
    if (hit(FsOp::kRead, count)) {
      if (read) *read = 0;
      return failure();
    }
    return FileSystem::ReadFile(handle, buffer, count, read, overlapped);
  }
  static unsigned WriteFile(void* handle, const void* buffer, unsigned count, unsigned* written,
                            _OVERLAPPED* overlapped) {
    if (hit(FsOp::kWrite)) {
      if (written) *written = 0;
      return failure();
    }
    return FileSystem::WriteFile(handle, buffer, count, written, overlapped);
  }
  static long SetFilePointer(void* handle, long distance, long* distanceHigh, unsigned method) {
    if (hit(FsOp::kSeek)) {
      failure();
      return -1;
    }
    return FileSystem::SetFilePointer(handle, distance, distanceHigh, method);
  }
  static unsigned SetEndOfFile(void* handle) {
    if (hit(FsOp::kSetEnd)) return failure();
    return FileSystem::SetEndOfFile(handle);
  }
  static unsigned SetFileTime(void* handle, const _FILETIME* creation, const _FILETIME* lastAccess,
                              const _FILETIME* lastWrite) {
    if (hit(FsOp::kSetTime)) return failure();
    return FileSystem::SetFileTime(handle, creation, lastAccess, lastWrite);
  }
  static unsigned GetTempFileName(const std::wstring& directory, const std::wstring& prefix,
                                  std::wstring& name) {
    if (hit(FsOp::kTempFile)) {
      name = directory + prefix + L"XXXXXX";
      return 1013;
    }
    return FileSystem::GetTempFileName(directory, prefix, name);
  }
  // The file utilities set no last error; a failure is their result alone.
  static unsigned CreateDirectory(const std::wstring& path) {
    if (hit(FsOp::kMakeDir)) return s_code;
    return FileSystem::CreateDirectory(path);
  }
  static unsigned MakeDirectory(const std::wstring& path) {
    if (hit(FsOp::kMakeDir)) return s_code;
    return FileSystem::MakeDirectory(path);
  }
  static unsigned MoveFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kMove)) return s_code;
    return FileSystem::MoveFile(from, to);
  }
  // A copy into the backup tree counts as a move.
  static unsigned CopyFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kMove)) return s_code;
    return FileSystem::CopyFile(from, to);
  }
  static unsigned RenameFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kRename)) return failure();
    return FileSystem::RenameFile(from, to);
  }
  static unsigned RenameNewFile(const std::wstring& from, const std::wstring& to) {
    if (hit(FsOp::kRename)) return failure();
    return FileSystem::RenameNewFile(from, to);
  }
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name) {
    if (hit(FsOp::kUniqueFile)) return failure();
    return FileSystem::CreateUniqueFile(directory, prefix, name);
  }
  // Files without a name only when a test asks for them (s_unnamed, set
  // from TOLM8_TEST_UNNAMED_FILES): else
  // the policy answers as a file system that makes none, and every copy
  // takes a temporary name, as the sweeps count them. Made, such a file is
  // an open for writing; naming it is the rename of a finished file.
  static inline bool s_unnamed = std::getenv("TOLM8_TEST_UNNAMED_FILES") != nullptr;
  static unsigned CreateUnnamedFile(const std::wstring& directory, void*& handle) {
    if (!s_unnamed) {
      ms_lastError = 50;
      return 50;
    }
    if (hit(FsOp::kCreateForWrite)) return failure();
    unsigned code = FileSystem::CreateUnnamedFile(directory, handle);
    if (code == 0) opened();
    return code;
  }
  static unsigned LinkUnnamedFile(void* handle, const std::wstring& path) {
    if (hit(FsOp::kRename)) return failure();
    return FileSystem::LinkUnnamedFile(handle, path);
  }
  // A temporary file made open for writing: a temporary name and an open for
  // writing at once.
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name, void*& handle) {
    bool fail = hit(FsOp::kUniqueFile);
    if (hit(FsOp::kCreateForWrite)) fail = true;
    if (fail) return failure();
    unsigned code = FileSystem::CreateUniqueFile(directory, prefix, name, handle);
    if (code == 0) opened();
    return code;
  }

 private:
  static inline std::mutex s_mutex;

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
  static unsigned failure() {
    ms_lastError = s_code;
    return s_code;
  }
};
