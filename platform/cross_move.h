// Moving a regular file or a symbolic link to another file system, in this
// process (no mv child), all or nothing at the destination.
//
// A regular file is copied to a fresh temporary name beside the destination
// (".tolm8-part-" and six random letters or digits, made with O_EXCL, mode
// 0600 while it is written: the engine's name for a file being written or
// moved, so that a leftover of a killed process is never taken for an
// original). Its data goes with copy_file_range, or with a read/write loop
// where the kernel refuses that across these file systems. Then the copy
// gets the source's owner (where permitted), extended attributes, mode, and
// access and modification times to the nanosecond; then it takes the
// destination's name in one rename, which replaces a file or link there; and
// only then is the source unlinked. A symbolic link is made anew with the
// same target at a temporary name, gets owner, extended attributes and times
// the same way, and is renamed into place before the source goes.
//
// What is not a failure, as with mv: an owner that the caller may not give
// (EPERM as non-root; the group alone is then tried, and set-user-ID and
// set-group-ID bits that would belong to someone else are dropped), and an
// extended attribute the destination cannot hold or the caller may not set
// (ENOTSUP/EOPNOTSUPP: the file system has no such attributes or namespace,
// e.g. user.* on a symbolic link or on an older tmpfs; EPERM and EACCES:
// trusted.* and security.* as non-root). Every other error fails the move,
// a full disk (ENOSPC) and an attribute that does not fit (E2BIG) included.
//
// A failure leaves the source untouched, nothing of the copy behind (the
// temporary name is removed) and the destination as it was. The one
// exception is the source's own removal after the rename, which the
// directory's permissions are checked for before anything is copied: should
// it still fail, both names hold the file and the result is a failure, as
// with mv. A file larger than the process may write (RLIMIT_FSIZE) fails
// before any byte is copied, so no SIGXFSZ is raised.
//
// Not synchronised to the disk (no fsync), as with mv.
#pragma once

#include <string>

// True when move_across_file_systems() handles what |path| is (lstat: a
// regular file or a symbolic link); false for anything else, a missing path
// included.
bool can_move_across_file_systems(const std::string& path);

// Moves |from| (a regular file or a symbolic link, never followed) to |to|
// on another file system, where |to| is missing or a file or link to be
// replaced (never a directory). 0; 2 when |from| is missing; 87 for any
// other failure (a directory or special file at |from| too). Sets the file
// API's last error on failure.
unsigned move_across_file_systems(const std::string& from, const std::string& to);

// The same copy without the source's removal: |to| gets all of |from| (data,
// owner where permitted, extended attributes, mode, times; a link stays a
// link) or, after a failure, keeps what it held. On any pair of file systems.
unsigned copy_keeping_attributes(const std::string& from, const std::string& to);
