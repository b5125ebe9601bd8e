// File API in the style of the classic Windows file functions, on POSIX.
//
// Paths are wide strings, narrowed with narrow_lib at the system boundary.
// Error codes are the classic Windows numbers: 0 success, 2 not found (or a
// file utility reported failure), 6 invalid handle, 87 invalid parameter or
// any other system error, 123 temporary directory unknown, 1013 temporary
// file not created. Directories are made (mkdir(2), parents included) and
// removed (platform/tree_removal.h), and files deleted, inside this process;
// a move that one rename(2) does, or that takes a file or a link to another
// file system (platform/cross_move.h), runs no utility. Any other move runs
// the standard utility mv as a child process found on PATH, each path passed
// as one argument: no command interpreter sees a path, and mv does not read
// the terminal (standard input is the null device). The last error is kept
// per thread, as the system keeps errno: read it in the thread that made the
// failing call, before that thread's next call.
//
// FileSystem is a class of static operations only, so it can serve as the
// file-system policy of the kit reader (tests substitute a fault-injecting
// policy with the same members).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/fs_extra.h"

// 100-nanosecond ticks since 1601-01-01 00:00:00 UTC, low half first.
struct _FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// Accepted as a parameter only; never dereferenced (no asynchronous I/O).
struct _OVERLAPPED;

class MappedFile;

// Handles are file descriptors widened to pointer size; all ones is invalid.
inline void* const kInvalidHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
// The descriptor behind |handle|, for the few callers that make system calls
// of their own on an open file (a mapping, a reservation).
inline int descriptor_of(void* handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

// CreateFile access bits and creation dispositions.
constexpr unsigned kGenericRead = 0x80000000u;
constexpr unsigned kGenericWrite = 0x40000000u;
constexpr unsigned kOpenAlways = 2;        // create if missing, keep content
constexpr unsigned kOpenExisting = 3;      // open only (every other value too)
constexpr unsigned kTruncateExisting = 5;  // must exist; cut to zero length

// Maps errno to the error code (ENOENT -> 2, anything else -> 87) and stores
// it as the last error. The one place where errno becomes an error code; the
// errno itself is kept in the last failure (FileSystem::GetLastFailure).
unsigned setLastErrorByErrNo(int errnoValue);

// Appends six random letters or digits to |path| (from the kernel's
// generator; from the clock where it fails): the tail of every temporary name
// the file API makes. Safe on any thread.
void append_random_name(std::string& path);

// Seconds since 1970 from FILETIME ticks (unsigned 64-bit, wrapping), and back.
long FileTimeToEpoch(const _FILETIME& time);
_FILETIME EpochToFileTime(const long& seconds);

class FileSystem {
 public:
  FileSystem() = delete;

  static unsigned GetLastError();
  // The cause of the calling thread's last failed call: what it did (a read,
  // a write, a folder made, ...), the path (for a call on an open file, the
  // file it is open on) and the errno. Set by every call that fails, also
  // by those that leave the last error alone; read it at once and in the
  // failing thread, as the last error. Built only on failure.
  static const Failure& GetLastFailure();

  // Opens |path|; on success stores the descriptor in |handle| and returns 0,
  // on failure returns the mapped errno and leaves |handle| unchanged. New
  // files get mode 0660 less the umask. |shareMode| is ignored.
  static unsigned CreateFile(const std::wstring& path, unsigned access, unsigned shareMode,
                             unsigned disposition, void*& handle);
  // Raw result of close(2): 0 or -1.
  static int CloseHandle(void* handle);
  // Reads until |count| bytes or end of file; a short read at the end is 0.
  static unsigned ReadFile(void* handle, void* buffer, unsigned count, unsigned* read,
                           _OVERLAPPED* overlapped);
  // Writes |count| bytes (in pieces of at most 256 KiB); anything short of
  // all of them is a failure (the system's error, or 87 for a write that
  // stopped short). |*written| gets the bytes written, 0 when nothing could
  // be written.
  static unsigned WriteFile(void* handle, const void* buffer, unsigned count, unsigned* written,
                            _OVERLAPPED* overlapped);
  // Reads up to |count| bytes at |offset| without moving the file position
  // (pread: several threads may read one handle at once); fewer only at the
  // end of the file. 0, or the mapped errno.
  static unsigned ReadFileAt(void* handle, void* buffer, unsigned count, uint64_t offset,
                             unsigned* read);
  // Maps the first |size| bytes of the file behind |handle| for reading
  // (platform/mapped_file.h; |handle| stays the caller's). 0, or the mapped
  // errno, |view| then unmapped.
  static unsigned MapFile(void* handle, size_t size, MappedFile& view);
  // ReadFileAt for a file mapped as |view| (the file behind |handle|), without
  // a copy and without a system call: |*data| points at the bytes in the
  // mapping, |*read| tells how many there are (fewer only at the end of the
  // mapping). 0; 6 for the invalid handle, 87 without |data| or |read|. The
  // bytes are for a system call to read (a write from them): a file cut
  // since it was mapped makes that call fail, where the process's own read of
  // a page past the end would end the process (SIGBUS).
  static unsigned ReadMappedFileAt(void* handle, const MappedFile& view, unsigned count,
                                   uint64_t offset, const unsigned char** data, unsigned* read);
  // Moves the position (method 1 current, 2 end, else start) and returns the
  // new position; all ones (low 32 bits 0xFFFFFFFF) on failure.
  static long SetFilePointer(void* handle, long distance, long* distanceHigh, unsigned method);
  // Cuts or extends the file to the current position. A file that already
  // has that length keeps its modification time.
  static unsigned SetEndOfFile(void* handle);
  // Whole-second times of the open file: creation is the status-change time.
  static unsigned GetFileTime(void* handle, _FILETIME* creation, _FILETIME* lastAccess,
                              _FILETIME* lastWrite);
  // Sets access and modification time to |lastWrite| (whole seconds).
  static unsigned SetFileTime(void* handle, const _FILETIME* creation, const _FILETIME* lastAccess,
                              const _FILETIME* lastWrite);
  // 0 and the low 32 bits of the size, or 1; does not touch the last error.
  static unsigned GetFileSize(const std::wstring& path, unsigned* size);
  // TMPDIR when it names a directory, else "/tmp"; always ends in "/". Returns 0.
  static unsigned GetTempPath(std::wstring& path);
  // Free bytes of the temporary directory's file system, saturated at 2^32-1.
  static unsigned GetFreeSpaceTmpDir(unsigned* bytes);
  // Creates a new empty file (mode 0600) that did not exist before and
  // returns its path in |name|: 0, or 1013 when no file could be created.
  // The directory is TMPDIR when it names a directory, else |directory| when
  // it exists, else the system's temporary directory; the name is the first
  // five characters of |prefix| and six random letters or digits. |name| gets
  // the last path tried even on failure, and stays unchanged when no
  // directory exists at all.
  static unsigned GetTempFileName(const std::wstring& directory, const std::wstring& prefix,
                                  std::wstring& name);
  // Whether GetTempFileName(|directory|, ...) would find a directory in
  // which the process may create a file, told from the permissions alone
  // (may_create_in): nothing is made. Does not touch the last error.
  static bool CanCreateTempFile(const std::wstring& directory);
  // Creates a new, empty file in exactly |directory| (never elsewhere, TMPDIR
  // or not), named |prefix| followed by six random letters or digits, with
  // O_EXCL: nothing that existed at that name, a link included, is ever
  // opened. The mode is 0660 less the umask, as CreateFile gives a new file.
  // 0 with the path (|directory| + "/" + name) in |name|; the mapped errno
  // (2 or 87) when no file could be made, |name| unchanged then.
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name);
  // As above, and keeps the new file open for writing: its descriptor in
  // |handle| (unchanged on failure), to be closed by the caller.
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name, void*& handle);
  // Creates a new file without a name in exactly |directory| (O_TMPFILE),
  // open for writing, mode 0660 less the umask. Nobody sees it until
  // LinkUnnamedFile names it, and it vanishes with its last descriptor: a
  // killed process or a stopped machine leaves nothing of it behind. 0 with
  // its descriptor in |handle| (unchanged on failure); 50 when the file
  // system or the system makes no such file; otherwise the mapped errno.
  static unsigned CreateUnnamedFile(const std::wstring& directory, void*& handle);
  // Gives the unnamed file |handle| the name |path| (in the directory it was
  // made in) in one step, never over anything already there: 0; 80 when
  // something is at |path|; 50 when this process may name no unnamed file
  // (older systems allow it only with a privilege, or through /proc); the
  // file then stays unnamed. Otherwise the mapped errno. Sets the last error
  // on failure.
  static unsigned LinkUnnamedFile(void* handle, const std::wstring& path);
  // Opens the directory |path| as a handle that names it for the two
  // operations below (O_PATH: nothing is read through it), wherever it is
  // moved meanwhile. 0 with the handle in |handle| (unchanged on failure), to
  // be closed by the caller; otherwise the mapped errno.
  static unsigned OpenDirectory(const std::wstring& path, void*& handle);
  // CreateUnnamedFile in the directory |directory| (a handle of
  // OpenDirectory), named |path| in a failure. The same results.
  static unsigned CreateUnnamedFileIn(void* directory, const std::wstring& path, void*& handle);
  // LinkUnnamedFile to the last part of |path| in the directory |directory|
  // (a handle of OpenDirectory on the directory part of |path|). The same
  // results.
  static unsigned LinkUnnamedFileAt(void* handle, void* directory, const std::wstring& path);
  // Device and inode of the open file |handle| (fstat). 0, 6 for the invalid
  // handle, or the mapped errno.
  static unsigned GetFileIdentity(void* handle, uint64_t* device, uint64_t* inode);
  // Renames |from| to |to| on one file system in one step, never over
  // anything already at |to| (renameat2 RENAME_NOREPLACE; a link and an
  // unlink where the file system has no such rename): 0; 80 when something
  // is at |to|, which is left as it was; otherwise the mapped errno. Sets the
  // last error on failure.
  static unsigned RenameNewFile(const std::wstring& from, const std::wstring& to);
  // Renames |from| to |to| with one rename(2): on one file system only,
  // replacing an existing file (never a directory) at |to| in one step, so
  // that |to| holds either what it held or all of |from|. 0, or the mapped
  // errno (2 when |from| is missing, 87 otherwise: across file systems, onto
  // a directory). Sets the last error on failure.
  static unsigned RenameFile(const std::wstring& from, const std::wstring& to);
  // The bytes available to the caller (|available|) and the size
  // (|total|) of the file system that holds the open file |handle|. 0, 6 for
  // the invalid handle, or the mapped errno; sets the last error on failure.
  static unsigned GetDiskSpace(void* handle, uint64_t* available, uint64_t* total);
  // Creates |path| and its missing parents with the results of mkdir -p,
  // by mkdir(2) calls (mode 0777 less the umask), no child process: 0 when
  // it was made or a directory (or a link to one) is there, also one made
  // concurrently by someone else; 2 when it failed (a file at the path or
  // on the way, no permission, ...); 87 when the system had no memory for it.
  // Repeated and trailing slashes count as one, as for mkdir -p. The last
  // error is not touched.
  static unsigned CreateDirectory(const std::wstring& path);
  // Makes the one directory |path| (a single mkdir(2), mode 0777 less the
  // umask; never its parents): 0 when this call made it; 80 when something,
  // a directory included, is already there; otherwise the mapped errno (2
  // when a parent is missing). The last error is not touched.
  static unsigned MakeDirectory(const std::wstring& path);
  // Removes |path| and everything below it as rm -r -f does, in this process
  // (remove_tree(), which tells whether everything went); a symbolic link
  // is removed, never followed. Always 0, unchecked.
  static unsigned RemoveDirectory(const std::wstring& path);
  // Moves or renames with the rules of mv(1): replaces an existing file,
  // crosses file systems, moves |from| into |to| when |to| is a directory.
  // 0 on success, 2 when the move failed (a missing source among others), 87
  // when no child process could be made. Where a plain rename(2) is certain to
  // have the same effect it is used and no child process runs. Where that
  // rename meets another file system (EXDEV) and |from| is a regular file or
  // a symbolic link, the move is done in this process, all or nothing at |to|
  // (platform/cross_move.h): 0, 2 for a missing source, 87 for any other
  // failure (a full disk among them), with the last error set. mv still runs
  // for the rest: a directory, a device, fifo or socket across file systems,
  // a move into a directory (or a link to one), paths with a trailing slash,
  // two names of one file, and a destination whose status cannot be read.
  // mv reads from the null device, so it never stops to ask before replacing
  // a file.
  static unsigned MoveFile(const std::wstring& from, const std::wstring& to);
  // Copies the regular file or symbolic link |from| to |to| (a missing path,
  // or a file or link to replace), on any file systems, in this process: all
  // of it with its owner where permitted, extended attributes, mode and
  // times, under a temporary name beside |to| that then takes the name, so
  // that |to| holds either what it held or the whole copy. |from| stays.
  // 0, 2 when |from| is missing, 87 otherwise; sets the last error.
  static unsigned CopyFile(const std::wstring& from, const std::wstring& to);
  // Removes one file (or link) with unlink(2), as rm -f does: a missing one
  // is fine, a directory stays. Always 0, unchecked.
  static unsigned DeleteFile(const std::wstring& path);

  // The path queries and primitives of platform/fs_extra.h, here so that a
  // file-system policy can fail them as well. A status that cannot be read
  // for another reason than nothing being there (ENOENT, ENOTDIR) sets the
  // last failure (examine, the path, the errno); so does a failed private
  // directory (create-folder), link, or directory listing.
  //
  // LookUpPath reads the status of |path| (stat(2) with |followLinks|, else
  // lstat(2)): 0 with it in |status|; 2 when nothing is there (ENOENT,
  // ENOTDIR, an empty path); 87 when it cannot be read, the cause in the
  // last failure. The others answer from it: GetPathStatus true for 0,
  // GetPathKind kPathNone unless 0, IsMissing true only for 2 (a status that
  // cannot be read is no proof that a file is gone), IsDirectory true for a
  // directory or a link to one.
  static unsigned LookUpPath(const std::wstring& path, bool followLinks, PathStatus& status);
  static bool GetPathStatus(const std::wstring& path, bool followLinks, PathStatus& status);
  static PathKind GetPathKind(const std::wstring& path);
  static bool IsMissing(const std::wstring& path);
  static bool IsDirectory(const std::wstring& path);
  // may_create_in; false sets the last failure (write-folder, the errno).
  static bool MayCreateIn(const std::wstring& path);
  static MakeDirResult MakePrivateDirectory(const std::wstring& path);
  static bool MakeHardLink(const std::wstring& from, const std::wstring& to);
  static bool RemoveEmptyDirectory(const std::wstring& path);
  static FolderLock::Result LockFolder(FolderLock& lock, const std::wstring& path);
  // The names in the directory |dir| ("." and ".." left out), as the system
  // lists them: 0, or the mapped errno (2 when |dir| is not there, or is no
  // directory), with the last error and the last failure set.
  static unsigned ListDirectory(const std::wstring& dir, std::vector<std::wstring>& names);

  // The calling thread's last error (copies run on several threads at once).
  static thread_local unsigned ms_lastError;
  // The calling thread's last failure, beside it.
  static thread_local Failure ms_lastFailure;
};
