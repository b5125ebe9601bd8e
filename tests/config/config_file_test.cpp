/*
 * Checks how key=value settings files are read into a model, changed there and written back, down
 * to single bytes, file modes and links. The file tests put bytes into the directory dir() names,
 * read them into a ConfigFile and compare its entries, or the bytes written from it, with what is
 * wanted. The model tests need no file and end by playing random operations against a plain second
 * implementation. The writer is expected to report failure in two ways: it returns false for
 * content that cannot be stored, and throws 1 when the target cannot be opened or 2 when writing
 * fails. The failure tests also check that the old file and the directory stay as they were.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "config_test_support.h"
#include "tests/support/atomic_file_faults.h"

namespace {

using namespace config_test;

using Entry = ConfigFile::Entry;
using Entries = std::vector<Entry>;

// Serves failure messages only. Each wide character is cut down to one char, so U+0416 comes out
// as the byte 0x16, and two different models may print alike; same() decides equality. Key a with
// the values 1 and 2 prints as "[a] <1> <2>", and an entry without values as its bare key.
std::string show(const Entries& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += "[" + std::string(e.key.begin(), e.key.end()) + "]";
    for (const auto& v : e.values) out += " <" + std::string(v.begin(), v.end()) + ">";
    out += "\n";
  }
  return out;
}

// Compares exactly, in letter case and in order, although the model itself ignores ASCII case.
// That is how the tests notice a change in which spelling is kept or where an entry stands.
bool same(const Entries& a, const Entries& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].values != b[i].values) return false;
  return true;
}

// Adds a way in and a way out of the model to the base fixture. Both use a fixed file name below
// dir(), so tests that list the directory exactly write their files themselves instead of calling
// these helpers.
class ConfigFileTest : public ConfigTest {
 protected:
  // Starts from an empty model on each call, because reading adds to what a model holds and the
  // rows of a table would otherwise pile up. The read result is dropped: rows with zero bytes do
  // not read as whole files, yet their entries are still compared.
  ConfigFile readText(const std::string& bytes) {
    fs::path file = dir() / "in.cfg";
    make_file(file, bytes);
    ConfigFile config;
    read_config_file(wide(file), config);
    return config;
  }
  // Returns the raw bytes of the file, so that line ends and undecodable bytes are compared as
  // they stand on disk. An int thrown by the writer is not caught here and fails the calling test.
  std::string writeBack(const ConfigFile& config) {
    fs::path file = dir() / "out.cfg";
    write_config_file(wide(file), config);
    return read_file(file);
  }
};

// Rows with a zero byte give the string's length, since a plain literal would end at that byte:
// "k=v\n" is 4 bytes, "x=y\0z=w\n" 8 and "after=1\n" 8, together 20. In the folding row, path=2
// joins the entry Path, and PATH=1 adds nothing because the value 1 is already there.
TEST_F(ConfigFileTest, ParsesLines) {
  // The bytes EF BB BF decode to this one character. It becomes part of the first key, so looking
  // up plain k in such a file finds nothing.
  const std::wstring bom(1, wchar_t(0xFEFF));
  struct Case {
    const char* name;
    std::string bytes;
    Entries want;
  } cases[] = {
      {"split at the first =", "a=1\nb=x=y\n", {{L"a", {L"1"}}, {L"b", {L"x=y"}}}},
      {"keys fold, first spelling kept", "Path=1\npath=2\nPATH=1\n", {{L"Path", {L"1", L"2"}}}},
      {"values fold too", "K=/home/t\nk=/Home/t\n", {{L"K", {L"/home/t"}}}},
      {"nothing trimmed", "  k = v \n", {{L"  k ", {L" v "}}}},
      {"tab kept", "\tk\t=\tv\n", {{L"\tk\t", {L"\tv"}}}},
      {"line without =", "abc\n", {{L"abc", {L""}}}},
      {"empty key", "=x\n", {{L"", {L"x"}}}},
      {"empty and = lines skipped", "\n\n=\n\na=1\n=\n", {{L"a", {L"1"}}}},
      {"only skipped lines", "\n=\n\n", {}},
      {"empty file", "", {}},
      {"CR is part of the value", "a=1\r\nb\r\n", {{L"a", {L"1\r"}}, {L"b\r", {L""}}}},
      {"last line without LF", "a=1\nb=2", {{L"a", {L"1"}}, {L"b", {L"2"}}}},
      {"last line without = nor LF", "a=1\nlast", {{L"a", {L"1"}}, {L"last", {L""}}}},
      {"no comments or sections",
       "#a=1\n;b\n[s]\n",
       {{L"#a", {L"1"}}, {L";b", {L""}}, {L"[s]", {L""}}}},
      {"byte-order mark is a character", "\xEF\xBB\xBFk=v\n", {{bom + L"k", {L"v"}}}},
      {"a line holding a zero byte is left out",
       std::string("k=v\nx=y\0z=w\nafter=1\n", 20),
       {{L"k", {L"v"}}, {L"after", {L"1"}}}},
      {"zeros after the last line", std::string("k=v\n\0\0\0", 7), {{L"k", {L"v"}}}},
      {"zero in a last line without LF", std::string("k=v\nx=\0", 7), {{L"k", {L"v"}}}},
      {"non-ASCII letters do not fold",
       "\xD0\x9A=1\n\xD0\xBA=2\n",
       {{L"\x041A", {L"1"}}, {L"\x043A", {L"2"}}}},
      {"entries ordered by first line", "A=1\nB=2\nA=3\n", {{L"A", {L"1", L"3"}}, {L"B", {L"2"}}}},
  };
  for (const Case& c : cases) {
    ConfigFile config = readText(c.bytes);
    // EXPECT rather than ASSERT lets the remaining rows run after one fails; the row's name tells
    // them apart.
    EXPECT_TRUE(same(c.want, config.entries())) << c.name << "\nwant:\n"
                                                << show(c.want) << "got:\n"
                                                << show(config.entries());
  }
}

// What comes out may differ from what went in by three things only: lines of one key move
// together, each line gains a missing = or line feed, and skipped lines go. In the last row E9
// before t, FF, and C3 before a line feed are not valid UTF-8, so the conversion to wide
// characters and back must carry such bytes through without loss.
TEST_F(ConfigFileTest, WritesBackByteForByte) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"grouped by key", "A=1\nB=2\nA=3\n", "A=1\nA=3\nB=2\n"},
      {"line without = gains one", "abc", "abc=\n"},
      {"empty key stays", "=x", "=x\n"},
      {"CR LF preserved", "a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n"},
      {"further = kept", "a=b=c\n", "a=b=c\n"},
      {"blanks kept", "  k = v \n", "  k = v \n"},
      {"skipped lines vanish", "\n=\na=1\n\n", "a=1\n"},
      {"UTF-8 kept", "\xD0\x9A\xD0\xBB=\xD0\xB7\n", "\xD0\x9A\xD0\xBB=\xD0\xB7\n"},
      {"foreign bytes kept", "k=\xE9t\xE9\n\xFF\xFE=\xC3\n", "k=\xE9t\xE9\n\xFF\xFE=\xC3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, writeBack(readText(c.in))) << c.name;
}

TEST_F(ConfigFileTest, LongValuesAreReadWhole) {
  // 5000 two-byte characters: the bytes cross many 1024-byte chunks, some in
  // the middle of a character.
  std::wstring cyrillic(5000, wchar_t(0x0436));
  std::string bytes = "k=";
  // D0 B6 is the UTF-8 form of U+0436, so this value takes 10000 bytes in the file and 5000
  // characters in the model.
  for (int i = 0; i < 5000; ++i) bytes += "\xD0\xB6";
  std::string ascii(5000, 'v');
  // The short last line shows that the reader finds the next line start again after two long ones.
  // It has no line feed, so the bytes written back are the input plus one.
  ConfigFile config = readText(bytes + "\nlong=" + ascii + "\nend=1");
  // The lookup returns a pointer, null for an unknown key. ASSERT ends the test before the next
  // line would dereference it.
  ASSERT_TRUE(config.findValues(L"k"));
  EXPECT_EQ(std::vector<std::wstring>{cyrillic}, *config.findValues(L"k"));
  ASSERT_TRUE(config.findValues(L"long"));
  EXPECT_EQ(std::vector<std::wstring>{std::wstring(5000, L'v')}, *config.findValues(L"long"));
  ASSERT_TRUE(config.findValues(L"end"));
  EXPECT_EQ(bytes + "\nlong=" + ascii + "\nend=1\n", writeBack(config));
}

// What the reader says decides whether the file may be written back: only
// a file read to its end holds nothing the model lacks.
TEST_F(ConfigFileTest, ReadSaysWhetherItGotTheWholeFile) {
  make_file(dir() / "whole.cfg", "b=2\n");
  make_file(dir() / "empty.cfg", "");
  make_file(dir() / "zero.cfg", std::string("b=2\nc\0=3\n", 9));
  // A regular file where the path wants a directory: opening a name below it fails with ENOTDIR
  // instead of ENOENT, and that has to count as missing as well.
  make_file(dir() / "plain", "x");
  fs::create_directories(dir() / "sub");
  // The link exists but its target does not. The expected answer is missing, which fits the
  // writer: it creates the target of such a link.
  fs::create_symlink("nowhere.cfg", dir() / "dangling.cfg");
  fs::create_symlink("whole.cfg", dir() / "link.cfg");
  const struct {
    const char* name;
    ConfigReadResult want;
    Entries entries;  // after {a: 1}
  } kCases[] = {
      {"whole.cfg", kConfigRead, {{L"a", {L"1"}}, {L"b", {L"2"}}}},
      {"link.cfg", kConfigRead, {{L"a", {L"1"}}, {L"b", {L"2"}}}},
      {"empty.cfg", kConfigRead, {{L"a", {L"1"}}}},
      {"absent.cfg", kConfigMissing, {{L"a", {L"1"}}}},
      {"no/such/dir.cfg", kConfigMissing, {{L"a", {L"1"}}}},
      {"plain/below-a-file.cfg", kConfigMissing, {{L"a", {L"1"}}}},
      {"dangling.cfg", kConfigMissing, {{L"a", {L"1"}}}},
      {"sub", kConfigUnreadable, {{L"a", {L"1"}}}},  // a directory reads as nothing
      {"zero.cfg", kConfigZeroByte, {{L"a", {L"1"}}, {L"b", {L"2"}}}},
  };
  for (const auto& c : kCases) {
    ConfigFile config;
    // The model holds a value before each read, so the rows also show that a failed read leaves
    // earlier entries alone and a successful one adds behind them. In zero.cfg the line with the
    // zero byte is dropped, while b=2 before it is kept.
    config.addValue(L"a", L"1");
    EXPECT_EQ(c.want, read_config_file(wide(dir() / c.name), config)) << c.name;
    EXPECT_TRUE(same(c.entries, config.entries())) << c.name << "\n" << show(config.entries());
  }
}

// A file the user may not read, itself or through a link, tried as an
// unprivileged user: unreadable, not missing, so that it is not replaced.
TEST_F(ConfigFileTest, FileWithoutReadPermissionIsUnreadable) {
  const fs::path file = dir() / "vobrel.cfg";
  make_file(file, "k=v\n");
  fs::create_symlink("vobrel.cfg", dir() / "link.cfg");
  ASSERT_TRUE(own_for_children(dir()));
  fs::permissions(file, fs::perms::owner_write);  // 0200
  // Root passes over mode bits, so the reads have to happen under another user to mean anything.
  // The checks inside count failures and write a note instead of using EXPECT, because a test
  // failure recorded in a child process would not reach the parent; the parent looks at the exit
  // code and the message.
  const tolm8_test::ChildRun run = tolm8_test::run_unprivileged([&](std::string& note) {
    int failures = 0;
    for (const char* name : {"vobrel.cfg", "link.cfg"}) {
      ConfigFile config;
      const ConfigReadResult got = read_config_file(wide(dir() / name), config);
      if (got != kConfigUnreadable || !config.entries().empty()) {
        note += std::string(name) + " read as " + std::to_string(got) + "; ";
        ++failures;
      }
    }
    return failures;
  });
  ASSERT_TRUE(run.started) << run.message;
  EXPECT_EQ(0, run.exitCode) << run.message;
}

// A pipe or a device where the file should be is never read: a pipe would
// hold the open until a writer comes, /dev/zero would give bytes for ever.
// Each read runs on a thread of its own, so that one that blocks fails the
// test instead of hanging it.
TEST_F(ConfigFileTest, WhatIsNotARegularFileIsNeitherReadNorWaitedFor) {
  ASSERT_EQ(0, ::mkfifo((dir() / "fifo.cfg").c_str(), 0600));
  fs::create_symlink("fifo.cfg", dir() / "to-fifo.cfg");
  fs::create_symlink("/dev/zero", dir() / "to-zero.cfg");
  for (const char* name : {"fifo.cfg", "to-fifo.cfg", "to-zero.cfg"}) {
    // The promise is shared and the path is copied into the thread, because a read that blocks
    // outlives this test body. References to locals would dangle once the ASSERT below has
    // returned.
    auto done = std::make_shared<std::promise<ConfigReadResult>>();
    std::future<ConfigReadResult> result = done->get_future();
    const std::wstring path = wide(dir() / name);
    std::thread([done, path] {
      ConfigFile config;
      config.addValue(L"a", L"1");
      const ConfigReadResult got = read_config_file(path, config);
      // One result carries two checks: if the read changed the number of entries, the thread
      // reports kConfigRead, which the test does not accept.
      done->set_value(config.entries().size() == 1 ? got : kConfigRead);
    }).detach();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(30)))
        << name << ": the read did not return";
    EXPECT_EQ(kConfigUnreadable, result.get()) << name;
  }
  // lstat looks at the pipe without opening it, which could block, and shows that it is still a
  // pipe and was not replaced.
  struct stat st;
  ASSERT_EQ(0, ::lstat((dir() / "fifo.cfg").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// In the second file t=/SRV/A equals T=/srv/a without regard to case and is dropped, t=/srv/b
// joins T under its first spelling, Y is new and goes last, and x=1 is a duplicate.
TEST_F(ConfigFileTest, SecondFileMergesIntoFirst) {
  make_file(dir() / "one.cfg", "T=/srv/a\nX=1\n");
  make_file(dir() / "two.cfg", "t=/SRV/A\nt=/srv/b\nY=2\nx=1\n");
  ConfigFile config;
  read_config_file(wide(dir() / "one.cfg"), config);
  read_config_file(wide(dir() / "two.cfg"), config);
  Entries want = {{L"T", {L"/srv/a", L"/srv/b"}}, {L"X", {L"1"}}, {L"Y", {L"2"}}};
  EXPECT_TRUE(same(want, config.entries())) << show(config.entries());
}

TEST(ConfigFileModel, AddAndFind) {
  ConfigFile config;
  EXPECT_EQ(nullptr, config.findValues(L"K"));
  // The result tells whether the value was stored. A value already there in another letter case
  // gives false and keeps its old spelling.
  EXPECT_TRUE(config.addValue(L"K", L"/home/t"));
  EXPECT_FALSE(config.addValue(L"k", L"/Home/t"));
  EXPECT_TRUE(config.addValue(L"k", L"/home/u"));
  ASSERT_NE(nullptr, config.findValues(L"K"));
  EXPECT_EQ((std::vector<std::wstring>{L"/home/t", L"/home/u"}), *config.findValues(L"k"));
  EXPECT_EQ(L"K", config.entries().at(0).key);
  // The free function follows the same rule as addValue: /HOME/U equals /home/u, so the count
  // stays at 2.
  add_value_to_config_file(config, L"K", L"/HOME/U");
  EXPECT_EQ(2u, config.findValues(L"K")->size());
}

TEST(ConfigFileModel, SetValues) {
  ConfigFile config;
  config.addValue(L"K", L"1");
  config.addValue(L"L", L"2");
  config.setValues(L"k", {L"a", L"a", L"b"});  // duplicates are stored as given
  EXPECT_TRUE(same({{L"K", {L"a", L"a", L"b"}}, {L"L", {L"2"}}}, config.entries()))
      << show(config.entries());
  // A filled list replaces the values in place and keeps the key's position and spelling. An empty
  // list instead drops the entry and appends an empty one under the spelling given, so K in first
  // place becomes k behind L.
  config.setValues(L"k", {});
  EXPECT_TRUE(same({{L"L", {L"2"}}, {L"k", {}}}, config.entries())) << show(config.entries());
  ASSERT_NE(nullptr, config.findValues(L"K"));
  EXPECT_TRUE(config.findValues(L"K")->empty());
  // An empty list creates an entry even for a key the model did not have, so findValues tells "set
  // to nothing" (an empty list) from "not set" (null).
  config.setValues(L"M", {});
  EXPECT_EQ(3u, config.entries().size());
  EXPECT_TRUE(config.addValue(L"K", L"3"));  // the empty entry takes values again
  EXPECT_TRUE(same({{L"L", {L"2"}}, {L"k", {L"3"}}, {L"M", {}}}, config.entries()))
      << show(config.entries());
}

TEST(ConfigFileModel, SetAndRemoveValue) {
  ConfigFile config;
  EXPECT_TRUE(config.setValue(L"K", L"/a"));
  EXPECT_FALSE(config.setValue(L"k", L"/A"));  // same ignoring case: not replaced
  EXPECT_EQ(L"/a", config.findValues(L"K")->at(0));
  config.addValue(L"K", L"/b");
  EXPECT_TRUE(config.setValue(L"K", L"/X"));  // two values become one
  EXPECT_EQ((std::vector<std::wstring>{L"/X"}), *config.findValues(L"K"));
  config.addValue(L"L", L"1");
  config.addValue(L"K", L"/y");
  // K now holds /X and /y. An unknown value and an unknown key both give false and change nothing.
  EXPECT_FALSE(config.removeValue(L"K", L"/z"));
  EXPECT_FALSE(config.removeValue(L"Z", L"/X"));
  EXPECT_TRUE(config.removeValue(L"k", L"/x"));
  EXPECT_EQ((std::vector<std::wstring>{L"/y"}), *config.findValues(L"K"));
  // Taking away the last value removes the entry, unlike setValues with an empty list, which
  // leaves an empty one.
  EXPECT_TRUE(config.removeValue(L"K", L"/Y"));
  EXPECT_EQ(nullptr, config.findValues(L"K"));  // the entry went with its last value
  EXPECT_TRUE(same({{L"L", {L"1"}}}, config.entries())) << show(config.entries());
}

// The model's operations, in random order on keys and values that differ in
// letter case, against the rules written out as plainly as they read (walk
// every entry, compare with compare_nocase): the model's index of folded
// keys and values must never change an answer or the order of anything.
TEST(ConfigFileModel, TheIndexAnswersAsAWalkThroughTheEntries) {
  ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.ok());
  // The reference for the comparison. It keeps no index, so nothing in it can get out of step with
  // the entries. A pointer from find() holds only until the next push_back or erase on entries;
  // the cases below look the entry up afresh each time.
  struct Plain {
    Entries entries;
    Entry* find(const std::wstring& key) {
      for (Entry& e : entries)
        if (compare_nocase(e.key, key) == 0) return &e;
      return nullptr;
    }
    static bool holds(const std::vector<std::wstring>& values, const std::wstring& v) {
      for (const std::wstring& x : values)
        if (compare_nocase(x, v) == 0) return true;
      return false;
    }
    void erase(const std::wstring& key) {
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (compare_nocase(it->key, key) == 0) {
          entries.erase(it);
          return;
        }
    }
  };
  // The eight spellings make five different keys: path, k, the two Cyrillic letters, which do not
  // fold together, and the empty key. With so few, the steps keep meeting entries that exist,
  // where the index has most to get wrong.
  const std::wstring keys[] = {L"Path", L"path", L"PATH", L"k", L"K", L"\u0416", L"\u0436", L""};
  const std::wstring values[] = {L"/a", L"/A", L"/b", L"", L"\u0416", L"\u0436", L"/b\r"};
  // A fixed seed gives the same sequence on each run, so the step number in a failure message can
  // be reached again.
  std::mt19937 random(20240611);
  // The array is taken by reference, so sizeof sees all of it; this works for built-in arrays, not
  // for a vector or a pointer.
  auto pick = [&](const auto& from) { return from[random() % (sizeof from / sizeof from[0])]; };
  ConfigFile model;
  Plain plain;
  for (int step = 0; step < 4000; ++step) {
    const std::wstring key = pick(keys);
    const std::wstring value = pick(values);
    std::string what = "step " + std::to_string(step) + ": ";
    switch (random() % 5) {
      case 0: {
        what += "addValue";
        Entry* e = plain.find(key);
        // Nothing is added only if the key exists and already holds the value. An entry left empty
        // by setValues takes it and keeps its place.
        const bool added = !(e && Plain::holds(e->values, value));
        if (added && e) e->values.push_back(value);
        if (added && !e) plain.entries.push_back({key, {value}});
        EXPECT_EQ(added, model.addValue(key, value)) << what;
        break;
      }
      case 1: {
        what += "setValue";
        Entry* e = plain.find(key);
        // Only an entry whose single value already matches counts as unchanged. With /a and /b
        // stored, setting /a still cuts the list to one and returns true.
        const bool same = e && e->values.size() == 1 && compare_nocase(e->values[0], value) == 0;
        if (!same && e) e->values = {value};
        if (!same && !e) plain.entries.push_back({key, {value}});
        EXPECT_EQ(!same, model.setValue(key, value)) << what;
        break;
      }
      case 2: {
        what += "removeValue";
        Entry* e = plain.find(key);
        bool removed = false;
        if (e) {
          for (auto v = e->values.begin(); v != e->values.end() && !removed; ++v) {
            if (compare_nocase(*v, value) != 0) continue;
            e->values.erase(v);
            removed = true;
          }
          // The entry goes only if this call took its last value. One that was empty before stays,
          // as nothing was removed from it. Where setValues stored a value twice, one call takes
          // only the first.
          if (removed && e->values.empty()) plain.erase(key);
        }
        EXPECT_EQ(removed, model.removeValue(key, value)) << what;
        break;
      }
      case 3: {
        what += "setValues";
        std::vector<std::wstring> list;
        // Zero to three values, repeats included, so that empty lists and duplicates both come up.
        for (int n = static_cast<int>(random() % 4); n > 0; --n) list.push_back(pick(values));
        Entry* e = plain.find(key);
        // An existing key with a filled list keeps its place and spelling. Otherwise the entry is
        // appended at the end, after the old one, if there was one, has been erased.
        if (e && !list.empty()) {
          e->values = list;
        } else {
          if (e) plain.erase(key);
          plain.entries.push_back({key, list});
        }
        model.setValues(key, list);
        break;
      }
      default: {
        what += "findValues";
        Entry* e = plain.find(key);
        const std::vector<std::wstring>* found = model.findValues(key);
        // Null must mean that there is no entry, not that the entry is empty. ASSERT also guards
        // the dereference below.
        ASSERT_EQ(e != nullptr, found != nullptr) << what;
        if (e) {
          EXPECT_EQ(e->values, *found) << what;
        }
      }
    }
    // The whole model is compared after each step, so an error shows at the operation that caused
    // it. ASSERT stops there, since later steps would only repeat the difference.
    ASSERT_TRUE(same(plain.entries, model.entries())) << what << "\n" << show(model.entries());
  }
}

TEST(CompareNocase, FoldsAsciiOnly) {
  // This locale knows upper and lower case beyond ASCII. Folding by the C library's wide functions
  // would make the Cyrillic and accented pairs below equal, and the test would notice.
  ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.ok());
  EXPECT_EQ(0,
            compare_nocase(L"ConfigurationTemplatesLocation", L"configurationtemplateslocation"));
  EXPECT_NE(0, compare_nocase(L"\x041A", L"\x043A"));  // Cyrillic Ka, upper and lower
  EXPECT_NE(0, compare_nocase(L"\x00C9", L"\x00E9"));  // accented Latin
  // The order is that of the folded letters: as raw codes, a (0x61) would come after B (0x42).
  EXPECT_LT(compare_nocase(L"a", L"B"), 0);
  EXPECT_GT(compare_nocase(L"b", L"A"), 0);
  EXPECT_LT(compare_nocase(L"", L"a"), 0);
  // Built in pieces, because a literal with a zero in the middle would end there when it is turned
  // into a wstring.
  std::wstring cut = L"ab";
  cut.push_back(0);
  cut += L"zz";
  EXPECT_EQ(0, compare_nocase(cut, L"AB"));  // a zero unit ends the string
}

TEST_F(ConfigFileTest, WriterFormat) {
  ConfigFile config;
  EXPECT_EQ("", writeBack(config));  // an empty model writes an empty file
  EXPECT_TRUE(fs::exists(dir() / "out.cfg"));

  config.addValue(L"K", L"1");
  config.addValue(L"L", L"2");
  config.addValue(L"L", L"3");
  // An entry without values has no line to stand on, so K is left out of the file and would be
  // gone after reading it back.
  config.setValues(L"K", {});
  EXPECT_EQ("L=2\nL=3\n", writeBack(config));

  ConfigFile equalsInKey;
  // The writer accepts a key with = in it, but the reader splits at the first one: key a=b with
  // value c returns as key a with value b=c.
  equalsInKey.setValues(L"a=b", {L"c"});
  EXPECT_EQ("a=b=c\n", writeBack(equalsInKey));
  ConfigFile back = readText("a=b=c\n");
  EXPECT_TRUE(same({{L"a", {L"b=c"}}}, back.entries())) << show(back.entries());
}

TEST_F(ConfigFileTest, UncreatableFileThrowsOne) {
  ConfigFile config;
  config.addValue(L"a", L"1");
  make_file(dir() / "plain", "x");
  fs::create_directories(dir() / "sub");
  // Four ways to fail at opening: no parent directory, a regular file used as one, a directory as
  // the target, and a place where the system lets no file be created.
  const fs::path paths[] = {dir() / "missing" / "vobrel.cfg", dir() / "plain" / "vobrel.cfg",
                            dir() / "sub", "/proc/tolm8-config-test.cfg"};
  for (const fs::path& path : paths) {
    // Zero stands for "nothing thrown", so a write that wrongly succeeds fails the comparison
    // below.
    int thrown = 0;
    try {
      write_config_file(wide(path), config);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(1, thrown) << path;
  }
  // The writer must not create parent directories, and the listing shows that no helper file is
  // left either.
  EXPECT_FALSE(fs::exists(dir() / "missing"));
  EXPECT_EQ("plain;sub;", listing(dir()));
  EXPECT_TRUE(fs::is_empty(dir() / "sub"));
}

TEST_F(ConfigFileTest, ReplacementKeepsModeAndLinks) {
  ConfigFile config;
  config.addValue(L"k", L"new");

  fs::path file = dir() / "vobrel.cfg";
  make_file(file, "k=old\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_config_file(wide(file), config);
  EXPECT_EQ("k=new\n", read_file(file));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
            fs::status(file).permissions());
  EXPECT_EQ("vobrel.cfg;", listing(dir())) << "no new file may stay behind";

  // A new file gets what fopen would give it: 0666 less the umask.
  mode_t oldMask = ::umask(027);
  write_config_file(wide(dir() / "fresh.cfg"), config);
  ::umask(oldMask);
  // 0666 without the bits of 027 is 0640: the group loses write and the others lose everything.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
            fs::status(dir() / "fresh.cfg").permissions());
  fs::remove(dir() / "fresh.cfg");

  // A link, a link to a link (relative), and a dangling link: the file
  // finally named is written and the links stay.
  fs::create_directories(dir() / "real");
  fs::create_directories(dir() / "links");
  make_file(dir() / "real" / "target.cfg", "k=old\n");
  fs::create_symlink(dir() / "real" / "target.cfg", dir() / "links" / "first");
  // A relative target counts from the directory of the link, not from the working directory.
  // Writing to second thus goes through links/first to real/target.cfg, and dangling leads to
  // real/later.cfg.
  fs::create_symlink("first", dir() / "links" / "second");
  fs::create_symlink("../real/later.cfg", dir() / "links" / "dangling");
  write_config_file(wide(dir() / "links" / "second"), config);
  write_config_file(wide(dir() / "links" / "dangling"), config);
  EXPECT_TRUE(fs::is_symlink(dir() / "links" / "first"));
  EXPECT_TRUE(fs::is_symlink(dir() / "links" / "second"));
  EXPECT_TRUE(fs::is_symlink(dir() / "links" / "dangling"));
  EXPECT_EQ("k=new\n", read_file(dir() / "real" / "target.cfg"));
  EXPECT_EQ("k=new\n", read_file(dir() / "real" / "later.cfg"));
  // Both targets and nothing else: later.cfg was created through the dangling link, and no helper
  // file stayed beside them.
  EXPECT_EQ("later.cfg;target.cfg;", listing(dir() / "real"));

  // A loop of links cannot be resolved: nothing is created.
  fs::create_symlink("loop2", dir() / "links" / "loop1");
  fs::create_symlink("loop1", dir() / "links" / "loop2");
  EXPECT_THROW(write_config_file(wide(dir() / "links" / "loop1"), config), int);
  EXPECT_EQ("dangling;first;loop1;loop2;second;", listing(dir() / "links"));
}

// Writes |config| to |path| in a child process whose files may not grow
// beyond |limit| bytes; returns the int the writer threw (0 if none, -1 if
// the child did not end normally).
int writeUnderSizeLimit(const fs::path& path, const ConfigFile& config, rlim_t limit) {
  // The limit is set in a child because it holds for the whole process and would also hit the test
  // program's own output; a lowered hard limit cannot be raised again without privileges.
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // let write(2) fail with EFBIG instead
    struct rlimit rl = {limit, limit};
    // 100 keeps a failed setup apart from the writer's codes. _exit skips exit handlers and does
    // not flush stdio buffers copied from the parent, which would print their content twice.
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
    int code = 0;
    try {
      write_config_file(wide(path), config);
    } catch (int thrown) {
      code = thrown;
    }
    ::_exit(code);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ConfigFileTest, FailedWriteKeepsOldFile) {
  // The last line has no line feed, and a rewrite would add one. Equal bytes afterwards therefore
  // mean that the file was not rewritten.
  const std::string old = "InstallComponents=a\r\nConfigurationTemplatesLocation=/srv/t\r\n\xFF=1";
  struct Case {
    const char* name;
    size_t valueLength;
  } cases[] = {
      {"fails at the final flush", 40},      // fits the stream buffer
      {"fails while writing lines", 20000},  // overflows it
  };
  for (const Case& c : cases) {
    fs::path file = dir() / "vobrel.cfg";
    make_file(file, old);
    ConfigFile config;
    read_config_file(wide(file), config);
    // With 40 characters the new file would have 97 bytes, with 20000 it would have 20057. Both
    // are beyond the limit of 16, so only the moment of the failure differs.
    config.setValues(L"ConfigurationTemplatesLocation", {std::wstring(c.valueLength, L'x')});
    EXPECT_EQ(2, writeUnderSizeLimit(file, config, 16)) << c.name;
    EXPECT_EQ(old, read_file(file)) << c.name;
    EXPECT_EQ("vobrel.cfg;", listing(dir())) << c.name;
  }
}

TEST_F(ConfigFileTest, InjectedFaultsKeepOldFile) {
  fs::path file = dir() / "vobrel.cfg";
  make_file(file, "k=old\n");
  ConfigFile config;
  config.addValue(L"k", L"new");
  tolm8_test::ScopedAtomicFileFaults faults;

  faults.failCommits = 1;
  // EXPECT_THROW checks only the type, so the inner handler checks the code and throws it on.
  EXPECT_THROW(
      {
        try {
          write_config_file(wide(file), config);
        } catch (int code) {
          EXPECT_EQ(2, code);
          throw;
        }
      },
      int);
  faults.failOpens = 1;
  EXPECT_THROW(
      {
        try {
          write_config_file(wide(file), config);
        } catch (int code) {
          EXPECT_EQ(1, code);
          throw;
        }
      },
      int);
  // Both counters are back at zero, which shows that the writer really ran into each fault and did
  // not fail for some other reason.
  EXPECT_EQ(0u, faults.failCommits);
  EXPECT_EQ(0u, faults.failOpens);
  EXPECT_EQ("k=old\n", read_file(file));
  EXPECT_EQ("vobrel.cfg;", listing(dir()));

  // With the faults used up, the same call succeeds while the fault object is still in place, so
  // the earlier failures left nothing behind that blocks a later write.
  EXPECT_TRUE(write_config_file(wide(file), config));
  EXPECT_EQ("k=new\n", read_file(file));
}

// A line feed in a key or a value would write a line of its own, a setting
// nobody made; a zero unit would cut the line short. The writer touches
// nothing then. A carriage return is an ordinary character.
TEST_F(ConfigFileTest, WriterRefusesWhatCannotStandInOneLine) {
  const std::string old = "InstallComponents=a\nConfigurationTemplatesLocation=/srv/t\n";
  const fs::path file = dir() / "vobrel.cfg";
  make_file(file, old);
  // Strings with a zero unit give their length: /srv/my is 7 units, the zero the 8th and x the
  // 9th. The low 16 bits of 0x1000A are 0x000A, a line feed, so looking for L'\n' alone would not
  // catch that unit.
  const struct {
    const char* name;
    std::wstring key, value;
  } kRefused[] = {
      {"line feed in a value", L"ConfigurationTemplatesLocation", L"/srv/my\nDefaultVersion=9.9"},
      {"line feed in a key", L"A\nDefaultVersion", L"9.9"},
      {"zero unit in a value", L"ConfigurationTemplatesLocation", std::wstring(L"/srv/my\0x", 9)},
      {"zero unit in a key", std::wstring(L"A\0B", 3), L"1"},
      {"a unit that converts as a line feed", L"K", std::wstring(1, wchar_t(0x1000A))},
  };
  for (const auto& c : kRefused) {
    ConfigFile config;
    // The old settings are read first, so the added pair is the one thing that makes the model
    // unfit for writing.
    read_config_file(wide(file), config);
    config.addValue(c.key, c.value);
    EXPECT_FALSE(config.canBeWritten()) << c.name;
    // Refusal is a false result and not an exception, and it comes before the target is touched,
    // whether the file exists or would be new.
    EXPECT_FALSE(write_config_file(wide(file), config)) << c.name;
    EXPECT_FALSE(write_config_file(wide(dir() / "new.cfg"), config)) << c.name;
    EXPECT_EQ(old, read_file(file)) << c.name;
    EXPECT_EQ("vobrel.cfg;", listing(dir())) << c.name << ": nothing created";
  }

  ConfigFile carriageReturn;
  carriageReturn.addValue(L"K\r", L"/srv/a\rb\r");
  EXPECT_TRUE(carriageReturn.canBeWritten());
  EXPECT_TRUE(write_config_file(wide(file), carriageReturn));
  EXPECT_EQ("K\r=/srv/a\rb\r\n", read_file(file));
}

// A file its user may not write is not replaced, although the rename that
// replaces it would succeed in a directory the user may write; tried as an
// unprivileged user, directly and through a link.
TEST_F(ConfigFileTest, ReadOnlyFileIsNotReplaced) {
  make_file(dir() / "ro.cfg", "k=old\n");
  make_file(dir() / "rw.cfg", "k=old\n");
  fs::create_symlink("ro.cfg", dir() / "link.cfg");
  ASSERT_TRUE(own_for_children(dir()));
  fs::permissions(dir() / "ro.cfg",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);  // 0444
  const tolm8_test::ChildRun run = tolm8_test::run_unprivileged([&](std::string& note) {
    ConfigFile config;
    config.addValue(L"k", L"new");
    int failures = 0;
    for (const char* name : {"ro.cfg", "link.cfg"}) {
      int thrown = 0;
      try {
        write_config_file(wide(dir() / name), config);
      } catch (int code) {
        thrown = code;
      }
      if (thrown != 1) {
        note += std::string(name) + ": threw " + std::to_string(thrown) + "; ";
        ++failures;
      }
    }
    // The same user may replace a file it may write, in the same directory.
    try {
      // The control for the two refusals above: a directory the child could not write to would
      // also make them throw 1.
      if (!write_config_file(wide(dir() / "rw.cfg"), config)) ++failures;
    } catch (int code) {
      note += "rw.cfg: threw " + std::to_string(code);
      ++failures;
    }
    return failures;
  });
  ASSERT_TRUE(run.started) << run.message;
  EXPECT_EQ(0, run.exitCode) << run.message;
  EXPECT_EQ("k=old\n", read_file(dir() / "ro.cfg"));
  EXPECT_EQ("k=new\n", read_file(dir() / "rw.cfg"));
  EXPECT_TRUE(fs::is_symlink(dir() / "link.cfg"));
  EXPECT_EQ("link.cfg;ro.cfg;rw.cfg;", listing(dir()));
}

TEST_F(ConfigFileTest, FullDeviceThroughLinkThrowsTwo) {
  // A link to a device is written in place; the device's "disk full" only
  // shows when the stream is flushed, and still counts as a failed write.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", dir() / "vobrel.cfg");
  ConfigFile config;
  config.addValue(L"k", L"v");
  int thrown = 0;
  try {
    write_config_file(wide(dir() / "vobrel.cfg"), config);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(2, thrown);
  EXPECT_TRUE(fs::is_symlink(dir() / "vobrel.cfg"));
  // For a test run as root a rename over the device would succeed and leave a plain file in its
  // place for the whole system, so the device itself is checked too.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
