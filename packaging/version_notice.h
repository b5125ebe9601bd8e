// What every program of the project prints after its name and version line
// in --version, in the GNU form: the copyright, the licence in one line, and
// the free-software and warranty lines. The licence is the one of LICENSE at
// the root.
#pragma once

inline constexpr char kVersionNotice[] =
    "Copyright (C) 2026 the tolm8-setup developers\n"
    "License MIT: the MIT (Expat) licence <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
