// The texts of tolm8-setup that are no interface texts: --help (also the
// source of the manual page), --version and the lines for wrong usage. They
// are in English whatever the interface language, like the options they
// describe.
#pragma once

#include <string>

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
