#include "platform/file_finder.h"

#include <fnmatch.h>

#include <cstring>

#include "platform/text.h"

namespace {

constexpr unsigned kAttributeDirectory = 16;

// Splits at the last "/"; a pattern without one is both its directory part
// and its name.
void splitPattern(const std::string& pattern, std::string& dirPart, std::string& name) {
  std::string::size_type slash = pattern.rfind('/');
  if (slash == std::string::npos) {
    dirPart = pattern;
    name = pattern;
  } else {
    dirPart = pattern.substr(0, slash);
    name = pattern.substr(slash + 1);
  }
}

}  // namespace

FileFinder::FileFinder() : m_dir(nullptr) { std::memset(&m_stat, 0, sizeof m_stat); }

FileFinder::~FileFinder() { close(); }

bool FileFinder::reset(const std::wstring& pattern) {
  close();
  m_pattern = narrow_lib(pattern);
  splitPattern(m_pattern, m_dirPart, m_namePattern);
  m_dir = opendir(m_dirPart.c_str());
  if (!m_dir) return false;
  return next();
}

bool FileFinder::next() {
  if (!m_dir) return false;
  for (;;) {
    struct dirent* entry = readdir(m_dir);
    if (!entry) {
      close();
      return false;
    }
    int matched = fnmatch(m_namePattern.c_str(), entry->d_name, FNM_PATHNAME);
    if (matched == FNM_NOMATCH) continue;
    if (matched != 0) return false;
    m_name = entry->d_name;
    std::string path = m_dirPart + "/" + m_name;
    if (stat(path.c_str(), &m_stat) != 0) {
      // No stale type from an earlier match.
      std::memset(&m_stat, 0, sizeof m_stat);
      return false;
    }
    return true;
  }
}

std::wstring FileFinder::name() const { return m_dir ? widen_lib(m_name) : std::wstring(); }

unsigned FileFinder::attributes() const {
  return m_dir && S_ISDIR(m_stat.st_mode) ? kAttributeDirectory : 0;
}

bool FileFinder::exists(const std::wstring& path) {
  std::string dirPart, name;
  splitPattern(narrow_lib(path), dirPart, name);
  if (name.empty()) return false;
  // A walk finds a name only in a directory it can list; the name's status,
  // links followed, decides the rest as it does for a match.
  DIR* dir = opendir(dirPart.c_str());
  if (!dir) return false;
  closedir(dir);
  struct stat st;
  return stat((dirPart + "/" + name).c_str(), &st) == 0;
}

void FileFinder::close() {
  if (m_dir) {
    closedir(m_dir);
    m_dir = nullptr;
  }
  m_name.clear();
  std::memset(&m_stat, 0, sizeof m_stat);
}
