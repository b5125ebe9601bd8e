#include <zlib.h>

#include <algorithm>
#include <condition_variable>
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
    return install_codes::kDiskFull;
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
// written and put() and finish() return that write's code. Without a second
// thread (it could not be started) every block is written at once by put().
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
    if (m_code != 0) return m_code;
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
      lock.lock();
      if (code != 0 && m_code == 0) m_code = code;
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
};

}  // namespace

unsigned LZCompressor::unpack(const std::wstring& source, const std::wstring& target) const {
  FilePair files;
  unsigned code = FileSystem::CreateFile(source, kGenericRead, 0, kOpenExisting, files.source);
  if (code != 0) return code;
  code = FileSystem::CreateFile(target, kGenericWrite, 0, kOpenAlways, files.target);
  if (code != 0) return code;

  long size = FileSystem::SetFilePointer(files.source, 0, nullptr, 2);
  if ((static_cast<unsigned long>(size) & 0xFFFFFFFFul) == 0xFFFFFFFFul &&
      FileSystem::GetLastError() != 0)
    return FileSystem::GetLastError();
  MappedFile input;
  code = input.map(files.source, static_cast<size_t>(size));
  if (code != 0) return code;

  Inflater inflater;
  if (inflateInit2(&inflater.stream, kit::kDeflateWindowBits) != Z_OK) return 13;
  inflater.ready = true;
  z_stream& zs = inflater.stream;
  // Two output blocks: the decompressor fills one while the other is written.
  std::unique_ptr<unsigned char[]> blocks[2] = {
      std::unique_ptr<unsigned char[]>(new unsigned char[kBufferSize]),
      std::unique_ptr<unsigned char[]>(new unsigned char[kBufferSize])};
  int current = 0;

  size_t fed = 0;
  int result = Z_OK;
  {
    BlockWriter writer(files.target);
    for (;;) {
      if (zs.avail_in == 0 && fed < input.size()) {
        size_t slice = std::min(input.size() - fed, kMaxInputSlice);
        zs.next_in = const_cast<Bytef*>(input.data() + fed);
        zs.avail_in = static_cast<uInt>(slice);
        fed += slice;
      }
      zs.next_out = blocks[current].get();
      zs.avail_out = kBufferSize;
      result = inflate(&zs, Z_NO_FLUSH);
      // Out of input with nothing more to do: the stream stops here.
      if (result == Z_BUF_ERROR && zs.avail_in == 0 && fed == input.size()) result = Z_OK;
      unsigned produced = kBufferSize - zs.avail_out;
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
  if (result != Z_OK && result != Z_STREAM_END) return 13;
  // The target may have existed: what lies beyond the unpacked bytes goes.
  return FileSystem::SetEndOfFile(files.target);
}

unsigned LZCompressor::pack(const std::wstring&, const std::wstring&) const { return 1; }
