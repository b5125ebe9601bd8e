/*
 * Checks FileSystem, a Windows-style file interface over POSIX calls, against real files in a
 * temporary directory. Calls return a code, 0 for success, which tests compare along with the
 * calling thread's last error; the effect is then read back from the disk by separate helpers.
 * Handles opened through the fixture are closed by it after the test. Cases that need another user
 * or a file size limit run in a child process, and those that need a file system of their own
 * mount one or skip. The environment, umask and working directory belong to the whole process, so
 * tests change them for a limited stretch.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/mapped_file.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"
#include "tests/support/waiting.h"

using tolm8_test::path_exists;
using tolm8_test::read_file;
using tolm8_test::ScopedCwd;
using tolm8_test::ScopedEnv;
using tolm8_test::ScopedTempDir;
using tolm8_test::widen_ascii;
using tolm8_test::write_file;

namespace {

// Needed wherever one handle both reads and writes; with one bit alone the other direction fails
// with 87, as AccessBitsChooseTheOpenMode shows.
constexpr unsigned kReadWrite = kGenericRead | kGenericWrite;
// Returned when the system refuses the seek. With a 64-bit long it differs from 4294967295, which
// a seek on the invalid handle returns.
constexpr long kSeekFailed = -1;
// 1073741824, as unsigned long long so that 5 * kGiB is worked out in 64 bits and does not wrap.
constexpr unsigned long long kGiB = 1ull << 30;

// Gives each test its own directory and a list of handles to close, so a test may leave early
// through an ASSERT without leaking descriptors.
class FileSystemTest : public ::testing::Test {
 protected:
  // If the directory could not be made, this fatal failure stops the test body from running at
  // all.
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
  void TearDown() override {
    // Runs before the members are destroyed, so the descriptors are closed while m_dir still
    // exists.
    for (void* handle : m_handles) FileSystem::CloseHandle(handle);
  }

  // Opens |name| below the test directory; the fixture closes it.
  void* open(const std::string& name, unsigned access, unsigned disposition) {
    // A failure is recorded but does not stop the test; the caller then holds the invalid handle,
    // and later calls on it report errors of their own.
    void* handle = kInvalidHandle;
    unsigned code = FileSystem::CreateFile(m_dir.wat(name), access, 0, disposition, handle);
    EXPECT_EQ(0u, code) << name;
    // Only handles that were really opened are remembered, so TearDown never closes the invalid
    // one on behalf of this method.
    if (code == 0) m_handles.push_back(handle);
    return handle;
  }

  ScopedTempDir m_dir;
  // A test that closes a handle itself must not have it in here: TearDown would close the same
  // descriptor number again, which might by then belong to something else.
  std::vector<void*> m_handles;
};

// Follows links, as stat(2) does. The structure is zeroed first so that a failed call returns
// defined fields; EXPECT is used because ASSERT cannot stand in a function that returns a value.
struct stat statOf(const std::string& path) {
  struct stat status;
  std::memset(&status, 0, sizeof status);
  EXPECT_EQ(0, stat(path.c_str(), &status)) << path;
  return status;
}

TEST(ErrorCodeTest, ErrnoMapsToNotFoundOrInvalidParameter) {
  // ENOENT alone has a code of its own; everything else listed gives 87, even 0. Calling this
  // after a success would therefore record an error.
  const struct {
    int errnoValue;
    unsigned want;
  } kCases[] = {{ENOENT, 2}, {EACCES, 87}, {EEXIST, 87}, {ENOSPC, 87}, {EBADF, 87}, {0, 87}};
  for (const auto& c : kCases) {
    // The code is both returned and stored, so a caller can hand it on in the same statement that
    // records it.
    EXPECT_EQ(c.want, setLastErrorByErrNo(c.errnoValue)) << c.errnoValue;
    EXPECT_EQ(c.want, FileSystem::GetLastError()) << c.errnoValue;
  }
}

// Copies run on several threads: a failure in one never shows as another
// thread's last error, nor a success there clears it.
TEST(ErrorCodeTest, TheLastErrorBelongsToTheCallingThread) {
  setLastErrorByErrNo(ENOENT);
  // ~0u is no code the calls give here, so a thread that never ran its checks could not pass by
  // accident.
  unsigned seenThere = ~0u;
  unsigned afterFailureThere = ~0u;
  std::thread other([&] {
    seenThere = FileSystem::GetLastError();
    setLastErrorByErrNo(EACCES);
    afterFailureThere = FileSystem::GetLastError();
  });
  // Joining before the comparisons makes the other thread's writes to the two variables visible
  // here.
  other.join();
  EXPECT_EQ(0u, seenThere) << "a new thread starts without an error";
  EXPECT_EQ(87u, afterFailureThere);
  // Still the 2 set at the start, although the other thread has recorded 87 in the meantime.
  EXPECT_EQ(2u, FileSystem::GetLastError());
}

// Separates a handle found invalid beforehand (6) from arguments or descriptors that fail later
// (87).
TEST_F(FileSystemTest, HandleOperationsReportTheirOwnCodes) {
  void* invalid = kInvalidHandle;
  char buffer[4] = {};
  unsigned count = 99;
  _FILETIME time = EpochToFileTime(0);

  EXPECT_EQ(6u, FileSystem::WriteFile(invalid, "x", 1, &count, nullptr));
  EXPECT_EQ(6u, FileSystem::GetLastError());
  EXPECT_EQ(6u, FileSystem::SetEndOfFile(invalid));
  EXPECT_EQ(6u, FileSystem::GetFileTime(invalid, &time, &time, &time));
  EXPECT_EQ(6u, FileSystem::SetFileTime(invalid, nullptr, nullptr, &time));
  EXPECT_EQ(6u, FileSystem::GetLastError());

  // The read is not checked beforehand: a bad descriptor is "any other error".
  EXPECT_EQ(87u, FileSystem::ReadFile(invalid, buffer, 4, &count, nullptr));
  EXPECT_EQ(87u, FileSystem::GetLastError());

  void* file = open("f", kReadWrite, kOpenAlways);
  // Either a count or an overlapped pointer has to be given; with both null the call is refused
  // before it can lose the number of bytes.
  EXPECT_EQ(87u, FileSystem::ReadFile(file, buffer, 4, nullptr, nullptr));
  EXPECT_EQ(87u, FileSystem::GetLastError());
  EXPECT_EQ(87u, FileSystem::WriteFile(file, "x", 1, nullptr, nullptr));
  // The last-write time is the one that must be given; creation and access times do not make up
  // for it.
  EXPECT_EQ(87u, FileSystem::SetFileTime(file, &time, &time, nullptr));
  EXPECT_EQ(87u, FileSystem::GetLastError());

  // Given an overlapped pointer but no count, nothing happens and it succeeds.
  _OVERLAPPED* overlapped = reinterpret_cast<_OVERLAPPED*>(buffer);
  // The overlapped pointer only has to be non-null, so the address of a small buffer serves. "x"
  // is not written.
  EXPECT_EQ(0u, FileSystem::WriteFile(file, "x", 1, nullptr, overlapped));
  EXPECT_EQ(0u, FileSystem::ReadFile(file, buffer, 4, nullptr, overlapped));
  EXPECT_EQ(0u, FileSystem::GetLastError());
  // Seeking to the end gives 0: neither the refused write nor the one that did nothing has put a
  // byte into the file.
  EXPECT_EQ(0, FileSystem::SetFilePointer(file, 0, nullptr, 2));
}

TEST_F(FileSystemTest, CreateFileFailuresMapErrno) {
  write_file(m_dir.at("plain"), "x");
  void* handle = kInvalidHandle;
  EXPECT_EQ(2u,
            FileSystem::CreateFile(m_dir.wat("missing"), kGenericRead, 0, kOpenExisting, handle));
  EXPECT_EQ(2u, FileSystem::GetLastError());
  // After a failed open the handle is the invalid one, so code that closes or tests it later does
  // not meet a stray descriptor.
  EXPECT_EQ(kInvalidHandle, handle);
  // A path below a regular file fails with ENOTDIR, also as root.
  EXPECT_EQ(
      87u, FileSystem::CreateFile(m_dir.wat("plain/below"), kGenericWrite, 0, kOpenAlways, handle));
  EXPECT_EQ(87u, FileSystem::GetLastError());
  EXPECT_EQ(kInvalidHandle, handle);
  // A successful call clears an earlier error.
  open("plain", kGenericRead, kOpenExisting);
  EXPECT_EQ(0u, FileSystem::GetLastError());
}

TEST_F(FileSystemTest, OnlyOpenAlwaysCreatesAMissingFile) {
  // Each number gets a name of its own, so a file wrongly made by one of them could not make the
  // next one succeed.
  for (unsigned disposition : {0u, 1u, 3u, 4u, 5u, 7u}) {
    std::string name = "missing" + std::to_string(disposition);
    void* handle = kInvalidHandle;
    EXPECT_EQ(2u, FileSystem::CreateFile(m_dir.wat(name), kReadWrite, 0, disposition, handle))
        << disposition;
    EXPECT_FALSE(path_exists(m_dir.at(name))) << disposition;
  }
  // Mask 027 takes write from the group and everything from others, which leaves 0640. The old
  // mask is put back right after the call because it applies to the whole process.
  mode_t old = umask(027);
  open("created", kGenericWrite, kOpenAlways);
  umask(old);
  EXPECT_EQ(0640u, statOf(m_dir.at("created")).st_mode & 07777);
}

TEST_F(FileSystemTest, DispositionDecidesWhetherContentSurvives) {
  const std::string old(100, 'o');
  // Ten bytes go over the start of a hundred: where the content survives, 90 of the old ones must
  // follow, and after truncation none.
  const struct {
    unsigned disposition;
    std::string want;
  } kCases[] = {
      {kOpenAlways, "0123456789" + old.substr(10)},
      {kOpenExisting, "0123456789" + old.substr(10)},
      {4, "0123456789" + old.substr(10)},
      {kTruncateExisting, "0123456789"},
  };
  for (const auto& c : kCases) {
    std::string name = "file" + std::to_string(c.disposition);
    write_file(m_dir.at(name), old);
    void* handle = open(name, kGenericWrite, c.disposition);
    unsigned written = 0;
    EXPECT_EQ(0u, FileSystem::WriteFile(handle, "0123456789", 10, &written, nullptr));
    EXPECT_EQ(10u, written);
    // The handle is still open here, so the written bytes must have reached the file without
    // waiting for a close.
    EXPECT_EQ(c.want, read_file(m_dir.at(name))) << c.disposition;
  }
}

TEST_F(FileSystemTest, AccessBitsChooseTheOpenMode) {
  write_file(m_dir.at("f"), "abc");
  char buffer[3];
  unsigned count = 0;
  void* readOnly = open("f", kGenericRead, kOpenExisting);
  // The open itself succeeds; write(2) then refuses the descriptor, and that errno becomes 87.
  EXPECT_EQ(87u, FileSystem::WriteFile(readOnly, "x", 1, &count, nullptr));
  EXPECT_EQ(0u, count);
  void* writeOnly = open("f", kGenericWrite, kOpenExisting);
  EXPECT_EQ(87u, FileSystem::ReadFile(writeOnly, buffer, 3, &count, nullptr));
  void* both = open("f", kReadWrite, kOpenExisting);
  EXPECT_EQ(0u, FileSystem::ReadFile(both, buffer, 3, &count, nullptr));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(0u, FileSystem::WriteFile(both, "d", 1, &count, nullptr));
  // The read of three bytes has moved the handle's position to 3, and the write goes on from
  // there, so "d" lands after "abc".
  EXPECT_EQ("abcd", read_file(m_dir.at("f")));
}

TEST_F(FileSystemTest, ReadStopsShortAtEndOfFile) {
  write_file(m_dir.at("forty"), std::string(40, 'r'));
  void* handle = open("forty", kGenericRead, kOpenExisting);
  std::vector<char> buffer(100, 0);
  // Starts at a value neither read may leave behind, since both must store their count.
  unsigned read = 12345;
  // Fewer bytes than asked for is still success: 40 of 100.
  EXPECT_EQ(0u, FileSystem::ReadFile(handle, buffer.data(), 100, &read, nullptr));
  EXPECT_EQ(40u, read);
  EXPECT_EQ(std::string(40, 'r'), std::string(buffer.data(), read));
  // The end of the file is told by a count of 0 together with code 0, not by an error, so a
  // reading loop has to look at the count.
  EXPECT_EQ(0u, FileSystem::ReadFile(handle, buffer.data(), 100, &read, nullptr));
  EXPECT_EQ(0u, read);
}

// A pipe hands out what it holds, so one read(2) can return less than was asked for although more
// is coming; ReadFile has to go on reading.
TEST_F(FileSystemTest, ReadGathersPiecesUntilTheCountIsMet) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::thread writer([&] {
    ASSERT_EQ(3, write(fds[1], "abc", 3));
    // The rest comes once the reader has taken the first piece.
    ASSERT_TRUE(tolm8_test::wait_until([&] {
      int unread = -1;
      // FIONREAD gives the bytes still unread. Zero means the reader already has "abc", which
      // forces its first read to come up three bytes short.
      return ioctl(fds[0], FIONREAD, &unread) == 0 && unread == 0;
    }));
    ASSERT_EQ(4, write(fds[1], "defg", 4));
    // Without this close the second ReadFile would wait for ever: it wants six bytes, one is left,
    // and a pipe ends only when its write end is closed.
    close(fds[1]);
  });
  // A handle is a descriptor number carried in a pointer, which is why a pipe's end can be passed
  // in as one.
  void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(fds[0]));
  char buffer[8] = {};
  unsigned read = 0;
  EXPECT_EQ(0u, FileSystem::ReadFile(handle, buffer, 6, &read, nullptr));
  // Three bytes from the first piece and three from the second; the seventh, "g", is left for the
  // next call.
  EXPECT_EQ(6u, read);
  EXPECT_EQ("abcdef", std::string(buffer, read));
  EXPECT_EQ(0u, FileSystem::ReadFile(handle, buffer, 6, &read, nullptr));
  EXPECT_EQ(1u, read);
  writer.join();
  // This handle did not come from the fixture's open(), so it is closed by hand.
  FileSystem::CloseHandle(handle);
}

TEST_F(FileSystemTest, WriteOfNothingSucceeds) {
  void* handle = open("empty", kGenericWrite, kOpenAlways);
  // Starts at 7 to show that the count is stored even when there is nothing to write.
  unsigned written = 7;
  EXPECT_EQ(0u, FileSystem::WriteFile(handle, "", 0, &written, nullptr));
  EXPECT_EQ(0u, written);
}

// A write cut short by the file size limit sets no errno; the code must not
// come from whatever errno held before (here ENOENT, which would read as 2).
TEST_F(FileSystemTest, ShortWriteIsInvalidParameterWhateverErrnoHeld) {
  // Opened before the fork so that the child inherits the descriptor and the parent can read the
  // result through the file's name.
  void* handle = open("limited", kGenericWrite, kOpenAlways);
  // The limit is set in a child because it would otherwise hold for all later tests in this
  // process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process; ignored, it lets write(2) return short or fail, which
    // is the case wanted here.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    unsigned written = 0;
    errno = ENOENT;
    unsigned first = FileSystem::WriteFile(handle, "01234567890123456789", 20, &written, nullptr);
    bool ok = first == 87 && written == 10 && FileSystem::GetLastError() == 87;
    // The file now stands exactly at its limit, so not even one byte fits: the count is 0 and the
    // code again 87.
    unsigned second = FileSystem::WriteFile(handle, "x", 1, &written, nullptr);
    ok = ok && second == 87 && written == 0;
    // _exit skips the fixture's clean-up and the test framework, which belong to the parent; a
    // normal return would run the remaining tests twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("0123456789", read_file(m_dir.at("limited")));
}

// A block larger than one piece arrives whole; stopped by the file size limit
// in its third piece, it reports the bytes that went out and 87.
TEST_F(FileSystemTest, LargeWriteArrivesWholeOrReportsWhatWentOut) {
  std::string block(1048576 + 5, '\0');
  // 7 and 26 have no common factor, so the letters run through the whole alphabet (a, h, o, v, c,
  // ...) before repeating. Pieces that were swapped, lost or doubled would shift the pattern,
  // unless by a multiple of 26 bytes.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i * 7 % 26);
  void* whole = open("whole", kGenericWrite, kOpenAlways);
  unsigned written = 0;
  // 1048581 bytes, just over 1 MiB, so that the last bytes do not fall on a round boundary.
  EXPECT_EQ(0u, FileSystem::WriteFile(whole, block.data(), static_cast<unsigned>(block.size()),
                                      &written, nullptr));
  EXPECT_EQ(block.size(), written);
  EXPECT_EQ(block, read_file(m_dir.at("whole")));

  const unsigned limit = 600000;
  void* handle = open("limited", kGenericWrite, kOpenAlways);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    unsigned put = 0;
    unsigned code = FileSystem::WriteFile(handle, block.data(), static_cast<unsigned>(block.size()),
                                          &put, nullptr);
    // The count is exact even on failure: 600000 bytes went out, and a caller can rely on that
    // number along with the 87.
    _exit(code == 87 && put == limit && FileSystem::GetLastError() == 87 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // Exactly the first 600000 bytes are there, in order, with nothing written beyond the limit.
  EXPECT_EQ(block.substr(0, limit), read_file(m_dir.at("limited")));
}

// One handle is moved step by step, so each result depends on the one before. Method 2 counts from
// the end, 1 from the current position, 0 from the start.
TEST_F(FileSystemTest, SetFilePointerMovesByMethod) {
  write_file(m_dir.at("five"), "abcde");
  void* handle = open("five", kGenericRead, kOpenExisting);
  EXPECT_EQ(5, FileSystem::SetFilePointer(handle, 0, nullptr, 2));
  // Two back from the end: 5 - 2 = 3. The next call adds 1 to that and gives 4, and a distance of
  // 0 by method 1 just asks for the position.
  EXPECT_EQ(3, FileSystem::SetFilePointer(handle, -2, nullptr, 2));
  EXPECT_EQ(4, FileSystem::SetFilePointer(handle, 1, nullptr, 1));
  EXPECT_EQ(4, FileSystem::SetFilePointer(handle, 0, nullptr, 1));
  EXPECT_EQ(1, FileSystem::SetFilePointer(handle, 1, nullptr, 0));
  EXPECT_EQ(2, FileSystem::SetFilePointer(handle, 2, nullptr, 9));  // unknown: from start
  EXPECT_EQ(0u, FileSystem::GetLastError());

  // A position before the start is refused by the system, and that errno turns into 87.
  EXPECT_EQ(kSeekFailed, FileSystem::SetFilePointer(handle, -1, nullptr, 0));
  EXPECT_EQ(87u, FileSystem::GetLastError());
  EXPECT_EQ(4294967295L, FileSystem::SetFilePointer(kInvalidHandle, 0, nullptr, 2));
  EXPECT_EQ(6u, FileSystem::GetLastError());
}

// A sparse 5 GiB file: the high half of the distance moves past 4 GiB, and
// the size reported by GetFileSize is the low 32 bits (1 GiB).
TEST_F(FileSystemTest, HighHalfOfTheDistanceReachesBeyondFourGiB) {
  void* handle = open("big", kReadWrite, kOpenAlways);
  // The high half counts in units of 4 GiB: 1 * 4 GiB plus a low part of 1 GiB makes 5 GiB.
  long high = 1;
  long position = FileSystem::SetFilePointer(handle, static_cast<long>(kGiB), &high, 0);
  EXPECT_EQ(static_cast<long>(5 * kGiB), position);
  // The variable is written back with the high half of the new position; 5 GiB divided by 4 GiB is
  // 1, so here it looks unchanged.
  EXPECT_EQ(1, high);
  // Moving past the end alone does not grow the file; this call does, without writing data, so the
  // 5 GiB take next to no disk space.
  ASSERT_EQ(0u, FileSystem::SetEndOfFile(handle));
  EXPECT_EQ(static_cast<long>(5 * kGiB), FileSystem::SetFilePointer(handle, 0, nullptr, 2));

  high = 0;
  // The low part counts as signed: -1 with a high half of 0 steps back one byte from the end to
  // 5368709119. Read as unsigned it would move 4294967295 bytes ahead.
  EXPECT_EQ(static_cast<long>(5 * kGiB - 1), FileSystem::SetFilePointer(handle, -1, &high, 2));
  EXPECT_EQ(1, high);
  high = -1;  // back by 4 GiB from the current position
  // 5 GiB - 1 less 4 GiB leaves 1 GiB - 1, which is below 4 GiB, so the high half comes back as 0.
  EXPECT_EQ(static_cast<long>(kGiB - 1), FileSystem::SetFilePointer(handle, 0, &high, 1));
  EXPECT_EQ(0, high);

  unsigned size = 0;
  EXPECT_EQ(0u, FileSystem::GetFileSize(m_dir.wat("big"), &size));
  // 5368709120 modulo 2^32 is 1073741824; a caller cannot tell this file from one of 1 GiB by the
  // number alone.
  EXPECT_EQ(static_cast<unsigned>(kGiB), size);
}

TEST_F(FileSystemTest, SetEndOfFileCutsOrExtendsAtThePosition) {
  write_file(m_dir.at("f"), "abcdefgh");
  void* handle = open("f", kGenericWrite, kOpenExisting);
  // The cut is made wherever the handle stands, so the seek has to come first: at 3, "abc"
  // remains.
  FileSystem::SetFilePointer(handle, 3, nullptr, 0);
  EXPECT_EQ(0u, FileSystem::SetEndOfFile(handle));
  EXPECT_EQ("abc", read_file(m_dir.at("f")));
  // Position 5 lies beyond the three bytes left. The seek is allowed, and the next call fills the
  // gap with zero bytes.
  FileSystem::SetFilePointer(handle, 5, nullptr, 0);
  EXPECT_EQ(0u, FileSystem::SetEndOfFile(handle));
  // The length is given because the literal contains zero bytes and would otherwise end at "abc".
  EXPECT_EQ(std::string("abc\0\0", 5), read_file(m_dir.at("f")));
}

// Ending a file where it already ends leaves its date alone; a read-only
// handle still cannot cut, whether or not there is anything to cut.
TEST_F(FileSystemTest, SetEndOfFileAtTheEndKeepsTheDateAndReadOnlyStillFails) {
  write_file(m_dir.at("f"), "abcdefgh");
  // Access and modification time are set to a date far in the past, so that any touch of the file
  // would show.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, m_dir.at("f").c_str(), old, 0));
  void* handle = open("f", kGenericWrite, kOpenExisting);
  ASSERT_EQ(8, FileSystem::SetFilePointer(handle, 0, nullptr, 2));
  // Position and size are both 8. Truncating to the same size can still renew the modification
  // time, so the call has to notice that there is nothing to do.
  EXPECT_EQ(0u, FileSystem::SetEndOfFile(handle));
  EXPECT_EQ(1000000000, statOf(m_dir.at("f")).st_mtime);
  EXPECT_EQ("abcdefgh", read_file(m_dir.at("f")));

  // 8 is the end, where nothing would be cut, and 3 lies inside. The shortcut for the end must not
  // turn a read-only handle into a success.
  for (long position : {8L, 3L}) {
    SCOPED_TRACE(position);
    void* reader = open("f", kGenericRead, kOpenExisting);
    FileSystem::SetFilePointer(reader, position, nullptr, 0);
    EXPECT_EQ(87u, FileSystem::SetEndOfFile(reader));
    EXPECT_EQ(87u, FileSystem::GetLastError());
  }
  EXPECT_EQ("abcdefgh", read_file(m_dir.at("f")));
}

// A _FILETIME holds 100-nanosecond ticks since 1601 in two 32-bit halves, while the epoch side
// counts whole seconds since 1970.
TEST(FileTimeTest, ConversionsMatchTheReferenceValues) {
  _FILETIME epoch = EpochToFileTime(0);
  // The halves put together give 27111902 * 2^32 + 3577643008 = 116444736000000000 ticks, the
  // distance between the two starting points.
  EXPECT_EQ(27111902u, epoch.dwHighDateTime);
  EXPECT_EQ(3577643008u, epoch.dwLowDateTime);
  EXPECT_EQ(0, FileTimeToEpoch(epoch));

  const uint64_t kEpochTicks = 116444736000000000ull;
  // A second is 10000000 ticks: 9999999 past the epoch is still second 0, one more tick makes it
  // 1. Zero ticks is the start of 1601, hence the large negative number.
  const struct {
    uint64_t ticks;
    long seconds;
  } kCases[] = {
      {kEpochTicks + 9999999, 0},         {kEpochTicks + 10000000, 1},
      {125911584000000000ull, 946684800},  // 2000-01-01 00:00:00 UTC
      {kEpochTicks - 10000000, -1},       {0, -11644473600L},
  };
  for (const auto& c : kCases) {
    // The low half comes first in the structure, the high half second.
    _FILETIME time = {static_cast<uint32_t>(c.ticks), static_cast<uint32_t>(c.ticks >> 32)};
    EXPECT_EQ(c.seconds, FileTimeToEpoch(time)) << c.ticks;
  }
  // 4102444800 lies in the year 2100 and does not fit a signed 32-bit number, and -1 lies before
  // 1970; both must survive the way there and back.
  for (long seconds : {946684800L, -1L, 4102444800L}) {
    EXPECT_EQ(seconds, FileTimeToEpoch(EpochToFileTime(seconds))) << seconds;
  }
}

TEST_F(FileSystemTest, SetFileTimeSetsAccessAndModificationToWholeSeconds) {
  void* handle = open("dated", kReadWrite, kOpenAlways);
  // 5000000 ticks are half a second. They must be dropped, not rounded up to the next second.
  const uint64_t kY2k = 125911584000000000ull + 5000000;  // half a second past
  _FILETIME lastWrite = {static_cast<uint32_t>(kY2k), static_cast<uint32_t>(kY2k >> 32)};
  // Any other date than lastWrite would do. It must turn up nowhere: the access time is taken from
  // lastWrite as well.
  _FILETIME ignored = EpochToFileTime(12345);
  EXPECT_EQ(0u, FileSystem::SetFileTime(handle, &ignored, &ignored, &lastWrite));

  struct stat status = statOf(m_dir.at("dated"));
  EXPECT_EQ(946684800, status.st_mtim.tv_sec);
  EXPECT_EQ(0, status.st_mtim.tv_nsec);
  EXPECT_EQ(946684800, status.st_atim.tv_sec);
  EXPECT_EQ(0, status.st_atim.tv_nsec);

  _FILETIME creation = {}, access = {}, write = {};
  EXPECT_EQ(0u, FileSystem::GetFileTime(handle, &creation, &access, &write));
  EXPECT_EQ(946684800, FileTimeToEpoch(write));
  EXPECT_EQ(946684800, FileTimeToEpoch(access));
  // What is handed out as creation time is st_ctim, the last change of the file's status, so it
  // cannot be set through SetFileTime.
  EXPECT_EQ(status.st_ctim.tv_sec, FileTimeToEpoch(creation));
  // Each of the three results may be left out, even all of them at once.
  EXPECT_EQ(0u, FileSystem::GetFileTime(handle, nullptr, nullptr, nullptr));
}

TEST_F(FileSystemTest, GetFileTimeDropsSubSecondParts) {
  write_file(m_dir.at("f"), "x");
  // First the access time, then the modification time. 999999999 nanoseconds must not push the
  // access time to 1000000001.
  struct timespec times[2] = {{1000000000, 999999999}, {1000000001, 500000000}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, m_dir.at("f").c_str(), times, 0));
  void* handle = open("f", kGenericRead, kOpenExisting);
  _FILETIME creation = {}, access = {}, write = {};
  ASSERT_EQ(0u, FileSystem::GetFileTime(handle, &creation, &access, &write));
  for (const _FILETIME& time : {creation, access, write}) {
    // The halves are put back together as 64-bit ticks; whole seconds leave no remainder when
    // divided by 10000000.
    uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    EXPECT_EQ(0u, ticks % 10000000u);
  }
  // Opening the file and asking for its times reads no content, so the access time is still the
  // one set above.
  EXPECT_EQ(1000000000, FileTimeToEpoch(access));
  EXPECT_EQ(1000000001, FileTimeToEpoch(write));
}

TEST_F(FileSystemTest, GetFileSizeFollowsLinksAndLeavesTheLastError) {
  write_file(m_dir.at("five"), "12345");
  ASSERT_EQ(0, symlink("five", m_dir.at("link").c_str()));
  ASSERT_EQ(0, symlink("nowhere", m_dir.at("dangling").c_str()));
  // Sets the last error to 2 on purpose, so the final check can tell that neither the successes
  // nor the failures below have touched it.
  setLastErrorByErrNo(ENOENT);
  unsigned size = 0;
  EXPECT_EQ(0u, FileSystem::GetFileSize(m_dir.wat("five"), &size));
  EXPECT_EQ(5u, size);
  size = 0;
  EXPECT_EQ(0u, FileSystem::GetFileSize(m_dir.wat("link"), &size));
  EXPECT_EQ(5u, size);
  // stat(2) follows the link and finds nothing. GetFileSize reports failure as 1 rather than
  // through the mapping to 2 or 87.
  EXPECT_EQ(1u, FileSystem::GetFileSize(m_dir.wat("dangling"), &size));
  EXPECT_EQ(1u, FileSystem::GetFileSize(m_dir.wat("missing"), &size));
  // The file is there, but without a place for the size the call fails like one for a missing
  // file.
  EXPECT_EQ(1u, FileSystem::GetFileSize(m_dir.wat("five"), nullptr));
  EXPECT_EQ(2u, FileSystem::GetLastError());
}

TEST_F(FileSystemTest, TempPathComesFromTmpdirWhenItIsADirectory) {
  write_file(m_dir.at("plain"), "x");
  const std::string withSlash = m_dir.str() + "/";
  // Left is TMPDIR, with nullopt for unset; right is the path wanted. Unset, empty, a plain file
  // and a missing path fall back to "/tmp/". A slash is added only where there is none, so the
  // caller can append a name directly.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/tmp/"},        {std::string(), "/tmp/"}, {m_dir.at("plain"), "/tmp/"},
      {m_dir.at("missing"), "/tmp/"}, {withSlash, withSlash},   {m_dir.str(), withSlash},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TMPDIR", c.first ? c.first->c_str() : nullptr);
    std::wstring path = L"stale";
    EXPECT_EQ(0u, FileSystem::GetTempPath(path));
    EXPECT_EQ(widen_ascii(c.second), path) << (c.first ? *c.first : "(unset)");
  }
}

TEST_F(FileSystemTest, FreeSpaceIsReadFromTheTemporaryDirectory) {
  // Refused for want of a place to store the result, before TMPDIR plays any part.
  EXPECT_EQ(87u, FileSystem::GetFreeSpaceTmpDir(nullptr));
  {
    // /proc has no free blocks at all.
    ScopedEnv env("TMPDIR", "/proc");
    unsigned bytes = 1;
    EXPECT_EQ(0u, FileSystem::GetFreeSpaceTmpDir(&bytes));
    EXPECT_EQ(0u, bytes);
  }
  ScopedEnv env("TMPDIR", m_dir.str().c_str());
  struct statvfs statistics;
  ASSERT_EQ(0, statvfs(m_dir.str().c_str(), &statistics));
  // Counts f_bfree, which includes blocks kept back for root, and not the smaller f_bavail.
  unsigned long long expected =
      static_cast<unsigned long long>(statistics.f_frsize) * statistics.f_bfree;
  unsigned bytes = 0;
  EXPECT_EQ(0u, FileSystem::GetFreeSpaceTmpDir(&bytes));
  // The result is 32 bits wide and stops at 4294967295 instead of wrapping. The extra 1 MiB allows
  // for space taken between the two measurements.
  if (expected > 4294967295ull + 1024 * 1024) {
    EXPECT_EQ(4294967295u, bytes);
  } else {
    GTEST_SKIP() << "less than 4 GiB free; saturation not shown";
  }
}

// TMPDIR takes precedence over the directory argument, so it is unset here for the argument to
// count. Tests that want it set do so in a block of their own.
class TempFileNameTest : public FileSystemTest {
 protected:
  ScopedEnv m_tmpdir{"TMPDIR", nullptr};
};

// Accepts exactly the six letters or digits that replace a template's last characters.
bool isTempSuffix(const std::string& text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST_F(TempFileNameTest, CreatesAnEmptyPrivateFileInTheGivenDirectory) {
  // No slash, one or two at the end: the name must come out with a single one in all three cases.
  for (const std::string& given : {m_dir.str(), m_dir.str() + "/", m_dir.str() + "//"}) {
    std::wstring name;
    ASSERT_EQ(0u, FileSystem::GetTempFileName(widen_ascii(given), L"kitprefix", name)) << given;
    std::string path(name.begin(), name.end());
    // Just the first five characters of "kitprefix" are used, so prefixes that differ later give
    // the same beginning.
    const std::string head = m_dir.str() + "/kitpr";
    ASSERT_EQ(head, path.substr(0, head.size())) << path;
    EXPECT_TRUE(isTempSuffix(path.substr(head.size()))) << path;
    struct stat status = statOf(path);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(0, status.st_size);
    // Readable and writable for the owner alone, since the directory may be shared with other
    // users.
    EXPECT_EQ(0600u, status.st_mode & 07777);
  }
}

TEST_F(TempFileNameTest, NeverHandsOutANameThatExisted) {
  std::set<std::wstring> seen;
  // The files are left in place, so each new name has to avoid all the earlier ones.
  for (int i = 0; i < 300; ++i) {
    std::wstring name;
    ASSERT_EQ(0u, FileSystem::GetTempFileName(m_dir.wat(""), L"t", name));
    EXPECT_TRUE(seen.insert(name).second) << std::string(name.begin(), name.end());
  }
  // Counting the files shows that each call really created one; distinct names alone would not
  // prove that.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.str())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(300u, files);
}

TEST_F(TempFileNameTest, DirectoryChoiceFollowsTmpdirThenTheArgument) {
  ScopedTempDir other;
  ASSERT_TRUE(other.ok());
  std::wstring name;
  {
    ScopedEnv env("TMPDIR", other.str().c_str());
    ASSERT_EQ(0u, FileSystem::GetTempFileName(m_dir.wat(""), L"ab", name));
    // The 3 covers the slash and the two letters of the prefix. m_dir exists as well, but TMPDIR
    // goes first.
    EXPECT_EQ(widen_ascii(other.str() + "/ab"), name.substr(0, other.str().size() + 3));
  }
  {
    // A TMPDIR that is a file does not count; the argument is used.
    write_file(m_dir.at("plain"), "");
    ScopedEnv env("TMPDIR", m_dir.at("plain").c_str());
    ASSERT_EQ(0u, FileSystem::GetTempFileName(other.wat(""), L"cd", name));
    EXPECT_EQ(widen_ascii(other.str() + "/cd"), name.substr(0, other.str().size() + 3));
  }
  // Neither exists: the system's temporary directory.
  ASSERT_EQ(0u, FileSystem::GetTempFileName(m_dir.wat("missing"), L"tolm8", name));
  std::string path(name.begin(), name.end());
  // The 6 stands for the slash and the five characters of "tolm8".
  EXPECT_EQ(std::string(P_tmpdir) + "/tolm8", path.substr(0, std::strlen(P_tmpdir) + 6));
  EXPECT_TRUE(path_exists(path));
  // This file lies outside the test directory and would otherwise stay behind in the system's
  // temporary directory.
  std::remove(path.c_str());
}

TEST_F(TempFileNameTest, FailureStillReportsTheNameTried) {
  // Nothing can be created in /proc, not even by root.
  ScopedEnv env("TMPDIR", "/proc");
  std::wstring name = L"unchanged";
  EXPECT_EQ(1013u, FileSystem::GetTempFileName(m_dir.wat(""), L"x", name));
  EXPECT_EQ(L"/proc/x", name.substr(0, 7));
  // Seven characters of "/proc/x" and a suffix of six: the caller gets a full name to put into its
  // message although no file exists.
  EXPECT_EQ(13u, name.size());
}

// A unique file lies in exactly the given directory, whatever TMPDIR says,
// carries the whole prefix, is new, empty and has the mode of a new file;
// a directory that does not exist gives 2 and leaves the name alone.
TEST_F(FileSystemTest, UniqueFilesAreNewAndStayInTheirDirectory) {
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("dir")));
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("elsewhere")));
  // An existing directory, which GetTempFileName would prefer to its argument. CreateUniqueFile
  // must pay it no heed.
  ScopedEnv tmpdir("TMPDIR", m_dir.at("elsewhere").c_str());
  // Mask 022 leaves read permission for others alone, so the 0640 below shows that the file was
  // asked for without it; a request of 0666 would give 0644.
  const mode_t mask = ::umask(022);
  std::set<std::wstring> names;
  for (int i = 0; i < 50; ++i) {
    std::wstring name;
    ASSERT_EQ(0u, FileSystem::CreateUniqueFile(m_dir.wat("dir"), L".tolm8-part-", name));
    EXPECT_TRUE(names.insert(name).second) << "a name handed out twice";
    const std::wstring start = m_dir.wat("dir/.tolm8-part-");
    EXPECT_EQ(start, name.substr(0, start.size()));
    // The prefix of 12 characters is kept whole here, unlike the five in GetTempFileName, and six
    // more make the name unique.
    EXPECT_EQ(start.size() + 6, name.size());
    const std::string narrow(name.begin(), name.end());
    struct stat st = statOf(narrow);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, static_cast<unsigned>(st.st_size));
    EXPECT_EQ(0640u, st.st_mode & 07777);
  }
  ::umask(mask);
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.at("elsewhere")));
  std::wstring untouched = L"unchanged";
  EXPECT_EQ(2u, FileSystem::CreateUniqueFile(m_dir.wat("missing"), L"x", untouched));
  EXPECT_EQ(L"unchanged", untouched);
  EXPECT_EQ(2u, FileSystem::GetLastError());
}

// A file without a name: nothing of it shows in its directory until it is
// linked, the link never replaces anything (80, the file there untouched,
// the unnamed file still linkable elsewhere), and a file never linked leaves
// nothing behind. The same as an unprivileged user, where the system may
// refuse to link (50) but never names the file wrongly.
TEST_F(FileSystemTest, AnUnnamedFileAppearsOnlyWhenLinkedAndNeverOverAnything) {
  // The second run is made by another user, who must be able to enter this directory and to create
  // files in "dir", hence 0777 on that one.
  ASSERT_EQ(0, ::chmod(m_dir.str().c_str(), 0755));
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("dir")));
  ASSERT_EQ(0, ::chmod(m_dir.at("dir").c_str(), 0777));
  write_file(m_dir.at("dir/taken"), "someone's");
  const std::string dir = m_dir.at("dir");
  // Each step that fails returns a number of its own, 10 to 18, so the exit code names the step.
  // 77 means there is nothing to test here. The same body runs once in this process and once in
  // the child.
  auto body = [dir](std::string& note) -> int {
    const std::wstring wdir(dir.begin(), dir.end());
    void* out = kInvalidHandle;
    unsigned code = FileSystem::CreateUnnamedFile(wdir, out);
    if (code == 50) {
      note = "no unnamed files on this file system";
      return 77;
    }
    if (code != 0) return 10;
    unsigned written = 0;
    if (FileSystem::WriteFile(out, "whole", 5, &written, nullptr) != 0) return 11;
    // Only "taken" may be listed, although the unnamed file already holds five bytes.
    if (std::distance(std::filesystem::directory_iterator(dir), {}) != 1) return 12;
    if (FileSystem::LinkUnnamedFile(out, wdir + L"/taken") != 80) return 13;
    if (read_file(dir + "/taken") != "someone's") return 14;
    // The same handle again: the refused link above must not have used it up.
    code = FileSystem::LinkUnnamedFile(out, wdir + L"/named");
    // Once linked, the file lives on through its name, so the descriptor can go before the content
    // is read back.
    FileSystem::CloseHandle(out);
    if (code == 50) {
      note = "this system lets no one without a privilege link an unnamed file";
      // A refused link passes only if it left no trace: "taken" unchanged and no "named".
      return read_file(dir + "/taken") == "someone's" && !path_exists(dir + "/named") ? 0 : 15;
    }
    if (code != 0 || read_file(dir + "/named") != "whole") return 16;
    // One never linked is gone with its descriptor.
    if (FileSystem::CreateUnnamedFile(wdir, out) != 0) return 17;
    FileSystem::CloseHandle(out);
    // "taken" and "named" are all that may be listed, so the second unnamed file has vanished.
    return std::distance(std::filesystem::directory_iterator(dir), {}) == 2 ? 0 : 18;
  };
  std::string note;
  const int own = body(note);
  if (own == 77) GTEST_SKIP() << note;
  EXPECT_EQ(0, own) << note;
  // Left in place, it would make the child's own link to "named" fail with 80.
  std::filesystem::remove(m_dir.at("dir/named"));
  const tolm8_test::ChildRun child = tolm8_test::run_unprivileged(body);
  if (!child.started) GTEST_SKIP() << child.message;
  EXPECT_EQ(0, child.exitCode) << child.message;
  // Printed even when the test passes, because the run may have ended at the refused link instead
  // of going through every step.
  if (!child.message.empty()) std::printf("[ unnamed  ] unprivileged: %s\n", child.message.c_str());
}

// Through a directory's handle an unnamed file is made and named in that
// directory, wherever it has been moved since the handle was opened; the
// link never replaces anything there (80). A missing directory cannot be
// opened (2), nor a file as one (87).
TEST_F(FileSystemTest, ADirectorysHandleMakesAndNamesUnnamedFilesWhereverItMoved) {
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("dir")));
  write_file(m_dir.at("dir/taken"), "someone's");
  void* dir = kInvalidHandle;
  // Opened before the rename below: the handle stays with the directory itself, not with its path.
  ASSERT_EQ(0u, FileSystem::OpenDirectory(m_dir.wat("dir"), dir));
  m_handles.push_back(dir);
  void* out = kInvalidHandle;
  const unsigned made = FileSystem::CreateUnnamedFileIn(dir, m_dir.wat("dir"), out);
  if (made == 50) GTEST_SKIP() << "no unnamed files on this file system";
  ASSERT_EQ(0u, made);
  m_handles.push_back(out);
  unsigned written = 0;
  ASSERT_EQ(0u, FileSystem::WriteFile(out, "whole", 5, &written, nullptr));
  // From here on the path "dir" leads nowhere. The calls below still pass it, so they can only
  // work by going through the handle and using the last part of the name.
  ASSERT_EQ(0, ::rename(m_dir.at("dir").c_str(), m_dir.at("moved").c_str()));
  EXPECT_EQ(80u, FileSystem::LinkUnnamedFileAt(out, dir, m_dir.wat("dir/taken")));
  EXPECT_EQ("someone's", read_file(m_dir.at("moved/taken")));
  ASSERT_EQ(0u, FileSystem::LinkUnnamedFileAt(out, dir, m_dir.wat("dir/named")));
  EXPECT_EQ("whole", read_file(m_dir.at("moved/named")));
  // The old path must not have been made anew to hold the file.
  EXPECT_FALSE(path_exists(m_dir.at("dir")));

  void* none = kInvalidHandle;
  EXPECT_EQ(2u, FileSystem::OpenDirectory(m_dir.wat("missing"), none));
  // "named" exists but is a regular file, so the cause differs from a missing path and the code is
  // 87, not 2.
  EXPECT_EQ(87u, FileSystem::OpenDirectory(m_dir.wat("moved/named"), none));
  EXPECT_EQ(kInvalidHandle, none);
}

// A mapped file's bytes in place: a pointer into the mapping, as many as
// asked for up to the mapping's end, none beyond it.
TEST_F(FileSystemTest, ReadMappedFileAtGivesTheBytesInTheMappingUpToItsEnd) {
  write_file(m_dir.at("ten"), "0123456789");
  void* file = open("ten", kGenericRead, kOpenExisting);
  MappedFile view;
  // The whole file is mapped, so the mapping ends at 10.
  ASSERT_EQ(0u, FileSystem::MapFile(file, 10, view));
  // Eight bytes from offset 6 are cut to 10 - 6 = 4. At offset 10 and beyond the count is 0, and
  // the call still succeeds.
  const struct {
    unsigned count;
    uint64_t offset;
    unsigned want;
  } kCases[] = {{4, 3, 4}, {8, 6, 4}, {5, 10, 0}, {5, 1000, 0}};
  for (const auto& c : kCases) {
    const unsigned char* data = nullptr;
    unsigned got = 99;
    ASSERT_EQ(0u, FileSystem::ReadMappedFileAt(file, view, c.count, c.offset, &data, &got));
    EXPECT_EQ(c.want, got) << c.offset;
    // When nothing is returned the pointer has no meaning, and no value of it is promised.
    if (c.want != 0) {
      // The very address inside the mapping and not a copy, so it is usable only as long as the
      // view is mapped.
      EXPECT_EQ(view.data() + c.offset, data);
    }
  }
}

// One rename: a file replaces a file; a directory is never replaced; a
// missing source is 2; another file system is refused with the source left
// where it was (as root, on a tmpfs of its own).
TEST_F(FileSystemTest, RenameFileIsOneStepOnOneFileSystem) {
  write_file(m_dir.at("new"), "new");
  write_file(m_dir.at("old"), "old");
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("dir")));
  EXPECT_EQ(0u, FileSystem::RenameFile(m_dir.wat("new"), m_dir.wat("old")));
  EXPECT_EQ("new", read_file(m_dir.at("old")));
  EXPECT_FALSE(path_exists(m_dir.at("new")));
  // rename(2) refuses to put a file in a directory's place. MoveFile differs: it moves the file
  // into the directory.
  EXPECT_EQ(87u, FileSystem::RenameFile(m_dir.wat("old"), m_dir.wat("dir")));
  EXPECT_EQ(87u, FileSystem::GetLastError());
  EXPECT_EQ("new", read_file(m_dir.at("old")));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.at("dir")));
  EXPECT_EQ(2u, FileSystem::RenameFile(m_dir.wat("missing"), m_dir.wat("x")));

  tolm8_test::ScopedTmpfs other(m_dir.at("other"), 1 << 20);
  if (!other.ok()) GTEST_SKIP() << other.skip_reason();
  // rename(2) cannot cross file systems and nothing is copied instead, so a caller who needs that
  // has to use MoveFile.
  EXPECT_EQ(87u, FileSystem::RenameFile(m_dir.wat("old"), m_dir.wat("other/old")));
  EXPECT_EQ("new", read_file(m_dir.at("old")));
  EXPECT_FALSE(path_exists(m_dir.at("other/old")));
}

// The space of an open file's file system: its size and what is left, as
// the file fills it (as root, a tmpfs of 1 MiB).
TEST_F(FileSystemTest, DiskSpaceIsThatOfTheOpenFilesFileSystem) {
  uint64_t available = 1, total = 1;
  // The handle is checked beforehand, which gives 6 rather than the 87 of a failing system call.
  EXPECT_EQ(6u, FileSystem::GetDiskSpace(kInvalidHandle, &available, &total));
  tolm8_test::ScopedTmpfs small(m_dir.at("small"), 1 << 20);
  if (!small.ok()) GTEST_SKIP() << small.skip_reason();
  void* handle = open("small/file", kGenericWrite, kOpenAlways);
  ASSERT_EQ(0u, FileSystem::GetDiskSpace(handle, &available, &total));
  EXPECT_EQ(uint64_t{1} << 20, total);
  // An empty file takes no data blocks, so the full 1048576 bytes are still available.
  EXPECT_EQ(total, available);
  // 524288 bytes fill whole memory pages, so tmpfs takes exactly that much and the subtraction
  // below comes out even.
  const std::string half(512 * 1024, 'h');
  unsigned written = 0;
  ASSERT_EQ(0u, FileSystem::WriteFile(handle, half.data(), static_cast<unsigned>(half.size()),
                                      &written, nullptr));
  // The total may be left out; the value from the first call is used for the comparison.
  ASSERT_EQ(0u, FileSystem::GetDiskSpace(handle, &available, nullptr));
  EXPECT_EQ(total - half.size(), available);
}

// mkdir -p's results from mkdir(2) calls: what is made, and the code.
TEST_F(FileSystemTest, CreateDirectoryMakesParentsAndReportsFailure) {
  write_file(m_dir.at("plain"), "x");
  ASSERT_EQ(0, ::mkdir(m_dir.at("real").c_str(), 0755));
  ASSERT_EQ(0, symlink("real", m_dir.at("to-dir").c_str()));
  ASSERT_EQ(0, symlink("plain", m_dir.at("to-file").c_str()));
  ASSERT_EQ(0, symlink("nowhere", m_dir.at("dangling").c_str()));
  // Failures are all 2 here, whether a file stands at the path, on the way to it or behind a link.
  // A directory that already exists is a success, also through a link.
  const struct {
    const char* path;
    unsigned code;
    const char* directory;  // a directory there afterwards, or null
  } kCases[] = {
      {"a/b/c", 0, "a/b/c"},
      {"a/b", 0, "a/b"},  // existing
      {"real", 0, "real"},
      {"to-dir", 0, "real"},  // a link to a directory is one
      {"to-dir/in/deep", 0, "real/in/deep"},
      {"slashes//x///y//", 0, "slashes/x/y"},
      {"up/../side", 0, "side"},
      {"plain", 2, nullptr},        // a file at the path
      {"plain/below", 2, nullptr},  // a file on the way
      {"to-file", 2, nullptr},
      {"to-file/below", 2, nullptr},
      {"dangling", 2, nullptr},
      {"dangling/below", 2, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.code, FileSystem::CreateDirectory(m_dir.wat(c.path)));
    if (c.directory) {
      EXPECT_TRUE(std::filesystem::is_directory(m_dir.at(c.directory)));
    }
  }
  EXPECT_EQ("x", read_file(m_dir.at("plain")));
  EXPECT_FALSE(path_exists(m_dir.at("real/nowhere")));
  EXPECT_EQ(2u, FileSystem::CreateDirectory(L""));
  EXPECT_EQ(2u, FileSystem::CreateDirectory(L"/proc/tolm8-not-here"));
  // The root exists, so there is nothing to make; the empty path above, by contrast, names nothing
  // and fails.
  EXPECT_EQ(0u, FileSystem::CreateDirectory(L"/"));
}

// The mode is 0777 less the umask, for the parents as for the last part.
TEST_F(FileSystemTest, CreateDirectoryHonoursTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    const mode_t old = ::umask(mask);
    // The mask goes into the name in decimal, so 022 gives "m18", 077 "m63" and 002 "m2".
    const std::string base = "m" + std::to_string(mask);
    // The code is kept until the old mask is back, because the ASSERT that follows may leave the
    // test.
    const unsigned code = FileSystem::CreateDirectory(m_dir.wat(base + "/inner"));
    ::umask(old);
    ASSERT_EQ(0u, code) << mask;
    // For 022 this is 0755, for 077 it is 0700, and for 002 it is 0775.
    EXPECT_EQ(0777 & ~mask, statOf(m_dir.at(base)).st_mode & 07777) << mask;
    EXPECT_EQ(0777 & ~mask, statOf(m_dir.at(base + "/inner")).st_mode & 07777) << mask;
  }
}

// Where the caller may not write, nothing is made and the code is 2; the
// parents it could make stay (as with mkdir -p).
TEST_F(FileSystemTest, CreateDirectoryInAnUnwritableParentFails) {
  ASSERT_EQ(0, ::chmod(m_dir.str().c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(m_dir.at("locked").c_str(), 0555));
  ASSERT_EQ(0, ::mkdir(m_dir.at("open").c_str(), 0700));
  // mkdir(2) takes the umask off the mode it is given, chmod(2) does not, so this is the way to be
  // sure of 0777.
  ASSERT_EQ(0, ::chmod(m_dir.at("open").c_str(), 0777));
  const tolm8_test::ChildRun child = tolm8_test::run_unprivileged([&](std::string& note) {
    const unsigned below = FileSystem::CreateDirectory(m_dir.wat("locked/new/deeper"));
    const unsigned mine = FileSystem::CreateDirectory(m_dir.wat("open/mine/deeper"));
    // The note is put together in any case, so a failure shows which user ran and both codes.
    note = "uid " + std::to_string(::getuid()) + ": locked " + std::to_string(below) + ", open " +
           std::to_string(mine);
    return below == 2 && mine == 0 ? 0 : 1;
  });
  ASSERT_TRUE(child.started) << child.message;
  // Somebody other than root can still hold the privilege to pass over permission bits; then
  // "locked" does not refuse and the test has nothing to show.
  if (::geteuid() != 0 && ::access(m_dir.at("locked").c_str(), W_OK) == 0)
    GTEST_SKIP() << "this user may write a directory of mode 0555";
  EXPECT_EQ(0, child.exitCode) << child.message;
  EXPECT_FALSE(path_exists(m_dir.at("locked/new")));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.at("open/mine/deeper")));
}

// Several threads making overlapping trees at once: each sees success,
// whoever made a shared parent.
TEST_F(FileSystemTest, CreateDirectoryRacingForOneParentSucceeds) {
  constexpr size_t kThreads = 8;
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so no lock is needed; 99 would show a thread that
  // stored nothing.
  std::vector<unsigned> codes(kThreads, 99);
  for (size_t n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      // All threads need "shared/deep/er". One that finds a part just made by another gets EEXIST
      // from mkdir(2) and has to carry on as if it had made it. n is captured by value because the
      // loop goes on changing it.
      codes[n] = FileSystem::CreateDirectory(m_dir.wat("shared/deep/er/t" + std::to_string(n)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t n = 0; n < kThreads; ++n) {
    EXPECT_EQ(0u, codes[n]) << n;
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.at("shared/deep/er/t" + std::to_string(n))));
  }
}

// Code 0 says nothing about whether something was there: the second removal of the same tree and
// file also gives 0. Who needs to know must look.
TEST_F(FileSystemTest, RemoveAndDeleteNeverFail) {
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("tree/sub")));
  write_file(m_dir.at("tree/sub/f"), "x");
  write_file(m_dir.at("file"), "x");
  write_file(m_dir.at("keep"), "x");
  // Takes the whole tree with its contents, where rmdir(2) would refuse a directory that is not
  // empty.
  EXPECT_EQ(0u, FileSystem::RemoveDirectory(m_dir.wat("tree")));
  EXPECT_FALSE(path_exists(m_dir.at("tree")));
  EXPECT_EQ(0u, FileSystem::RemoveDirectory(m_dir.wat("tree")));
  EXPECT_EQ(0u, FileSystem::DeleteFile(m_dir.wat("file")));
  EXPECT_FALSE(path_exists(m_dir.at("file")));
  EXPECT_EQ(0u, FileSystem::DeleteFile(m_dir.wat("file")));
  EXPECT_TRUE(path_exists(m_dir.at("keep")));
}

// Moves that rename(2) does exactly as mv would; they must work even when
// no utility can be found, which shows that no child process ran.
TEST_F(FileSystemTest, PlainRenamesNeedNoChildProcess) {
  write_file(m_dir.at("a"), "first");
  write_file(m_dir.at("b"), "second");
  ASSERT_EQ(0, symlink("nowhere", m_dir.at("dangling").c_str()));
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("dir")));
  // The directory named does not exist, so no utility can be found by its name until this variable
  // goes out of scope.
  ScopedEnv path("PATH", m_dir.at("no-utilities").c_str());

  EXPECT_EQ(0u, FileSystem::MoveFile(m_dir.wat("a"), m_dir.wat("renamed")));
  EXPECT_EQ("first", read_file(m_dir.at("renamed")));
  EXPECT_FALSE(path_exists(m_dir.at("a")));

  EXPECT_EQ(0u, FileSystem::MoveFile(m_dir.wat("renamed"), m_dir.wat("b")));
  EXPECT_EQ("first", read_file(m_dir.at("b")));

  // The link itself is replaced and not followed: afterwards "dangling" is the file.
  EXPECT_EQ(0u, FileSystem::MoveFile(m_dir.wat("b"), m_dir.wat("dangling")));
  EXPECT_EQ("first", read_file(m_dir.at("dangling")));

  EXPECT_EQ(0u, FileSystem::MoveFile(m_dir.wat("dir"), m_dir.wat("dir2")));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.at("dir2")));

  EXPECT_EQ(2u, FileSystem::MoveFile(m_dir.wat("missing"), m_dir.wat("x")));
  // A missing source must be noticed before the target is harmed; "dangling" still holds "first"
  // below.
  EXPECT_EQ(2u, FileSystem::MoveFile(m_dir.wat("missing"), m_dir.wat("dangling")));
  EXPECT_EQ("first", read_file(m_dir.at("dangling")));
}

// Moves that only mv does right: without the utility they fail, with it they
// have mv's effect.
TEST_F(FileSystemTest, MovesThatNeedMvRunTheUtility) {
  write_file(m_dir.at("a"), "first");
  ASSERT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("dir")));
  ASSERT_EQ(0, symlink("dir", m_dir.at("dirlink").c_str()));
  {
    ScopedEnv path("PATH", m_dir.at("no-utilities").c_str());
    // Moving onto a directory means moving into it, which rename(2) does not do. With no mv to be
    // found, the call gives 2 and the source stays.
    EXPECT_EQ(2u, FileSystem::MoveFile(m_dir.wat("a"), m_dir.wat("dir")));
    EXPECT_TRUE(path_exists(m_dir.at("a")));
  }
  // The block has ended and PATH is back, so the same move now succeeds and keeps the file's name
  // inside "dir".
  EXPECT_EQ(0u, FileSystem::MoveFile(m_dir.wat("a"), m_dir.wat("dir")));
  EXPECT_EQ("first", read_file(m_dir.at("dir/a")));

  // Through a link to a directory, the file goes into the directory.
  write_file(m_dir.at("c"), "third");
  EXPECT_EQ(0u, FileSystem::MoveFile(m_dir.wat("c"), m_dir.wat("dirlink")));
  EXPECT_EQ("third", read_file(m_dir.at("dir/c")));
  // The link has to survive; a plain rename would have put the file in its place.
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir.at("dirlink")));

  // Two names of one file: rename(2) would succeed doing nothing, mv refuses.
  ASSERT_EQ(0, link(m_dir.at("dir/a").c_str(), m_dir.at("hard").c_str()));
  EXPECT_EQ(2u, FileSystem::MoveFile(m_dir.wat("dir/a"), m_dir.wat("hard")));
  EXPECT_TRUE(path_exists(m_dir.at("dir/a")));

  // A directory onto a file, and a directory into itself.
  write_file(m_dir.at("plain"), "x");
  // Neither this nor the next move can be done by anyone, so mv fails, its failure becomes 2, and
  // "dir" stays as it was.
  EXPECT_EQ(2u, FileSystem::MoveFile(m_dir.wat("dir"), m_dir.wat("plain")));
  EXPECT_EQ(2u, FileSystem::MoveFile(m_dir.wat("dir"), m_dir.wat("dir")));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.at("dir")));
  EXPECT_EQ(2u, FileSystem::MoveFile(m_dir.wat("plain"), m_dir.wat("no/such/dir/x")));
  EXPECT_TRUE(path_exists(m_dir.at("plain")));
}

// A file moves to another file system (here /dev/shm, when it is one; the
// cross-file-system tests proper mount their own) with no utility on PATH.
TEST_F(FileSystemTest, MoveAcrossFileSystemsNeedsNoChildProcess) {
  const std::string other = "/dev/shm";
  struct stat here = statOf(m_dir.str());
  struct stat there;
  // With equal device numbers a plain rename would do and the test would prove nothing about
  // crossing over.
  if (stat(other.c_str(), &there) != 0 || !S_ISDIR(there.st_mode) || there.st_dev == here.st_dev)
    GTEST_SKIP() << "no second writable file system at " << other;
  // The process number keeps test runs going on at the same time from using the same file in this
  // shared place.
  const std::string target = other + "/tolm8-move-" + std::to_string(getpid());
  write_file(m_dir.at("a"), "across");
  ScopedEnv path("PATH", m_dir.at("no-utilities").c_str());
  EXPECT_EQ(0u, FileSystem::MoveFile(m_dir.wat("a"), widen_ascii(target)));
  EXPECT_EQ("across", read_file(target));
  EXPECT_FALSE(path_exists(m_dir.at("a")));
  // Lies outside the test directory, so nothing else would clear it away.
  std::remove(target.c_str());
}

// Directories made and removed and files deleted without any utility on
// PATH: no child process runs for them.
TEST_F(FileSystemTest, DirectoriesAndDeletionNeedNoChildProcess) {
  write_file(m_dir.at("a"), "x");
  ScopedEnv path("PATH", m_dir.at("no-utilities").c_str());
  EXPECT_EQ(0u, FileSystem::CreateDirectory(m_dir.wat("new/sub")));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.at("new/sub")));
  write_file(m_dir.at("new/sub/f"), "x");
  // The tree still holds a file, so its contents are deleted one by one within this process.
  EXPECT_EQ(0u, FileSystem::RemoveDirectory(m_dir.wat("new")));
  EXPECT_FALSE(path_exists(m_dir.at("new")));
  EXPECT_EQ(0u, FileSystem::DeleteFile(m_dir.wat("a")));
  EXPECT_FALSE(path_exists(m_dir.at("a")));
}

// Names that a command interpreter would split, expand or take for options
// reach every utility and the rename path as ordinary names. Relative paths,
// so that the hyphen really leads.
TEST_F(FileSystemTest, AwkwardNamesAreOrdinaryNames) {
  const std::string kNames[] = {"say \"hi\"", "cost $HOME", "run `id`", "two words",
                                "-rf",        "--help",     "-p x"};
  ScopedCwd cwd(m_dir.str());
  // Has no part in any move; it would be lost if a name were expanded or split into several
  // arguments.
  write_file("bystander", "x");
  ASSERT_EQ(0u, FileSystem::CreateDirectory(L"into"));
  for (const std::string& name : kNames) {
    const std::wstring wide = widen_ascii(name);
    SCOPED_TRACE(name);
    // The awkward name is made as a parent here, so it passes through the splitting of the path as
    // well.
    EXPECT_EQ(0u, FileSystem::CreateDirectory(wide + L"/sub"));
    EXPECT_TRUE(std::filesystem::is_directory(name + "/sub"));
    EXPECT_EQ(0u, FileSystem::RemoveDirectory(wide));
    EXPECT_FALSE(path_exists(name));

    // rename path, then mv into a directory of that name, then mv out of it
    // into another one, then rename path back.
    write_file(name, "content");
    // For "-rf" the stations are "-rf moved", "-rf/-rf moved", "into/-rf moved" and finally "-rf"
    // again, with the content read back at each one.
    EXPECT_EQ(0u, FileSystem::MoveFile(wide, wide + L" moved"));
    EXPECT_EQ("content", read_file(name + " moved"));
    ASSERT_EQ(0u, FileSystem::CreateDirectory(wide));
    EXPECT_EQ(0u, FileSystem::MoveFile(wide + L" moved", wide));
    EXPECT_EQ("content", read_file(name + "/" + name + " moved"));
    EXPECT_EQ(0u, FileSystem::MoveFile(wide + L"/" + wide + L" moved", L"into"));
    EXPECT_EQ("content", read_file("into/" + name + " moved"));
    // The directory must go first, or the last move would put the file inside it instead of giving
    // it that name.
    EXPECT_EQ(0u, FileSystem::RemoveDirectory(wide));
    EXPECT_EQ(0u, FileSystem::MoveFile(L"into/" + wide + L" moved", wide));
    EXPECT_EQ("content", read_file(name));

    EXPECT_EQ(0u, FileSystem::DeleteFile(wide));
    EXPECT_FALSE(path_exists(name));

    void* handle = kInvalidHandle;
    EXPECT_EQ(0u, FileSystem::CreateFile(wide, kGenericWrite, 0, kOpenAlways, handle));
    FileSystem::CloseHandle(handle);
    unsigned size = 1;
    EXPECT_EQ(0u, FileSystem::GetFileSize(wide, &size));
    EXPECT_EQ(0u, size);
    // Clears the name for the next round and for the checks after the loop.
    std::remove(name.c_str());
  }
  EXPECT_TRUE(path_exists("bystander"));
  // Every file that went into "into" has been moved out again, so anything left would be a stray
  // from a misread name.
  EXPECT_TRUE(std::filesystem::is_empty("into"));
}

}  // namespace
