// The distribution kit reader.
//
// InstallData opens a kit once: it unpacks the whole raw deflate stream into
// a fresh temporary file ("tqx" prefix, in the temporary directory), reads the
// description and entry tables into memory and keeps the temporary file open,
// so that the installation run can copy any entry into place with copy().
// The object owns the temporary file: destroying it (or opening another kit)
// closes the file and removes it, and so does an end of the process from a
// signal handler (platform/exit_cleanup.h).
//
// The reader is a class template over a compression policy (LZCompressor,
// which unpacks one file into another) and a file-system policy (FileSystem,
// whose static operations it calls); tests substitute a fault-injecting
// file-system policy. Error codes are those of the file API, plus 13 for a
// damaged kit.
//
// Threads: open() runs before the installation worker exists, on the main
// thread or (in the window, while the toolkit loads) on a thread of the
// session's own that is joined before anything else reads the kit. While it
// unpacks, helper threads of its own fault pages in or write the unpacked
// blocks; they have ended when open() returns. Copying never starts before
// the whole stream was inflated and the tables checked (open() returned 0).
// open() maps the unpacked kit for reading once its tables are read, and
// copyTo() writes an entry's bytes from that mapping (one write per block,
// nothing read into a buffer first); where the kit cannot be mapped it reads
// them with positioned reads into the caller's buffer. Neither uses a shared
// file position, so several threads may copy at once, each with a buffer of
// its own; copy() uses the object's buffer and runs on one thread at a time.
// The main thread reads the tables before the worker starts and again only
// after it has reported the end.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "install/kit_format.h"
#include "platform/error_codes.h"
#include "platform/exit_cleanup.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"
#include "platform/path_parts.h"

// The compression policy: raw deflate (zlib, window bits -15). Has no data.
class LZCompressor {
 public:
  // Output block of one decompression pass. Two of them alternate: one is
  // filled while the other is written by a second thread. Fewer, larger
  // writes cost the decompressor less (bench/README.md).
  static constexpr unsigned kBufferSize = 262144;

  // Unpacks the raw deflate file |source| into |target| (created if missing,
  // cut to the unpacked length). The source is mapped read-only.
  //
  // Two routes, one result. First the whole stream is inflated in one call
  // (libdeflate) into a shared mapping of |target| of a capacity chosen
  // beforehand (the kit has no unpacked size): eight times the packed size, at
  // least 1 MiB, less than the room below would allow and within RLIMIT_FSIZE.
  // The capacity is reserved with fallocate before it is mapped, so that no
  // store into it can meet a full file system; one or two threads fault its
  // pages in ahead of the decompressor (up to four times the packed size); then
  // the file is cut to the unpacked length. Whenever that route cannot give the
  // exact result (the stream is damaged, stops early or inflates beyond the
  // capacity; the target is not a regular file, cannot be reserved, mapped or
  // written), the blocks of a streaming inflate (zlib) decide, on a target
  // emptied first: written to |target| on a second thread while the next one is
  // unpacked (in the calling thread alone when no thread can be started). The
  // free space of |target|'s file system is looked at before each block: a
  // block that would leave less than the smaller of 16 MiB and a tenth of that
  // file system's size is not written, and the unpack ends with 112
  // (error_codes::kDiskFull), so that a small kit that inflates to far more
  // never fills the temporary directory. Returns 0, 112, 13 when the compressed
  // data are damaged, or the file API's code when a file cannot be opened,
  // mapped or written. A stream that simply stops early is not an error here:
  // |target| then holds what could be unpacked. Bytes after the end of the
  // stream are ignored. One difference remains: the whole-buffer inflate
  // accepts a few codes that zlib refuses as damage (seen: the length codes 286
  // and 287 and the distance codes 30 and 31 of a fixed block), so a stream
  // that uses them unpacks instead of giving 13; raw deflate has no check, and
  // other damage that still decodes goes unseen by both routes alike.
  unsigned unpack(const std::wstring& source, const std::wstring& target) const;

  // The routes of unpack(), one at a time, for tests and benchmarks:
  // kStreaming is the zlib route alone (the reference), kWhole the
  // whole-buffer route alone, which returns kNotWhole where unpack() would
  // go on with the streaming route (the target is then left empty when the
  // route had touched it); kEither is unpack().
  enum class Route { kEither, kWhole, kStreaming };
  static constexpr unsigned kNotWhole = 0xFFFFFFFFu;
  unsigned unpack(const std::wstring& source, const std::wstring& target, Route route) const;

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
  // beyond 4 GiB, entry data that end past the unpacked kit); then entries is
  // empty, handle is invalid, tempPath is empty and no temporary file
  // remains. Descriptions read before the failure stay. A kit already open
  // is released first.
  unsigned open(const std::wstring& kitPath);

  // Writes entry |index| to |path| (created if missing, cut to the entry's
  // size when it was longer) and gives it the entry's last-write time.
  // Returns 0, 87 for an index out of range, the file API's code when |path|
  // cannot be created, written or closed or the temporary file cannot be
  // read, or 13 when the temporary file lost some of the entry's data since
  // open() (from the mapping: when the bytes the entry still needs lie past
  // the kit's new end; bytes cut within the last page the kit still has read
  // as zeros, unseen: the unpacked kit is this process's own file, mode
  // 0600). The output file is closed on every path; after a failure it may
  // be partly written.
  unsigned copy(unsigned long index, const std::wstring& path);

  // Writes entry |index| into |out|, a new and empty file open for writing
  // at its start, |blockSize| bytes at a time: from the mapped kit, or
  // through |block| (|blockSize| bytes, the caller's) where it is not mapped;
  // and gives it the entry's last-write time. |out| stays open. Codes as
  // copy(); safe on several threads at once with a block each.
  unsigned copyTo(unsigned long index, void* out, unsigned char* block, uint32_t blockSize);

  // Closes and removes the unpacked kit, keeping the tables: for a caller
  // whose copies have all ended (no copy works afterwards).
  void discardUnpacked() { release(); }

  // The tables, in kit order. Read directly by the wizard and the
  // installation run; filled by open().
  std::vector<InstallDescription> descriptions;
  std::vector<InstallEntry> entries;
  // The temporary file holding the unpacked kit; empty until open() chose it.
  std::wstring tempPath;
  // What made the last open() fail, where and why: the temporary folder
  // (use-temporary-folder), the kit file that could not be read (read-kit,
  // the errno), damaged data (damaged-kit, the entry by name when one was
  // read), the unpacked kit that could not be read back. Empty after a
  // success.
  Failure openFailure;
  // The temporary file, open for reading and writing; kInvalidHandle when no
  // kit is open.
  void* handle;
  Compressor compressor;
  // Size of |buffer| in bytes (1 MiB).
  const uint32_t bufferSize;
  // The block buffer of copy(); owned, released with the object.
  const std::unique_ptr<unsigned char[]> buffer;

  // The tables are read through a buffer of this size, not one read per field.
  static constexpr uint32_t kTableBufferSize = 65536;

 private:
  // Reads exactly |count| bytes or reports 13; |left| counts the bytes of the
  // unpacked kit not read yet, so no claimed size is trusted beyond it.
  // Served from m_table, refilled with positioned reads.
  unsigned readExact(void* target, uint64_t count, uint64_t& left);
  unsigned readU32(uint32_t& value, uint64_t& left);
  unsigned readString(std::wstring& text, uint64_t& left);
  // Reads one record's body into |body| (capacity reused between records).
  unsigned readRecord(std::vector<unsigned char>& body, uint64_t& left);
  // Both tables and the entries' places in the unpacked kit.
  unsigned readTables();
  // The description table, in either form, into |descriptions|.
  unsigned readDescriptions(std::vector<unsigned char>& body, uint64_t& left);
  // The entry table into |entries|, offsets as stored (after the tables).
  unsigned readEntries(std::vector<unsigned char>& body, uint64_t& left);
  // Makes every entry's offset absolute (the tables end at |tableEnd|) and
  // checks that its data lie within the unpacked kit.
  unsigned placeEntries(uint64_t tableEnd);
  // Cleans up after a failed open(), keeps |cause| in openFailure and
  // passes |code| on.
  unsigned fail(unsigned code, Failure cause);
  // The cause of the unpack of |kitPath| failing with |code|.
  Failure unpackFailure(unsigned code, const std::wstring& kitPath,
                        const std::wstring& directory) const;
  // Closes the temporary file and removes it.
  void release();
  // The code of a failed write (|code|) from the mapped kit of bytes that
  // end at |end|: 13 when the kit no longer holds them; a read of the kit
  // when the write could not read the mapping; else |code| as it was.
  unsigned mappedWriteFailed(unsigned code, uint64_t end);
  // The last error after a failed call; 87 should the policy not have set it,
  // so that a failure never turns into success.
  static unsigned lastError();
  // SetFilePointer failed: all ones in the low half and a last error set.
  static bool seekFailed(long position);

  // The table buffer of open() (released when open() returns), the bytes it
  // holds, the next of them to hand out and the file offset it continues at.
  std::unique_ptr<unsigned char[]> m_table;
  uint32_t m_tableHave = 0;
  uint32_t m_tableAt = 0;
  uint64_t m_tableNext = 0;
  uint64_t m_tableFileSize = 0;
  // The temporary file, for an end from a signal handler.
  ExitCleanupFile m_tempCleanup;
  // The unpacked kit mapped whole for reading while it is open; unmapped
  // where it could not be mapped.
  MappedFile m_unpacked;
  // The entry whose record the tables were read up to when they proved
  // damaged; empty when none had been read.
  std::wstring m_damagedEntry;
};

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::lastError() {
  unsigned code = FS::GetLastError();
  return code != 0 ? code : error_codes::kInvalidParameter;
}

template <class Compressor, class FS>
bool InstallData<Compressor, FS>::seekFailed(long position) {
  return (static_cast<unsigned long>(position) & 0xFFFFFFFFul) == 0xFFFFFFFFul &&
         FS::GetLastError() != 0;
}

template <class Compressor, class FS>
void InstallData<Compressor, FS>::release() {
  m_unpacked.unmap();
  if (handle != kInvalidHandle) {
    FS::CloseHandle(handle);
    handle = kInvalidHandle;
  }
  if (!tempPath.empty()) {
    FS::DeleteFile(tempPath);
    tempPath.clear();
  }
  m_tempCleanup.forget();
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::fail(unsigned code, Failure cause) {
  entries.clear();
  release();
  openFailure = std::move(cause);
  return code;
}

template <class Compressor, class FS>
Failure InstallData<Compressor, FS>::unpackFailure(unsigned code, const std::wstring& kitPath,
                                                   const std::wstring& directory) const {
  if (code == error_codes::kDamagedKit)
    return failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, kitPath);
  if (code == error_codes::kDiskFull)
    return failure_for_reason(FailureOperation::kUseTemporaryFolder, FailureReason::kNoSpace,
                              directory, ENOSPC);
  // The side that failed: the unpacked kit's (its writes) is the temporary
  // folder's; anything else is the kit file's.
  const Failure& cause = FS::GetLastFailure();
  if (cause.operation == FailureOperation::kWriteFile || cause.path == tempPath)
    return failure_of_errno(FailureOperation::kUseTemporaryFolder, directory, cause.error);
  return failure_of_errno(FailureOperation::kReadKit, kitPath, cause.error);
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::open(const std::wstring& kitPath) {
  release();
  descriptions.clear();
  entries.clear();

  openFailure = Failure();
  m_damagedEntry.clear();
  std::wstring directory;
  FS::GetTempPath(directory);
  const std::wstring folder = without_trailing_separator(directory);
  std::wstring name;
  // Should the process end from a signal handler while the kit is open (or
  // being unpacked), the handler removes the file.
  m_tempCleanup.begin();
  unsigned code = FS::GetTempFileName(directory, L"tqx", name);
  m_tempCleanup.made(code == 0 ? name : std::wstring());
  // The name is reported even when no file was made: it is not ours to delete.
  if (code != 0) {
    openFailure =
        failure_of_errno(FailureOperation::kUseTemporaryFolder, folder, FS::GetLastFailure().error);
    return code;
  }
  tempPath = name;

  code = compressor.unpack(kitPath, tempPath);
  if (code != 0) return fail(code, unpackFailure(code, kitPath, folder));
  code = FS::CreateFile(tempPath, kGenericRead | kGenericWrite, 0, kOpenExisting, handle);
  if (code != 0)
    return fail(code, failure_of_errno(FailureOperation::kUseTemporaryFolder, folder,
                                       FS::GetLastFailure().error));
  m_table.reset(new unsigned char[kTableBufferSize]);
  m_tableHave = m_tableAt = 0;
  m_tableNext = 0;
  code = readTables();
  m_table.reset();
  if (code == error_codes::kDamagedKit) {
    Failure damaged =
        failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, kitPath);
    damaged.entry = m_damagedEntry;
    return fail(code, std::move(damaged));
  }
  if (code != 0) return fail(code, FS::GetLastFailure());
  // Copies write from the mapping; without one they read the kit.
  if (m_tableFileSize > 0 && m_tableFileSize <= SIZE_MAX &&
      FS::MapFile(handle, static_cast<size_t>(m_tableFileSize), m_unpacked) != 0)
    m_unpacked.unmap();
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readExact(void* target, uint64_t count, uint64_t& left) {
  if (count > left) return error_codes::kDamagedKit;
  unsigned char* to = static_cast<unsigned char*>(target);
  uint64_t needed = count;
  while (needed != 0) {
    if (m_tableAt == m_tableHave) {
      // Never more than the file still holds: nothing is asked for beyond it.
      const uint64_t rest = m_tableFileSize - m_tableNext;
      const unsigned want =
          static_cast<unsigned>(rest < kTableBufferSize ? rest : kTableBufferSize);
      if (want == 0) return error_codes::kDamagedKit;
      unsigned got = 0;
      unsigned code = FS::ReadFileAt(handle, m_table.get(), want, m_tableNext, &got);
      if (code != 0) return code;
      if (got != want) return error_codes::kDamagedKit;
      m_tableNext += got;
      m_tableHave = got;
      m_tableAt = 0;
    }
    const uint32_t available = m_tableHave - m_tableAt;
    const uint32_t take = needed < available ? static_cast<uint32_t>(needed) : available;
    std::memcpy(to, m_table.get() + m_tableAt, take);
    to += take;
    m_tableAt += take;
    needed -= take;
  }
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
  if (bytes > left) return error_codes::kDamagedKit;
  std::vector<unsigned char> units(bytes);
  code = readExact(units.data(), bytes, left);
  if (code != 0) return code;
  text.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    text[i] = static_cast<wchar_t>(units[2 * size_t{i}] | (units[2 * size_t{i} + 1] << 8));
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readRecord(std::vector<unsigned char>& body, uint64_t& left) {
  uint32_t length = 0;
  unsigned code = readU32(length, left);
  if (code != 0) return code;
  if (length < kit::kMinRecordLength) return error_codes::kDamagedKit;
  uint64_t bodySize = length - kit::kFieldSize;
  if (bodySize > left) return error_codes::kDamagedKit;
  body.resize(bodySize);
  return readExact(body.data(), bodySize, left);
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readTables() {
  long size = FS::SetFilePointer(handle, 0, nullptr, 2);
  if (seekFailed(size)) return lastError();
  m_tableFileSize = static_cast<uint64_t>(size);
  uint64_t left = static_cast<uint64_t>(size);
  std::vector<unsigned char> body;
  unsigned code = readDescriptions(body, left);
  if (code == 0) code = readEntries(body, left);
  if (code == 0) code = placeEntries(m_tableFileSize - left);
  return code;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readDescriptions(std::vector<unsigned char>& body,
                                                       uint64_t& left) {
  uint32_t flag = 0;
  unsigned code = readU32(flag, left);
  if (code != 0) return code;
  if (flag == kit::kFormatSingle) {
    InstallDescription d;
    d.langCode = kit::kSingleDescriptionLanguage;
    if ((code = readString(d.productName, left)) != 0) return code;
    if ((code = readString(d.vendorName, left)) != 0) return code;
    if ((code = readString(d.descriptionFile, left)) != 0) return code;
    descriptions.push_back(std::move(d));
    return 0;
  }
  uint32_t count = 0;
  if ((code = readU32(count, left)) != 0) return code;
  if (count > left / kit::kMinRecordLength) return error_codes::kDamagedKit;
  for (uint32_t i = 0; i < count; ++i) {
    if ((code = readRecord(body, left)) != 0) return code;
    InstallDescription d;
    if (!kit::parse_description_body(body.data(), body.size(), d)) return error_codes::kDamagedKit;
    descriptions.push_back(std::move(d));
  }
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::readEntries(std::vector<unsigned char>& body,
                                                  uint64_t& left) {
  entries.clear();
  uint32_t count = 0;
  unsigned code = readU32(count, left);
  if (code != 0) return code;
  // The smallest entry record: length, empty name, the four fields after it.
  const uint64_t minEntry = 2 * kit::kFieldSize + kit::kEntryTailSize;
  if (count > left / minEntry) return error_codes::kDamagedKit;
  for (uint32_t i = 0; i < count; ++i) {
    if ((code = readRecord(body, left)) != 0) return code;
    kit::EntryRecord record;
    if (!kit::parse_entry_body(body.data(), body.size(), record)) return error_codes::kDamagedKit;
    if (!kit::is_acceptable_entry_name(record.name)) {
      m_damagedEntry = record.name;
      return error_codes::kDamagedKit;
    }
    InstallEntry e;
    e.name = std::move(record.name);
    e.lastWriteTime.dwLowDateTime = record.timeLow;
    e.lastWriteTime.dwHighDateTime = record.timeHigh;
    e.offset = record.offset;
    e.size = record.size;
    entries.push_back(std::move(e));
  }
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::placeEntries(uint64_t tableEnd) {
  for (InstallEntry& e : entries) {
    // Offsets are 32-bit once absolute; a kit whose data lie beyond cannot
    // be addressed and would copy the wrong bytes.
    uint64_t absolute = tableEnd + e.offset;
    // Data that end past the unpacked kit are damage found now, before the
    // run starts, and not by a copy in the middle of an installation. An
    // empty entry misses no bytes, wherever it points.
    if (absolute > 0xFFFFFFFFu || (e.size != 0 && absolute + e.size > m_tableFileSize)) {
      m_damagedEntry = e.name;
      return error_codes::kDamagedKit;
    }
    e.offset = static_cast<uint32_t>(absolute);
  }
  return 0;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::copyTo(unsigned long index, void* out, unsigned char* block,
                                             uint32_t blockSize) {
  if (index >= entries.size() || handle == kInvalidHandle || blockSize == 0) return 87;
  const InstallEntry& e = entries[index];
  const bool mapped = m_unpacked.size() != 0;
  uint64_t at = e.offset;
  uint32_t remaining = e.size;
  unsigned code = 0;
  while (remaining != 0) {
    // Asking for no more than is still needed changes no result.
    unsigned want = remaining < blockSize ? remaining : blockSize;
    unsigned got = 0;
    const unsigned char* bytes = block;
    code = mapped ? FS::ReadMappedFileAt(handle, m_unpacked, want, at, &bytes, &got)
                  : FS::ReadFileAt(handle, block, want, at, &got);
    if (code != 0) return code;
    if (got == 0) return 13;
    unsigned written = 0;
    code = FS::WriteFile(out, bytes, got, &written, nullptr);
    if (code != 0) return mapped ? mappedWriteFailed(code, at + got) : code;
    remaining -= got;
    at += got;
  }
  return FS::SetFileTime(out, nullptr, nullptr, &e.lastWriteTime);
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::mappedWriteFailed(unsigned code, uint64_t end) {
  // A write from pages the kit no longer has stops short or fails (EFAULT).
  const Failure cause = FS::GetLastFailure();
  const long size = FS::SetFilePointer(handle, 0, nullptr, 2);
  if (!seekFailed(size) && static_cast<uint64_t>(size) < end) return 13;
  if (cause.error == EFAULT) {
    FS::ms_lastFailure = failure_of_errno(FailureOperation::kReadFile, tempPath, EIO);
    return code;
  }
  FS::ms_lastFailure = cause;
  return code;
}

template <class Compressor, class FS>
unsigned InstallData<Compressor, FS>::copy(unsigned long index, const std::wstring& path) {
  if (index >= entries.size() || handle == kInvalidHandle) return 87;
  void* out = kInvalidHandle;
  unsigned code = FS::CreateFile(path, kGenericWrite, 0, kOpenAlways, out);
  if (code != 0) return code;
  code = copyTo(index, out, buffer.get(), bufferSize);
  // A file that was longer loses its tail; the date is set again, as the cut
  // moved it.
  if (code == 0) code = FS::SetEndOfFile(out);
  if (code == 0) code = FS::SetFileTime(out, nullptr, nullptr, &entries[index].lastWriteTime);
  // A failed close may have lost written data.
  if (FS::CloseHandle(out) != 0 && code == 0) code = 87;
  return code;
}

}  // namespace config

using InstallData = config::InstallData<LZCompressor, FileSystem>;
