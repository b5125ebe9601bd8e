// Scoped guards for tests that change process-wide state: the locale, one
// environment variable, the working directory, and scratch directories on
// the real disk. Each destructor restores or removes what its constructor
// changed, so a failed assertion leaves nothing behind for the next test.
// Header-only and free of GoogleTest, so benchmarks may use it too.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tolm8_test {

// Makes |name| the locale of every category for one scope; ok() tells
// whether the system has that locale.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    m_old = old ? old : "C";
    m_ok = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool ok() const { return m_ok; }

 private:
  std::string m_old;
  bool m_ok = false;
};

// Sets one environment variable for one scope, or unsets it when the value
// is nullptr or std::nullopt; the old value (or its absence) comes back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : ScopedEnv(name, value ? value->c_str() : nullptr) {}
  ~ScopedEnv() {
    if (m_old)
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Makes |path| the working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& path) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(m_old, ignored);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path m_old;
};

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes, even after a test took its own
// permissions away. ok() is false when it could not be made; then every
// path is empty.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolm8-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) {
      m_str = made;
      m_path = m_str;
    }
  }
  ~ScopedTempDir() {
    if (m_str.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  bool ok() const { return !m_str.empty(); }
  const std::filesystem::path& path() const { return m_path; }
  const std::string& str() const { return m_str; }
  // |name| below the directory, narrow and wide (ASCII names only); an empty
  // name gives the directory with a trailing "/".
  std::string at(const std::string& name) const { return m_str + "/" + name; }
  std::wstring wat(const std::string& name) const {
    const std::string narrow = at(name);
    return std::wstring(narrow.begin(), narrow.end());
  }

 private:
  std::string m_str;
  std::filesystem::path m_path;
};

// A ScopedTempDir whose tmp/ subdirectory TMPDIR names while the object
// lives, so the temporary files of the code under test land inside, can be
// counted there, and go with the directory. TMPDIR is left alone when the
// directory could not be made.
class IsolatedTempDir : public ScopedTempDir {
 public:
  IsolatedTempDir() {
    if (!ok()) return;
    m_tmp = path() / "tmp";
    std::filesystem::create_directories(m_tmp);
    m_tmpdir.emplace("TMPDIR", m_tmp.c_str());
  }

  const std::filesystem::path& tmp() const { return m_tmp; }

 private:
  std::filesystem::path m_tmp;
  std::optional<ScopedEnv> m_tmpdir;
};

}  // namespace tolm8_test
