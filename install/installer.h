// The installation run: copies every entry of the opened kit into the target
// directory, backing up what it replaces and undoing everything on a failure
// or a cancellation.
//
// For each entry in kit order the run publishes (0, path, i * 100 / n), skips
// the entry when the existing file is as new as the kit's or newer, moves an
// existing file into the backup tree, creates the missing directories and
// copies the entry: under a temporary name in the entry's own directory
// (kTemporaryPrefix), dated, then renamed into place in one step, so that the
// entry's path never holds a part-written file, not even after the process
// was killed or the machine stopped. After the last entry it discards the backups, publishes
// (0, "IDS_INSTALL_FINISH" text, 100) and pauses so the finished state is
// seen. A failure publishes (code, "IDS_INSTALL_ERROR" text, percentage
// reached) first and then rolls back. A cancellation, looked at after each
// copied entry, rolls back first and then publishes (1223, "IDS_CANCEL_FINISH"
// text, percentage reached). Either way every state the wizard waits for is
// published, so its progress loop always ends.
//
// No data loss: an existing file that cannot be moved into the backup tree
// stops the run; it is never overwritten. A file this run wrote is never
// backed up as an original, under whatever name it is met again (a link in
// the path, a file system that ignores letter case). A directory where a kit
// file must go is never moved or backed up: the run stops with 87 and rolls
// back. An entry name the kit reader would refuse (empty, a zero unit, a ".."
// part that would leave the target directory), or one that the locale's
// encoding cannot spell exactly (its narrow form does not widen back to the
// same name, as Cyrillic names in the C locale), stops the run with 13
// (damaged kit data) before anything is done for it.
//
// BasicInstaller is a template over the kit reader (InstallData in the product:
// public |entries| with |name| and |lastWriteTime|, and copy(index, path)) and
// the file-system policy. Runs on the worker thread; one run per object.
// Installer, the product's instantiation, pauses kFinishPauseMs after a
// success unless constructed with another pause.
#pragma once

#include <cstdint>
#include <string>

#include "install/install_data.h"
#include "install/install_process_data.h"
#include "install/kit_format.h"
#include "install/rollback.h"
#include "platform/file_system.h"
#include "platform/fs_extra.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "resources/resources.h"

// How long the finished state stays on screen before the worker ends.
constexpr int kFinishPauseMs = 1000;

template <class Kit, class FS>
class BasicInstaller {
 public:
  // |finishPauseMs|: the pause after publishing the finished state.
  explicit BasicInstaller(int finishPauseMs = kFinishPauseMs) : m_finishPauseMs(finishPauseMs) {}
  BasicInstaller(const BasicInstaller&) = delete;
  BasicInstaller& operator=(const BasicInstaller&) = delete;

  // Installs the kit of |data| into its target. 0 on success, otherwise the
  // code of the failure, or 1223 after a cancellation. A record without kit
  // fails with 87 (published); a null |data| returns 87 and publishes
  // nothing. Every run that got a record ends by storing its outcome there
  // (entries copied and kept, a backup directory a rollback had to keep).
  // |data| must outlive the call.
  unsigned run(BasicInstallProcessData<Kit>* data);

  // True when the entry dated |time| must be installed over what is at
  // |path|: nothing is there, or something other than a file or a directory,
  // or its last-write time (whole seconds) is strictly older. The date comes
  // from the path's status (a final link followed): nothing is opened, so a
  // file that may not be read keeps its date, and a pipe or a device at
  // |path| never blocks the run.
  bool compareFiles(const std::wstring& path, const _FILETIME& time);

  // Publishes |code| with the error text and |percent|, rolls back, and
  // returns |code|.
  unsigned stopOnError(unsigned code, unsigned long percent);

  const BasicRollback<FS>& rollback() const { return m_rollback; }
  // Entries copied and entries kept (as new or newer) so far by run().
  unsigned long installedCount() const { return m_installed; }
  unsigned long keptCount() const { return m_kept; }

 private:
  static uint64_t ticks(const _FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  }

  // Stores the outcome in the record and passes |code| on: the last step of
  // every run.
  unsigned finish(unsigned code);

  BasicRollback<FS> m_rollback;
  BasicInstallProcessData<Kit>* m_data = nullptr;
  unsigned long m_installed = 0;
  unsigned long m_kept = 0;
  int m_finishPauseMs;
};

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::run(BasicInstallProcessData<Kit>* data) {
  m_data = data;
  if (data == nullptr) return install_codes::kInvalidParameter;
  Kit* kit = nullptr;
  std::wstring target;
  data->get(kit, target);
  if (kit == nullptr) return stopOnError(install_codes::kInvalidParameter, 0);

  unsigned code = m_rollback.start(target);
  if (code != 0) return stopOnError(code, 0);

  const unsigned long count = static_cast<unsigned long>(kit->entries.size());
  std::wstring knownDirectory;
  for (unsigned long i = 0; i < count; ++i) {
    const unsigned long percent =
        static_cast<unsigned long>(static_cast<uint64_t>(i) * 100 / count);
    std::wstring name = kit->entries[i].name;
    replace_all(name, kBadPathSeparator, kPathSeparator);
    const std::wstring path = target + name;
    data->setInstallState(0, path, static_cast<int>(percent));

    if (!kit::is_acceptable_entry_name(name) || widen_lib(narrow_lib(name)) != name)
      return stopOnError(install_codes::kDamagedKit, percent);
    // One look at the path decides most entries: where nothing is, nothing
    // can be newer and nothing needs saving.
    const PathKind existing = path_kind(path);
    if (existing != kPathNone && !compareFiles(path, kit->entries[i].lastWriteTime)) {
      ++m_kept;
      continue;
    }

    // A directory (or a link to one) is left in place: the rename below
    // would replace a link, so the entry stops here.
    if (existing == kPathDirectory || (existing == kPathSymlink && is_directory(path)))
      return stopOnError(install_codes::kInvalidParameter, percent);
    // Whatever else is there must be saved before anything is written over it.
    if (existing != kPathNone) {
      code = m_rollback.storeRBFile(path);
      if (code != 0) return stopOnError(code, percent);
    }

    // Kits list the files of one directory together: a directory made or
    // found for the previous entry is not looked at again. Nothing of the run
    // removes a directory, so it is still there.
    std::wstring::size_type slash = path.rfind(L'/');
    const std::wstring directory = slash == std::wstring::npos ? L"." : path.substr(0, slash);
    if (slash != std::wstring::npos && directory != knownDirectory) {
      code = m_rollback.makeDirectoryTree(directory);
      if (code != 0) return stopOnError(code, percent);
      knownDirectory = directory;
    }

    // Recorded before the file exists, so that a rollback removes it.
    if (existing == kPathNone) m_rollback.addRBFile(path);
    std::wstring temporary;
    code = m_rollback.makeTemporaryFile(directory, temporary);
    if (code != 0) return stopOnError(code, percent);
    code = kit->copy(i, temporary);
    if (code != 0) return stopOnError(code, percent);
    code = FS::RenameFile(temporary, path);
    if (code != 0) return stopOnError(code, percent);
    m_rollback.forgetTemporaryFile(temporary);
    m_rollback.addWrittenFile(path);
    ++m_installed;

    if (data->isCancelled()) {
      m_rollback.rollback(install_codes::kCancelled);
      finish(install_codes::kCancelled);
      data->setInstallState(install_codes::kCancelled, LoadResString("IDS_CANCEL_FINISH"),
                            static_cast<int>(percent));
      return install_codes::kCancelled;
    }
  }

  m_rollback.stop();
  finish(0);
  data->setInstallState(0, LoadResString("IDS_INSTALL_FINISH"), 100);
  if (m_finishPauseMs > 0) Sleep(m_finishPauseMs);
  return 0;
}

template <class Kit, class FS>
bool BasicInstaller<Kit, FS>::compareFiles(const std::wstring& path, const _FILETIME& time) {
  PathStatus status;
  if (!path_status(path, true, status)) return true;
  if (status.kind != kPathFile && status.kind != kPathDirectory) return true;
  return ticks(EpochToFileTime(static_cast<long>(status.lastWrite))) < ticks(time);
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::stopOnError(unsigned code, unsigned long percent) {
  if (m_data != nullptr)
    m_data->setInstallState(code, LoadResString("IDS_INSTALL_ERROR"), static_cast<int>(percent));
  return finish(m_rollback.rollback(code));
}

template <class Kit, class FS>
unsigned BasicInstaller<Kit, FS>::finish(unsigned code) {
  if (m_data != nullptr) {
    InstallOutcome outcome;
    outcome.installed = m_installed;
    outcome.kept = m_kept;
    outcome.keptBackupDir = m_rollback.keptBackupDir();
    m_data->setOutcome(outcome);
  }
  return code;
}

using Installer = BasicInstaller<InstallData, FileSystem>;

extern template class BasicInstaller<InstallData, FileSystem>;
