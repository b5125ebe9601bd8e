/*
 * Adopts the environment's locale, with a UTF-8 fallback for character conversion.
 */
#include "app/process_locale.h"

#include <clocale>
#include <cstring>
#include <initializer_list>

const char* set_process_locale() {
  std::setlocale(LC_ALL, "");
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (ctype && std::strcmp(ctype, "C") != 0 && std::strcmp(ctype, "POSIX") != 0) return nullptr;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
    // An unknown name yields null and changes nothing, so the next is tried.
    if (const char* taken = std::setlocale(LC_CTYPE, name)) return taken;
  }
  return nullptr;
}
