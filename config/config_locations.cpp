#include "config/config_locations.h"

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

std::wstring get_local_config_file_dir_base() {
  return home_dir() + kPathSeparator + kStartrDirt;
}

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

std::wstring get_allusers_config_file_path_base() {
  return get_local_config_file_dir() + kPathSeparator + kStartFileName;
}

bool looksWritePermitted(const std::wstring& directory) {
  return FileSystem::CanCreateTempFile(directory);
}

bool isWritePermitted(const std::wstring& directory) {
  std::wstring name;
  if (FileSystem::GetTempFileName(directory, L"Qarn", name) != 0) return false;
  FileSystem::DeleteFile(name);
  return true;
}
