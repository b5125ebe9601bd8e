// The parts of a path, told by its text alone: nothing here looks at the file
// system. Paths are "/" separated, narrow (std::string, as the system takes
// them) or wide (std::wstring, as the engine keeps them); every function
// takes either. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The folder part of |path|: what stands before its last "/"; "/" for a name
// in the root, "." for a path without "/". "/w/t/a.txt" gives "/w/t". The
// view points into |path| (or at a constant "."), for a caller that keeps
// no copy.
template <class C>
std::basic_string_view<C> folder_view(const std::basic_string<C>& path) {
  static constexpr C kDot[] = {C('.'), C('\0')};
  const std::basic_string_view<C> whole(path);
  const typename std::basic_string<C>::size_type slash = path.rfind(C('/'));
  if (slash == std::basic_string<C>::npos) return std::basic_string_view<C>(kDot, 1);
  return whole.substr(0, slash == 0 ? 1 : slash);
}
template <class C>
std::basic_string<C> folder_of(const std::basic_string<C>& path) {
  return std::basic_string<C>(folder_view(path));
}

// The last part of |path|: what follows its last "/" (all of it without one;
// empty after a final "/"). The view points into |path|.
template <class C>
std::basic_string_view<C> leaf_view(const std::basic_string<C>& path) {
  const typename std::basic_string<C>::size_type slash = path.rfind(C('/'));
  const std::basic_string_view<C> whole(path);
  return slash == std::basic_string<C>::npos ? whole : whole.substr(slash + 1);
}
template <class C>
std::basic_string<C> leaf_of(const std::basic_string<C>& path) {
  return std::basic_string<C>(leaf_view(path));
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

// The names of |path| between its "/"s, in order, empty ones (from a
// leading, repeated or final "/") left out: "/w//t/" gives "w" and "t".
template <class C>
std::vector<std::basic_string<C>> split_path(const std::basic_string<C>& path) {
  std::vector<std::basic_string<C>> parts;
  for (typename std::basic_string<C>::size_type start = 0; start < path.size();) {
    typename std::basic_string<C>::size_type end = path.find(C('/'), start);
    if (end == std::basic_string<C>::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}
