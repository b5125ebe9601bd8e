/*
 * Runs the tolm8-kit program as a child process through a shell and checks its exit status, its
 * two output streams and the kits and trees it leaves behind. Kits come from the tool's own create
 * command over a small source tree, or are laid out byte by byte with the test_kit.h helpers when
 * the tool would refuse to make them. The results are often read back inside the test process with
 * InstallData, and once installed with Installer, so tool and engine are held to the same rules.
 * Each run overwrites the captured output of the one before, so a RunResult holds copies.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install_data.h"
#include "install/installer.h"
#include "platform/text.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

namespace fs = std::filesystem;
using tolm8_test::mtime_of;
using tolm8_test::read_file;
using tolm8_test::write_file;

namespace {

// The status is the exit code of the command, or -1 when the shell did not exit normally. The
// tests tell 1, a command that failed, from 2, a wrong command line.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Inside single quotes the shell treats every character literally except the quote itself, which
// is written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'. An empty string becomes '', so the empty document name in a "-d" group still arrives
// as an argument of its own.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs build/bin/tolm8-kit with |args|; stdout and stderr are kept apart.
// With |output|, standard output goes there instead (and |out| stays empty);
// "-" closes it.
RunResult run_kit(const std::vector<std::string>& args, const fs::path& scratch,
                  const std::string& output = std::string()) {
  const char* bin = std::getenv("TOLM8_BIN_DIR");
  std::string cmd = shell_quote(std::string(bin ? bin : "build/bin") + "/tolm8-kit");
  for (const auto& a : args) cmd += " " + shell_quote(a);
  fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  std::error_code ignored;
  // The shell creates stdout.txt only when |output| is empty. Without this removal, a run
  // redirected elsewhere would report the text of the previous run as its own.
  fs::remove(out, ignored);
  // The redirections stay outside the quotes so that the shell acts on them. Standard input is
  // /dev/null, so a command that tries to read gets end of file at once instead of hanging the
  // test.
  cmd += " </dev/null " +
         (output == "-" ? std::string(">&-")
                        : ">" + shell_quote(output.empty() ? out.string() : output)) +
         " 2>" + shell_quote(err.string());
  // system() returns a wait status, not an exit code, hence the macros. A tool killed by a signal
  // usually shows up as the shell's own exit code of 128 plus the signal number, not as -1.
  int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// The date of the entries of the kits made by hand.
constexpr long kEntryDate = 1234567890;

// Counts newlines, so a last line that is not ended does not count: "a\nb" gives 1 and "a" gives
// 0. A test that expects one line thus also requires the message to end in a newline.
int lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string inflate_all(const std::string& compressed) {
  z_stream zs{};
  inflateInit2(&zs, kit::kDeflateWindowBits);
  // The whole unpacked kit has to fit in this 1 MiB buffer, since inflate() is called just once;
  // the string is then cut to the bytes really produced. Use it for small kits, not for one
  // holding makeTree's 1500000 byte file.
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Every test gets a fresh directory, in which the source trees, kits, extracted files and captured
// output all live side by side. Names given to at() and put() are relative to it.
class KitToolTest : public ::testing::Test {
 protected:
  // |rel| is taken as UTF-8, but on POSIX its bytes go into the path unchanged, so even names that
  // are not valid UTF-8 can be built this way.
  fs::path at(const std::string& rel) const { return dir_.path() / fs::u8path(rel); }
  // The date is set last because writing the file would change it again. ASSERT_TRUE leaves only
  // this function: the test is marked as failed, but its caller goes on.
  void put(const std::string& rel, const std::string& data, long mtime = 1234567890) {
    fs::create_directories(at(rel).parent_path());
    write_file(at(rel), data);
    ASSERT_TRUE(tolm8_test::set_mtime(at(rel), mtime)) << rel;
  }
  RunResult run(const std::vector<std::string>& args) { return run_kit(args, dir_.path()); }

  // The usual sample tree: nested directories, empty files, Cyrillic names.
  struct Expected {
    std::wstring name;
    std::string data;
    long mtime;
  };
  // Returns the files in the order of the list, which here is also the byte order of their UTF-8
  // paths: "README.html" comes before "empty.cfg" because capitals sort before small letters.
  std::vector<Expected> makeTree(const std::string& root) {
    std::vector<Expected> files = {
        {L"README.html", "<html><body>readme</body></html>\n", 1600000000},
        {L"empty.cfg", "", 1500000000},
        {L"launcher/profiles/default.ini", "[profile]\nname=default\n", 1234567890},
        {L"launcher/profiles/empty.ini", "", 1234567891},
        {L"launcher/\u0448\u0430\u0431\u043b\u043e\u043d\u044b/"
         L"\u0433\u043b\u0430\u0432\u043d\u044b\u0439.xml",
         "<templates lang=\"ru\">\xd0\x94\xd0\xb0</templates>\n", 1700000000},
        {L"z/deep/er/still/big.bin", tolm8_test::noise(1500000, 4), 1000000000},
    };
    // The callers pass an absolute |root|. That works because joining an absolute path to the
    // fixture's directory with "/" yields the absolute path alone, not one nested in the other.
    for (const auto& f : files) put(root + "/" + units(f.name), f.data, f.mtime);
    return files;
  }
  static std::string units(const std::wstring& w) {
    // Test names are BMP text; encode as UTF-8 by hand to stay locale-free.
    std::string s;
    for (wchar_t c : w) {
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0x800) {
        // Two bytes carry 5 and 6 bits. U+0448 gives 0xC0 | 0x11 = 0xD1 and 0x80 | 0x08 = 0x88.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return s;
  }

  tolm8_test::IsolatedTempDir dir_;
};

// clang-format off
const std::vector<std::string> kThreeLanguages = {
    "-d", "en", "Launcher templates", "Example Ltd", "README.html",
    "-d", "ru", "\xd0\xa8\xd0\xb0\xd0\xb1\xd0\xbb\xd0\xbe\xd0\xbd\xd1\x8b", "\xd0\x9e\xd0\x9e\xd0\x9e", "README.html",
    "-d", "de", "Vorlagen", "Beispiel GmbH", "",
};
// clang-format on

std::vector<std::string> create_args(const std::vector<std::string>& extra, const std::string& src,
                                     const std::string& kitPath) {
  // The options go between the command and its two positional arguments, the source tree and the
  // kit to write.
  std::vector<std::string> a = {"create"};
  a.insert(a.end(), extra.begin(), extra.end());
  a.push_back(src);
  a.push_back(kitPath);
  return a;
}

TEST_F(KitToolTest, RoundTripThroughTheReaderAtEveryLevel) {
  auto files = makeTree(at("src").string());
  // The kit is expected to list its entries by the bytes of their UTF-8 paths, and the loop below
  // compares by index. Sorting here keeps the two in step even if a file is added to makeTree out
  // of order.
  std::sort(files.begin(), files.end(),
            [](const Expected& a, const Expected& b) { return units(a.name) < units(b.name); });
  // Both ends of the range of compression levels. The second pass writes to the same kit path, so
  // create must also replace a kit that already exists.
  for (const char* level : {"0", "9"}) {
    SCOPED_TRACE(level);
    std::vector<std::string> extra = kThreeLanguages;
    extra.insert(extra.end(), {"--level", level, "--progress"});
    RunResult r = run(create_args(extra, at("src").string(), at("kit.dkx").string()));
    ASSERT_EQ(0, r.status) << r.err;
    // Progress goes to standard error, and its last count must cover all six files of makeTree,
    // the empty ones too.
    EXPECT_NE(std::string::npos, r.err.find("6/6 files")) << r.err;

    InstallData kit;
    ASSERT_EQ(0u, kit.open(widen_lib(at("kit.dkx").string())));
    // The size is asserted, not merely expected, because the lines below index into the vector and
    // would read past its end otherwise.
    ASSERT_EQ(3u, kit.descriptions.size());
    EXPECT_EQ(L"en", kit.descriptions[0].langCode);
    EXPECT_EQ(L"Launcher templates", kit.descriptions[0].productName);
    EXPECT_EQ(L"README.html", kit.descriptions[0].descriptionFile);
    EXPECT_EQ(L"ru", kit.descriptions[1].langCode);
    EXPECT_EQ(std::wstring(L"\u0428\u0430\u0431\u043b\u043e\u043d\u044b"),
              kit.descriptions[1].productName);
    EXPECT_EQ(std::wstring(L"\u041e\u041e\u041e"), kit.descriptions[1].vendorName);
    EXPECT_EQ(L"de", kit.descriptions[2].langCode);
    EXPECT_EQ(L"Beispiel GmbH", kit.descriptions[2].vendorName);
    EXPECT_EQ(L"", kit.descriptions[2].descriptionFile);

    ASSERT_EQ(files.size(), kit.entries.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(units(files[i].name));
      EXPECT_EQ(files[i].name, kit.entries[i].name);
      EXPECT_EQ(files[i].data.size(), kit.entries[i].size);
      EXPECT_EQ(files[i].mtime, FileTimeToEpoch(kit.entries[i].lastWriteTime));
      // Every entry is copied to the same path, so copy() must replace what is there. The empty
      // launcher/profiles/empty.ini follows the 23 bytes of default.ini, and leftover bytes would
      // show in the comparison.
      ASSERT_EQ(0u, kit.copy(i, widen_lib(at("copy").string())));
      EXPECT_EQ(files[i].data, read_file(at("copy")));
    }
  }
}

TEST_F(KitToolTest, SameTreeGivesTheSameKitWhateverTheOrderOfCreation) {
  // Two trees with equal content, their files made in opposite orders.
  const std::vector<std::pair<std::string, std::string>> content = {{"b/1.cfg", "one"},
                                                                    {"a.cfg", "two"},
                                                                    {"a/z.ini", "three"},
                                                                    {"a-b", ""},
                                                                    {"\xd1\x8f.xml", "ya"}};
  // put() gives all files the same default date. Dates are stored in the kit, so without that the
  // two trees could not give equal bytes.
  for (size_t i = 0; i < content.size(); ++i) put("one/" + content[i].first, content[i].second);
  // Counts down with an unsigned index: the test compares before the decrement, so the body sees 4
  // down to 0 and the loop ends without using the wrapped value.
  for (size_t i = content.size(); i-- > 0;) put("two/" + content[i].first, content[i].second);
  const std::vector<std::string> en = {"-d", "en", "P", "V", "a.cfg"};
  ASSERT_EQ(0, run(create_args(en, at("one").string(), at("1.dkx").string())).status);
  ASSERT_EQ(0, run(create_args(en, at("two").string(), at("2.dkx").string())).status);
  // A second kit of the first tree, made in a later run: anything that depends on the run itself,
  // such as the current time or the kit's own name, would make it differ.
  ASSERT_EQ(0, run(create_args(en, at("one").string(), at("3.dkx").string())).status);
  std::string one = read_file(at("1.dkx"));
  // Without this check, kits that all read back as empty would count as equal.
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, read_file(at("2.dkx")));
  EXPECT_EQ(one, read_file(at("3.dkx")));
}

TEST_F(KitToolTest, SingleDescriptionFormStoresFlagZero) {
  put("src/readme.txt", "read me");
  RunResult r = run(create_args({"--single", "-d", "en", "P", "V", "readme.txt"},
                                at("src").string(), at("kit.dkx").string()));
  ASSERT_EQ(0, r.status) << r.err;
  // The flag is the first 32-bit word of the unpacked layout, where the table form has
  // kFormatTable. InstallData does not show which form it read, so the test unpacks the kit
  // itself.
  std::string unpacked = inflate_all(read_file(at("kit.dkx")));
  ASSERT_GE(unpacked.size(), 4u);
  EXPECT_EQ(0u, kit::get_u32(reinterpret_cast<const unsigned char*>(unpacked.data())));
  InstallData kit;
  ASSERT_EQ(0u, kit.open(widen_lib(at("kit.dkx").string())));
  ASSERT_EQ(1u, kit.descriptions.size());
  EXPECT_EQ(L"en", kit.descriptions[0].langCode);
  EXPECT_EQ(L"readme.txt", kit.descriptions[0].descriptionFile);
}

TEST_F(KitToolTest, SymlinksInsideTheTreeAreFollowed) {
  put("src/real/a.cfg", "data");
  // A relative link target is resolved from the directory that holds the link, so both links lead
  // into src/real. The file is then stored three times under three names, each with its full 4
  // bytes, not as a link.
  fs::create_directory_symlink("real", at("src/alias"));
  fs::create_symlink("real/a.cfg", at("src/b.cfg"));
  ASSERT_EQ(0, run(create_args({}, at("src").string(), at("kit.dkx").string())).status);
  InstallData kit;
  ASSERT_EQ(0u, kit.open(widen_lib(at("kit.dkx").string())));
  ASSERT_EQ(3u, kit.entries.size());
  EXPECT_EQ(L"alias/a.cfg", kit.entries[0].name);
  EXPECT_EQ(L"b.cfg", kit.entries[1].name);
  EXPECT_EQ(L"real/a.cfg", kit.entries[2].name);
  for (const auto& e : kit.entries) EXPECT_EQ(4u, e.size);
}

TEST_F(KitToolTest, CreateRefusesWhatAKitCannotHoldAndLeavesNoKit) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* expect;  // in the message
    // Called once the tree holds sub/ok.cfg, so a case can rely on src/sub being there; the loop
    // case puts its link inside it. The lambdas capture nothing, which lets them convert to this
    // plain function pointer.
    void (*prepare)(const fs::path& src);
  };
  const Case cases[] = {
      {"symlink leaving the tree",
       {},
       "leaves the tree",
       [](const fs::path& s) { fs::create_symlink("/etc/hostname", s / "out.cfg"); }},
      {"symlink loop",
       {},
       "loops",
       [](const fs::path& s) { fs::create_directory_symlink("..", s / "sub" / "up"); }},
      {"dangling symlink",
       {},
       "to nothing",
       [](const fs::path& s) { fs::create_symlink("missing", s / "gone.cfg"); }},
      {"backslash in a name",
       {},
       "separator",
       [](const fs::path& s) { write_file(s / "a\\b.cfg", "x"); }},
      {"name not UTF-8",
       {},
       "not UTF-8",
       [](const fs::path& s) { write_file(s / "\xff\xfe.cfg", "x"); }},
      {"name beyond U+FFFF",
       {},
       "U+FFFF",
       [](const fs::path& s) { write_file(s / "\xf0\x9f\x98\x80.cfg", "x"); }},
      {"file of 4 GiB",
       {},
       "4 GiB",
       [](const fs::path& s) {
         write_file(s / "huge.bin", "");
         // 4ull << 30 is 4294967296, one more than the largest size a 32-bit field can hold. The
         // suffix matters, as the shift would overflow an int. Growing an empty file leaves a
         // hole, so hardly any disk space is used.
         fs::resize_file(s / "huge.bin", 4ull << 30);  // sparse
       }},
      {"unknown language", {"-d", "fr", "P", "V", ""}, "unknown language", [](const fs::path&) {}},
      {"document not in the tree",
       {"-d", "en", "P", "V", "missing.html"},
       "not a file of the tree",
       [](const fs::path&) {}},
      {"two descriptions in one language",
       {"-d", "en", "P", "V", "", "-d", "EN", "Q", "W", ""},
       "two descriptions",
       [](const fs::path&) {}},
      {"single form without English",
       {"--single", "-d", "de", "P", "V", ""},
       "--single",
       [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a clean tree, or the bad file of the case before would cause the
    // failure instead. remove_all() deletes symlinks themselves and does not follow them.
    fs::remove_all(at("src"));
    put("src/sub/ok.cfg", "fine");
    c.prepare(at("src"));
    RunResult r = run(create_args(c.options, at("src").string(), at("kit.dkx").string()));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, lines(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.expect)) << r.err;
    EXPECT_FALSE(fs::exists(at("kit.dkx")));
    // Looks for any name that starts with "kit.dkx", so a partly written file left beside the kit
    // under a longer name is caught as well.
    for (const auto& e : fs::directory_iterator(dir_.path()))
      EXPECT_NE(0u, e.path().filename().string().find("kit.dkx")) << e.path();
  }
  // The kit must not be one of its own files.
  fs::remove_all(at("src"));
  put("src/ok.cfg", "fine");
  // The tree itself is fine this time; only the place of the kit, inside the source directory, can
  // be the reason for the refusal.
  RunResult r = run(create_args({}, at("src").string(), at("src/kit.dkx").string()));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("inside the tree")) << r.err;
}

// Kits made by hand: one with a "../" name, one whose last entry's data are
// cut off.
TEST_F(KitToolTest, CheckRefusesUnsafeNamesAndTruncatedEntries) {
  const kit::Description en{L"en", L"P", L"V", L""};
  auto entry = [](const std::wstring& name, const std::string& data) {
    return tolm8_test::kit_file(name, data, kEntryDate);
  };
  std::string truncated =
      tolm8_test::make_unpacked_kit({en}, {entry(L"a.cfg", "abc"), entry(L"b.cfg", "0123456789")});
  // The data of the entries end the layout, in entry order: 3 bytes for a.cfg, then 10 for b.cfg.
  // Cutting 4 leaves a.cfg whole and b.cfg with 6 of its 10 bytes, so the message must name b.cfg.
  truncated.resize(truncated.size() - 4);
  struct Case {
    const char* what;
    std::string unpacked;
    const char* expect;
  };
  // The second case shows that a backslash separates components just as a slash does: ".." is
  // found between backslashes too.
  const Case cases[] = {
      {"../ name",
       tolm8_test::make_unpacked_kit({en}, {entry(L"ok.cfg", "1"), entry(L"../escape.cfg", "2")}),
       "\"..\""},
      {"..\\ name", tolm8_test::make_unpacked_kit({en}, {entry(L"a\\..\\..\\x", "2")}), "\"..\""},
      {"truncated entry", truncated, "b.cfg"},
      {"entry table cut",
       tolm8_test::make_unpacked_kit({en}, {entry(L"a.cfg", "abc")}).substr(0, 40), "entry table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cut layouts are packed into a deflate stream that ends properly. What check has to
    // notice is therefore the layout that falls short, not a broken stream.
    write_file(at("bad.dkx"), tolm8_test::deflate_raw(c.unpacked));
    RunResult r = run({"check", at("bad.dkx").string()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, lines(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.expect)) << r.err;
    // A refused kit must leave nothing behind in the temporary directory; the good kit below is
    // held to the same.
    EXPECT_EQ(0u, tolm8_test::count_entries(dir_.tmp()));
  }
  write_file(at("good.dkx"), tolm8_test::deflate_raw(
                                 tolm8_test::make_unpacked_kit({en}, {entry(L"a.cfg", "abc")})));
  RunResult r = run({"check", at("good.dkx").string()});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("ok, 1 descriptions, 1 entries, 3 bytes")) << r.out;
  EXPECT_EQ(0u, tolm8_test::count_entries(dir_.tmp()));
}

// check fails for every name the installer refuses, with the reason in
// words, and passes one it installs: both ask the same function. Each kit is
// also installed with the product's engine into a scratch target, which
// must refuse it as well (13 at the open for the names the reader refuses,
// 13 or 87 from the run for the others).
TEST_F(KitToolTest, CheckRefusesWhatTheInstallerRefuses) {
  tolm8_test::ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  std::wstring deep;
  // Gives 25 * 201 = 5025 bytes before the file name. Each component stays at 200, under the limit
  // of 255, so only the length of the whole path can be the reason for the refusal.
  for (int i = 0; i < 25; ++i) deep += std::wstring(200, L'd') + L"/";
  struct Case {
    const char* what;
    std::wstring name;
    const char* reason;  // empty: the kit is fine
  };
  // The components of 256 and 255 bytes sit on either side of the limit: the first must be refused
  // and the second installed, so a limit off by one in either direction fails the test.
  const Case cases[] = {
      {"a lone surrogate", std::wstring(L"a\xdc00.cfg"), "no UTF-8 character spells"},
      {"a component of 256 bytes", L"sub/" + std::wstring(256, L'x'), "longer than 255 bytes"},
      {"25 components of 200 bytes", deep + L"a.cfg", "4095 bytes or more"},
      {"a trailing separator", L"sub/", "ends in \".\" or a separator"},
      {"a dot", L".", "ends in \".\" or a separator"},
      {"a component of 255 bytes", L"sub/" + std::wstring(255, L'x'), ""},
  };
  const kit::Description en{L"en", L"P", L"V", L""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tolm8_test::KitFile file = tolm8_test::kit_file(c.name, "data", kEntryDate);
    write_file(at("k.dkx"), tolm8_test::deflate_raw(tolm8_test::make_unpacked_kit({en}, {file})));
    RunResult r = run({"check", at("k.dkx").string()});
    const bool fine = *c.reason == '\0';
    EXPECT_EQ(fine ? 0 : 1, r.status) << r.err;
    if (!fine) {
      EXPECT_EQ(1, lines(r.err)) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
    }

    // An empty target for each case, so that the check below speaks of this installation alone and
    // not of files from an earlier one.
    fs::remove_all(at("target"));
    fs::create_directories(at("target"));
    InstallData kit;
    unsigned code = kit.open(widen_lib(at("k.dkx").string()));
    // |code| is the reader's refusal when open() fails, otherwise the result of the installation.
    // Either may turn the kit down, since not every bad name is caught at the open.
    if (code == 0) {
      InstallProcessData data;
      data.init(&kit, widen_lib(at("target").string()));
      code = Installer(0).run(&data);
    }
    EXPECT_EQ(fine, code == 0) << code;
    if (!fine) {
      EXPECT_TRUE(code == 13 || code == 87) << code;
      // The refusal has to come before anything is created, directories included: "sub/" may not
      // leave an empty sub behind.
      EXPECT_TRUE(fs::is_empty(at("target")));
    }
  }
}

TEST_F(KitToolTest, ListShowsDatesInUtcForPeopleAndForMachines) {
  makeTree(at("src").string());
  ASSERT_EQ(0,
            run(create_args(kThreeLanguages, at("src").string(), at("kit.dkx").string())).status);
  RunResult human = run({"list", at("kit.dkx").string()});
  ASSERT_EQ(0, human.status) << human.err;
  EXPECT_NE(std::string::npos, human.out.find("Descriptions (3)"));
  EXPECT_NE(std::string::npos,
            human.out.find("23  2009-02-13 23:31:30  launcher/profiles/default.ini"))
      << human.out;
  EXPECT_NE(std::string::npos,
            human.out.find(units(L"\u0448\u0430\u0431\u043b\u043e\u043d\u044b")));

  RunResult json = run({"list", "--json", at("kit.dkx").string()});
  ASSERT_EQ(0, json.status) << json.err;
  // One line for each of the 3 descriptions and 6 entries, with no heading or total, so that every
  // line can be parsed alone.
  EXPECT_EQ(3 + 6, lines(json.out));
  EXPECT_NE(std::string::npos,
            json.out.find("{\"type\":\"description\",\"index\":1,\"lang\":\"ru\",\"product\":\"" +
                          units(L"\u0428\u0430\u0431\u043b\u043e\u043d\u044b") + "\""))
      << json.out;
  EXPECT_NE(
      std::string::npos,
      json.out.find("{\"type\":\"entry\",\"index\":2,\"name\":\"launcher/profiles/default.ini\","
                    "\"size\":23,\"mtime\":\"2009-02-13T23:31:30Z\",\"mtime_epoch\":1234567890}"))
      << json.out;
}

TEST_F(KitToolTest, JsonListEscapesWhatJsonCannotHoldRaw) {
  // The name holds quotes and a real tab, while the vendor below is the three characters V\W. In
  // the output the tab becomes \t and the backslash is doubled.
  put("src/say \"hi\"\t.cfg", "x");
  ASSERT_EQ(0, run(create_args({"-d", "en", "A \"quoted\" product", "V\\W", ""}, at("src").string(),
                               at("kit.dkx").string()))
                   .status);
  RunResult r = run({"list", "--json", at("kit.dkx").string()});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("\"product\":\"A \\\"quoted\\\" product\",\"vendor\":\"V\\\\W\""))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\"name\":\"say \\\"hi\\\"\\t.cfg\"")) << r.out;
}

TEST_F(KitToolTest, ExtractWritesTheTreeBackWithItsDates) {
  auto files = makeTree(at("src").string());
  ASSERT_EQ(0, run(create_args({}, at("src").string(), at("kit.dkx").string())).status);
  // Extraction must overwrite this file: empty.cfg has no data, so any old byte left would show,
  // and its date must change from put()'s default to 1500000000.
  put("out/empty.cfg", "an old, longer file");
  RunResult r = run({"extract", at("kit.dkx").string(), at("out").string()});
  ASSERT_EQ(0, r.status) << r.err;
  for (const auto& f : files) {
    SCOPED_TRACE(units(f.name));
    fs::path p = at("out/" + units(f.name));
    EXPECT_EQ(f.data, read_file(p));
    EXPECT_EQ(f.mtime, mtime_of(p));
  }
}

TEST_F(KitToolTest, HelpAndUsageErrors) {
  // The empty string stands for no command at all, which tests the general help.
  for (const char* command : {"", "create", "list", "check", "extract"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    if (*command) args.push_back(command);
    args.push_back("--help");
    RunResult r = run(args);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Usage: tolm8-kit")) << r.out;
    EXPECT_TRUE(r.err.empty());
  }
  RunResult version = run({"--version"});
  EXPECT_EQ(0, version.status);
  // Searching backwards from position 0 can match only there, so this asks whether the text starts
  // with the prefix.
  EXPECT_EQ(0u, version.out.rfind("tolm8-kit (tolm8-setup) ", 0)) << version.out;
  // The GNU form: name and version, copyright, licence, free software, no
  // warranty.
  EXPECT_EQ(5, lines(version.out)) << version.out;
  // Command lines that are wrong in themselves: no command, an unknown one, too few or too many
  // arguments, a level out of range and an unknown option. They give status 2, whereas a kit that
  // cannot be read, as below, gives 1.
  const std::vector<std::vector<std::string>> bad = {
      {},       {"frobnicate"},      {"create", "only-one"}, {"create", "--level", "12", "a", "b"},
      {"list"}, {"check", "a", "b"}, {"extract", "kit"},     {"list", "--bogus", "kit"},
  };
  for (const auto& args : bad) {
    RunResult r = run(args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1, lines(r.err)) << r.err;
  }
  // The reason in words, not a code.
  RunResult missing = run({"list", at("missing.dkx").string()});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ(1, lines(missing.err)) << missing.err;
  EXPECT_NE(std::string::npos, missing.err.find("cannot read the kit: No such file or directory"))
      << missing.err;
  // On Linux a directory can be opened for reading and fails only when read, so this takes a
  // different path from the missing file above.
  fs::create_directory(at("folder.dkx"));
  RunResult folder = run({"check", at("folder.dkx").string()});
  EXPECT_EQ(1, folder.status);
  EXPECT_NE(std::string::npos, folder.err.find("cannot read the kit: it is a directory"))
      << folder.err;
  for (const RunResult* r : {&missing, &folder})
    EXPECT_EQ(std::string::npos, r->err.find("error ")) << r->err;
}

// A kit whose names and texts hold ESC, BEL, a C1 control, a character that
// reorders text and a lone surrogate: nothing of them reaches the terminal
// raw. list shows them escaped as their UTF-8 bytes, as does every message
// (a kit path with an invalid byte too); check warns about the control
// characters and still calls such a kit ok, but refuses the surrogate,
// which the setup cannot spell; the JSON escapes the C0 controls.
TEST_F(KitToolTest, NothingRawReachesTheTerminal) {
  const std::wstring retitle = L"a\x1b]0;owned\x07.cfg";
  // The literal is split because a hex escape takes in every hex digit that follows: "\x9b2J" in
  // one piece would be read as the character 0x9b2 and a J.
  const std::wstring others =
      L"b\x9b"
      L"2J\x202e"
      L"gfc.txt";
  const kit::Description d{L"en", L"P\x1b[31m", L"V", L""};
  auto entry = [](const std::wstring& name) { return tolm8_test::kit_file(name, "x", kEntryDate); };
  const std::string kitPath = at("k\xff\x1b.dkx").string();
  write_file(kitPath, tolm8_test::deflate_raw(
                          tolm8_test::make_unpacked_kit({d}, {entry(retitle), entry(others)})));
  write_file(at("surrogate.dkx"), tolm8_test::deflate_raw(tolm8_test::make_unpacked_kit(
                                      {d}, {entry(std::wstring(L"c\xd800.cfg"))})));
  // Tells whether |text| holds a byte that should have been escaped. Newlines are let through, as
  // they end the lines of the output itself.
  auto raw = [](const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
      // In UTF-8 the C1 controls U+0080 to U+009F are 0xC2 and a byte from 0x80 to 0x9F, which the
      // mask picks out: 0x9B & 0xE0 is 0x80, whereas 0xA0, the no-break space, stays 0xA0.
      if (c == 0xC2 && i + 1 < text.size() &&
          (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
        return true;  // a C1 control
      // 0xFF occurs in no valid UTF-8 and can come only from the kit's path. The three bytes are
      // U+202E, the character that reorders text.
      if (c == 0xFF || text.compare(i, 3, "\xe2\x80\xae") == 0) return true;
    }
    return false;
  };

  RunResult list = run({"list", kitPath});
  ASSERT_EQ(0, list.status) << list.err;
  EXPECT_FALSE(raw(list.out)) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("a\\x1b]0;owned\\x07.cfg")) << list.out;
  // Escapes are made per byte, not per character: U+009B shows as its two bytes c2 9b and U+202E
  // as e2 80 ae.
  EXPECT_NE(std::string::npos, list.out.find("b\\xc2\\x9b2J\\xe2\\x80\\xaegfc.txt")) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("\"P\\x1b[31m\"")) << list.out;

  RunResult check = run({"check", kitPath});
  EXPECT_EQ(0, check.status) << check.err;
  EXPECT_FALSE(raw(check.out + check.err)) << check.out << check.err;
  EXPECT_EQ(2, lines(check.err)) << check.err;
  EXPECT_NE(std::string::npos,
            check.err.find("check: warning: \"a\\x1b]0;owned\\x07.cfg\" holds control characters"))
      << check.err;
  EXPECT_NE(std::string::npos, check.out.find("k\\xff\\x1b.dkx: ok, 1 descriptions, 2 entries"))
      << check.out;

  RunResult surrogate = run({"check", at("surrogate.dkx").string()});
  EXPECT_EQ(1, surrogate.status);
  // The surrogate U+D800 is shown as the three bytes the UTF-8 scheme would give it, ed a0 80,
  // although valid UTF-8 excludes them.
  EXPECT_NE(std::string::npos,
            surrogate.err.find("(\"c\\xed\\xa0\\x80.cfg\"): the name holds a code"))
      << surrogate.err;

  RunResult missing = run({"list", at("gone\x1b\xfe.dkx").string()});
  EXPECT_EQ(1, missing.status);
  EXPECT_FALSE(raw(missing.err)) << missing.err;
  EXPECT_NE(std::string::npos, missing.err.find("gone\\x1b\\xfe.dkx")) << missing.err;

  // JSON text holds every character but the C0 controls raw; those it escapes.
  RunResult json = run({"list", "--json", kitPath});
  ASSERT_EQ(0, json.status) << json.err;
  // raw() would not do here, as JSON output may hold the C1 control and U+202E unescaped. Only the
  // two C0 controls in the names are looked for.
  EXPECT_EQ(std::string::npos, json.out.find_first_of("\x1b\x07")) << json.out;
  EXPECT_NE(std::string::npos, json.out.find("\"name\":\"a\\u001b]0;owned\\u0007.cfg\""))
      << json.out;
}

// Whatever a command prints must reach standard output: on a full device it
// fails with one line on stderr, as GNU tools do.
TEST_F(KitToolTest, OutputThatCannotBeWrittenIsAFailure) {
  put("src/a.cfg", "a");
  ASSERT_EQ(0, run(create_args({}, at("src").string(), at("kit.dkx").string())).status);
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},
      {"--version"},
      {"list", "--help"},
      {"list", at("kit.dkx").string()},
      {"list", "--json", at("kit.dkx").string()},
      {"check", at("kit.dkx").string()},
      {"extract", "-v", at("kit.dkx").string(), at("out").string()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
    // Opening /dev/full succeeds, but each write to it fails for lack of space. With buffered
    // output that may show only at the final flush, so the tool has to check that as well.
    RunResult full = run_kit(args, dir_.path(), "/dev/full");
    EXPECT_EQ(1, full.status);
    EXPECT_EQ(1, lines(full.err)) << full.err;
    EXPECT_NE(std::string::npos,
              full.err.find("cannot write standard output: No space left on device"))
        << full.err;
    // The control run: with a working standard output the same arguments succeed, so the failure
    // above was due to the output alone. It also makes extract write again over the files in
    // "out".
    EXPECT_EQ(0, run(args).status) << "the same command with a standard output";
    EXPECT_EQ(1, run_kit(args, dir_.path(), "-").status) << "standard output closed";
  }
  // A command that prints nothing loses nothing without a standard output.
  RunResult quiet =
      run_kit({"extract", at("kit.dkx").string(), at("quiet").string()}, dir_.path(), "-");
  EXPECT_EQ(0, quiet.status) << quiet.err;
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

}  // namespace

namespace {

// The sample kit beside the wizard: built by the build, opened by the reader.
TEST(SampleKitTest, OpensWithItsThreeLanguagesAndTheirDocuments) {
  const char* bin = std::getenv("TOLM8_BIN_DIR");
  // Unlike run_kit(), this test has no fallback directory. The assertion must stop it here, since
  // building a std::string from a null pointer is undefined.
  ASSERT_NE(nullptr, bin);
  tolm8_test::IsolatedTempDir dir;
  InstallData kit;
  ASSERT_EQ(0u, kit.open(widen_lib(std::string(bin) + "/tolm8.dkx")));
  ASSERT_EQ(3u, kit.descriptions.size());
  const wchar_t* langs[] = {L"en", L"ru", L"de"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(langs[i], kit.descriptions[i].langCode);
    EXPECT_FALSE(kit.descriptions[i].productName.empty());
    bool found = false;
    // The document of each language must be the name of an entry in the same kit, spelled exactly
    // alike, or there would be nothing to show for that language.
    for (const auto& e : kit.entries)
      found = found || e.name == kit.descriptions[i].descriptionFile;
    EXPECT_TRUE(found) << narrow_lib(kit.descriptions[i].descriptionFile);
  }
  EXPECT_GE(kit.entries.size(), 5u);
}

}  // namespace
