// The checks behind the two fuzz targets, shared by the libFuzzer programs
// and by the replay test of the ordinary test suite, so that an input that
// once found a fault is fed to exactly the same code without clang.
//
// Each check takes one input, runs the code under test on it inside |work|
// and returns an empty string when every property held, otherwise a short
// account of the first one that failed. Crashes, leaks and sanitizer reports
// are left to the process (libFuzzer and the sanitizers see them directly).
//
// The caller provides |work|, an empty private directory, and points TMPDIR
// at |tmp|, an empty directory of its own, so that the reader's temporary
// files land there and can be counted. Both are empty again when a check
// returns, whatever its outcome. The kit check runs in the process locale,
// which should be a UTF-8 one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tolm8_fuzz {

// The input as a kit file as it stands, then deflated as the unpacked
// content of a kit: open() either fails cleanly (no tables, no handle, no
// temporary file left) or gives acceptable entry names and a temporary file
// whose entries copy() writes byte for byte, 13 for those whose data lie
// beyond it; the temporary file goes with the reader.
std::string check_kit_input(const uint8_t* data, size_t size, const std::filesystem::path& work,
                            const std::filesystem::path& tmp);

// The input as a configuration file: read, written, read again. The reader
// says it read the file whole unless the file holds a zero byte; then it
// says so, and its model is that of the file without the lines that hold
// one. The second model equals the first, writing it again gives the same
// bytes, reading the file twice into one model adds nothing, and the model
// keeps the format's rules (one entry per key, no line feed or zero unit
// anywhere, no "=" in a key, no pair of empty key and empty value, no
// duplicate value within a key), so the writer never refuses it.
// Run once in the C.UTF-8 locale and once in the C locale; the caller's
// locale is restored.
std::string check_config_input(const uint8_t* data, size_t size, const std::filesystem::path& work);

}  // namespace tolm8_fuzz
