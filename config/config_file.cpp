#include "config/config_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/posix_text.h"
#include "platform/text.h"

int compare_nocase(const std::wstring& a, const std::wstring& b) {
  return compare_bytes_nocase(narrow_lib(a).c_str(), narrow_lib(b).c_str());
}

namespace {

bool containsValue(const std::vector<std::wstring>& values, const std::wstring& value) {
  for (const std::wstring& v : values)
    if (compare_nocase(v, value) == 0) return true;
  return false;
}

// Whether |text| can stand in one line. The conversion keeps the low 16 bits
// of a unit, so a wider character counts by those.
bool fitsOneLine(const std::wstring& text) {
  for (wchar_t c : text) {
    const uint16_t unit = static_cast<uint16_t>(c);
    if (unit == L'\n' || unit == 0) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::wstring>* ConfigFile::findValues(const std::wstring& key) const {
  for (const Entry& entry : m_entries)
    if (compare_nocase(entry.key, key) == 0) return &entry.values;
  return nullptr;
}

void ConfigFile::setValues(const std::wstring& key, const std::vector<std::wstring>& values) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (compare_nocase(it->key, key) != 0) continue;
    if (!values.empty()) {
      it->values = values;
      return;
    }
    m_entries.erase(it);
    break;
  }
  m_entries.push_back(Entry{key, values});
}

void ConfigFile::appendValue(Entry* entry, const std::wstring& key, const std::wstring& value) {
  if (entry)
    entry->values.push_back(value);
  else
    m_entries.push_back(Entry{key, {value}});
}

bool ConfigFile::addValue(const std::wstring& key, const std::wstring& value) {
  Entry* found = nullptr;
  for (Entry& entry : m_entries) {
    if (compare_nocase(entry.key, key) != 0) continue;
    if (containsValue(entry.values, value)) return false;
    found = &entry;
  }
  appendValue(found, key, value);
  return true;
}

bool ConfigFile::setValue(const std::wstring& key, const std::wstring& value) {
  Entry* found = nullptr;
  for (Entry& entry : m_entries) {
    if (compare_nocase(entry.key, key) != 0) continue;
    if (entry.values.size() == 1 && compare_nocase(entry.values.front(), value) == 0)
      return false;
    entry.values.clear();
    found = &entry;
  }
  appendValue(found, key, value);
  return true;
}

bool ConfigFile::removeValue(const std::wstring& key, const std::wstring& value) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (compare_nocase(it->key, key) != 0) continue;
    for (auto v = it->values.begin(); v != it->values.end(); ++v) {
      if (compare_nocase(*v, value) != 0) continue;
      it->values.erase(v);
      if (it->values.empty()) m_entries.erase(it);
      return true;
    }
  }
  return false;
}

bool ConfigFile::canBeWritten() const {
  for (const Entry& entry : m_entries) {
    if (!fitsOneLine(entry.key)) return false;
    for (const std::wstring& value : entry.values)
      if (!fitsOneLine(value)) return false;
  }
  return true;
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
  size_t equals = std::find(text.begin() + begin, text.begin() + end, L'=') - text.begin();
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
  // Both modes open a plain byte stream here; the ", ccs=" part selects no
  // conversion (the C library only knows ",ccs=" without the blank).
  FILE* stream = _wfopen(path.c_str(), L"rt, ccs=UNICODE");
  if (!stream) stream = std::fopen(narrow_lib(path).c_str(), "rt, ccs=UTF-8");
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
  AtomicFile file;
  if (!file.open(path)) throw 1;
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) throw 2;
  if (!file.commit()) throw 2;
  return true;
}
