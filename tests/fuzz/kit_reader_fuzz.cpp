// libFuzzer target: the kit reader on arbitrary bytes, raw and deflated.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/fuzz_main.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tolm8_fuzz::fuzz_scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolm8_fuzz::FuzzScratch& scratch = tolm8_fuzz::fuzz_scratch();
  tolm8_fuzz::fail_on(tolm8_fuzz::check_kit_input(data, size, scratch.work, scratch.dir.tmp()));
  return 0;
}
