// The limit for unpacking a kit: a bare zlib raw-inflate loop over the mapped
// kit, every block written to /dev/null.
//
//   raw_inflate_loop KIT [BLOCK_BYTES]   (default 262144, the block of unpack)
//
// Prints "bytes=N inflate_ms=T" (time from opening the kit to the end of the
// stream). Exit status 1 when the stream is damaged or cannot be read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: raw_inflate_loop KIT [BLOCK_BYTES]\n");
    return 2;
  }
  const size_t block = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 262144;
  if (block == 0 || block > (1u << 30)) return 2;
  const auto start = std::chrono::steady_clock::now();

  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || out < 0 || fstat(in, &st) != 0) return 1;
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0) : nullptr;
  if (size && map == MAP_FAILED) return 1;

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return 1;
  std::vector<unsigned char> buffer(block);
  zs.next_in = static_cast<Bytef*>(map);
  zs.avail_in = static_cast<uInt>(size);  // kits are far below 4 GiB
  unsigned long long total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(block);
    result = inflate(&zs, Z_NO_FLUSH);
    size_t produced = block - zs.avail_out;
    if (produced && write(out, buffer.data(), produced) != static_cast<ssize_t>(produced)) return 1;
    total += produced;
    if (result == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (map) munmap(map, size);
  close(in);
  close(out);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (result != Z_STREAM_END) {
    std::fprintf(stderr, "inflate ended with %d\n", result);
    return 1;
  }
  std::printf("bytes=%llu inflate_ms=%.1f\n", total, ms);
  return 0;
}
