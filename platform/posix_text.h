// Text services of the C library for the layers above the platform, which
// include no system header themselves: the shell's word expansion and the
// case-insensitive comparison of byte strings. Any thread; both depend on
// the process locale, which is set once at start-up.
#pragma once

#include <string>

// Expands |word| as the shell would (wordexp(3) without flags: tilde,
// variables, command substitution, field splitting) and stores the first
// resulting word in |first|. False, with |first| unchanged, when the
// expansion fails or gives no word.
bool expand_first_word(const char* word, std::string& first);

// strcasecmp(3) of |a| and |b|: bytes compared as they stand except that
// letters fold to lower case as the locale classifies single bytes.
// Negative, zero (equal) or positive.
int compare_bytes_nocase(const char* a, const char* b);

// The form in which compare_bytes_nocase sees |text|: every byte folded to
// lower case as the locale classifies single bytes. Two texts compare equal
// exactly when their folded forms are equal, so the form can key an index.
std::string fold_bytes_nocase(const std::string& text);
