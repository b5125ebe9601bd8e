// Making a kit from a directory tree.
#pragma once

#include <string>
#include <vector>

#include "install/kit_format.h"

struct CreateOptions {
  std::string sourceDir;
  std::string kitPath;
  std::vector<kit::Description> descriptions;
  // The single-description form (format flag 0): exactly one description.
  bool single = false;
  int level = 9;
  // -1: on a terminal for large trees; 0 never; 1 always.
  int progress = -1;
};

// The twelve language codes of the setup program, lower case.
extern const char* const kLanguageCodes[12];

// Makes the kit; on failure returns false with a one-line |error| and leaves
// no kit (an existing kit at the path stays as it was).
bool create_kit(const CreateOptions& options, std::string& error);
