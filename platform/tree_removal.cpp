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

// One directory of the walk below, owning what of it is open: its
// descriptor, or its listing once that has begun (nothing while it is closed
// for a deep subdirectory, and then taken again through ".."). It keeps its
// identity, its name in its parent and the names in it that could not be
// removed, which are passed over when its listing starts again.
class DirectoryFrame {
 public:
  DirectoryFrame(int fd, const struct stat& status, std::string name)
      : m_fd(fd), m_device(status.st_dev), m_inode(status.st_ino), m_name(std::move(name)) {}
  ~DirectoryFrame() { close(); }
  DirectoryFrame(DirectoryFrame&& other) noexcept
      : m_fd(other.m_fd),
        m_dir(other.m_dir),
        m_device(other.m_device),
        m_inode(other.m_inode),
        m_name(std::move(other.m_name)),
        m_failed(std::move(other.m_failed)) {
    other.m_fd = -1;
    other.m_dir = nullptr;
  }
  DirectoryFrame& operator=(DirectoryFrame&&) = delete;
  DirectoryFrame(const DirectoryFrame&) = delete;
  DirectoryFrame& operator=(const DirectoryFrame&) = delete;

  bool isOpen() const { return m_dir != nullptr || m_fd >= 0; }
  // The directory's descriptor; -1 while it is closed.
  int descriptor() const { return m_dir != nullptr ? dirfd(m_dir) : m_fd; }
  const std::string& name() const { return m_name; }

  // The next entry of the listing, which begins on the first call ("." and
  // ".." included). Null at its end, with |unreadable| set when the listing
  // could not be begun or read on.
  const struct dirent* nextEntry(bool& unreadable) {
    if (m_dir == nullptr) {
      m_dir = fdopendir(m_fd);
      if (m_dir == nullptr) {
        unreadable = true;
        return nullptr;
      }
    }
    errno = 0;
    const struct dirent* entry = readdir(m_dir);
    if (entry == nullptr && errno != 0) unreadable = true;
    return entry;
  }

  // Closes what is open; a listing begins again after reopenAbove().
  void close() {
    if (m_dir != nullptr) {
      closedir(m_dir);
    } else if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_dir = nullptr;
    m_fd = -1;
  }

  // Takes the closed directory again through ".." of its subdirectory
  // |child|. False when that is no longer this directory: the tree was
  // moved meanwhile.
  bool reopenAbove(const DirectoryFrame& child) {
    const int up = openat(child.descriptor(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    if (up < 0 || fstat(up, &status) != 0 || !sameFile(status, m_device, m_inode)) {
      if (up >= 0) ::close(up);
      return false;
    }
    m_fd = up;
    return true;
  }

  bool passedOver(const std::string& name) const { return m_failed.count(name) != 0; }
  void passOver(const std::string& name) { m_failed.insert(name); }

 private:
  int m_fd = -1;
  DIR* m_dir = nullptr;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  std::string m_name;
  std::set<std::string> m_failed;
};

// Removes everything below one directory, going from directory descriptor
// to directory descriptor, never following a symbolic link. One use.
class ContentsRemoval {
 public:
  // Removes everything below the directory open at |fd| (taken over and
  // closed here). True when all of it went.
  bool run(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
      ::close(fd);
      return false;
    }
    m_stack.emplace_back(fd, status, std::string());
    while (!m_stack.empty()) {
      bool unreadable = false;
      const struct dirent* entry = m_stack.back().nextEntry(unreadable);
      if (entry == nullptr) {
        if (unreadable) m_all = false;
        // Stopped early: the rest stays (the frames close as they go).
        if (!leave()) return false;
      } else if (!isDotOrDotDot(entry->d_name)) {
        removeEntry(entry);
      }
    }
    return m_all;
  }

 private:
  // Removes the entry |entry| of the directory on top: a file or a link at
  // once, a directory by walking into it.
  void removeEntry(const struct dirent* entry) {
    DirectoryFrame& top = m_stack.back();
    const std::string name = entry->d_name;
    if (top.passedOver(name)) return;
    const int dir = top.descriptor();
    const int kind = isDirectoryEntry(dir, entry);
    if (kind < 0) {
      if (errno != ENOENT) fail(top, name);
      return;
    }
    if (kind == 0) {
      if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return;
      // It has become a directory since it was listed.
      if (errno != EISDIR) {
        fail(top, name);
        return;
      }
    }
    enter(top, name);
  }

  // Walks into the subdirectory |name| of |parent|, the directory on top.
  void enter(DirectoryFrame& parent, const std::string& name) {
    const int dir = parent.descriptor();
    const int sub = openat(dir, name.c_str(), kDirectoryFlags);
    if (sub < 0) {
      if (errno == ENOENT) return;
      // Replaced by a link or a file since it was listed: that goes itself.
      if ((errno == ELOOP || errno == ENOTDIR) &&
          (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)) {
        return;
      }
      // Not readable: as with rm, only an empty one can still go.
      if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
      fail(parent, name);
      return;
    }
    struct stat status;
    if (fstat(sub, &status) != 0) {
      ::close(sub);
      fail(parent, name);
      return;
    }
    if (m_stack.size() >= kOpenLevels) parent.close();
    m_stack.emplace_back(sub, status, name);
  }

  // Leaves the directory on top, emptied as far as it goes, and removes it
  // from its parent. False when its parent cannot be taken again as the same
  // directory: the tree was moved meanwhile, and the walk stops there.
  bool leave() {
    DirectoryFrame child = std::move(m_stack.back());
    m_stack.pop_back();
    if (m_stack.empty()) return true;
    DirectoryFrame& parent = m_stack.back();
    if (!parent.isOpen() && !parent.reopenAbove(child)) return false;
    child.close();
    if (unlinkat(parent.descriptor(), child.name().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      fail(parent, child.name());
    return true;
  }

  // |name| in |frame| could not be removed: it is passed over from now on.
  void fail(DirectoryFrame& frame, const std::string& name) {
    frame.passOver(name);
    m_all = false;
  }

  std::vector<DirectoryFrame> m_stack;
  bool m_all = true;
};

// Unlinks the files of a large tree with several threads, one directory at a
// time per thread. The directories themselves, and whatever could not go,
// are left to ContentsRemoval afterwards. A directory is reached by its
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
  ContentsRemoval().run(fd);
  return rmdir(path.c_str()) == 0 || errno == ENOENT;
}
