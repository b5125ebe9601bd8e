/*
 * Converts between 16-bit units held in wchar_t and the multibyte text of the locale, and formats,
 * parses and edits wide strings. The first two functions give up with -1 on text they cannot
 * convert, while narrow_lib and widen_lib carry on by hiding foreign bytes in units 0xDC80 to
 * 0xDCFF. These rely on unitOf and encodeUnit to keep values in 16 bits and surrogates away from
 * the C library. Conversion state is local to each call, so calls share nothing but the locale.
 */
#include "platform/text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// A unit is a 16-bit value held in a wchar_t; anything above is cut back.
inline wchar_t unitOf(wchar_t w) { return static_cast<wchar_t>(static_cast<uint16_t>(w)); }

inline bool isSurrogate(wchar_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Multibyte form of one unit; -1 when the locale cannot represent it.
// Lone surrogates are refused here rather than trusting the C library.
inline int encodeUnit(wchar_t u, char* out, std::mbstate_t* state) {
  if (isSurrogate(u)) return -1;
  size_t r = std::wcrtomb(out, u, state);
  // After a failure the C standard leaves the shift state unspecified, so it is reset before the
  // caller converts another unit.
  if (r == static_cast<size_t>(-1)) {
    *state = std::mbstate_t();
    return -1;
  }
  return static_cast<int>(r);
}

size_t boundedLength(const wchar_t* s, int n) {
  size_t i = 0;
  while (i < static_cast<size_t>(n) && s[i] != 0) ++i;
  return i;
}

size_t boundedLength(const char* s, int n) {
  // memchr gives null when there is no zero byte within n, and then all n bytes count.
  const void* z = std::memchr(s, 0, static_cast<size_t>(n));
  return z ? static_cast<size_t>(static_cast<const char*>(z) - s) : static_cast<size_t>(n);
}

}  // namespace

int WideCharToMultiByte(unsigned, unsigned, const wchar_t* source, int sourceLength, char* target,
                        int targetSize, const char*, int*) {
  if (!source || sourceLength <= 0) return 0;
  size_t len = boundedLength(source, sourceLength);
  if (len == 0) return 0;

  // First pass: the full length, or -1.
  std::mbstate_t state = std::mbstate_t();
  char buf[MB_LEN_MAX];
  long total = 0;
  bool convertible = true;
  for (size_t i = 0; i < len; ++i) {
    int r = encodeUnit(unitOf(source[i]), buf, &state);
    if (r < 0) {
      convertible = false;
      break;
    }
    total += r;
  }
  // An unconvertible unit makes the result -1, yet the second pass still stores the characters
  // before it.
  int n = convertible ? static_cast<int>(total) : -1;
  if (n == 0) return 0;

  // Second pass: whole characters that fit, up to an unconvertible one.
  if (target && targetSize > 0) {
    std::memset(target, 0, static_cast<size_t>(targetSize));
    state = std::mbstate_t();
    long used = 0;
    for (size_t i = 0; i < len; ++i) {
      int r = encodeUnit(unitOf(source[i]), buf, &state);
      // A character is never split. In UTF-8, "aé" needs 3 bytes; with targetSize 2 only "a" is
      // stored, the other byte stays zero, and 3 is returned.
      if (r < 0 || used + r > targetSize) break;
      std::memcpy(target + used, buf, static_cast<size_t>(r));
      used += r;
    }
  }
  return n;
}

int MultiByteToWideChar(unsigned, unsigned, const char* source, int sourceLength, wchar_t* target,
                        int targetSize) {
  if (!source || sourceLength <= 0) return 0;
  size_t len = boundedLength(source, sourceLength);
  if (len == 0) return 0;

  // Characters are gathered here first, so that invalid input returns -1 before target is touched.
  std::vector<wchar_t> chars;
  chars.reserve(len);
  std::mbstate_t state = std::mbstate_t();
  size_t pos = 0;
  while (pos < len) {
    wchar_t wc = 0;
    size_t r = std::mbrtowc(&wc, source + pos, len - pos, &state);
    // The value -2 means the input ends inside a character; no more bytes will come, so it counts
    // as invalid.
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) return -1;
    if (r == 0) break;  // cannot happen: the zero byte was cut off above
    chars.push_back(unitOf(wc));
    pos += r;
  }
  int n = static_cast<int>(chars.size());
  if (target && targetSize > 0) {
    size_t count = std::min(chars.size(), static_cast<size_t>(targetSize));
    std::memcpy(target, chars.data(), count * sizeof(wchar_t));
  }
  return n;
}

std::string narrow_lib(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t state = std::mbstate_t();
  char buf[MB_LEN_MAX];
  for (wchar_t w : text) {
    wchar_t u = unitOf(w);
    if (u == 0) break;
    if (u < 0x80) {
      // Every locale encoding the C library offers is ASCII-compatible.
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u - 0xDC00));  // an escaped foreign byte
    } else {
      // Surrogates outside the escape range also come here: encodeUnit refuses 0xD83D, for
      // example, and "?" is written.
      int r = encodeUnit(u, buf, &state);
      if (r < 0)
        out.push_back('?');
      else
        out.append(buf, static_cast<size_t>(r));
    }
  }
  return out;
}

std::wstring widen_lib(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const char* s = text.data();
  // find returns npos, the largest size_t, when there is no zero byte, so min then picks the whole
  // size.
  size_t len = std::min(text.find('\0'), text.size());
  std::mbstate_t state = std::mbstate_t();
  size_t pos = 0;
  while (pos < len) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++pos;
      continue;
    }
    wchar_t wc = 0;
    size_t r = std::mbrtowc(&wc, s + pos, len - pos, &state);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) {
      // Not valid here (or cut short at the end): keep the byte itself.
      out.push_back(static_cast<wchar_t>(0xDC00 + b));
      state = std::mbstate_t();
      // Only one byte is skipped, so the next may start a valid character. A text cut short after
      // E2 82 gives 0xDCE2, 0xDC82.
      ++pos;
      continue;
    }
    if (static_cast<uint32_t>(wc) > 0xFFFF) {
      // No 16-bit unit holds this character, and its low 16 bits would stand
      // for another one (U+10000 would even end the text). Keep its bytes as
      // they are, like undecodable ones, so that narrowing gives them back.
      for (size_t i = 0; i < r; ++i) {
        unsigned char c = static_cast<unsigned char>(s[pos + i]);
        // Some encodings, such as GB18030, use ASCII bytes inside a longer character. Those stay
        // plain, as narrow_lib turns back only 0xDC80 to 0xDCFF.
        out.push_back(static_cast<wchar_t>(c < 0x80 ? c : 0xDC00 + c));
      }
      pos += r;
      continue;
    }
    out.push_back(unitOf(wc));
    pos += r;
  }
  return out;
}

unsigned long string_toul(const std::wstring& text) {
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  return static_cast<unsigned long>(value);
}

namespace {

std::wstring digits(uint32_t value, int radix) {
  if (radix < 2 || radix > 36) return std::wstring();
  // The longest result is 32 binary digits. Filling runs from the end backwards, and the range
  // constructor needs no terminator.
  wchar_t buf[33];
  int i = 33;
  // The body runs at least once, so 0 gives "0". For 255 in radix 16 it stores "f" twice.
  do {
    uint32_t d = value % static_cast<uint32_t>(radix);
    buf[--i] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + (d - 10));
    value /= static_cast<uint32_t>(radix);
  } while (value != 0);
  return std::wstring(buf + i, buf + 33);
}

}  // namespace

std::wstring string_uito(unsigned value, int radix) { return digits(value, radix); }

std::wstring string_ito(int value, int radix) {
  if (radix == 10 && value < 0) {
    // Negating as unsigned avoids overflow for the smallest int: -2147483648 becomes 2147483648.
    std::wstring d = digits(0u - static_cast<uint32_t>(value), 10);
    return L"-" + d;
  }
  return digits(static_cast<uint32_t>(value), radix);
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t unit : text) {
    unsigned c = static_cast<unsigned>(unit) & 0xFFFFu;
    // This comes before the length is chosen, so a surrogate is written as the three bytes EF BF
    // BD.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For example, 0x0416 gives 0xD0 and then 0x96.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

unsigned long replace_all(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty() || text.empty()) return 0;
  unsigned long count = 0;
  // Equal lengths keep later positions valid, so the text is edited in place.
  if (from.size() == to.size()) {
    for (size_t pos = text.find(from); pos != std::wstring::npos;
         pos = text.find(from, pos + from.size())) {
      text.replace(pos, from.size(), to);
      ++count;
    }
    return count;
  }
  std::vector<size_t> hits;
  for (size_t pos = text.find(from); pos != std::wstring::npos;
       pos = text.find(from, pos + from.size()))
    hits.push_back(pos);
  if (hits.empty()) return 0;
  std::wstring out;
  // "a--b--c" with "--" replaced by "-" has two hits: 7 + 2 - 4 = 5 characters.
  out.reserve(text.size() + hits.size() * to.size() - hits.size() * from.size());
  size_t last = 0;
  for (size_t pos : hits) {
    out.append(text, last, pos - last);
    out.append(to);
    last = pos + from.size();
  }
  out.append(text, last, std::wstring::npos);
  text.swap(out);
  return hits.size();
}
