#include "install/install_data.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "install/entry_names.h"
#include "platform/text.h"
#include "tests/install/failing_file_system.h"
#include "tests/support/isolation.h"
#include "tests/support/printers.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

namespace fs = std::filesystem;
using tolm8_test::KitFile;
using tolm8_test::mtime_of;

namespace {

using FailingKit = config::InstallData<LZCompressor, FailingFileSystem>;

// 2000-01-01 00:00:00 UTC and 2021-06-15 12:30:45 UTC.
constexpr long kY2000 = 946684800;
constexpr long kJune2021 = 1623760245;

KitFile file(const std::wstring& name, const std::string& data, long date = kY2000) {
  return tolm8_test::kit_file(name, data, date);
}

std::wstring wide(const fs::path& p) { return widen_lib(p.string()); }

// Watches the blocks handed out while a kit opens: no claim of the kit may
// make the reader allocate more than the kit holds. Blocks beyond the limit
// are refused, so a reader that trusted a claim fails with bad_alloc here
// instead of taking gigabytes.
constexpr size_t kOpenBlockLimit = size_t{1} << 20;
std::atomic<size_t> s_largestBlock{0};

bool note_block(size_t usableSize) {
  if (usableSize > s_largestBlock) s_largestBlock = usableSize;
  return usableSize <= kOpenBlockLimit;
}

bool heap_has_hooks() {
  return dynamic_cast<morv::StatMemoryHeap<morv::JEMalloc>*>(morv::memory_manager()->heap()) !=
         nullptr;
}

// open() with the block watch on; |threw| tells whether an allocation was
// refused. The watch is off again before the result is looked at.
template <class Kit>
unsigned open_watched(Kit& kit, const std::wstring& path, bool& threw) {
  threw = false;
  s_largestBlock = 0;
  const bool watch = heap_has_hooks();
  if (watch) morv::memory_manager()->setHooks(&note_block, nullptr);
  unsigned code = 0;
  try {
    code = kit.open(path);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  if (watch) morv::memory_manager()->setHooks(nullptr, nullptr);
  return code;
}

class InstallDataTest : public ::testing::Test {
 protected:
  InstallDataTest() { FailingFileSystem::reset(); }

  // Writes |compressed| as the kit file and returns its path.
  std::wstring kitOf(const std::string& compressed) {
    tolm8_test::write_file(dir_.path() / "kit.dkx", compressed);
    return wide(dir_.path() / "kit.dkx");
  }
  std::wstring kitOfUnpacked(const std::string& unpacked) {
    return kitOf(tolm8_test::deflate_raw(unpacked));
  }
  fs::path out(const std::string& name) { return dir_.path() / name; }
  size_t tempFiles() const { return tolm8_test::count_entries(dir_.tmp()); }

  tolm8_test::IsolatedTempDir dir_;
};

// The layout byte for byte, written out by hand rather than with the shared
// helpers: single-description form, one entry "a\b" of 3 bytes at offset 2.
TEST_F(InstallDataTest, ReadsHandWrittenSingleDescriptionKit) {
  const unsigned char bytes[] = {
      0,    0,    0,    0,                                 // format flag 0
      1,    0,    0,    0,    'P', 0,                      // product "P"
      2,    0,    0,    0,    'V', 0, 0x16, 0x04,          // vendor "V" U+0416
      0,    0,    0,    0,                                 // description file ""
      1,    0,    0,    0,                                 // one entry
      30,   0,    0,    0,                                 // record length 4 + 10 + 16
      3,    0,    0,    0,    'a', 0, '\\', 0,    'b', 0,  // name
      0x78, 0x56, 0x34, 0x12,                              // time low
      0x21, 0x43, 0x65, 0x07,                              // time high
      2,    0,    0,    0,                                 // data offset
      3,    0,    0,    0,                                 // data size
      '-',  '-',  'x',  'y',  'z',                         // data (two bytes of gap first)
  };
  InstallData kit;
  ASSERT_EQ(
      0u, kit.open(kitOfUnpacked(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes))));
  ASSERT_EQ(1u, kit.descriptions.size());
  EXPECT_EQ(L"en", kit.descriptions[0].langCode);
  EXPECT_EQ(L"P", kit.descriptions[0].productName);
  EXPECT_EQ(std::wstring(L"V\u0416"), kit.descriptions[0].vendorName);
  EXPECT_EQ(L"", kit.descriptions[0].descriptionFile);
  ASSERT_EQ(1u, kit.entries.size());
  EXPECT_EQ(L"a\\b", kit.entries[0].name);
  EXPECT_EQ(0x12345678u, kit.entries[0].lastWriteTime.dwLowDateTime);
  EXPECT_EQ(0x07654321u, kit.entries[0].lastWriteTime.dwHighDateTime);
  // Absolute: the entry table ends at byte 56 of the unpacked kit.
  EXPECT_EQ(56u + 2u, kit.entries[0].offset);
  EXPECT_EQ(3u, kit.entries[0].size);
  ASSERT_EQ(0u, kit.copy(0, wide(out("a"))));
  EXPECT_EQ("xyz", tolm8_test::read_file(out("a")));
  EXPECT_EQ(kit.bufferSize, 1048576u);
}

TEST_F(InstallDataTest, DescriptionTableKeepsKitOrder) {
  std::vector<kit::Description> ds = {
      {L"en", L"Launcher templates", L"Example Vendor", L"readme/en.html"},
      {L"ru", L"\u0428\u0430\u0431\u043b\u043e\u043d\u044b",
       L"\u041f\u0440\u0438\u043c\u0435\u0440", L"readme/ru.html"},
      {L"de", L"", L"", L""},
  };
  InstallData kit;
  ASSERT_EQ(0u, kit.open(kitOfUnpacked(tolm8_test::make_unpacked_kit(ds, {}))));
  ASSERT_EQ(3u, kit.descriptions.size());
  for (size_t i = 0; i < ds.size(); ++i) EXPECT_EQ(ds[i], kit.descriptions[i]) << i;
  EXPECT_TRUE(kit.entries.empty());
}

TEST_F(InstallDataTest, CopiesEveryEntryWithItsBytesAndDate) {
  std::vector<KitFile> files = {
      file(L"empty.cfg", "", kJune2021),
      file(L"sub\\dir\\big.bin", tolm8_test::noise(2 * 1048576 + 12345, 7)),  // several blocks
      file(L"/leading.ini", "[section]\nkey=value\n", kJune2021),
      file(L"\u0448\u0430\u0431\u043b\u043e\u043d.xml", "<x/>"),
  };
  // Two entries with the same data offset, and one pointing into the middle
  // of another entry's bytes.
  KitFile same = file(L"same.cfg", "[section]\nkey=value\n");
  same.forcedOffset = 2 * 1048576 + 12345;
  files.push_back(same);
  KitFile inner = file(L"inner.txt", "key");
  inner.forcedOffset = 2 * 1048576 + 12345 + 10;
  files.push_back(inner);

  InstallData kit;
  ASSERT_EQ(
      0u,
      kit.open(kitOfUnpacked(tolm8_test::make_unpacked_kit({{L"en", L"P", L"V", L""}}, files))));
  ASSERT_EQ(files.size(), kit.entries.size());
  EXPECT_EQ(1u, tempFiles());
  EXPECT_EQ(kit.entries[2].offset, kit.entries[4].offset);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].name, kit.entries[i].name);
    EXPECT_EQ(files[i].data.size(), kit.entries[i].size);
    fs::path target = out("out" + std::to_string(i));
    ASSERT_EQ(0u, kit.copy(i, wide(target)));
    EXPECT_EQ(files[i].data, tolm8_test::read_file(target));
    EXPECT_EQ(FileTimeToEpoch({files[i].timeLow, files[i].timeHigh}), mtime_of(target));
  }
  EXPECT_EQ(87u, kit.copy(files.size(), wide(out("past-the-end"))));
  EXPECT_FALSE(fs::exists(out("past-the-end")));
}

TEST_F(InstallDataTest, CopyCutsALongerTargetAndOverwritesItsStart) {
  InstallData kit;
  ASSERT_EQ(0u, kit.open(kitOfUnpacked(tolm8_test::make_unpacked_kit(
                    {{L"en", L"", L"", L""}}, {file(L"a.cfg", "short"), file(L"zero", "")}))));
  tolm8_test::write_file(out("a.cfg"), std::string(100, '#'));
  tolm8_test::write_file(out("zero"), "old content");
  ASSERT_EQ(0u, kit.copy(0, wide(out("a.cfg"))));
  ASSERT_EQ(0u, kit.copy(1, wide(out("zero"))));
  EXPECT_EQ("short", tolm8_test::read_file(out("a.cfg")));
  EXPECT_EQ(0u, fs::file_size(out("zero")));
  EXPECT_EQ(946684800, mtime_of(out("zero")));
}

TEST_F(InstallDataTest, TemporaryFileLivesAsLongAsTheKit) {
  {
    InstallData kit;
    ASSERT_EQ(0u,
              kit.open(kitOfUnpacked(tolm8_test::make_unpacked_kit({{L"en", L"", L"", L""}}, {}))));
    ASSERT_EQ(1u, tempFiles());
    EXPECT_TRUE(fs::exists(narrow_lib(kit.tempPath)));
    EXPECT_EQ(0u, fs::path(narrow_lib(kit.tempPath)).filename().string().find("tqx"));
    // A second open replaces the first kit and its temporary file.
    ASSERT_EQ(0u,
              kit.open(kitOfUnpacked(tolm8_test::make_unpacked_kit({{L"de", L"", L"", L""}}, {}))));
    EXPECT_EQ(1u, tempFiles());
    ASSERT_EQ(1u, kit.descriptions.size());
    EXPECT_EQ(L"de", kit.descriptions[0].langCode);
  }
  EXPECT_EQ(0u, tempFiles());
}

// Damaged kits: each fails with 13 and leaves nothing of itself behind.
TEST_F(InstallDataTest, DamagedKitsFailWith13AndLeaveNoTemporaryFile) {
  const kit::Description en{L"en", L"P", L"V", L"d"};
  const std::string good =
      tolm8_test::make_unpacked_kit({en}, {file(L"a", "abc"), file(L"b", "de")});
  std::string lengthBelow4, descStringPast, entryStringPast, hugeDescCount, hugeEntryCount,
      hugeStringCount, hugeRecordLength, hugeNameCount, offsetPast4GiB;
  {
    std::string s;
    kit::put_u32(s, kit::kFormatTable);
    kit::put_u32(s, 1);
    kit::put_u32(s, 3);  // record length 3
    kit::put_u32(s, 0);
    lengthBelow4 = s;
  }
  {
    std::string s, body;
    kit::put_u32(s, 7);  // any non-zero flag means a table
    kit::put_u32(s, 1);
    kit::put_string(body, L"en");
    kit::put_string(body, L"product");
    kit::put_u32(s, 4 + 8 + 4);  // record ends inside the product name
    s += body;
    kit::put_string(s, L"");
    kit::put_string(s, L"");
    kit::put_u32(s, 0);
    descStringPast = s;
  }
  {
    std::string s;
    kit::put_u32(s, kit::kFormatSingle);
    kit::put_string(s, L"");
    kit::put_string(s, L"");
    kit::put_string(s, L"");
    kit::put_u32(s, 1);
    std::string body;
    kit::put_string(body, L"name");
    kit::put_u32(body, 0);  // only one of the four fields after the name
    kit::put_record(s, body);
    s += std::string(64, 'x');
    entryStringPast = s;
  }
  {
    std::string s;
    kit::put_u32(s, kit::kFormatTable);
    kit::put_u32(s, 0xFFFFFFFFu);
    hugeDescCount = s + std::string(64, '\0');
  }
  {
    std::string s;
    kit::put_single_description(s, en);
    kit::put_u32(s, 0x7FFFFFFFu);
    hugeEntryCount = s + std::string(64, '\0');
  }
  {
    std::string s;
    kit::put_u32(s, kit::kFormatSingle);
    kit::put_u32(s, 0x7FFFFFFFu);  // a product name of 4 GiB
    hugeStringCount = s + std::string(64, 'x');
  }
  {
    std::string s;
    kit::put_u32(s, kit::kFormatTable);
    kit::put_u32(s, 1);
    kit::put_u32(s, 0xFFFFFFF0u);
    hugeRecordLength = s + std::string(64, 'x');
  }
  {
    std::string s;
    kit::put_single_description(s, en);
    kit::put_u32(s, 1);
    std::string body;
    kit::put_u32(body, 0x40000000u);  // name count far beyond the record
    body += std::string(16, '\0');
    kit::put_record(s, body);
    hugeNameCount = s;
  }
  {
    std::vector<KitFile> files = {file(L"a", "abc")};
    files[0].forcedOffset = 0xFFFFFFF0u;  // beyond 4 GiB once absolute
    offsetPast4GiB = tolm8_test::make_unpacked_kit({en}, files);
  }
  const size_t tableEnd = good.size() - 5;
  struct Case {
    const char* what;
    std::string compressed;
  };
  const Case cases[] = {
      {"not deflate data", std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)},
      {"empty kit file", ""},
      {"deflate of nothing", tolm8_test::deflate_raw("")},
      {"stream stops inside the entry table",
       tolm8_test::deflate_raw(good.substr(0, tableEnd - 10), tolm8_test::Finish::kFlushOnly)},
      {"stream stops inside the descriptions",
       tolm8_test::deflate_raw(good.substr(0, 9), tolm8_test::Finish::kFlushOnly)},
      {"kit ends inside the first entry record",
       tolm8_test::deflate_raw(good.substr(0, tableEnd - 50))},
      {"kit ends inside the entry count", tolm8_test::deflate_raw(good.substr(0, 40))},
      {"record length below 4", tolm8_test::deflate_raw(lengthBelow4)},
      {"description string past its record", tolm8_test::deflate_raw(descStringPast)},
      {"entry fields past their record", tolm8_test::deflate_raw(entryStringPast)},
      {"huge description count", tolm8_test::deflate_raw(hugeDescCount)},
      {"huge entry count", tolm8_test::deflate_raw(hugeEntryCount)},
      {"huge string count", tolm8_test::deflate_raw(hugeStringCount)},
      {"huge record length", tolm8_test::deflate_raw(hugeRecordLength)},
      {"huge name count", tolm8_test::deflate_raw(hugeNameCount)},
      {"data offset beyond 4 GiB", tolm8_test::deflate_raw(offsetPast4GiB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingKit kit;
    FailingFileSystem::reset();
    std::wstring path = kitOf(c.compressed);
    bool threw = false;
    EXPECT_EQ(13u, open_watched(kit, path, threw));
    EXPECT_FALSE(threw) << "an allocation of a claimed size";
    EXPECT_LE(s_largestBlock, kOpenBlockLimit);
    // The watch was on: it saw the streaming unpack's output block or, after
    // a whole-buffer unpack (into a mapping), the buffer of the table reads.
    if (heap_has_hooks()) {
      EXPECT_GE(s_largestBlock,
                std::min<size_t>(LZCompressor::kBufferSize, FailingKit::kTableBufferSize));
    }
    EXPECT_TRUE(kit.entries.empty());
    EXPECT_EQ(kInvalidHandle, kit.handle);
    EXPECT_TRUE(kit.tempPath.empty());
    EXPECT_EQ(0u, tempFiles());
    EXPECT_EQ(0, FailingFileSystem::s_openHandles);
    // Nothing is asked for beyond what the unpacked kit holds.
    EXPECT_LE(FailingFileSystem::s_maxRead, 4096u);
  }
}

// Entry names decide where files land: ".." and empty names are damage, and
// so is a name that ends in "." or a separator (it names a folder, the
// target itself for "." or "/").
TEST_F(InstallDataTest, RefusesNamesThatLeaveTheTemplatesDirectory) {
  struct Case {
    std::wstring name;
    unsigned want;
  };
  const Case cases[] = {
      {L"../outside.cfg", 13},
      {L"a/../../outside", 13},
      {L"a\\..\\..\\x", 13},
      {L"..", 13},
      {L"sub/..", 13},
      {L"", 13},
      {std::wstring(L"..\0x", 4), 13},
      {L"/etc/tolm8.cfg", 0},
      {L"a/.../b", 0},
      {L"..a/b..", 0},
      {L"./a", 0},
      {L".", 13},
      {L"sub/.", 13},
      {L"sub/", 13},
      {L"sub\\", 13},
      {L"/", 13},
      {L"a//b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow_lib(c.name));
    InstallData kit;
    std::wstring path = kitOfUnpacked(tolm8_test::make_unpacked_kit(
        {{L"en", L"", L"", L""}}, {file(L"ok", "1"), file(c.name, "2")}));
    EXPECT_EQ(c.want, kit.open(path));
    EXPECT_EQ(c.want == 0 ? 2u : 0u, kit.entries.size());
    EXPECT_EQ(c.want == 0 ? 1u : 0u, tempFiles());
  }
}

// The installer's rules beyond the format, as tolm8-kit check applies them
// too: the name must survive the locale's encoding, no part may take more
// than 255 bytes there, and the path below the target must stay under 4096.
TEST(EntryNames, TheLocaleAndTheSystemsLimitsDecide) {
  using kit::NameFault;
  const std::wstring x255(255, L'x');
  const std::wstring cyrillic127(127, L'\u0448');  // 254 bytes in UTF-8
  struct Case {
    const char* locale;
    std::wstring name;
    size_t targetBytes;
    NameFault want;
  };
  const Case cases[] = {
      {"C.UTF-8", L"a/b.cfg", 10, NameFault::kNone},
      {"C.UTF-8", L"sub/.", 10, NameFault::kNoFileName},
      {"C.UTF-8", std::wstring(L"a\xD800.cfg"), 10, NameFault::kNotInLocale},
      {"C", L"\u0448.cfg", 10, NameFault::kNotInLocale},
      {"C.UTF-8", x255, 10, NameFault::kNone},
      {"C.UTF-8", x255 + L"x", 10, NameFault::kPartTooLong},
      {"C.UTF-8", x255 + L"x/a.cfg", 10, NameFault::kPartTooLong},
      // The spelling is judged first, whatever the parts' lengths.
      {"C", x255 + L"x/\u0448.cfg", 10, NameFault::kNotInLocale},
      {"C.UTF-8", L"d\\" + cyrillic127 + L"\u0448", 10, NameFault::kPartTooLong},
      {"C.UTF-8", L"d/" + cyrillic127, 10, NameFault::kNone},
  };
  for (const Case& c : cases) {
    tolm8_test::ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok()) << c.locale;
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.name.size()) + " units");
    EXPECT_EQ(c.want, kit::entry_name_fault(c.name, c.targetBytes));
  }
  // A path of 4095 bytes below the target fits, one of 4096 does not.
  tolm8_test::ScopedLocale utf8("C.UTF-8");
  std::wstring deep;
  while (deep.size() + 201 < 4094) deep += std::wstring(200, L'd') + L"/";
  deep += std::wstring(4094 - deep.size(), L'f');
  EXPECT_EQ(NameFault::kNone, kit::entry_name_fault(deep, 1));
  EXPECT_EQ(NameFault::kPathTooLong, kit::entry_name_fault(deep, 2));
  EXPECT_EQ(87u, kit::entry_name_code(NameFault::kPartTooLong));
  EXPECT_EQ(87u, kit::entry_name_code(NameFault::kPathTooLong));
  EXPECT_EQ(13u, kit::entry_name_code(NameFault::kNotInLocale));
  EXPECT_EQ(13u, kit::entry_name_code(NameFault::kNoFileName));
}

// Every cut of a compressed kit either fails with 13 or opens, and what
// opens has all its data: every entry copies whole.
TEST_F(InstallDataTest, EveryCutOfTheStreamIsDamageNotACrash) {
  std::vector<KitFile> files = {file(L"a", tolm8_test::noise(300, 1)),
                                file(L"b", tolm8_test::noise(300, 2))};
  const std::string full =
      tolm8_test::deflate_raw(tolm8_test::make_unpacked_kit({{L"en", L"P", L"V", L"a"}}, files),
                              tolm8_test::Finish::kEnd, 0);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    InstallData kit;
    unsigned code = kit.open(kitOf(full.substr(0, cut)));
    ASSERT_TRUE(code == 0 || code == 13) << code;
    if (code != 0) {
      EXPECT_EQ(0u, tempFiles());
      continue;
    }
    for (size_t i = 0; i < kit.entries.size(); ++i) {
      unsigned c = kit.copy(i, wide(out("cut")));
      ASSERT_EQ(0u, c);
      EXPECT_EQ(files[i].data, tolm8_test::read_file(out("cut")));
    }
  }
}

TEST_F(InstallDataTest, FileApiFailuresOfOpenPassTheirCodeOn) {
  const std::string unpacked = tolm8_test::make_unpacked_kit({{L"en", L"P", L"V", L""}},
                                                             {file(L"a", "abc"), file(L"b", "de")});
  // Tables of about 200 KiB: read in several blocks.
  std::vector<KitFile> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back(file(L"templates/a-rather-long-directory-name/file-" + std::to_wstring(i), "x"));
  const std::string large = tolm8_test::make_unpacked_kit({{L"en", L"P", L"V", L""}}, many);
  struct Case {
    const char* what;
    const std::string& unpacked;
    FsOp op;
    int n;
    unsigned want;
  };
  const Case cases[] = {
      {"temporary file", unpacked, FsOp::kTempFile, 1, 1013},
      {"opening the unpacked kit", unpacked, FsOp::kCreate, 1, 87},
      {"size of the unpacked kit", unpacked, FsOp::kSeek, 1, 87},
      {"first read", unpacked, FsOp::kRead, 1, 87},
      {"a later block of the entry table", large, FsOp::kRead, 3, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingKit kit;
    std::wstring path = kitOfUnpacked(c.unpacked);
    FailingFileSystem::reset();
    FailingFileSystem::failNth(c.op, c.n, c.want);
    EXPECT_EQ(c.want, kit.open(path));
    EXPECT_TRUE(kit.entries.empty());
    EXPECT_EQ(kInvalidHandle, kit.handle);
    EXPECT_EQ(0u, tempFiles());
    EXPECT_EQ(0, FailingFileSystem::s_openHandles);
  }
}

// The tables are read in blocks of kTableBufferSize, not one read per field:
// 2000 entries (about 200 KiB of tables) take four reads, and the entries come
// out whole.
TEST_F(InstallDataTest, TablesAreReadInBlocks) {
  std::vector<KitFile> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back(file(L"templates/a-rather-long-directory-name/file-" + std::to_wstring(i),
                        std::to_string(i)));
  const std::string unpacked = tolm8_test::make_unpacked_kit({{L"en", L"P", L"V", L""}}, many);
  FailingKit kit;
  std::wstring path = kitOfUnpacked(unpacked);
  FailingFileSystem::reset();
  ASSERT_EQ(0u, kit.open(path));
  const int blocks = static_cast<int>((unpacked.size() + FailingKit::kTableBufferSize - 1) /
                                      FailingKit::kTableBufferSize);
  EXPECT_LE(FailingFileSystem::seen(FsOp::kRead), blocks);
  EXPECT_LE(FailingFileSystem::s_maxRead, FailingKit::kTableBufferSize);
  ASSERT_EQ(many.size(), kit.entries.size());
  for (size_t i : {size_t{0}, size_t{654}, many.size() - 1}) {
    EXPECT_EQ(many[i].name, kit.entries[i].name);
    ASSERT_EQ(0u, kit.copy(i, wide(out("one"))));
    EXPECT_EQ(many[i].data, tolm8_test::read_file(out("one")));
  }
}

TEST_F(InstallDataTest, MissingKitFileGives2) {
  InstallData kit;
  EXPECT_EQ(2u, kit.open(wide(out("no-such-kit.dkx"))));
  EXPECT_EQ(0u, tempFiles());
}

TEST_F(InstallDataTest, FileApiFailuresOfCopyPassTheirCodeOnAndCloseTheTarget) {
  const std::string big = tolm8_test::noise(3 * 1048576, 3);
  struct Case {
    const char* what;
    FsOp op;
    int n;
    unsigned want;
  };
  const Case cases[] = {
      {"target cannot be created", FsOp::kCreate, 1, 87},
      {"first block read", FsOp::kRead, 1, 87},
      {"second block read", FsOp::kRead, 2, 87},
      {"first block write", FsOp::kWrite, 1, 87},
      {"third block write", FsOp::kWrite, 3, 2},
      {"cutting the target", FsOp::kSetEnd, 1, 87},
      {"setting the date", FsOp::kSetTime, 1, 6},
      {"closing the target", FsOp::kClose, 1, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingKit kit;
    FailingFileSystem::reset();
    ASSERT_EQ(0u, kit.open(kitOfUnpacked(tolm8_test::make_unpacked_kit({{L"en", L"", L"", L""}},
                                                                       {file(L"big", big)}))));
    const int handlesOfKit = FailingFileSystem::s_openHandles;
    FailingFileSystem::failNth(c.op, c.n, c.want);
    EXPECT_EQ(c.want, kit.copy(0, wide(out("big"))));
    EXPECT_EQ(handlesOfKit, FailingFileSystem::s_openHandles);
  }
}

// Entry data that end past the unpacked kit are damage found by open(), so
// that a cut kit is reported before the run starts, never half installed.
TEST_F(InstallDataTest, DataEndingPastTheUnpackedKitIsRefusedAtOpen) {
  const kit::Description en{L"en", L"", L"", L""};
  struct Case {
    const char* what;
    std::vector<KitFile> files;
    size_t cut;  // bytes taken off the end of the unpacked kit
    unsigned want;
  };
  std::vector<KitFile> farOffset = {file(L"a", "abc"), file(L"b", "de")};
  farOffset[1].forcedOffset = 1000;
  std::vector<KitFile> emptyFarAway = {file(L"a", "abc"), file(L"e", "")};
  emptyFarAway[1].forcedOffset = 1000;
  std::vector<KitFile> oneBytePast = {file(L"a", "abc"), file(L"b", "xyz")};
  oneBytePast[1].forcedOffset = 1;  // b's 3 bytes from a's second: one past the end
  const Case cases[] = {
      {"last entry loses two bytes", {file(L"a", "abc"), file(L"b", "defgh")}, 2, 13},
      {"last entry loses its last byte", {file(L"a", "abc"), file(L"b", "defgh")}, 1, 13},
      {"an offset past the end", farOffset, 0, 13},
      {"data running one byte past the end", oneBytePast, 0, 13},
      {"an empty entry pointing past the end", emptyFarAway, 0, 0},
      {"the last byte of the kit is the last byte of data",
       {file(L"a", "abc"), file(L"b", "defgh")},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string unpacked = tolm8_test::make_unpacked_kit({en}, c.files);
    unpacked.resize(unpacked.size() - c.cut);
    InstallData kit;
    EXPECT_EQ(c.want, kit.open(kitOfUnpacked(unpacked)));
    EXPECT_EQ(c.want == 0 ? c.files.size() : 0u, kit.entries.size());
    EXPECT_EQ(c.want == 0 ? 1u : 0u, tempFiles());
    for (size_t i = 0; i < kit.entries.size(); ++i) {
      ASSERT_EQ(0u, kit.copy(i, wide(out("copy"))));
      EXPECT_EQ(c.files[i].data, tolm8_test::read_file(out("copy")));
    }
  }
}

// Copies write an entry's bytes from the mapped kit, and read them where the
// kit cannot be mapped: the same files either way. An unpacked kit cut after
// open() is 13 for every entry whose bytes are gone, never the end of the
// process, and leaves the entries before the cut as they were.
TEST_F(InstallDataTest, CopiesFromTheMappedKitOrByReadsAndACutKitIs13) {
  const kit::Description en{L"en", L"", L"", L""};
  const std::string big = tolm8_test::noise(2 * 1048576 + 100, 4);  // three blocks
  const std::vector<KitFile> files = {file(L"a", "abc"), file(L"big", big), file(L"z", "last")};
  const std::wstring path = kitOfUnpacked(tolm8_test::make_unpacked_kit({en}, files));
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    FailingKit kit;
    FailingFileSystem::reset();
    if (!mapped) FailingFileSystem::failNth(FsOp::kMap, 1);
    ASSERT_EQ(0u, kit.open(path));
    EXPECT_EQ(mapped ? 0 : 1, FailingFileSystem::s_calls) << "the mapping was refused";
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_EQ(0u, kit.copy(i, wide(out("copy"))));
      EXPECT_EQ(files[i].data, tolm8_test::read_file(out("copy")));
    }
    // Cut a little into the second block of "big".
    fs::resize_file(narrow_lib(kit.tempPath), kit.entries[1].offset + 1048576 + 10);
    const unsigned want[] = {0, 13, 13};
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(want[i], kit.copy(i, wide(out("copy"))));
    ASSERT_EQ(0u, kit.copy(0, wide(out("copy"))));
    EXPECT_EQ("abc", tolm8_test::read_file(out("copy")));
  }
}

// A kit that cannot be opened says why: its damage (at an entry, by name,
// when one was read), the kit file that cannot be read, the temporary folder
// that cannot take the unpacked kit, the unpacked kit that cannot be read back.
TEST_F(InstallDataTest, OpenFailuresSayWhy) {
  const kit::Description en{L"en", L"", L"", L""};
  std::string cut = tolm8_test::make_unpacked_kit({en}, {file(L"a", "abc"), file(L"b", "defgh")});
  cut.resize(cut.size() - 2);
  struct Case {
    const char* what;
    std::string compressed;  // empty: no kit file at all
    unsigned code;
    FailureReason reason;
    std::wstring entry;
  } const cases[] = {
      {"no deflate data", "no deflate data at all", 13, FailureReason::kDamagedKit, L""},
      {"an entry's data past the end", tolm8_test::deflate_raw(cut), 13, FailureReason::kDamagedKit,
       L"b"},
      {"a name that leaves the folder",
       tolm8_test::deflate_raw(
           tolm8_test::make_unpacked_kit({en}, {file(L"a", "a"), file(L"x/../../y", "y")})),
       13, FailureReason::kDamagedKit, L"x/../../y"},
      {"no kit file", "", 2, FailureReason::kNotFound, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out("kit.dkx"));
    const std::wstring path = c.compressed.empty() ? wide(out("kit.dkx")) : kitOf(c.compressed);
    InstallData kit;
    EXPECT_EQ(c.code, kit.open(path));
    EXPECT_EQ(FailureOperation::kReadKit, kit.openFailure.operation);
    EXPECT_EQ(c.reason, kit.openFailure.reason());
    EXPECT_EQ(path, kit.openFailure.path);
    EXPECT_EQ(c.entry, kit.openFailure.entry);
  }
  const std::wstring good =
      kitOfUnpacked(tolm8_test::make_unpacked_kit({en}, {file(L"a", "abc"), file(L"b", "de")}));
  InstallData kit;
  ASSERT_EQ(0u, kit.open(good));
  EXPECT_TRUE(kit.openFailure.empty());

  // The unpacked kit's tables cannot be read back: that file, and the errno.
  FailingKit failing;
  FailingFileSystem::failNth(FsOp::kRead, 1, 87, EIO);
  EXPECT_EQ(87u, failing.open(good));
  EXPECT_EQ(FailureOperation::kReadFile, failing.openFailure.operation);
  EXPECT_EQ(EIO, failing.openFailure.error);
  EXPECT_EQ(0u, failing.openFailure.path.find(wide(dir_.tmp()) + L"/tqx"))
      << narrow_lib(failing.openFailure.path);
}

// The temporary folder read-only, or too small for the unpacked kit.
TEST_F(InstallDataTest, ATemporaryFolderThatCannotTakeTheKitIsNamed) {
  tolm8_test::ScopedTmpfs tmp(dir_.tmp(), 256 * 1024);
  if (!tmp.ok()) GTEST_SKIP() << tmp.skip_reason();
  const kit::Description en{L"en", L"", L"", L""};
  const std::wstring large =
      kitOfUnpacked(tolm8_test::make_unpacked_kit({en}, {file(L"big", std::string(1 << 20, 'b'))}));
  InstallData kit;
  EXPECT_EQ(112u, kit.open(large));
  EXPECT_EQ(FailureReason::kTemporaryFolder, kit.openFailure.reason());
  EXPECT_EQ(FailureReason::kNoSpace, kit.openFailure.ownReason);
  EXPECT_EQ(wide(dir_.tmp()), kit.openFailure.path);

  ASSERT_EQ(0, ::mount(nullptr, dir_.tmp().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
  EXPECT_EQ(1013u, kit.open(kitOfUnpacked(tolm8_test::make_unpacked_kit({en}, {file(L"a", "a")}))));
  EXPECT_EQ(FailureOperation::kUseTemporaryFolder, kit.openFailure.operation);
  EXPECT_EQ(EROFS, kit.openFailure.error);
  EXPECT_EQ(wide(dir_.tmp()), kit.openFailure.path);
}

TEST(LZCompressorTest, PackIsNotSupported) { EXPECT_EQ(1u, LZCompressor().pack(L"a", L"b")); }

TEST(LZCompressorTest, UnpackRoundTripsAndReportsWriteFailures) {
  tolm8_test::ScopedTempDir dir;
  const std::string data = tolm8_test::noise(100000, 9) + std::string(200000, 'a');
  tolm8_test::write_file(dir.path() / "in", tolm8_test::deflate_raw(data));
  tolm8_test::write_file(dir.path() / "out", std::string(400000, 'z'));  // longer than the result
  EXPECT_EQ(0u, LZCompressor().unpack(wide(dir.path() / "in"), wide(dir.path() / "out")));
  EXPECT_EQ(data, tolm8_test::read_file(dir.path() / "out"));
  // /dev/full refuses every write with "no space".
  EXPECT_EQ(87u, LZCompressor().unpack(wide(dir.path() / "in"), L"/dev/full"));
  // A target below a regular file cannot be created.
  EXPECT_EQ(87u, LZCompressor().unpack(wide(dir.path() / "in"), wide(dir.path() / "in" / "x")));
  EXPECT_EQ(2u, LZCompressor().unpack(wide(dir.path() / "missing"), wide(dir.path() / "out")));
}

// The blocks reach the target in order, and a write that fails after some
// blocks have gone out (here the file size limit, in a child process) ends
// the unpack with the write's code instead of losing it or waiting forever.
TEST(LZCompressorTest, AWriteFailureAfterSomeBlocksIsReported) {
  tolm8_test::ScopedTempDir dir;
  const size_t block = LZCompressor::kBufferSize;
  std::string data;
  for (uint32_t seed = 1; data.size() < 5 * block; ++seed) data += tolm8_test::noise(4096, seed);
  tolm8_test::write_file(dir.path() / "in", tolm8_test::deflate_raw(data));
  const size_t limit = 3 * block + 100;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    unsigned code = LZCompressor().unpack(wide(dir.path() / "in"), wide(dir.path() / "out"));
    _exit(code == 87 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(data.substr(0, limit), tolm8_test::read_file(dir.path() / "out"));

  EXPECT_EQ(0u, LZCompressor().unpack(wide(dir.path() / "in"), wide(dir.path() / "out")));
  EXPECT_EQ(data, tolm8_test::read_file(dir.path() / "out"));
}

}  // namespace
