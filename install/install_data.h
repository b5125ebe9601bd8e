// The distribution kit reader.
//
// InstallData opens a kit once: it unpacks the whole raw deflate stream into
// a fresh temporary file ("tqx" prefix, in the temporary directory), reads the
// description and entry tables into memory and keeps the temporary file open,
// so that the installation run can copy any entry into place with copy().
// The object owns the temporary file: destroying it (or opening another kit)
// closes the file and removes it.
//
// The reader is a class template over a compression policy (LZCompressor,
// which unpacks one file into another) and a file-system policy (FileSystem,
// whose static operations it calls); tests substitute a fault-injecting
// file-system policy. Error codes are those of the file API, plus 13 for a
// damaged kit.
//
// Threads: open() runs on the main thread before the installation worker
// exists (while it unpacks, a helper thread of its own writes the unpacked
// blocks; it has ended when open() returns); copy() runs on the worker only,
// one copy at a time (it uses the shared buffer and the position of handle).
// The main thread reads the tables before the worker starts and again only
// after it has reported the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/kit_format.h"
#include "platform/file_system.h"

// The compression policy: raw deflate (zlib, window bits -15). Has no data.
class LZCompressor {
 public:
  // Output block of one decompression pass. Two of them alternate: one is
  // filled while the other is written by a second thread. Larger than the
  // 32 KiB of old: fewer, larger writes cost the decompressor less.
  static constexpr unsigned kBufferSize = 262144;

  // Unpacks the raw deflate file |source| into |target| (created if missing,
  // cut to the unpacked length). The source is mapped read-only; the blocks
  // are written to |target| on a second thread while the next one is
  // unpacked (in the calling thread alone when no thread can be started).
  // The free space of |target|'s file system is looked at before each block:
  // a block that would leave less than the smaller of 16 MiB and a tenth of
  // that file system's size is not written, and the unpack ends with 112
  // (install_codes::kDiskFull), so that a small kit that inflates to far more
  // never fills the temporary directory. Returns 0, 112, 13 when the
  // compressed data are damaged, or the file API's code when a file cannot be
  // opened, mapped or written. A stream that simply stops early is not an
  // error here: |target| then holds what could be unpacked.
  unsigned unpack(const std::wstring& source, const std::wstring& target) const;

  // Packing is not supported: always 1 (kits are made by tolm8-kit).
  unsigned pack(const std::wstring& source, const std::wstring& target) const;
};

namespace config {

// One per-language description of the kit: language code ("en", "ru", ...),
// product name, vendor name, description document relative to the templates
// directory (may be empty).
using InstallDescription = kit::Description;

// One file of the kit.
struct InstallEntry {
  // Path relative to the templates directory, "\\" or "/" separated; never
  // empty and never with a ".." component (open() refuses such kits).
  std::wstring name;
  // Last-write time as stored in the kit (whole seconds in practice).
  _FILETIME lastWriteTime;
  // Absolute offset of the data in the temporary file once the kit is open.
  uint32_t offset;
  // Data size in bytes.
  uint32_t size;
};

template <class Compressor, class FS>
class InstallData {
 public:
  // Block size of copy().
  static constexpr uint32_t kCopyBufferSize = 1048576;

  // Empty tables, no temporary file, the invalid handle, the buffer allocated.
  InstallData()
      : handle(kInvalidHandle),
        bufferSize(kCopyBufferSize),
        buffer(new unsigned char[kCopyBufferSize]) {}
  // Closes and removes the temporary file, if any.
  ~InstallData() { release(); }

  InstallData(const InstallData&) = delete;
  InstallData& operator=(const InstallData&) = delete;

  // Unpacks the kit at |kitPath| into a new temporary file and reads both
  // tables. Returns 0 on success. On failure: the code of GetTempFileName
  // (1013), of unpacking (112 when the temporary directory would get too
  // full) or of the file API, or 13 for a damaged kit (tables
  // cut short, a record length below 4, a string past its record, a count
  // larger than the unpacked kit can hold, an unacceptable entry name, data
  // beyond 4 GiB, entry data that end past the unpacked kit); then entries is empty, handle is invalid, tempPath is
  // empty and no temporary file remains. Descriptions read before the failure
  // stay. A kit already open is released first.
  unsigned open(const std::wstring& kitPath);

  // Writes entry |index| to |path| (created if missing, cut to the entry's
  // size) and gives it the entry's last-write time. Returns 0, 87 for an
  // index out of range, the file API's code when |path| cannot be created,
  // written or closed or the temporary file cannot be read, or 13 when the
  // entry's data are missing from the temporary file. The output file is
  // closed on every path; after a failure it may be partly written.
  unsigned copy(unsigned long index, const std::wstring& path);

  // The tables, in kit order. Read directly by the wizard and the
  // installation run; filled by open().
  std::vector<InstallDescription> descriptions;
  std::vector<InstallEntry> entries;
  // The temporary file holding the unpacked kit; empty until open() chose it.
  std::wstring tempPath;
  // The temporary file, open for reading and writing; kInvalidHandle when no
  // kit is open.
  void* handle;
  Compressor compressor;
  // Size of |buffer| in bytes (1 MiB).
  const uint32_t bufferSize;
  // The block buffer of copy(); owned, released with the object.
  const std::unique_ptr<unsigned char[]> buffer;

 private:
  // Reads exactly |count| bytes or reports 13; |left| counts the bytes of the
  // unpacked kit not read yet, so no claimed size is trusted beyond it.
  unsigned readExact(void* target, uint64_t count, uint64_t& left);
  unsigned readU32(uint32_t& value, uint64_t& left);
  unsigned readString(std::wstring& text, uint64_t& left);
  // Reads one record's body into |body| (capacity reused between records).
  unsigned readRecord(std::vector<unsigned char>& body, uint64_t& left);
  unsigned readTables();
  // Cleans up after a failed open() and passes |code| on.
  unsigned fail(unsigned code);
  // Closes the temporary file and removes it.
  void release();
  // The last error after a failed call; 87 should the policy not have set it,
  // so that a failure never turns into success.
  static unsigned lastError();
  // SetFilePointer failed: all ones in the low half and a last error set.
  static bool seekFailed(long position);
};

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::lastError() {
  unsigned code = FS::GetLastError();
  return code != 0 ? code : 87;
}

template <class Compressor, class FS>
bool InstallData<Compressor, FS>::seekFailed(long position) {
  return (static_cast<unsigned long>(position) & 0xFFFFFFFFul) == 0xFFFFFFFFul &&
         FS::GetLastError() != 0;
}

template <class Compressor, class FS>
void InstallData<Compressor, FS>::release() {
  if (handle != kInvalidHandle) {
    FS::CloseHandle(handle);
    handle = kInvalidHandle;
  }
  if (!tempPath.empty()) {
    FS::DeleteFile(tempPath);
    tempPath.clear();
  }
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::fail(unsigned code) {
  entries.clear();
  release();
  return code;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::open(const std::wstring& kitPath) {
  release();
  descriptions.clear();
  entries.clear();

  std::wstring directory;
  FS::GetTempPath(directory);
  std::wstring name;
  unsigned code = FS::GetTempFileName(directory, L"tqx", name);
  // The name is reported even when no file was made: it is not ours to delete.
  if (code != 0) return code;
  tempPath = name;

  code = compressor.unpack(kitPath, tempPath);
  if (code != 0) return fail(code);
  code = FS::CreateFile(tempPath, kGenericRead | kGenericWrite, 0, kOpenExisting, handle);
  if (code != 0) return fail(code);
  code = readTables();
  if (code != 0) return fail(code);
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readExact(void* target, uint64_t count, uint64_t& left) {
  if (count > left) return 13;
  unsigned got = 0;
  unsigned code = FS::ReadFile(handle, target, static_cast<unsigned>(count), &got, nullptr);
  if (code != 0) return code;
  if (got != count) return 13;
  left -= count;
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readU32(uint32_t& value, uint64_t& left) {
  unsigned char field[kit::kFieldSize];
  unsigned code = readExact(field, sizeof field, left);
  if (code == 0) value = kit::get_u32(field);
  return code;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readString(std::wstring& text, uint64_t& left) {
  uint32_t count = 0;
  unsigned code = readU32(count, left);
  if (code != 0) return code;
  uint64_t bytes = uint64_t{count} * 2;
  if (bytes > left) return 13;
  std::vector<unsigned char> units(bytes);
  code = readExact(units.data(), bytes, left);
  if (code != 0) return code;
  text.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    text[i] = static_cast<wchar_t>(units[2 * i] | (units[2 * i + 1] << 8));
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readRecord(std::vector<unsigned char>& body,
                                                 uint64_t& left) {
  uint32_t length = 0;
  unsigned code = readU32(length, left);
  if (code != 0) return code;
  if (length < kit::kMinRecordLength) return 13;
  uint64_t bodySize = length - kit::kFieldSize;
  if (bodySize > left) return 13;
  body.resize(bodySize);
  return readExact(body.data(), bodySize, left);
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readTables() {
  long size = FS::SetFilePointer(handle, 0, nullptr, 2);
  if (seekFailed(size)) return lastError();
  if (seekFailed(FS::SetFilePointer(handle, 0, nullptr, 0))) return lastError();
  uint64_t left = static_cast<uint64_t>(size);

  uint32_t flag = 0;
  unsigned code = readU32(flag, left);
  if (code != 0) return code;
  std::vector<unsigned char> body;
  if (flag == kit::kFormatSingle) {
    InstallDescription d;
    d.langCode = kit::kSingleDescriptionLanguage;
    if ((code = readString(d.productName, left)) != 0) return code;
    if ((code = readString(d.vendorName, left)) != 0) return code;
    if ((code = readString(d.descriptionFile, left)) != 0) return code;
    descriptions.push_back(std::move(d));
  } else {
    uint32_t count = 0;
    if ((code = readU32(count, left)) != 0) return code;
    if (count > left / kit::kMinRecordLength) return 13;
    for (uint32_t i = 0; i < count; ++i) {
      if ((code = readRecord(body, left)) != 0) return code;
      InstallDescription d;
      if (!kit::parse_description_body(body.data(), body.size(), d)) return 13;
      descriptions.push_back(std::move(d));
    }
  }

  entries.clear();
  uint32_t count = 0;
  if ((code = readU32(count, left)) != 0) return code;
  // The smallest entry record: length, empty name, the four fields after it.
  const uint64_t minEntry = 2 * kit::kFieldSize + kit::kEntryTailSize;
  if (count > left / minEntry) return 13;
  for (uint32_t i = 0; i < count; ++i) {
    if ((code = readRecord(body, left)) != 0) return code;
    kit::EntryRecord record;
    if (!kit::parse_entry_body(body.data(), body.size(), record)) return 13;
    if (!kit::is_acceptable_entry_name(record.name)) return 13;
    InstallEntry e;
    e.name = std::move(record.name);
    e.lastWriteTime.dwLowDateTime = record.timeLow;
    e.lastWriteTime.dwHighDateTime = record.timeHigh;
    e.offset = record.offset;
    e.size = record.size;
    entries.push_back(std::move(e));
  }

  long tableEnd = FS::SetFilePointer(handle, 0, nullptr, 1);
  if (seekFailed(tableEnd)) return lastError();
  for (InstallEntry& e : entries) {
    // Offsets are 32-bit once absolute; a kit whose data lie beyond cannot
    // be addressed and would copy the wrong bytes.
    uint64_t absolute = static_cast<uint64_t>(tableEnd) + e.offset;
    if (absolute > 0xFFFFFFFFu) return 13;
    // Data that end past the unpacked kit are damage found now, before the
    // run starts, and not by a copy in the middle of an installation. An
    // empty entry misses no bytes, wherever it points.
    if (e.size != 0 && absolute + e.size > static_cast<uint64_t>(size)) return 13;
    e.offset = static_cast<uint32_t>(absolute);
  }
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::copy(unsigned long index, const std::wstring& path) {
  if (index >= entries.size() || handle == kInvalidHandle) return 87;
  const InstallEntry& e = entries[index];

  void* out = kInvalidHandle;
  unsigned code = FS::CreateFile(path, kGenericWrite, 0, kOpenAlways, out);
  if (code != 0) return code;

  if (seekFailed(FS::SetFilePointer(handle, static_cast<long>(e.offset), nullptr, 0)))
    code = lastError();
  uint32_t remaining = e.size;
  while (code == 0 && remaining != 0) {
    // Asking for no more than is still needed changes no result.
    unsigned want = remaining < bufferSize ? remaining : bufferSize;
    unsigned got = 0;
    code = FS::ReadFile(handle, buffer.get(), want, &got, nullptr);
    if (code != 0) break;
    if (got == 0) {
      code = 13;
      break;
    }
    unsigned written = 0;
    code = FS::WriteFile(out, buffer.get(), got, &written, nullptr);
    remaining -= got;
  }
  if (code == 0) code = FS::SetEndOfFile(out);
  if (code == 0) code = FS::SetFileTime(out, nullptr, nullptr, &e.lastWriteTime);
  // A failed close may have lost written data.
  if (FS::CloseHandle(out) != 0 && code == 0) code = 87;
  return code;
}

}  // namespace config

using InstallData = config::InstallData<LZCompressor, FileSystem>;
