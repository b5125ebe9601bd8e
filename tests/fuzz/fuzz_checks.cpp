#include "tests/fuzz/fuzz_checks.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "install/install_data.h"
#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

namespace tolm8_fuzz {

namespace fs = std::filesystem;

namespace {

// A kit may claim any number of entries over a large unpacked file; copying
// all of them could take minutes. The first entries, up to this many bytes
// actually read, show whether copy() works.
constexpr size_t kMaxCopies = 64;
constexpr uint64_t kMaxCopiedBytes = uint64_t{8} << 20;

std::wstring wide(const fs::path& path) { return widen_lib(path.string()); }

// The file API with one difference: a file is removed with unlink instead of
// a child "rm -f". Every open() removes its temporary file, and starting a
// process for it would make the fuzzer several times slower; the removal
// itself is not what is under test here.
struct FuzzFileSystem : FileSystem {
  static unsigned DeleteFile(const std::wstring& path) {
    ::unlink(narrow_lib(path).c_str());
    return 0;
  }
};

using FuzzedKit = config::InstallData<LZCompressor, FuzzFileSystem>;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); ++it)
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void empty_directory(const fs::path& dir) {
  std::error_code ignored;
  for (const std::string& name : names_in(dir)) fs::remove_all(dir / name, ignored);
}

std::string printable(const std::wstring& text) { return narrow_lib(text); }

// One open() of the kit file |kit|; |unpacked| is the expected content of
// the temporary file when known (the deflated form), else null.
std::string check_open(const fs::path& kit, const std::string* unpacked, const fs::path& work,
                       const fs::path& tmp, const char* form) {
  const std::string where = std::string(form) + ": ";
  {
    FuzzedKit data;
    const unsigned code = data.open(wide(kit));
    const std::vector<std::string> temporaries = names_in(tmp);
    if (code != 0) {
      if (!data.entries.empty()) return where + "entries kept after a failed open";
      if (data.handle != kInvalidHandle) return where + "handle open after a failed open";
      if (!data.tempPath.empty()) return where + "temporary path kept after a failed open";
      if (!temporaries.empty()) return where + "temporary file left after a failed open";
      if (unpacked && code != 13)
        return where + "unexpected code " + std::to_string(code) + " for a well-formed stream";
      return std::string();
    }

    if (data.handle == kInvalidHandle) return where + "no handle after a successful open";
    if (temporaries.size() != 1) return where + "not exactly one temporary file";
    if (data.tempPath != wide(tmp / temporaries.front()))
      return where + "temporary path is not the file in the temporary directory";
    const std::string content = tolm8_test::read_file(tmp / temporaries.front());
    if (unpacked && content != *unpacked)
      return where + "temporary file differs from the unpacked input";
    for (const config::InstallEntry& e : data.entries)
      if (!kit::is_acceptable_entry_name(e.name))
        return where + "unacceptable entry name " + printable(e.name);

    const fs::path out = work / "copy.out";
    uint64_t budget = kMaxCopiedBytes;
    for (size_t i = 0; i < data.entries.size() && i < kMaxCopies; ++i) {
      const config::InstallEntry& e = data.entries[i];
      const uint64_t end = uint64_t{e.offset} + e.size;
      const uint64_t reads =
          e.offset < content.size() ? std::min<uint64_t>(e.size, content.size() - e.offset) : 0;
      if (reads > budget) break;
      budget -= reads;
      // An opened kit has all its data: open() refuses data that end past
      // the unpacked kit (an empty entry misses nothing, wherever it points).
      if (e.size != 0 && end > content.size())
        return where + "entry " + std::to_string(i) + " opened with data past the end";
      const unsigned copied = data.copy(i, wide(out));
      if (copied != 0)
        return where + "copy of entry " + std::to_string(i) + " gave " + std::to_string(copied);
      if (tolm8_test::read_file(out) !=
          (e.size == 0 ? std::string() : content.substr(e.offset, e.size)))
        return where + "copy of entry " + std::to_string(i) + " wrote other bytes";
    }
    std::error_code ignored;
    fs::remove(out, ignored);
  }
  if (!names_in(tmp).empty()) return where + "temporary file left after the reader went";
  return std::string();
}

bool same_model(const ConfigFile& a, const ConfigFile& b, std::string& why) {
  const auto& x = a.entries();
  const auto& y = b.entries();
  if (x.size() != y.size()) {
    why = std::to_string(x.size()) + " entries became " + std::to_string(y.size());
    return false;
  }
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].key != y[i].key) {
      why = "key " + std::to_string(i) + " \"" + printable(x[i].key) + "\" became \"" +
            printable(y[i].key) + "\"";
      return false;
    }
    if (x[i].values != y[i].values) {
      why = "values of key \"" + printable(x[i].key) + "\" changed";
      return false;
    }
  }
  return true;
}

// Keys and values as the comparison sees them: the narrow bytes with the
// ASCII letters folded (what strcasecmp does in a UTF-8 locale).
std::string folded(const std::wstring& text) {
  std::string bytes = narrow_lib(text);
  for (char& c : bytes)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return bytes;
}

std::string check_rules(const ConfigFile& config) {
  std::set<std::string> keys;
  for (const ConfigFile::Entry& entry : config.entries()) {
    const std::string key = printable(entry.key);
    if (!keys.insert(folded(entry.key)).second) return "two entries for key \"" + key + "\"";
    if (entry.key.find_first_of(L"=\n") != std::wstring::npos)
      return "key \"" + key + "\" holds \"=\" or a line feed";
    if (entry.values.empty()) return "key \"" + key + "\" read without a value";
    std::set<std::string> values;
    if (entry.key.find(L'\0') != std::wstring::npos) return "key \"" + key + "\" holds a zero unit";
    for (const std::wstring& value : entry.values) {
      if (value.find(L'\n') != std::wstring::npos) return "value holds a line feed";
      if (value.find(L'\0') != std::wstring::npos) return "value holds a zero unit";
      if (entry.key.empty() && value.empty()) return "empty key with empty value";
      if (!values.insert(folded(value)).second)
        return "duplicate value \"" + printable(value) + "\" of key \"" + key + "\"";
    }
  }
  return std::string();
}

// |bytes| without the lines (each with its line feed) that hold a zero byte.
std::string without_zero_lines(const std::string& bytes) {
  std::string kept;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t end = bytes.find('\n', begin);
    end = end == std::string::npos ? bytes.size() : end + 1;
    const std::string line = bytes.substr(begin, end - begin);
    if (line.find('\0') == std::string::npos) kept += line;
    begin = end;
  }
  return kept;
}

// Writes |config| to |path|; empty, or what went wrong.
std::string write_model(const fs::path& path, const ConfigFile& config, const char* which) {
  try {
    if (!write_config_file(wide(path), config))
      return std::string(which) + " write refused a model the reader made";
  } catch (int code) {
    return std::string(which) + " write threw " + std::to_string(code);
  }
  return std::string();
}

std::string check_config_files(const fs::path& input, const fs::path& work) {
  ConfigFile first;
  const ConfigReadResult firstRead = read_config_file(wide(input), first);
  std::string why = check_rules(first);
  if (!why.empty()) return "read: " + why;

  ConfigFile twice;
  read_config_file(wide(input), twice);
  read_config_file(wide(input), twice);
  if (!same_model(first, twice, why)) return "reading the file twice: " + why;

  // A line with a zero byte is left out, and only that line: the file is
  // then read as if it had never been there, but not reported as read whole.
  const std::string bytes = tolm8_test::read_file(input);
  const bool zero = bytes.find('\0') != std::string::npos;
  if (firstRead != (zero ? kConfigZeroByte : kConfigRead))
    return "read as " + std::to_string(firstRead) + (zero ? " with" : " without") + " a zero byte";
  const fs::path clean = work / "clean.cfg";
  if (zero) {
    if (!tolm8_test::write_file(clean, without_zero_lines(bytes))) return "cannot write clean.cfg";
    ConfigFile cleanModel;
    if (read_config_file(wide(clean), cleanModel) != kConfigRead)
      return "the lines without a zero byte were not read whole";
    if (!same_model(cleanModel, first, why))
      return "lines with a zero byte took others along: " + why;
  }

  const fs::path once = work / "written.cfg";
  const fs::path again = work / "rewritten.cfg";
  why = write_model(once, first, "first");
  if (!why.empty()) return why;
  ConfigFile second;
  if (read_config_file(wide(once), second) != kConfigRead)
    return "the written file was not read whole";
  if (!same_model(first, second, why)) return "read back: " + why;
  why = write_model(again, second, "second");
  if (!why.empty()) return why;
  if (tolm8_test::read_file(once) != tolm8_test::read_file(again))
    return "writing the model read back gave other bytes";
  std::vector<std::string> expected = {input.filename().string(), again.filename().string(),
                                       once.filename().string()};
  if (zero) expected.push_back(clean.filename().string());
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  if (names_in(work) != sorted) return "the writer left other files behind";
  return std::string();
}

}  // namespace

std::string check_kit_input(const uint8_t* data, size_t size, const fs::path& work,
                            const fs::path& tmp) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const fs::path kit = work / "input.dkx";
  std::string result;
  if (!tolm8_test::write_file(kit, bytes)) {
    result = "cannot write the input";
  } else {
    result = check_open(kit, nullptr, work, tmp, "raw");
    if (result.empty()) {
      if (!tolm8_test::write_file(kit, tolm8_test::deflate_raw(bytes)))
        result = "cannot write the deflated input";
      else
        result = check_open(kit, &bytes, work, tmp, "deflated");
    }
  }
  empty_directory(work);
  empty_directory(tmp);
  return result;
}

std::string check_config_input(const uint8_t* data, size_t size, const fs::path& work) {
  const fs::path input = work / "input.cfg";
  std::string result;
  if (!tolm8_test::write_file(input, std::string(reinterpret_cast<const char*>(data), size))) {
    result = "cannot write the input";
  } else {
    // The launcher's files are read in the user's locale, which may well be
    // the plain C one (no LANG at all), where every byte above 127 is one
    // the conversion cannot decode.
    for (const char* locale : {"C.UTF-8", "C"}) {
      tolm8_test::ScopedLocale scoped(locale);
      if (!scoped.ok()) {
        result = std::string("locale ") + locale + " missing";
        break;
      }
      result = check_config_files(input, work);
      if (!result.empty()) {
        result = std::string(locale) + ": " + result;
        break;
      }
      std::error_code ignored;
      for (const char* name : {"written.cfg", "rewritten.cfg", "clean.cfg"})
        fs::remove(work / name, ignored);
    }
  }
  empty_directory(work);
  return result;
}

}  // namespace tolm8_fuzz
