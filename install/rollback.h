// Makes an installation undoable.
//
// Before the run overwrites a file of the target directory, the existing file
// is moved into a private backup directory under the temporary directory
// (zqstp0, zqstp1, ...), at the same relative place. Across file systems it
// is copied there and stays in place until the run's finished file is
// renamed over it; an original with more than one name (hard links) gets
// one more meanwhile, in a private folder of the target directory
// ('.tolm8-part-' and six random letters or digits, mode 0700), so that a
// rollback puts back the original itself, the same file with all its names,
// by one rename, where its copy would come back as a file of its own. Every
// directory the run really
// made (never one that was there, or that someone else made meanwhile),
// every file it creates and every temporary name it makes is recorded, and
// so is the identity (device and inode) of every file it wrote. rollback()
// first removes the files the run made, then moves the backed-up files back,
// then removes the directories it made that are empty by then, and the
// backup directory; stop() (a successful run) only removes the backup
// directory and the private folder. A rollback removes a file only when its
// identity is one the run wrote: a file someone else put at a recorded path
// stays, and so does a directory the run made that holds such a file.
//
// No original is ever left part-written: a move that crosses file systems
// (the temporary directory is often a tmpfs) goes to a fresh temporary name
// beside its destination ('.tolm8-part-' and six random letters or digits)
// and takes the final name with one rename once it is complete; what is left
// at a temporary name after a failed move is never taken for an original.
//
// BasicRollback is a template over the file-system policy (FileSystem in the
// product, a fault-injecting policy in tests), through which every file-system
// call goes, the looks at a path's status and the reading of a folder included.
// The policy supplies GetTempPath, MakeDirectory, CreateDirectory,
// RemoveDirectory, MoveFile, CopyFile, DeleteFile, CreateUniqueFile,
// RenameFile, the path queries (GetPathStatus, GetPathKind, IsMissing,
// IsDirectory), ListDirectory, MakePrivateDirectory, MakeHardLink,
// RemoveEmptyDirectory and GetLastFailure with the file API's conventions.
// Paths are wide strings joined with "/".
//
// Codes: 0 success, 2 not found or a file utility failed, 3 a directory cannot
// be created, 87 any other failure.
//
// The installation worker, and while it runs its copy lanes, which record
// written identities (in a set with locks of its own) and leftover
// temporary names (under a lock of this object's), and back up a file that
// came to stand at an entry's path after it was decided (storeRBFile, under
// another lock of this object's); not copyable.
#pragma once

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/file_system.h"
#include "platform/fs_extra.h"
#include "platform/path_parts.h"
#include "platform/shell.h"
#include "platform/text.h"

// The installation run's name of platform/error_codes.h.
namespace install_codes = error_codes;

// How every temporary name of the engine begins, in the target directory and
// in the backup tree: a file being written or moved, never an original.
inline const std::wstring kTemporaryPrefix = L".tolm8-part-";

// The identities (device and inode) of the files a run wrote. The copy lanes
// add theirs while the worker looks identities up, all at once: the set is
// split into shards by identity, each under a lock of its own, so that two
// threads seldom meet at one lock.
class IdentitySet {
 public:
  IdentitySet() : m_shards(new Shard[kShards]) {}

  void insert(uint64_t device, uint64_t inode) {
    Shard& shard = shardOf(device, inode);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.identities.insert({device, inode});
  }
  void erase(uint64_t device, uint64_t inode) {
    Shard& shard = shardOf(device, inode);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.identities.erase({device, inode});
  }
  bool contains(uint64_t device, uint64_t inode) const {
    Shard& shard = shardOf(device, inode);
    std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.identities.count({device, inode}) != 0;
  }
  // Room for about |count| identities in all, so that the set does not grow
  // step by step while it fills.
  void reserve(size_t count) {
    for (size_t n = 0; n < kShards; ++n) {
      std::lock_guard<std::mutex> lock(m_shards[n].mutex);
      m_shards[n].identities.reserve(count / kShards + count / (4 * kShards) + 1);
    }
  }

 private:
  using Identity = std::pair<uint64_t, uint64_t>;
  struct Hash {
    size_t operator()(const Identity& identity) const {
      return static_cast<size_t>(mix(identity.first, identity.second));
    }
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_set<Identity, Hash> identities;
  };
  static constexpr unsigned kShardBits = 6;
  static constexpr size_t kShards = size_t{1} << kShardBits;

  // Inode numbers of one directory's files lie close together: multiplied
  // and taken from the top, neighbours fall into different shards.
  static uint64_t mix(uint64_t device, uint64_t inode) {
    return (inode ^ (device * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull;
  }
  Shard& shardOf(uint64_t device, uint64_t inode) const {
    return m_shards[mix(device, inode) >> (64 - kShardBits)];
  }

  std::unique_ptr<Shard[]> m_shards;
};

// One run's backups and records.
struct BackupSet {
  std::wstring target;                 // the target directory, ending with "/"
  std::wstring backupDir;              // ending with "/"; empty when target is empty
  uint64_t backupDevice = 0;           // the file system of the backup tree
  std::vector<std::wstring> newDirs;   // created directories, outer before inner
  std::vector<std::wstring> newFiles;  // created files where nothing was before
  // Temporary names made and not yet renamed away, wherever they are.
  std::vector<std::wstring> temporaries;
  // Device and inode of every file the run wrote (its own, never an original).
  IdentitySet written;
  // An original whose move into the backup tree stopped at a temporary name
  // (it could neither take its final name nor go back): that name, and the
  // path the original belongs at.
  std::map<std::wstring, std::wstring> strays;
  // Originals saved across file systems by a copy, left in place until the
  // run's own file replaces them: by the backup's path, the device and inode
  // of the original it was copied from, and its further name in the private
  // folder (empty when it has none).
  struct CopiedOriginal {
    uint64_t device;
    uint64_t inode;
    std::wstring link;
  };
  std::map<std::wstring, CopiedOriginal> copiedInPlace;
  // The private folder of further names of those originals, in the target
  // directory and on its file system (ending with "/"; empty while there is
  // none), whether it was tried, and the names given so far.
  std::wstring linkDir;
  uint64_t linkDevice = 0;
  bool linkDirTried = false;
  unsigned long links = 0;
  bool closed = false;      // rollback() or stop() has run
  bool backupKept = false;  // rollback() left the backup directory in place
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
  // target is not touched. On failure |failure|, when given, receives the
  // cause (the temporary folder that cannot be used, and why).
  unsigned start(const std::wstring& target, Failure* failure = nullptr);

  // Moves what exists at |path| (inside the target) to the same relative place
  // in the backup tree. 0 when it was moved, when it was already saved
  // earlier in this backup set (the first, original file is kept), or when it
  // is a file this run wrote (addWrittenFile: the same device and inode,
  // under whatever name), which is nothing of the user's; 2 when nothing
  // exists at |path| (nothing changes); 3 when the backup tree cannot be
  // made; 87 when the status of |path| or of its backup name cannot be read;
  // 2 or 87 when the move fails, 2 also when the move reported success
  // but nothing arrived in the backup tree; 87 for a path outside the target
  // or a backup set without backup directory. Across file systems the
  // original is copied instead (all or nothing at its backup name) and stays
  // at |path| until the run's own file is renamed over it; after a failure
  // nothing of it is at its backup name. |movedAway|, when given, tells
  // whether |path| was left empty (the original moved into the backup tree);
  // |saved|, whether this call put it into the backup tree (moved or copied),
  // false for the cases of 0 that save nothing. Safe on several threads.
  // On failure |failure|, when given, receives the cause: the file that
  // could not be saved (replace-file), or the backup folder that could not
  // be made (the temporary folder).
  unsigned storeRBFile(const std::wstring& path, bool* movedAway = nullptr, bool* saved = nullptr,
                       Failure* failure = nullptr);

  // Creates |dir| with its missing parents, one mkdir(2) each (the policy's
  // MakeDirectory), and records those this call made, outer first: a
  // directory that was there, or that someone else made meanwhile, is never
  // recorded. An existing directory costs no mkdir(2). 0, or 3 when it
  // cannot be created (what was made is recorded all the same), with the
  // cause in |failure| when given: the folder that could not be made and the
  // errno, or the part on the way that is no folder (not-a-directory).
  unsigned makeDirectoryTree(const std::wstring& dir, Failure* failure = nullptr);

  // What makeDirectoryTree(|dir|) would return if nothing changed meanwhile,
  // told with nothing made: 0, with the directories it would make in
  // |missing| (outer first; empty when |dir| is there), or 3. |planned|
  // (a callable taking a path) tells what earlier steps of the same plan
  // would have put at a path that does not hold it yet: kPathDirectory,
  // kPathFile, or kPathNone for what is there now. A directory is made
  // where the process may make names in the existing one above it. For 3,
  // |failure| (when given) receives the cause that makeDirectoryTree would
  // give.
  template <class Planned>
  unsigned planDirectoryTree(const std::wstring& dir, const Planned& planned,
                             std::vector<std::wstring>& missing, Failure* failure = nullptr) const;

  // What start(|target|) would return, told with nothing made: 0 when the
  // temporary directory is there and takes a backup directory (or could be
  // made), else 3 with the cause in |failure| when given. |device| gets the
  // temporary directory's device, 0 when it does not exist yet.
  unsigned checkStart(const std::wstring& target, uint64_t& device,
                      Failure* failure = nullptr) const;

  // Creates a directory of the backup tree with its parents, unrecorded: 0 or
  // 3, with the cause in |failure| when given.
  unsigned makeBackupDirectoryTree(const std::wstring& dir, Failure* failure = nullptr);

  void addRBCatalog(const std::wstring& dir);
  void addRBFile(const std::wstring& path);

  // Makes a new, empty file with a fresh temporary name (kTemporaryPrefix) in
  // |dir| and records it, so that a rollback removes it whatever becomes of
  // it. 0 with its path in |name|, or the policy's code (nothing recorded).
  unsigned makeTemporaryFile(const std::wstring& dir, std::wstring& name);
  // Records the temporary |name| made elsewhere (with the policy's
  // CreateUniqueFile), so that a rollback removes it whatever becomes of it.
  void addTemporaryFile(const std::wstring& name);
  // The temporary |name| was renamed away (or removed): no longer recorded.
  void forgetTemporaryFile(const std::wstring& name);
  // Records the identity of the file the run has just written at |path|, so
  // that no later entry takes it for an original.
  void addWrittenFile(const std::wstring& path);
  // The same, from the identity of the open file (taken before the file has
  // its final name, so that no later entry can meet it unrecorded).
  void addWrittenIdentity(uint64_t device, uint64_t inode);
  // Room in the records of the current backup set for |files| more files
  // written and created (a run that knows how many entries it has).
  void expectFiles(size_t files) {
    if (m_sets.empty()) return;
    m_sets.back().written.reserve(files);
    m_sets.back().newFiles.reserve(m_sets.back().newFiles.size() + files);
  }
  // The file of that identity was dropped before it had a name: the number
  // may be reused by a file that is not the run's.
  void forgetWrittenIdentity(uint64_t device, uint64_t inode);
  // True when the file of that identity is one the run wrote.
  bool wrote(uint64_t device, uint64_t inode) const {
    return !m_sets.empty() && m_sets.back().written.contains(device, inode);
  }

  // Undoes the last backup set. First what the run made goes (temporary
  // names, created files, created directories, and the files it wrote at the
  // places of saved originals): on a full file system it holds the room the
  // originals need. Then every backed-up file goes back; across file systems through a
  // temporary name beside it, so that its path holds either the whole
  // original or, when even that cannot be done, nothing. The backup directory
  // goes unless it still holds an original that is not back in place: then it
  // is kept (keptBackupDir), so that no original is ever lost. Failures along
  // the way are not reported; every step runs. Returns |code| unchanged. A
  // closed or missing backup set is left alone.
  unsigned rollback(unsigned code);

  // Ends a successful backup set: removes its backup directory.
  void stop();

  // Moves every entry of the backup tree |backup| back to the same place below
  // |target| (both ending with "/"), as rollback() does. Descends only into
  // real directories, never through a symbolic link; never replaces or
  // enters a directory; passes over the run's own temporary names. Every
  // entry is tried; true when every original is back in place.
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
  // The steps of makeDirectoryTree: the missing directories from |path| up
  // to the first part that is there (which must be a directory) into
  // |missing|, inner first; then each of them made, outer first
  // (|vanished|: a part on the way went meanwhile, and the walk starts
  // again). 0, or 3 with the cause.
  unsigned findMissingDirectories(const std::wstring& path, std::vector<std::wstring>& missing,
                                  Failure* failure);
  unsigned makeMissingDirectories(std::vector<std::wstring>& missing, bool& vanished,
                                  Failure* failure);
  // storeRBFile() without its default cause.
  unsigned saveOriginal(const std::wstring& path, bool* movedAway, bool* saved, Failure* failure);
  // The original |path| (|here| its status), on another file system than
  // the backup tree, copied to |backup| and left in place, recorded with
  // the further name that keeps it (furtherName) when it has one.
  unsigned copyInPlace(BackupSet& set, const std::wstring& path, const std::wstring& backup,
                       const PathStatus& here, Failure* failure);
  // A further name in the private folder for the original |path| of more
  // than one name; empty when it has one name or none could be made.
  std::wstring furtherName(BackupSet& set, const std::wstring& path, const PathStatus& here);
  // 0 when something stands at |backup| now: a move or copy of |path| that
  // reported success really arrived; otherwise the code, with the cause.
  unsigned arrived(const std::wstring& path, const std::wstring& backup, Failure* failure);
  // |code| for a save of |path| that failed for |error|, which no call of
  // the policy explains.
  static unsigned failedBecause(Failure* failure, const std::wstring& path, unsigned code,
                                int error) {
    if (failure != nullptr)
      *failure = failure_of_errno(FailureOperation::kReplaceFile, path, error);
    return code;
  }
  // |code| for a status that could not be read: the cause is the policy's.
  static unsigned unreadable(Failure* failure, unsigned code) {
    if (failure != nullptr) *failure = FS::GetLastFailure();
    return code;
  }
  // For every original saved in the backup tree |backup|, removes what stands
  // at its place below |target| when it is a file this run wrote (never an
  // original, never a directory). Descends as rollbackFiles() does.
  void removeRunFiles(const std::wstring& target, const std::wstring& backup);
  // Removes |path| when it is a file this run wrote.
  void removeRunFile(const std::wstring& path);
  // Calls |onFile|(saved, place) for every entry of the backup tree |backup|
  // that is not a directory, with its place below |target|, descending only
  // into real directories and passing over the run's own temporary names.
  // True when every call answered true.
  template <class OnFile>
  bool forEachSaved(const std::wstring& target, const std::wstring& backup, OnFile&& onFile);
  // The private folder for further names of originals on |device| (made in
  // the target directory at the first call); false when there is none.
  bool linkFolderFor(BackupSet& set, uint64_t device);
  // Moves |from| to |to| across file systems: MoveFile onto a fresh temporary
  // name beside |to| (for a file or a link an in-process copy that is itself
  // all or nothing there; mv for anything else), then one rename over |to|.
  // The name of its own costs little beside the copy (bench/move_file_bench)
  // and covers mv's moves too. 0 when all of |from| is at |to|.
  // Otherwise nothing of it is at |to|, and |from| is where it was, except
  // when the complete file could not take its final name: then it stays at
  // the temporary name, which |stranded| receives.
  unsigned moveAcross(const std::wstring& from, const std::wstring& to, std::wstring& stranded);
  // Puts the backup |backup| back at |path|, replacing the run's file there.
  // True when it is back; otherwise |path| holds nothing of the run's.
  bool restore(const std::wstring& backup, const std::wstring& path);
  // A temporary name of the last backup set, or a stray original in it.
  bool isOwnTemporary(const std::wstring& path) const;

  std::vector<BackupSet> m_sets;
  // storeRBFile() runs on the worker and, for a name taken after its entry
  // was decided, on a copy lane.
  std::mutex m_store;
  // While copy lanes run they record leftover temporary names
  // (addTemporaryFile) as the worker reads and records its own: that record
  // of the last set is taken under this lock, for a few instructions each.
  // The written identities have the locks of their IdentitySet.
  mutable std::mutex m_shared;
};

using Rollback = BasicRollback<FileSystem>;

namespace rollback_detail {

// A folder cannot be made for |cause|: it goes to |failure| (when given),
// and the code is 3.
inline unsigned notMade(Failure* failure, const Failure& cause) {
  if (failure != nullptr) *failure = cause;
  return error_codes::kPathNotFound;
}

// A file stands where the folder |part| must be made: at its name (EEXIST,
// what mkdir(2) answers there) or on its way (ENOTDIR).
inline Failure fileInTheWay(const std::wstring& part, int error) {
  return failure_for_reason(FailureOperation::kCreateFolder, FailureReason::kNotADirectory, part,
                            error);
}

// True when the file |path| itself and the directory |dir| lie on one file
// system, so that one rename(2) moves the file there.
template <class FS>
bool onOneFileSystem(const std::wstring& path, const std::wstring& dir) {
  PathStatus file, directory;
  return FS::GetPathStatus(path, false, file) && FS::GetPathStatus(dir, true, directory) &&
         file.device == directory.device;
}

}  // namespace rollback_detail

template <class FS>
unsigned BasicRollback<FS>::start(const std::wstring& target, Failure* failure) {
  m_sets.emplace_back();
  m_sets.back().target = target;
  if (target.empty()) return 0;

  std::wstring tmp;
  unsigned code = FS::GetTempPath(tmp);
  // Whatever fails here, it is the temporary folder that cannot be used.
  auto unusable = [&](unsigned failed, int error) {
    if (failure != nullptr)
      *failure = failure_of_errno(FailureOperation::kUseTemporaryFolder,
                                  without_trailing_separator(tmp), error);
    return failed;
  };
  if (code != 0) return unusable(code, FS::GetLastFailure().error);
  Failure cause;
  code = makeDirectoryTree(tmp, &cause);
  if (code != 0) return unusable(code, cause.error);
  if (tmp.empty() || tmp.back() != L'/') tmp += kPathSeparator;

  // Only a directory this call made itself is ever used: a directory left by
  // an interrupted run, or planted by someone else, is skipped.
  for (unsigned n = 0;; ++n) {
    std::wstring candidate = tmp + L"zqstp" + string_uito(n, 10);
    MakeDirResult made = FS::MakePrivateDirectory(candidate);
    if (made == kMakeDirCreated) {
      m_sets.back().backupDir = candidate + kPathSeparator;
      // Nothing is ever mounted inside a directory of our own: the whole
      // backup tree is on this one file system.
      PathStatus status;
      if (FS::GetPathStatus(candidate, false, status)) m_sets.back().backupDevice = status.device;
      return 0;
    }
    if (made == kMakeDirFailed || n == ~0u)
      return unusable(error_codes::kPathNotFound,
                      made == kMakeDirFailed ? FS::GetLastFailure().error : EEXIST);
  }
}

template <class FS>
unsigned BasicRollback<FS>::storeRBFile(const std::wstring& path, bool* movedAway, bool* saved,
                                        Failure* failure) {
  const unsigned code = saveOriginal(path, movedAway, saved, failure);
  // The cause, unless a step said more: the file that could not be saved.
  if (code != 0 && failure != nullptr && failure->empty())
    *failure = failure_of_errno(FailureOperation::kReplaceFile, path, FS::GetLastFailure().error);
  return code;
}

template <class FS>
unsigned BasicRollback<FS>::saveOriginal(const std::wstring& path, bool* movedAway, bool* saved,
                                         Failure* failure) {
  if (movedAway != nullptr) *movedAway = false;
  bool savedHere = false;
  if (saved == nullptr) saved = &savedHere;
  *saved = false;
  std::lock_guard<std::mutex> lock(m_store);
  if (m_sets.empty() || m_sets.back().backupDir.empty())
    return failedBecause(failure, path, error_codes::kInvalidParameter, EINVAL);
  BackupSet& set = m_sets.back();
  if (path.size() <= set.target.size() || path.compare(0, set.target.size(), set.target) != 0)
    return failedBecause(failure, path, error_codes::kInvalidParameter, EINVAL);
  PathStatus here;
  unsigned look = FS::LookUpPath(path, false, here);
  if (look == error_codes::kNotFound) return failedBecause(failure, path, look, ENOENT);
  if (look != 0) return unreadable(failure, look);
  // Another name of a file this run wrote (a link in the path, a file system
  // that ignores letter case): the original behind it was saved under the
  // first name, and this is the run's own copy.
  if (set.written.contains(here.device, here.inode)) return 0;

  const std::wstring backup = set.backupDir + path.substr(set.target.size());
  // A second entry of the same name finds the first backup there: that one is
  // the original and must survive; what is at |path| now is the run's own.
  PathStatus first;
  look = FS::LookUpPath(backup, false, first);
  if (look == 0) return 0;
  if (look != error_codes::kNotFound) return unreadable(failure, look);

  unsigned code = makeBackupDirectoryTree(folder_of(backup), failure);
  if (code != 0) return code;
  if (here.device != set.backupDevice && (here.kind == kPathFile || here.kind == kPathSymlink)) {
    code = copyInPlace(set, path, backup, here, failure);
    *saved = code == 0;
    return code;
  }
  if (here.device != set.backupDevice) {
    // Anything else (a device, a fifo) is moved across by the utility.
    std::wstring stranded;
    code = moveAcross(path, backup, stranded);
    if (!stranded.empty()) set.strays[stranded] = path;
  } else {
    code = FS::MoveFile(path, backup);
    // The move utility reports only status 1 as failure; whatever else went
    // wrong shows as a backup that is not there.
    if (code == 0 && (code = arrived(path, backup, failure)) != 0) return code;
  }
  if (code == 0 && movedAway != nullptr) *movedAway = true;
  *saved = code == 0;
  return code;
}

template <class FS>
unsigned BasicRollback<FS>::copyInPlace(BackupSet& set, const std::wstring& path,
                                        const std::wstring& backup, const PathStatus& here,
                                        Failure* failure) {
  // Across file systems a file or a link is copied and stays where it is
  // until the run's finished file is renamed over it: the unlink that a
  // move would cost here is paid by that rename, on a copy lane. The copy
  // is whole at its backup name or not there at all.
  unsigned code = FS::CopyFile(path, backup);
  if (code == 0) code = arrived(path, backup, failure);
  if (code != 0) return code;
  set.copiedInPlace[backup] = {here.device, here.inode, furtherName(set, path, here)};
  return 0;
}

template <class FS>
std::wstring BasicRollback<FS>::furtherName(BackupSet& set, const std::wstring& path,
                                            const PathStatus& here) {
  // An original with more than one name gets a further name that keeps it
  // itself for the rollback (its copy would come back as a file of its
  // own). The name is checked to belong to the file that was copied: the
  // path may have been given to another file meanwhile. Without it the copy
  // is put back.
  if (here.kind != kPathFile || here.links <= 1 || !linkFolderFor(set, here.device))
    return std::wstring();
  std::wstring link = set.linkDir + std::to_wstring(set.links++);
  if (!FS::MakeHardLink(path, link)) return std::wstring();
  PathStatus linked;
  if (!FS::GetPathStatus(link, false, linked) || linked.inode != here.inode ||
      linked.device != here.device) {
    FS::DeleteFile(link);
    return std::wstring();
  }
  return link;
}

template <class FS>
unsigned BasicRollback<FS>::arrived(const std::wstring& path, const std::wstring& backup,
                                    Failure* failure) {
  PathStatus there;
  const unsigned look = FS::LookUpPath(backup, false, there);
  if (look == 0) return 0;
  return look == error_codes::kNotFound ? failedBecause(failure, path, look, ENOENT)
                                        : unreadable(failure, look);
}

template <class FS>
bool BasicRollback<FS>::linkFolderFor(BackupSet& set, uint64_t device) {
  if (!set.linkDirTried) {
    set.linkDirTried = true;
    PathStatus target;
    const std::wstring dir = without_trailing_separator(set.target);
    if (FS::GetPathStatus(dir, true, target) && target.kind == kPathDirectory) {
      const std::string base = join_path(narrow_lib(set.target), narrow_lib(kTemporaryPrefix));
      for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        append_random_name(name);
        const MakeDirResult made = FS::MakePrivateDirectory(widen_lib(name));
        if (made == kMakeDirExists) continue;
        if (made == kMakeDirCreated) {
          set.linkDir = widen_lib(name) + kPathSeparator;
          set.linkDevice = target.device;
        }
        break;
      }
    }
  }
  return !set.linkDir.empty() && set.linkDevice == device;
}

template <class FS>
unsigned BasicRollback<FS>::moveAcross(const std::wstring& from, const std::wstring& to,
                                       std::wstring& stranded) {
  std::wstring temporary;
  unsigned code = makeTemporaryFile(folder_of(to), temporary);
  if (code != 0) return code;
  code = FS::MoveFile(from, temporary);
  // Both the in-process move and mv remove the source only once the copy is
  // complete: while the source is there, what reached the temporary name is
  // at most a part of it.
  // (A source whose status cannot be read counts as still there.)
  if (!FS::IsMissing(from)) {
    FS::DeleteFile(temporary);
    if (FS::IsMissing(temporary)) forgetTemporaryFile(temporary);
    return code != 0 ? code : error_codes::kNotFound;
  }
  code = FS::RenameFile(temporary, to);
  if (code == 0) {
    forgetTemporaryFile(temporary);
    return 0;
  }
  // The whole file is at the temporary name and nowhere else: it must not be
  // removed with the temporary names.
  stranded = temporary;
  forgetTemporaryFile(temporary);
  return code;
}

template <class FS>
unsigned BasicRollback<FS>::makeTemporaryFile(const std::wstring& dir, std::wstring& name) {
  unsigned code = FS::CreateUniqueFile(dir, kTemporaryPrefix, name);
  if (code == 0) addTemporaryFile(name);
  return code;
}

template <class FS>
void BasicRollback<FS>::addTemporaryFile(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(m_shared);
  if (!m_sets.empty()) m_sets.back().temporaries.push_back(name);
}

template <class FS>
void BasicRollback<FS>::forgetTemporaryFile(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(m_shared);
  if (m_sets.empty()) return;
  std::vector<std::wstring>& names = m_sets.back().temporaries;
  // Nearly always the last one made.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (*it == name) {
      names.erase(std::next(it).base());
      return;
    }
  }
}

template <class FS>
void BasicRollback<FS>::addWrittenFile(const std::wstring& path) {
  PathStatus status;
  if (!FS::GetPathStatus(path, false, status)) return;
  if (!m_sets.empty()) m_sets.back().written.insert(status.device, status.inode);
}

template <class FS>
void BasicRollback<FS>::addWrittenIdentity(uint64_t device, uint64_t inode) {
  if (!m_sets.empty()) m_sets.back().written.insert(device, inode);
}

template <class FS>
void BasicRollback<FS>::forgetWrittenIdentity(uint64_t device, uint64_t inode) {
  if (!m_sets.empty()) m_sets.back().written.erase(device, inode);
}

template <class FS>
bool BasicRollback<FS>::isOwnTemporary(const std::wstring& path) const {
  std::lock_guard<std::mutex> lock(m_shared);
  if (m_sets.empty()) return false;
  const BackupSet& set = m_sets.back();
  for (const std::wstring& name : set.temporaries)
    if (name == path) return true;
  return set.strays.count(path) != 0;
}

template <class FS>
unsigned BasicRollback<FS>::makeDirectoryTree(const std::wstring& dir, Failure* failure) {
  const std::wstring path = without_trailing_separator(dir);
  if (path.empty() || isDiskRoot(path) || FS::IsDirectory(path)) return 0;
  // A part on the way that someone else removes meanwhile costs another walk.
  for (int walk = 0; walk < 8; ++walk) {
    std::vector<std::wstring> missing;
    unsigned code = findMissingDirectories(path, missing, failure);
    if (code != 0) return code;
    bool vanished = false;
    code = makeMissingDirectories(missing, vanished, failure);
    if (code != 0 || !vanished) return code;
  }
  return rollback_detail::notMade(failure,
                                  failure_of_errno(FailureOperation::kCreateFolder, path, ENOENT));
}

template <class FS>
unsigned BasicRollback<FS>::findMissingDirectories(const std::wstring& path,
                                                   std::vector<std::wstring>& missing,
                                                   Failure* failure) {
  missing.assign(1, path);
  for (;;) {
    const std::wstring parent = folder_of(missing.back());
    if (parent == L"." || isDiskRoot(parent)) return 0;
    PathStatus status;
    const unsigned look = FS::LookUpPath(parent, true, status);
    if (look == error_codes::kNotFound) {
      missing.push_back(parent);
      continue;
    }
    if (look != 0) {
      // A way too long to be looked at is too long to be made.
      if (FS::GetLastFailure().error == ENAMETOOLONG)
        return rollback_detail::notMade(
            failure, failure_of_errno(FailureOperation::kCreateFolder, path, ENAMETOOLONG));
      return rollback_detail::notMade(failure, FS::GetLastFailure());
    }
    if (status.kind != kPathDirectory)
      return rollback_detail::notMade(failure, rollback_detail::fileInTheWay(parent, ENOTDIR));
    return 0;
  }
}

template <class FS>
unsigned BasicRollback<FS>::makeMissingDirectories(std::vector<std::wstring>& missing,
                                                   bool& vanished, Failure* failure) {
  for (; !missing.empty(); missing.pop_back()) {
    const std::wstring& part = missing.back();
    const unsigned code = FS::MakeDirectory(part);
    if (code == 0) {
      addRBCatalog(part);
    } else if (code == error_codes::kFileExists) {
      // Made meanwhile by someone else (not the run's), or not a directory.
      PathStatus status;
      const unsigned look = FS::LookUpPath(part, true, status);
      if (look != 0 && look != error_codes::kNotFound)
        return rollback_detail::notMade(failure, FS::GetLastFailure());
      if (look != 0 || status.kind != kPathDirectory)
        return rollback_detail::notMade(failure, rollback_detail::fileInTheWay(part, EEXIST));
    } else if (code == error_codes::kNotFound && FS::GetPathKind(folder_of(part)) == kPathNone) {
      vanished = true;
      return 0;
    } else {
      return rollback_detail::notMade(failure, failure_of_errno(FailureOperation::kCreateFolder,
                                                                part, FS::GetLastFailure().error));
    }
  }
  return 0;
}

template <class FS>
template <class Planned>
unsigned BasicRollback<FS>::planDirectoryTree(const std::wstring& dir, const Planned& planned,
                                              std::vector<std::wstring>& missing,
                                              Failure* failure) const {
  missing.clear();
  auto refused = [failure](const Failure& cause) {
    return rollback_detail::notMade(failure, cause);
  };
  auto noFolder = [failure](const std::wstring& part, int error) {
    return rollback_detail::notMade(failure, rollback_detail::fileInTheWay(part, error));
  };
  const std::wstring path = without_trailing_separator(dir);
  if (path.empty() || isDiskRoot(path)) return 0;
  const PathKind there = planned(path);
  if (there == kPathDirectory) return 0;
  if (there == kPathFile) return noFolder(path, EEXIST);
  if (FS::IsDirectory(path)) return 0;
  // Something that is no directory: its mkdir(2) would find it there.
  if (FS::GetPathKind(path) != kPathNone) return noFolder(path, EEXIST);
  missing.push_back(path);
  for (;;) {
    const std::wstring parent = folder_of(missing.back());
    const PathKind kind = planned(parent);
    if (kind == kPathDirectory) break;
    if (kind == kPathFile) return noFolder(parent, ENOTDIR);
    const bool top = parent == L"." || isDiskRoot(parent);
    if (!top && FS::GetPathKind(parent) == kPathNone) {
      missing.push_back(parent);
      continue;
    }
    if (!top && !FS::IsDirectory(parent)) return noFolder(parent, ENOTDIR);
    if (!FS::MayCreateIn(parent))
      return refused(failure_of_errno(FailureOperation::kCreateFolder, missing.back(),
                                      FS::GetLastFailure().error));
    break;
  }
  std::reverse(missing.begin(), missing.end());
  return 0;
}

template <class FS>
unsigned BasicRollback<FS>::checkStart(const std::wstring& target, uint64_t& device,
                                       Failure* failure) const {
  device = 0;
  if (target.empty()) return 0;
  std::wstring tmp;
  unsigned code = FS::GetTempPath(tmp);
  // What would make start() fail is the temporary folder, whatever the step.
  auto unusable = [&tmp, failure](unsigned failed, int error) {
    if (failure != nullptr)
      *failure = failure_of_errno(FailureOperation::kUseTemporaryFolder,
                                  without_trailing_separator(tmp), error);
    return failed;
  };
  if (code != 0) return unusable(code, FS::GetLastFailure().error);
  std::vector<std::wstring> missing;
  Failure cause;
  code = planDirectoryTree(
      tmp, [](const std::wstring&) { return kPathNone; }, missing, &cause);
  if (code != 0) return unusable(code, cause.error);
  if (!missing.empty()) return 0;
  if (!FS::MayCreateIn(tmp))
    return unusable(error_codes::kPathNotFound, FS::GetLastFailure().error);
  PathStatus status;
  if (FS::GetPathStatus(tmp, true, status)) device = status.device;
  return 0;
}

template <class FS>
unsigned BasicRollback<FS>::makeBackupDirectoryTree(const std::wstring& dir, Failure* failure) {
  std::wstring path = without_trailing_separator(dir);
  if (path.empty() || isDiskRoot(path) || FS::IsDirectory(path)) return 0;
  if (FS::CreateDirectory(path) == 0) return 0;
  // The backup tree lies in the temporary folder.
  if (failure != nullptr)
    *failure = failure_of_errno(FailureOperation::kUseTemporaryFolder, FS::GetLastFailure().path,
                                FS::GetLastFailure().error);
  return error_codes::kPathNotFound;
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
  // The files the run made go first, so that on a full file system the
  // originals find the room they had. A recorded path goes only while it
  // holds a file the run wrote: someone else's file there stays.
  for (const std::wstring& name : set.temporaries) FS::DeleteFile(name);
  for (const std::wstring& file : set.newFiles) removeRunFile(file);

  // The run's own files at the places of saved originals go too, before any
  // original comes back: on a full file system an original restored early
  // needs the room that the run's copy of a later one still holds (copies
  // on several lanes make the order of that room's use unpredictable).
  if (!set.target.empty() && !set.backupDir.empty()) removeRunFiles(set.target, set.backupDir);
  for (const auto& stray : set.strays) removeRunFile(stray.second);

  bool restored = true;
  if (!set.target.empty() && !set.backupDir.empty())
    restored = rollbackFiles(set.target, set.backupDir);
  for (const auto& [stray, path] : std::map<std::wstring, std::wstring>(set.strays))
    if (restore(stray, path)) set.strays.erase(stray);
  if (!set.strays.empty()) restored = false;
  // The further names of originals: each is back in place by now, or whole
  // in the backup directory.
  if (!set.linkDir.empty()) removeDirectoryTree(set.linkDir);
  // The directories the run made, inner first; one that holds something
  // that is not the run's stays with it.
  for (auto dir = set.newDirs.rbegin(); dir != set.newDirs.rend(); ++dir)
    FS::RemoveEmptyDirectory(*dir);
  // An original that did not go back lives on only in the backup directory.
  if (!set.backupDir.empty()) {
    if (restored)
      removeDirectoryTree(set.backupDir);
    else
      set.backupKept = true;
  }
  return code;
}

template <class FS>
void BasicRollback<FS>::stop() {
  if (m_sets.empty() || m_sets.back().closed) return;
  BackupSet& set = m_sets.back();
  set.closed = true;
  for (const std::wstring& name : set.temporaries) FS::DeleteFile(name);
  removeDirectoryTree(set.backupDir);
  if (!set.linkDir.empty()) removeDirectoryTree(set.linkDir);
}

template <class FS>
template <class OnFile>
bool BasicRollback<FS>::forEachSaved(const std::wstring& target, const std::wstring& backup,
                                     OnFile&& onFile) {
  // A folder of the backup tree that cannot be read may hold originals: the
  // walk does not answer true for it, so that the backup is kept.
  std::vector<std::wstring> names;
  if (FS::ListDirectory(without_trailing_separator(backup), names) != 0) return false;
  bool all = true;
  for (const std::wstring& name : names) {
    const std::wstring saved = backup + name;
    if (isOwnTemporary(saved)) continue;
    const std::wstring place = target + name;
    if (FS::GetPathKind(saved) == kPathDirectory) {
      if (!forEachSaved(place + kPathSeparator, saved + kPathSeparator, onFile)) all = false;
    } else if (!onFile(saved, place)) {
      all = false;
    }
  }
  return all;
}

template <class FS>
bool BasicRollback<FS>::rollbackFiles(const std::wstring& target, const std::wstring& backup) {
  return forEachSaved(target, backup, [this](const std::wstring& saved, const std::wstring& path) {
    return restore(saved, path);
  });
}

template <class FS>
void BasicRollback<FS>::removeRunFiles(const std::wstring& target, const std::wstring& backup) {
  forEachSaved(target, backup, [this](const std::wstring&, const std::wstring& path) {
    removeRunFile(path);
    return true;
  });
}

template <class FS>
void BasicRollback<FS>::removeRunFile(const std::wstring& path) {
  PathStatus status;
  if (m_sets.empty() || !FS::GetPathStatus(path, false, status) || status.kind == kPathDirectory)
    return;
  if (m_sets.back().written.contains(status.device, status.inode)) FS::DeleteFile(path);
}

template <class FS>
bool BasicRollback<FS>::restore(const std::wstring& backup, const std::wstring& path) {
  // An original copied into the backup tree that the run never replaced is
  // still in place: its copy is all that goes.
  const auto copied = m_sets.back().copiedInPlace.find(backup);
  if (copied != m_sets.back().copiedInPlace.end()) {
    PathStatus here;
    if (FS::GetPathStatus(path, false, here) && here.device == copied->second.device &&
        here.inode == copied->second.inode) {
      FS::DeleteFile(backup);
      return FS::IsMissing(backup);
    }
    // The original itself comes back by its further name, with every other
    // name it has; its copy is then of no more use.
    if (!copied->second.link.empty() && !FS::IsDirectory(path) &&
        FS::RenameFile(copied->second.link, path) == 0) {
      FS::DeleteFile(backup);
      return FS::IsMissing(backup);
    }
  }
  // mv would move the original into a directory standing at its place.
  if (FS::IsDirectory(path)) return false;
  if (rollback_detail::onOneFileSystem<FS>(backup, folder_of(path))) {
    // One rename replaces the run's file with the original.
    FS::MoveFile(backup, path);
  } else {
    // The run's file goes first: it holds room the original may need.
    if (FS::GetPathKind(path) != kPathNone) FS::DeleteFile(path);
    std::wstring stranded;
    moveAcross(backup, path, stranded);
    if (!stranded.empty()) {
      // Whole, beside its place, under a temporary name: back into the
      // backup tree, where a kept backup is looked for.
      std::wstring again;
      moveAcross(stranded, backup, again);
      if (!again.empty()) m_sets.back().strays[again] = path;
      return false;
    }
  }
  // The move's result says little (only one exit status of mv counts as
  // failure); what is still in the backup tree (or may be: its status cannot
  // be read) did not go back.
  if (FS::IsMissing(backup)) return true;
  if (FS::GetPathKind(path) != kPathNone && !FS::IsDirectory(path)) FS::DeleteFile(path);
  return false;
}

template <class FS>
unsigned BasicRollback<FS>::removeDirectoryTree(const std::wstring& dir) {
  std::wstring path = without_trailing_separator(dir);
  if (path.empty() || isDiskRoot(path)) return 0;
  // The policy's removal takes the files below as well and never follows a
  // link (several threads for a large tree), so no walk is needed first.
  FS::RemoveDirectory(path);
  return 0;
}

extern template class BasicRollback<FileSystem>;
