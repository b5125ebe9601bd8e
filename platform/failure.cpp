#include "platform/failure.h"

#include <errno.h>

FailureReason Failure::reason() const {
  if (operation == FailureOperation::kNone) return FailureReason::kNone;
  if (operation == FailureOperation::kUseTemporaryFolder) return FailureReason::kTemporaryFolder;
  if (ownReason != FailureReason::kNone) return ownReason;
  return error == 0 ? FailureReason::kSystemError : reason_of_errno(error);
}

Failure failure_of_errno(FailureOperation operation, const std::wstring& path, int error) {
  Failure failure;
  failure.operation = operation;
  failure.path = path;
  failure.error = error;
  return failure;
}

Failure failure_for_reason(FailureOperation operation, FailureReason reason,
                           const std::wstring& path, int error) {
  Failure failure = failure_of_errno(operation, path, error);
  failure.ownReason = reason;
  return failure;
}

FailureReason reason_of_errno(int error) {
  switch (error) {
    case 0: return FailureReason::kNone;
    case EACCES:
    case EPERM: return FailureReason::kPermissionDenied;
    case EROFS: return FailureReason::kReadOnly;
    case ENOSPC:
    case EDQUOT: return FailureReason::kNoSpace;
    // mkdir(2) answers EEXIST where a file stands at the folder's name.
    case ENOTDIR:
    case EEXIST: return FailureReason::kNotADirectory;
    case EISDIR: return FailureReason::kIsADirectory;
    case ENAMETOOLONG: return FailureReason::kNameTooLong;
    case ENOENT: return FailureReason::kNotFound;
    default: return FailureReason::kSystemError;
  }
}

const char* failure_operation_key(FailureOperation operation) {
  switch (operation) {
    case FailureOperation::kNone: break;
    case FailureOperation::kCreateFolder: return "create-folder";
    case FailureOperation::kCreateFile: return "create-file";
    case FailureOperation::kWriteFile: return "write-file";
    case FailureOperation::kReadFile: return "read-file";
    case FailureOperation::kReplaceFile: return "replace-file";
    case FailureOperation::kExamine: return "examine";
    case FailureOperation::kWriteFolder: return "write-folder";
    case FailureOperation::kUseTemporaryFolder: return "use-temporary-folder";
    case FailureOperation::kReadKit: return "read-kit";
  }
  return "none";
}

const char* failure_reason_key(FailureReason reason) {
  switch (reason) {
    case FailureReason::kNone: break;
    case FailureReason::kPermissionDenied: return "permission-denied";
    case FailureReason::kReadOnly: return "read-only";
    case FailureReason::kNoSpace: return "no-space";
    case FailureReason::kNotADirectory: return "not-a-directory";
    case FailureReason::kIsADirectory: return "is-a-directory";
    case FailureReason::kNameTooLong: return "name-too-long";
    case FailureReason::kNotFound: return "not-found";
    case FailureReason::kDamagedKit: return "damaged-kit";
    case FailureReason::kTemporaryFolder: return "temp-unusable";
    case FailureReason::kSystemError: return "system-error";
  }
  return "none";
}
