#include "app/run_report.h"

#include <nlohmann/json.hpp>

#include "install/rollback.h"
#include "platform/text.h"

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
      return signal > 0 ? exit_status::kSignalBase + signal : exit_status::kFailed;
    case RunResult::kNoKit: return exit_status::kNoKit;
    case RunResult::kNoTarget: return exit_status::kNoTarget;
    case RunResult::kRollbackIncomplete: return exit_status::kRollbackIncomplete;
    case RunResult::kUsage:
    case RunResult::kNoDisplay: return exit_status::kUsage;
  }
  return exit_status::kFailed;
}

RunResult run_result(unsigned state, const InstallOutcome& outcome, int signal) {
  if (!outcome.keptBackupDir.empty()) return RunResult::kRollbackIncomplete;
  if (state == 0) return RunResult::kInstalled;
  if (signal != 0 || state == install_codes::kCancelled) return RunResult::kCancelled;
  return RunResult::kFailed;
}

std::string report_json(const RunReport& report) {
  auto text_or_null = [](const std::wstring& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr)
                        : nlohmann::ordered_json(wide_to_utf8(text));
  };
  nlohmann::ordered_json object;
  object["status"] = report.status;
  object["result"] = result_name(report.result);
  object["code"] = report.code;
  object["target"] = text_or_null(without_trailing_slash(report.target));
  object["entries"] = report.entries;
  object["installed"] = report.installed;
  object["kept"] = report.kept;
  object["recorded"] = report.recorded;
  object["backup"] = text_or_null(report.backup);
  object["message"] = text_or_null(report.message);
  object["kit"] = text_or_null(report.kit);
  // Every string is valid UTF-8 by now; the replacing handler only makes
  // sure that no text can ever make the report throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::wstring without_trailing_slash(std::wstring dir) {
  while (dir.size() > 1 && dir.back() == L'/') dir.pop_back();
  return dir;
}
