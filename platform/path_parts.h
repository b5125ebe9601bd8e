// The parts of a path, told by its text alone: nothing here looks at the file
// system. Paths are "/" separated, narrow (std::string, as the system takes
// them) or wide (std::wstring, as the engine keeps them); every function
// takes either. Any thread.
#pragma once

#include <string>
#include <type_traits>

// The folder part of |path|: what stands before its last "/"; "/" for a name
// in the root, "." for a path without "/". "/w/t/a.txt" gives "/w/t".
template <class C>
std::basic_string<C> folder_of(const std::basic_string<C>& path) {
  const typename std::basic_string<C>::size_type slash = path.rfind(C('/'));
  if (slash == std::basic_string<C>::npos) return std::basic_string<C>(1, C('.'));
  if (slash == 0) return std::basic_string<C>(1, C('/'));
  return path.substr(0, slash);
}

// The last part of |path|: what follows its last "/" (all of it without one;
// empty after a final "/").
template <class C>
std::basic_string<C> leaf_of(const std::basic_string<C>& path) {
  const typename std::basic_string<C>::size_type slash = path.rfind(C('/'));
  return slash == std::basic_string<C>::npos ? path : path.substr(slash + 1);
}

// |folder| and |name| joined by one "/": none is added after a folder that
// ends in one, and an empty folder gives |name| alone.
template <class C>
std::basic_string<C> join_path(const std::basic_string<C>& folder,
                               const std::common_type_t<std::basic_string<C>>& name) {
  if (folder.empty()) return name;
  std::basic_string<C> joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder);
  if (folder.back() != C('/')) joined.push_back(C('/'));
  joined.append(name);
  return joined;
}

// |path| without the "/" at its end, however many there are; the root stays
// "/".
template <class C>
std::basic_string<C> without_trailing_separator(std::basic_string<C> path) {
  while (path.size() > 1 && path.back() == C('/')) path.pop_back();
  return path;
}
