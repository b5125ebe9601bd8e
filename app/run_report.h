// What a run of tolm8-setup ended with, as its exit status, its report lines
// and its JSON report tell it. Pure data and functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "install/install_process_data.h"
#include "platform/failure.h"
#include "platform/path_change.h"

// The exit statuses (with --exit-status, and always in text mode).
namespace exit_status {
constexpr int kInstalled = 0;           // installed, or every entry kept as new or newer
constexpr int kFailed = 1;              // failed or cancelled in the window; all rolled back
constexpr int kNoKit = 2;               // kit missing, damaged, or too large; nothing done
constexpr int kUsage = 3;               // wrong usage, or no display for a run that needs one
constexpr int kNoTarget = 4;            // no templates directory to install into
constexpr int kRollbackIncomplete = 5;  // an original could not be put back; backup kept
constexpr int kReportNotWritten = 6;    // the JSON report could not be written to standard output
constexpr int kSignalBase = 128;        // cancelled by signal N: 128 + N
}  // namespace exit_status

enum class RunResult {
  kInstalled,
  kFailed,
  kCancelled,  // by a signal, by Cancel in the window, or the display lost
  kNoKit,
  kNoTarget,
  kRollbackIncomplete,
  kUsage,      // a refused option or --target value
  kNoDisplay,  // a window run without a display
};

// The JSON name of |result|: "installed", "failed", "cancelled", "no-kit",
// "no-target", "rollback-incomplete", "usage", "no-display".
const char* result_name(RunResult result);

// The exit status of |result|; |signal| (0 for none) is the termination
// signal that cancelled the run.
int exit_status_for(RunResult result, int signal);

// How an installation run ended: from the state it published last, its
// outcome and the termination signal (0 for none) that asked it to cancel.
// A backup directory kept by the rollback outranks everything; a run that
// reached state 0 installed; a run asked to stop by a signal counts as
// cancelled even when a killed helper made it fail first.
RunResult run_result(unsigned state, const InstallOutcome& outcome, int signal);

// One path of the report's list of changes: an entry's path below the
// target, or a launcher file, with what the run did (or would do) to it.
struct ReportChange {
  std::wstring path;
  PathChange action;
};

struct RunReport {
  RunResult result = RunResult::kCancelled;
  int status = exit_status::kFailed;
  unsigned code = 0;          // the engine's code: the run's state, or the kit's open result
  std::wstring target;        // the templates directory; empty when none was chosen
  unsigned long entries = 0;  // entries of the kit; 0 when no kit was opened
  // Entries the run copied that stay installed: 0 after a rollback, which
  // undid them.
  unsigned long installed = 0;
  unsigned long kept = 0;  // entries skipped because the file there was as new or newer
  bool recorded = false;   // every launcher file the run meant to write was written
  // Something on disk is not as before: an entry stays installed, a
  // launcher file was written, or a rollback could not undo everything.
  bool changed = false;
  std::wstring backup;   // the backup directory a rollback had to keep, or empty
  std::wstring message;  // the text reported (box or error line), or empty
  // A second line under |message| in the interface language, or empty: for
  // a kit not found or damaged, the file that was looked at.
  std::wstring note;
  std::wstring kit;  // the kit file looked for; empty before the look
  // What failed, where and why, beside |code|; empty after a cancellation,
  // for wrong usage and on success, unless a launcher file could not record
  // the directory (|recorded| false): then why not.
  Failure failure;
  // A dry run: nothing was written; installed, kept, changed, recorded and
  // changes tell what a run would have done.
  bool dryRun = false;
  // After a run that installed (or a dry run that found it would): every
  // entry in kit order with its action (create, replace or keep), then each
  // launcher file written (create or replace). Empty otherwise.
  std::vector<ReportChange> changes;
};

// The line that tells |failure| to the user in the interface language, for
// example "Cannot create the folder /srv/t/a: permission denied."; empty
// for an empty failure. The path is inserted as it is; with |pathLimit| (0:
// none) a longer path is shown as its beginning and its end around "…", so
// that a path of thousands of characters cannot push a window off screen.
std::wstring failure_text(const Failure& failure, size_t pathLimit = 0);

// The lines a front end shows for |report|, in order: the message (with the
// backup directory a rollback had to keep after |backupSeparator|), the
// note, the failure's line (failure_text with |pathLimit|); empty ones are
// left out, and so is the failure's line of a kit that is not found or
// damaged at no entry in particular, which the message and the note say
// already.
std::vector<std::wstring> report_lines(const RunReport& report, const std::wstring& backupSeparator,
                                       size_t pathLimit = 0);

// The engine's code for a --target that the check before the run refused
// with |failure|: 87 where an existing folder takes no new files, else 3
// (a folder cannot be created), the codes the run itself would end with.
unsigned refused_target_code(const Failure& failure);

// The report as one JSON object on one line, without a line feed: status,
// result, code, target, entries, installed, kept, recorded, changed, backup,
// message, kit, dry_run, changes and detail in that order; an empty target,
// backup, message or kit is null, and the target is written without a
// trailing "/" (unless it is "/"). changes is a list of {"path", "action"}.
// The detail is null without a failure, else an object of operation, path,
// reason (the stable keys of platform/failure.h), errno (null when no system
// call said why) and text (failure_text).
std::string report_json(const RunReport& report);
