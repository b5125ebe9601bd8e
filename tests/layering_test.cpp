// The layering of the source folders, as a table: which project folders each
// folder's sources may include, which files may include the toolkit's
// headers, and which folder reaches the system only through platform/.
// Nothing from app/ or tools/ is below them; platform/ and core/ include
// nothing above them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
  const char* folder;
  std::set<std::string> mayInclude;  // project folders, the folder itself included
  bool systemHeaders;                // may include <x.h> headers of C and the system
};

const Layer kLayers[] = {
    {"core", {"core"}, true},
    {"platform", {"platform", "core"}, true},
    {"resources", {"resources", "platform", "core"}, true},
    {"config", {"config", "resources", "platform", "core"}, false},
    {"install", {"install", "resources", "platform", "core"}, true},
    {"app", {"app", "install", "config", "resources", "platform", "core", "packaging"}, true},
    {"tools", {"tools", "install", "config", "resources", "platform", "core", "packaging"}, true},
};

// The toolkit (GTK+, GDK, GLib and Xlib) is called from the window's files
// only; tolm8-kit takes GLib's UTF-8 functions in the one file that needs
// them.
const std::regex kToolkitInclude(
    R"(^\s*#\s*include\s*<(gtk|gdk|gdk-pixbuf|X11|glib|gobject|pango|atk|cairo)[/.-])");
const std::set<std::string> kToolkitFiles = {
    "app/cwnd.h",          "app/cwnd.cpp",          "app/display_probe.h", "app/display_probe.cpp",
    "app/installer_dlg.h", "app/installer_dlg.cpp", "app/message_box.h",   "app/message_box.cpp",
    "app/pictures.h",      "app/pictures.cpp",      "app/wizard_pages.h",  "app/wizard_pages.cpp",
    "tools/utf.cpp",
};

const std::regex kProjectInclude(R"(^\s*#\s*include\s*"([a-z_]+)/)");
// The C++ library's headers have no extension; <x.h> is a C or system one.
const std::regex kSystemInclude(R"(^\s*#\s*include\s*<[^>]*\.h>)");

TEST(Layering, EveryFolderIncludesOnlyWhatIsBelowIt) {
  const fs::path root = TOLM8_SOURCE_DIR;
  for (const Layer& layer : kLayers) {
    SCOPED_TRACE(layer.folder);
    size_t sources = 0;
    for (const auto& entry : fs::directory_iterator(root / layer.folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
      ++sources;
      const std::string file = std::string(layer.folder) + "/" + entry.path().filename().string();
      const bool toolkit = kToolkitFiles.count(file) != 0;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = file + ":" + std::to_string(number) + ": " + line;
        std::smatch project;
        if (std::regex_search(line, project, kProjectInclude)) {
          EXPECT_EQ(1u, layer.mayInclude.count(project[1])) << where;
        }
        if (std::regex_search(line, kToolkitInclude)) {
          EXPECT_TRUE(toolkit) << where;
        } else if (!layer.systemHeaders) {
          EXPECT_FALSE(std::regex_search(line, kSystemInclude)) << where;
        }
      }
    }
    EXPECT_GE(sources, 2u) << "the sources were not found below " << root;
  }
}

// The table's list of the window's files names files that are there.
TEST(Layering, TheWindowsFilesExist) {
  const fs::path root = TOLM8_SOURCE_DIR;
  for (const std::string& file : kToolkitFiles) EXPECT_TRUE(fs::exists(root / file)) << file;
}

}  // namespace
