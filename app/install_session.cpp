#include "app/install_session.h"

#include "app/termination.h"
#include "app/wizard_logic.h"
#include "config/config_locations.h"
#include "config/starter.h"
#include "platform/file_finder.h"
#include "platform/file_system.h"
#include "platform/folder_check.h"
#include "platform/fs_extra.h"
#include "platform/path_parts.h"
#include "platform/process_paths.h"
#include "platform/text.h"
#include "resources/resources.h"

namespace {
// m_openCode before the kit's open has run.
constexpr unsigned kOpenNotStarted = ~0u;

// The line under the start-up message |id| that names the kit file |path|:
// for a kit not found or damaged; empty for another message (a temporary
// directory too full is no fault of the kit) or when no path was found.
std::wstring kit_file_note(const std::string& id, const std::wstring& path) {
  if (path.empty() || (id != "IDS_ERROR_NOSOURCE" && id != "IDS_ERROR_DAMAGEDSOURCE"))
    return std::wstring();
  return load_res_string_with("IDS_ERROR_KITFILE", path);
}
}  // namespace

SessionSettings session_settings(const RunOptions& options) {
  SessionSettings settings;
  settings.silent = options.silent;
  settings.useCwd = options.useCwd;
  settings.targetGiven = options.targetGiven;
  settings.target = options.target;
  settings.kitGiven = options.kitGiven;
  settings.kit = options.kit;
  settings.dryRun = options.dryRun;
  return settings;
}

CreateThreadFunction InstallSession::ms_createThread = &InstallThread::createPlatformThread;
std::function<void(const InstallSession&, bool)> InstallSession::ms_startupListener;

RunReport InstallSession::signalledReport(int signal, const InstallSession* session) {
  RunReport report;
  report.result = RunResult::kCancelled;
  report.status = exit_status_for(RunResult::kCancelled, signal);
  report.message = LoadResString("IDS_CANCEL_FINISH");
  if (session) {
    report.kit = session->m_report.kit;
    if (session->m_targetChosen) report.target = session->templatesDir;
  }
  return report;
}

void InstallSession::endStartup() {
  if (m_startupOver) return;
  m_startupOver = true;
  if (ms_startupListener) ms_startupListener(*this, true);
}

InstallSession::InstallSession(const SessionSettings& settingsIn) : settings(settingsIn) {
  processData.setInstallState(0, LoadResString("IDS_PREPARECOPY"), 0);
  m_report.dryRun = settings.dryRun;
}

InstallSession::~InstallSession() {
  if (m_opener.joinable()) m_opener.join();
  if (m_workerStarted) installThread.join();
}

std::wstring InstallSession::getDkxFullPath() const {
  if (settings.kitGiven) return given_kit_path(settings.kit, widen_lib(current_directory()));
  const std::string path = settings.useCwd ? kit_path_in(current_directory())
                                           : kit_path_beside(read_link_target("/proc/self/exe"));
  return widen_lib(path);
}

bool InstallSession::prepare() { return beginPrepare() && endPrepare(); }

bool InstallSession::beginPrepare() {
  std::wstring givenTarget;
  if (settings.targetGiven && !takeGivenTarget(givenTarget)) return false;
  if (!findKit()) return false;
  chooseTarget(givenTarget);
  if (ms_startupListener) ms_startupListener(*this, false);
  if (!tempSpaceSuffices() || endedBeforeRun()) return false;
  // The open touches the kit reader alone; nothing else of the session is
  // used until endPrepare() has joined it.
  m_openCode = kOpenNotStarted;
  m_opener.start(
      [](void* self) -> void* {
        auto* session = static_cast<InstallSession*>(self);
        session->m_openCode = session->installData.open(session->kitPath);
        return nullptr;
      },
      this);
  return true;
}

bool InstallSession::takeGivenTarget(std::wstring& givenTarget) {
  // A --target that names no directory is wrong usage: nothing is looked at
  // or unpacked. A silent run cannot ask again, so the directory is checked
  // now, before anything is unpacked; the window's page checks it on Next.
  const DirectoryChoice choice = choose_typed_directory(
      settings.target, widen_lib(current_directory()), home_dir(),
      settings.silent ? check_install_folder : std::function<Failure(const std::wstring&)>());
  if (!choice.accepted && choice.failure.empty()) {
    conclude(RunResult::kUsage, LoadResString("IDS_SETUP_EMPTYTARGET"));
    return false;
  }
  if (!choice.accepted) {
    templatesDir = choice.dir;
    m_targetChosen = true;
    conclude(RunResult::kFailed, LoadResString("IDS_INSTALL_ERROR"),
             refused_target_code(choice.failure), std::wstring(), choice.failure);
    return false;
  }
  givenTarget = choice.dir;
  return true;
}

bool InstallSession::findKit() {
  const std::wstring path = getDkxFullPath();
  m_report.kit = path;
  if (path.empty() || !FileFinder::exists(path)) {
    conclude(RunResult::kNoKit, LoadResString("IDS_ERROR_NOSOURCE"), 0,
             kit_file_note("IDS_ERROR_NOSOURCE", path),
             path.empty() ? Failure() : examine_failure(FailureOperation::kReadKit, path));
    return false;
  }
  kitPath = path;
  return true;
}

void InstallSession::chooseTarget(const std::wstring& givenTarget) {
  altConfigExists = FileFinder::exists(get_local_config_file_path_base());
  const bool localConfigExists = FileFinder::exists(get_local_config_file_path());
  if (localConfigExists) {
    get_tmplts_list(templatesList, true, false);
  } else if (altConfigExists) {
    get_tmplts_list(templatesList, true, true);
    listFromAltConfig = !templatesList.empty();
  }

  if (settings.targetGiven) {
    templatesDir = givenTarget;
  } else {
    // A dry run makes no probe file, in the directories or in TMPDIR.
    const bool dryRun = settings.dryRun;
    templatesDir = choose_templates_dir(
        templatesList,
        [dryRun](const std::wstring& dir) {
          return dryRun ? looksWritePermitted(dir) : isWritePermitted(dir);
        },
        zq_app_data_dir(false) + L"tmplts" + kPathSeparator);
    templatesDir = clean_templates_dir(templatesDir);
  }
  m_targetChosen = true;
}

bool InstallSession::tempSpaceSuffices() {
  unsigned kitSize = 0;
  unsigned freeBytes = 0;
  if (FileSystem::GetFileSize(kitPath, &kitSize) != 0 ||
      FileSystem::GetFreeSpaceTmpDir(&freeBytes) != 0 ||
      !temp_space_insufficient(kitSize, freeBytes)) {
    return true;
  }
  std::wstring tmp;
  FileSystem::GetTempPath(tmp);
  conclude(RunResult::kNoKit, LoadResString("IDS_ERROR_NOSPACE"), 0, std::wstring(),
           failure_for_reason(FailureOperation::kUseTemporaryFolder, FailureReason::kNoSpace,
                              without_trailing_separator(tmp)));
  return false;
}

bool InstallSession::endPrepare() {
  if (m_opener.joinable()) m_opener.join();
  // No thread could be started: the open runs here.
  if (m_openCode == kOpenNotStarted) m_openCode = installData.open(kitPath);
  const unsigned code = m_openCode;
  if (code != 0) {
    const char* id = kit_open_failure_id(code);
    conclude(RunResult::kNoKit, LoadResString(id), code, kit_file_note(id, kitPath),
             installData.openFailure);
    return false;
  }
  endStartup();
  // A signal during the unpack has ended the program, unless no front end
  // asked for that: then it is acted on as soon as the unpack has finished.
  return !endedBeforeRun();
}

bool InstallSession::checkSilentTarget() {
  // An empty target would install into the working directory.
  if (!templatesDir.empty()) return true;
  conclude(RunResult::kNoTarget, LoadResString("IDS_ERROR_NOTARGET"));
  return false;
}

bool InstallSession::endedBeforeRun() {
  const int signal = termination_signal();
  if (m_phase != Phase::kStarting || signal == 0) return false;
  concludeWithoutRun(signal);
  return true;
}

bool InstallSession::startInstall() {
  templatesDir = normalize_new_path(templatesDir);
  processData.init(&installData, templatesDir);
  // A termination signal reaches the run at its next look, however busy
  // the front end's loop is.
  processData.setCancelRequest(&termination_signal);
  m_phase = Phase::kRunning;
  if (installThread.start(this, &processData) != 0) {
    m_phase = Phase::kEnded;
    return false;
  }
  m_workerStarted = true;
  return true;
}

bool InstallSession::followInstall(unsigned& state, std::wstring& message, int& percent) {
  const int signal = termination_signal();
  if (signal != 0 && !m_cancelRequested && m_phase == Phase::kRunning) {
    m_endingSignal = signal;
    requestCancel();
  }
  processData.getInstallState(state, message, percent, m_waiting);
  const bool running = install_running(state, percent);
  if (!running) m_phase = Phase::kEnded;
  return running;
}

void InstallSession::requestCancel() {
  // The cancel flag makes the run roll back after the entry being copied and
  // report 1223. The stop request only matters between runs; it is made once
  // the run has begun, since a worker stopped before its first run would
  // never report an end.
  m_cancelRequested = true;
  processData.setCancel(true);
  if (m_runStarted) installThread.stop();
}

void InstallSession::finishInstall() {
  if (m_workerStarted) {
    installThread.join();
    m_workerStarted = false;
  }
  if (m_concluded || m_phase == Phase::kStarting) return;
  m_phase = Phase::kEnded;
  // Ctrl-C reaches the file utilities of the run too, which may make it fail
  // before the progress loop has seen the signal: a signal that came before
  // the run ended counts.
  if (m_endingSignal == 0) m_endingSignal = termination_signal();

  unsigned state = 0;
  std::wstring message;
  int percent = 0;
  processData.getInstallState(state, message, percent);
  const InstallOutcome outcome = processData.outcome();
  const RunResult result = run_result(state, outcome, m_endingSignal);

  std::wstring text;
  if (result == RunResult::kCancelled) {
    text = LoadResString("IDS_CANCEL_FINISH");
  } else if (result != RunResult::kInstalled) {
    text = LoadResString("IDS_INSTALL_ERROR");
  }
  conclude(result, text, state, std::wstring(), outcome.failure);
  m_report.installed = result == RunResult::kInstalled ? outcome.installed : 0;
  // A rollback that had to keep a backup could not undo everything.
  m_report.changed = m_report.installed > 0 || result == RunResult::kRollbackIncomplete;
  if (result == RunResult::kInstalled) {
    const std::wstring root = without_trailing_separator(templatesDir);
    m_report.changes.reserve(installData.entries.size());
    for (size_t i = 0; i < installData.entries.size() && i < outcome.changes.size(); ++i) {
      std::wstring name = installData.entries[i].name;
      replace_all(name, kBadPathSeparator, kPathSeparator);
      m_report.changes.push_back(ReportChange{join_path(root, name), outcome.changes[i]});
    }
  }
  m_report.kept = outcome.kept;
  m_report.backup = outcome.keptBackupDir;
}

void InstallSession::recordTemplatesDir() {
  if (m_recordDone) return;
  m_recordDone = true;
  const std::vector<std::wstring> list = list_with_new_dir(templatesList, templatesDir);
  const ConfigTargets targets = config_targets(listFromAltConfig, altConfigExists);
  bool recorded = true;
  // A file that cannot be written keeps its cause in the last failure.
  FileSystem::ms_lastFailure = Failure();
  try {
    for (const bool alternative : {false, true}) {
      if (!(alternative ? targets.alternative : targets.normal)) continue;
      const PathChange change = settings.dryRun ? planned_tmplts_list_change(list, alternative)
                                                : set_tmplts_list(list, alternative);
      if (change == PathChange::kRefuse) recorded = false;
      if (!path_change_writes(change)) continue;
      m_report.changed = true;
      m_report.changes.push_back(ReportChange{
          alternative ? get_local_config_file_path_base() : get_local_config_file_path(), change});
    }
  } catch (...) {
    // A configuration that cannot be written leaves the success standing;
    // the file is as it was (the write replaces it whole or not at all).
    recorded = false;
  }
  m_report.recorded = recorded;
  // Beside the success, why the directory could not be recorded: the file
  // that could not be written, or the folder it needed.
  const Failure& cause = FileSystem::GetLastFailure();
  if (!recorded && (cause.operation == FailureOperation::kWriteFile ||
                    cause.operation == FailureOperation::kCreateFolder))
    m_report.failure = cause;
}

void InstallSession::discardUnpackedKit() {
  unsigned state = 0;
  std::wstring message;
  int percent = 0;
  processData.getInstallState(state, message, percent);
  if (m_phase == Phase::kEnded && state == 0 && !install_running(state, percent))
    installData.discardUnpacked();
}

void InstallSession::endForLostDisplay() {
  if (m_phase == Phase::kStarting) {
    conclude(RunResult::kNoDisplay, std::wstring());
  } else {
    if (m_phase == Phase::kRunning && !m_cancelRequested) requestCancel();
    finishInstall();
    if (m_report.result == RunResult::kInstalled) recordTemplatesDir();
  }
  if (!installData.tempPath.empty()) FileSystem::DeleteFile(installData.tempPath);
}

void InstallSession::concludeWithoutRun(int signal) {
  if (m_concluded) return;
  m_endingSignal = signal;
  conclude(RunResult::kCancelled,
           signal != 0 ? LoadResString("IDS_CANCEL_FINISH") : std::wstring());
}

void InstallSession::conclude(RunResult result, const std::wstring& message, unsigned code,
                              const std::wstring& note, const Failure& failure) {
  if (m_concluded) return;
  m_concluded = true;
  endStartup();
  m_report.result = result;
  m_report.status = exit_status_for(result, m_endingSignal);
  m_report.code = code;
  m_report.message = message;
  m_report.note = note;
  m_report.failure = failure;
}

const RunReport& InstallSession::report() {
  if (!m_concluded) concludeWithoutRun(0);
  m_report.target = m_targetChosen ? templatesDir : std::wstring();
  m_report.entries = static_cast<unsigned long>(installData.entries.size());
  return m_report;
}

bool InstallSession::updateProgress() {
  m_runStarted = true;
  Installer installer(settings.finishPauseMs,
                      settings.dryRun ? RunMode::kDryRun : RunMode::kInstall);
  installer.run(&processData);
  m_runReturned = true;
  return false;
}
