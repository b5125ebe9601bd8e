#include "platform/tree_removal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/path_parts.h"

namespace {

// Directory levels that keep their descriptor open while a subdirectory is
// emptied; deeper levels close theirs and take it again through "..".
constexpr size_t kOpenLevels = 32;

// Entries seen before the other threads are started: a small tree (the
// directories of a failed run) is removed by the calling thread alone.
constexpr size_t kParallelThreshold = 256;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool sameFile(const struct stat& a, dev_t device, ino_t inode) {
  return a.st_dev == device && a.st_ino == inode;
}

// Whether the entry |entry| of the directory |dir| is a directory itself (not
// a link to one). -1 when it is gone or its status cannot be read.
int isDirectoryEntry(int dir, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return 1;
  if (entry->d_type != DT_UNKNOWN) return 0;
  struct stat status;
  if (fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return S_ISDIR(status.st_mode) ? 1 : 0;
}

// One directory of the walk below: its descriptor (or -1 while it is closed
// for a deep subdirectory), its listing, its identity, its name in its parent
// and the names in it that could not be removed (passed over when its listing
// starts again).
struct Frame {
  int fd = -1;
  DIR* dir = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  std::set<std::string> failed;
};

void closeFrame(Frame& frame) {
  if (frame.dir) {
    closedir(frame.dir);
  } else if (frame.fd >= 0) {
    close(frame.fd);
  }
  frame.dir = nullptr;
  frame.fd = -1;
}

// Removes everything below the directory open at |fd| (taken over and closed
// here), never following a symbolic link. True when all of it went.
bool removeContents(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    return false;
  }
  std::vector<Frame> stack(1);
  stack[0].fd = fd;
  stack[0].device = status.st_dev;
  stack[0].inode = status.st_ino;
  bool all = true;

  // Leaves the directory on top, emptied as far as it goes, and removes it
  // from its parent. False when its parent cannot be taken again as the same
  // directory: the tree was moved meanwhile, and the walk stops there.
  auto leave = [&]() -> bool {
    Frame child = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) {
      closeFrame(child);
      return true;
    }
    Frame& parent = stack.back();
    if (parent.fd < 0) {
      const int childFd = child.dir ? dirfd(child.dir) : child.fd;
      int up = openat(childFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat upStatus;
      if (up < 0 || fstat(up, &upStatus) != 0 || !sameFile(upStatus, parent.device, parent.inode)) {
        if (up >= 0) close(up);
        closeFrame(child);
        return false;
      }
      parent.fd = up;
    }
    closeFrame(child);
    if (unlinkat(parent.fd, child.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      parent.failed.insert(child.name);
      all = false;
    }
    return true;
  };

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.dir) {
      top.dir = fdopendir(top.fd);
      if (!top.dir) {
        all = false;
        if (!leave()) break;
        continue;
      }
    }
    errno = 0;
    const struct dirent* entry = readdir(top.dir);
    if (!entry) {
      if (errno != 0) all = false;
      if (!leave()) break;
      continue;
    }
    if (isDotOrDotDot(entry->d_name)) continue;
    const std::string name = entry->d_name;
    if (top.failed.count(name) != 0) continue;
    const int dir = dirfd(top.dir);
    int kind = isDirectoryEntry(dir, entry);
    if (kind < 0) {
      if (errno == ENOENT) continue;
      top.failed.insert(name);
      all = false;
      continue;
    }
    if (kind == 0) {
      if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      // It has become a directory since it was listed.
      if (errno != EISDIR) {
        top.failed.insert(name);
        all = false;
        continue;
      }
    }
    int sub = openat(dir, name.c_str(), kDirectoryFlags);
    if (sub < 0) {
      if (errno == ENOENT) continue;
      // Replaced by a link or a file since it was listed: that goes itself.
      if ((errno == ELOOP || errno == ENOTDIR) &&
          (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)) {
        continue;
      }
      // Not readable: as with rm, only an empty one can still go.
      if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
      top.failed.insert(name);
      all = false;
      continue;
    }
    struct stat subStatus;
    if (fstat(sub, &subStatus) != 0) {
      close(sub);
      top.failed.insert(name);
      all = false;
      continue;
    }
    if (stack.size() >= kOpenLevels) closeFrame(top);
    Frame next;
    next.fd = sub;
    next.device = subStatus.st_dev;
    next.inode = subStatus.st_ino;
    next.name = name;
    stack.push_back(std::move(next));
  }
  if (!stack.empty()) {
    // Stopped early: the rest stays.
    for (Frame& frame : stack) closeFrame(frame);
    return false;
  }
  return all;
}

// Unlinks the files of a large tree with several threads, one directory at a
// time per thread. The directories themselves, and whatever could not go,
// are left to removeContents() afterwards. A directory is reached by its
// path from the root's descriptor and used only when it is still the one
// that was listed (same device and inode), so no entry outside the tree is
// ever removed, even if a directory on the way is swapped for a link.
class ParallelClearing {
 public:
  ParallelClearing(int root, unsigned threads) : m_root(root), m_threads(threads) {}

  void run(const struct stat& rootStatus) {
    m_queue.push_back({std::string(), rootStatus.st_dev, rootStatus.st_ino});
    std::vector<std::thread> helpers;
    work(&helpers);
    for (std::thread& helper : helpers) helper.join();
  }

 private:
  struct Item {
    std::string path;  // relative to the root; empty for the root itself
    dev_t device;
    ino_t inode;
  };

  // Takes directories from the queue until none is left and none is being
  // cleared. The calling thread (|helpers| set) starts the others once the
  // tree has shown enough entries.
  void work(std::vector<std::thread>* helpers) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return !m_queue.empty() || m_busy == 0; });
      if (m_queue.empty()) break;
      Item item = std::move(m_queue.front());
      m_queue.pop_front();
      ++m_busy;
      lock.unlock();
      std::vector<Item> found;
      const size_t entries = clear(item, found);
      lock.lock();
      --m_busy;
      m_entries += entries;
      for (Item& each : found) m_queue.push_back(std::move(each));
      m_changed.notify_all();
      if (helpers && !m_started && m_entries > kParallelThreshold && !m_queue.empty()) {
        m_started = true;
        lock.unlock();
        for (unsigned n = 1; n < m_threads; ++n) {
          try {
            helpers->emplace_back([this] { work(nullptr); });
          } catch (const std::system_error&) {
            break;  // fewer threads, same result
          }
        }
        lock.lock();
      }
    }
  }

  // Unlinks every non-directory in |item| and adds its subdirectories to
  // |found|. Returns the number of entries seen.
  size_t clear(const Item& item, std::vector<Item>& found) {
    // The root through "." too: a descriptor of its own, with its own position.
    int fd = openat(m_root, item.path.empty() ? "." : item.path.c_str(), kDirectoryFlags);
    if (fd < 0) return 0;
    struct stat status;
    if (fstat(fd, &status) != 0 || !sameFile(status, item.device, item.inode)) {
      close(fd);
      return 0;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return 0;
    }
    size_t entries = 0;
    while (const struct dirent* entry = readdir(dir)) {
      if (isDotOrDotDot(entry->d_name)) continue;
      ++entries;
      const int kind = isDirectoryEntry(fd, entry);
      if (kind == 0) {
        unlinkat(fd, entry->d_name, 0);
      } else if (kind == 1) {
        struct stat sub;
        if (fstatat(fd, entry->d_name, &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode)) {
          found.push_back({join_path(item.path, entry->d_name), sub.st_dev, sub.st_ino});
        }
      }
    }
    closedir(dir);
    return entries;
  }

  const int m_root;
  const unsigned m_threads;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Item> m_queue;
  size_t m_busy = 0;
  size_t m_entries = 0;
  bool m_started = false;
};

}  // namespace

bool remove_tree(const std::string& given, unsigned threads) {
  const std::string path = without_trailing_separator(given);
  if (path.empty() || path == "/" || isDotOrDotDot(leaf_of(path).c_str())) return false;

  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT;

  int fd = open(path.c_str(), kDirectoryFlags);
  if (fd < 0) {
    if ((errno == ELOOP || errno == ENOTDIR) && (unlink(path.c_str()) == 0 || errno == ENOENT))
      return true;
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
  }
  if (threads == 0) threads = kTreeRemovalThreads;
  if (threads > 1 && fstat(fd, &status) == 0) ParallelClearing(fd, threads).run(status);
  removeContents(fd);
  return rmdir(path.c_str()) == 0 || errno == ENOENT;
}
