#include "config/starter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config_locations.h"
#include "config_test_support.h"
#include "tests/support/atomic_file_faults.h"

namespace {

using namespace config_test;

using List = std::vector<std::wstring>;

// Meant for failure messages: units are cut to one char, so comparisons use the lists themselves.
std::string show(const List& list) {
  std::string out;
  for (const auto& s : list) out += "<" + std::string(s.begin(), s.end()) + ">";
  return out;
}

// HOME points at a scratch directory; the three configuration files lie
// below it.
class StarterTest : public ConfigTest {
 protected:
  // HOME is set once the base fixture has checked its scratch directory; from then on the tested
  // code finds its files there and not in the real home.
  void SetUp() override {
    ConfigTest::SetUp();
    m_home.emplace("HOME", dir().string());
  }
  fs::path local() const { return dir() / ".Qarn" / "vobrel" / "vobrel.cfg"; }
  fs::path alternative() const { return dir() / ".Qarn" / "vobrelt" / "vobrel.cfg"; }
  fs::path allUsers() const { return dir() / ".tolm8" / ".Qarn" / "vobrel" / "vobrel.cfg"; }

  // The list is taken by value because get_tmplts_list adds to what it is given, so a test can
  // pass starting elements and get the result back.
  List get(bool localFirst, bool alternativeMode, List list = {}) {
    get_tmplts_list(list, localFirst, alternativeMode);
    return list;
  }

 private:
  // As a member of the derived class this is destroyed before the base fixture's directory, so
  // HOME is restored before that directory goes away.
  std::optional<ScopedEnv> m_home;
};

TEST_F(StarterTest, MergesPerUserAndAllUsersLists) {
  make_file(local(),
            "ConfigurationTemplatesLocation=/srv/a\nConfigurationTemplatesLocation=/srv/b\n");
  make_file(allUsers(),
            "ConfigurationTemplatesLocation=/SRV/B\nConfigurationTemplatesLocation=/srv/c\n");
  EXPECT_EQ((List{L"/srv/a", L"/srv/b", L"/srv/c"}), get(true, false)) << show(get(true, false));
  EXPECT_EQ((List{L"/SRV/B", L"/srv/c", L"/srv/a"}), get(false, false)) << show(get(false, false));
}

// In this mode the vobrelt file takes the per-user place and the normal per-user file the
// all-users place. /all must not appear in either order.
TEST_F(StarterTest, AlternativeModeReadsNormalPerUserFileAsAllUsers) {
  make_file(alternative(), "ConfigurationTemplatesLocation=/alt\n");
  make_file(local(), "ConfigurationTemplatesLocation=/local\n");
  make_file(allUsers(), "ConfigurationTemplatesLocation=/all\n");
  EXPECT_EQ((List{L"/alt", L"/local"}), get(true, true));
  EXPECT_EQ((List{L"/local", L"/alt"}), get(false, true));
}

TEST_F(StarterTest, ReadListIsNormalised) {
  make_file(local(),
            "configurationtemplateslocation=\\srv\\t\n"
            "ConfigurationTemplatesLocation=/srv/t/\n"
            "ConfigurationTemplatesLocation=/srv/T\n"
            "ConfigurationTemplatesLocation=C:\\data\\\n"
            "InstallComponents=/srv/x\n");
  // Elements already in the list take part in the normalisation.
  EXPECT_EQ((List{L"/pre", L"/srv/t", L"/srv/t/", L"C:/data/"}), get(true, false, {L"\\pre"}))
      << show(get(true, false, {L"\\pre"}));
}

TEST_F(StarterTest, NoFilesGiveNothing) {
  EXPECT_EQ(List{}, get(true, false));
  EXPECT_EQ(List{}, get(false, true));
  EXPECT_EQ((List{L"/kept"}), get(true, false, {L"/kept"}));
}

// HOME ending in / gives paths with a double slash, which the system treats as one, so the same
// two files are found.
TEST_F(StarterTest, HomeWithTrailingSlashFindsSameFiles) {
  make_file(local(), "ConfigurationTemplatesLocation=/srv/a\n");
  make_file(allUsers(), "ConfigurationTemplatesLocation=/srv/c\n");
  ScopedEnv home("HOME", dir().string() + "/");
  EXPECT_EQ((List{L"/srv/a", L"/srv/c"}), get(true, false));
}

TEST(StarterPaths, RemovePathDuplicates) {
  ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.ok());
  struct Case {
    List in, want;
  } cases[] = {
      {{L"/srv/t", L"/srv/T"}, {L"/srv/t"}},
      {{L"/srv/t", L"/srv/t"}, {L"/srv/t"}},
      {{L"/srv/t", L"/srv/t\\"}, {L"/srv/t"}},
      {{L"/srv/t", L"/srv/t/"}, {L"/srv/t", L"/srv/t/"}},
      {{L"/srv/T/", L"/a", L"/srv/t/", L"/A\\", L"/b"}, {L"/srv/T/", L"/a", L"/b"}},
      {{L"", L"/a", L""}, {L"", L"/a"}},
      {{L"/\x0416", L"/\x0436"}, {L"/\x0416", L"/\x0436"}},  // Cyrillic does not fold
      // The end of a line of a file with CR LF line ends is not the path's.
      {{L"/srv/t", L"/srv/t\r", L"/SRV/T\r"}, {L"/srv/t"}},
      {{L"/srv/t\r", L"/srv/t"}, {L"/srv/t\r"}},
      {{L"/srv/t/\r", L"/srv/t"}, {L"/srv/t/\r", L"/srv/t"}},
  };
  for (const Case& c : cases) {
    List list = c.in;
    Starter::removePathDuplicates(list);
    EXPECT_EQ(c.want, list) << show(c.in);
  }
  List separators = {L"\\a\\b\\", L"/c", L""};
  Starter::replaceWrongSeparators(separators);
  EXPECT_EQ((List{L"/a/b/", L"/c", L""}), separators);
}

TEST_F(StarterTest, SetKeepsOtherEntriesAndKeySpelling) {
  const std::string allUsersBytes = "ConfigurationTemplatesLocation=/all\n";
  make_file(allUsers(), allUsersBytes);
  make_file(local(),
            "InstallComponents=x\n"
            "configurationtemplateslocation=/old\n"
            "  DefaultVersion = 8\r\n"
            "bare\n");
  set_tmplts_list({L"/srv/t", L"/srv/a", L"/SRV/T", L"D:\\t"}, false);
  EXPECT_EQ(
      "InstallComponents=x\n"
      "configurationtemplateslocation=/srv/t\n"
      "configurationtemplateslocation=/srv/a\n"
      "configurationtemplateslocation=D:\\t\n"
      "  DefaultVersion = 8\r\n"
      "bare=\n",
      read_file(local()));
  EXPECT_EQ(allUsersBytes, read_file(allUsers()));
  EXPECT_EQ("vobrel.cfg;", listing(local().parent_path()));
}

// A file written with CR LF line ends lists the new directory once, at the
// head of its list, and every line of the list ends in CR LF as the others
// do, the all-users file's directory among them. A file with line feeds alone
// keeps them.
TEST_F(StarterTest, CrLfFileKeepsItsLineEndsAndListsADirectoryOnce) {
  make_file(allUsers(), "ConfigurationTemplatesLocation=/all\n");
  make_file(local(),
            "InstallComponents=x\r\n"
            "ConfigurationTemplatesLocation=/x/tpl\r\n"
            "ConfigurationTemplatesLocation=/y\r\n");
  List list = get(true, false);
  EXPECT_EQ((List{L"/x/tpl\r", L"/y\r", L"/all"}), list) << show(list);
  // As the setup records a directory: the target, cleaned of its CR, first.
  list.insert(list.begin(), L"/x/tpl");
  EXPECT_EQ(PathChange::kReplace, set_tmplts_list(list, false));
  EXPECT_EQ(
      "InstallComponents=x\r\n"
      "ConfigurationTemplatesLocation=/x/tpl\r\n"
      "ConfigurationTemplatesLocation=/y\r\n"
      "ConfigurationTemplatesLocation=/all\r\n",
      read_file(local()));

  make_file(local(), "InstallComponents=x\r\nConfigurationTemplatesLocation=/y\n\n");
  EXPECT_EQ(PathChange::kReplace, set_tmplts_list({L"/new", L"/y"}, false));
  EXPECT_EQ(
      "InstallComponents=x\r\nConfigurationTemplatesLocation=/new\n"
      "ConfigurationTemplatesLocation=/y\n",
      read_file(local()));
}

// The file is written only when its bytes would change; the plan decides
// as the write does and touches nothing. Kept, the file keeps its inode and
// its times. The bytes decide, not the list: a line the writer would spell
// otherwise is a change.
TEST_F(StarterTest, WrittenOnlyWhenItsBytesChange) {
  const std::string written =
      "InstallComponents=x\nConfigurationTemplatesLocation=/srv/t\n"
      "ConfigurationTemplatesLocation=/srv/a\n";
  const struct {
    const char* name;
    const char* bytes;  // null: no file
    PathChange want;
  } kCases[] = {
      {"the same bytes", written.c_str(), PathChange::kKeep},
      {"the list in another order",
       "InstallComponents=x\nConfigurationTemplatesLocation=/srv/a\n"
       "ConfigurationTemplatesLocation=/srv/t\n",
       PathChange::kReplace},
      {"the same list, a line spelled otherwise",
       "InstallComponents=x\nConfigurationTemplatesLocation=/srv/t\n"
       "ConfigurationTemplatesLocation=/srv/a",
       PathChange::kReplace},
      {"no file", nullptr, PathChange::kCreate},
  };
  const List list = {L"/srv/t", L"/srv/a", L"/SRV/T"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir() / ".Qarn");
    struct stat before = {};
    if (c.bytes) {
      make_file(local(), c.bytes);
      const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, local().c_str(), old, 0));
      ASSERT_EQ(0, ::stat(local().c_str(), &before));
    }

    EXPECT_EQ(c.want, planned_tmplts_list_change(list, false));
    if (c.bytes) {
      struct stat after = {};
      ASSERT_EQ(0, ::stat(local().c_str(), &after));
      EXPECT_EQ(std::make_pair(before.st_ino, before.st_mtim.tv_sec),
                std::make_pair(after.st_ino, after.st_mtim.tv_sec));
      EXPECT_EQ(c.bytes, read_file(local()));
    } else {
      EXPECT_FALSE(fs::exists(local().parent_path())) << "the plan made a directory";
    }

    EXPECT_EQ(c.want, set_tmplts_list(list, false));
    EXPECT_EQ(c.bytes ? written
                      : std::string("ConfigurationTemplatesLocation=/srv/t\n"
                                    "ConfigurationTemplatesLocation=/srv/a\n"),
              read_file(local()));
    struct stat after = {};
    ASSERT_EQ(0, ::stat(local().c_str(), &after));
    if (c.want == PathChange::kKeep) {
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
      EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
      EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
    } else {
      EXPECT_NE(1000000000, after.st_mtim.tv_sec);
    }
  }
}

TEST_F(StarterTest, EmptyListRemovesTheKey) {
  make_file(local(),
            "ConfigurationTemplatesLocation=/srv/t\n"
            "InstallComponents=x\n");
  set_tmplts_list({}, false);
  EXPECT_EQ("InstallComponents=x\n", read_file(local()));
  EXPECT_EQ(List{}, get(true, false));
}

TEST_F(StarterTest, AlternativeModeWritesOnlyItsOwnFile) {
  const std::string normal = "ConfigurationTemplatesLocation=/local\nInstallComponents=x\n";
  make_file(local(), normal);
  // The alternative file starts empty; InstallComponents from the normal file must not be copied
  // into it.
  set_tmplts_list({L"/new"}, true);
  EXPECT_EQ("ConfigurationTemplatesLocation=/new\n", read_file(alternative()));
  EXPECT_EQ(normal, read_file(local()));
  EXPECT_FALSE(fs::exists(allUsers()));
}

TEST_F(StarterTest, MissingDirectoryIsCreated) {
  // write_config_file fails when the parent directory is missing, so set_tmplts_list has to make
  // it first.
  set_tmplts_list({L"/srv/t", L"/srv/a"}, false);
  EXPECT_EQ(
      "ConfigurationTemplatesLocation=/srv/t\n"
      "ConfigurationTemplatesLocation=/srv/a\n",
      read_file(local()));
  EXPECT_EQ((List{L"/srv/t", L"/srv/a"}), get(true, false));
}

TEST_F(StarterTest, UnwritableFileThrowsOne) {
  // A plain file where the directory should be prevents its creation, and the caller sees the code
  // for a file that cannot be opened.
  make_file(dir() / ".Qarn", "not a directory");
  int thrown = 0;
  try {
    set_tmplts_list({L"/srv/t"}, false);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(1, thrown);
  EXPECT_EQ("not a directory", read_file(dir() / ".Qarn"));
}

TEST_F(StarterTest, FailedWriteIsRetriedOnce) {
  const std::string old = "ConfigurationTemplatesLocation=/old\n";
  make_file(local(), old);
  tolm8_test::ScopedAtomicFileFaults faults;

  faults.failOpens = 1;  // the retry succeeds
  EXPECT_EQ(PathChange::kReplace, set_tmplts_list({L"/one"}, false));
  EXPECT_EQ(0u, faults.failOpens);
  EXPECT_EQ("ConfigurationTemplatesLocation=/one\n", read_file(local()));

  faults.failOpens = 3;  // two attempts fail, a third is never made
  int thrownByOpen = 0;
  try {
    set_tmplts_list({L"/two"}, false);
  } catch (int code) {
    thrownByOpen = code;
  }
  EXPECT_EQ(1, thrownByOpen);
  EXPECT_EQ(1u, faults.failOpens);
  EXPECT_EQ("ConfigurationTemplatesLocation=/one\n", read_file(local()));
  faults.failOpens = 0;

  faults.failCommits = 2;
  int thrown = 0;
  try {
    set_tmplts_list({L"/three"}, false);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(2, thrown);
  EXPECT_EQ(0u, faults.failCommits);
  EXPECT_EQ("ConfigurationTemplatesLocation=/one\n", read_file(local()));
  EXPECT_EQ("vobrel.cfg;", listing(local().parent_path()));
}

// A directory name with a line break would add a setting of its own to the
// launcher file; one with a zero unit would be recorded cut short. Neither
// is written, and the file stays as it was (or is not created).
TEST_F(StarterTest, DirectoryWithLineBreakOrZeroUnitIsNotRecorded) {
  const std::string old = "InstallComponents=a\nConfigurationTemplatesLocation=/srv/old\n";
  const List refused[] = {
      {L"/srv/my\nDefaultVersion=9.9", L"/srv/old"},
      {L"/srv/ok", std::wstring(L"/srv/my\0DefaultVersion=9.9", 26)},
  };
  for (const List& list : refused) {
    make_file(local(), old);
    EXPECT_EQ(PathChange::kRefuse, set_tmplts_list(list, false)) << show(list);
    EXPECT_EQ(old, read_file(local())) << show(list);
    EXPECT_EQ("vobrel.cfg;", listing(local().parent_path()));
    EXPECT_EQ(PathChange::kRefuse, set_tmplts_list(list, true)) << show(list);
    EXPECT_FALSE(fs::exists(alternative().parent_path())) << "created for nothing";
  }
}

// The proposal may still come from a file with a zero byte: its other lines
// count, the damaged ones do not.
TEST_F(StarterTest, LinesWithAZeroByteAreNotProposed) {
  // The length 115 is 38 + 39 + 38 bytes for the three lines; without it the string would end at
  // the zero.
  make_file(local(), std::string("ConfigurationTemplatesLocation=/srv/a\n"
                                 "ConfigurationTemplatesLocation=/srv/\0b\n"
                                 "ConfigurationTemplatesLocation=/srv/c\n",
                                 115));
  EXPECT_EQ((List{L"/srv/a", L"/srv/c"}), get(true, false)) << show(get(true, false));
}

// A per-user file that cannot be rewritten without loss, tried by an
// unprivileged user on files of its own: set_tmplts_list refuses and the
// file, its mode and its directory stay byte for byte as they were. A link
// counts by what it names. The last case shows that the same user does
// rewrite a file it may read and write.
TEST_F(StarterTest, FileThatCannotBeRewrittenWholeIsLeftAsItWas) {
  const std::string others =
      "InstallComponents=a,b\nConfigurationTemplatesLocation=/srv/old\nDefaultVersion=8\n";
  const std::string zero = std::string("InstallComponents=a\nbroken\0line\n", 32) +
                           "DefaultVersion=8\nConfigurationTemplatesLocation=/srv/old\n";
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const struct {
    const char* name;
    std::string bytes;
    fs::perms mode;
    bool throughLink;
    bool written;
  } kCases[] = {
      {"cannot be read (0200)", others, fs::perms::owner_write, false, false},
      {"read-only (0444)", others, readOnly, false, false},
      {"link to a file that cannot be read", others, fs::perms::owner_write, true, false},
      {"link to a read-only file", others, fs::perms::owner_read, true, false},
      {"holds a zero byte", zero, fs::perms::owner_read | fs::perms::owner_write, false, false},
      {"readable and writable", others, fs::perms::owner_read | fs::perms::owner_write, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir() / ".Qarn");
    fs::remove_all(dir() / "real");
    const fs::path file = c.throughLink ? dir() / "real" / "launcher.cfg" : local();
    make_file(file, c.bytes);
    if (c.throughLink) {
      fs::create_directories(local().parent_path());
      fs::create_symlink(file, local());
    }
    ASSERT_TRUE(own_for_children(dir()));
    fs::permissions(file, c.mode);
    const std::string before = listing(local().parent_path()) + listing(file.parent_path());

    const tolm8_test::ChildRun run = tolm8_test::run_unprivileged([&](std::string& note) {
      try {
        const bool written = path_change_writes(set_tmplts_list({L"/srv/new", L"/srv/old"}, false));
        note = written ? "written" : "left";
        return written == c.written ? 0 : 1;
      } catch (int code) {
        note = "threw " + std::to_string(code);
        return 2;
      }
    });
    ASSERT_TRUE(run.started) << run.message;
    EXPECT_EQ(0, run.exitCode) << run.message;
    EXPECT_EQ(c.mode, fs::status(file).permissions() & fs::perms::all);
    EXPECT_EQ(before, listing(local().parent_path()) + listing(file.parent_path()));
    EXPECT_EQ(c.throughLink, fs::is_symlink(local()));
    // Without root the test's own user must be let in to compare.
    fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
    const std::string rewritten =
        "InstallComponents=a,b\nConfigurationTemplatesLocation=/srv/new\n"
        "ConfigurationTemplatesLocation=/srv/old\nDefaultVersion=8\n";
    EXPECT_EQ(c.written ? rewritten : c.bytes, read_file(file));
  }
}

}  // namespace
