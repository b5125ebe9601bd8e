/*
 * Checks how configuration paths are built from HOME and how a directory is probed for write
 * access. The path tests set HOME through a scoped override and compare whole strings, so a
 * doubled separator counts. The probe tests control TMPDIR, because it decides where the probe
 * file goes, then look at the scratch directory for leftovers.
 */
#include "config/config_locations.h"

#include <gtest/gtest.h>

#include "config_test_support.h"

namespace {

using namespace config_test;

class LocationsTest : public ConfigTest {};

TEST_F(LocationsTest, PathsFollowTheHomeDirectory) {
  struct Case {
    const char* home;
    const wchar_t* h;  // the home directory as the paths begin with it
  } cases[] = {
      {"/home/u", L"/home/u"},
      {"/home/my user", L"/home/my user"},  // one path, not two words
      {"/home/u/", L"/home/u/"},            // the separator doubles after it
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", std::string(c.home));
    const std::wstring h = c.h;
    EXPECT_EQ(h, home_dir()) << c.home;
    EXPECT_EQ(h + L"/.tolm8/", app_data_dir(false)) << c.home;
    // The flag must not change the path: both values give the same directory.
    EXPECT_EQ(app_data_dir(false), app_data_dir(true)) << c.home;
    EXPECT_EQ(h + L"/.tolm8/Qarn/tolm8/", zq_app_data_dir(false)) << c.home;
    EXPECT_EQ(zq_app_data_dir(false), zq_app_data_dir(true)) << c.home;
    EXPECT_EQ(h + L"/.Qarn/vobrel", get_local_config_file_dir()) << c.home;
    EXPECT_EQ(h + L"/.Qarn/vobrel/vobrel.cfg", get_local_config_file_path()) << c.home;
    EXPECT_EQ(h + L"/.Qarn/vobrelt", get_local_config_file_dir_base()) << c.home;
    EXPECT_EQ(h + L"/.Qarn/vobrelt/vobrel.cfg", get_local_config_file_path_base()) << c.home;
    // The application data directory already ends in a separator and the suffix starts with one,
    // so /home/u gives /home/u/.tolm8//.Qarn/vobrel.
    EXPECT_EQ(h + L"/.tolm8//.Qarn/vobrel", get_allusers_config_file_dir()) << c.home;
    EXPECT_EQ(h + L"/.tolm8//.Qarn/vobrel/vobrel.cfg", get_allusers_config_file_path()) << c.home;
    // The base variant of the all-users file is the ordinary per-user file, which alternative mode
    // reads as its second source.
    EXPECT_EQ(get_local_config_file_path(), get_allusers_config_file_path_base()) << c.home;
  }
}

TEST_F(LocationsTest, HomeIsLookedUpOnEveryCall) {
  // Neither directory is created, so the paths must come from the name alone.
  std::string first = (dir() / "a").string(), second = (dir() / "b").string();
  {
    ScopedEnv home("HOME", first);
    EXPECT_EQ(wide(first) + L"/.Qarn/vobrel/vobrel.cfg", get_local_config_file_path());
  }
  // A home directory cached by the first call would still give the path under a here.
  ScopedEnv home("HOME", second);
  EXPECT_EQ(wide(second) + L"/.Qarn/vobrel/vobrel.cfg", get_local_config_file_path());
}

TEST_F(LocationsTest, WritableDirectoryAcceptsProbeAndKeepsNothing) {
  // With TMPDIR set, the probe would go there and the /proc check below would succeed.
  ScopedEnv tmpdir("TMPDIR", std::nullopt);
  fs::create_directories(dir() / "t");
  EXPECT_TRUE(isWritePermitted(wide(dir() / "t")));
  EXPECT_TRUE(fs::is_empty(dir() / "t"));
  // /proc exists as a directory but takes no new files, even for root.
  EXPECT_FALSE(isWritePermitted(L"/proc"));
}

TEST_F(LocationsTest, ProbeFollowsTmpdir) {
  fs::create_directories(dir() / "tmp");
  ScopedEnv tmpdir("TMPDIR", (dir() / "tmp").string());
  // The probe goes to TMPDIR whatever directory is asked about.
  EXPECT_TRUE(isWritePermitted(L"/proc"));
  EXPECT_TRUE(isWritePermitted(wide(dir() / "does" / "not" / "exist")));
  EXPECT_TRUE(fs::is_empty(dir() / "tmp"));
  // Had the probe created the missing path, this would read does;tmp; instead.
  EXPECT_EQ("tmp;", listing(dir()));
}

TEST_F(LocationsTest, MissingDirectoryProbesTheTemporaryDirectory) {
  ScopedEnv tmpdir("TMPDIR", std::nullopt);
  // True here describes the temporary directory, not the missing one, which must stay absent.
  EXPECT_TRUE(isWritePermitted(wide(dir() / "missing")));
  EXPECT_FALSE(fs::exists(dir() / "missing"));
}

}  // namespace
