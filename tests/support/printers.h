// Equality and GoogleTest printers for the plain records that tests compare
// whole: one EXPECT_EQ for the record, and a failure shows every field of
// both sides. Free of GoogleTest (PrintTo is found by argument lookup).
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include "core/memory_manager.h"
#include "install/kit_format.h"

namespace tolm8_test {

// |text| with every unit outside printable ASCII written as \uXXXX.
inline std::string printable(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit) & 0xFFFF);
      out += escape;
    }
  }
  return out;
}

}  // namespace tolm8_test

namespace kit {

inline bool operator==(const Description& a, const Description& b) {
  return a.langCode == b.langCode && a.productName == b.productName &&
         a.vendorName == b.vendorName && a.descriptionFile == b.descriptionFile;
}

inline void PrintTo(const Description& d, std::ostream* out) {
  *out << "{lang \"" << tolm8_test::printable(d.langCode) << "\", product \""
       << tolm8_test::printable(d.productName) << "\", vendor \""
       << tolm8_test::printable(d.vendorName) << "\", document \""
       << tolm8_test::printable(d.descriptionFile) << "\"}";
}

}  // namespace kit

namespace morv {

inline bool operator==(const MemoryStatistics& a, const MemoryStatistics& b) {
  return a.liveBlocks == b.liveBlocks && a.liveBytes == b.liveBytes;
}

inline void PrintTo(const MemoryStatistics& s, std::ostream* out) {
  *out << "{" << s.liveBlocks << " live blocks, " << s.liveBytes << " live bytes}";
}

}  // namespace morv
