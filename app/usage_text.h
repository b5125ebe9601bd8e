// The texts of tolm8-setup that are no interface texts: --help (also the
// source of the manual page), --version and the lines for wrong usage. They
// are in English whatever the interface language, like the options they
// describe.
#pragma once

#include <string>

#include "app/run_report.h"

// The --help text: usage lines, a one-line description, every option, the
// exit statuses and where the kit is looked for, in help2man's layout,
// no line longer than 79 columns; ends with a line feed.
std::string help_text();

// The --version text: the program name and version, then the copyright,
// the licence and the warranty lines; ends with a line feed.
std::string version_text();

// One line, without the program name prefix and without a line feed, for a
// window run without an X display.
std::string no_display_text();

// One line, as above, for an argument starting with "--" that is no option.
std::string unknown_option_text(const std::string& option);

// One line, as above, for the option |name| ("--kit") given without its
// value.
std::string missing_value_text(const std::string& name);

// One line, as above, for an argument that a script's command line may not
// hold: "usecwd" anywhere but first, an L option whose code names no
// language, any other option or any other word. Control characters of
// |argument| are shown as '?', so that the line stays one line.
std::string wrong_argument_text(const std::string& argument);

// One line, as above, for --help or --version (|what|: "the help", "the
// version") that could not be written to standard output; |error| is the
// errno.
std::string unwritten_text(const std::string& what, int error);

// One line, as above, for a JSON report that could not be written to
// standard output: the errno's text (|error|) and what the run did, so
// that the caller still learns whether the kit was installed.
std::string unwritten_report_text(const RunReport& report, int error);
