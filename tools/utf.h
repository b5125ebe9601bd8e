// UTF-8 text of the build machine and terminal -> the kit's 16-bit units,
// and the way back for what the tool shows. The tool speaks UTF-8 whatever
// the locale, so kits made anywhere name their files the same way.
#pragma once

#include <string>

// Converts UTF-8 |text| to one wchar_t per UTF-16 unit. False when |text| is
// not valid UTF-8 or holds a character beyond U+FFFF (the setup program
// handles one unit per character only).
bool utf8_to_units(const std::string& text, std::wstring& units);

// The kit's units as UTF-8 bytes, one character per unit; a unit in the
// surrogate range, which no UTF-8 character spells, is written as the three
// bytes its code would take, so that shown() escapes it rather than losing
// it.
std::string units_to_bytes(const std::wstring& units);

// |text| as it may be shown on a terminal, the way ls quotes names there:
// every byte that is not part of valid UTF-8, and every byte of a character
// that is not printable (control characters such as ESC and BEL, C1
// controls, format characters that reorder text, unassigned codes), written
// as \xHH, and a backslash doubled. Everything else stays as it is.
std::string shown(const std::string& text);

// True when shown() escapes a character of |units| that is not printable
// (a surrogate unit aside, which counts as a fault of the name of its own).
bool has_unprintable(const std::wstring& units);
