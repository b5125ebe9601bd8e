/*
 * Packs a directory tree into a kit: description and entry tables, then the files' contents, in a
 * single deflate stream. create_kit resolves the source directory, has TreeWalker collect the
 * files, sorts them, checks the descriptions against them, builds the tables in memory and passes
 * both to write_kit_file. The tables go out before any data and rest on the sizes seen during the
 * walk, so the list must keep its order after sorting, and a file whose size has changed by the
 * time it is read fails the run. Failures travel up as false with |error| filled.
 */
#include "tools/kit_create.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "tools/utf.h"

// is_language reads exactly two characters of each code. check_descriptions spells the same list
// out in its error message, so a change here has to be repeated there.
const char* const kLanguageCodes[12] = {"ru", "uk", "en", "lv", "lt", "bg",
                                        "de", "ro", "ka", "kk", "vi", "tr"};

namespace {

// 1 MiB, used both for the buffer files are read into and for the output buffer of DeflateWriter.
constexpr size_t kReadBlock = 1 << 20;
// Trees this large get a progress display on a terminal.
constexpr size_t kLargeTreeFiles = 1000;
// 64 MiB. Reaching either this or the file count is enough for the display.
constexpr unsigned long long kLargeTreeBytes = 64ull << 20;

// A file as the walk found it. The size is a promise: kit_tables derives the offsets from it, and
// deflate_file fails if the bytes read do not match.
struct SourceFile {
  std::string relative;  // UTF-8, "/" separated
  std::string full;      // path to open (through a symlink, if any)
  // The same path as |relative| in wide units, the form stored in the entry record and compared
  // with description documents.
  std::wstring name;
  unsigned long long size = 0;
  long mtime = 0;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Reads errno, so call it straight after the failed call, before a close() or other cleanup can
// overwrite the value.
std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + quoted(path) + ": " + std::strerror(errno);
}

// realpath allocates the result when given a null buffer, hence the free. On failure |out| keeps
// its old value and errno tells why.
bool real_path(const std::string& path, std::string& out) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return false;
  out = r;
  free(r);
  return true;
}

// Compares text, so both paths must already be real paths. With root "/a/b", "/a/b/c" is inside,
// but "/a/bc" is not, because the character at index 4 is "c" and not a slash. The root "/" needs
// its own case since it already ends in the separator.
bool is_within(const std::string& root, const std::string& path) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

class TreeWalker {
 public:
  explicit TreeWalker(std::string root) : m_root(std::move(root)) {}

  bool walk(std::vector<SourceFile>& files, std::string& error) {
    // The root starts on the stack, so a link leading back to the tree's top is caught like any
    // other loop.
    std::set<std::string> stack = {m_root};
    return walkDir(m_root, "", stack, files, error);
  }

 private:
  bool addFile(const std::string& full, const std::string& relative, const struct stat& st,
               std::vector<SourceFile>& files, std::string& error) {
    SourceFile f;
    f.relative = relative;
    f.full = full;
    if (!utf8_to_units(relative, f.name)) {
      error = quoted(relative) +
              ": the name is not UTF-8 or has a character beyond U+FFFF, which a kit cannot hold";
      return false;
    }
    if (f.name.find(L'\\') != std::wstring::npos) {
      error = quoted(relative) +
              ": the name holds \"\\\", which the setup program takes for a separator";
      return false;
    }
    if (!kit::is_acceptable_entry_name(f.name)) {
      error = quoted(relative) + ": not an acceptable entry name";
      return false;
    }
    // The size goes into a 32-bit field: 4294967295 bytes still fit, one more does not.
    if (static_cast<unsigned long long>(st.st_size) > 0xFFFFFFFFull) {
      error = quoted(relative) + ": 4 GiB or more; a kit entry holds less than 4 GiB";
      return false;
    }
    f.size = static_cast<unsigned long long>(st.st_size);
    f.mtime = static_cast<long>(st.st_mtime);
    files.push_back(std::move(f));
    return true;
  }

  // The names in |dir|, sorted ("." and ".." left out).
  static bool listDir(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
      error = system_error("cannot read the directory", dir);
      return false;
    }
    while (struct dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives names in no particular order. Sorting them makes the walk, and so which error
    // is met first, repeatable.
    std::sort(names.begin(), names.end());
    return true;
  }

  // The symbolic link |full| followed: |st| gets the status of what it leads
  // to and |target| its real path, which must lie within the tree.
  bool followLink(const std::string& full, const std::string& relative, struct stat& st,
                  std::string& target, std::string& error) const {
    // stat overwrites the link's own status in |st|, so the type tests in walkEntry then judge the
    // target.
    if (!real_path(full, target) || stat(target.c_str(), &st) != 0) {
      error = quoted(relative) + ": a symbolic link to nothing";
      return false;
    }
    if (!is_within(m_root, target)) {
      error =
          quoted(relative) + ": a symbolic link that leaves the tree (to " + quoted(target) + ")";
      return false;
    }
    return true;
  }

  // |stack| holds the real paths of the directories now being walked, from the root down to |dir|.
  bool walkDir(const std::string& dir, const std::string& prefix, std::set<std::string>& stack,
               std::vector<SourceFile>& files, std::string& error) {
    std::vector<std::string> names;
    if (!listDir(dir, names, error)) return false;
    for (const std::string& n : names)
      if (!walkEntry(join_path(dir, n), join_path(prefix, n), stack, files, error)) return false;
    return true;
  }

  // One entry of the tree, |full| to open and |relative| to the root: a file
  // is added, a directory walked (once on the way down: a link back into
  // one's own directory would loop).
  bool walkEntry(const std::string& full, const std::string& relative, std::set<std::string>& stack,
                 std::vector<SourceFile>& files, std::string& error) {
    struct stat st;
    // lstat, not stat, so that a symbolic link shows up as one and goes through followLink's check
    // against the root.
    if (lstat(full.c_str(), &st) != 0) {
      error = system_error("cannot read", full);
      return false;
    }
    std::string dirToEnter = full;
    if (S_ISLNK(st.st_mode) && !followLink(full, relative, st, dirToEnter, error)) return false;
    // A linked file is added under the link's own path, not its target's, so its contents are
    // packed under the name seen in the tree.
    if (S_ISREG(st.st_mode)) return addFile(full, relative, st, files, error);
    if (!S_ISDIR(st.st_mode)) {
      error = quoted(relative) + ": not a regular file, directory or symbolic link";
      return false;
    }
    std::string real;
    if (!real_path(dirToEnter, real)) real = dirToEnter;
    // Example: in root/a, a link "up" to root/a resolves to a path already on the stack and is
    // refused, where following it would give a/up/up/up without end.
    if (stack.count(real)) {
      error = quoted(relative) + ": a symbolic link that loops back into its own directory";
      return false;
    }
    stack.insert(real);
    // Descends by |full|, not |real|, so paths below a linked directory keep the link's name.
    const bool ok = walkDir(full, relative, stack, files, error);
    // Taken off again on the way up, so two links to the same directory outside their own ancestry
    // are both walked and its files packed under both names.
    stack.erase(real);
    return ok;
  }

  // Must be a real path, since is_within compares it with resolved link targets.
  std::string m_root;
};

class Progress {
 public:
  Progress(bool on, size_t files, unsigned long long bytes)
      : m_on(on), m_files(files), m_bytes(bytes) {}
  // Redraws at most about ten times a second, except that |last| skips the wait so the final
  // figures appear and the line is ended.
  void update(size_t files, unsigned long long bytes, bool last = false) {
    if (!m_on) return;
    auto now = std::chrono::steady_clock::now();
    if (!last && now - m_shown < std::chrono::milliseconds(100)) return;
    m_shown = now;
    // A tree of empty files has no bytes to divide by and counts as 100%. The product cannot
    // overflow, as kit_tables keeps the data below 4 GiB.
    unsigned percent = m_bytes ? static_cast<unsigned>(bytes * 100 / m_bytes) : 100;
    std::fprintf(stderr, "\rtolm8-kit: %zu/%zu files, %llu/%llu MiB (%u%%)", files, m_files,
                 bytes >> 20, m_bytes >> 20, percent);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool m_on;
  size_t m_files;
  unsigned long long m_bytes;
  std::chrono::steady_clock::time_point m_shown{};
};

// Deflates everything handed to it into an open descriptor.
class DeflateWriter {
 public:
  // The window setting is the same constant that inflate_prefix in kit_inspect.cpp passes to
  // inflateInit2; the two sides must agree. Check ready() before the first write.
  DeflateWriter(int fd, int level) : m_fd(fd), m_out(new unsigned char[kReadBlock]) {
    m_ready = deflateInit2(&m_zs, level, Z_DEFLATED, kit::kDeflateWindowBits, 8,
                           Z_DEFAULT_STRATEGY) == Z_OK;
  }
  // The descriptor stays open here; PartFile owns and closes it.
  ~DeflateWriter() {
    if (m_ready) deflateEnd(&m_zs);
  }
  bool ready() const { return m_ready; }
  bool write(const void* data, size_t size) { return run(data, size, Z_NO_FLUSH); }
  // Must be called once after the last write: deflate holds back output until then, and the stream
  // has no end mark without it.
  bool finish() { return run(nullptr, 0, Z_FINISH); }

 private:
  // Feeds one piece of input to deflate and writes out whatever it yields. A completely filled
  // output buffer means more may be waiting, so the loop goes on until some room is left over;
  // when finishing, it goes on until zlib reports the end of the stream.
  bool run(const void* data, size_t size, int flush) {
    m_zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    // zlib counts input in an unsigned int. The tables fit because kit_tables limits them, and
    // file data comes in blocks of at most kReadBlock.
    m_zs.avail_in = static_cast<uInt>(size);
    int r;
    do {
      m_zs.next_out = m_out.get();
      m_zs.avail_out = kReadBlock;
      r = deflate(&m_zs, flush);
      // Z_BUF_ERROR is not a failure here: it comes when the previous pass filled the buffer
      // exactly and nothing was left, and the loop then ends with no bytes to write.
      if (r == Z_STREAM_ERROR) return false;
      size_t have = kReadBlock - m_zs.avail_out;
      // write may accept fewer bytes than asked, so the rest is offered again; an interrupting
      // signal just repeats the call.
      for (size_t done = 0; done < have;) {
        ssize_t n = ::write(m_fd, m_out.get() + done, have - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
    } while (m_zs.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    return true;
  }

  int m_fd;
  z_stream m_zs{};
  bool m_ready = false;
  std::unique_ptr<unsigned char[]> m_out;
};

bool is_language(const std::wstring& code) {
  for (const char* c : kLanguageCodes)
    if (code == std::wstring(c, c + 2)) return true;
  return false;
}

// Brings a document path into the form of SourceFile::name: ".\docs\a.txt" becomes "./docs/a.txt"
// and then "docs/a.txt".
std::wstring slashes(std::wstring s) {
  std::replace(s.begin(), s.end(), L'\\', L'/');
  while (s.size() > 2 && s.compare(0, 2, L"./") == 0) s.erase(0, 2);
  return s;
}

bool check_descriptions(const CreateOptions& o, const std::vector<SourceFile>& files,
                        std::string& error) {
  if (o.single) {
    // kit_tables takes descriptions[0] in this form without checking again.
    if (o.descriptions.size() != 1) {
      error = "--single needs exactly one description";
      return false;
    }
    if (o.descriptions[0].langCode != kit::kSingleDescriptionLanguage) {
      error =
          "--single stores no language code and the setup program takes it for \"en\"; "
          "describe in \"en\"";
      return false;
    }
  }
  std::set<std::wstring> names;
  for (const SourceFile& f : files) names.insert(f.name);
  std::set<std::wstring> seen;
  for (const kit::Description& d : o.descriptions) {
    std::string lang = wide_to_utf8(d.langCode);
    if (!is_language(d.langCode)) {
      error =
          "unknown language code " + quoted(lang) + " (one of ru uk en lv lt bg de ro ka kk vi tr)";
      return false;
    }
    if (!seen.insert(d.langCode).second) {
      error = "two descriptions in " + quoted(lang);
      return false;
    }
    // A description may go without a document. Otherwise the match is exact, including letter
    // case.
    if (!d.descriptionFile.empty() && !names.count(slashes(d.descriptionFile))) {
      error = "the description document " + quoted(wide_to_utf8(d.descriptionFile)) + " (" + lang +
              ") is not a file of the tree";
      return false;
    }
  }
  return true;
}

// The real path of the tree to pack in |root|: false with |error| when it
// is no directory, or when the kit would be one of its own files.
bool source_root(const CreateOptions& o, std::string& root, std::string& error) {
  struct stat st;
  if (!real_path(o.sourceDir, root) || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = quoted(o.sourceDir) + " is not a directory";
    return false;
  }
  std::string kitDirReal;
  // Resolves the kit's directory, not the kit, which need not exist yet. Using real paths on both
  // sides also catches a kit path that enters the tree through a symbolic link.
  if (!real_path(folder_of(o.kitPath), kitDirReal)) {
    error = system_error("cannot use the directory of", o.kitPath);
    return false;
  }
  if (is_within(root, kitDirReal)) {
    error = "the kit " + quoted(o.kitPath) + " would lie inside the tree it is made from";
    return false;
  }
  return true;
}

// The description and entry tables of a kit of |files|, the data following
// them in that order; |dataBytes| gets the size of the data. False with
// |error| when the kit would hold 4 GiB or more unpacked.
bool kit_tables(const CreateOptions& o, const std::vector<SourceFile>& files, std::string& tables,
                unsigned long long& dataBytes, std::string& error) {
  if (o.single) {
    kit::put_single_description(tables, o.descriptions[0]);
  } else {
    // Flag, count, records: diagnose_descriptions in kit_inspect.cpp reads them back in this
    // order.
    kit::put_u32(tables, kit::kFormatTable);
    kit::put_u32(tables, static_cast<uint32_t>(o.descriptions.size()));
    for (const auto& d : o.descriptions) kit::put_description_record(tables, d);
  }
  kit::put_u32(tables, static_cast<uint32_t>(files.size()));
  // Offsets count from the end of the tables, not from the start of the kit. Files of 10, 0 and 5
  // bytes get offsets 0, 10 and 10.
  unsigned long long offset = 0;
  for (const SourceFile& f : files) {
    _FILETIME t = EpochToFileTime(f.mtime);
    kit::EntryRecord e;
    e.name = f.name;
    e.timeLow = t.dwLowDateTime;
    e.timeHigh = t.dwHighDateTime;
    e.offset = static_cast<uint32_t>(offset);
    e.size = static_cast<uint32_t>(f.size);
    kit::put_entry_record(tables, e);
    offset += f.size;
    // Stops before a later offset would be cut to 32 bits. The total is then already over the
    // limit, so the test below is sure to fail.
    if (offset > 0xFFFFFFFFull) break;
  }
  dataBytes = offset;
  // The tables count too, since the limit applies to the whole unpacked kit.
  if (tables.size() + offset > 0xFFFFFFFFull) {
    error = "the files add up to 4 GiB or more; a kit holds less than 4 GiB unpacked";
    return false;
  }
  return true;
}

// The kit while it is written: a new file beside it under a temporary name,
// with the mode a new file gets, removed unless commit() gave it the kit's
// name.
class PartFile {
 public:
  // Being in the kit's own directory keeps the file on the same file system, which rename needs.
  explicit PartFile(const std::string& kitPath)
      : m_kitPath(kitPath), m_path(kitPath + ".part-XXXXXX") {}
  ~PartFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_committed && m_made) unlink(m_path.c_str());
  }
  // A copy would close the same descriptor and remove the same file a second time.
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool create(std::string& error) {
    // mkstemp replaces the X's inside m_path itself, so from here on m_path is the real name that
    // commit and the destructor use.
    m_fd = mkstemp(&m_path[0]);
    if (m_fd < 0) {
      error = system_error("cannot create", m_path);
      return false;
    }
    m_made = true;
    // umask can be read only by setting it, so it is set to 0 and put back at once. mkstemp
    // creates the file with mode 0600; a mask of 022 turns that into 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(m_fd, 0666 & ~mask);
    return true;
  }
  int fd() const { return m_fd; }

  // Closes the file and gives it the kit's name.
  bool commit(std::string& error) {
    const int fd = m_fd;
    // Cleared before closing, so that the destructor does not close the descriptor again, even
    // when close fails.
    m_fd = -1;
    // close can be the first call to report a failed write, so its result is checked before the
    // kit gets its name.
    if (close(fd) != 0) {
      error = system_error("cannot write", m_kitPath);
      return false;
    }
    // rename replaces an existing kit in one step; until then the old one is untouched.
    if (rename(m_path.c_str(), m_kitPath.c_str()) != 0) {
      error = system_error("cannot create", m_kitPath);
      return false;
    }
    m_committed = true;
    return true;
  }

 private:
  const std::string m_kitPath;
  std::string m_path;
  int m_fd = -1;
  // Stays false when mkstemp fails, so the destructor does not unlink a name this object never
  // created.
  bool m_made = false;
  bool m_committed = false;
};

// Deflates the bytes of |f| into |out| through |block| (kReadBlock bytes).
// False with |error| when the file cannot be read, when the kit at |kitPath|
// cannot be written, or when the file's size changed since the walk.
bool deflate_file(const SourceFile& f, DeflateWriter& out, unsigned char* block,
                  const std::string& kitPath, std::string& error) {
  const int in = open(f.full.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = system_error("cannot open", f.full);
    return false;
  }
  unsigned long long got = 0;
  for (;;) {
    const ssize_t n = read(in, block, kReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = system_error("cannot read", f.full);
      close(in);
      return false;
    }
    if (n == 0) break;
    got += static_cast<unsigned long long>(n);
    // The file has grown. Leaving before the write keeps the surplus out of the stream, and the
    // comparison after the loop reports it.
    if (got > f.size) break;
    if (!out.write(block, static_cast<size_t>(n))) {
      error = system_error("cannot write", kitPath);
      close(in);
      return false;
    }
  }
  close(in);
  // Catches a file that shrank as well. A wrong length would shift the data of the entries after
  // it away from their recorded offsets.
  if (got != f.size) {
    error = quoted(f.relative) + ": changed while the kit was made";
    return false;
  }
  return true;
}

// Writes the kit: |tables|, then the bytes of every file of |files|
// (|dataBytes| in all), deflated, under a temporary name that becomes the
// kit's once all of it is written.
bool write_kit_file(const CreateOptions& o, const std::vector<SourceFile>& files,
                    const std::string& tables, unsigned long long dataBytes, std::string& error) {
  // Any return before commit succeeds lets the destructor remove the temporary file.
  PartFile part(o.kitPath);
  if (!part.create(error)) return false;
  DeflateWriter out(part.fd(), o.level);
  if (!out.ready()) {
    error = "cannot start the compressor";
    return false;
  }
  // The tables open the same deflate stream that the file data continue, so a reader unpacks both
  // in one pass.
  if (!out.write(tables.data(), tables.size())) {
    error = system_error("cannot write", o.kitPath);
    return false;
  }
  const bool show =
      o.progress == 1 || (o.progress == -1 && is_terminal(STDERR_FILENO) &&
                          (files.size() >= kLargeTreeFiles || dataBytes >= kLargeTreeBytes));
  Progress progress(show, files.size(), dataBytes);
  std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
  unsigned long long done = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!deflate_file(files[i], out, block.get(), o.kitPath, error)) return false;
    done += files[i].size;
    progress.update(i + 1, done);
  }
  progress.update(files.size(), done, true);
  if (!out.finish()) {
    error = system_error("cannot write", o.kitPath);
    return false;
  }
  return part.commit(error);
}

}  // namespace

bool create_kit(const CreateOptions& o, std::string& error) {
  std::string root;
  if (!source_root(o, root, error)) return false;
  std::vector<SourceFile> files;
  // The walk compares names one directory at a time, so it yields "a/x" before "a.txt"; comparing
  // whole paths puts "a.txt" first, because "." sorts before "/".
  if (!TreeWalker(root).walk(files, error)) return false;
  // Walking sorted each directory; one sort of the whole paths gives the
  // order of the kit independently of how directories nest.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.relative < b.relative; });
  // Needs the finished file list, to look up the documents, and comes before kit_tables, which
  // relies on its checks.
  if (!check_descriptions(o, files, error)) return false;
  std::string tables;
  unsigned long long dataBytes = 0;
  if (!kit_tables(o, files, tables, dataBytes, error)) return false;
  return write_kit_file(o, files, tables, dataBytes, error);
}
