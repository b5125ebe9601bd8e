// UTF-8 text of the build machine and terminal -> the kit's 16-bit units
// (the way back is platform/text.h's wide_to_utf8). The tool speaks UTF-8
// whatever the locale, so kits made anywhere name their files the same way.
#pragma once

#include <string>

// Converts UTF-8 |text| to one wchar_t per UTF-16 unit. False when |text| is
// not valid UTF-8 or holds a character beyond U+FFFF (the setup program
// handles one unit per character only).
bool utf8_to_units(const std::string& text, std::wstring& units);

// |text| (UTF-8) as a JSON string literal, quotes included.
std::string json_string(const std::string& text);
