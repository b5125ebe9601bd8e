// The list of templates directories kept under the key
// "ConfigurationTemplatesLocation" in the launcher configuration files.
//
// A Starter reads a per-user and an all-users configuration file, merges
// their lists, normalises and de-duplicates the paths, and writes the list
// back into the per-user file only. It lives for one call of
// get_tmplts_list or set_tmplts_list; nothing survives between calls, each
// call reads the files afresh. GUI thread only; nothing is locked.
//
// Files of each mode:
//   normal       per-user get_local_config_file_path(),
//                all-users get_allusers_config_file_path()
//   alternative  per-user get_local_config_file_path_base(),
//                all-users get_allusers_config_file_path_base() (the
//                per-user file of the normal mode, read only)
#pragma once

#include <string>
#include <vector>

#include "config/config_file.h"
#include "platform/path_change.h"

// Appends the configured templates directories to |list|: with |localFirst|
// the per-user file's first, then the all-users file's; "/" separators
// throughout and no duplicates (the whole of |list| is normalised). Missing
// or unreadable files add nothing; never fails.
void get_tmplts_list(std::vector<std::wstring>& list, bool localFirst, bool alternative);

// Stores |list| (less duplicates, separators unchanged) as the templates
// directories of the per-user file of the mode, keeping its other entries;
// an empty list removes the key. What is done to the file is the decision
// of Starter::localFileChange: kKeep when the file already holds exactly
// the bytes it would be given (it is then not touched: same inode, same
// times), kCreate or kReplace when it was written (its directory created
// when the file was missing), kRefuse when it was left byte for byte as it
// was on purpose, because rewriting it could lose or forge settings. A
// failed write is retried once; the second failure throws the int 1 or 2
// of write_config_file (or std::bad_alloc). The all-users file is never
// changed.
PathChange set_tmplts_list(const std::vector<std::wstring>& list, bool alternative);

// What set_tmplts_list(|list|, |alternative|) would do to the per-user file,
// decided in the same way, with nothing written or created. Never throws
// but std::bad_alloc.
PathChange planned_tmplts_list_change(const std::vector<std::wstring>& list, bool alternative);

class Starter {
 public:
  explicit Starter(bool alternativeMode);

  // Reads the all-users file, then the per-user file of the mode into the
  // two layers, and keeps in |localRead| how the per-user file was read.
  // Every failure (allocation included) is dropped; the entries read before
  // it stay. Never throws.
  void loadConfig();
  // Appends the values of |key| from both layers to |out| (never cleared),
  // per-user layer first when |localFirst|. A value equal under
  // compare_nocase to one taken before in this call is dropped, so the
  // first spelling in visiting order wins.
  void getConfigFilesValues(bool localFirst, const wchar_t* key,
                            std::vector<std::wstring>& out) const;
  // loadConfig, then the templates values appended to |list|, then
  // replaceWrongSeparators and removePathDuplicates on the whole list.
  void getTmpltsList(std::vector<std::wstring>& list, bool localFirst);
  // loadConfig, then the templates key of the per-user layer set to |list|
  // less duplicates; the per-user file is not touched. When the per-user
  // file's lines end in CR LF (ends_lines_with_cr), each element that does
  // not end in a carriage return is given one, so that its line does too.
  void prepareTmpltsList(const std::vector<std::wstring>& list);
  // prepareTmpltsList, then saveLocalConfigFile. May throw like it.
  PathChange setTmpltsList(const std::vector<std::wstring>& list);
  // Every "\\" in every element becomes "/".
  static void replaceWrongSeparators(std::vector<std::wstring>& list);
  // Removes every element that duplicates an earlier one; the first of each
  // group stays in place and in its own spelling. Elements are compared
  // with compare_nocase, less one carriage return at their end (left there
  // by a file with CR LF line ends), after a "\\" is appended to those that
  // are not empty and do not end in "\\" or "/": /srv/t and /srv/T are
  // duplicates, so are /srv/t and /srv/t\, and /srv/t and /srv/t followed by
  // a carriage return, but /srv/t and /srv/t/ are not.
  static void removePathDuplicates(std::vector<std::wstring>& list);
  // What writing the per-user layer does to the per-user file of the mode,
  // decided without touching anything. kRefuse when the layer cannot replace
  // the file without loss: loadConfig neither read the file whole
  // (kConfigRead) nor found none (kConfigMissing), or the layer cannot be
  // written as lines (ConfigFile::canBeWritten). kKeep when the file holds
  // exactly the bytes the layer writes. Otherwise kRefuse when the user may
  // not write the file (links followed), kCreate when there is none and
  // kReplace when there is one.
  PathChange localFileChange() const;
  // Acts on localFileChange() and returns it: writes the file for kCreate
  // and kReplace, creating its directory first when the file does not
  // exist; retries a failed write once and lets the second failure's
  // exception through. Touches nothing for kKeep and kRefuse.
  PathChange saveLocalConfigFile();

  ConfigFile localConfig;     // per-user layer; the only one written back
  ConfigFile allUsersConfig;  // all-users layer; only read
  bool alternative;           // false: normal mode, true: alternative mode
  // How loadConfig read the per-user file; as unreadable before it ran.
  ConfigReadResult localRead = kConfigUnreadable;
  // The bytes loadConfig read from the per-user file.
  std::string localBytes;

 private:
  std::wstring localConfigPath() const;
  std::wstring allUsersConfigPath() const;
};
