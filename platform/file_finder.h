// Enumerates the entries of one directory that match a shell wildcard, one at
// a time, find-first/find-next style, "." and ".." included. Only the last
// component is a pattern ("*", "?", "[...]", "\\" quoting the next character);
// the directory part is opened as it stands, so a pattern whose only "/"
// leads (a name in the root) finds nothing. Whether one path exists is
// FileFinder::exists, which takes the name literally. Does not touch the file
// API's last error. Not thread-safe; one owner.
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

  // Whether something exists at |path|, its last component matched
  // literally ("readme[1].html" is that name, not a pattern). The answer
  // reset(path) gives for a path without wildcard characters or "\\": the
  // directory part must open as a directory (a path without "/" is its own
  // directory part), an empty name (a path ending in "/") finds nothing, and
  // symbolic links are followed, so a dangling link does not exist while a
  // directory does. Any thread; keeps no state.
  static bool exists(const std::wstring& path);

 private:
  DIR* m_dir;
  std::string m_namePattern;
  std::string m_dirPart;
  std::string m_pattern;
  std::string m_name;
  struct stat m_stat;
};
