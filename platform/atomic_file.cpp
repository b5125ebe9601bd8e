#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/path_parts.h"
#include "platform/text.h"

namespace {

AtomicFileFaultHook s_faultHook = nullptr;

bool injectedFault(AtomicFileStep step) { return s_faultHook && s_faultHook(step); }

// Links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinkDepth = 40;
// Attempts at a free name for the new file.
constexpr int kMaxNameAttempts = 100;

// The file that |path| finally names: symbolic links are followed one by
// one, so a dangling link gives the path it points to. Empty when the chain
// is too long or a link cannot be read.
std::string resolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 255 ? st.st_size : 255) + 1);
    ssize_t length;
    for (;;) {
      length = ::readlink(current.c_str(), buffer.data(), buffer.size());
      if (length < 0) return std::string();
      if (static_cast<size_t>(length) < buffer.size()) break;
      buffer.resize(buffer.size() * 2);  // the link changed or its size is not reported
    }
    std::string link(buffer.data(), static_cast<size_t>(length));
    if (link.empty()) return std::string();
    if (link[0] != '/' && current.find('/') != std::string::npos)
      link = join_path(folder_of(current), link);
    current = link;
  }
  return std::string();
}

std::string randomSuffix() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static std::mt19937 s_generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix.push_back(kDigits[pick(s_generator)]);
  return suffix;
}

// Makes the rename itself durable; a failure here cannot undo it, so it is
// not reported.
void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Resolves |path| into |target| and says what stands there; |st| holds the
// target's status unless it is missing.
AtomicFile::Target classify(const std::string& path, std::string& target, struct stat& st) {
  target = path.empty() ? std::string() : resolveLinks(path);
  // errno says why a target is not writable: links that lead nowhere to be
  // resolved, a directory, or what faccessat(2) answers.
  if (target.empty()) {
    errno = ELOOP;
    return AtomicFile::kTargetNotWritable;
  }
  if (::stat(target.c_str(), &st) != 0) return AtomicFile::kTargetMissing;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return AtomicFile::kTargetNotWritable;
  }
  // The rename itself would replace a read-only file; the process's own
  // right to write it in place is what counts (effective ids, as open(2)).
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return AtomicFile::kTargetNotWritable;
  return AtomicFile::kTargetWritable;
}

}  // namespace

AtomicFileFaultHook set_atomic_file_fault_hook(AtomicFileFaultHook hook) {
  AtomicFileFaultHook old = s_faultHook;
  s_faultHook = hook;
  return old;
}

AtomicFile::Target AtomicFile::examine(const std::wstring& path) {
  std::string target;
  struct stat st;
  return classify(narrow_lib(path), target, st);
}

AtomicFile::AtomicFile() : m_stream(nullptr) {}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::wstring& path) {
  discard();
  if (injectedFault(AtomicFileStep::kOpen)) return false;
  std::string target;
  struct stat old;
  const Target found = classify(narrow_lib(path), target, old);
  if (found == kTargetNotWritable) return false;
  const bool exists = found == kTargetWritable;
  if (exists && !S_ISREG(old.st_mode)) {
    m_stream = std::fopen(target.c_str(), "w");
    if (!m_stream) return false;
    m_target = target;
    return true;
  }

  std::string prefix = join_path(folder_of(target), "." + leaf_of(target) + ".");
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kMaxNameAttempts && fd < 0; ++attempt) {
    temp = prefix + randomSuffix();
    // 0666 less the umask, applied by the kernel, like a file fopen creates.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  if (exists) {
    // The owner is kept only where the process may give a file away;
    // otherwise the new file belongs to this process, like any new file.
    int chowned = ::fchown(fd, old.st_uid, old.st_gid);
    (void)chowned;
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
  }
  m_stream = ::fdopen(fd, "w");
  if (!m_stream) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  m_target = target;
  m_temp = temp;
  return true;
}

bool AtomicFile::commit() {
  if (!m_stream) return false;
  bool ok = std::fflush(m_stream) == 0 && !std::ferror(m_stream);
  // A file system that cannot sync at all (EINVAL) is no reason to refuse
  // the write; any other failure of the sync is.
  if (ok && !m_temp.empty() && ::fsync(::fileno(m_stream)) != 0 && errno != EINVAL) ok = false;
  if (std::fclose(m_stream) != 0) ok = false;
  m_stream = nullptr;
  if (ok && injectedFault(AtomicFileStep::kCommit)) ok = false;
  if (ok && !m_temp.empty()) {
    if (std::rename(m_temp.c_str(), m_target.c_str()) == 0) {
      m_temp.clear();
      syncDirectory(folder_of(m_target));
    } else {
      ok = false;
    }
  }
  discard();
  return ok;
}

void AtomicFile::discard() {
  if (m_stream) {
    std::fclose(m_stream);
    m_stream = nullptr;
  }
  if (!m_temp.empty()) {
    ::unlink(m_temp.c_str());
    m_temp.clear();
  }
  m_target.clear();
}
