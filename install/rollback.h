// Makes an installation undoable.
//
// Before the run overwrites a file of the target directory, the existing file
// is moved into a private backup directory under the temporary directory
// (zqstp0, zqstp1, ...), at the same relative place; every directory and file
// the run creates is recorded. rollback() moves the backed-up files back,
// removes the backup directory and removes what the run created; stop() (a
// successful run) only removes the backup directory.
//
// BasicRollback is a template over the file-system policy (FileSystem in the
// product, a fault-injecting policy in tests). The policy supplies GetTempPath,
// CreateDirectory, RemoveDirectory, MoveFile and DeleteFile with the file
// API's conventions. Paths are wide strings joined with "/".
//
// Codes: 0 success, 2 not found or a file utility failed, 3 a directory cannot
// be created, 87 any other failure.
//
// One thread only (the installation worker); not copyable.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_finder.h"
#include "platform/fs_extra.h"
#include "platform/shell.h"
#include "platform/text.h"

// Codes the engine produces itself (the file API's numbering).
namespace install_codes {
constexpr unsigned kNotFound = 2;          // nothing there, or a utility failed
constexpr unsigned kPathNotFound = 3;      // a directory cannot be created
constexpr unsigned kDamagedKit = 13;       // unacceptable kit data
constexpr unsigned kInvalidParameter = 87;
constexpr unsigned kDiskFull = 112;        // the temporary directory cannot hold the unpacked kit
constexpr unsigned kCancelled = 1223;      // the user cancelled the run
}  // namespace install_codes

// One run's backups and records.
struct BackupSet {
  std::wstring target;                 // the target directory, ending with "/"
  std::wstring backupDir;              // ending with "/"; empty when target is empty
  std::vector<std::wstring> newDirs;   // created directories, outer before inner
  std::vector<std::wstring> newFiles;  // created files where nothing was before
  bool closed = false;                 // rollback() or stop() has run
  bool backupKept = false;             // rollback() left the backup directory in place
};

template <class FS>
class BasicRollback {
 public:
  BasicRollback() = default;
  BasicRollback(const BasicRollback&) = delete;
  BasicRollback& operator=(const BasicRollback&) = delete;

  // Begins a backup set for |target| (ending with "/"). Unless the target is
  // empty, creates a fresh backup directory: the first of <tmp>/zqstp0,
  // zqstp1, ... at which a single mkdir(2) with mode 0700 succeeds; anything
  // already there (someone else's directory, a link, a file) is passed over.
  // 0, or the code of the failure (3 when no directory can be created). The
  // target is not touched.
  unsigned start(const std::wstring& target);

  // Moves what exists at |path| (inside the target) to the same relative place
  // in the backup tree. 0 when it was moved, or when it was already saved
  // earlier in this backup set (the first, original file is kept); 2 when
  // nothing exists at |path| (nothing changes); 3 when the backup tree cannot
  // be made; 2 or 87 when the move fails, 2 also when the move reported
  // success but nothing arrived in the backup tree; 87 for a path outside the
  // target or a backup set without backup directory.
  unsigned storeRBFile(const std::wstring& path);

  // Creates |dir| with its missing parents and records the new ones, outer
  // first. An existing directory costs no child process. 0, or 3 when it cannot
  // be created (nothing is recorded then).
  unsigned makeDirectoryTree(const std::wstring& dir);

  // Creates a directory of the backup tree with its parents, unrecorded: 0 or 3.
  unsigned makeBackupDirectoryTree(const std::wstring& dir);

  void addRBCatalog(const std::wstring& dir);
  void addRBFile(const std::wstring& path);

  // Undoes the last backup set: backed-up files go back (overwriting what the
  // run put there), the backup directory goes, created directories and files
  // go. Failures along the way are not reported; every step runs, except that
  // a backup directory still holding an original that could not be moved back
  // is kept, so that no original is ever lost. Returns |code| unchanged. A
  // closed or missing backup set is left alone.
  unsigned rollback(unsigned code);

  // Ends a successful backup set: removes its backup directory.
  void stop();

  // Moves every entry of the backup tree |backup| back to the same place below
  // |target| (both ending with "/"). Descends only into real directories, never
  // through a symbolic link. Every entry is tried; true when none of them is
  // left in the backup tree.
  bool rollbackFiles(const std::wstring& target, const std::wstring& backup);

  // Removes |dir| with everything below it (symbolic links themselves, never
  // what they lead to). Never the root, never an empty path. Always 0.
  unsigned removeDirectoryTree(const std::wstring& dir);

  // The backup directory that the last rollback() had to keep because an
  // original could not be put back (ending with "/"); empty otherwise.
  std::wstring keptBackupDir() const {
    return !m_sets.empty() && m_sets.back().backupKept ? m_sets.back().backupDir : std::wstring();
  }

  // The backup sets, oldest first (for inspection).
  const std::vector<BackupSet>& backupSets() const { return m_sets; }

 private:
  std::vector<BackupSet> m_sets;
};

using Rollback = BasicRollback<FileSystem>;

namespace rollback_detail {

// |path| without a final "/" (the root stays "/").
inline std::wstring withoutTrailingSeparator(const std::wstring& path) {
  if (path.size() > 1 && path.back() == L'/') return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace rollback_detail

template <class FS>
unsigned BasicRollback<FS>::start(const std::wstring& target) {
  m_sets.emplace_back();
  m_sets.back().target = target;
  if (target.empty()) return 0;

  std::wstring tmp;
  unsigned code = FS::GetTempPath(tmp);
  if (code != 0) return code;
  code = makeDirectoryTree(tmp);
  if (code != 0) return code;
  if (tmp.empty() || tmp.back() != L'/') tmp += kPathSeparator;

  // Only a directory this call made itself is ever used: a directory left by
  // an interrupted run, or planted by someone else, is skipped.
  for (unsigned n = 0;; ++n) {
    std::wstring candidate = tmp + L"zqstp" + string_uito(n, 10);
    MakeDirResult made = make_private_directory(candidate);
    if (made == kMakeDirCreated) {
      m_sets.back().backupDir = candidate + kPathSeparator;
      return 0;
    }
    if (made == kMakeDirFailed || n == ~0u) return install_codes::kPathNotFound;
  }
}

template <class FS>
unsigned BasicRollback<FS>::storeRBFile(const std::wstring& path) {
  if (m_sets.empty() || m_sets.back().backupDir.empty()) return install_codes::kInvalidParameter;
  const BackupSet& set = m_sets.back();
  if (path.size() <= set.target.size() || path.compare(0, set.target.size(), set.target) != 0)
    return install_codes::kInvalidParameter;
  if (path_kind(path) == kPathNone) return install_codes::kNotFound;

  std::wstring backup = set.backupDir + path.substr(set.target.size());
  // A second entry of the same name finds the first backup there: that one is
  // the original and must survive; what is at |path| now is the run's own.
  if (path_kind(backup) != kPathNone) return 0;

  std::wstring::size_type slash = backup.rfind(L'/');
  if (slash != std::wstring::npos) {
    unsigned code = makeBackupDirectoryTree(backup.substr(0, slash));
    if (code != 0) return code;
  }
  unsigned code = FS::MoveFile(path, backup);
  // The move utility reports only status 1 as failure; whatever else went
  // wrong shows as a backup that is not there.
  if (code == 0 && path_kind(backup) == kPathNone) return install_codes::kNotFound;
  return code;
}

template <class FS>
unsigned BasicRollback<FS>::makeDirectoryTree(const std::wstring& dir) {
  std::wstring path = rollback_detail::withoutTrailingSeparator(dir);
  if (path.empty() || isDiskRoot(path) || is_directory(path)) return 0;

  // Directories missing on the way from the root, outer first. A part that
  // exists but is no directory makes creation impossible.
  std::vector<std::wstring> missing;
  for (std::wstring::size_type pos = path.find(L'/', 1);; pos = path.find(L'/', pos + 1)) {
    std::wstring part = pos == std::wstring::npos ? path : path.substr(0, pos);
    if (!part.empty() && part.back() != L'/') {
      if (path_kind(part) == kPathNone)
        missing.push_back(part);
      else if (!is_directory(part))
        return install_codes::kPathNotFound;
    }
    if (pos == std::wstring::npos) break;
  }

  if (FS::CreateDirectory(path) != 0) return install_codes::kPathNotFound;
  for (const std::wstring& created : missing) addRBCatalog(created);
  return 0;
}

template <class FS>
unsigned BasicRollback<FS>::makeBackupDirectoryTree(const std::wstring& dir) {
  std::wstring path = rollback_detail::withoutTrailingSeparator(dir);
  if (path.empty() || isDiskRoot(path) || is_directory(path)) return 0;
  return FS::CreateDirectory(path) == 0 ? 0 : install_codes::kPathNotFound;
}

template <class FS>
void BasicRollback<FS>::addRBCatalog(const std::wstring& dir) {
  if (!m_sets.empty()) m_sets.back().newDirs.push_back(dir);
}

template <class FS>
void BasicRollback<FS>::addRBFile(const std::wstring& path) {
  if (!m_sets.empty()) m_sets.back().newFiles.push_back(path);
}

template <class FS>
unsigned BasicRollback<FS>::rollback(unsigned code) {
  if (m_sets.empty() || m_sets.back().closed) return code;
  BackupSet& set = m_sets.back();
  set.closed = true;
  bool restored = true;
  if (!set.target.empty() && !set.backupDir.empty())
    restored = rollbackFiles(set.target, set.backupDir);
  // An original that did not go back lives on only in the backup directory.
  if (!set.backupDir.empty()) {
    if (restored)
      removeDirectoryTree(set.backupDir);
    else
      set.backupKept = true;
  }
  // An inner directory went with its outer one; a file with its directory.
  for (const std::wstring& dir : set.newDirs)
    if (path_kind(dir) != kPathNone) removeDirectoryTree(dir);
  for (const std::wstring& file : set.newFiles)
    if (path_kind(file) != kPathNone) FS::DeleteFile(file);
  return code;
}

template <class FS>
void BasicRollback<FS>::stop() {
  if (m_sets.empty() || m_sets.back().closed) return;
  m_sets.back().closed = true;
  removeDirectoryTree(m_sets.back().backupDir);
}

template <class FS>
bool BasicRollback<FS>::rollbackFiles(const std::wstring& target, const std::wstring& backup) {
  bool restored = true;
  FileFinder finder;
  bool found = finder.reset(backup + L"*");
  // A match whose status cannot be read (a dangling link) answers false while
  // the finder stays open with its name: it is moved back too, and the walk
  // goes on. Only a closed finder (empty name) ends the walk.
  for (;;) {
    std::wstring name = finder.name();
    if (!found && name.empty()) break;
    if (!name.empty() && name != L"." && name != L"..") {
      if (path_kind(backup + name) == kPathDirectory) {
        if (!rollbackFiles(target + name + kPathSeparator, backup + name + kPathSeparator))
          restored = false;
      } else {
        // The move's result says little (only one exit status of mv counts
        // as failure); what is still in the backup tree did not go back.
        FS::MoveFile(backup + name, target + name);
        if (path_kind(backup + name) != kPathNone) restored = false;
      }
    }
    found = finder.next();
  }
  return restored;
}

template <class FS>
unsigned BasicRollback<FS>::removeDirectoryTree(const std::wstring& dir) {
  std::wstring path = rollback_detail::withoutTrailingSeparator(dir);
  if (path.empty() || isDiskRoot(path)) return 0;
  // rm -r -f removes the files below as well and never follows a link, so no
  // walk over the files is needed first.
  FS::RemoveDirectory(path);
  return 0;
}

extern template class BasicRollback<FileSystem>;
