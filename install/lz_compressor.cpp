#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "install/install_data.h"
#include "install/rollback.h"
#include "platform/mapped_file.h"
#include "platform/threads.h"

namespace {

// zlib counts input in 32-bit units; a larger kit is fed in slices.
constexpr size_t kMaxInputSlice = size_t{1} << 30;

// The room the unpack leaves on the temporary file system: the smaller of
// 16 MiB and a tenth of its size, so that a small kit still unpacks into a
// temporary directory of a few MiB.
constexpr uint64_t kKeptRoom = uint64_t{16} << 20;
constexpr uint64_t kKeptRoomDivisor = 10;

// Writes one unpacked block, unless it would leave the temporary file
// system less than the room it keeps: a small kit can inflate to far more
// than its size suggests (the start-up check sees only the packed size).
// Without the file system's statistics the block is written as it is.
unsigned write_block(void* target, const unsigned char* data, unsigned size) {
  uint64_t available = 0;
  uint64_t total = 0;
  if (FileSystem::GetDiskSpace(target, &available, &total) == 0 &&
      available < std::min(kKeptRoom, total / kKeptRoomDivisor) + size) {
    FileSystem::ms_lastFailure =
        failure_for_reason(FailureOperation::kWriteFile, FailureReason::kNoSpace, std::wstring());
    return error_codes::kDiskFull;
  }
  unsigned written = 0;
  return FileSystem::WriteFile(target, data, size, &written, nullptr);
}

// The two files of one unpack, closed on every way out.
struct FilePair {
  void* source = kInvalidHandle;
  void* target = kInvalidHandle;
  ~FilePair() {
    if (target != kInvalidHandle) FileSystem::CloseHandle(target);
    if (source != kInvalidHandle) FileSystem::CloseHandle(source);
  }
};

struct Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

// Writes the unpacked blocks to the target on a second thread, so that the
// decompressor never waits for the file system: while one block is being
// written the next one is being filled. put() hands a block over once the
// previous one is written; after the first failed write nothing more is
// written and put() and finish() return that write's code, its cause then
// the last failure of the thread they return to. Without a second thread (it
// could not be started) every block is written at once by put().
class BlockWriter {
 public:
  explicit BlockWriter(void* target) : m_target(target) {
    m_threaded = m_thread.start(&BlockWriter::body, this) == 0;
  }
  ~BlockWriter() { finish(); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // |data| must stay untouched until the next put() or finish() returns.
  unsigned put(const unsigned char* data, unsigned size) {
    if (!m_threaded) return m_code != 0 ? m_code : write(data, size);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending == nullptr; });
    if (m_code != 0) return failed();
    m_pending = data;
    m_size = size;
    m_changed.notify_all();
    return 0;
  }

  // Waits until every block handed over is written and ends the thread.
  unsigned finish() {
    if (m_threaded) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_pending == nullptr; });
        m_done = true;
        m_changed.notify_all();
      }
      m_thread.join();
      m_threaded = false;
      if (m_code != 0) return failed();
    }
    return m_code;
  }

 private:
  unsigned write(const unsigned char* data, unsigned size) {
    unsigned code = write_block(m_target, data, size);
    if (code != 0 && m_code == 0) m_code = code;
    return code;
  }

  static void* body(void* self) {
    static_cast<BlockWriter*>(self)->loop();
    return nullptr;
  }

  void loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_pending != nullptr || m_done; });
      if (m_pending == nullptr) return;
      const unsigned char* data = m_pending;
      unsigned size = m_size;
      lock.unlock();
      unsigned code = m_code == 0 ? write_block(m_target, data, size) : 0;
      // Kept for the thread that is told of the failure.
      const Failure cause = code != 0 ? FileSystem::GetLastFailure() : Failure();
      lock.lock();
      if (code != 0 && m_code == 0) {
        m_code = code;
        m_failure = cause;
      }
      m_pending = nullptr;
      m_changed.notify_all();
    }
  }

  void* m_target;
  PlatformThread m_thread;
  bool m_threaded = false;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  const unsigned char* m_pending = nullptr;  // the block being written
  unsigned m_size = 0;
  bool m_done = false;
  unsigned m_code = 0;  // the first failed write's code
  Failure m_failure;    // and its cause, taken on the writing thread
  // The first failed write's code, its cause now the calling thread's.
  unsigned failed() {
    FileSystem::ms_lastFailure = m_failure;
    return m_code;
  }
};

// The zlib route: the blocks of a streaming inflate, written by BlockWriter.
// The reference for every other route: what it gives is what unpack() gives.
unsigned unpack_streaming(void* target, const MappedFile& input) {
  Inflater inflater;
  if (inflateInit2(&inflater.stream, kit::kDeflateWindowBits) != Z_OK)
    return error_codes::kDamagedKit;
  inflater.ready = true;
  z_stream& zs = inflater.stream;
  // Two output blocks: the decompressor fills one while the other is written.
  std::unique_ptr<unsigned char[]> blocks[2] = {
      std::unique_ptr<unsigned char[]>(new unsigned char[LZCompressor::kBufferSize]),
      std::unique_ptr<unsigned char[]>(new unsigned char[LZCompressor::kBufferSize])};
  int current = 0;

  size_t fed = 0;
  int result = Z_OK;
  unsigned code = 0;
  {
    BlockWriter writer(target);
    for (;;) {
      if (zs.avail_in == 0 && fed < input.size()) {
        size_t slice = std::min(input.size() - fed, kMaxInputSlice);
        zs.next_in = const_cast<Bytef*>(input.data() + fed);
        zs.avail_in = static_cast<uInt>(slice);
        fed += slice;
      }
      zs.next_out = blocks[current].get();
      zs.avail_out = LZCompressor::kBufferSize;
      result = inflate(&zs, Z_NO_FLUSH);
      // Out of input with nothing more to do: the stream stops here.
      if (result == Z_BUF_ERROR && zs.avail_in == 0 && fed == input.size()) result = Z_OK;
      unsigned produced = LZCompressor::kBufferSize - zs.avail_out;
      if (produced != 0) {
        code = writer.put(blocks[current].get(), produced);
        if (code != 0) return code;
        current ^= 1;
      }
      if (result != Z_OK) break;
      // Room left in the block and no input left: the decompressor is done.
      if (zs.avail_out != 0 && zs.avail_in == 0 && fed == input.size()) break;
    }
    code = writer.finish();
    if (code != 0) return code;
  }
  if (result != Z_OK && result != Z_STREAM_END) return error_codes::kDamagedKit;
  // The target may have existed: what lies beyond the unpacked bytes goes.
  return FileSystem::SetEndOfFile(target);
}

// The whole-buffer route (libdeflate): the whole stream in one call, into a
// shared mapping of the target, of a capacity chosen beforehand because the
// kit carries no unpacked size.
//
// The capacity is kWholeRatio times the packed size (at least kWholeMinimum),
// and never more than the streaming route could write: it keeps the room of
// write_block, and kRoomMargin more for the file system's own blocks, so that
// an unpack that fits also passes every one of the streaming route's checks;
// and it stays within RLIMIT_FSIZE, so that no reservation, store or cut ever
// meets the file size limit (SIGXFSZ). The capacity is reserved with
// fallocate before it is mapped: a store into the mapping never meets a full
// file system (SIGBUS). Anything but a whole stream that fits (more output
// than the capacity, damage, a stream that stops early) and any failure of
// the route itself is left to the streaming route.
//
// Eight times the kit: a kit of text that packs better than four to one
// would otherwise fall back and pay both inflates, and a larger reservation
// costs little (bench/README.md, "The kit inflated whole").
constexpr uint64_t kWholeRatio = 8;
constexpr uint64_t kWholeMinimum = uint64_t{1} << 20;
constexpr uint64_t kRoomMargin = uint64_t{1} << 20;
// The capacity for |packed| bytes of kit, or 0 when the whole-buffer route
// cannot run at all.
uint64_t whole_capacity(void* target, uint64_t packed) {
  uint64_t capacity = packed > (std::numeric_limits<uint64_t>::max() / kWholeRatio)
                          ? std::numeric_limits<uint64_t>::max()
                          : std::max(kWholeMinimum, packed * kWholeRatio);
  uint64_t available = 0;
  uint64_t total = 0;
  if (FileSystem::GetDiskSpace(target, &available, &total) == 0) {
    const uint64_t kept = std::min(kKeptRoom, total / kKeptRoomDivisor) + kRoomMargin;
    capacity = std::min(capacity, available > kept ? available - kept : 0);
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    capacity = std::min<uint64_t>(capacity, limit.rlim_cur);
  // Addressable at once, with room to spare.
  return std::min<uint64_t>(capacity, std::numeric_limits<size_t>::max() / 4);
}

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() {
    if (d != nullptr) libdeflate_free_decompressor(d);
  }
};

// A writable mapping, released on every way out.
struct Mapping {
  void* data = MAP_FAILED;
  size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) munmap(data, size);
  }
};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults the pages of the mapping in ahead of the decompressor, on two threads
// of their own (none where the process may run on one core only: there they
// would only take turns with it), a chunk at a time from the start: the
// decompressor then stores into pages already there, and the faults cost it
// nothing. They stop at the decompressor's end or at kPrefaultRatio times the
// packed size (what a kit of text usually unpacks to: beyond that the
// decompressor faults its own pages, as without them). Only the speed depends
// on them: a kernel without MADV_POPULATE_WRITE, or a chunk that cannot be
// faulted in, stops them.
constexpr uint64_t kPrefaultRatio = 4;
constexpr size_t kPrefaultChunk = size_t{1} << 20;
class Prefault {
 public:
  Prefault(void* data, size_t size, uint64_t packed)
      : m_data(static_cast<unsigned char*>(data)),
        m_end(static_cast<size_t>(std::min<uint64_t>(size, packed * kPrefaultRatio))) {
    const unsigned threads = usable_cores() >= 2 ? 2 : 0;
    for (unsigned n = 0; n < threads; ++n)
      m_started[n] = m_threads[n].start(&Prefault::body, this) == 0;
  }
  ~Prefault() {
    m_stop.store(true, std::memory_order_relaxed);
    for (unsigned n = 0; n < 2; ++n)
      if (m_started[n]) m_threads[n].join();
  }
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;

 private:
  static void* body(void* self) {
    static_cast<Prefault*>(self)->loop();
    return nullptr;
  }
  void loop() {
    while (!m_stop.load(std::memory_order_relaxed)) {
      const size_t at = m_next.fetch_add(kPrefaultChunk, std::memory_order_relaxed);
      if (at >= m_end) return;
      const size_t size = std::min(kPrefaultChunk, m_end - at);
      if (madvise(m_data + at, size, MADV_POPULATE_WRITE) != 0) {
        m_stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  }

  unsigned char* m_data;
  size_t m_end;
  std::atomic<size_t> m_next{0};
  std::atomic<bool> m_stop{false};
  PlatformThread m_threads[2];
  bool m_started[2] = {false, false};
};

// Inflates the whole stream into |out| and gives its length, or false for
// anything but a whole stream within |capacity| (the streaming route then
// decides).
bool inflate_whole(const MappedFile& input, void* out, size_t capacity, size_t& length) {
  Decompressor decompressor;
  if (decompressor.d == nullptr) return false;
  // Asking for the input used lets bytes after the end of the stream be, as
  // zlib lets them be.
  size_t consumed = 0;
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor.d, input.data(), input.size(), out, capacity, &consumed, &length);
  return result == LIBDEFLATE_SUCCESS;
}

// The result of the whole-buffer route, or kNotWhole when it cannot give the
// exact result; |touched| tells whether the target was changed by then (it is
// then emptied before the streaming route starts).
unsigned unpack_whole(void* target, const MappedFile& input, bool& touched) {
  touched = false;
  if (input.size() == 0) return LZCompressor::kNotWhole;
  const int fd = descriptor_of(target);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return LZCompressor::kNotWhole;
  const uint64_t capacity = whole_capacity(target, input.size());
  if (capacity == 0) return LZCompressor::kNotWhole;

  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) != O_RDWR) return LZCompressor::kNotWhole;
  touched = true;
  if (fallocate(fd, 0, 0, static_cast<off_t>(capacity)) != 0) return LZCompressor::kNotWhole;
  size_t length = 0;
  {
    Mapping mapping;
    mapping.size = static_cast<size_t>(capacity);
    mapping.data = mmap(nullptr, mapping.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping.data == MAP_FAILED) return LZCompressor::kNotWhole;
    bool whole = false;
    {
      Prefault prefault(mapping.data, mapping.size, input.size());
      whole = inflate_whole(input, mapping.data, mapping.size, length);
    }
    if (!whole) return LZCompressor::kNotWhole;
  }
  // The target may have existed, and the reservation is longer still.
  if (fstat(fd, &st) != 0) return LZCompressor::kNotWhole;
  if (static_cast<uint64_t>(st.st_size) != length && ftruncate(fd, static_cast<off_t>(length)) != 0)
    return LZCompressor::kNotWhole;
  return 0;
}

}  // namespace

// A kit is a regular file (or a link to one). A folder says so; a pipe, a
// device or a socket holds no kit (a pipe or a device never ends).
static unsigned check_regular_source(void* source) {
  struct stat status {};
  if (fstat(descriptor_of(source), &status) != 0) return setLastErrorByErrNo(errno);
  if (S_ISDIR(status.st_mode)) return setLastErrorByErrNo(EISDIR);
  if (!S_ISREG(status.st_mode)) return error_codes::kDamagedKit;
  return 0;
}

unsigned LZCompressor::unpack(const std::wstring& source, const std::wstring& target) const {
  return unpack(source, target, Route::kEither);
}

unsigned LZCompressor::unpack(const std::wstring& source, const std::wstring& target,
                              Route route) const {
  FilePair files;
  unsigned code = FileSystem::CreateFile(source, kGenericRead, 0, kOpenExisting, files.source);
  if (code != 0) return code;
  code = check_regular_source(files.source);
  if (code != 0) return code;
  // Open for reading too where that is allowed: the shared mapping of the
  // whole-buffer route needs it. Where it is not, the target opens as it
  // always did, for writing alone, with the same result.
  if (route == Route::kStreaming || FileSystem::CreateFile(target, kGenericRead | kGenericWrite, 0,
                                                           kOpenAlways, files.target) != 0) {
    code = FileSystem::CreateFile(target, kGenericWrite, 0, kOpenAlways, files.target);
    if (code != 0) return code;
  }

  long size = FileSystem::SetFilePointer(files.source, 0, nullptr, 2);
  if ((static_cast<unsigned long>(size) & 0xFFFFFFFFul) == 0xFFFFFFFFul &&
      FileSystem::GetLastError() != 0)
    return FileSystem::GetLastError();
  MappedFile input;
  code = input.map(files.source, static_cast<size_t>(size));
  if (code != 0) return code;

  if (route != Route::kStreaming) {
    bool touched = false;
    code = unpack_whole(files.target, input, touched);
    if (code != kNotWhole || route == Route::kWhole) {
      // The target is left empty; a cut that fails says so instead.
      if (code == kNotWhole && touched && ftruncate(descriptor_of(files.target), 0) != 0)
        return setLastErrorByErrNo(errno);
      return code;
    }
    // Start again from scratch on an empty target.
    if (touched) {
      if (ftruncate(descriptor_of(files.target), 0) != 0) return setLastErrorByErrNo(errno);
      if (lseek(descriptor_of(files.target), 0, SEEK_SET) != 0) return setLastErrorByErrNo(errno);
    }
  }
  return unpack_streaming(files.target, input);
}

unsigned LZCompressor::pack(const std::wstring&, const std::wstring&) const { return 1; }
