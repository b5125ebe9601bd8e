#include "app/command_line.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "app/usage_text.h"
#include "platform/text.h"

namespace {

// The options that take a value, as "--NAME=VALUE" or "--NAME VALUE".
const char kTarget[] = "--target";
const char kKit[] = "--kit";

// The value of |arg| when it is the option |name| followed by "=VALUE".
const char* value_after(const char* arg, const char* name) {
  const size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

void take_value(const char* name, const char* value, RunOptions& options) {
  if (std::strcmp(name, kTarget) == 0) {
    // An empty DIR is the session's to refuse, as an empty typed directory.
    options.targetGiven = true;
    options.target = widen_lib(value);
  } else if (*value == '\0') {
    if (options.usageError.empty()) options.usageError = missing_value_text(name);
  } else {
    options.kitGiven = true;
    options.kit = widen_lib(value);
  }
}

// Takes one argument that starts with "--"; false when it is no known option.
// |next| is the argument after it, or null; |usedNext| tells that it was
// taken as the option's value.
bool take_long_option(const char* arg, const char* next, RunOptions& options, bool& usedNext) {
  usedNext = false;
  for (const char* name : {kTarget, kKit}) {
    if (const char* value = value_after(arg, name)) {
      take_value(name, value, options);
      return true;
    }
    if (std::strcmp(arg, name) == 0) {
      if (std::strcmp(name, kTarget) == 0) options.scripted = true;
      if (next) {
        usedNext = true;
        take_value(name, next, options);
      } else if (options.usageError.empty()) {
        options.usageError = missing_value_text(name);
      }
      return true;
    }
  }
  if (std::strcmp(arg, "--no-gui") == 0) {
    options.noGui = true;
  } else if (std::strcmp(arg, "--dry-run") == 0) {
    options.dryRun = true;
  } else if (std::strcmp(arg, "--exit-status") == 0) {
    options.exitStatus = true;
  } else if (std::strcmp(arg, "--json") == 0) {
    options.json = true;
  } else if (std::strcmp(arg, "--help") == 0) {
    options.help = true;
  } else if (std::strcmp(arg, "--version") == 0) {
    options.version = true;
  } else {
    return false;
  }
  return true;
}

bool is_option(const char* arg) { return arg[0] == '-' || arg[0] == '/'; }

// The language of |code| as the choice, with its code; kLangNone (and the
// code left as it was) when |code| names none.
void choose_language(const std::string& code, RunOptions& options) {
  options.langId = get_lang_id_by_lang_code(code);
  if (options.langId != kLangNone) options.langCode = widen_lib(code);
}

// An argument a script may give besides the long options: -S or /S alone,
// or an L option with a code that names a language.
bool is_strict_short_option(const char* arg) {
  if (!is_option(arg)) return false;
  const int key = std::toupper(static_cast<unsigned char>(arg[1]));
  if (key == 'S') return arg[2] == '\0';
  return key == 'L' && get_lang_id_by_lang_code(arg + 2) != kLangNone;
}

// The long options of argv[first..] into |options|; |isValue| marks the
// arguments that are the value of one. The first argument starting with
// "--" that is no option, or 0 when there is none.
int take_long_options(int argc, char** argv, int first, RunOptions& options,
                      std::vector<bool>& isValue) {
  int unknownAt = 0;
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || std::strncmp(arg, "--", 2) != 0) continue;
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    bool usedNext = false;
    if (!take_long_option(arg, next, options, usedNext) && unknownAt == 0) unknownAt = i;
    if (usedNext) isValue[static_cast<size_t>(++i)] = true;
  }
  return unknownAt;
}

// With a script as the caller every argument must be one the program knows:
// the first other one (|unknownAt|, or one that is no option) is the usage
// error.
void check_script_arguments(int argc, char** argv, const std::vector<bool>& isValue, int unknownAt,
                            RunOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || isValue[static_cast<size_t>(i)] || (i == 1 && options.useCwd)) continue;
    if (i == unknownAt) {
      options.usageError = unknown_option_text(arg);
      return;
    }
    if (std::strncmp(arg, "--", 2) != 0 && !is_strict_short_option(arg)) {
      options.usageError = wrong_argument_text(arg);
      return;
    }
  }
}

// -S and the first -L of argv[first..]: silent mode, and the language it
// names (kLangNone for a code that names none).
void take_short_options(int argc, char** argv, int first, const std::vector<bool>& isValue,
                        RunOptions& options) {
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || isValue[static_cast<size_t>(i)] || !is_option(arg)) continue;
    const int key = std::toupper(static_cast<unsigned char>(arg[1]));
    if (key == 'S') {
      options.silent = true;
    } else if (key == 'L') {
      choose_language(arg + 2, options);
      return;
    }
  }
}

}  // namespace

RunOptions parse_command_line(int argc, char** argv, const char* localeName) {
  RunOptions options;

  int first = 1;
  if (argc > 1 && argv[1] && std::strcmp(argv[1], "usecwd") == 0) {
    options.useCwd = true;
    first = 2;
  }

  std::vector<bool> isValue(argc > 0 ? static_cast<size_t>(argc) : 0, false);
  const int unknownAt = take_long_options(argc, argv, first, options, isValue);
  options.scripted = options.scripted || options.noGui || options.dryRun || options.exitStatus ||
                     options.json || options.targetGiven;
  if (!options.scripted) {
    if (unknownAt != 0) options.unknownOption = argv[unknownAt];
  } else if (options.usageError.empty()) {
    check_script_arguments(argc, argv, isValue, unknownAt, options);
  }
  take_short_options(argc, argv, first, isValue, options);

  // Without -L, the first two letters of the messages locale.
  if (options.langId == kLangNone && localeName) {
    std::string code = localeName;
    if (code.size() > 2) code.resize(2);
    choose_language(code, options);
  }

  if (options.langId == kLangNone) options.langId = kLangEnglish;
  return options;
}
