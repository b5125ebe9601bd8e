// The launcher's configuration file (vobrel.cfg): its in-memory model, the
// reader and the writer.
//
// The file is multibyte text in the encoding of the process locale, one
// "key=value" pair per line, split at the first "="; nothing is trimmed,
// there are no comments, sections or escapes. A key may repeat: ConfigFile
// is a multi-map with one entry per key (keys compared by compare_nocase)
// holding the key's values in the order they came.
//
// Everything here runs on the GUI thread; a ConfigFile is owned by its
// caller, is not shared between threads and takes no lock. Only the writer
// throws (an int); allocation failure propagates as std::bad_alloc.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

// Keys of the launcher file. Only the templates location is interpreted by
// this system; the others are named settings of the launcher that survive a
// rewrite of the file as ordinary entries.
inline const wchar_t* const kConfigFileFieldTemplatesLocation = L"ConfigurationTemplatesLocation";
inline const wchar_t* const kConfigFileFieldInstallComponents = L"InstallComponents";
inline const wchar_t* const kConfigFileFieldCommonCfgLocation = L"CommonCfgLocation";
inline const wchar_t* const kConfigFileFieldDistributionFolder = L"DistributiveLocation";
inline const wchar_t* const kConfigFileFieldInstalledFolder = L"InstalledLocation";
inline const wchar_t* const kConfigFileFieldCommonBase = L"CommonInfoBases";
inline const wchar_t* const kConfigFileFieldDefaultVersion = L"DefaultVersion";

// Compares |a| and |b| after narrow_lib with strcasecmp: bytes compared as
// they stand except that letters fold to lower case as the locale classifies
// single bytes (in a UTF-8 locale only the ASCII letters). Negative, zero
// (equal) or positive; a zero unit ends a string. Usable as an ordering.
int compare_nocase(const std::wstring& a, const std::wstring& b);

// An ordered sequence of entries, each a key with its ordered values.
// At most one entry per key; an entry keeps the letter case of the key that
// created it. Keys and values may be empty; an entry may have no values (it
// then writes no line). Copies are deep.
//
// Beside the entries the model keeps an index of their keys and values in
// the form compare_nocase compares (fold_bytes_nocase of the narrow text),
// so that finding a key, and adding a value to it, costs the same however
// many lines the file has: reading a file is linear in its length.
class ConfigFile {
 public:
  struct Entry {
    std::wstring key;
    std::vector<std::wstring> values;
  };

  // The values of the entry whose key equals |key|, or null. The pointer
  // stays valid until the next call that adds or removes an entry.
  const std::vector<std::wstring>* findValues(const std::wstring& key) const;
  // Replaces the values of |key| by |values| (duplicates kept). An existing
  // entry keeps its place and key spelling; with an empty |values| it is
  // removed and an entry |key| with no values goes at the end instead. A new
  // entry goes at the end.
  void setValues(const std::wstring& key, const std::vector<std::wstring>& values);
  // Appends |value| to the entry of |key| (creating it at the end) unless
  // the entry already holds an equal value. True if the value was added.
  bool addValue(const std::wstring& key, const std::wstring& value);
  // Makes |value| the single value of |key|. False, with nothing changed,
  // when the entry already holds exactly one value equal to |value|.
  bool setValue(const std::wstring& key, const std::wstring& value);
  // Removes the first value of |key| equal to |value|, and the entry when it
  // has no values left. True if a value was removed.
  bool removeValue(const std::wstring& key, const std::wstring& value);

  // The entries in the order in which they were created.
  const std::vector<Entry>& entries() const { return m_entries; }
  // True when every key and value can stand in a line of its own: none holds
  // a line feed, which would start another line (another setting), or a
  // zero unit, which would cut it short. A carriage return is an ordinary
  // character of the format and may stand anywhere.
  bool canBeWritten() const;

 private:
  // The folded values of one entry, each with how often it stands there
  // (setValues keeps duplicates).
  using ValueCounts = std::unordered_map<std::string, size_t>;

  static ValueCounts countsOf(const std::vector<std::wstring>& values);
  // The position of the entry whose key equals |key|, or m_entries.size().
  size_t find(const std::wstring& key) const;
  // Appends |value| to the entry at |at|, or a new entry of |key| when |at|
  // is m_entries.size().
  void appendValue(size_t at, const std::wstring& key, const std::wstring& value);
  // Removes the entry at |at| and renumbers the index.
  void eraseEntry(size_t at);

  std::vector<Entry> m_entries;
  std::unordered_map<std::string, size_t> m_keyIndex;  // folded key -> position
  std::vector<ValueCounts> m_valueIndex;               // per entry, in its order
};

// True when more of the lines that |config| holds ended in CR LF than in a
// line feed alone, as in a file written on a system with CR LF line ends.
// Read with the format's rules, such a line's carriage return ends its value
// (or its key, on a line without "=" or with nothing after it), and the
// writer writes it back; a line added to that file takes one too.
bool ends_lines_with_cr(const ConfigFile& config);

// config.addValue(key, value), result dropped.
void add_value_to_config_file(ConfigFile& config, const std::wstring& key,
                              const std::wstring& value);

// What read_config_file found. Only after kConfigRead does |config| hold the
// whole file, so that writing it back loses nothing (kConfigMissing: there
// is nothing to lose).
enum ConfigReadResult {
  kConfigRead = 0,        // read to its end; every line is in |config|
  kConfigMissing = 1,     // nothing at the path (a dangling link too); |config| unchanged
  kConfigUnreadable = 2,  // something is there but could not be opened or read to its
                          // end (no permission, not a regular file); the lines read
                          // before a read error are in |config|
  kConfigZeroByte = 3,    // read to its end, but it holds a zero byte: every line that
                          // holds one is left out, the other lines are in |config|
};

// Adds the lines of the file at |path| to |config| (not cleared first, so a
// second file merges into the first) and says how far that went; no outcome
// is an error for the reader. Only a regular file (or a link to one) is
// opened: anything else at the path (a pipe, a device, a directory) is never
// read or waited for and counts as kConfigUnreadable. A line holding a zero byte is not a line of
// this format (a damaged or foreign file): it is left out, and the lines
// after it are read as usual. Bytes that are not valid in the locale's
// encoding are kept (see widen_lib) and written back unchanged. |bytes|,
// when not null, receives every byte read from the file (the lines left out
// too); it is left empty when nothing could be opened.
ConfigReadResult read_config_file(const std::wstring& path, ConfigFile& config,
                                  std::string* bytes = nullptr);

// The bytes write_config_file writes for |config|: for every value of every
// entry one line "key=value" and a line feed, in the locale's encoding.
std::string config_file_text(const ConfigFile& config);

// Replaces the file at |path| with the content of |config|: for every value
// of every entry one line "key=value" and a line feed. The new content goes
// to a new file beside the old one that takes its place only when all of it
// reached the disk, so on any failure the old file is left as it was. A
// file the process may not write in place is not replaced (see AtomicFile).
// False, with nothing touched, when |config| cannot be written as lines
// (ConfigFile::canBeWritten); true when the file was written. Throws the
// int 1 when the file cannot be created and the int 2 when writing,
// flushing or closing fails, the cause (write-file, |path|, the errno) then
// the thread's last failure (FileSystem::GetLastFailure).
bool write_config_file(const std::wstring& path, const ConfigFile& config);

// fopen with |name| and |mode| converted by narrow_lib; the stream or null.
FILE* _wfopen(const wchar_t* name, const wchar_t* mode);
