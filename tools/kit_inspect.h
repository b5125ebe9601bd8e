// Looking into kits: list, check and extract, all through the reader the
// setup program uses.
#pragma once

#include <string>
#include <vector>

#include "install/install_data.h"

// Opens |kitPath| with the setup program's reader. On failure returns false
// with a one-line |error| naming the reason (the reader only says "damaged";
// the reason comes from a second look at the kit's bytes).
bool open_kit(InstallData& kit, const std::string& kitPath, std::string& error);

// Writes the kit's descriptions and entries to stdout, for people (names and
// texts shown() for the terminal) or (with |json|) one JSON object per line.
bool list_kit(const std::string& kitPath, bool json, std::string& error);

// Opens the kit as the setup program does, applies the installer's rules
// for entry names (install/entry_names.h, below the shortest target) and
// copies every entry out to a scratch file. |summary| gets a one-line
// report on success, |warnings| one line each for what the setup takes but
// a user should know: names that hold control characters, names given to
// more than one entry.
bool check_kit(const std::string& kitPath, std::string& summary, std::string& error,
               std::vector<std::string>& warnings);

// Writes every entry below |dir| (created if missing) with its stored date.
bool extract_kit(const std::string& kitPath, const std::string& dir, bool verbose,
                 std::string& error);

// Why the kit at |kitPath| is damaged, read straight from its bytes; empty
// when no fault was found.
std::string diagnose_kit(const std::string& kitPath);
