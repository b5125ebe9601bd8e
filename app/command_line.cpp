/*
 * Fills a RunOptions in two passes over the same arguments and then settles the language. The
 * first pass hands what starts with "--" to take_long_option, the second reads the one-letter
 * options. The language comes from an L option, then the locale, then English, each later source
 * being tried only while langId is still kLangNone.
 */
#include "app/command_line.h"

#include <cctype>
#include <cstring>

#include "platform/text.h"

namespace {

// Takes one argument that starts with "--"; false when it is no known option.
bool take_long_option(const char* arg, RunOptions& options) {
  static const char kTarget[] = "--target=";
  if (std::strcmp(arg, "--no-gui") == 0) {
    options.noGui = true;
  } else if (std::strncmp(arg, kTarget, sizeof kTarget - 1) == 0) {
    options.targetGiven = true;
    // sizeof counts the terminating null, hence the minus one: "--target=/opt" skips 9 characters
    // and leaves "/opt".
    options.target = widen_lib(arg + sizeof kTarget - 1);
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

}  // namespace

RunOptions parse_command_line(int argc, char** argv, const char* localeName) {
  RunOptions options;

  int first = 1;
  if (argc > 1 && argv[1] && std::strcmp(argv[1], "usecwd") == 0) {
    options.useCwd = true;
    first = 2;
  }

  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    // take_long_option runs before the empty() test, so known options after a first unknown one
    // still take effect.
    if (arg && std::strncmp(arg, "--", 2) == 0 && !take_long_option(arg, options) &&
        options.unknownOption.empty()) {
      options.unknownOption = arg;
    }
  }

  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || (arg[0] != '-' && arg[0] != '/')) continue;
    const int key = std::toupper(static_cast<unsigned char>(arg[1]));
    if (key == 'S') {
      options.silent = true;
    } else if (key == 'L') {
      const std::string code = arg + 2;
      options.langId = get_lang_id_by_lang_code(code);
      if (options.langId != kLangNone) options.langCode = widen_lib(code);
      // Later arguments go unread by this scan: in "-Lde -S" the S has no effect.
      break;
    }
  }

  if (options.langId == kLangNone && localeName) {
    std::string code = localeName;
    if (code.size() > 2) code.resize(2);
    options.langId = get_lang_id_by_lang_code(code);
    if (options.langId != kLangNone) options.langCode = widen_lib(code);
  }

  if (options.langId == kLangNone) options.langId = kLangEnglish;
  return options;
}
