// Kits made by hand for tests and benchmarks: the unpacked layout written
// with install/kit_format.h's helpers, raw deflate of it, and deterministic
// entry data. Header-only and free of GoogleTest.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "install/kit_format.h"
#include "platform/file_system.h"
#include "tests/support/files.h"

namespace tolm8_test {

enum class Finish { kEnd, kFlushOnly };

// Raw deflate (the kit's window bits) of |data|. kFlushOnly leaves the
// stream without its final block, as a kit whose stream stops early.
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

// Deterministic bytes that do not compress to nothing.
inline std::string noise(std::size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}

// One entry of a kit made by hand; its date in FILETIME halves.
struct KitFile {
  std::wstring name;
  std::string data;
  uint32_t timeLow = 0;
  uint32_t timeHigh = 0;
  int64_t forcedOffset = -1;  // >= 0: stored offset, and no data of its own
};

// The entry |name| holding |data|, dated |seconds| since 1970.
inline KitFile kit_file(const std::wstring& name, const std::string& data, long seconds) {
  const _FILETIME date = EpochToFileTime(seconds);
  KitFile f;
  f.name = name;
  f.data = data;
  f.timeLow = date.dwLowDateTime;
  f.timeHigh = date.dwHighDateTime;
  return f;
}

// An unpacked kit laid out in the usual way: descriptions (the first alone,
// without language, when |single|), the entry table, then every entry's
// data one after the other in entry order (unless an entry's offset is
// forced).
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

// Writes the kit file |path|: make_unpacked_kit's layout, deflated at
// |level|. False when the file could not be written.
inline bool write_kit(const std::filesystem::path& path,
                      const std::vector<kit::Description>& descriptions,
                      const std::vector<KitFile>& files, bool single = false, int level = 6) {
  return write_file(
      path, deflate_raw(make_unpacked_kit(descriptions, files, single), Finish::kEnd, level));
}

}  // namespace tolm8_test
