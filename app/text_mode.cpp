#include "app/text_mode.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include "app/wizard_logic.h"
#include "platform/shell.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "resources/resources.h"

namespace {

constexpr int kDefaultColumns = 80;
// How often the running installation is looked at (its end wakes the loop
// at once).
constexpr int kPollMs = 10;

// Columns |unit| takes on the terminal: control and unprintable units one
// (they show as a replacement), wide ones two.
int unit_columns(wchar_t unit) {
  const int w = ::wcwidth(unit);
  return w < 0 ? 1 : w;
}

// Draws the progress line in place: back to the line's start, the new text,
// blanks over what is left of a longer previous one. A line as it stands on
// the terminal is not drawn again: the loop looks far more often than the
// line changes.
class ProgressLine {
 public:
  explicit ProgressLine(const TextOutput& out) : m_out(out) {}

  void show(int percent, const std::wstring& entry) {
    if (!m_out.terminal) return;
    std::string line = progress_line(percent, entry, m_out.columns);
    if (m_drawn && line == m_line) return;
    const int width = columns_of(widen_lib(line));
    std::fputc('\r', m_out.stream);
    std::fputs(line.c_str(), m_out.stream);
    for (int i = width; i < m_width; ++i) std::fputc(' ', m_out.stream);
    std::fflush(m_out.stream);
    m_width = width;
    m_line = std::move(line);
    m_drawn = true;
  }

  void end() {
    if (!m_drawn) return;
    std::fputc('\n', m_out.stream);
    std::fflush(m_out.stream);
    m_drawn = false;
  }

 private:
  static int columns_of(const std::wstring& text) {
    int n = 0;
    for (wchar_t u : text) n += unit_columns(u);
    return n;
  }

  const TextOutput& m_out;
  int m_width = 0;
  std::string m_line;  // the line on the terminal while |m_drawn|
  bool m_drawn = false;
};

// The entry of a published message (the path being installed): the path
// below |target|, or the message itself.
std::wstring entry_of(const std::wstring& message, const std::wstring& target) {
  std::wstring entry;
  return entry_below_target(message, target, entry) ? entry : message;
}

}  // namespace

TextOutput standard_error_output() {
  TextOutput out;
  out.stream = stderr;
  out.terminal = is_terminal(2);
  out.columns = out.terminal ? terminal_columns(2) : 0;
  return out;
}

std::string report_line(const std::string& text) { return "tolm8-setup: " + text + "\n"; }

std::string report_line(const std::wstring& text) { return report_line(narrow_lib(text)); }

void write_report_line(const TextOutput& out, const std::wstring& text) {
  std::fputs(report_line(text).c_str(), out.stream);
  std::fflush(out.stream);
}

std::string progress_line(int percent, const std::wstring& entry, int columns) {
  if (columns <= 0) columns = kDefaultColumns;
  const int room = columns - 1;
  wchar_t head[16];
  std::swprintf(head, sizeof head / sizeof head[0], L"%3d%% ", percent);
  std::wstring line = head;
  int used = 0;
  for (wchar_t u : line) used += unit_columns(u);
  for (wchar_t u : entry) {
    // A line break or another control character in a name would break the
    // line on the terminal.
    const wchar_t shown = (u < 0x20 || u == 0x7F) ? L'?' : u;
    const int w = unit_columns(shown);
    if (used + w > room) break;
    line.push_back(shown);
    used += w;
  }
  if (used > room) line.resize(static_cast<size_t>(room > 0 ? room : 0));
  return narrow_lib(line);
}

SessionSettings text_mode_settings(const RunOptions& options) {
  SessionSettings settings = session_settings(options);
  settings.silent = true;
  settings.finishPauseMs = 0;
  return settings;
}

std::vector<std::wstring> dry_run_lines(const RunReport& report, bool terminal) {
  // The entries come first in the list, the launcher files after them.
  const size_t entries = std::min<size_t>(report.entries, report.changes.size());
  unsigned long create = 0, replace = 0, keep = 0;
  for (size_t i = 0; i < entries; ++i) {
    const PathChange action = report.changes[i].action;
    create += action == PathChange::kCreate;
    replace += action == PathChange::kReplace;
    keep += action == PathChange::kKeep;
  }
  std::vector<std::wstring> lines;
  lines.push_back(load_res_string_filled(
      "IDS_DRYRUN_SUMMARY",
      {std::to_wstring(create), std::to_wstring(replace), std::to_wstring(keep),
       std::to_wstring(report.changes.size() - entries)}));
  if (!terminal) return lines;
  size_t writing = 0;
  for (const ReportChange& change : report.changes) {
    if (!path_change_writes(change.action)) continue;
    if (++writing > kDryRunListed) continue;
    lines.push_back(load_res_string_with(
        change.action == PathChange::kCreate ? "IDS_DRYRUN_CREATE" : "IDS_DRYRUN_REPLACE",
        change.path));
  }
  if (writing > kDryRunListed)
    lines.push_back(
        load_res_string_with("IDS_DRYRUN_MORE", std::to_wstring(writing - kDryRunListed)));
  return lines;
}

namespace {

// Runs the installation of |session| and follows it with the progress line
// until its end, then concludes the session and records the directory
// after a success.
void run_and_follow(InstallSession& session, const TextOutput& out) {
  ProgressLine progress(out);
  unsigned state = 0;
  std::wstring message;
  int percent = 0;
  if (session.startInstall()) {
    bool waitSaid = false;
    while (session.followInstall(state, message, percent)) {
      // Another installation into the same directory: one line says that
      // this one waits for it.
      if (session.waitingForTarget() && !waitSaid) {
        progress.end();
        write_report_line(out, message);
        waitSaid = true;
      } else if (!session.waitingForTarget()) {
        progress.show(percent, entry_of(message, session.templatesDir));
      }
      session.processData.waitForFinalState(kPollMs);
    }
    if (state == 0) progress.show(percent, message);
  }
  session.finishInstall();
  progress.end();
  if (session.report().result == RunResult::kInstalled) session.recordTemplatesDir();
}

}  // namespace

RunReport run_text_mode(const SessionSettings& settings, const TextOutput& out) {
  InstallSession session(settings);
  if (session.prepare() && session.checkSilentTarget() && !session.endedBeforeRun())
    run_and_follow(session, out);

  const RunReport& report = session.report();
  // The backup directory a rollback had to keep is the one thing the user
  // must act on; it follows the error text on the same line.
  for (const std::wstring& line : report_lines(report, L": ")) write_report_line(out, line);
  if (report.dryRun && report.result == RunResult::kInstalled && out.dryRunSummary) {
    for (const std::wstring& line : dry_run_lines(report, out.terminal))
      write_report_line(out, line);
  }
  return report;
}
