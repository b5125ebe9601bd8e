// Hostile kits, opened with the product's reader and installed with the
// product's engine into a sandbox that also holds files outside the target:
// names that differ only in letter case, absolute names (one of them spelling
// the path of a file outside the target), names that cannot be written,
// claimed sizes and offsets near 2^32, and a stream that inflates to far more
// than the temporary directory may take. Each kit is either refused with a
// code, the target left as it was, or installed strictly inside the target;
// nothing outside the target ever changes. (Names with ".." and damaged
// tables are refused by the reader's own tests, a description document
// leading out of the target by the wizard's.)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_util.h"
#include "install/installer.h"
#include "tests/support/isolation.h"

namespace {

using namespace engine_test;
using tolm8_test::ScopedTmpfs;

// Everything in the sandbox except the target, the temporary directory and
// the kit file.
Tree outside_of_target(const Sandbox& box) {
  Tree tree = snapshot(box.root());
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first.rfind("target/", 0) == 0 || it->first.rfind("tmp/", 0) == 0 ||
        it->first == "kit.dkx")
      it = tree.erase(it);
    else
      ++it;
  }
  return tree;
}

// One entry record as stored, with whatever size and offset it claims.
struct RawEntry {
  std::wstring name;
  uint32_t offset;
  uint32_t size;
};

// An unpacked kit of |entries| followed by |data|, deflated.
std::string raw_kit(const std::vector<RawEntry>& entries, const std::string& data) {
  std::string out;
  kit::put_single_description(out, {L"en", L"P", L"V", L""});
  kit::put_u32(out, static_cast<uint32_t>(entries.size()));
  const _FILETIME date = EpochToFileTime(kKitDate);
  for (const RawEntry& e : entries) {
    kit::EntryRecord record;
    record.name = e.name;
    record.timeLow = date.dwLowDateTime;
    record.timeHigh = date.dwHighDateTime;
    record.offset = e.offset;
    record.size = e.size;
    kit::put_entry_record(out, record);
  }
  return tolm8_test::deflate_raw(out + data);
}

class HostileKit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    set_resource_lang(kLangEnglish);
    write_file(box.root() + "/outside/victim.txt", "outside the target", kOldDate);
    write_file(box.at("readme.txt"), "user's old readme", kOldDate);
    write_file(box.at("blocker"), "a file where a directory would go", kOldDate);
    kitPath = box.root() + "/kit.dkx";
    outsideBefore = outside_of_target(box);
    targetBefore = snapshot(box.target());
  }

  // Opens the kit at kitPath and installs it; the open's code when it fails.
  unsigned install() {
    InstallData kit;
    unsigned code = kit.open(W(kitPath));
    if (code != 0) return code;
    return run_install(kit, box.wtarget()).code;
  }

  void expectNothingChanged() {
    EXPECT_EQ(targetBefore, snapshot(box.target())) << describe(snapshot(box.target()));
    EXPECT_EQ(outsideBefore, outside_of_target(box)) << describe(outside_of_target(box));
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
  }

  Sandbox box;
  std::string kitPath;
  Tree outsideBefore, targetBefore;
};

// Names that differ only in letter case are different files; absolute names
// and doubled or dotted separators stay below the target, even one that
// spells the full path of a file outside it. When the last entry cannot be
// installed, all of them go again.
TEST_F(HostileKit, CaseVariantsAndAbsoluteNamesStayInsideTheTarget) {
  const std::string victim = box.root() + "/outside/victim.txt";
  struct Entry {
    std::string name;   // as stored
    std::string lands;  // where it must land, relative to the target
  };
  const std::vector<Entry> entries = {
      {"readme.txt", "readme.txt"},
      {"README.txt", "README.txt"},
      {"Readme.TXT", "Readme.TXT"},
      {"Docs/a.cfg", "Docs/a.cfg"},
      {"docs/a.cfg", "docs/a.cfg"},
      {"DOCS\\A.CFG", "DOCS/A.CFG"},
      {"/abs.txt", "abs.txt"},
      {"//double//abs.txt", "double/abs.txt"},
      {"\\back\\abs.txt", "back/abs.txt"},
      {"./dot/./x.txt", "dot/x.txt"},
      {victim, victim.substr(1)},
  };
  for (bool lastFails : {false, true}) {
    SCOPED_TRACE(lastFails ? "the last entry fails" : "all entries install");
    std::vector<KitFile> files;
    for (const Entry& e : entries) files.push_back({e.name, "kit " + e.name, kKitDate});
    if (lastFails) files.push_back({"blocker/x.txt", "cannot go below a file", kKitDate});
    ASSERT_TRUE(write_kit(kitPath, files));
    const unsigned code = install();
    EXPECT_EQ(outsideBefore, outside_of_target(box)) << describe(outside_of_target(box));
    EXPECT_EQ("outside the target", read_file(victim));
    EXPECT_TRUE(backup_dirs_in(box.tmp()).empty());
    if (lastFails) {
      EXPECT_EQ(3u, code);
      expectNothingChanged();
      continue;
    }
    ASSERT_EQ(0u, code);
    const Tree after = snapshot(box.target());
    size_t files_in_target = 0;
    for (const auto& [name, node] : after) files_in_target += node.kind == 'f';
    EXPECT_EQ(entries.size() + 1, files_in_target) << describe(after);  // and the blocker
    for (const Entry& e : entries) {
      auto it = after.find(e.lands);
      ASSERT_TRUE(it != after.end()) << e.lands;
      EXPECT_EQ("kit " + e.name, it->second.bytes) << e.lands;
      EXPECT_EQ(kKitDate, it->second.mtime) << e.lands;
    }
    // Back to the tree before for the failing kit.
    fs::remove_all(box.target());
    write_file(box.at("readme.txt"), "user's old readme", kOldDate);
    write_file(box.at("blocker"), "a file where a directory would go", kOldDate);
    ASSERT_EQ(targetBefore, snapshot(box.target()));
  }
}

// Entries that cannot be written, or whose data the kit does not hold: the
// run stops with a code and undoes the entry installed before.
TEST_F(HostileKit, EntriesThatCannotBeWrittenStopTheRunUntouched) {
  std::string deep;
  for (int i = 0; i < 21; ++i) deep += std::string(200, 'd') + "/";  // beyond 4096 bytes
  const std::string data = "kit readme";
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    unsigned want;
    unsigned alsoAccepted = 0;
  };
  const uint32_t n = static_cast<uint32_t>(data.size());
  const Case cases[] = {
      {"a name ending in a separator (refused as the kit opens)",
       {{L"readme.txt", 0, n}, {L"newdir/", 0, n}},
       13},
      {"a name part longer than the system allows",
       {{L"readme.txt", 0, n}, {L"sub/" + std::wstring(300, L'x') + L".txt", 0, n}},
       87},
      // mkdir(2) may or may not build a tree that deep; the file cannot be
      // opened there either way.
      {"a path longer than the system allows",
       {{L"readme.txt", 0, n}, {W(deep) + L"x.txt", 0, n}},
       87,
       3},
      {"a size of 4 GiB - 1", {{L"readme.txt", 0, n}, {L"huge.bin", 0, 0xFFFFFFFFu}}, 13},
      {"an offset of 3.75 GiB", {{L"readme.txt", 0, n}, {L"far.bin", 0xF0000000u, 16}}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tolm8_test::write_file(kitPath, raw_kit(c.entries, data)));
    const unsigned code = install();
    if (code != c.alsoAccepted) {
      EXPECT_EQ(c.want, code);
    }
    expectNothingChanged();
  }
}

// A valid, empty kit followed by |mebibytes| MiB of zeros, deflated: a few
// hundred bytes per MiB.
std::string deflate_bomb(int mebibytes) {
  std::string bomb;
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, kit::kDeflateWindowBits, 9, Z_RLE) != Z_OK) return bomb;
  std::string head;
  kit::put_single_description(head, {L"en", L"P", L"V", L""});
  kit::put_u32(head, 0);
  const std::string zeros(1 << 20, '\0');
  std::string block(1 << 16, '\0');
  for (int i = -1; i < mebibytes; ++i) {
    const std::string& in = i < 0 ? head : zeros;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    const int flush = i == mebibytes - 1 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(&block[0]);
      zs.avail_out = static_cast<uInt>(block.size());
      deflate(&zs, flush);
      bomb.append(block.data(), block.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return bomb;
}

// A small kit whose stream inflates to 64 MiB, opened where files may not
// grow beyond 4 MiB: the open fails once the room is used up, and the partly
// unpacked file goes.
TEST_F(HostileKit, AStreamInflatingBeyondTheRoomIsRefused) {
  const std::string bomb = deflate_bomb(64);
  ASSERT_LT(bomb.size(), 200000u) << "a small kit";
  ASSERT_TRUE(tolm8_test::write_file(kitPath, bomb));

  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = 4 << 20;
    unsigned code = ~0u;
    if (::setrlimit(RLIMIT_FSIZE, &rl) == 0) {
      InstallData kit;
      code = kit.open(W(kitPath));
    }
    ssize_t sent = ::write(fds[1], &code, sizeof code);
    ::_exit(sent == sizeof code ? 0 : 1);
  }
  ::close(fds[1]);
  unsigned code = ~0u;
  EXPECT_EQ(static_cast<ssize_t>(sizeof code), ::read(fds[0], &code, sizeof code));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(87u, code) << "the write beyond the room fails";
  EXPECT_TRUE(fs::is_empty(box.tmp())) << "the partly unpacked kit is gone";
  expectNothingChanged();
}

// The temporary directory is a tmpfs of its own. A kit of a few hundred KB
// that inflates to 64 MiB passes the start-up check of three times its size
// free, but the unpack watches the room as it writes: it stops with the
// no-space code before the file system keeps less than a tenth of its size
// (or 16 MiB), and nothing of it stays. A small kit still opens and installs
// with a temporary directory of 4 MiB.
TEST_F(HostileKit, TheUnpackStopsBeforeTheTemporaryDirectoryFillsUp) {
  struct Case {
    int mebibytes;        // the size the bomb inflates to; 0: a real kit of 1.5 MiB of text
    unsigned long tmpfs;  // the temporary directory's file system
    unsigned want;
  };
  const Case cases[] = {{64, 32ul << 20, 112}, {24, 24ul << 20, 112}, {0, 4ul << 20, 0}};
  std::string payload;
  for (int line = 0; payload.size() < 1536 * 1024; ++line)
    payload += "Template line " + std::to_string(line) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mebibytes) + " MiB into " + std::to_string(c.tmpfs >> 20) +
                 " MiB");
    ScopedTmpfs tmp(box.tmp(), c.tmpfs);
    if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
    if (c.mebibytes > 0) {
      const std::string bomb = deflate_bomb(c.mebibytes);
      ASSERT_LT(bomb.size(), 200000u) << "a small kit";
      ASSERT_TRUE(tolm8_test::write_file(kitPath, bomb));
    } else {
      ASSERT_TRUE(write_kit(kitPath, {{"sub/payload.bin", payload, kKitDate}}));
    }
    unsigned freeBytes = 0;
    ASSERT_EQ(0u, FileSystem::GetFreeSpaceTmpDir(&freeBytes));
    EXPECT_GT(freeBytes, 3 * fs::file_size(kitPath)) << "the start-up check lets it through";

    InstallData kit;
    EXPECT_EQ(c.want, kit.open(W(kitPath)));
    if (c.want == 0) {
      EXPECT_EQ(0u, run_install(kit, box.wtarget()).code);
      EXPECT_EQ(payload, read_file(box.at("sub/payload.bin")));
      kit.open(L"");  // releases the unpacked kit
      fs::remove_all(box.at("sub"));
    }
    EXPECT_TRUE(fs::is_empty(box.tmp())) << "the partly unpacked kit is gone";
    expectNothingChanged();
  }
}

}  // namespace
