// The cause of a failure, kept beside the error code that the file API and
// the engine return (2, 3, 13, 87, 112, ...): what was being done, to which
// path, and why, as the system's errno or as a reason of the program's own
// (a damaged kit, a folder where a file must go). The codes stay as they
// are; a Failure only adds what they cannot tell.
//
// A Failure is built where something fails, never on the way of a call that
// succeeds, and is passed up unchanged; the front ends turn it into words
// (app/run_report.h) in one place. A plain value; any thread.
#pragma once

#include <string>

// What was being done. Each has a stable English key (failure_operation_key).
enum class FailureOperation {
  kNone,          // nothing failed
  kCreateFolder,  // "create-folder": a folder (or one on its way) made
  kCreateFile,    // "create-file": a new file made or opened for writing
  kWriteFile,     // "write-file": bytes written, cut or dated
  kReadFile,      // "read-file": a file opened or read
  kReplaceFile,   // "replace-file": an existing file saved aside or a new one put in its place
  kExamine,       // "examine": the status of a path, or a folder's entries, read
  kWriteFolder,   // "write-folder": new files put into an existing folder
  kUseTemporaryFolder,  // "use-temporary-folder": the unpacked kit or the backup folder made
  kReadKit,             // "read-kit": the kit file unpacked and its tables read
};

// Why it failed. Each has a stable English key (failure_reason_key).
enum class FailureReason {
  kNone,
  kPermissionDenied,  // "permission-denied": EACCES, EPERM
  kReadOnly,          // "read-only": EROFS
  kNoSpace,           // "no-space": ENOSPC, EDQUOT
  kNotADirectory,     // "not-a-directory": a file where a folder is needed (ENOTDIR, EEXIST)
  kIsADirectory,      // "is-a-directory": a folder where a file is needed (EISDIR)
  kNameTooLong,       // "name-too-long": ENAMETOOLONG, or a name or path over the limits
  kNotFound,          // "not-found": ENOENT
  kDamagedKit,        // "damaged-kit": the kit's data cannot be what they claim
  kTemporaryFolder,   // "temp-unusable": the temporary folder cannot take what it must
  kSystemError,       // "system-error": any other errno (the number tells which)
};

struct Failure {
  FailureOperation operation = FailureOperation::kNone;
  // The program's own reason, or kNone when the errno alone tells why.
  FailureReason ownReason = FailureReason::kNone;
  std::wstring path;   // the file or folder concerned; may be empty
  int error = 0;       // the system's errno, 0 when no system call said why
  std::wstring entry;  // for a damaged kit: the entry concerned, when known

  // True when nothing failed (no operation recorded).
  bool empty() const { return operation == FailureOperation::kNone; }
  // The reason as the report gives it: temp-unusable for whatever made the
  // temporary folder unusable, else the own reason, else the errno's class.
  FailureReason reason() const;
};

// A failure of |operation| on |path| with the system's |error|.
Failure failure_of_errno(FailureOperation operation, const std::wstring& path, int error);
// A failure of |operation| on |path| for a reason of the program's own;
// |error| may still give the errno that led to it.
Failure failure_for_reason(FailureOperation operation, FailureReason reason,
                           const std::wstring& path, int error = 0);

// The class of the errno |error|: kNone for 0, kSystemError for one not
// told apart.
FailureReason reason_of_errno(int error);

// The stable English keys of the JSON report ("create-folder", "no-space",
// ...); "none" for kNone.
const char* failure_operation_key(FailureOperation operation);
const char* failure_reason_key(FailureReason reason);
