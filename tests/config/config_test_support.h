// Fixtures shared by the configuration tests: a UTF-8 locale, a scratch
// directory that is removed even when an assertion fails, environment
// variables restored after the test, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped.h"

namespace config_test {

namespace fs = std::filesystem;

using tolm8_test::make_file;
using tolm8_test::read_file;
using tolm8_test::ScopedEnv;
using tolm8_test::ScopedLocale;
using tolm8_test::ScopedTempDir;

// Names of the entries of |dir|, sorted, for "nothing else was left" checks.
inline std::string listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += name + ";";
  return joined;
}

// As root, gives |top| and everything below it (links themselves, not what
// they name) to the user of run_unprivileged's children, so that they meet
// their own files there; without root the test's user owns them already.
// False when a change of owner failed.
inline bool own_for_children(const fs::path& top) {
  if (!tolm8_test::running_as_root()) return true;
  auto give = [](const fs::path& p) {
    return ::lchown(p.c_str(), tolm8_test::kNobodyUid, tolm8_test::kNobodyGid) == 0;
  };
  if (!give(top)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(top))
    if (!give(entry.path())) return false;
  return true;
}

inline std::wstring wide(const fs::path& path) {
  std::string s = path.string();
  return std::wstring(s.begin(), s.end());  // scratch paths are ASCII
}

// Base fixture: C.UTF-8 and a scratch directory.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_locale.ok()) << "C.UTF-8 locale missing";
    ASSERT_TRUE(m_dir.ok());
  }
  const fs::path& dir() const { return m_dir.path(); }

 private:
  ScopedLocale m_locale{"C.UTF-8"};
  ScopedTempDir m_dir;
};

}  // namespace config_test
