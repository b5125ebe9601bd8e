#include "tools/utf.h"

#include <glib.h>

#include <cstdio>

#include "platform/text.h"

namespace {
// GLib's g_utf8_next_char casts the const away; the same step, kept const.
const char* next_char(const char* p) { return p + g_utf8_skip[static_cast<guchar>(*p)]; }
}  // namespace

bool utf8_to_units(const std::string& text, std::wstring& units) {
  units.clear();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  // Text with a zero byte is valid UTF-8 to no kit; g_utf8_validate stops there.
  if (text.find('\0') != std::string::npos) return false;
  for (const char* p = text.data(); p < text.data() + text.size(); p = next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c > 0xFFFF) return false;
    units.push_back(static_cast<wchar_t>(c));
  }
  return true;
}

std::string units_to_bytes(const std::wstring& units) {
  std::string out;
  std::wstring run;  // units wide_to_utf8 spells as they are
  for (wchar_t w : units) {
    const unsigned c = static_cast<unsigned>(w) & 0xFFFF;
    if (c < 0xD800 || c > 0xDFFF) {
      run.push_back(w);
      continue;
    }
    out += wide_to_utf8(run);
    run.clear();
    out += static_cast<char>(0xED);
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out + wide_to_utf8(run);
}

namespace {

void escape_byte(std::string& out, unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  out += escape;
}

}  // namespace

std::string shown(const std::string& text) {
  std::string out;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    if (*p == '\\') {
      out += "\\\\";
      ++p;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // A zero byte is a character to GLib; shown escaped like the others.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c == 0) {
      escape_byte(out, static_cast<unsigned char>(*p));
      ++p;
      continue;
    }
    const char* next = next_char(p);
    if (g_unichar_isprint(c)) {
      out.append(p, next);
    } else {
      for (; p < next; ++p) escape_byte(out, static_cast<unsigned char>(*p));
    }
    p = next;
  }
  return out;
}

bool has_unprintable(const std::wstring& units) {
  for (wchar_t w : units) {
    const gunichar c = static_cast<gunichar>(w) & 0xFFFF;
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!g_unichar_isprint(c)) return true;
  }
  return false;
}
