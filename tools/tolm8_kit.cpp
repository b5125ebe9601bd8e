// tolm8-kit: makes distribution kits for the setup program and looks into
// them. Exit status 0 on success, 1 on failure, 2 on a usage error; every
// failure is one line on stderr, and what the tool shows of names and paths
// is escaped for the terminal (tools/utf.h, shown()).
#include <fcntl.h>
#include <langinfo.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "packaging/version_notice.h"
#include "platform/standard_output.h"
#include "tools/kit_create.h"
#include "tools/kit_inspect.h"
#include "tools/utf.h"

namespace {

// The help texts. "tolm8-kit --help" gathers every command's text and
// options, and the manual page is made from that output, so each text is
// written once here.
struct CommandHelp {
  const char* name;
  const char* usage;    // after "tolm8-kit "
  const char* about;    // lines of at most 68 columns
  const char* options;  // option lines, texts from column 24, without -h
};

const CommandHelp kCommands[] = {
    {"create", "create [OPTIONS] SOURCE_DIR KIT",
     "Makes the kit KIT from every regular file below SOURCE_DIR. Each\n"
     "file becomes an entry named by its path relative to SOURCE_DIR\n"
     "with \"/\" separators and dated by its modification time in whole\n"
     "seconds. Entries are sorted by name, so the same tree always gives\n"
     "the same kit, byte for byte. Symbolic links are followed when they\n"
     "stay inside the tree and refused when they leave it. Names must be\n"
     "UTF-8 without \"\\\" and without characters beyond U+FFFF; files\n"
     "must be under 4 GiB.\n",
     "  -d, --describe LANG PRODUCT VENDOR DOCUMENT\n"
     "                       add a description in language LANG (ru uk en lv lt bg de\n"
     "                       ro ka kk vi tr); DOCUMENT is the description document's\n"
     "                       path relative to SOURCE_DIR, or \"\" for none. Repeat for\n"
     "                       more languages; the order is kept.\n"
     "  -D, --descriptions FILE\n"
     "                       add the descriptions of FILE (UTF-8): one per line, the\n"
     "                       four fields separated by tabs; empty lines and lines\n"
     "                       starting with \"#\" are skipped\n"
     "  -s, --single         store one description without a language code (the old\n"
     "                       form, read as English); needs exactly one description,\n"
     "                       \"en\"\n"
     "  -l, --level N        compression level, 0 (store) to 9 (smallest, default)\n"
     "      --progress       always show progress on stderr\n"
     "      --no-progress    never show progress (default: shown on a terminal, for\n"
     "                       large trees)\n"},
    {"list", "list [--json] KIT",
     "Shows the descriptions and the entries (size, date in UTC, name)\n"
     "of KIT. Control characters and bytes that are no UTF-8 are shown\n"
     "escaped (\\x1b), here and in every message.\n",
     "  -j, --json           one JSON object per line: {\"type\":\"description\",\"index\",\n"
     "                       \"lang\",\"product\",\"vendor\",\"document\"} and\n"
     "                       {\"type\":\"entry\",\"index\",\"name\",\"size\",\"mtime\"\n"
     "                       (ISO 8601 UTC),\"mtime_epoch\"}\n"},
    {"check", "check KIT",
     "Opens KIT with the setup program's own reader, verifies that every\n"
     "entry's name passes the setup program's own rules (no \"..\", no\n"
     "name of a folder, spelled in UTF-8, parts of at most 255 bytes, a\n"
     "path that fits below a templates directory) and that its data are\n"
     "all there, and prints a summary. Exits with 1 and the reason when\n"
     "the kit would be refused or fail to install. Warns about names that\n"
     "hold control characters or name one file twice.\n",
     ""},
    {"extract", "extract [-v] KIT DIR",
     "Writes every entry of KIT below DIR (created if missing) with its\n"
     "stored date, replacing files that are there.\n",
     "  -v, --verbose        print each file written\n"},
};

const char kExitStatus[] =
    "Exit status:\n"
    "  0   success\n"
    "  1   failure (standard output that cannot be written included); the\n"
    "      reason is one line on stderr\n"
    "  2   wrong usage\n";

// Matches the whole name only, with no abbreviations; null when there is no such command.
const CommandHelp* find_command(const std::string& name) {
  for (const CommandHelp& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Writes |text| with |indent| before every line but the first.
void put_indented(const char* text, const char* indent) {
  for (const char* line = text; *line;) {
    const char* end = std::strchr(line, '\n');
    // The length takes in the newline, so the next round starts on the following line. A last line
    // without a newline is measured to the end of the text.
    size_t length = end ? static_cast<size_t>(end - line + 1) : std::strlen(line);
    if (line != text) std::fputs(indent, stdout);
    std::fwrite(line, 1, length, stdout);
    line += length;
  }
}

// The -h line is added here for each command, which is why the table's option texts leave it out
// and why the "Options:" heading is never bare.
void print_command_help(const CommandHelp& c) {
  std::printf("Usage: tolm8-kit %s\n%s\nOptions:\n%s", c.usage, c.about, c.options);
  std::fputs("  -h, --help           show this help\n", stdout);
}

void print_tool_help() {
  const char* lead = "Usage:";
  for (const CommandHelp& c : kCommands) {
    std::printf("%s tolm8-kit %s\n", lead, c.usage);
    lead = "  or: ";
  }
  std::printf("%s tolm8-kit --help | --version\n", lead);
  std::fputs(
      "Makes distribution kits (tolm8.dkx) for tolm8-setup and looks into them.\n"
      "\n"
      "Commands:\n",
      stdout);
  for (const CommandHelp& c : kCommands) {
    std::printf("  %-8s ", c.name);
    put_indented(c.about, "           ");
  }
  std::printf("\n%s\n", kExitStatus);
  std::fputs(
      "Options:\n"
      "  -h, --help           show this help; after a command, that command's help\n"
      "      --version        show the version\n",
      stdout);
  for (const CommandHelp& c : kCommands) {
    if (*c.options) std::printf("\nOptions of %s:\n%s", c.name, c.options);
  }
}

void print_version() {
  std::printf("tolm8-kit (tolm8-setup) %s\n%s", TOLM8_VERSION, kVersionNotice);
}

// Every message goes out through here: names and paths in it are the kit's
// or the user's, and are shown escaped (a name holding ESC ] 0 ; ... BEL
// would retitle the terminal).
void message(const char* command, const std::string& text) {
  std::fprintf(stderr, "tolm8-kit: %s%s%s\n", command, *command ? ": " : "", shown(text).c_str());
}

int usage_error(const char* command, const std::string& text) {
  message(command,
          text + " (see \"tolm8-kit " + (*command ? std::string(command) + " " : "") + "--help\")");
  return 2;
}

int failure(const char* command, const std::string& text) {
  message(command, text);
  return 1;
}

bool is_help(const std::string& a) { return a == "-h" || a == "--help"; }

bool wide_arg(const std::string& text, std::wstring& out) { return utf8_to_units(text, out); }

// Converts all four texts before storing anything, so a bad one leaves |o| unchanged. Whether the
// language is one of the known codes is not tested here.
bool add_description(CreateOptions& o, const std::string& lang, const std::string& product,
                     const std::string& vendor, const std::string& document, std::string& error) {
  kit::Description d;
  if (!wide_arg(lang, d.langCode) || !wide_arg(product, d.productName) ||
      !wide_arg(vendor, d.vendorName) || !wide_arg(document, d.descriptionFile)) {
    error = "description texts must be UTF-8 without characters beyond U+FFFF";
    return false;
  }
  // Only A to Z are lowered, so "EN" becomes "en", in line with the lower-case kLanguageCodes.
  for (wchar_t& c : d.langCode)
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
  o.descriptions.push_back(d);
  return true;
}

bool read_descriptions(CreateOptions& o, const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the descriptions file \"" + path + "\"";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 4) {
      error = path + ":" + std::to_string(number) + ": needs four tab-separated fields, has " +
              std::to_string(fields.size());
      return false;
    }
    if (!add_description(o, fields[0], fields[1], fields[2], fields[3], error)) {
      error = path + ":" + std::to_string(number) + ": " + error;
      return false;
    }
  }
  return true;
}

// What take_create_argument() answers when the command goes on.
constexpr int kGoOn = -1;

// Takes the option args[i] of "create" that has values (-d, -D, -l), |i|
// moved past them: kGoOn, or the exit status the command ends with.
int take_create_values(const std::vector<std::string>& args, size_t& i, CreateOptions& o) {
  const std::string& a = args[i];
  auto need = [&](size_t n) { return i + n < args.size(); };
  std::string error;
  if (a == "-d" || a == "--describe") {
    if (!need(4)) return usage_error("create", a + " needs LANG PRODUCT VENDOR DOCUMENT");
    if (!add_description(o, args[i + 1], args[i + 2], args[i + 3], args[i + 4], error))
      return usage_error("create", error);
    i += 4;
    return kGoOn;
  }
  if (a == "-D" || a == "--descriptions") {
    if (!need(1)) return usage_error("create", a + " needs a file");
    if (!read_descriptions(o, args[++i], error)) return failure("create", error);
    return kGoOn;
  }
  if (!need(1)) return usage_error("create", a + " needs a level 0 to 9");
  const std::string& v = args[++i];
  if (v.size() != 1 || v[0] < '0' || v[0] > '9')
    return usage_error("create", "the level is 0 to 9, not \"" + v + "\"");
  o.level = v[0] - '0';
  return kGoOn;
}

// Takes the argument args[i] of "create" (and the values that follow it,
// |i| moved past them) into |o| or |positional|: kGoOn, or the exit status
// the command ends with (help given, wrong usage, descriptions that cannot
// be read).
int take_create_argument(const std::vector<std::string>& args, size_t& i, CreateOptions& o,
                         std::vector<std::string>& positional) {
  const std::string& a = args[i];
  if (is_help(a)) {
    print_command_help(*find_command("create"));
    return 0;
  }
  if (a == "-d" || a == "--describe" || a == "-D" || a == "--descriptions" || a == "-l" ||
      a == "--level")
    return take_create_values(args, i, o);
  if (a == "-s" || a == "--single") {
    o.single = true;
  } else if (a == "--progress" || a == "--no-progress") {
    o.progress = a == "--progress" ? 1 : 0;
  } else if (a == "--") {
    positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
    i = args.size();
  } else if (a.size() > 1 && a[0] == '-') {
    return usage_error("create", "unknown option \"" + a + "\"");
  } else {
    positional.push_back(a);
  }
  return kGoOn;
}

int run_create(const std::vector<std::string>& args) {
  CreateOptions o;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const int status = take_create_argument(args, i, o, positional);
    if (status != kGoOn) return status;
  }
  if (positional.size() != 2) return usage_error("create", "needs SOURCE_DIR and KIT");
  o.sourceDir = positional[0];
  o.kitPath = positional[1];
  std::string error;
  if (!create_kit(o, error)) return failure("create", error);
  return 0;
}

// Options of the commands that take a kit (and perhaps a directory).
int run_reader_command(const char* command, const std::vector<std::string>& args) {
  bool json = false, verbose = false;
  std::vector<std::string> positional;
  const std::string name = command;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (is_help(a)) {
      print_command_help(*find_command(name));
      return 0;
    } else if (name == "list" && (a == "-j" || a == "--json")) {
      json = true;
    } else if (name == "extract" && (a == "-v" || a == "--verbose")) {
      verbose = true;
    } else if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error(command, "unknown option \"" + a + "\"");
    } else {
      positional.push_back(a);
    }
  }
  std::string error;
  if (name == "extract") {
    if (positional.size() != 2) return usage_error(command, "needs KIT and DIR");
    if (!extract_kit(positional[0], positional[1], verbose, error)) return failure(command, error);
    return 0;
  }
  if (positional.size() != 1) return usage_error(command, "needs one KIT");
  if (name == "list") {
    if (!list_kit(positional[0], json, error)) return failure(command, error);
    return 0;
  }
  std::string summary;
  std::vector<std::string> warnings;
  const bool ok = check_kit(positional[0], summary, error, warnings);
  for (const std::string& warning : warnings) message(command, "warning: " + warning);
  if (!ok) return failure(command, error);
  std::printf("%s\n", shown(summary).c_str());
  return 0;
}

// Paths reach the system in the locale's encoding; the tool works in UTF-8
// so that kits and their extracted trees name files alike everywhere.
void use_utf8_locale() {
  // setlocale has to run first, since nl_langinfo reports on the locale in force. The fallback
  // replaces only LC_CTYPE, leaving the other categories as they were.
  if (!std::setlocale(LC_ALL, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("", "needs a command");
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (is_help(command)) {
    print_tool_help();
    return 0;
  }
  if (command == "--version") {
    print_version();
    return 0;
  }
  if (command == "create") return run_create(rest);
  if (command == "list") return run_reader_command("list", rest);
  if (command == "check") return run_reader_command("check", rest);
  if (command == "extract") return run_reader_command("extract", rest);
  return usage_error("", "unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  use_utf8_locale();
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = run(args);
  // What was printed must have reached standard output (a full disk, a
  // closed pipe): as GNU tools do, a loss is a failure with a line. A
  // standard output that was closed before the tool began, with nothing
  // written to it, loses nothing.
  const bool none = ::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF &&
                    __fpending(stdout) == 0 && !std::ferror(stdout);
  const int error = none ? 0 : write_and_close_standard_output(std::string());
  if (error != 0) {
    const char* command =
        args.empty() || args[0].empty() || args[0][0] == '-' ? "" : args[0].c_str();
    message(command, std::string("cannot write standard output: ") + std::strerror(error));
    if (status == 0) status = 1;
  }
  return status;
}
