// The process locale, set once at the start of main before any text
// conversion and before a second thread exists.
#pragma once

// Sets every category from the environment. When the character type
// category then is the C or POSIX locale (LANG=C, LC_ALL=C, or nothing set),
// only that category is switched to a UTF-8 locale that exists (C.UTF-8
// first): in the C locale every character beyond ASCII would narrow to "?",
// and distinct kit names would land in one file. The messages category, and
// with it the interface language, stays as the environment set it. Returns
// the name of the UTF-8 locale taken, or null when none was needed or none
// exists.
const char* set_process_locale();
