// Files that the process removes should it end from a signal handler: the
// few files a program makes before it has anything to undo (an unpacked
// kit, a probe file in a directory), which an orderly end removes itself.
// A handler that ends the process calls remove_exit_cleanup_files() first.
//
// Registering is safe on any thread, also against such a handler: from
// begin() to made() the calling thread holds SIGINT, SIGTERM and SIGHUP
// back, and a handler on another thread that meets a registration under way
// waits for its name, so that a file made in between is not left behind.
#pragma once

#include <string>

class ExitCleanupFile {
 public:
  ExitCleanupFile() = default;
  // Forgets the file (it is not removed).
  ~ExitCleanupFile() { forget(); }
  ExitCleanupFile(const ExitCleanupFile&) = delete;
  ExitCleanupFile& operator=(const ExitCleanupFile&) = delete;

  // Right before the file is made (forgetting one registered before). The
  // thread holds the signals back until made().
  void begin();
  // Right after: |path| is the file that was made, empty when none was.
  // From now on an end from a signal handler removes it. Same thread as
  // begin().
  void made(const std::wstring& path);
  // The file is gone, or no longer one to remove. Any thread.
  void forget();

 private:
  int m_slot = -1;  // the registration, -1 for none (or none free)
};

// Removes every file registered now, once; later registrations are not
// taken. Only for a signal handler that ends the process: async-signal-safe.
void remove_exit_cleanup_files();
