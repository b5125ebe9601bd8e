/*
 * Builds the launcher's paths by joining fixed names to the home directory, and tests whether a
 * directory accepts new files. The path functions all lead back to home_dir(), which reports
 * failure only as an empty string. The two permission checks stand apart from them and take the
 * directory from the caller.
 */
#include "config/config_locations.h"

#include "platform/exit_cleanup.h"
#include "platform/file_system.h"
#include "platform/posix_text.h"
#include "platform/text.h"

std::wstring home_dir() {
  std::string home;
  if (!expand_first_word("~", home)) return std::wstring();
  return widen_lib(home);
}

std::wstring app_data_dir(bool) { return home_dir() + kPathSeparator + L".tolm8" + kPathSeparator; }

std::wstring zq_app_data_dir(bool allUsers) {
  return app_data_dir(allUsers) + L"Qarn" + kPathSeparator + L"tolm" + string_ito(8, 10) +
         kPathSeparator;
}

std::wstring get_local_config_file_dir() { return home_dir() + kPathSeparator + kStartrDir; }

std::wstring get_local_config_file_dir_base() { return home_dir() + kPathSeparator + kStartrDirt; }

std::wstring get_allusers_config_file_dir() {
  return app_data_dir(true) + kPathSeparator + kStartrDir;
}

std::wstring get_local_config_file_path() {
  return get_local_config_file_dir() + kPathSeparator + kStartFileName;
}

std::wstring get_local_config_file_path_base() {
  return get_local_config_file_dir_base() + kPathSeparator + kStartFileName;
}

std::wstring get_allusers_config_file_path() {
  return get_allusers_config_file_dir() + kPathSeparator + kStartFileName;
}

// Built on the plain local directory, not the "_base" one: otherwise both layers of a Starter in
// alternative mode would read the same file.
std::wstring get_allusers_config_file_path_base() {
  return get_local_config_file_dir() + kPathSeparator + kStartFileName;
}

bool looksWritePermitted(const std::wstring& directory) {
  return FileSystem::CanCreateTempFile(directory);
}

bool isWritePermitted(const std::wstring& directory) {
  std::wstring name;
  // A signal that ends the process meanwhile must not leave the probe file
  // in the user's directory.
  ExitCleanupFile cleanup;
  cleanup.begin();
  const unsigned code = FileSystem::GetTempFileName(directory, L"Qarn", name);
  // Called on failure too, with an empty name, so begin() is followed by made() before either
  // return.
  cleanup.made(code == 0 ? name : std::wstring());
  if (code != 0) return false;
  // The result is ignored, since creating the probe already settled the answer.
  FileSystem::DeleteFile(name);
  return true;
}
