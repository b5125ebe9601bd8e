// The command line of tolm8-setup: "usecwd" as the first argument, then
// options beginning with '-' or '/': S (silent), L<code> (interface language),
// and beside them the GNU-style long options --no-gui, --target=DIR,
// --kit=FILE, --dry-run, --exit-status, --json, --help and --version. "--target DIR"
// and "--kit FILE" are read as "--target=DIR" and "--kit=FILE", as GNU tools
// read an option that takes an argument: the next argument is the value,
// whatever it looks like.
//
// The two kinds never meet: a long option starts with "--", whose second
// character is no S and no L, so the scan for S and L passes over it (and
// over the value that follows "--target" or "--kit"); and the long options
// are looked for in every argument, also after the first L option, where
// that scan stops.
//
// A caller that gives --no-gui, --dry-run, --exit-status, --json or --target
// is a script, and its command line is held to what the program knows: every
// argument must be "usecwd" as the first, -S or /S exactly (any case),
// -L<code> or /L<code> with one of the twelve codes, a long option or the
// value of one. Without those options the scan for S and L is lenient: an
// argument it cannot use is ignored.
#pragma once

#include <string>

#include "resources/resources.h"

// What the command line and the locale decide for a run.
struct RunOptions {
  bool silent = false;            // S option given: no questions, end after installing
  bool useCwd = false;            // first argument "usecwd": the kit is in the working directory
  LangIdType langId = kLangNone;  // the chosen language, never kLangNone after parsing
  std::wstring langCode = L"en";  // its code; "en" unless a language was found

  bool noGui = false;        // --no-gui: text mode, no window
  bool targetGiven = false;  // --target=DIR was given (the last one counts)
  std::wstring target;       // its DIR, widened, as typed
  bool kitGiven = false;     // --kit=FILE was given (the last one counts)
  std::wstring kit;          // its FILE, widened, as typed; never empty when given
  bool dryRun = false;       // --dry-run: text mode, decide as a run would, write nothing
  bool exitStatus = false;   // --exit-status: the exit status tells what happened
  bool json = false;         // --json: a JSON report on standard output at the end
  bool help = false;         // --help
  bool version = false;      // --version
  // A script is the caller (--no-gui, --dry-run, --exit-status, --json or
  // --target in any form): every argument has been checked.
  bool scripted = false;
  // The line (without the program name) for the first argument that is wrong
  // usage whatever the mode, empty when there is none: with |scripted|, any
  // argument the program does not know; always, "--target" or "--kit"
  // without its value, and an empty "--kit=".
  std::string usageError;
  // Without |scripted|: the first argument starting with "--" that is no
  // option, empty when there is none; wrong usage in text mode only.
  std::string unknownOption;
};

// Scans |argv| (|argc| entries, argv[0] the program) and chooses the language.
// The scan stops at the first L option; a code that names no language, or no
// L option at all, leaves the choice to |localeName| (the process locale's
// name, of which the first two characters count; null when there is none),
// and English is the last resort. Long options are taken from every argument
// after "usecwd". Pure: reads no global state but the tables.
RunOptions parse_command_line(int argc, char** argv, const char* localeName);
