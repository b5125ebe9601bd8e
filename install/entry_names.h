// The rules an entry's name must meet to be installed here: those of the kit
// format (install/kit_format.h), then its spelling in the locale's encoding
// and the system's limits on file names and paths. The installer applies them
// to every entry before anything is done for it, and tolm8-kit check to every
// entry of a kit, through this one function, so that the checker passes
// exactly the names the installer takes. Depends on the process locale only;
// any thread.
#pragma once

#include <cstddef>
#include <string>

#include "install/kit_format.h"

namespace kit {

// The longest file name (one part of a path) in bytes, and the size of the
// longest path with its terminating zero byte, as the kernel takes them
// (NAME_MAX and PATH_MAX): a path must be shorter.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxPathBytes = 4096;

// The bytes of the shortest target a kit can be installed below ("/"): what
// a checker that knows no target counts.
constexpr size_t kShortestTargetBytes = 1;

// The first fault of the entry name |name| (as stored, "\\" or "/"
// separated) installed below a target whose path takes |targetBytes| bytes in
// the locale's encoding, the separator that ends it included; kNone when the
// entry can be installed there. The name must survive narrow_lib and widen_lib
// unchanged (a lone surrogate, or a Cyrillic name in the C locale, does not),
// none of its parts may take more than kMaxNameBytes bytes, and the whole path
// must take fewer than kMaxPathBytes.
NameFault entry_name_fault(const std::wstring& name, size_t targetBytes);

// The installer's code for |fault| (not kNone): 13, damaged kit data, for a
// name that is wrong in itself or cannot be spelled here; 87, the system's
// code for a name too long, for a part or a path beyond the limits.
unsigned entry_name_code(NameFault fault);

}  // namespace kit
