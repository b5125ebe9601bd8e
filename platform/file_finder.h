// Enumerates the entries of one directory that match a shell wildcard, one at
// a time, find-first/find-next style, "." and ".." included. Also serves as an
// existence test: reset with a full path and look at the result. Only the last
// component is a pattern ("*", "?", "[...]", "\\" quoting the next character),
// in an existence test too; the directory part is opened as it stands, so a
// pattern whose only "/" leads (a name in the root) finds nothing. Does not
// touch the file API's last error. Not thread-safe; one owner.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>

class FileFinder {
 public:
  FileFinder();
  ~FileFinder();
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  // Starts over with |pattern| (directory part, "/", name pattern); true when
  // a first match was found and its status could be read.
  bool reset(const std::wstring& pattern);
  // Advances to the next match; false at the end (the finder then closes) or
  // when the match's status cannot be read (the stream stays open).
  bool next();
  // Name of the current match without its directory; empty when closed.
  std::wstring name() const;
  // 16 when the current match is a directory, else 0; 0 when closed.
  unsigned attributes() const;
  void close();

 private:
  DIR* m_dir;
  std::string m_namePattern;
  std::string m_dirPart;
  std::string m_pattern;
  std::string m_name;
  struct stat m_stat;
};
