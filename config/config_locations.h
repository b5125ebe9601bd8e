// Where the launcher configuration files and the product's data directory
// lie. Every path is built afresh from the home directory on each call;
// nothing is cached. GUI thread only.
//
// With H the home directory:
//   app_data_dir                         H/.tolm8/
//   zq_app_data_dir                      H/.tolm8/Qarn/tolm8/
//   get_local_config_file_dir            H/.Qarn/vobrel
//   get_local_config_file_path           H/.Qarn/vobrel/vobrel.cfg
//   get_local_config_file_dir_base       H/.Qarn/vobrelt
//   get_local_config_file_path_base      H/.Qarn/vobrelt/vobrel.cfg
//   get_allusers_config_file_dir         H/.tolm8//.Qarn/vobrel
//   get_allusers_config_file_path        H/.tolm8//.Qarn/vobrel/vobrel.cfg
//   get_allusers_config_file_path_base   H/.Qarn/vobrel/vobrel.cfg
// The doubled separator of the all-users paths is kept as it stands; the
// system treats it like one. The "base" all-users path is the per-user file
// of the normal mode, which stands in for the all-users file in the
// alternative mode. An unknown home directory gives paths from the root.
#pragma once

#include <string>

inline const std::wstring kStartFileName = L"vobrel.cfg";
inline const std::wstring kStartrDir = L".Qarn/vobrel";
inline const std::wstring kStartrDirt = L".Qarn/vobrelt";

// The home directory: the shell's tilde expansion of "~" (the value of
// HOME), or empty when it cannot be determined.
std::wstring home_dir();

// The product's data directories, ending in "/". |allUsers| does not change
// the result: on this platform both lie in the user's home.
std::wstring app_data_dir(bool allUsers);
std::wstring zq_app_data_dir(bool allUsers);

std::wstring get_local_config_file_dir();
std::wstring get_local_config_file_path();
std::wstring get_local_config_file_dir_base();
std::wstring get_local_config_file_path_base();
std::wstring get_allusers_config_file_dir();
std::wstring get_allusers_config_file_path();
std::wstring get_allusers_config_file_path_base();

// True if a probe file could be created for |directory| (it is removed
// again). The probe follows the temporary-file rules of
// FileSystem::GetTempFileName: with TMPDIR naming an existing directory, or
// when |directory| does not exist, it lands in the temporary directory.
// Every failure is false; never raises an error.
bool isWritePermitted(const std::wstring& directory);
// What isWritePermitted(|directory|) would say, told from the permissions
// alone: no probe file is made anywhere. For a run that must write nothing.
bool looksWritePermitted(const std::wstring& directory);
