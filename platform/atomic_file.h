// Replacement of a whole file in one step.
//
// AtomicFile writes the new content of a file into a fresh file in the same
// directory and puts it in place with rename(2) only when every byte has been
// written, flushed to disk and the stream closed without error. Until then,
// and after any failure, the old file stays exactly as it was; a file that is
// not committed is removed when the AtomicFile is closed or destroyed.
//
// The replacement keeps the permission bits (and, where the process may, the
// owner) of the file it replaces; a new file gets 0666 less the umask, as
// fopen(3) would give it. A path that is a symbolic link is followed to the
// file it names (through a chain of links, dangling or not), so the link
// itself stays. A file that the process may not write (a read-only file, one
// on a read-only mount) is not replaced either, as an in-place write would
// be refused. A target that exists but is not a regular file (a device, a
// pipe) is written in place, since there is nothing to replace; a directory
// cannot be opened.
//
// Paths are wide strings, narrowed with narrow_lib. One owner, one thread.
#pragma once

#include <cstdio>
#include <string>

class AtomicFile {
 public:
  // What stands at a path for a replacement, links followed as open()
  // follows them.
  enum Target {
    kTargetMissing = 0,      // nothing to examine: no file, a dangling link, a path
                             // below a regular file or through a directory the
                             // process may not search; open() would make a new file
    kTargetWritable = 1,     // something the process may write: open() replaces it
    kTargetNotWritable = 2,  // something open() refuses: a file the process may not
                             // write, a directory, links that cannot be resolved
  };

  AtomicFile();
  // Discards the new content unless commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // What open(|path|) would meet. Any thread; touches nothing. For
  // kTargetNotWritable, errno tells why (EACCES, EROFS, EISDIR, ELOOP).
  static Target examine(const std::wstring& path);

  // Starts the replacement of |path|: creates the new file and opens a byte
  // stream on it. False when the new file cannot be created (missing
  // directory, no permission) or |path| is kTargetNotWritable; nothing is
  // changed then, and errno says why.
  bool open(const std::wstring& path);
  // The stream to write the new content to; null unless open.
  FILE* stream() const { return m_stream; }
  // Flushes, syncs to disk, closes and renames the new file over the old one.
  // False on any failure; the old file is then untouched and the new file
  // removed. The AtomicFile is closed afterwards either way.
  bool commit();
  // Closes the stream and removes the new file; the old file is untouched.
  void discard();

 private:
  FILE* m_stream;
  std::string m_target;  // the file that is replaced (links resolved)
  std::string m_temp;    // the new file; empty when writing in place
};

// The steps of a replacement at which a test may force a failure.
enum class AtomicFileStep {
  kOpen,    // open(): as if the new file could not be created
  kCommit,  // commit(), once the new file is complete: as if the rename failed
};

// A fault injector: asked once at each step of every replacement; true makes
// that step fail. Tests install one (tests/support/atomic_file_faults.h);
// the product never does, and without one nothing is asked.
using AtomicFileFaultHook = bool (*)(AtomicFileStep step);

// Installs |hook| (null removes it) and returns the one it replaces. The
// hook is process-wide: install it before, and remove it after, the
// replacements of one thread.
AtomicFileFaultHook set_atomic_file_fault_hook(AtomicFileFaultHook hook);
