// The installation engine without the wizard, for bench/install_bench.sh.
//
//   install_bench_driver install KIT TARGET [--no-sampler]
//       opens KIT as the setup program does (unpack into a temporary file in
//       $TMPDIR, read the tables) and runs the installation into TARGET with
//       no pause at the end. Exit status 0 when both succeeded. With
//       --no-sampler the memory sampler is left out (its peak is then 0):
//       for counting the engine's own system calls under strace, which would
//       otherwise see the sampler's reads of /proc among them.
//   install_bench_driver unpack KIT OUT
//       only the unpacking step: the raw deflate stream of KIT into OUT.
//   install_bench_driver generate small DIR SEED MTIME [FILES]
//   install_bench_driver generate large DIR SEED MTIME [TOTAL_KB]
//       writes the benchmark's deterministic, text-like data below DIR, every
//       file dated MTIME (POSIX seconds): "small" is FILES (default 10,000)
//       files of 1-4 KiB, 50 to a directory, in group directories of 20;
//       "large" is 20 files of TOTAL_KB (default 300,000) in all.
//
// The first two print one line of key=value pairs on stdout: the times in
// milliseconds of each step, the peak resident set (VmHWM, kB) and the peak
// anonymous resident memory (RssAnon, kB, sampled every millisecond by a
// second thread; the mapped kit is file-backed and does not count).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "install/install_data.h"
#include "install/install_process_data.h"
#include "install/installer.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One field of /proc/self/status in kB, or -1.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  }
  return -1;
}

// Samples RssAnon until stopped and keeps the largest value.
class AnonSampler {
 public:
  // |run| false: no thread, no samples.
  explicit AnonSampler(bool run = true) {
    if (run) m_thread = std::thread([this] { loop(); });
  }
  ~AnonSampler() { stop(); }
  long stop() {
    if (m_thread.joinable()) {
      m_stop = true;
      m_thread.join();
    }
    return m_peak;
  }

 private:
  void loop() {
    while (!m_stop) {
      long now = status_kb("RssAnon");
      if (now > m_peak) m_peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    long now = status_kb("RssAnon");
    if (now > m_peak) m_peak = now;
  }

  std::atomic<bool> m_stop{false};
  long m_peak = 0;
  std::thread m_thread;
};

int usage() {
  std::fprintf(stderr,
               "usage: install_bench_driver install KIT TARGET [--no-sampler]\n"
               "       install_bench_driver unpack KIT OUT\n"
               "       install_bench_driver generate small DIR SEED MTIME [FILES]\n"
               "       install_bench_driver generate large DIR SEED MTIME [TOTAL_KB]\n");
  return 2;
}

int run_install(const char* kitPath, const char* target, bool sample) {
  AnonSampler sampler(sample);
  const Clock::time_point start = Clock::now();
  InstallData kit;
  unsigned code = kit.open(widen_lib(kitPath));
  const double openMs = ms_since(start);
  if (code != 0) {
    std::fprintf(stderr, "open failed with %u\n", code);
    return 1;
  }
  const Clock::time_point runStart = Clock::now();
  InstallProcessData data;
  data.init(&kit, widen_lib(target));
  Installer installer(0);
  code = installer.run(&data);
  const double runMs = ms_since(runStart);
  if (code != 0) {
    std::fprintf(stderr, "installation failed with %u\n", code);
    return 1;
  }
  const double totalMs = ms_since(start);
  const long peakAnon = sampler.stop();
  std::printf(
      "entries=%zu open_ms=%.1f run_ms=%.1f total_ms=%.1f vmhwm_kb=%ld rssanon_peak_kb=%ld\n",
      kit.entries.size(), openMs, runMs, totalMs, status_kb("VmHWM"), peakAnon);
  return 0;
}

int run_unpack(const char* kitPath, const char* out) {
  AnonSampler sampler;
  const Clock::time_point start = Clock::now();
  LZCompressor compressor;
  unsigned code = compressor.unpack(widen_lib(kitPath), widen_lib(out));
  const double unpackMs = ms_since(start);
  const long peakAnon = sampler.stop();
  if (code != 0) {
    std::fprintf(stderr, "unpack failed with %u\n", code);
    return 1;
  }
  struct stat st;
  long long bytes = ::stat(out, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  std::printf("bytes=%lld unpack_ms=%.1f vmhwm_kb=%ld rssanon_peak_kb=%ld\n", bytes, unpackMs,
              status_kb("VmHWM"), peakAnon);
  return 0;
}

// Deterministic text-like content: lines of words drawn from a fixed
// vocabulary by a 64-bit linear congruential generator; compresses about as
// well as configuration templates do.
class TextMaker {
 public:
  explicit TextMaker(uint64_t seed) : m_state(seed * 2862933555777941757ull + 3037000493ull) {}

  void fill(std::string& out, size_t size) {
    static const char* const kWords[] = {
        "template", "value", "name",   "section", "key",     "option", "default", "enable",
        "disable",  "path",  "user",   "config",  "server",  "port",   "timeout", "level",
        "color",    "font",  "window", "width",   "height",  "true",   "false",   "none",
        "=",        "#",     "[main]", "[view]",  "toolbar", "menu",   "item",    "label",
        "0",        "1",     "42",     "1024",    "utf-8",   "ru",     "en",      "vobrel"};
    constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
    out.clear();
    out.reserve(size);
    size_t lineLength = 0;
    while (out.size() < size) {
      uint64_t r = next();
      const char* word = kWords[r % kWordCount];
      out += word;
      lineLength += std::strlen(word);
      if (lineLength > 40 + (r >> 40) % 40) {
        out += '\n';
        lineLength = 0;
      } else {
        out += ' ';
        ++lineLength;
      }
      // A number now and then keeps the text from being too regular.
      if ((r >> 20) % 7 == 0) out += std::to_string((r >> 24) % 100000);
    }
    out.resize(size);
  }

  uint64_t next() {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return m_state ^ (m_state >> 29);
  }

 private:
  uint64_t m_state;
};

bool write_dated(const std::string& path, const std::string& content, long mtime) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = std::fclose(f) == 0 && ok;
  struct timespec times[2];
  times[0].tv_sec = mtime;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ok && utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int run_generate(const std::string& kind, const std::string& dir, uint64_t seed, long mtime,
                 long amount) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  TextMaker maker(seed);
  std::string content;
  if (kind == "small") {
    constexpr int kFilesPerDir = 50;
    const long files = amount > 0 ? amount : 10000;
    const long dirs = (files + kFilesPerDir - 1) / kFilesPerDir;
    for (long d = 0; d < dirs; ++d) {
      // Two levels, as a templates tree has: group/dNNN.
      std::string group = dir + "/group" + std::to_string(d / 20);
      if (::mkdir(group.c_str(), 0755) != 0 && errno != EEXIST) return 1;
      std::string sub = group + "/d" + std::to_string(d);
      if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) return 1;
      for (long f = 0; f < kFilesPerDir && d * kFilesPerDir + f < files; ++f) {
        size_t size = 1024 + maker.next() % (3 * 1024 + 1);
        maker.fill(content, size);
        if (!write_dated(sub + "/file" + std::to_string(f) + ".tmpl", content, mtime)) return 1;
      }
    }
    return 0;
  }
  if (kind == "large") {
    constexpr int kFiles = 20;
    const size_t each = static_cast<size_t>(amount > 0 ? amount : 300000) * 1000 / kFiles;
    for (int f = 0; f < kFiles; ++f) {
      maker.fill(content, each);
      if (!write_dated(dir + "/large" + std::to_string(f) + ".txt", content, mtime)) return 1;
    }
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "install" && argc == 4) return run_install(argv[2], argv[3], true);
  if (mode == "install" && argc == 5 && std::strcmp(argv[4], "--no-sampler") == 0)
    return run_install(argv[2], argv[3], false);
  if (mode == "unpack" && argc == 4) return run_unpack(argv[2], argv[3]);
  if (mode == "generate" && (argc == 6 || argc == 7)) {
    long amount = argc == 7 ? std::strtol(argv[6], nullptr, 10) : 0;
    return run_generate(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                        std::strtol(argv[5], nullptr, 10), amount);
  }
  return usage();
}
