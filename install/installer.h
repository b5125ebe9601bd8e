// The installation run: copies every entry of the opened kit into the target
// directory, backing up what it replaces and undoing everything on a failure
// or a cancellation.
//
// One installation into a folder at a time: before its first change the run
// makes the target directory (recording only what it really made) and takes
// an exclusive advisory lock on it (platform/fs_extra.h, FolderLock), held to
// its end, rollback included. The directory is made first and locked then,
// because a missing one cannot be locked: a run that finds the lock taken
// publishes (0, "IDS_WAIT_TARGET" text, 0) with the waiting flag and tries
// again every kLockPollMs; once it holds the lock it checks that the
// target's path still names the directory it locked (the other run's
// rollback may have removed it meanwhile) and otherwise makes and locks it
// again. A cancellation while it waits rolls back what it made (at most the
// target's missing directories, made while the other run rolled back) and
// publishes 1223. Where no lock can be had (no read permission on the
// directory, a file system without locks) the run goes on without one. An
// empty kit changes nothing and takes no lock.
//
// For each entry in kit order the run publishes (0, path, i * 100 / n), skips
// the entry when a regular file (or a link to one) as new as the kit's or
// newer stands at its path, stops with 87 when a directory (or a link to
// one) stands there whatever its date, moves anything else there into the
// backup tree, creates the missing directories and copies the entry: where
// nothing stands at its path any more, into a file without a name in the
// entry's own directory, named once it is whole and dated; otherwise (or
// where the file system makes no such file) under a temporary name there
// (kTemporaryPrefix), dated, then renamed into place in one step. Either way
// the entry's path never holds a part-written file, not even after the
// process was killed or the machine stopped. After the last
// entry it discards the backups, publishes
// (0, "IDS_INSTALL_FINISH" text, 100) and pauses so the finished state is
// seen. A failure publishes (code, "IDS_INSTALL_ERROR" text, percentage
// reached) first and then rolls back. A cancellation, looked at after each
// entry handed to a copy, rolls back first and then publishes (1223, "IDS_CANCEL_FINISH"
// text, percentage reached). Either way every state the wizard waits for is
// published, so its progress loop always ends.
//
// No data loss: an existing file that cannot be moved into the backup tree
// stops the run; it is never overwritten. A file the run did not back up is
// never replaced: a name that was free when its entry was decided is taken
// only where it is still free (a link, or a rename that replaces nothing),
// and a file that replaces an original is renamed over it only while that
// original stands there. When the name is taken at that moment (by someone
// else's program), the entry is decided again for what now stands there:
// kept when it is as new or newer, backed up first otherwise. A file this run wrote is never
// backed up as an original, under whatever name it is met again (a link in
// the path, a file system that ignores letter case). A directory where a kit
// file must go is never moved or backed up: the run stops with 87 and rolls
// back. An entry name that breaks the rules of install/entry_names.h stops
// the run before anything is done for it: with 13 (damaged kit data) when the
// kit reader would refuse it or the locale's encoding cannot spell it exactly
// (as Cyrillic names in the C locale), with 87 when a part of it, or the path
// it makes below the target, is longer than the system takes. The target's
// "." and ".." parts below its last existing directory are resolved by their
// text first (normalize_new_path), so that only directories the run makes are
// recorded, and removed by a rollback.
//
// Copies run in lanes (install/copy_lanes.h): the worker decides, backs up
// and records every entry in kit order and publishes its state, then hands
// the making of the new file, the copy into it, its naming (a link, or a
// rename of the temporary name) and the record of the written file's
// identity (taken before it is named) to a lane; all entries of one
// directory go to one lane. The decisions and codes are those of a serial
// run: a name that a copy under way will give a file is not looked at
// before that copy has ended. An entry whose name (by the identity of its
// directory, letters folded) repeats one still being copied waits for that
// copy before it is decided; a missing directory whose first missing part
// is such a name waits for it before anything is made; the directories the
// run makes count among the names met; and a link at an entry's path
// is looked through only once every copy under way has ended. A copy that fails in a lane stops the
// run before the next entry; a failure or a cancellation waits for every copy
// handed over, then rolls back as a serial run does. TOLM8_COPY_THREADS
// (read once per run; default the online cores, at most 4) sets the lanes; 1
// copies on the worker itself, with no thread.
//
// A dry run (RunMode::kDryRun) goes through the same loop and takes every
// decision there as the run would, with the same codes and published
// states, but writes nothing: no backup directory, no directory, no file,
// no lock. What the run would have made it keeps in a plan: the
// directories it would make (the target's too, planDirectoryTree of the
// rollback), and under each name met the entry whose copy would stand
// there, so that an entry met again under the very same name (directly or
// through a link in the path), or a directory to be made where a copy would
// stand, is decided on what the run would find. Names that differ in letter
// case only are planned as two files, as a file system that keeps letter
// case holds them. It checks beforehand what a write would be refused for:
// the temporary directory for the backups, and each existing directory
// where a file would be created or replaced (may_create_in); a refused one
// stops it with the code of the write that would fail. The counts and the
// actions it reports are the run's.
//
// BasicInstaller is a template over the kit reader (InstallData in the product:
// public |entries| with |name| and |lastWriteTime|, and copyTo(index, handle,
// block, size), safe on several threads) and the file-system policy. Runs on
// the worker thread; one run per object.
// Installer, the product's instantiation, pauses kFinishPauseMs after a
// success unless constructed with another pause (a dry run never pauses).
#pragma once

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwctype>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "install/copy_lanes.h"
#include "install/entry_names.h"
#include "install/install_data.h"
#include "install/install_process_data.h"
#include "install/kit_format.h"
#include "install/rollback.h"
#include "platform/file_system.h"
#include "platform/fs_extra.h"
#include "platform/path_change.h"
#include "platform/path_parts.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "resources/resources.h"

// How long the finished state stays on screen before the worker ends.
constexpr int kFinishPauseMs = 1000;
// How often a run that waits for another one into its target tries the lock.
constexpr int kLockPollMs = 20;

// What run() does: install, or decide everything and write nothing.
enum class RunMode { kInstall, kDryRun };

template <class Kit, class FS>
class BasicInstaller {
 public:
  // |finishPauseMs|: the pause after publishing the finished state.
  explicit BasicInstaller(int finishPauseMs = kFinishPauseMs, RunMode mode = RunMode::kInstall)
      : m_finishPauseMs(finishPauseMs), m_dryRun(mode == RunMode::kDryRun) {}
  BasicInstaller(const BasicInstaller&) = delete;
  BasicInstaller& operator=(const BasicInstaller&) = delete;

  // Installs the kit of |data| into its target. 0 on success, otherwise the
  // code of the failure, or 1223 after a cancellation. A record without kit
  // fails with 87 (published); a null |data| returns 87 and publishes
  // nothing. Every run that got a record ends by storing its outcome there
  // (entries copied and kept, the action of every entry decided, a backup
  // directory a rollback had to keep). A dry run returns and publishes what
  // the run would, and its outcome counts what the run would copy and keep.
  // |data| must outlive the call.
  unsigned run(BasicInstallProcessData<Kit>* data);

  // True when the entry dated |time| must be installed over what is at
  // |path|: anything but a regular file (or a link to one) whose last-write
  // time (whole seconds) is as new or newer. A directory there is true too:
  // the run then stops. The date comes from the path's status: nothing is
  // opened, so a file that may not be read keeps its date, and a pipe or a
  // device at |path| never blocks the run.
  bool compareFiles(const std::wstring& path, const _FILETIME& time);

  // Publishes |code| with the error text and |percent|, rolls back, and
  // returns |code|. |failure| (what failed, where, why) goes into the
  // outcome beside it; a copy that failed in a lane brings its own.
  unsigned stopOnError(unsigned code, unsigned long percent, const Failure& failure = Failure());

  const BasicRollback<FS>& rollback() const { return m_rollback; }
  // Entries copied and entries kept (as new or newer) so far by run().
  unsigned long installedCount() const { return m_installed.load(); }
  unsigned long keptCount() const { return m_kept.load(); }

 private:
  static uint64_t ticks(const _FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  }

  // Stores the outcome in the record and passes |code| on: the last step of
  // every run.
  unsigned finish(unsigned code);

  // The block of one copy: as large as the kit reader's.
  static constexpr uint32_t kCopyBlockSize = 1048576;
  static constexpr unsigned long kNoCopy = ~0ul;
  // How often one copy decides again for a name taken at the moment of its
  // naming before it gives up (87).
  static constexpr int kPlaceAttempts = 8;

  // The directory of copies: its path, and a handle that names it
  // (FS::OpenDirectory) for the files without a name made and named in it,
  // or the invalid handle where there is none (its copies then take
  // temporary names). Shared by the copies of its entries; closed with the
  // last of them.
  struct CopyDirectory {
    std::wstring path;
    void* handle = kInvalidHandle;
    explicit CopyDirectory(std::wstring directory) : path(std::move(directory)) {}
    ~CopyDirectory() {
      if (handle != kInvalidHandle) FS::CloseHandle(handle);
    }
    CopyDirectory(const CopyDirectory&) = delete;
    CopyDirectory& operator=(const CopyDirectory&) = delete;
  };

  // One entry's copy, handed to a lane: its directory and its path, and what
  // it may replace there: nothing (|occupied| false), or the file of
  // identity (|device|, |inode|), which stays until the copy replaces it.
  // A lane that decides the entry again updates them.
  struct CopyTask {
    unsigned long index;
    std::shared_ptr<const CopyDirectory> directory;
    std::wstring path;
    bool occupied;
    uint64_t device;
    uint64_t inode;
  };
  using Lanes = CopyLanes<CopyTask>;

  // What the entry dated |time| does about |here|, the status of |path|
  // itself (lstat; kind kPathNone when nothing is there): kCreate where
  // nothing is; kKeep for a regular file (or a link to one) as new or newer;
  // kRefuse for a directory (or a link to one), which stops the run with 87;
  // kReplace for anything else. A link is looked through; anything else is
  // judged from |here| alone. The one decision of the run and the dry run.
  PathChange decide(const std::wstring& path, const PathStatus& here, const _FILETIME& time);

  // Makes the target directory and takes its lock, waiting while another
  // run holds it: 0, 1223 when cancelled meanwhile, or the code of the
  // failure, its cause in |failure|.
  unsigned takeTarget(BasicInstallProcessData<Kit>* data, const std::wstring& target,
                      Failure& failure);
  // The directory |path| for the copies handed over in it: with its handle
  // while files without a name are made (none where it cannot be opened:
  // its copies then take temporary names).
  std::shared_ptr<const CopyDirectory> openCopyDirectory(const std::wstring& path) {
    auto directory = std::make_shared<CopyDirectory>(path);
    void* handle = kInvalidHandle;
    if (m_unnamed.load(std::memory_order_relaxed) && FS::OpenDirectory(path, handle) == 0)
      directory->handle = handle;
    return directory;
  }
  // What the loop over the entries carries from one entry to the next.
  struct EntryWalk;
  // An entry's name in the walk's name table: the entry whose copy was last
  // handed over under it (kNoCopy: none), to be set to the entry once its
  // copy is handed over or planned; that entry as it was when the name was
  // met; and whether the name was met for the first time.
  struct NameSlot {
    unsigned long* copy;
    unsigned long previous;
    bool first;
  };
  // The entries of run() once the lanes exist.
  unsigned runEntries(BasicInstallProcessData<Kit>* data, Kit* kit, const std::wstring& target);
  // The steps of one entry at |path| (|percent| reached). Each gives 0 to go
  // on, or the code the run ends with, its state already published.
  // The directory the entry needs, made (planned in a dry run) where it is
  // missing, unless it is the previous entry's.
  unsigned enterDirectory(EntryWalk& walk, const std::wstring& path, unsigned long percent);
  unsigned planDirectory(EntryWalk& walk, std::wstring directory, unsigned long percent);
  unsigned makeDirectory(EntryWalk& walk, std::wstring directory, unsigned long percent);
  // The missing directory |directory| and those above it: made, met as
  // names, and examined once made (into |dir|).
  unsigned makeMissingDirectories(EntryWalk& walk, const std::wstring& directory,
                                  unsigned long percent, PathStatus& dir);
  // The first missing part of the way to |directory| may be a name that a
  // copy under way is giving a file: waits for that copy, as a serial run
  // would meet that file there.
  void waitForCopyOnTheWay(EntryWalk& walk, const std::wstring& directory);
  // The entry's key in the name table, for its last part |leaf| in the
  // walk's directory. A name that repeats one still being copied waits for
  // that copy.
  NameSlot meetName(EntryWalk& walk, std::wstring_view leaf);
  // What stands at |path| for the entry of |name|, into |here|.
  unsigned lookAt(EntryWalk& walk, const std::wstring& path, const NameSlot& name,
                  unsigned long percent, PathStatus& here);
  // The status of |path| itself (kind kPathNone where nothing is): 0 or the
  // code of the look-up.
  static unsigned lookUp(const std::wstring& path, PathStatus& here) {
    const unsigned looked = FS::LookUpPath(path, false, here);
    if (looked == install_codes::kNotFound) here.kind = kPathNone;
    return looked == install_codes::kNotFound ? 0u : looked;
  }
  // An entry to be created or replaced in a dry run: its writing checked,
  // counted and planned under its name.
  unsigned planCopy(EntryWalk& walk, unsigned long index, const std::wstring& path,
                    const PathStatus& here, const NameSlot& name, unsigned long percent);
  // An entry to be created or replaced: what stands there backed up, the
  // new file recorded, and its copy handed to the lane of its directory.
  unsigned handOver(EntryWalk& walk, unsigned long index, std::wstring path, const PathStatus& here,
                    const NameSlot& name, unsigned long percent);
  // The end of a loop that went through every entry: the copies' end, a
  // late cancellation, or the finished state.
  unsigned endEntries(BasicInstallProcessData<Kit>* data);
  // In a dry run: the entry whose copy the run would have put at |path| by
  // now, met under its name with the very same last part (a name that
  // differs in letter case only is another file where letter case counts),
  // or kNoCopy.
  unsigned long plannedCopyAt(const Kit& kit, const std::wstring& path, unsigned long copy) const;
  // What the run would have put at |path| by now that is not there
  // (kPathNone: what is there now stands).
  PathKind plannedAt(EntryWalk& walk, const std::wstring& path) const;
  // stopOnError with the code and the entry of the copy that failed in a lane.
  unsigned stopOnLaneFailure();
  // Rolls back after a cancellation (every copy handed over has ended) and
  // publishes 1223 at |percent|.
  unsigned cancel(unsigned long percent);
  unsigned long percentOf(unsigned long index) const {
    return static_cast<unsigned long>(static_cast<uint64_t>(index) * 100 / m_count);
  }

  // Copies the entry of |task| into its path: as a file without a name where
  // nothing stands there (|occupied| false) and the system allows it,
  // otherwise under a temporary name in its directory, renamed into place.
  // A temporary name left by a failure is recorded for the rollback. These
  // and the steps below give the cause of a failure in |failure|.
  unsigned copyIntoPlace(Kit& kit, CopyTask& task, unsigned char* block, Failure& failure);
  // The copy as a file without a name, named once whole: 0, a code, or
  // kTryNamed when this copy must take a temporary name instead.
  unsigned copyUnnamed(Kit& kit, CopyTask& task, unsigned char* block, Failure& failure);
  static constexpr unsigned kTryNamed = ~0u;
  // How the naming of a file without a name ended: it took its name; the
  // entry was kept after all; what now stands there must be replaced, which
  // takes a temporary name; or it failed.
  enum class LinkOutcome { kNamed, kKept, kMustReplace, kFailed };
  // Gives the whole, dated file |out| the path of |task| by a link, which
  // never replaces anything: a name taken meanwhile is decided again.
  // |code| is 0, or the code of the failure (kFailed).
  LinkOutcome linkUnnamed(Kit& kit, CopyTask& task, void* out, unsigned& code, Failure& failure);
  // Renames the whole, dated copy |temporary| to the path of |task|, over
  // nothing or over the file it may replace alone. 0 (|placed| tells whether
  // it took the name, or the entry was kept after all), or a code.
  unsigned placeNamed(Kit& kit, CopyTask& task, const std::wstring& temporary,
                      const std::pair<uint64_t, uint64_t>& identity, bool& placed,
                      Failure& failure);
  // The entry's path was taken by something other than what its entry was
  // decided on, at the moment of its naming: decides again for what stands
  // there now, and backs it up when it must be replaced (updating |task|
  // and the entry's action). 0 with |change|, or the code that stops the
  // run.
  unsigned decideAgain(Kit& kit, CopyTask& task, PathChange& change, Failure& failure);
  // Both ways' writing: the entry of |task| into the new file |out|, whose
  // identity is then recorded as the run's (and given in |identity|) while
  // the file has no final name yet, so that no entry can meet it there
  // unrecorded. 0 or the code of the copy (or of reading the identity); |out|
  // stays open.
  unsigned writeAndRecord(Kit& kit, const CopyTask& task, void* out, unsigned char* block,
                          std::pair<uint64_t, uint64_t>& identity, Failure& failure);
  // |operation| on |path| failed with the cause the policy has just kept.
  static Failure causeAt(FailureOperation operation, const std::wstring& path) {
    return failure_of_errno(operation, path, FS::GetLastFailure().error);
  }
  // A folder stands at |path|, where a kit file must go.
  static Failure folderAt(const std::wstring& path) {
    return failure_for_reason(FailureOperation::kReplaceFile, FailureReason::kIsADirectory, path,
                              EISDIR);
  }
  // Someone else's file came to stand at |path| while the run was choosing it.
  static Failure takenAt(const std::wstring& path) {
    return failure_of_errno(FailureOperation::kReplaceFile, path, EBUSY);
  }
  // The cause of the failed copy of entry |index|, for stopOnError.
  void keepLaneFailure(unsigned long index, Failure failure) {
    std::lock_guard<std::mutex> lock(m_laneFailureLock);
    m_laneFailures.emplace(index, std::move(failure));
  }
  // The cause of the name fault |fault| of the entry |name| at |path|: a
  // name too long for the system, or damaged kit data.
  static Failure nameFailure(kit::NameFault fault, const std::wstring& path,
                             const std::wstring& name) {
    if (fault == kit::NameFault::kPartTooLong || fault == kit::NameFault::kPathTooLong)
      return failure_for_reason(FailureOperation::kCreateFile, FailureReason::kNameTooLong, path,
                                ENAMETOOLONG);
    Failure damaged =
        failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, path);
    damaged.entry = name;
    return damaged;
  }
  // Appends |name| to |key| with its letters in lower case.
  template <class Key>
  static void appendFolded(Key& key, std::wstring_view name);
  // The identity part of a name's key: a directory's device and inode.
  static std::wstring identityKey(const PathStatus& dir) {
    return std::to_wstring(dir.device) + L':' + std::to_wstring(dir.inode) + L'/';
  }
  // The same for a directory that a dry run would make: its path.
  static std::wstring plannedKey(const std::wstring& dir) { return L'+' + dir + L'/'; }
  // The identity part for the directory |dir| in a dry run: planned, or
  // there (false when it cannot be examined).
  bool planKeyOf(const std::wstring& dir, std::wstring& key) const {
    if (m_plannedDirs.count(dir) != 0) {
      key = plannedKey(dir);
      return true;
    }
    PathStatus status;
    if (!FS::GetPathStatus(dir, true, status)) return false;
    key = identityKey(status);
    return true;
  }
  // A dry run's checks before the entry at |path| in |directory| is created
  // or replaced (|here| what stands there): 0, or the code of the write that
  // the run would see refused, with its cause in |failure|.
  unsigned checkWrite(const std::wstring& directory, bool planned, const PathStatus& here,
                      const std::wstring& path, Failure& failure);

  BasicRollback<FS> m_rollback;
  BasicInstallProcessData<Kit>* m_data = nullptr;
  FolderLock m_lock;
  // The target directory when takeTarget() made it; empty otherwise.
  std::wstring m_madeTarget;
  // Counted by the lanes as their copies take their names.
  std::atomic<unsigned long> m_installed{0};
  // Files without a name are tried until the file system or the system
  // turns them down once.
  std::atomic<bool> m_unnamed{true};
  // Counted by the worker, and by a lane that decides an entry again.
  std::atomic<unsigned long> m_kept{0};
  int m_finishPauseMs;
  const bool m_dryRun;
  // What each entry did (or would do), by kit index.
  std::vector<PathChange> m_changes;
  // A dry run's plan: the directories it would make, the last directory
  // whose writing was checked and its answer, and the temporary directory's
  // device.
  std::unordered_set<std::wstring> m_plannedDirs;
  std::wstring m_checkedDirectory;
  bool m_checkedWritable = false;
  int m_checkedError = 0;
  uint64_t m_tempDevice = 0;
  std::unique_ptr<unsigned char[]> m_block;
  unsigned long m_count = 0;
  // The lanes of the current run; none outside run().
  std::unique_ptr<Lanes> m_lanes;
  // The cause of the failure that stopped the run (worker only), and those
  // of the copies that failed in lanes, by entry (under their lock).
  Failure m_failure;
  std::mutex m_laneFailureLock;
  std::map<unsigned long, Failure> m_laneFailures;
};

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::run(BasicInstallProcessData<Kit>* data) {
  m_data = data;
  if (data == nullptr) return install_codes::kInvalidParameter;
  Kit* kit = nullptr;
  std::wstring target;
  data->get(kit, target);
  if (kit == nullptr) return stopOnError(install_codes::kInvalidParameter, 0);
  target = normalize_new_path(target, &FS::GetPathKind);
  const unsigned long count = static_cast<unsigned long>(kit->entries.size());
  m_count = count;
  m_changes.assign(count, PathChange::kRefuse);

  Failure cause;
  unsigned code = m_dryRun ? m_rollback.checkStart(target, m_tempDevice, &cause)
                           : m_rollback.start(target, &cause);
  if (code != 0) return stopOnError(code, 0, cause);

  // An empty kit changes nothing, so it neither makes nor locks the target.
  if (count != 0 && m_dryRun) {
    std::vector<std::wstring> missing;
    code = m_rollback.planDirectoryTree(
        target, [](const std::wstring&) { return kPathNone; }, missing, &cause);
    if (code != 0) return stopOnError(code, 0, cause);
    m_plannedDirs.insert(missing.begin(), missing.end());
  } else if (count != 0) {
    code = takeTarget(data, target, cause);
    if (code == install_codes::kCancelled) return cancel(0);
    if (code != 0) return stopOnError(code, 0, cause);
  }
  if (!m_dryRun) m_rollback.expectFiles(count);
  // A dry run copies nothing: no lanes, no block.
  const unsigned threads = count == 0 || m_dryRun ? 1u : copy_thread_count();
  // One block for a serial run; with lanes, each lane has its own.
  if (count != 0 && threads == 1 && !m_block && !m_dryRun)
    m_block.reset(new unsigned char[kCopyBlockSize]);
  m_lanes.reset(new Lanes(threads, count, kCopyBlockSize, m_block.get(),
                          [this, kit](CopyTask& task, unsigned char* block, bool abandoned) {
                            if (abandoned) return 0u;
                            Failure failure;
                            const unsigned failed = copyIntoPlace(*kit, task, block, failure);
                            if (failed != 0) keepLaneFailure(task.index, std::move(failure));
                            return failed;
                          }));
  code = runEntries(data, kit, target);
  // The lanes end (every copy handed over has ended by now) before the run,
  // and the lock goes once the run has ended or rolled back: the finish
  // pause keeps no other run waiting.
  m_lanes.reset();
  m_lock.release();
  if (code == 0 && m_finishPauseMs > 0 && !m_dryRun) Sleep(m_finishPauseMs);
  return code;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::takeTarget(BasicInstallProcessData<Kit>* data,
                                             const std::wstring& target, Failure& failure) {
  const std::wstring dir = without_trailing_separator(target);
  if (dir.empty()) return 0;
  bool waiting = false;
  // The directory vanishes or changes under the lock only when another run
  // rolls back meanwhile: a few rounds at most.
  for (int moved = 0;;) {
    const size_t made = m_rollback.backupSets().back().newDirs.size();
    unsigned code = m_rollback.makeDirectoryTree(dir, &failure);
    if (code != 0) return code;
    const std::vector<std::wstring>& newDirs = m_rollback.backupSets().back().newDirs;
    if (newDirs.size() > made && newDirs.back() == dir) m_madeTarget = dir;
    switch (FS::LockFolder(m_lock, dir)) {
      case FolderLock::kLocked:
      case FolderLock::kUnavailable: return 0;
      case FolderLock::kMoved:
        if (++moved == 100) {
          failure = failure_of_errno(FailureOperation::kCreateFolder, dir, ENOENT);
          return install_codes::kPathNotFound;
        }
        continue;
      case FolderLock::kBusy: break;
    }
    if (!waiting) {
      data->setWaitingState(LoadResString("IDS_WAIT_TARGET"));
      waiting = true;
    }
    if (data->isCancelled()) return install_codes::kCancelled;
    Sleep(kLockPollMs);
  }
}

template <class Kit, class FS>
struct BasicInstaller<Kit, FS>::EntryWalk {
  explicit EntryWalk(Kit* walkedKit) : kit(walkedKit) {}
  Kit* kit;
  // The directory of the previous entry, its identity, whether this run
  // made it, its lane, and the directory of its copies once one was handed
  // over in it.
  std::wstring directory;
  std::wstring identity;
  bool made = false;
  size_t lane = 0;
  std::shared_ptr<const CopyDirectory> copyDirectory;
  // Every name met so far, by the identity of its directory and its name
  // with letters folded (so that a link in the path or a file system that
  // ignores letter case cannot hide a repetition), each with the entry whose
  // copy was last handed over under it (kNoCopy: none; the directories the
  // run makes are names met too). The names are kept in one arena that goes
  // at once with the run, not key by key.
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_map<std::pmr::wstring, unsigned long> met{&arena};
  // The lane of every directory met, by its identity.
  std::unordered_map<std::wstring, size_t> laneOf;

  // The key of the name |leaf| in the directory of identity |dir|.
  std::pmr::wstring keyOf(const std::wstring& dir, std::wstring_view leaf) {
    std::pmr::wstring key(&arena);
    key.reserve(dir.size() + leaf.size());
    key.append(dir);
    appendFolded(key, leaf);
    return key;
  }
};

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::runEntries(BasicInstallProcessData<Kit>* data, Kit* kit,
                                             const std::wstring& target) {
  EntryWalk walk(kit);
  walk.met.reserve(m_count + m_count / 8);
  const size_t targetBytes = narrow_lib(target).size();
  for (unsigned long i = 0; i < m_count; ++i) {
    // A copy that failed in a lane stops the run before the next entry.
    if (m_lanes->failed()) return stopOnLaneFailure();
    const unsigned long percent = percentOf(i);
    std::wstring path = target;
    path += kit->entries[i].name;
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(target.size()), path.end(),
                 kBadPathSeparator[0], kPathSeparator[0]);
    data->setInstallState(0, path, static_cast<int>(percent));

    const kit::NameFault fault = kit::entry_name_fault(kit->entries[i].name, targetBytes);
    if (fault != kit::NameFault::kNone)
      return stopOnError(kit::entry_name_code(fault), percent,
                         nameFailure(fault, path, kit->entries[i].name));
    unsigned code = enterDirectory(walk, path, percent);
    if (code != 0) return code;
    const NameSlot name = meetName(walk, leaf_view(path));
    PathStatus here;
    code = lookAt(walk, path, name, percent, here);
    if (code != 0) return code;

    const PathChange change = decide(path, here, kit->entries[i].lastWriteTime);
    m_changes[i] = change;
    switch (change) {
      case PathChange::kKeep: ++m_kept; continue;
      case PathChange::kRefuse:
        // A directory (or a link to one) is left in place, whatever its date.
        return stopOnError(install_codes::kInvalidParameter, percent, folderAt(path));
      case PathChange::kCreate:
      case PathChange::kReplace: break;
    }
    code = m_dryRun ? planCopy(walk, i, path, here, name, percent)
                    : handOver(walk, i, std::move(path), here, name, percent);
    if (code != 0) return code;

    if (data->isCancelled()) {
      // The copies under way end first; one that failed meanwhile is the
      // run's error.
      m_lanes->drain();
      if (m_lanes->failed()) return stopOnLaneFailure();
      return cancel(percent);
    }
  }
  return endEntries(data);
}

// Kits list the files of one directory together: a directory made or found
// for the previous entry is not looked at again (nor copied: it is compared
// in place). Nothing of the run removes a directory, so it is still there. A
// missing directory is made before the entry is decided: nothing can be in
// it to keep or to save.
template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::enterDirectory(EntryWalk& walk, const std::wstring& path,
                                                 unsigned long percent) {
  const std::wstring_view folder = folder_view(path);
  if (folder == walk.directory) return 0;
  std::wstring directory(folder);
  return m_dryRun ? planDirectory(walk, std::move(directory), percent)
                  : makeDirectory(walk, std::move(directory), percent);
}

// The directories the run would make are planned, and met as names.
template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::planDirectory(EntryWalk& walk, std::wstring directory,
                                                unsigned long percent) {
  std::vector<std::wstring> missing;
  Failure cause;
  const unsigned code = m_rollback.planDirectoryTree(
      directory, [this, &walk](const std::wstring& path) { return plannedAt(walk, path); }, missing,
      &cause);
  if (code != 0) return stopOnError(code, percent, cause);
  for (const std::wstring& made : missing) {
    std::wstring parentKey;
    if (planKeyOf(folder_of(made), parentKey))
      walk.met.emplace(walk.keyOf(parentKey, leaf_view(made)), kNoCopy);
    m_plannedDirs.insert(made);
  }
  if (!planKeyOf(directory, walk.identity))
    return stopOnError(install_codes::kPathNotFound, percent,
                       causeAt(FailureOperation::kCreateFolder, directory));
  walk.made = m_plannedDirs.count(directory) != 0;
  walk.directory = std::move(directory);
  return 0;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::makeDirectory(EntryWalk& walk, std::wstring directory,
                                                unsigned long percent) {
  walk.copyDirectory.reset();
  PathStatus dir;
  walk.made = !m_madeTarget.empty() && directory == m_madeTarget;
  if (!FS::GetPathStatus(directory, true, dir) || dir.kind != kPathDirectory) {
    const unsigned code = makeMissingDirectories(walk, directory, percent, dir);
    if (code != 0) return code;
  }
  walk.identity = identityKey(dir);
  walk.directory = std::move(directory);
  // A directory keeps its lane; a new one goes where the least waits.
  if (m_lanes->threaded()) {
    const auto lane = walk.laneOf.emplace(walk.identity, 0);
    if (lane.second) lane.first->second = m_lanes->leastLoaded();
    walk.lane = lane.first->second;
  }
  return 0;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::makeMissingDirectories(EntryWalk& walk,
                                                         const std::wstring& directory,
                                                         unsigned long percent, PathStatus& dir) {
  if (m_lanes->threaded() && m_lanes->busy()) waitForCopyOnTheWay(walk, directory);
  const std::vector<std::wstring>& newDirs = m_rollback.backupSets().back().newDirs;
  const size_t before = newDirs.size();
  Failure cause;
  const unsigned code = m_rollback.makeDirectoryTree(directory, &cause);
  // Each directory made is a name met in its parent.
  for (size_t n = before; n < newDirs.size(); ++n) {
    PathStatus parent;
    if (FS::GetPathStatus(folder_of(newDirs[n]), true, parent))
      walk.met.emplace(walk.keyOf(identityKey(parent), leaf_view(newDirs[n])), kNoCopy);
  }
  if (code != 0) return stopOnError(code, percent, cause);
  if (!FS::GetPathStatus(directory, true, dir) || dir.kind != kPathDirectory)
    return stopOnError(
        install_codes::kPathNotFound, percent,
        failure_of_errno(FailureOperation::kCreateFolder, directory,
                         FS::IsMissing(directory) ? ENOENT : FS::GetLastFailure().error));
  walk.made = newDirs.size() > before && newDirs.back() == directory;
  return 0;
}

template <class Kit, class FS>
void BasicInstaller<Kit, FS>::waitForCopyOnTheWay(EntryWalk& walk, const std::wstring& directory) {
  std::wstring part = directory;
  std::wstring above = folder_of(part);
  PathStatus status;
  bool found = false;
  while (!(found = FS::GetPathStatus(above, true, status)) && above != part) {
    part = above;
    above = folder_of(part);
  }
  if (!found || status.kind != kPathDirectory) return;
  const auto copying = walk.met.find(walk.keyOf(identityKey(status), leaf_view(part)));
  if (copying != walk.met.end() && copying->second != kNoCopy) m_lanes->waitFor(copying->second);
}

template <class Kit, class FS>
typename BasicInstaller<Kit, FS>::NameSlot BasicInstaller<Kit, FS>::meetName(
    EntryWalk& walk, std::wstring_view leaf) {
  const auto named = walk.met.emplace(walk.keyOf(walk.identity, leaf), kNoCopy);
  const NameSlot slot{&named.first->second, named.first->second, named.second};
  // A name that repeats one still being copied is decided on what that copy
  // leaves.
  if (!slot.first && slot.previous != kNoCopy && !m_dryRun) m_lanes->waitFor(slot.previous);
  return slot;
}

// One look at the path decides most entries: where nothing is, nothing can
// be newer and nothing needs saving. In a directory this run made, only the
// run can have put something, and only under a name it met. A dry run finds
// there what the run would have put: a directory, or the copy of an earlier
// entry, dated as that entry. A path whose status cannot be read cannot be
// decided: the run stops there, with the cause, for the file it was to
// create.
template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::lookAt(EntryWalk& walk, const std::wstring& path,
                                         const NameSlot& name, unsigned long percent,
                                         PathStatus& here) {
  unsigned code = 0;
  const unsigned long planned = m_dryRun ? plannedCopyAt(*walk.kit, path, name.previous) : kNoCopy;
  if (m_dryRun && m_plannedDirs.count(path) != 0) {
    here.kind = kPathDirectory;
  } else if (planned != kNoCopy) {
    here.kind = kPathFile;
    here.lastWrite = FileTimeToEpoch(walk.kit->entries[planned].lastWriteTime);
  } else if (!(walk.made && name.first) && (code = lookUp(path, here)) != 0) {
    return stopOnError(code, percent, causeAt(FailureOperation::kCreateFile, path));
  }
  // A link may lead to any file of the run: it is looked through once every
  // copy under way has ended.
  if (here.kind == kPathSymlink && m_lanes->threaded()) {
    m_lanes->drain();
    if ((code = lookUp(path, here)) != 0)
      return stopOnError(code, percent, causeAt(FailureOperation::kCreateFile, path));
  }
  return 0;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::planCopy(EntryWalk& walk, unsigned long index,
                                           const std::wstring& path, const PathStatus& here,
                                           const NameSlot& name, unsigned long percent) {
  Failure cause;
  const unsigned code = checkWrite(walk.directory, walk.made, here, path, cause);
  if (code != 0) return stopOnError(code, percent, cause);
  ++m_installed;
  *name.copy = index;
  return 0;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::handOver(EntryWalk& walk, unsigned long index, std::wstring path,
                                           const PathStatus& here, const NameSlot& name,
                                           unsigned long percent) {
  // Whatever else is there must be saved before anything is written over it.
  bool movedAway = false;
  if (here.kind != kPathNone) {
    bool saved = false;
    Failure cause;
    const unsigned code = m_rollback.storeRBFile(path, &movedAway, &saved, &cause);
    if (code != 0) return stopOnError(code, percent, cause);
    // Someone else's file at a name whose original was saved earlier in the
    // run: it cannot be saved as well, so it is not replaced.
    if (!saved && !m_rollback.wrote(here.device, here.inode))
      return stopOnError(install_codes::kInvalidParameter, percent, takenAt(path));
  }

  // Recorded before the file exists, so that a rollback removes it.
  if (here.kind == kPathNone) m_rollback.addRBFile(path);
  if (!walk.copyDirectory) walk.copyDirectory = openCopyDirectory(walk.directory);
  const bool occupied = here.kind != kPathNone && !movedAway;
  CopyTask task{index, walk.copyDirectory, std::move(path), occupied, here.device, here.inode};
  *name.copy = index;
  // All entries of one directory go to one lane, in kit order.
  m_lanes->submit(walk.lane, index, std::move(task));
  if (m_lanes->failed()) return stopOnLaneFailure();
  return 0;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::endEntries(BasicInstallProcessData<Kit>* data) {
  m_lanes->drain();
  if (m_lanes->failed()) return stopOnLaneFailure();
  // A cancellation during the last copies counts, as it would after the last
  // copy of a serial run.
  if (m_lanes->threaded() && m_count != 0 && data->isCancelled())
    return cancel(percentOf(m_count - 1));
  m_rollback.stop();
  finish(0);
  data->setInstallState(0, LoadResString("IDS_INSTALL_FINISH"), 100);
  return 0;
}

template <class Kit, class FS>
unsigned long BasicInstaller<Kit, FS>::plannedCopyAt(const Kit& kit, const std::wstring& path,
                                                     unsigned long copy) const {
  if (copy == kNoCopy) return kNoCopy;
  std::wstring name = kit.entries[copy].name;
  replace_all(name, kBadPathSeparator, kPathSeparator);
  return leaf_view(name) == leaf_view(path) ? copy : kNoCopy;
}

template <class Kit, class FS>
PathKind BasicInstaller<Kit, FS>::plannedAt(EntryWalk& walk, const std::wstring& path) const {
  if (m_plannedDirs.count(path) != 0) return kPathDirectory;
  std::wstring parentKey;
  if (!planKeyOf(folder_of(path), parentKey)) return kPathNone;
  const auto found = walk.met.find(walk.keyOf(parentKey, leaf_view(path)));
  if (found == walk.met.end() || plannedCopyAt(*walk.kit, path, found->second) == kNoCopy)
    return kPathNone;
  return kPathFile;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::cancel(unsigned long percent) {
  m_rollback.rollback(install_codes::kCancelled);
  finish(install_codes::kCancelled);
  m_data->setInstallState(install_codes::kCancelled, LoadResString("IDS_CANCEL_FINISH"),
                          static_cast<int>(percent));
  return install_codes::kCancelled;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::stopOnLaneFailure() {
  // stopOnError takes the code and the entry of the lane's failure.
  return stopOnError(install_codes::kInvalidParameter, 0);
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::copyIntoPlace(Kit& kit, CopyTask& task, unsigned char* block,
                                                Failure& failure) {
  if (!task.occupied && m_unnamed.load(std::memory_order_relaxed)) {
    const unsigned code = copyUnnamed(kit, task, block, failure);
    if (code != kTryNamed) return code;
  }
  // The temporary file is made open, with O_EXCL, by the lane that copies:
  // the entries of one directory are made, written and renamed on one thread.
  std::wstring temporary;
  void* out = kInvalidHandle;
  unsigned code = FS::CreateUniqueFile(task.directory->path, kTemporaryPrefix, temporary, out);
  if (code != 0) {
    failure = causeAt(FailureOperation::kCreateFile, task.path);
    return code;
  }
  std::pair<uint64_t, uint64_t> identity;
  code = writeAndRecord(kit, task, out, block, identity, failure);
  // A failed close may have lost written data.
  if (FS::CloseHandle(out) != 0 && code == 0) {
    code = install_codes::kInvalidParameter;
    failure = causeAt(FailureOperation::kWriteFile, task.path);
  }
  bool placed = false;
  if (code == 0) code = placeNamed(kit, task, temporary, identity, placed, failure);
  if (code != 0) {
    // Left for the rollback, which runs only once every copy has ended: a
    // temporary name that is renamed away is never recorded at all.
    m_rollback.addTemporaryFile(temporary);
    return code;
  }
  if (placed) m_installed.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::placeNamed(Kit& kit, CopyTask& task,
                                             const std::wstring& temporary,
                                             const std::pair<uint64_t, uint64_t>& identity,
                                             bool& placed, Failure& failure) {
  placed = false;
  for (int attempt = 0;; ++attempt) {
    unsigned code;
    if (task.occupied) {
      // Only the file the entry was decided on is replaced.
      PathStatus now;
      const unsigned look = FS::LookUpPath(task.path, false, now);
      if (look != 0 && look != install_codes::kNotFound) {
        failure = causeAt(FailureOperation::kReplaceFile, task.path);
        return look;
      }
      code = look == 0 && now.device == task.device && now.inode == task.inode
                 ? FS::RenameFile(temporary, task.path)
                 : install_codes::kFileExists;
    } else {
      code = FS::RenameNewFile(temporary, task.path);
    }
    if (code == 0) {
      placed = true;
      return 0;
    }
    if (code != install_codes::kFileExists) {
      failure = causeAt(FailureOperation::kReplaceFile, task.path);
      return code;
    }
    if (attempt == kPlaceAttempts) {
      failure = takenAt(task.path);
      return install_codes::kInvalidParameter;
    }
    PathChange change;
    code = decideAgain(kit, task, change, failure);
    if (code != 0) return code;
    if (change == PathChange::kKeep) {
      // Kept after all: the copy goes, and its identity is no longer the run's.
      FS::DeleteFile(temporary);
      if (FS::GetPathKind(temporary) != kPathNone) m_rollback.addTemporaryFile(temporary);
      m_rollback.forgetWrittenIdentity(identity.first, identity.second);
      ++m_kept;
      return 0;
    }
  }
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::copyUnnamed(Kit& kit, CopyTask& task, unsigned char* block,
                                              Failure& failure) {
  // Where nothing stands at the path, the copy is a file without a name
  // until it is whole and dated: then one link gives it its name, and a
  // killed run leaves nothing of it behind. It costs a directory entry less
  // than a temporary name and its rename.
  void* out = kInvalidHandle;
  // Made and named through the directory's handle: no path is walked twice.
  const CopyDirectory& directory = *task.directory;
  if (directory.handle == kInvalidHandle) return kTryNamed;
  unsigned code = FS::CreateUnnamedFileIn(directory.handle, directory.path, out);
  if (code == install_codes::kNotSupported) {
    m_unnamed.store(false, std::memory_order_relaxed);
    return kTryNamed;
  }
  if (code != 0) {
    failure = causeAt(FailureOperation::kCreateFile, task.path);
    return code;
  }
  std::pair<uint64_t, uint64_t> identity;
  code = writeAndRecord(kit, task, out, block, identity, failure);
  // Named before it is closed: an unnamed file goes with its last descriptor.
  LinkOutcome outcome = LinkOutcome::kFailed;
  if (code == 0) outcome = linkUnnamed(kit, task, out, code, failure);
  // A failed close may have lost written data; the file has its name by
  // then, and the rollback removes it as any file of the run.
  if (FS::CloseHandle(out) != 0 && code == 0) {
    code = install_codes::kInvalidParameter;
    failure = causeAt(FailureOperation::kWriteFile, task.path);
  }
  if (outcome == LinkOutcome::kNamed) {
    if (code == 0) m_installed.fetch_add(1, std::memory_order_relaxed);
    return code;
  }
  // Not named, so gone with its descriptor: its identity is no longer the run's.
  if (identity.second != 0) m_rollback.forgetWrittenIdentity(identity.first, identity.second);
  if (outcome == LinkOutcome::kKept) {
    ++m_kept;
    return 0;
  }
  if (outcome == LinkOutcome::kMustReplace) return kTryNamed;
  // This system names no such file: the copy takes a temporary name.
  if (code == install_codes::kNotSupported) {
    m_unnamed.store(false, std::memory_order_relaxed);
    return kTryNamed;
  }
  return code;
}

template <class Kit, class FS>
typename BasicInstaller<Kit, FS>::LinkOutcome BasicInstaller<Kit, FS>::linkUnnamed(
    Kit& kit, CopyTask& task, void* out, unsigned& code, Failure& failure) {
  for (int attempt = 0;; ++attempt) {
    code = FS::LinkUnnamedFileAt(out, task.directory->handle, task.path);
    if (code == 0) return LinkOutcome::kNamed;
    if (code != install_codes::kFileExists) {
      failure = causeAt(FailureOperation::kCreateFile, task.path);
      return LinkOutcome::kFailed;
    }
    if (attempt == kPlaceAttempts) {
      code = install_codes::kInvalidParameter;
      failure = takenAt(task.path);
      return LinkOutcome::kFailed;
    }
    PathChange change;
    code = decideAgain(kit, task, change, failure);
    if (code != 0) return LinkOutcome::kFailed;
    if (change == PathChange::kKeep) return LinkOutcome::kKept;
    // What now stands there stays until the copy replaces it: that takes a
    // rename.
    if (task.occupied) return LinkOutcome::kMustReplace;
  }
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::decideAgain(Kit& kit, CopyTask& task, PathChange& change,
                                              Failure& failure) {
  PathStatus now;
  const unsigned look = FS::LookUpPath(task.path, false, now);
  if (look == install_codes::kNotFound) {
    // Free again.
    task.occupied = false;
    change = m_changes[task.index] = PathChange::kCreate;
    return 0;
  }
  if (look != 0) {
    failure = causeAt(FailureOperation::kCreateFile, task.path);
    return look;
  }
  // The backup first; a name whose backup is already taken (its original was
  // saved earlier in the run) cannot save a second file: the run stops.
  change = PathChange::kReplace;
  bool movedAway = false;
  if (!m_rollback.wrote(now.device, now.inode)) {
    change = decide(task.path, now, kit.entries[task.index].lastWriteTime);
    if (change == PathChange::kRefuse) {
      failure = folderAt(task.path);
      return install_codes::kInvalidParameter;
    }
    m_changes[task.index] = change;
    if (change == PathChange::kKeep) return 0;
    bool saved = false;
    const unsigned code = m_rollback.storeRBFile(task.path, &movedAway, &saved, &failure);
    if (code != 0) return code;
    if (!saved) {
      failure = takenAt(task.path);
      return install_codes::kInvalidParameter;
    }
  }
  m_changes[task.index] = change;
  task.occupied = !movedAway;
  task.device = now.device;
  task.inode = now.inode;
  return 0;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::writeAndRecord(Kit& kit, const CopyTask& task, void* out,
                                                 unsigned char* block,
                                                 std::pair<uint64_t, uint64_t>& identity,
                                                 Failure& failure) {
  identity = {0, 0};
  unsigned code = kit.copyTo(task.index, out, block, kCopyBlockSize);
  if (code == install_codes::kDamagedKit) {
    // The unpacked kit holds less of the entry than its table says.
    failure = failure_for_reason(FailureOperation::kReadKit, FailureReason::kDamagedKit, task.path);
    failure.entry = kit.entries[task.index].name;
    return code;
  }
  if (code != 0) {
    // A read of the unpacked kit names that file; anything else is the
    // entry's own file.
    failure = FS::GetLastFailure().operation == FailureOperation::kReadFile
                  ? FS::GetLastFailure()
                  : causeAt(FailureOperation::kWriteFile, task.path);
    return code;
  }
  // Without its identity the file could not be told from someone else's.
  code = FS::GetFileIdentity(out, &identity.first, &identity.second);
  if (code != 0) {
    identity = {0, 0};
    failure = causeAt(FailureOperation::kExamine, task.path);
    return code;
  }
  m_rollback.addWrittenIdentity(identity.first, identity.second);
  return 0;
}

template <class Kit, class FS>
PathChange BasicInstaller<Kit, FS>::decide(const std::wstring& path, const PathStatus& here,
                                           const _FILETIME& time) {
  if (here.kind == kPathNone) return PathChange::kCreate;
  PathStatus status = here;
  // A link is judged by what it leads to; one that leads nowhere is replaced.
  if (here.kind == kPathSymlink && !FS::GetPathStatus(path, true, status))
    return PathChange::kReplace;
  if (status.kind == kPathDirectory) return PathChange::kRefuse;
  if (status.kind != kPathFile) return PathChange::kReplace;
  return ticks(EpochToFileTime(static_cast<long>(status.lastWrite))) < ticks(time)
             ? PathChange::kReplace
             : PathChange::kKeep;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::checkWrite(const std::wstring& directory, bool planned,
                                             const PathStatus& here, const std::wstring& path,
                                             Failure& failure) {
  // A directory the run would make is its own to write in.
  if (planned) return 0;
  if (directory != m_checkedDirectory) {
    m_checkedDirectory = directory;
    m_checkedWritable = FS::MayCreateIn(directory);
    m_checkedError = m_checkedWritable ? 0 : FS::GetLastFailure().error;
  }
  if (m_checkedWritable) return 0;
  // An original on the temporary directory's file system would be moved
  // into the backups by the move utility first (2 when it fails); anything
  // else fails when its copy is made in the directory (87).
  const bool moved = here.kind != kPathNone && m_tempDevice != 0 && here.device == m_tempDevice;
  failure = failure_of_errno(moved ? FailureOperation::kReplaceFile : FailureOperation::kCreateFile,
                             path, m_checkedError);
  return moved ? install_codes::kNotFound : install_codes::kInvalidParameter;
}

template <class Kit, class FS>
template <class Key>
void BasicInstaller<Kit, FS>::appendFolded(Key& key, std::wstring_view name) {
  for (const wchar_t c : name)
    key.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
}

template <class Kit, class FS>
bool BasicInstaller<Kit, FS>::compareFiles(const std::wstring& path, const _FILETIME& time) {
  PathStatus here;
  if (!FS::GetPathStatus(path, false, here)) return true;
  return decide(path, here, time) != PathChange::kKeep;
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::stopOnError(unsigned code, unsigned long percent,
                                              const Failure& failure) {
  m_failure = failure;
  // Every copy handed over ends before anything is published or undone, as
  // in a serial run (after a copy failed in a lane, those not begun are
  // dropped).
  if (m_lanes) {
    m_lanes->drain();
    // A copy of an earlier entry that failed meanwhile is the run's error,
    // as in a serial run.
    if (m_lanes->failed()) {
      code = m_lanes->failureCode();
      percent = percentOf(m_lanes->failureTicket());
      std::lock_guard<std::mutex> lock(m_laneFailureLock);
      const auto cause = m_laneFailures.find(m_lanes->failureTicket());
      m_failure = cause != m_laneFailures.end() ? cause->second : Failure();
    }
  }
  if (m_data != nullptr)
    m_data->setInstallState(code, LoadResString("IDS_INSTALL_ERROR"), static_cast<int>(percent));
  return finish(m_rollback.rollback(code));
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::finish(unsigned code) {
  if (m_data != nullptr) {
    InstallOutcome outcome;
    outcome.installed = m_installed.load();
    outcome.kept = m_kept.load();
    outcome.keptBackupDir = m_rollback.keptBackupDir();
    if (code != 0 && code != install_codes::kCancelled) outcome.failure = m_failure;
    outcome.changes = m_changes;
    m_data->setOutcome(outcome);
  }
  return code;
}

using Installer = BasicInstaller<InstallData, FileSystem>;

extern template class BasicInstaller<InstallData, FileSystem>;
