// A helper process for the interrupted-run test: installs a kit with the
// engine alone (no window) and stops dead at a chosen point so that the test
// can kill it there with SIGKILL.
//
//   interrupted_install_helper KIT TARGET STOP-OP STOP-N [FAIL-OP FAIL-N]
//
// The operations are named create (an open for writing, the copy's target:
// its temporary file),
// write, move, mkdir, delete and rmdir. Right after the STOP-Nth call of
// STOP-OP has done its work, the helper writes "stopped\n" to its standard
// output and waits to be killed. With FAIL-OP and FAIL-N, the FAIL-Nth call of
// FAIL-OP (create, write, move or mkdir) fails with 87 first and STOP-N counts
// only the calls made after it, so that the stop falls inside the rollback. A run that ends without
// meeting its stop writes "ended CODE\n"; a kit that cannot be opened gives
// "unopened CODE\n" and the exit status 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "install/installer.h"
#include "platform/text.h"
#include "tests/install/failing_file_system.h"

namespace {

// The calls a stop can follow.
enum class Stop { kNone, kCreate, kWrite, kMove, kMakeDir, kDelete, kRemoveDir };

Stop s_stopOp = Stop::kNone;
int s_stopAt = 0;
int s_stopCalls = 0;

Stop stop_named(const char* name) {
  const struct {
    const char* name;
    Stop op;
  } kOps[] = {{"create", Stop::kCreate}, {"write", Stop::kWrite},   {"move", Stop::kMove},
              {"mkdir", Stop::kMakeDir}, {"delete", Stop::kDelete}, {"rmdir", Stop::kRemoveDir}};
  for (const auto& entry : kOps)
    if (std::strcmp(entry.name, name) == 0) return entry.op;
  return Stop::kNone;
}

FsOp failure_named(const char* name) {
  if (std::strcmp(name, "create") == 0) return FsOp::kCreateForWrite;
  if (std::strcmp(name, "write") == 0) return FsOp::kWrite;
  if (std::strcmp(name, "move") == 0) return FsOp::kMove;
  if (std::strcmp(name, "mkdir") == 0) return FsOp::kMakeDir;
  return FsOp::kNone;
}

void say(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)written;
}

// True while a requested failure has not happened yet.
bool failure_due() {
  return FailingFileSystem::s_op != FsOp::kNone &&
         FailingFileSystem::s_calls < FailingFileSystem::s_failAt;
}

// Called after a call of |op| that began once no failure was due any more.
void checkpoint(bool counts, Stop op) {
  if (!counts || op != s_stopOp || ++s_stopCalls != s_stopAt) return;
  say("stopped");
  for (;;) ::pause();
}

// Copies run on several threads: the calls below take one lock each, so the
// counts stay exact, and the thread that stops holds it, so that nothing
// more is done while the test kills the helper.
std::mutex s_order;

// The fault-injecting policy, stopping after the chosen call.
struct StopFS : FailingFileSystem {
  static unsigned CreateFile(const std::wstring& path, unsigned access, unsigned shareMode,
                             unsigned disposition, void*& handle) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::CreateFile(path, access, shareMode, disposition, handle);
    if ((access & kGenericWrite) != 0) checkpoint(counts, Stop::kCreate);
    return code;
  }
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name) {
    std::lock_guard<std::mutex> lock(s_order);
    return FailingFileSystem::CreateUniqueFile(directory, prefix, name);
  }
  // The copies' temporary files are made open for writing.
  static unsigned CreateUniqueFile(const std::wstring& directory, const std::wstring& prefix,
                                   std::wstring& name, void*& handle) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::CreateUniqueFile(directory, prefix, name, handle);
    checkpoint(counts, Stop::kCreate);
    return code;
  }
  // A copy's file without a name is its target too.
  static unsigned CreateUnnamedFileIn(void* directory, const std::wstring& path, void*& handle) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::CreateUnnamedFileIn(directory, path, handle);
    checkpoint(counts && code == 0, Stop::kCreate);
    return code;
  }
  static unsigned WriteFile(void* handle, const void* buffer, unsigned count, unsigned* written,
                            _OVERLAPPED* overlapped) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::WriteFile(handle, buffer, count, written, overlapped);
    checkpoint(counts, Stop::kWrite);
    return code;
  }
  static unsigned MoveFile(const std::wstring& from, const std::wstring& to) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::MoveFile(from, to);
    checkpoint(counts, Stop::kMove);
    return code;
  }
  static unsigned CopyFile(const std::wstring& from, const std::wstring& to) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::CopyFile(from, to);
    checkpoint(counts, Stop::kMove);
    return code;
  }
  static unsigned CreateDirectory(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::CreateDirectory(path);
    checkpoint(counts, Stop::kMakeDir);
    return code;
  }
  static unsigned MakeDirectory(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::MakeDirectory(path);
    checkpoint(counts, Stop::kMakeDir);
    return code;
  }
  static unsigned DeleteFile(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::DeleteFile(path);
    checkpoint(counts, Stop::kDelete);
    return code;
  }
  static unsigned RemoveDirectory(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(s_order);
    const bool counts = !failure_due();
    unsigned code = FailingFileSystem::RemoveDirectory(path);
    checkpoint(counts, Stop::kRemoveDir);
    return code;
  }
};

using StopKit = config::InstallData<LZCompressor, StopFS>;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: %s KIT TARGET STOP-OP STOP-N [FAIL-OP FAIL-N]\n", argv[0]);
    return 2;
  }
  StopKit kit;
  unsigned code = kit.open(widen_lib(argv[1]));
  if (code != 0) {
    say("unopened " + std::to_string(code));
    return 1;
  }
  FailingFileSystem::reset();
  s_stopOp = stop_named(argv[3]);
  s_stopAt = std::atoi(argv[4]);
  if (argc == 7) FailingFileSystem::failNth(failure_named(argv[5]), std::atoi(argv[6]));

  BasicInstallProcessData<StopKit> data;
  data.init(&kit, widen_lib(argv[2]));
  BasicInstaller<StopKit, StopFS> installer(0);
  code = installer.run(&data);
  say("ended " + std::to_string(code));
  return 0;
}
