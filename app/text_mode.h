// The text front end: the installation of a silent run without any window.
// What silent mode would show in a message box is written to standard error
// as one line "tolm8-setup: TEXT" in the interface language; no question is
// asked. On a terminal a progress line (percentage and the entry being
// copied) is redrawn in place and ended by a line feed. Makes no toolkit, GDK
// or X call. Main thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/install_session.h"
#include "app/run_report.h"

// Where the lines go.
struct TextOutput {
  std::FILE* stream = stderr;
  bool terminal = false;  // the stream is a terminal: the progress line goes there
  int columns = 0;        // its width; 0 when unknown (80 is taken then)
  // A dry run's summary goes there (not when the JSON report tells it).
  bool dryRunSummary = true;
};

// Standard error, as the text mode uses it.
TextOutput standard_error_output();

// "tolm8-setup: " + |text| and a line feed, as narrow text of the locale:
// every line the program writes to standard error has this form.
std::string report_line(const std::string& text);
std::string report_line(const std::wstring& text);

// Writes report_line(|text|).
void write_report_line(const TextOutput& out, const std::wstring& text);

// The progress line for |percent| and |entry|: the percentage right-aligned
// in four columns, a blank, the entry; cut so that it takes at most
// |columns| - 1 columns of the terminal (80 when |columns| is 0), so that
// it never wraps. Narrow text of the locale, without "\r" or line feed.
std::string progress_line(int percent, const std::wstring& entry, int columns);

// The session of a text-mode run of |options| (session_settings): silent,
// and without the finish pause (there is no finished page to show).
SessionSettings text_mode_settings(const RunOptions& options);

// How many changes a dry run lists on a terminal.
constexpr size_t kDryRunListed = 10;

// The lines of a dry run that found it would install (|report|): the
// summary (entries to create, replace and keep, launcher files to write),
// then with |terminal| the first kDryRunListed changes that write something,
// each on a line of its own, and how many more there are.
std::vector<std::wstring> dry_run_lines(const RunReport& report, bool terminal);

// Runs the session of |settings| to its end: start-up checks, the silent
// target, the installation, the record of the directory, the report lines
// (the message, then the note under it, then what failed and where, each a
// line of its own; after a dry run that would install, dry_run_lines when
// |out| wants them). Returns the report.
RunReport run_text_mode(const SessionSettings& settings, const TextOutput& out);
