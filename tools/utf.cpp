/*
 * Converts UTF-8 input to the kit's units, refusing what does not fit in one unit, and writes
 * UTF-8 text as JSON literals.
 */
#include "tools/utf.h"

#include <glib.h>

#include <cstdio>

bool utf8_to_units(const std::string& text, std::wstring& units) {
  units.clear();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  // Text with a zero byte is valid UTF-8 to no kit; g_utf8_validate stops there.
  if (text.find('\0') != std::string::npos) return false;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    // |units| keeps the characters before this one, so it is of use only after true.
    if (c > 0xFFFF) return false;
    units.push_back(static_cast<wchar_t>(c));
  }
  return true;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}
