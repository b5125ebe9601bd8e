// Fixtures for the installation engine's tests: a sandbox with a target and a
// private temporary directory, whole-tree snapshots (names, kinds, bytes,
// file dates, link texts), kits written with the shared kit writer, a kit
// double whose copy can fail at a chosen entry, and a file-system policy
// that counts the file utilities it runs and fails a chosen one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "install/install_process_data.h"
#include "install/installer.h"
#include "install/kit_format.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "resources/resources.h"
#include "tests/support/scoped.h"
#include "tests/support/test_kit.h"

namespace engine_test {

namespace fs = std::filesystem;

using tolm8_test::make_file;
using tolm8_test::mtime_of;
using tolm8_test::read_file;

inline std::wstring W(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
inline std::string N(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Dates of the tests' files and kit entries, all long past.
constexpr long kOldDate = 946684800;   // 2000-01-01
constexpr long kKitDate = 1262304000;  // 2010-01-01
constexpr long kNewDate = 1577836800;  // 2020-01-01

inline void set_mtime(const std::string& path, long seconds) {
  ASSERT_TRUE(tolm8_test::set_mtime(path, seconds)) << path;
}

// A file with |bytes| dated |seconds|, its directories made as needed.
inline void write_file(const std::string& path, const std::string& bytes, long seconds) {
  ASSERT_TRUE(make_file(path, bytes)) << path;
  set_mtime(path, seconds);
}

// One node of a tree snapshot. Directory dates are left out: adding and
// removing entries changes them and nothing restores them.
struct Node {
  char kind;          // 'f' file, 'd' directory, 'l' link, 'o' other
  std::string bytes;  // file content or link text
  long mtime;         // files only
  bool operator==(const Node& o) const {
    return kind == o.kind && bytes == o.bytes && mtime == o.mtime;
  }
};
using Tree = std::map<std::string, Node>;

inline void snapshot_into(const std::string& dir, const std::string& prefix, Tree& tree) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = prefix + it->path().filename().string();
    fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      tree[name] = {'l', fs::read_symlink(it->path()).string(), 0};
    } else if (fs::is_directory(st)) {
      tree[name + "/"] = {'d', "", 0};
      snapshot_into(it->path().string(), name + "/", tree);
    } else if (fs::is_regular_file(st)) {
      tree[name] = {'f', read_file(it->path().string()), mtime_of(it->path().string())};
    } else {
      tree[name] = {'o', "", 0};
    }
  }
}

inline Tree snapshot(const std::string& dir) {
  Tree tree;
  snapshot_into(dir, "", tree);
  return tree;
}

inline std::string describe(const Tree& tree) {
  std::string text;
  for (const auto& [name, node] : tree)
    text += name + " [" + node.kind + " " + std::to_string(node.bytes.size()) + "b " +
            std::to_string(node.mtime) + "]\n";
  return text;
}

// Puts |tree| back at |dir| (directory dates are not part of a snapshot;
// 'o' nodes are not made again). |dir| itself stays: it may be a mount point.
inline void rebuild(const Tree& tree, const std::string& dir) {
  fs::create_directories(dir);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  for (const auto& [name, node] : tree) {
    if (node.kind == 'd') fs::create_directories(dir + name);
    if (node.kind == 'f') write_file(dir + name, node.bytes, node.mtime);
    if (node.kind == 'l') fs::create_symlink(node.bytes, dir + name);
  }
}

// Names in |dir| that begin with "zqstp".
inline std::vector<std::string> backup_dirs_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("zqstp", 0) == 0) names.push_back(name);
  }
  return names;
}

// A scoped directory holding target/ and tmp/; TMPDIR names tmp/ while the
// object lives, so backup directories and unpacked kits land there. English
// texts are current.
class Sandbox {
 public:
  Sandbox() {
    if (m_dir.ok()) fs::create_directories(m_dir.at("target"));
    set_resource_lang(kLangEnglish);
  }

  bool ok() const { return m_dir.ok(); }
  const std::string& root() const { return m_dir.str(); }
  // The target directory with its trailing "/", narrow and wide.
  std::string target() const { return root() + "/target/"; }
  std::wstring wtarget() const { return W(target()); }
  std::string tmp() const { return m_dir.tmp().string(); }
  std::string at(const std::string& relative) const { return target() + relative; }

 private:
  tolm8_test::IsolatedTempDir m_dir;
};

// One file of a test kit, in the tests' brace-friendly form.
struct KitFile {
  std::string name;  // as stored, "\\" or "/" separated
  std::string data;
  long date;  // seconds since 1970
};

// Writes a kit of |files| with one description in the single form, deflated
// at the highest level, to |path|.
inline bool write_kit(const std::string& path, const std::vector<KitFile>& files) {
  std::vector<tolm8_test::KitFile> entries;
  for (const KitFile& f : files) entries.push_back(tolm8_test::kit_file(W(f.name), f.data, f.date));
  return tolm8_test::write_kit(path, {{L"en", L"Templates", L"Vendor", L""}}, entries, true, 9);
}

// A kit double with the reader's surface (entries with name and
// lastWriteTime, copyTo into an open new file) whose copy can fail at one
// entry, before writing or after writing half of the data, or cancel the run
// at one. Each copy notes the shared state it saw. Copies may run on several
// threads at once: the records are kept under a lock (read them once the run
// has returned).
struct FakeEntry {
  std::wstring name;
  _FILETIME lastWriteTime;
  std::string data;
};

struct SeenState {
  unsigned state;
  std::wstring message;
  int percent;
};

// The state |data| holds now.
template <class Data>
SeenState state_of(Data& data) {
  SeenState s{};
  data.getInstallState(s.state, s.message, s.percent);
  return s;
}

class FakeKit {
 public:
  enum Fault { kNoFault, kFailBeforeWrite, kFailAfterHalf };

  void add(const std::string& name, const std::string& data, long date) {
    entries.push_back({W(name), EpochToFileTime(date), data});
  }
  void add(const std::wstring& name, const std::string& data, long date) {
    entries.push_back({name, EpochToFileTime(date), data});
  }

  unsigned copyTo(unsigned long index, void* out, unsigned char* /*block*/, uint32_t /*size*/) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      copies.push_back(index);
      if (status != nullptr) {
        SeenState seen{};
        status->getInstallState(seen.state, seen.message, seen.percent);
        seenStates.push_back(seen);
      }
    }
    if (beforeCopy) beforeCopy(index);
    if (index == cancelIndex && status != nullptr) status->setCancel(true);
    if (index == failIndex && fault == kFailBeforeWrite) return 87;
    const std::string& data = entries[index].data;
    unsigned length = static_cast<unsigned>(data.size());
    if (index == failIndex && fault == kFailAfterHalf) length /= 2;
    unsigned written = 0;
    unsigned code = FileSystem::WriteFile(out, data.data(), length, &written, nullptr);
    if (code == 0 && index == failIndex && fault == kFailAfterHalf) code = 13;
    if (code == 0)
      code = FileSystem::SetFileTime(out, nullptr, nullptr, &entries[index].lastWriteTime);
    return code;
  }

  std::vector<FakeEntry> entries;
  unsigned long failIndex = ~0ul;
  Fault fault = kNoFault;
  InstallStatus* status = nullptr;
  // The copy of this entry asks |status| to cancel, as the wizard's Cancel
  // button would while it runs.
  unsigned long cancelIndex = ~0ul;
  // Runs at the start of every copy, with the entry's index.
  std::function<void(unsigned long)> beforeCopy;
  std::vector<unsigned long> copies;
  std::vector<SeenState> seenStates;

 private:
  std::mutex m_mutex;
};

// What one installation run left: its result, the state it published last,
// and its outcome record.
struct RunResult {
  unsigned code = ~0u;
  SeenState end{};
  InstallOutcome outcome;
};

// What a test does to the record after init() and before the run: give a kit
// double the record, ask for a cancel at once, observe every state.
template <class Kit>
using PrepareRun = std::function<void(BasicInstallProcessData<Kit>&)>;

// Installs |kit| into |target| (or, with RunMode::kDryRun, decides it) with
// the engine over the policy |FS|, without the pause at the end; |prepare|,
// when given, sees the record first.
template <class Kit, class FS = FileSystem>
RunResult run_install(Kit& kit, const std::wstring& target,
                      const std::common_type_t<PrepareRun<Kit>>& prepare = {},
                      RunMode mode = RunMode::kInstall) {
  BasicInstallProcessData<Kit> data;
  data.init(&kit, target);
  if (prepare) prepare(data);
  BasicInstaller<Kit, FS> installer(0, mode);
  RunResult result;
  result.code = installer.run(&data);
  result.end = state_of(data);
  result.outcome = data.outcome();
  return result;
}

// Forwards to FileSystem, counting the file utilities; fails the first
// MoveFile whose source is |failMoveFrom|, or the first CreateDirectory of
// |failCreateDir|, once (later calls, such as those of the rollback, pass).
// A move from |lieMoveFrom| does nothing and reports success, as the move
// utility does when it ends with a status other than 1.
struct CountingFS : FileSystem {
  static inline int moves = 0;
  static inline int createDirs = 0;
  static inline int removeDirs = 0;
  static inline int deletes = 0;
  static inline std::vector<std::wstring> moveTargets;
  static inline std::wstring failMoveFrom;
  static inline std::wstring failCreateDir;
  static inline std::wstring lieMoveFrom;
  // A directory that someone else makes just before the engine's mkdir(2).
  static inline std::wstring madeMeanwhile;
  static inline bool fired = false;

  static void reset() {
    moves = createDirs = removeDirs = deletes = 0;
    moveTargets.clear();
    failMoveFrom.clear();
    failCreateDir.clear();
    lieMoveFrom.clear();
    madeMeanwhile.clear();
    fired = false;
  }
  static unsigned MoveFile(const std::wstring& from, const std::wstring& to) {
    return counted(from, to, &FileSystem::MoveFile);
  }
  // A copy into the backup tree counts, fails and lies as a move does.
  static unsigned CopyFile(const std::wstring& from, const std::wstring& to) {
    return counted(from, to, &FileSystem::CopyFile);
  }
  static unsigned counted(const std::wstring& from, const std::wstring& to,
                          unsigned (*real)(const std::wstring&, const std::wstring&)) {
    ++moves;
    moveTargets.push_back(to);
    if (!fired && from == failMoveFrom) {
      fired = true;
      return 2;
    }
    if (from == lieMoveFrom) return 0;
    return real(from, to);
  }
  static unsigned CreateDirectory(const std::wstring& path) {
    return madeDirectory(path, &FileSystem::CreateDirectory);
  }
  // The engine's directories are made one mkdir(2) each: counted and
  // failed as the utility's.
  static unsigned MakeDirectory(const std::wstring& path) {
    if (path == madeMeanwhile) FileSystem::MakeDirectory(path);
    return madeDirectory(path, &FileSystem::MakeDirectory);
  }
  static unsigned madeDirectory(const std::wstring& path, unsigned (*real)(const std::wstring&)) {
    ++createDirs;
    if (!fired && path == failCreateDir) {
      fired = true;
      return 2;
    }
    return real(path);
  }
  static unsigned RemoveDirectory(const std::wstring& path) {
    ++removeDirs;
    return FileSystem::RemoveDirectory(path);
  }
  static unsigned DeleteFile(const std::wstring& path) {
    ++deletes;
    return FileSystem::DeleteFile(path);
  }
};

}  // namespace engine_test
