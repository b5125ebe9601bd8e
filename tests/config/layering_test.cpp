// The configuration code reaches the operating system only through the
// platform layer: its sources include the C++ library and the project's own
// headers, never a system header such as <unistd.h> or <wordexp.h>.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ConfigLayering, SourcesIncludeNoSystemHeader) {
  const fs::path dir = TOLM8_CONFIG_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;

  // The C++ library's headers have no extension; <x.h> is a C or system one.
  const std::regex systemInclude(R"(^\s*#\s*include\s*<[^>]*\.h>)");
  size_t sources = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    ++sources;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      EXPECT_FALSE(std::regex_search(line, systemInclude))
          << entry.path().filename().string() << ":" << number << ": " << line;
    }
  }
  EXPECT_GE(sources, 6u) << "the configuration sources were not found";
}

}  // namespace
