// Small path queries, the private-directory primitive and the folder lock
// used by the installation engine. Paths are wide strings, narrowed with
// narrow_lib. None of these touch the file API's last error; all may be
// called from any thread.
#pragma once

#include <cstdint>
#include <string>

// What is at a path itself, without following a final symbolic link.
enum PathKind {
  kPathNone = 0,       // nothing there (or the path cannot be examined)
  kPathFile = 1,       // a regular file
  kPathDirectory = 2,  // a directory
  kPathSymlink = 3,    // a symbolic link, dangling or not
  kPathOther = 4,      // a device, a pipe, a socket
};

// The kind of |path| itself (lstat(2)); a final "/" is not stripped.
PathKind path_kind(const std::wstring& path);

// True when |path| is a directory or a symbolic link that leads to one.
bool is_directory(const std::wstring& path);

// True when |path| is a regular file or a symbolic link that leads to one.
bool is_regular_file(const std::wstring& path);

// What the status of a path tells, read without opening it (so without read
// permission): its kind, the file's identity (device and inode: two paths
// name one file exactly when both agree) and its last-write time.
struct PathStatus {
  PathKind kind = kPathNone;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t lastWrite = 0;  // whole seconds since 1970
  uint64_t links = 0;     // the names the file has (hard links)
};

// Fills |status| from stat(2) (a final link is followed) or, with
// |followLinks| false, lstat(2). False when nothing can be examined there.
bool path_status(const std::wstring& path, bool followLinks, PathStatus& status);

// True when the process may make and remove names in the directory |path|
// (access(2) for writing and searching, as the effective user; a read-only
// mount counts as no). Touches nothing; for a plan that must not write.
bool may_create_in(const std::wstring& path);
// The same as an errno: 0 when it may, else why not (EACCES, EROFS, ...,
// ENOENT for an empty path). errno itself is left as it was.
int create_access_error(const std::wstring& path);

enum MakeDirResult {
  kMakeDirCreated = 0,  // a new directory now exists at the path
  kMakeDirExists = 1,   // something (anything, a link included) was there
  kMakeDirFailed = 2,   // any other failure; nothing was created
};

// Creates exactly one directory with the permission bits 0700 (never its
// parents, never accepting what is already there): a single mkdir(2), so a
// directory or link that someone else placed at |path| is never taken over.
MakeDirResult make_private_directory(const std::wstring& path);

// |path| with the "." and ".." parts of its missing tail resolved by their
// text: below the last part that exists nothing can be a link, so "new/../t"
// there is "t". "." parts and repeated "/" go everywhere; a ".." that would
// step out of the existing part stays, for the system to resolve. A final
// "/" is kept. "/w/new/../t" is "/w/t" while /w/new does not exist.
// |kindOf| tells what is at a path (path_kind, or a file-system policy's).
std::wstring normalize_new_path(const std::wstring& path,
                                PathKind (*kindOf)(const std::wstring&) = path_kind);

// Removes the directory |path| if it is empty (rmdir(2)); anything in it
// keeps it. True when it went.
bool remove_empty_directory(const std::wstring& path);

// Gives the file or link |from| (never followed) the further name |to| on
// the same file system (link(2)), never over anything at |to|. True when it
// was made.
bool make_hard_link(const std::wstring& from, const std::wstring& to);

// An exclusive advisory lock (flock(2)) on a directory, held from tryLock()
// to release() or the object's end, and by nobody else meanwhile: two
// objects (in one process or two) never hold the lock of one directory at
// once, whatever paths they name it by. The kernel drops it when the
// process ends, however it ends. Not inherited by child processes.
class FolderLock {
 public:
  enum Result {
    kLocked,       // held, and |path| names the directory locked
    kBusy,         // someone else holds it; try again later
    kMoved,        // |path| names no directory, or no longer the one that was
                   // opened (removed or replaced meanwhile): make it again
    kUnavailable,  // cannot be locked here (no read permission on it, a file
                   // system without locks): nothing is held
  };
  FolderLock() = default;
  ~FolderLock() { release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // One attempt, without waiting. Whatever was held before is released first.
  Result tryLock(const std::wstring& path);
  void release();
  bool held() const { return m_descriptor >= 0; }

 private:
  int m_descriptor = -1;
};
