#include "app/command_line.h"

#include <cctype>
#include <cstring>

#include "platform/text.h"

RunOptions parse_command_line(int argc, char** argv, const char* localeName) {
  RunOptions options;

  int first = 1;
  if (argc > 1 && argv[1] && std::strcmp(argv[1], "usecwd") == 0) {
    options.useCwd = true;
    first = 2;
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
