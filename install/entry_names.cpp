#include "install/entry_names.h"

#include "install/rollback.h"
#include "platform/text.h"

namespace kit {

NameFault entry_name_fault(const std::wstring& stored, size_t targetBytes) {
  const NameFault format = entry_name_format_fault(stored);
  if (format != NameFault::kNone) return format;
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
