// Removal of a directory tree inside this process, as rm -r -f removes one,
// without a child process.
//
// The walk goes from directory descriptor to directory descriptor (openat
// with O_NOFOLLOW, unlinkat): a symbolic link anywhere below the path is
// removed itself and never followed, so nothing outside the tree is touched;
// a path that is itself a symbolic link loses only the link. Trailing
// slashes are dropped first (so "link/" is the link, not what it leads to);
// the root and a path whose last part is "." or ".." are refused, as rm
// refuses them. A directory that cannot be opened or emptied (no read or
// search permission) stays with what is in it, as with rm; everything else
// still goes. Any depth is handled with a bounded number of descriptors: below
// a few dozen levels a directory's descriptor is closed while its
// subdirectory is emptied, and taken again through ".." (checked to be the
// same directory) afterwards.
//
// A tree of more than a few hundred entries is cleared by several threads,
// each emptying whole directories; the calling thread takes part and joins
// the others, so no thread outlives the call. The file API's last error is
// not touched.
#pragma once

#include <string>

// The thread count that remove_tree() chooses when given 0.
constexpr unsigned kTreeRemovalThreads = 8;

// Removes |path| and everything below it. True when nothing is left at
// |path| (a missing path included); false when something could not be
// removed or the path was refused. |threads| is the most threads to use (0:
// kTreeRemovalThreads, 1: the calling thread only).
bool remove_tree(const std::string& path, unsigned threads = 0);
