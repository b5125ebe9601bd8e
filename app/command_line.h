// The command line of tolm8-setup: "usecwd" as the first argument, then
// options beginning with '-' or '/': S (silent), L<code> (interface language).
#pragma once

#include <string>

#include "resources/resources.h"

// What the command line and the locale decide for a run.
struct RunOptions {
  bool silent = false;         // S option given: no questions, end after installing
  bool useCwd = false;         // first argument "usecwd": the kit is in the working directory
  LangIdType langId = kLangNone;  // the chosen language, never kLangNone after parsing
  std::wstring langCode = L"en";  // its code; "en" unless a language was found
};

// Scans |argv| (|argc| entries, argv[0] the program) and chooses the language.
// The scan stops at the first L option; a code that names no language, or no
// L option at all, leaves the choice to |localeName| (the process locale's
// name, of which the first two characters count; null when there is none),
// and English is the last resort. Pure: reads no global state but the tables.
RunOptions parse_command_line(int argc, char** argv, const char* localeName);
