// One run of the setup program apart from how it is shown: the start-up
// checks, the choice of the target directory, the installation worker and
// following it, what the run's end means (status, result, message), and
// recording the directory in the launcher configuration.
//
// Both front ends drive a session: the wizard window (CInstallerDlg), which
// adds widgets and message boxes, and the text mode, which writes lines to
// standard error. A session calls no toolkit function, so the text mode runs
// without a display. Every operation runs on the main thread except
// updateProgress(), the worker's body, which shares only |processData| with
// it. The session owns the opened kit: destroying it removes the unpacked
// kit; it joins a worker still running.
//
// A session ends once, with a report: the first conclusion (a refused
// start, a signal before the run, the run's end) is the one that stays.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_report.h"
#include "install/install_data.h"
#include "install/install_process_data.h"
#include "install/install_thread.h"
#include "install/installer.h"

// What the command line asks of a session.
struct SessionSettings {
  bool silent = false;       // install into the chosen directory without asking
  bool useCwd = false;       // the kit is in the working directory
  bool targetGiven = false;  // --target=DIR
  std::wstring target;       // its DIR, as typed
  bool kitGiven = false;     // --kit=FILE: this kit, wherever the program is
  std::wstring kit;          // its FILE, as typed
  // The pause after a successful run, so that a window shows its finished
  // state; the text mode has nothing to show and passes 0.
  int finishPauseMs = kFinishPauseMs;
  // A dry run: every check and decision of a run, nothing written (the
  // target chosen without probe files, no backup, no launcher file); the
  // report tells what a run would do.
  bool dryRun = false;
};

// What the command line's |options| ask of a session: silent mode, usecwd,
// --target, --kit and --dry-run, the finish pause left as it is.
SessionSettings session_settings(const RunOptions& options);

class InstallSession final : public InstallWorkerBody {
 public:
  // Where the run stands, for the front ends' reaction to a signal.
  enum class Phase {
    kStarting,  // no worker started yet: a signal ends the program at once
    kRunning,   // the worker runs and its end has not been seen: a signal cancels
    kEnded,     // the run's end has been seen (or the worker never started)
  };

  explicit InstallSession(const SessionSettings& settings);
  ~InstallSession();
  InstallSession(const InstallSession&) = delete;
  InstallSession& operator=(const InstallSession&) = delete;

  // Full path of the kit file (the FILE of --kit against the working
  // directory; else beside the executable, or in the working directory with
  // usecwd), or empty when it cannot be determined.
  std::wstring getDkxFullPath() const;

  // The start-up checks: a given target is taken (or refused: wrong usage
  // when it names no directory; in a silent run, failed with the reason when
  // check_install_folder finds it unusable), the kit is
  // found, the templates list read, the target chosen (the first writable
  // configured directory, else the default one, cleaned; or the given one),
  // the temporary space checked and the kit opened. True when the
  // installation can start. False when the session has concluded: a refused
  // target (usage), a missing, damaged or too large kit (no-kit), or a
  // termination signal (cancelled, endingSignal() set); report().message is
  // then the text to show, and for a kit not found or damaged report().note
  // the line under it that names the file.
  bool prepare();
  // prepare() in two halves, for a front end that has other work to do while
  // the kit unpacks: beginPrepare() makes every check before the kit's open
  // and starts the open on a thread of its own (or leaves it to
  // endPrepare() when no thread can be started); false when a check has
  // concluded the session. endPrepare() waits for the open and gives what
  // prepare() gives. Between the two, nothing of the session may be used.
  bool beginPrepare();
  bool endPrepare();

  // After a run that succeeded (its final state published, so every copy
  // has ended) the unpacked kit is of no more use: the window removes it
  // while the run's finish pause lasts rather than after it. The tables stay.
  void discardUnpackedKit();

  // A silent run installs into |templatesDir| as it stands: an empty one
  // (a URL cleaned away) concludes the session with no-target and false.
  bool checkSilentTarget();

  // True, with the session concluded as cancelled, when a termination signal
  // came before the worker was started; a front end then ends at once.
  bool endedBeforeRun();

  // Starts the worker on |templatesDir|, whose "." and ".." parts below its
  // last existing directory are resolved first (the run installs there, and
  // the report and the launcher file name it so). False when it cannot be
  // started: the failure is published (state 87), and the run has ended.
  bool startInstall();

  // One look at the running installation: copies its published state out;
  // a termination signal noted since the last look asks the run to cancel.
  // True while the run goes on (state 0, below 100 %); false once its end
  // is published, which ends Phase::kRunning.
  bool followInstall(unsigned& state, std::wstring& message, int& percent);
  // Whether the state of the last followInstall() was the run's wait for
  // another installation into the same directory (|message| then says so).
  bool waitingForTarget() const { return m_waiting; }

  // True once the worker's run has returned (its rollback, if any, done).
  bool runReturned() const { return m_runReturned; }

  // Waits for the worker to end, then concludes the session from the run's
  // last state and outcome. Does nothing when the session has concluded.
  void finishInstall();

  // The run rolls back after the entry being copied and reports 1223.
  void requestCancel();

  // After a successful run: the directory at the head of the templates list
  // in the per-user launcher file(s). A file that cannot be written leaves
  // the success standing; report().recorded tells whether every file was
  // written (or already held the list), and report().failure why not when
  // a file or its folder could not be written; report().changes gets each
  // file written. A dry run only decides what it would write. Once per
  // session.
  void recordTemplatesDir();

  // The display went away (the window's X connection): the run, if it is
  // going, is cancelled and waited for; a successful run is recorded if it
  // was not yet; the session concludes (no-display when nothing had
  // started). The unpacked kit is removed at once, since the process ends
  // without unwinding.
  void endForLostDisplay();

  // Concludes a session that no run ended: Cancel in the window before the
  // run, or the window closed (cancelled); |signal| when one ended it.
  void concludeWithoutRun(int signal);
  // Concludes with |result| and |message| (and |note| under it, and what
  // failed where), unless already concluded.
  void conclude(RunResult result, const std::wstring& message, unsigned code = 0,
                const std::wstring& note = std::wstring(), const Failure& failure = Failure());

  // The report; complete once the session has concluded. Reading it first
  // concludes a session that has not: see concludeWithoutRun.
  const RunReport& report();
  bool concluded() const { return m_concluded; }
  Phase phase() const { return m_phase; }
  // The termination signal that cancelled the run or ended the session
  // before it, 0 when none.
  int endingSignal() const { return m_endingSignal; }

  // The worker's body: one installation run on |processData|; returns false.
  bool updateProgress() override;

  // How the worker thread is created; tests put a failing function here
  // before constructing a session.
  static CreateThreadFunction ms_createThread;

  // Told how start-up goes, for a front end that prepares the end a
  // termination signal gives it meanwhile (app/termination.h): with |over|
  // false once the target is chosen, with |over| true once start-up has
  // ended (the kit's open has returned, or the session has concluded). Set
  // by the application before it makes a session; main thread.
  static std::function<void(const InstallSession& session, bool over)> ms_startupListener;

  // The report of |session| (null: none made yet) should a termination
  // signal end it now, before its run: cancelled, with the kit looked for
  // and the target once chosen; no kit counts as open.
  static RunReport signalledReport(int signal, const InstallSession* session);

  const SessionSettings settings;
  bool listFromAltConfig = false;
  bool altConfigExists = false;
  std::vector<std::wstring> templatesList;  // as read from the launcher configuration
  std::wstring templatesDir;                // the installation target
  std::wstring kitPath;
  InstallData installData;
  InstallProcessData processData;
  InstallThread installThread{ms_createThread};

 private:
  // Tells ms_startupListener that start-up is over, once.
  void endStartup();
  // The steps of beginPrepare(); each false one has concluded the session.
  // --target taken as typed (and, in a silent run, checked) into
  // |givenTarget|.
  bool takeGivenTarget(std::wstring& givenTarget);
  // The kit file there, as kitPath.
  bool findKit();
  // The templates list from the launcher configuration, and templatesDir:
  // |givenTarget| when --target gave one, else the first writable
  // directory of the list or the default one.
  void chooseTarget(const std::wstring& givenTarget);
  // The temporary directory has room for the unpacked kit.
  bool tempSpaceSuffices();

  bool m_targetChosen = false;
  bool m_startupOver = false;
  Phase m_phase = Phase::kStarting;
  bool m_workerStarted = false;  // installThread.start succeeded; join before the end
  std::atomic<bool> m_runStarted{false};
  std::atomic<bool> m_runReturned{false};
  bool m_cancelRequested = false;
  bool m_waiting = false;
  bool m_recordDone = false;
  bool m_concluded = false;
  int m_endingSignal = 0;
  RunReport m_report;
  // The kit's open between beginPrepare() and endPrepare(), and its result.
  PlatformThread m_opener;
  unsigned m_openCode = 0;
};
