// Replays the committed fuzz inputs (the seed corpus and every input that
// once found a fault) through the checks the fuzz targets run, so fixed
// faults stay fixed in the ordinary build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/files.h"
#include "tests/support/scoped.h"

namespace {

namespace fs = std::filesystem;

// The folder of this file, where seeds/ and regressions/ lie.
fs::path fuzz_dir() { return fs::path(TOLM8_FUZZ_SOURCE_DIR); }

// The regular files of |dir|, sorted; none when it does not exist.
std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); ++it)
    if (it->is_regular_file()) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzReplay : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_locale.ok()) << "C.UTF-8 locale missing";
    ASSERT_TRUE(m_dir.ok());
    m_work = m_dir.path() / "work";
    fs::create_directories(m_work);
  }

  std::string check(const fs::path& input) {
    const std::string bytes = tolm8_test::read_file(input);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (std::string(GetParam()) == "kit_reader")
      return tolm8_fuzz::check_kit_input(data, bytes.size(), m_work, m_dir.tmp());
    return tolm8_fuzz::check_config_input(data, bytes.size(), m_work);
  }

  tolm8_test::ScopedLocale m_locale{"C.UTF-8"};
  tolm8_test::IsolatedTempDir m_dir;
  fs::path m_work;
};

// The seeds (real kits and launcher files, and the shapes that once tripped
// the checks themselves) and regressions/<target>/, where every input that
// found a fault in the product is kept.
TEST_P(FuzzReplay, CommittedInputsPassEveryCheck) {
  std::vector<fs::path> inputs = inputs_in(fuzz_dir() / "seeds" / GetParam());
  ASSERT_FALSE(inputs.empty()) << "no seeds for " << GetParam();
  for (const fs::path& found : inputs_in(fuzz_dir() / "regressions" / GetParam()))
    inputs.push_back(found);
  for (const fs::path& input : inputs)
    EXPECT_EQ(check(input), "") << input.parent_path().filename() << "/" << input.filename();
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::Values("kit_reader", "config"),
                         [](const ::testing::TestParamInfo<const char*>& target) {
                           return std::string(target.param) == "kit_reader" ? "KitReader"
                                                                            : "Config";
                         });

}  // namespace
