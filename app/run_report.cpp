/*
 * Turns the end of an installation run into what its users and callers read: a result, an exit
 * status, lines in the interface language and one JSON object. run_result weighs the final state,
 * the outcome and the signal, and its result is the input of result_name and exit_status_for.
 * failure_text builds the sentence for a failure from its operation, path and cause; report_lines
 * and report_json both use it, so they word the same failure alike. The functions keep no state,
 * and report_json writes status and result as the report holds them, without deriving one from the
 * other.
 */
#include "app/run_report.h"

#include "install/rollback.h"
#include "platform/json_text.h"
#include "platform/path_parts.h"
#include "platform/text.h"
#include "resources/resources.h"

namespace {

// The line of each operation: "%1" the path, "%2" the cause.
const char* operation_text_id(FailureOperation operation) {
  switch (operation) {
    case FailureOperation::kNone: break;
    case FailureOperation::kCreateFolder: return "IDS_FAILURE_CREATE_FOLDER";
    case FailureOperation::kCreateFile: return "IDS_FAILURE_CREATE_FILE";
    case FailureOperation::kWriteFile: return "IDS_FAILURE_WRITE_FILE";
    case FailureOperation::kReadFile: return "IDS_FAILURE_READ_FILE";
    case FailureOperation::kReplaceFile: return "IDS_FAILURE_REPLACE_FILE";
    case FailureOperation::kExamine: return "IDS_FAILURE_EXAMINE";
    case FailureOperation::kWriteFolder: return "IDS_FAILURE_WRITE_FOLDER";
    case FailureOperation::kUseTemporaryFolder: return "IDS_FAILURE_TEMP_FOLDER";
    case FailureOperation::kReadKit: return "IDS_FAILURE_READ_KIT";
  }
  // Reached for kNone and for a value outside the enumeration, so the caller has a text identifier
  // in every case.
  return "IDS_FAILURE_EXAMINE";
}

// The cause in words: the program's own reason, else the errno's class; an
// errno not told apart by its number.
std::wstring cause_text(const Failure& failure) {
  // The program's own reason wins; the errno is classified only when there is none.
  FailureReason reason = failure.ownReason;
  if (reason == FailureReason::kNone) reason = reason_of_errno(failure.error);
  switch (reason) {
    case FailureReason::kPermissionDenied: return LoadResString("IDS_REASON_PERMISSION");
    case FailureReason::kReadOnly: return LoadResString("IDS_REASON_READONLY");
    case FailureReason::kNoSpace: return LoadResString("IDS_REASON_NOSPACE");
    case FailureReason::kNotADirectory: return LoadResString("IDS_REASON_NOTDIR");
    case FailureReason::kIsADirectory: return LoadResString("IDS_REASON_ISDIR");
    case FailureReason::kNameTooLong: return LoadResString("IDS_REASON_TOOLONG");
    case FailureReason::kNotFound: return LoadResString("IDS_REASON_NOTFOUND");
    case FailureReason::kDamagedKit: return LoadResString("IDS_REASON_DAMAGED");
    // These reasons have no wording of their own here, so they end in the general line with the
    // number: an errno of 5 puts "5" into IDS_REASON_SYSTEM.
    case FailureReason::kNone:
    case FailureReason::kTemporaryFolder:
    case FailureReason::kSystemError: break;
  }
  return load_res_string_with("IDS_REASON_SYSTEM", std::to_wstring(failure.error));
}

}  // namespace

const char* result_name(RunResult result) {
  switch (result) {
    case RunResult::kInstalled: return "installed";
    case RunResult::kFailed: return "failed";
    case RunResult::kCancelled: return "cancelled";
    case RunResult::kNoKit: return "no-kit";
    case RunResult::kNoTarget: return "no-target";
    case RunResult::kRollbackIncomplete: return "rollback-incomplete";
    case RunResult::kUsage: return "usage";
    case RunResult::kNoDisplay: return "no-display";
  }
  return "failed";
}

int exit_status_for(RunResult result, int signal) {
  switch (result) {
    case RunResult::kInstalled: return exit_status::kInstalled;
    case RunResult::kFailed: return exit_status::kFailed;
    case RunResult::kCancelled:
      // SIGTERM, number 15, gives 128 + 15 = 143; Cancel in the window comes with signal 0 and
      // gives 1, the same as a failure.
      return signal > 0 ? exit_status::kSignalBase + signal : exit_status::kFailed;
    case RunResult::kNoKit: return exit_status::kNoKit;
    case RunResult::kNoTarget: return exit_status::kNoTarget;
    case RunResult::kRollbackIncomplete: return exit_status::kRollbackIncomplete;
    // Both give status 3; only the JSON name tells them apart.
    case RunResult::kUsage:
    case RunResult::kNoDisplay: return exit_status::kUsage;
  }
  return exit_status::kFailed;
}

// The order of the tests is the ranking. State 0 is tested before the signal, so a signal that
// arrives once the run has succeeded does not turn it into a cancelled one. The cancelled state is
// tested beside the signal because Cancel in the window sends none.
RunResult run_result(unsigned state, const InstallOutcome& outcome, int signal) {
  if (!outcome.keptBackupDir.empty()) return RunResult::kRollbackIncomplete;
  if (state == 0) return RunResult::kInstalled;
  if (signal != 0 || state == error_codes::kCancelled) return RunResult::kCancelled;
  return RunResult::kFailed;
}

std::wstring failure_text(const Failure& failure, size_t pathLimit) {
  if (failure.empty()) return std::wstring();
  // Keeps half the limit from each end: with a limit of 10, a path of 26 characters becomes its
  // first 5, the ellipsis and its last 5, 11 in all. An even limit is thus exceeded by one, and a
  // limit of 1 leaves the ellipsis alone.
  auto shown = [pathLimit](const std::wstring& path) {
    if (pathLimit == 0 || path.size() <= pathLimit) return path;
    const size_t half = pathLimit / 2;
    return path.substr(0, half) + L"\x2026" + path.substr(path.size() - half);
  };
  // Damage at a known entry is told by the entry's name; the general line would name only the
  // failure's path.
  if (failure.reason() == FailureReason::kDamagedKit && !failure.entry.empty())
    return load_res_string_with("IDS_FAILURE_DAMAGED_ENTRY", shown(failure.entry));
  return load_res_string_with(operation_text_id(failure.operation), shown(failure.path),
                              cause_text(failure));
}

std::vector<std::wstring> report_lines(const RunReport& report, const std::wstring& backupSeparator,
                                       size_t pathLimit) {
  std::vector<std::wstring> lines;
  if (!report.message.empty())
    lines.push_back(report.backup.empty() ? report.message
                                          : report.message + backupSeparator + report.backup);
  if (!report.note.empty()) lines.push_back(report.note);
  // A kit that simply is not there, or is damaged somewhere in its tables:
  // the message and the note that names the file have said it all.
  const Failure& failure = report.failure;
  // The path must be the kit's own: something else not found still gets its line, since the note
  // does not speak of it. Damage at a named entry keeps its line too, because the note names the
  // file but not the entry.
  const bool saidByNote =
      !report.note.empty() && failure.path == report.kit &&
      (failure.reason() == FailureReason::kNotFound ||
       (failure.reason() == FailureReason::kDamagedKit && failure.entry.empty()));
  if (!failure.empty() && !saidByNote) lines.push_back(failure_text(failure, pathLimit));
  return lines;
}

unsigned refused_target_code(const Failure& failure) {
  return failure.operation == FailureOperation::kWriteFolder ? error_codes::kInvalidParameter
                                                             : error_codes::kPathNotFound;
}

std::string report_json(const RunReport& report) {
  // The ordered type writes keys in the order they are assigned, so the order of the statements
  // below is the order of the output; the library's default type would sort them by name.
  nlohmann::ordered_json object;
  object["status"] = report.status;
  object["result"] = result_name(report.result);
  object["code"] = report.code;
  object["target"] = json_text_or_null(without_trailing_separator(report.target));
  object["entries"] = report.entries;
  object["installed"] = report.installed;
  object["kept"] = report.kept;
  object["recorded"] = report.recorded;
  object["changed"] = report.changed;
  object["backup"] = json_text_or_null(report.backup);
  object["message"] = json_text_or_null(report.message);
  object["kit"] = json_text_or_null(report.kit);
  object["dry_run"] = report.dryRun;
  // Made an array explicitly, so that a run without changes writes [] and not null.
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  for (const ReportChange& change : report.changes) {
    nlohmann::ordered_json item;
    item["path"] = wide_to_utf8(change.path);
    item["action"] = path_change_name(change.action);
    changes.push_back(std::move(item));
  }
  object["changes"] = std::move(changes);
  if (report.failure.empty()) {
    // The key is written even without a failure, so a reader finds the same set of keys in each
    // report.
    object["detail"] = nullptr;
  } else {
    const Failure& failure = report.failure;
    nlohmann::ordered_json detail;
    detail["operation"] = failure_operation_key(failure.operation);
    detail["path"] = json_text_or_null(failure.path);
    detail["reason"] = failure_reason_key(failure.reason());
    // Both branches are wrapped because a number and nullptr share no type the conditional could
    // yield.
    detail["errno"] = failure.error != 0 ? nlohmann::ordered_json(failure.error)
                                         : nlohmann::ordered_json(nullptr);
    // No limit is passed, so the text holds the full path however long it is.
    detail["text"] = json_text_or_null(failure_text(failure));
    object["detail"] = std::move(detail);
  }
  return json_line(object);
}
