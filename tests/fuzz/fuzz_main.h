// The process set-up of both libFuzzer programs: a UTF-8 locale and a
// private scratch directory (work/ for the inputs, tmp/ named by TMPDIR for
// the reader's temporary files), removed when the process ends normally.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/scoped.h"

namespace tolm8_fuzz {

struct FuzzScratch {
  tolm8_test::IsolatedTempDir dir;
  std::filesystem::path work;
};

// Made on the first call; a failure to make it ends the process, since no
// input could be checked.
inline FuzzScratch& fuzz_scratch() {
  static std::unique_ptr<FuzzScratch> s_scratch;
  if (!s_scratch) {
    if (!std::setlocale(LC_ALL, "C.UTF-8")) {
      std::fprintf(stderr, "fuzz: the C.UTF-8 locale is missing\n");
      std::abort();
    }
    s_scratch = std::make_unique<FuzzScratch>();
    if (!s_scratch->dir.ok()) {
      std::fprintf(stderr, "fuzz: cannot make a scratch directory\n");
      std::abort();
    }
    s_scratch->work = s_scratch->dir.path() / "work";
    std::filesystem::create_directories(s_scratch->work);
  }
  return *s_scratch;
}

// A failed property is a finding: libFuzzer keeps the input when the
// process aborts.
inline void fail_on(const std::string& result) {
  if (result.empty()) return;
  std::fprintf(stderr, "fuzz: property failed: %s\n", result.c_str());
  std::abort();
}

}  // namespace tolm8_fuzz
