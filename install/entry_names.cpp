#include "install/entry_names.h"

#include "install/rollback.h"
#include "platform/text.h"

namespace kit {

namespace {

// The parts and the whole of |name| measured where every unit is ASCII (and
// not zero): every locale's encoding spells it byte for byte, so nothing
// needs converting. False when a unit is not.
bool ascii_name_fault(const std::wstring& name, size_t targetBytes, NameFault& fault) {
  for (const wchar_t unit : name)
    if (unit <= 0 || unit >= 0x80) return false;
  size_t part = 0;
  for (const wchar_t unit : name) {
    part = unit == L'/' || unit == L'\\' ? 0 : part + 1;
    if (part > kMaxNameBytes) {
      fault = NameFault::kPartTooLong;
      return true;
    }
  }
  fault = targetBytes + name.size() >= kMaxPathBytes ? NameFault::kPathTooLong : NameFault::kNone;
  return true;
}

}  // namespace

NameFault entry_name_fault(const std::wstring& stored, size_t targetBytes) {
  const NameFault format = entry_name_format_fault(stored);
  if (format != NameFault::kNone) return format;
  NameFault ascii = NameFault::kNone;
  if (ascii_name_fault(stored, targetBytes, ascii)) return ascii;
  std::wstring name = stored;
  replace_all(name, kBadPathSeparator, kPathSeparator);
  const std::string narrow = narrow_lib(name);
  if (widen_lib(narrow) != name) return NameFault::kNotInLocale;
  // No multibyte encoding of the C library uses the byte of "/" inside a
  // character, so the parts can be measured on the narrow text.
  size_t start = 0;
  for (;;) {
    size_t end = narrow.find('/', start);
    if (end == std::string::npos) end = narrow.size();
    if (end - start > kMaxNameBytes) return NameFault::kPartTooLong;
    if (end == narrow.size()) break;
    start = end + 1;
  }
  if (targetBytes + narrow.size() >= kMaxPathBytes) return NameFault::kPathTooLong;
  return NameFault::kNone;
}

unsigned entry_name_code(NameFault fault) {
  return fault == NameFault::kPartTooLong || fault == NameFault::kPathTooLong
             ? error_codes::kInvalidParameter
             : error_codes::kDamagedKit;
}

}  // namespace kit
