#include "config/starter.h"

#include <cerrno>
#include <set>
#include <utility>

#include "config/config_locations.h"
#include "platform/atomic_file.h"
#include "platform/file_finder.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace {

struct NoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return compare_nocase(a, b) < 0;
  }
};

using NoCaseSet = std::set<std::wstring, NoCaseLess>;

// The form in which two paths are compared: without the carriage return that
// a line of a file with CR LF line ends leaves at the end of a value (the
// same path, proposed without it, is the same element), then with a
// trailing "\\" unless the path is empty or already ends in a separator.
std::wstring comparisonForm(const std::wstring& value) {
  std::wstring path = value;
  if (!path.empty() && path.back() == L'\r') path.pop_back();
  if (path.empty()) return path;
  wchar_t last = path.back();
  if (last == kBadPathSeparator[0] || last == kPathSeparator[0]) return path;
  return path + kBadPathSeparator;
}

}  // namespace

Starter::Starter(bool alternativeMode) : alternative(alternativeMode) {}

std::wstring Starter::localConfigPath() const {
  return alternative ? get_local_config_file_path_base() : get_local_config_file_path();
}

std::wstring Starter::allUsersConfigPath() const {
  return alternative ? get_allusers_config_file_path_base() : get_allusers_config_file_path();
}

void Starter::loadConfig() {
  // A failure (allocation included) leaves what was read so far.
  try {
    read_config_file(allUsersConfigPath(), allUsersConfig);
  } catch (...) {
  }
  // A read cut short by an exception is not the whole file.
  localRead = kConfigUnreadable;
  localBytes.clear();
  try {
    localRead = read_config_file(localConfigPath(), localConfig, &localBytes);
  } catch (...) {
  }
}

void Starter::getConfigFilesValues(bool localFirst, const wchar_t* key,
                                   std::vector<std::wstring>& out) const {
  const ConfigFile* layers[2] = {&localConfig, &allUsersConfig};
  if (!localFirst) std::swap(layers[0], layers[1]);
  NoCaseSet taken;
  for (const ConfigFile* layer : layers) {
    const std::vector<std::wstring>* values = layer->findValues(key);
    if (!values) continue;
    for (const std::wstring& value : *values)
      if (taken.insert(value).second) out.push_back(value);
  }
}

void Starter::getTmpltsList(std::vector<std::wstring>& list, bool localFirst) {
  loadConfig();
  getConfigFilesValues(localFirst, kConfigFileFieldTemplatesLocation, list);
  replaceWrongSeparators(list);
  removePathDuplicates(list);
}

void Starter::prepareTmpltsList(const std::vector<std::wstring>& list) {
  loadConfig();
  std::vector<std::wstring> copy = list;
  removePathDuplicates(copy);
  // In a file with CR LF line ends every line written keeps that end, the
  // new ones and those of the all-users file included.
  if (ends_lines_with_cr(localConfig)) {
    for (std::wstring& element : copy)
      if (element.empty() || element.back() != L'\r') element += L'\r';
  }
  localConfig.setValues(kConfigFileFieldTemplatesLocation, copy);
}

PathChange Starter::setTmpltsList(const std::vector<std::wstring>& list) {
  prepareTmpltsList(list);
  return saveLocalConfigFile();
}

void Starter::replaceWrongSeparators(std::vector<std::wstring>& list) {
  for (std::wstring& element : list) replace_all(element, kBadPathSeparator, kPathSeparator);
}

void Starter::removePathDuplicates(std::vector<std::wstring>& list) {
  NoCaseSet forms;
  for (auto it = list.begin(); it != list.end();) {
    if (forms.insert(comparisonForm(*it)).second)
      ++it;
    else
      it = list.erase(it);
  }
}

PathChange Starter::localFileChange() const {
  // The layer replaces the whole file: what it does not hold would be lost,
  // and a line feed in a value would add a setting of its own.
  if (localRead != kConfigRead && localRead != kConfigMissing) return PathChange::kRefuse;
  if (!localConfig.canBeWritten()) return PathChange::kRefuse;
  // Rewriting the same bytes would only give the file a new inode and new
  // times, and tell a script that something changed.
  if (localRead == kConfigRead && config_file_text(localConfig) == localBytes)
    return PathChange::kKeep;
  const AtomicFile::Target target = AtomicFile::examine(localConfigPath());
  if (target == AtomicFile::kTargetNotWritable) {
    // Why, for the report: what examine() met.
    FileSystem::ms_lastFailure =
        failure_of_errno(FailureOperation::kWriteFile, localConfigPath(), errno);
    return PathChange::kRefuse;
  }
  return target == AtomicFile::kTargetMissing ? PathChange::kCreate : PathChange::kReplace;
}

PathChange Starter::saveLocalConfigFile() {
  const PathChange change = localFileChange();
  if (!path_change_writes(change)) return change;
  std::wstring path = localConfigPath();
  // A folder that could not be made is the cause of the write's failure.
  Failure folder;
  if (!FileFinder::exists(path)) {
    std::wstring::size_type cut = path.find_last_of(kBadPathSeparator + kPathSeparator);
    if (cut != std::wstring::npos && FileSystem::CreateDirectory(path.substr(0, cut)) != 0)
      folder = FileSystem::GetLastFailure();
  }
  try {
    write_config_file(path, localConfig);
  } catch (...) {
    try {
      write_config_file(path, localConfig);
    } catch (...) {
      if (!folder.empty()) FileSystem::ms_lastFailure = folder;
      throw;
    }
  }
  return change;
}

void get_tmplts_list(std::vector<std::wstring>& list, bool localFirst, bool alternative) {
  Starter starter(alternative);
  starter.getTmpltsList(list, localFirst);
}

PathChange set_tmplts_list(const std::vector<std::wstring>& list, bool alternative) {
  Starter starter(alternative);
  return starter.setTmpltsList(list);
}

PathChange planned_tmplts_list_change(const std::vector<std::wstring>& list, bool alternative) {
  Starter starter(alternative);
  starter.prepareTmpltsList(list);
  return starter.localFileChange();
}
