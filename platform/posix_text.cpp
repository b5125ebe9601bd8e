#include "platform/posix_text.h"

#include <strings.h>
#include <wordexp.h>

#include <cctype>

bool expand_first_word(const char* word, std::string& first) {
  wordexp_t expansion;
  int result = ::wordexp(word, &expansion, 0);
  if (result != 0) {
    // Only a lack of space leaves a partial expansion to release.
    if (result == WRDE_NOSPACE) ::wordfree(&expansion);
    return false;
  }
  bool found = expansion.we_wordc > 0 && expansion.we_wordv[0];
  if (found) first = expansion.we_wordv[0];
  ::wordfree(&expansion);
  return found;
}

int compare_bytes_nocase(const char* a, const char* b) { return ::strcasecmp(a, b); }

std::string fold_bytes_nocase(const std::string& text) {
  // strcasecmp folds each byte with tolower in the current locale, and stops
  // at a zero byte.
  std::string folded(text.c_str());
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}
