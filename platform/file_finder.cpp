#include "platform/file_finder.h"

#include <fnmatch.h>

#include <cstring>

#include "platform/text.h"

namespace {

constexpr unsigned kAttributeDirectory = 16;

}  // namespace

FileFinder::FileFinder() : m_dir(nullptr) { std::memset(&m_stat, 0, sizeof m_stat); }

FileFinder::~FileFinder() { close(); }

bool FileFinder::reset(const std::wstring& pattern) {
  close();
  m_pattern = narrow_lib(pattern);
  std::string::size_type slash = m_pattern.rfind('/');
  if (slash == std::string::npos) {
    m_dirPart = m_pattern;
    m_namePattern = m_pattern;
  } else {
    m_dirPart = m_pattern.substr(0, slash);
    m_namePattern = m_pattern.substr(slash + 1);
  }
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

void FileFinder::close() {
  if (m_dir) {
    closedir(m_dir);
    m_dir = nullptr;
  }
  m_name.clear();
  std::memset(&m_stat, 0, sizeof m_stat);
}
