#include "tools/kit_inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "install/entry_names.h"
#include "platform/error_codes.h"
#include "platform/json_text.h"
#include "platform/path_parts.h"
#include "platform/text.h"
#include "tools/utf.h"

namespace {

// The diagnosis looks at no more than this much of the unpacked kit; the
// tables of any real kit are far smaller.
constexpr size_t kDiagnosisLimit = 64u << 20;

// Names and paths go into messages as they are; the messages are made safe
// for the terminal as a whole when they are printed (shown()).
std::string in_quotes(const std::wstring& s) { return "\"" + units_to_bytes(s) + "\""; }
std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// What a code of the reader or the file API means, in words.
std::string code_text(unsigned code) {
  switch (code) {
    case error_codes::kNotFound: return "no such file";
    case error_codes::kInvalidHandle: return "invalid handle";
    case error_codes::kDamagedKit: return "damaged kit data";
    case error_codes::kDiskFull: return "not enough room in the temporary directory";
    case error_codes::kTempPathUnknown:
    case error_codes::kTempFileNotMade: return "cannot create a temporary file";
    case error_codes::kInvalidParameter: return "a system error";
    default: return "an unexpected failure";
  }
}

// Why a kit that the reader could not open (|code|, not 13) failed: the
// system's reason when the kit file itself cannot be read, else the code's
// meaning (the temporary directory, where the kit unpacks).
std::string open_failure_reason(const std::string& kitPath, unsigned code) {
  const int fd = ::open(kitPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("cannot read the kit: ") + std::strerror(errno);
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool directory = !regular && S_ISDIR(st.st_mode);
  ::close(fd);
  if (directory) return "cannot read the kit: it is a directory";
  if (!regular) return "cannot read the kit: not a regular file";
  std::wstring tmpDir;
  FileSystem::GetTempPath(tmpDir);
  return code_text(code) + " while unpacking into " + in_quotes(tmpDir);
}

// Why a name cannot be installed, in words.
std::string name_fault_text(kit::NameFault fault) {
  switch (fault) {
    case kit::NameFault::kNone: return std::string();
    case kit::NameFault::kEmpty: return "the name is empty";
    case kit::NameFault::kZeroUnit: return "the name holds a zero character";
    case kit::NameFault::kParentPart:
      return "the name has a \"..\" component and would land outside the templates directory";
    case kit::NameFault::kNoFileName:
      return "the name ends in \".\" or a separator and names a folder, not a file";
    case kit::NameFault::kNotInLocale:
      return "the name holds a code that no UTF-8 character spells (a lone surrogate)";
    case kit::NameFault::kPartTooLong:
      return "a component of the name is longer than " + std::to_string(kit::kMaxNameBytes) +
             " bytes, more than a file name may be";
    case kit::NameFault::kPathTooLong:
      return "the name takes " + std::to_string(kit::kMaxPathBytes - 1) +
             " bytes or more, more than a path below any templates directory may hold";
  }
  return std::string();
}

// The plain form is 19 characters wide for dates with four-digit years, which is the width of the
// date column in list_kit.
std::string utc(const _FILETIME& t, bool iso) {
  time_t seconds = static_cast<time_t>(FileTimeToEpoch(t));
  struct tm tm {};
  gmtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Unpacks up to |limit| bytes of the kit into |out|; |total| gets the whole
// unpacked size. Returns an empty string or the decompressor's complaint.
std::string inflate_prefix(const std::string& path, size_t limit, std::string& out,
                           unsigned long long& total) {
  // Not waiting for a pipe's writer; only a regular file is read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("cannot open the kit: ") + std::strerror(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "cannot read the kit: not a regular file";
  }
  z_stream zs{};
  inflateInit2(&zs, kit::kDeflateWindowBits);
  std::unique_ptr<unsigned char[]> in(new unsigned char[1 << 16]);
  std::unique_ptr<unsigned char[]> block(new unsigned char[1 << 16]);
  std::string complaint;
  total = 0;
  int r = Z_OK;
  bool eof = false;
  while (r == Z_OK) {
    if (zs.avail_in == 0 && !eof) {
      ssize_t n = read(fd, in.get(), 1 << 16);
      if (n < 0) {
        complaint = std::string("cannot read the kit: ") + std::strerror(errno);
        break;
      }
      eof = n == 0;
      zs.next_in = in.get();
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = block.get();
    zs.avail_out = 1 << 16;
    r = inflate(&zs, Z_NO_FLUSH);
    size_t have = (1 << 16) - zs.avail_out;
    total += have;
    if (out.size() < limit)
      out.append(reinterpret_cast<char*>(block.get()), std::min(have, limit - out.size()));
    if (r == Z_BUF_ERROR && eof && zs.avail_in == 0) break;  // the stream stops early
    if (r == Z_BUF_ERROR) r = Z_OK;
  }
  if (r < 0 && r != Z_BUF_ERROR && complaint.empty())
    complaint = std::string("not raw deflate data, or damaged compressed data (") +
                (zs.msg ? zs.msg : "zlib error") + ")";
  inflateEnd(&zs);
  close(fd);
  return complaint;
}

// The unpacked kit as far as a diagnosis reads it (|size| bytes of its
// |total|), and how far the diagnosis has read.
struct TableCursor {
  const unsigned char* bytes;
  size_t size;
  unsigned long long total;
  size_t pos = 0;

  // What to say when the bytes end inside |where|.
  std::string cut(const std::string& where) const {
    return size == total
               ? "the unpacked kit (" + std::to_string(total) + " bytes) ends inside " + where
               : where + " is not within the first " + std::to_string(size) +
                     " bytes; not examined further";
  }
  bool take(uint32_t& value) { return kit::take_u32(bytes, size, pos, value); }
  bool take(std::wstring& text) { return kit::take_string(bytes, size, pos, text); }
};

// Takes the record |where| (its length, then its body) at the cursor: an
// empty string with the body at |body| (|length| bytes), or what is wrong,
// bytes that end inside it told as inside |cutWhere|.
std::string take_record(TableCursor& c, const std::string& where, const std::string& cutWhere,
                        const unsigned char*& body, size_t& length) {
  uint32_t recordLength = 0;
  if (!c.take(recordLength)) return c.cut(cutWhere);
  if (recordLength < kit::kMinRecordLength)
    return where + ": record length " + std::to_string(recordLength) + " is below 4";
  length = recordLength - kit::kFieldSize;
  if (c.size - c.pos < length) return c.cut(cutWhere);
  body = c.bytes + c.pos;
  c.pos += length;
  return std::string();
}

// The description table at the cursor, in either form: an empty string, or
// what is wrong with it.
std::string diagnose_descriptions(TableCursor& c) {
  uint32_t flag = 0;
  if (!c.take(flag)) return c.cut("the format flag");
  if (flag == kit::kFormatSingle) {
    std::wstring s;
    for (const char* what : {"the product name", "the vendor name", "the description file name"})
      if (!c.take(s)) return c.cut(what);
    return std::string();
  }
  uint32_t count = 0;
  if (!c.take(count)) return c.cut("the description count");
  for (uint32_t i = 0; i < count; ++i) {
    const std::string where =
        "description " + std::to_string(i + 1) + " of " + std::to_string(count);
    const unsigned char* body = nullptr;
    size_t length = 0;
    std::string wrong = take_record(c, where, where, body, length);
    if (!wrong.empty()) return wrong;
    kit::Description d;
    if (!kit::parse_description_body(body, length, d))
      return where + ": its strings extend past the end of the record";
  }
  return std::string();
}

// The entry table at the cursor, its records into |entries|: an empty
// string, or what is wrong with it (a record, a name the reader refuses,
// data beyond 4 GiB).
std::string diagnose_entries(TableCursor& c, std::vector<kit::EntryRecord>& entries) {
  uint32_t count = 0;
  if (!c.take(count)) return c.cut("the entry count");
  for (uint32_t i = 0; i < count; ++i) {
    const std::string where = "entry " + std::to_string(i + 1) + " of " + std::to_string(count);
    const unsigned char* body = nullptr;
    size_t length = 0;
    std::string wrong = take_record(c, where, "the entry table at " + where, body, length);
    if (!wrong.empty()) return wrong;
    kit::EntryRecord e;
    if (!kit::parse_entry_body(body, length, e))
      return where + ": its fields extend past the end of the record";
    const kit::NameFault fault = kit::entry_name_format_fault(e.name);
    if (fault == kit::NameFault::kEmpty || fault == kit::NameFault::kZeroUnit)
      return where + ": " + name_fault_text(fault);
    if (fault != kit::NameFault::kNone)
      return where + ": " + in_quotes(e.name) + ": " + name_fault_text(fault);
    if (c.pos + static_cast<unsigned long long>(e.offset) > 0xFFFFFFFFull)
      return where + " (" + in_quotes(e.name) + "): its data lie beyond 4 GiB";
    entries.push_back(std::move(e));
  }
  return std::string();
}

// Why a kit that the reader refused as damaged is damaged: what is wrong in
// its tables (|bytes|, the first bytes of the unpacked kit, whose whole size
// is |total|), or with where its entries' data lie; empty when nothing is
// found.
std::string diagnose_tables(const std::string& bytes, unsigned long long total) {
  if (bytes.empty()) return "the kit unpacks to nothing";
  TableCursor c{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), total};
  std::string wrong = diagnose_descriptions(c);
  if (!wrong.empty()) return wrong;
  std::vector<kit::EntryRecord> entries;
  wrong = diagnose_entries(c, entries);
  if (!wrong.empty()) return wrong;
  // The reader refuses data that end past the unpacked kit (an empty entry
  // misses nothing).
  for (size_t i = 0; i < entries.size(); ++i) {
    const kit::EntryRecord& e = entries[i];
    const unsigned long long at = c.pos + static_cast<unsigned long long>(e.offset);
    if (e.size != 0 && at + e.size > total)
      return "entry " + std::to_string(i + 1) + " of " + std::to_string(entries.size()) + " (" +
             in_quotes(e.name) + "): " + std::to_string(e.size) + " bytes of data at " +
             std::to_string(at) + ", but the unpacked kit ends at " + std::to_string(total);
  }
  return std::string();
}

bool make_dirs(const std::string& path, std::string& error) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create the directory " + in_quotes(part) + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = in_quotes(path) + " is not a directory";
    return false;
  }
  return true;
}

}  // namespace

std::string diagnose_kit(const std::string& kitPath) {
  std::string bytes;
  unsigned long long total = 0;
  std::string complaint = inflate_prefix(kitPath, kDiagnosisLimit, bytes, total);
  // Tables from a stream that failed to decompress are not examined; the decompressor's complaint
  // is the reason given.
  if (!complaint.empty()) return complaint;
  return diagnose_tables(bytes, total);
}

bool open_kit(InstallData& kit, const std::string& kitPath, std::string& error) {
  unsigned code = kit.open(widen_lib(kitPath));
  if (code == 0) return true;
  std::string reason =
      code == error_codes::kDamagedKit ? diagnose_kit(kitPath) : open_failure_reason(kitPath, code);
  error = kitPath + ": " + (reason.empty() ? code_text(code) : reason);
  return false;
}

bool list_kit(const std::string& kitPath, bool json, std::string& error) {
  InstallData kit;
  if (!open_kit(kit, kitPath, error)) return false;
  unsigned long long bytes = 0;
  for (const auto& e : kit.entries) bytes += e.size;
  if (!json) {
    auto field = [](const std::wstring& text) { return shown(in_quotes(text)); };
    std::printf("Descriptions (%zu):\n", kit.descriptions.size());
    for (const auto& d : kit.descriptions)
      std::printf("  %-3s product %s, vendor %s, document %s\n",
                  shown(units_to_bytes(d.langCode)).c_str(), field(d.productName).c_str(),
                  field(d.vendorName).c_str(), field(d.descriptionFile).c_str());
    std::printf("Entries (%zu, %llu bytes):\n", kit.entries.size(), bytes);
    std::printf("  %10s  %-19s  %s\n", "size", "date (UTC)", "name");
    for (const auto& e : kit.entries)
      std::printf("  %10u  %s  %s\n", e.size, utc(e.lastWriteTime, false).c_str(),
                  shown(units_to_bytes(e.name)).c_str());
    return true;
  }
  // One object per line; a surrogate unit, which JSON text cannot hold,
  // becomes U+FFFD.
  auto line = [](const nlohmann::ordered_json& object) {
    std::printf("%s\n", json_line(object).c_str());
  };
  size_t i = 0;
  for (const auto& d : kit.descriptions) {
    nlohmann::ordered_json object;
    object["type"] = "description";
    object["index"] = i++;
    object["lang"] = wide_to_utf8(d.langCode);
    object["product"] = wide_to_utf8(d.productName);
    object["vendor"] = wide_to_utf8(d.vendorName);
    object["document"] = wide_to_utf8(d.descriptionFile);
    line(object);
  }
  i = 0;
  for (const auto& e : kit.entries) {
    nlohmann::ordered_json object;
    object["type"] = "entry";
    object["index"] = i++;
    object["name"] = wide_to_utf8(e.name);
    object["size"] = e.size;
    object["mtime"] = utc(e.lastWriteTime, true);
    object["mtime_epoch"] = FileTimeToEpoch(e.lastWriteTime);
    line(object);
  }
  return true;
}

bool check_kit(const std::string& kitPath, std::string& summary, std::string& error,
               std::vector<std::string>& warnings) {
  InstallData kit;
  if (!open_kit(kit, kitPath, error)) return false;
  long unpacked = FileSystem::SetFilePointer(kit.handle, 0, nullptr, 2);
  const std::string count = std::to_string(kit.entries.size());

  // The installer's own rules, with the shortest target there can be.
  for (size_t i = 0; i < kit.entries.size(); ++i) {
    const kit::NameFault fault =
        kit::entry_name_fault(kit.entries[i].name, kit::kShortestTargetBytes);
    if (fault == kit::NameFault::kNone) continue;
    error = kitPath + ": entry " + std::to_string(i + 1) + " of " + count + " (" +
            in_quotes(kit.entries[i].name) + "): " + name_fault_text(fault);
    return false;
  }

  std::wstring tmpDir, scratch;
  FileSystem::GetTempPath(tmpDir);
  if (FileSystem::GetTempFileName(tmpDir, L"tqc", scratch) != 0) {
    error = "cannot create a scratch file in " + in_quotes(tmpDir);
    return false;
  }
  bool ok = true;
  unsigned long long bytes = 0;
  for (size_t i = 0; i < kit.entries.size() && ok; ++i) {
    const auto& e = kit.entries[i];
    unsigned code = kit.copy(i, scratch);
    if (code == error_codes::kDamagedKit) {
      error = kitPath + ": entry " + std::to_string(i + 1) + " of " + count + " (" +
              in_quotes(e.name) + "): " + std::to_string(e.size) + " bytes of data at " +
              std::to_string(e.offset) + ", but the unpacked kit ends at " +
              std::to_string(unpacked);
      ok = false;
    } else if (code != 0) {
      error = kitPath + ": cannot copy entry " + in_quotes(e.name) + " out to " +
              in_quotes(scratch) + ": " + code_text(code);
      ok = false;
    }
    bytes += e.size;
  }
  unlink(narrow_lib(scratch).c_str());
  if (!ok) return false;

  std::map<std::wstring, int> seen;
  for (const auto& e : kit.entries) {
    if (has_unprintable(e.name))
      warnings.push_back(in_quotes(e.name) +
                         " holds control characters, which a terminal or a file manager may "
                         "act on or hide");
    std::wstring name = e.name;
    replace_all(name, kBadPathSeparator, kPathSeparator);
    if (++seen[name] == 2) warnings.push_back(in_quotes(e.name) + " names more than one entry");
  }
  summary = kitPath + ": ok, " + std::to_string(kit.descriptions.size()) + " descriptions, " +
            count + " entries, " + std::to_string(bytes) + " bytes";
  return true;
}

bool extract_kit(const std::string& kitPath, const std::string& dir, bool verbose,
                 std::string& error) {
  InstallData kit;
  if (!open_kit(kit, kitPath, error)) return false;
  if (!make_dirs(dir, error)) return false;
  for (size_t i = 0; i < kit.entries.size(); ++i) {
    std::wstring name = kit.entries[i].name;
    replace_all(name, kBadPathSeparator, kPathSeparator);
    const std::wstring path = join_path(widen_lib(dir), name);
    const std::string narrow = narrow_lib(path);
    const std::string folder = folder_of(narrow);
    if (folder != "/" && !make_dirs(folder, error)) return false;
    unsigned code = kit.copy(i, path);
    if (code != 0) {
      error = "cannot write " + in_quotes(narrow) + ": " + code_text(code);
      return false;
    }
    if (verbose) std::printf("%s\n", shown(narrow).c_str());
  }
  return true;
}
