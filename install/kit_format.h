// The distribution kit format, defined once for the reader and for tolm8-kit.
//
// A kit file is one raw deflate stream (no zlib or gzip header, no checksum
// trailer). Unpacked, it holds, with every integer unsigned 32-bit
// little-endian and every string a 32-bit count n of UTF-16LE code units
// followed by those 2n bytes (no terminator):
//
//   format flag                 0: one description without language code
//                               (product, vendor, document strings follow),
//                               anything else: description count D, then D
//                               description records
//   description record          record length L (counting its own 4 bytes),
//                               then language, product, vendor, document
//   entry count E, then E entry records
//   entry record                record length L, name, last-write time low
//                               and high half (FILETIME ticks), data offset
//                               (from the end of the entry table), data size
//   data                        the entries' bytes, at their offsets
//
// Records may carry bytes after their last field; readers skip them.
//
// Everything here is pure: it builds and takes apart byte strings in memory
// and touches no file. Wide strings hold one 16-bit code unit per wchar_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

// Format flags. A reader treats every non-zero value as kFormatTable.
constexpr uint32_t kFormatSingle = 0;
constexpr uint32_t kFormatTable = 1;

// The language code of the one description of a kFormatSingle kit.
inline const std::wstring kSingleDescriptionLanguage = L"en";

// Size of every integer field and of a string's count.
constexpr uint32_t kFieldSize = 4;
// A record length counts its own field, so no record is shorter than this.
constexpr uint32_t kMinRecordLength = kFieldSize;
// Bytes of an entry record after its name: time low, time high, offset, size.
constexpr uint32_t kEntryTailSize = 4 * kFieldSize;

// zlib window bits of the kit's raw deflate stream.
constexpr int kDeflateWindowBits = -15;

// One description: language code, product name, vendor name and the name of
// the description document (relative to the templates directory; may be
// empty).
struct Description {
  std::wstring langCode;
  std::wstring productName;
  std::wstring vendorName;
  std::wstring descriptionFile;
};

// One entry as stored: name relative to the templates directory ("/" or "\\"
// separators), last-write time in FILETIME ticks, data offset and size.
struct EntryRecord {
  std::wstring name;
  uint32_t timeLow = 0;
  uint32_t timeHigh = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

inline uint32_t get_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void put_u32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
}

// Appends |text| as a counted UTF-16LE string; each wchar_t is one unit (its
// low 16 bits).
inline void put_string(std::string& out, const std::wstring& text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  for (wchar_t w : text) {
    uint32_t unit = static_cast<uint32_t>(w) & 0xFFFF;
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

// Takes a u32 at |pos| of |data|[0, |size|) and advances |pos|; false (|pos|
// unchanged) when the field does not fit.
inline bool take_u32(const unsigned char* data, size_t size, size_t& pos, uint32_t& value) {
  if (pos > size || size - pos < kFieldSize) return false;
  value = get_u32(data + pos);
  pos += kFieldSize;
  return true;
}

// Takes a counted string at |pos|; false when the count or the units extend
// past |size|. Never allocates more than the units actually present.
inline bool take_string(const unsigned char* data, size_t size, size_t& pos, std::wstring& text) {
  size_t at = pos;
  uint32_t count = 0;
  if (!take_u32(data, size, at, count)) return false;
  if ((size - at) / 2 < count) return false;
  text.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    text[i] = static_cast<wchar_t>(data[at] | (data[at + 1] << 8));
    at += 2;
  }
  pos = at;
  return true;
}

// The body of a description record (the bytes after its length field).
inline bool parse_description_body(const unsigned char* body, size_t size, Description& d) {
  size_t pos = 0;
  return take_string(body, size, pos, d.langCode) && take_string(body, size, pos, d.productName) &&
         take_string(body, size, pos, d.vendorName) &&
         take_string(body, size, pos, d.descriptionFile);
}

// The body of an entry record (the bytes after its length field).
inline bool parse_entry_body(const unsigned char* body, size_t size, EntryRecord& e) {
  size_t pos = 0;
  return take_string(body, size, pos, e.name) && take_u32(body, size, pos, e.timeLow) &&
         take_u32(body, size, pos, e.timeHigh) && take_u32(body, size, pos, e.offset) &&
         take_u32(body, size, pos, e.size);
}

// Appends a whole record (length field and |body|).
inline void put_record(std::string& out, const std::string& body) {
  put_u32(out, static_cast<uint32_t>(body.size() + kFieldSize));
  out += body;
}

inline void put_description_record(std::string& out, const Description& d) {
  std::string body;
  put_string(body, d.langCode);
  put_string(body, d.productName);
  put_string(body, d.vendorName);
  put_string(body, d.descriptionFile);
  put_record(out, body);
}

inline void put_entry_record(std::string& out, const EntryRecord& e) {
  std::string body;
  put_string(body, e.name);
  put_u32(body, e.timeLow);
  put_u32(body, e.timeHigh);
  put_u32(body, e.offset);
  put_u32(body, e.size);
  put_record(out, body);
}

// The description part of a kFormatSingle kit: flag, product, vendor, document.
inline void put_single_description(std::string& out, const Description& d) {
  put_u32(out, kFormatSingle);
  put_string(out, d.productName);
  put_string(out, d.vendorName);
  put_string(out, d.descriptionFile);
}

// Why an entry's name cannot be installed. The first four are faults of the
// kit itself, found when it is opened; the others depend on the system the
// kit is installed on (see install/entry_names.h).
enum class NameFault {
  kNone,
  kEmpty,        // the name is empty
  kZeroUnit,     // it holds a zero unit
  kParentPart,   // a ".." part, which would lead out of the templates directory
  kNoFileName,   // its last part is "." or empty (it ends in a separator): it names a folder
  kNotInLocale,  // the locale's encoding cannot spell it exactly
  kPartTooLong,  // one of its parts is longer than a file name may be
  kPathTooLong,  // below the target it makes a path longer than the system takes
};

// Entry names decide where files go, so they are checked like any other
// damaged data. After "\\" becomes "/", a name is refused when it is empty,
// holds a zero unit (paths are cut there on their way to the system, so
// "..<zero>x" would become ".."), has a ".." part, or when its last part is
// "." or empty: such an entry would name a folder (the target itself, for
// "." or "/"), never a file. A leading "/" and "." or empty parts before the
// last are harmless: names are always joined below the target directory.
inline NameFault entry_name_format_fault(const std::wstring& name) {
  if (name.empty()) return NameFault::kEmpty;
  if (name.find(L'\0') != std::wstring::npos) return NameFault::kZeroUnit;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && name[end] != L'/' && name[end] != L'\\') ++end;
    const size_t length = end - start;
    if (length == 2 && name[start] == L'.' && name[start + 1] == L'.')
      return NameFault::kParentPart;
    if (end == name.size())
      return length == 0 || (length == 1 && name[start] == L'.') ? NameFault::kNoFileName
                                                                 : NameFault::kNone;
    start = end + 1;
  }
}

inline bool is_acceptable_entry_name(const std::wstring& name) {
  return entry_name_format_fault(name) == NameFault::kNone;
}

}  // namespace kit
