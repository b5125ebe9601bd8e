// The unpack of a kit by its two routes: the whole-buffer inflate must give
// what the streaming zlib inflate gives, file and code, on every input; where
// it cannot, the streaming route runs. The room it keeps and the file size
// limit hold on both routes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install_data.h"
#include "platform/text.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

namespace fs = std::filesystem;

namespace {

using Route = LZCompressor::Route;

std::wstring wide(const fs::path& p) { return widen_lib(p.string()); }

// Text that deflates to about a third of its size, as the kits do.
std::string text(size_t size, uint32_t seed) {
  std::string s;
  const std::string noise = tolm8_test::noise(4096, seed);
  for (size_t line = 0; s.size() < size; ++line) {
    s += "key_" + std::to_string(line % 977) + " = ";
    s.append(noise, (line * 37) % 4000, 20 + line % 40);
    s += '\n';
  }
  s.resize(size);
  return s;
}

// Unpacks |kit| by |route| into |out| (removed first, or holding |before|
// when it is not null) and returns the code.
unsigned unpack_by(Route route, const fs::path& kit, const fs::path& out,
                   const std::string* before = nullptr) {
  std::error_code ignored;
  fs::remove(out, ignored);
  if (before != nullptr) {
    EXPECT_TRUE(tolm8_test::write_file(out, *before));
  }
  return LZCompressor().unpack(wide(kit), wide(out), route);
}

// Every input gives, by unpack(), the code and the file of the streaming
// route; the whole-buffer route takes the inputs it can do exactly and
// leaves the others (the capacity is eight times the kit, at least 1 MiB),
// with an empty target. A target that existed and was longer ends the same.
TEST(UnpackRoutes, BothRoutesGiveTheSameFileAndCode) {
  tolm8_test::ScopedTempDir dir;
  const std::string data = text(3 << 20, 7);
  const std::string packed = tolm8_test::deflate_raw(data, tolm8_test::Finish::kEnd, 9);
  std::string damaged = packed;
  for (size_t at = packed.size() / 2; at < packed.size() / 2 + 16; ++at) damaged[at] ^= 0x5a;
  std::string reservedType = packed;
  reservedType[0] = static_cast<char>(reservedType[0] | 0x06);
  const std::string flushed =
      tolm8_test::deflate_raw(data.substr(0, 100000), tolm8_test::Finish::kFlushOnly);
  struct Case {
    const char* what;
    std::string kit;
    unsigned whole;  // the whole-buffer route's own result
  };
  const Case cases[] = {
      {"empty kit file", "", LZCompressor::kNotWhole},
      {"deflate of nothing", tolm8_test::deflate_raw(""), 0},
      {"tiny", tolm8_test::deflate_raw("abc"), 0},
      {"text, a third of its size", packed, 0},
      {"noise that does not shrink", tolm8_test::deflate_raw(tolm8_test::noise(300000, 3)), 0},
      {"inflates beyond eight times its size",
       tolm8_test::deflate_raw(
           std::string(1 << 20, 'a') + text(2 << 20, 2) + std::string(24 << 20, 'b'),
           tolm8_test::Finish::kEnd, 9),
       LZCompressor::kNotWhole},
      {"stops early after a flush", flushed, LZCompressor::kNotWhole},
      {"cut in the middle", packed.substr(0, packed.size() / 2), LZCompressor::kNotWhole},
      {"cut one byte short", packed.substr(0, packed.size() - 1), LZCompressor::kNotWhole},
      // Raw deflate has no check: this damage still decodes, on both routes.
      {"damaged in the middle", damaged, 0},
      {"damaged: the reserved block type", reservedType, LZCompressor::kNotWhole},
      // One literal, then a match four bytes back.
      {"damaged: a match before the first byte", std::string("\x4b\x04\x62\x00", 4),
       LZCompressor::kNotWhole},
      {"not deflate data", std::string(64, '\xff'), LZCompressor::kNotWhole},
      {"bytes after the end of the stream", packed + "trailing bytes\xff\x01", 0},
      {"a second stream after the first", packed + tolm8_test::deflate_raw("more"), 0},
  };
  const std::string longer(5 << 20, 'z');
  const fs::path kit = dir.path() / "kit";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tolm8_test::write_file(kit, c.kit));
    const unsigned want = unpack_by(Route::kStreaming, kit, dir.path() / "reference");
    const std::string reference = tolm8_test::read_file(dir.path() / "reference");

    EXPECT_EQ(c.whole, unpack_by(Route::kWhole, kit, dir.path() / "whole"));
    if (c.whole == 0) {
      EXPECT_EQ(reference, tolm8_test::read_file(dir.path() / "whole"));
    } else {
      EXPECT_EQ(0u, fs::file_size(dir.path() / "whole")) << "the target is left empty";
    }
    EXPECT_EQ(want, unpack_by(Route::kEither, kit, dir.path() / "either"));
    EXPECT_EQ(reference, tolm8_test::read_file(dir.path() / "either"));
    EXPECT_EQ(want, unpack_by(Route::kEither, kit, dir.path() / "existed", &longer));
    EXPECT_EQ(reference, tolm8_test::read_file(dir.path() / "existed"));
  }

  // A stream cut at every length: wherever it stops, both routes agree.
  const std::string small = tolm8_test::deflate_raw(text(3000, 5));
  for (size_t cut = 0; cut <= small.size(); ++cut) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(small.size()));
    ASSERT_TRUE(tolm8_test::write_file(kit, small.substr(0, cut)));
    const unsigned want = unpack_by(Route::kStreaming, kit, dir.path() / "reference");
    EXPECT_EQ(want, unpack_by(Route::kEither, kit, dir.path() / "either"));
    EXPECT_EQ(tolm8_test::read_file(dir.path() / "reference"),
              tolm8_test::read_file(dir.path() / "either"));
    EXPECT_EQ(cut == small.size() ? 0u : LZCompressor::kNotWhole,
              unpack_by(Route::kWhole, kit, dir.path() / "whole"));
  }
}

// The temporary directory is a small tmpfs of its own (32 MiB: the room
// kept is 3.2 MiB). A kit that fits the room opens by the whole-buffer route;
// one that inflates beyond the room ends with 112, as the streaming route's
// room check gives it, and nothing of it stays: also one whose whole output
// would fit both eight times the kit and the file system.
TEST(UnpackRoutes, TheRoomOfASmallTemporaryDirectoryHoldsOnBothRoutes) {
  tolm8_test::ScopedTempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  struct Case {
    const char* what;
    std::string data;
    unsigned want;
    unsigned whole;
  };
  const Case cases[] = {
      {"2 MiB of text", text(2 << 20, 11), 0, 0},
      {"30 MiB: within eight times the kit and the file system, not the room",
       tolm8_test::noise(15 << 18, 5) + std::string(26 << 20, 'x'), 112, LZCompressor::kNotWhole},
      {"64 MiB of one letter, far beyond", std::string(64 << 20, 'x'), 112,
       LZCompressor::kNotWhole},
  };
  tolm8_test::ScopedTmpfs mount(tmp, 32 << 20);
  if (!mount.ok()) GTEST_SKIP() << mount.skip_reason();
  const fs::path kit = dir.path() / "kit";  // not on the tmpfs
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tolm8_test::write_file(kit, tolm8_test::deflate_raw(c.data)));
    EXPECT_EQ(c.whole, unpack_by(Route::kWhole, kit, tmp / "whole"));
    fs::remove(tmp / "whole");
    EXPECT_EQ(c.want, unpack_by(Route::kEither, kit, tmp / "either"));
    if (c.want == 0) {
      EXPECT_EQ(c.data, tolm8_test::read_file(tmp / "either"));
    }
    fs::remove(tmp / "either");

    config::InstallData<LZCompressor, FileSystem> data;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const unsigned code = data.open(wide(kit));
    ::unsetenv("TMPDIR");
    // A stream that is no kit is damage once unpacked; what counts is the unpack's 112.
    EXPECT_EQ(c.want == 0 ? 13u : c.want, code);
    EXPECT_TRUE(fs::is_empty(tmp)) << "nothing of the unpacked kit stays";
  }
}

// Under a file size limit (in a child), a kit that fits the limit unpacks by
// the whole-buffer route although eight times its size would not: no
// reservation, mapping or cut goes beyond the limit, so SIGXFSZ, left at its
// default here, never comes. One that does not fit ends as the streaming
// route ends it (SIGXFSZ ignored there, as the writes beyond the limit must
// fail): 87, with what fits the limit written.
TEST(UnpackRoutes, AFileSizeLimitGivesACodeAndNoSignal) {
  tolm8_test::ScopedTempDir dir;
  const std::string data = text(2 << 20, 13);
  const fs::path kit = dir.path() / "kit";
  ASSERT_TRUE(tolm8_test::write_file(kit, tolm8_test::deflate_raw(data)));
  ASSERT_GT(fs::file_size(kit) * 8, data.size() + 4096) << "the limit is below eight times the kit";
  struct Case {
    const char* what;
    rlim_t limit;
    bool ignoreSignal;
    Route route;
    unsigned want;
    size_t written;
  };
  const Case cases[] = {
      {"fits, whole-buffer route", data.size() + 4096, false, Route::kWhole, 0, data.size()},
      {"fits", data.size() + 4096, false, Route::kEither, 0, data.size()},
      {"fits exactly", data.size(), false, Route::kEither, 0, data.size()},
      {"beyond the limit", data.size() / 2 + 100, true, Route::kEither, 87, data.size() / 2 + 100},
      {"beyond the limit, whole-buffer route", data.size() / 2 + 100, false, Route::kWhole,
       LZCompressor::kNotWhole, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path() / "out";
    std::error_code ignored;
    fs::remove(out, ignored);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.ignoreSignal) ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
      const unsigned code = LZCompressor().unpack(wide(kit), wide(out), c.route);
      ::_exit(code == c.want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the code is " << c.want;
    EXPECT_EQ(data.substr(0, c.written), tolm8_test::read_file(out));
  }
}

// A kit that is no regular file is refused at once: a folder with its
// errno, a pipe without a writer or a device as a kit that is none. The
// unpack runs in a child with an alarm, so that an open or a read waiting
// for good fails the test instead of holding it.
TEST(UnpackRoutes, AKitThatIsNoRegularFileIsRefusedAtOnce) {
  tolm8_test::ScopedTempDir dir;
  ASSERT_TRUE(fs::create_directory(dir.path() / "folder.dkx"));
  ASSERT_EQ(0, ::mkfifo((dir.path() / "pipe.dkx").c_str(), 0600));
  const struct {
    fs::path kit;
    unsigned code;
    int error;  // the errno of the last failure, when the code is 87
  } cases[] = {
      {dir.path() / "folder.dkx", 87, EISDIR},
      {dir.path() / "pipe.dkx", 13, 0},
      {"/dev/null", 13, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kit.string());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(30);
      const unsigned code = LZCompressor().unpack(wide(c.kit), wide(dir.path() / "out"));
      const bool errorAsWanted = c.error == 0 || FileSystem::GetLastFailure().error == c.error;
      ::_exit(code != c.code ? 1 : errorAsWanted ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_FALSE(WIFSIGNALED(status)) << "the unpack waited (signal " << WTERMSIG(status) << ")";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not code " << c.code << "; 2: not errno " << c.error;
  }
}

}  // namespace
