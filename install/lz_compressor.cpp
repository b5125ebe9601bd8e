#include <zlib.h>

#include <algorithm>
#include <memory>

#include "install/install_data.h"
#include "platform/mapped_file.h"

namespace {

// zlib counts input in 32-bit units; a larger kit is fed in slices.
constexpr size_t kMaxInputSlice = size_t{1} << 30;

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
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBufferSize]);

  size_t fed = 0;
  int result = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && fed < input.size()) {
      size_t slice = std::min(input.size() - fed, kMaxInputSlice);
      zs.next_in = const_cast<Bytef*>(input.data() + fed);
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    zs.next_out = block.get();
    zs.avail_out = kBufferSize;
    result = inflate(&zs, Z_NO_FLUSH);
    // Out of input with nothing more to do: the stream stops here.
    if (result == Z_BUF_ERROR && zs.avail_in == 0 && fed == input.size()) result = Z_OK;
    unsigned produced = kBufferSize - zs.avail_out;
    if (produced != 0) {
      unsigned written = 0;
      code = FileSystem::WriteFile(files.target, block.get(), produced, &written, nullptr);
      if (code != 0) return code;
    }
    if (result != Z_OK) break;
    // Room left in the block and no input left: the decompressor is done.
    if (zs.avail_out != 0 && zs.avail_in == 0 && fed == input.size()) break;
  }
  if (result != Z_OK && result != Z_STREAM_END) return 13;
  // The target may have existed: what lies beyond the unpacked bytes goes.
  return FileSystem::SetEndOfFile(files.target);
}

unsigned LZCompressor::pack(const std::wstring&, const std::wstring&) const { return 1; }
