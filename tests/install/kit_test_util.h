// Helpers for tests that make kits by hand: raw deflate, scoped directories
// with their own TMPDIR, file access without the code under test.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "install/kit_format.h"

namespace kit_test {

enum class Finish { kEnd, kFlushOnly };

// Raw deflate (window bits -15) of |data|. kFlushOnly leaves the stream
// without its final block, as a kit whose stream stops early.
inline std::string deflate_raw(const std::string& data, Finish finish = Finish::kEnd,
                               int level = 6) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, kit::kDeflateWindowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, finish == Finish::kEnd ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic bytes that do not compress to nothing.
inline std::string noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}

// A fresh directory removed with everything in it at the end of the scope.
class ScopedDir {
 public:
  ScopedDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolm8-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) m_path = buf.data();
  }
  ~ScopedDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Points TMPDIR at |dir| for the scope, so temporary files can be counted.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::filesystem::path& dir) {
    const char* old = std::getenv("TMPDIR");
    m_had = old != nullptr;
    if (old) m_old = old;
    std::filesystem::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (m_had) setenv("TMPDIR", m_old.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  bool m_had = false;
  std::string m_old;
};

inline size_t count_files(const std::filesystem::path& dir) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

// An unpacked kit laid out in the usual way: tables, then every entry's data
// one after the other in entry order (unless an entry's offset is forced).
struct KitFile {
  std::wstring name;
  std::string data;
  uint32_t timeLow = 0;
  uint32_t timeHigh = 0;
  int64_t forcedOffset = -1;
};

inline std::string make_unpacked_kit(const std::vector<kit::Description>& descriptions,
                                     const std::vector<KitFile>& files, bool single = false) {
  std::string out;
  if (single) {
    kit::put_single_description(out, descriptions.at(0));
  } else {
    kit::put_u32(out, kit::kFormatTable);
    kit::put_u32(out, static_cast<uint32_t>(descriptions.size()));
    for (const auto& d : descriptions) kit::put_description_record(out, d);
  }
  kit::put_u32(out, static_cast<uint32_t>(files.size()));
  std::string data;
  for (const auto& f : files) {
    kit::EntryRecord e;
    e.name = f.name;
    e.timeLow = f.timeLow;
    e.timeHigh = f.timeHigh;
    if (f.forcedOffset >= 0) {
      e.offset = static_cast<uint32_t>(f.forcedOffset);
    } else {
      e.offset = static_cast<uint32_t>(data.size());
      data += f.data;
    }
    e.size = static_cast<uint32_t>(f.data.size());
    kit::put_entry_record(out, e);
  }
  return out + data;
}

}  // namespace kit_test
