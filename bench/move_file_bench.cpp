// MoveFile on the rename fast path against running mv for the same move, as
// a backup of one file during an installation does. Each iteration moves a
// file there and back; compare the two time columns.
//
// Across file systems (a 2 KiB file between a tmpfs and the scratch
// directory's file system, as a backup to a tmpfs TMPDIR and its restore):
// MoveFile's in-process move, the same through the rollback's own temporary
// name beside the destination (CreateUniqueFile, MoveFile onto it,
// RenameFile), and mv. The tmpfs is mounted in a private mount namespace as
// root; otherwise /dev/shm serves when it is another file system, else those
// three are skipped.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"

namespace {

// A scratch directory holding the file "a" to move about.
class ScratchDir {
 public:
  ScratchDir() {
    if (m_dir.ok()) tolm8_test::write_file(at("a"), "backed-up file");
  }
  bool ok() const { return m_dir.ok(); }
  std::string at(const char* name) const { return m_dir.at(name); }

 private:
  tolm8_test::ScopedTempDir m_dir;
};

void BM_MoveFileFastPath(benchmark::State& state) {
  ScratchDir dir;
  if (!dir.ok()) return state.SkipWithError("no scratch directory");
  const std::wstring a = widen_lib(dir.at("a"));
  const std::wstring b = widen_lib(dir.at("b"));
  for (auto _ : state) {
    if (FileSystem::MoveFile(a, b) != 0 || FileSystem::MoveFile(b, a) != 0)
      return state.SkipWithError("move failed");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
// Wall time: the child process of mv runs outside this process's CPU time.
BENCHMARK(BM_MoveFileFastPath)->UseRealTime();

void BM_RunMv(benchmark::State& state) {
  ScratchDir dir;
  if (!dir.ok()) return state.SkipWithError("no scratch directory");
  const std::string a = dir.at("a");
  const std::string b = dir.at("b");
  for (auto _ : state) {
    if (run_file_utility("mv", {}, {a, b}, true) != 0 ||
        run_file_utility("mv", {}, {b, a}, true) != 0)
      return state.SkipWithError("mv failed");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RunMv)->UseRealTime();

// A scratch directory and a directory on another file system, with a file
// of 2 KiB "a" in the latter; |b| in the former.
class TwoFileSystems {
 public:
  TwoFileSystems() {
    if (!m_dir.ok()) return;
    m_mount.emplace(m_dir.at("other"), 16 << 20);
    std::string other = m_dir.at("other");
    if (!m_mount->ok()) {
      m_mount.reset();
      other = "/dev/shm/tolm8-move-bench-" + std::to_string(::getpid());
      struct stat here, there;
      if (::mkdir(other.c_str(), 0700) != 0 || ::stat(m_dir.str().c_str(), &here) != 0 ||
          ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        return;
      m_shm = other;
    }
    a = other + "/a";
    b = m_dir.at("b");
    if (tolm8_test::write_file(a, std::string(2048, 'x'))) m_ok = true;
  }
  ~TwoFileSystems() {
    if (m_shm.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_shm, ignored);
  }
  bool ok() const { return m_ok; }
  std::string a, b;

 private:
  tolm8_test::ScopedTempDir m_dir;
  std::optional<tolm8_test::ScopedTmpfs> m_mount;
  std::string m_shm;
  bool m_ok = false;
};

unsigned moveFile(const std::wstring& from, const std::wstring& to) {
  return FileSystem::MoveFile(from, to);
}

// Times one direction (argument 0: onto the tmpfs, as a backup; 1: from it,
// as a restore) of |Move|; the way back, untimed, is always MoveFile's, so
// that every timed move starts from a file in the same state (a rename over
// an existing file on ext4 starts writing the new one out, which the next
// unlink of it may wait for).
template <unsigned (*Move)(const std::wstring&, const std::wstring&)>
void moveAcross(benchmark::State& state) {
  TwoFileSystems dirs;
  if (!dirs.ok()) return state.SkipWithError("no second file system");
  const std::wstring onTmpfs = widen_lib(dirs.a), onDisk = widen_lib(dirs.b);
  const bool toTmpfs = state.range(0) == 0;
  const std::wstring& start = toTmpfs ? onDisk : onTmpfs;
  const std::wstring& end = toTmpfs ? onTmpfs : onDisk;
  if (toTmpfs && moveFile(onTmpfs, start) != 0) return state.SkipWithError("move failed");
  for (auto _ : state) {
    if (Move(start, end) != 0) return state.SkipWithError("move failed");
    state.PauseTiming();
    if (moveFile(end, start) != 0) return state.SkipWithError("move failed");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MoveAcrossInProcess(benchmark::State& state) { moveAcross<moveFile>(state); }
BENCHMARK(BM_MoveAcrossInProcess)->Arg(0)->Arg(1)->UseRealTime();

// As the rollback crosses file systems: onto a fresh temporary name beside
// the destination, then one rename over it.
unsigned moveThroughTemporary(const std::wstring& from, const std::wstring& to) {
  std::wstring temporary;
  const std::wstring dir = to.substr(0, to.rfind(L'/'));
  unsigned code = FileSystem::CreateUniqueFile(dir, L".tolm8-part-", temporary);
  if (code == 0) code = FileSystem::MoveFile(from, temporary);
  if (code == 0) code = FileSystem::RenameFile(temporary, to);
  return code;
}

void BM_MoveAcrossThroughTemporaryName(benchmark::State& state) {
  moveAcross<moveThroughTemporary>(state);
}
BENCHMARK(BM_MoveAcrossThroughTemporaryName)->Arg(0)->Arg(1)->UseRealTime();

unsigned runMv(const std::wstring& from, const std::wstring& to) {
  return static_cast<unsigned>(
      run_file_utility("mv", {}, {narrow_lib(from), narrow_lib(to)}, true));
}

void BM_RunMvAcross(benchmark::State& state) { moveAcross<runMv>(state); }
BENCHMARK(BM_RunMvAcross)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
