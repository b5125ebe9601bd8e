// Text conversion between the system's wide strings and the multibyte text of
// the process locale, plus a few string utilities.
//
// A wide string holds one 16-bit code unit per character (Basic Multilingual
// Plane only; no surrogate pairs are ever formed), stored in std::wstring.
// Narrow text is in the encoding of the process locale, which main() sets once
// before any conversion and before a second thread exists; nothing here ever
// changes the locale, so every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

// Path separators: every "\\" in kit names, configuration values and typed
// paths is replaced by "/".
inline const std::wstring kPathSeparator = L"/";
inline const std::wstring kBadPathSeparator = L"\\";

// Converts at most |sourceLength| units of |source| (stopping at a zero unit)
// to the locale's encoding. Returns the full byte length of the converted text,
// 0 for empty text (|target| untouched), or -1 if a character cannot be
// represented. Otherwise all |targetSize| bytes of |target| are zeroed and as
// many whole characters as fit are written. |codePage|, |flags|, |defaultChar|
// and |usedDefaultChar| are ignored.
int WideCharToMultiByte(unsigned codePage, unsigned flags, const wchar_t* source, int sourceLength,
                        char* target, int targetSize, const char* defaultChar,
                        int* usedDefaultChar);

// Converts at most |sourceLength| bytes of |source| (stopping at a zero byte).
// Returns the number of characters, 0 for empty text, or -1 (nothing stored)
// if the bytes are not valid in the locale's encoding. Stores the first
// min(n, targetSize) characters, each reduced to its low 16 bits; writes no
// terminator.
int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* source, int sourceLength,
                        wchar_t* target, int targetSize);

// Whole-string conversions; they never fail and never throw. Text the locale
// cannot convert survives a widen/narrow round trip byte for byte: widen_lib
// maps each invalid byte b to the unit 0xDC00 + b, narrow_lib maps the units
// 0xDC80..0xDCFF back to those bytes and writes "?" for any other unit it
// cannot convert. A character above U+FFFF, which no unit can hold, is kept
// the same way as its bytes (unlike MultiByteToWideChar, which cuts it to its
// low 16 bits). Both stop at the first zero unit or byte.
std::string narrow_lib(std::wstring_view text);
std::wstring widen_lib(const std::string& text);

// |text| as UTF-8, whatever the locale's encoding, for output that must be
// UTF-8 (JSON reports, kit listings): each unit is one character, a zero
// unit included; a surrogate unit (a lone one, or one widen_lib made for a
// byte that was no text in the locale) becomes U+FFFD. Never fails.
std::string wide_to_utf8(const std::wstring& text);

// Leading decimal digits of |text| as a number, wrapping modulo 2^64; 0 when
// the text does not start with a digit (no sign, blank or prefix accepted).
unsigned long string_toul(const std::wstring& text);

// Digits of |value| in |radix| (2..36), most significant first, lower-case
// letters from 10 up. string_ito writes a minus sign only in radix 10; other
// radixes show the 32-bit two's-complement pattern. A radix outside 2..36
// gives an empty string.
std::wstring string_uito(unsigned value, int radix);
std::wstring string_ito(int value, int radix);

// Replaces every occurrence of |from| in |text| by |to|, left to right, never
// overlapping and never rescanning inserted text. Returns the number of
// replacements; an empty |from| or |text| changes nothing and returns 0.
unsigned long replace_all(std::wstring& text, const std::wstring& from, const std::wstring& to);
