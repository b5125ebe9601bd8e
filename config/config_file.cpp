#include "config/config_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/posix_text.h"
#include "platform/regular_file.h"
#include "platform/text.h"

int compare_nocase(const std::wstring& a, const std::wstring& b) {
  return compare_bytes_nocase(narrow_lib(a).c_str(), narrow_lib(b).c_str());
}

namespace {

// The form in which compare_nocase compares |text|.
std::string folded(const std::wstring& text) { return fold_bytes_nocase(narrow_lib(text)); }

// Whether |text| can stand in one line. The conversion keeps the low 16 bits
// of a unit, so a wider character counts by those.
bool fitsOneLine(const std::wstring& text) {
  for (wchar_t c : text) {
    const unsigned unit = static_cast<unsigned>(c) & 0xFFFFu;
    if (unit == L'\n' || unit == 0) return false;
  }
  return true;
}

}  // namespace

size_t ConfigFile::find(const std::wstring& key) const {
  const auto it = m_keyIndex.find(folded(key));
  return it == m_keyIndex.end() ? m_entries.size() : it->second;
}

void ConfigFile::eraseEntry(size_t at) {
  m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
  m_valueIndex.erase(m_valueIndex.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& position : m_keyIndex)
    if (position.second > at) --position.second;
}

const std::vector<std::wstring>* ConfigFile::findValues(const std::wstring& key) const {
  const size_t at = find(key);
  return at == m_entries.size() ? nullptr : &m_entries[at].values;
}

ConfigFile::ValueCounts ConfigFile::countsOf(const std::vector<std::wstring>& values) {
  ValueCounts counts;
  for (const std::wstring& value : values) ++counts[folded(value)];
  return counts;
}

void ConfigFile::setValues(const std::wstring& key, const std::vector<std::wstring>& values) {
  size_t at = find(key);
  if (at != m_entries.size()) {
    if (!values.empty()) {
      m_entries[at].values = values;
      m_valueIndex[at] = countsOf(values);
      return;
    }
    m_keyIndex.erase(folded(m_entries[at].key));
    eraseEntry(at);
  }
  m_keyIndex[folded(key)] = m_entries.size();
  m_entries.push_back(Entry{key, values});
  m_valueIndex.push_back(countsOf(values));
}

void ConfigFile::appendValue(size_t at, const std::wstring& key, const std::wstring& value) {
  if (at == m_entries.size()) {
    m_keyIndex[folded(key)] = at;
    m_entries.push_back(Entry{key, {}});
    m_valueIndex.emplace_back();
  }
  m_entries[at].values.push_back(value);
  ++m_valueIndex[at][folded(value)];
}

bool ConfigFile::addValue(const std::wstring& key, const std::wstring& value) {
  const size_t at = find(key);
  if (at != m_entries.size() && m_valueIndex[at].count(folded(value)) != 0) return false;
  appendValue(at, key, value);
  return true;
}

bool ConfigFile::setValue(const std::wstring& key, const std::wstring& value) {
  const size_t at = find(key);
  if (at != m_entries.size()) {
    Entry& entry = m_entries[at];
    if (entry.values.size() == 1 && folded(entry.values.front()) == folded(value)) return false;
    entry.values.clear();
    m_valueIndex[at].clear();
  }
  appendValue(at, key, value);
  return true;
}

bool ConfigFile::removeValue(const std::wstring& key, const std::wstring& value) {
  const size_t at = find(key);
  if (at == m_entries.size()) return false;
  const std::string form = folded(value);
  ValueCounts& counts = m_valueIndex[at];
  const auto count = counts.find(form);
  if (count == counts.end()) return false;
  std::vector<std::wstring>& values = m_entries[at].values;
  for (auto v = values.begin(); v != values.end(); ++v) {
    if (folded(*v) != form) continue;
    values.erase(v);
    break;
  }
  if (--count->second == 0) counts.erase(count);
  if (values.empty()) {
    m_keyIndex.erase(folded(m_entries[at].key));
    eraseEntry(at);
  }
  return true;
}

bool ConfigFile::canBeWritten() const {
  for (const Entry& entry : m_entries) {
    if (!fitsOneLine(entry.key)) return false;
    for (const std::wstring& value : entry.values)
      if (!fitsOneLine(value)) return false;
  }
  return true;
}

bool ends_lines_with_cr(const ConfigFile& config) {
  long balance = 0;
  for (const ConfigFile::Entry& entry : config.entries()) {
    for (const std::wstring& value : entry.values) {
      const std::wstring& end = value.empty() ? entry.key : value;
      balance += !end.empty() && end.back() == L'\r' ? 1 : -1;
    }
  }
  return balance > 0;
}

void add_value_to_config_file(ConfigFile& config, const std::wstring& key,
                              const std::wstring& value) {
  config.addValue(key, value);
}

FILE* _wfopen(const wchar_t* name, const wchar_t* mode) {
  return std::fopen(narrow_lib(name).c_str(), narrow_lib(mode).c_str());
}

namespace {

// Appends the bytes of |stream| to |bytes| up to its end; false when a read
// error stopped it first.
bool readAll(FILE* stream, std::string& bytes) {
  char chunk[1024];
  for (;;) {
    size_t count = std::fread(chunk, 1, sizeof chunk, stream);
    bytes.append(chunk, count);
    if (count < sizeof chunk) return !std::ferror(stream);
  }
}

// Leaves out every line of |bytes| (with its line feed) that holds a zero
// byte; true when there was one. A line feed or a zero byte is never part
// of a multibyte character in the encodings of the C library, so the lines
// can be cut before decoding.
bool dropLinesWithZeroByte(std::string& bytes) {
  if (bytes.find('\0') == std::string::npos) return false;
  std::string kept;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t end = bytes.find('\n', begin);
    end = end == std::string::npos ? bytes.size() : end + 1;
    if (!std::memchr(bytes.data() + begin, 0, end - begin)) kept.append(bytes, begin, end - begin);
    begin = end;
  }
  bytes.swap(kept);
  return true;
}

// One line without its line feed: the key before the first "=", the value
// after it; a line without "=" is a key with an empty value.
void addLine(ConfigFile& config, const std::wstring& text, size_t begin, size_t end) {
  size_t equals = text.find(L'=', begin);
  if (equals > end) equals = end;
  std::wstring key, value;
  if (equals == end) {
    key.assign(text, begin, end - begin);
  } else {
    key.assign(text, begin, equals - begin);
    value.assign(text, equals + 1, end - equals - 1);
  }
  if (key.empty() && value.empty()) return;
  add_value_to_config_file(config, key, value);
}

}  // namespace

ConfigReadResult read_config_file(const std::wstring& path, ConfigFile& config,
                                  std::string* bytesOut) {
  // Only a regular file is read: a pipe or a device at the path would hold
  // the reader for good (or forever give bytes), so it is left alone like a
  // file that cannot be read.
  RegularFileOpen what = RegularFileOpen::kFailed;
  FILE* stream = open_regular_file_for_reading(path, what);
  if (what == RegularFileOpen::kNotRegular) return kConfigUnreadable;
  if (!stream)
    return AtomicFile::examine(path) == AtomicFile::kTargetMissing ? kConfigMissing
                                                                   : kConfigUnreadable;
  std::string bytes;
  const bool whole = readAll(stream, bytes);
  std::fclose(stream);
  if (bytesOut) *bytesOut = bytes;
  const bool zeroByte = dropLinesWithZeroByte(bytes);

  // Decoded as a whole, so no character is cut at a chunk boundary; bytes
  // the locale cannot decode are kept as escapes that narrow_lib restores.
  std::wstring text = widen_lib(bytes);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(L'\n', begin);
    if (end == std::wstring::npos) end = text.size();
    addLine(config, text, begin, end);
    begin = end + 1;
  }
  if (!whole) return kConfigUnreadable;
  return zeroByte ? kConfigZeroByte : kConfigRead;
}

std::string config_file_text(const ConfigFile& config) {
  std::string text;
  for (const ConfigFile::Entry& entry : config.entries()) {
    const std::string key = narrow_lib(entry.key);
    for (const std::wstring& value : entry.values) {
      text += key;
      text += '=';
      text += narrow_lib(value);
      text += '\n';
    }
  }
  return text;
}

bool write_config_file(const std::wstring& path, const ConfigFile& config) {
  // A line feed in a value would write a setting of its own; nothing that
  // reaches here may do that, whatever its caller checked.
  if (!config.canBeWritten()) return false;
  const std::string text = config_file_text(config);
  // The cause of a failure stays with the thread for the caller that catches.
  auto failed = [&path](int code) {
    FileSystem::ms_lastFailure =
        failure_of_errno(FailureOperation::kWriteFile, path, errno != 0 ? errno : EIO);
    return code;
  };
  AtomicFile file;
  errno = 0;
  // The writer throws an int (1 cannot open, 2 cannot write), which its
  // callers catch.
  // NOLINTBEGIN(hicpp-exception-baseclass)
  if (!file.open(path)) throw failed(1);
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) throw failed(2);
  if (!file.commit()) throw failed(2);
  // NOLINTEND(hicpp-exception-baseclass)
  return true;
}
