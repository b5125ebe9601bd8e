#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scoped.h"

namespace {

// The rows are filled by position, so the order of the fields is part of the table: silent and
// useCwd are both bool, and exchanging them would still compile. For example, {"usecwd", "-Lkk",
// "-s"} expects useCwd true because the word comes first, and silent false because the scan has
// ended at -Lkk before it reaches -s.
struct Case {
  std::vector<std::string> args;  // after the program name
  const char* locale;             // null: no locale name
  bool silent;
  bool useCwd;
  LangIdType lang;
  // Given beside lang so that a row also fails when the id and the code of the result do not
  // belong together.
  const wchar_t* code;
};

// An option's code is everything after the L, while a locale counts by its first two characters:
// "-Lde_DE" names no language, but a locale "de_DE.UTF-8" gives German.
const Case kCases[] = {
    // Defaults.
    {{}, nullptr, false, false, kLangEnglish, L"en"},
    {{"kit", "more"}, nullptr, false, false, kLangEnglish, L"en"},
    // usecwd counts only as the whole first argument.
    {{"usecwd"}, nullptr, false, true, kLangEnglish, L"en"},
    {{"usecwd", "-S"}, nullptr, true, true, kLangEnglish, L"en"},
    {{"-S", "usecwd"}, nullptr, true, false, kLangEnglish, L"en"},
    {{"USECWD"}, nullptr, false, false, kLangEnglish, L"en"},
    {{"usecwd2"}, nullptr, false, false, kLangEnglish, L"en"},
    {{"usecwd", "usecwd"}, nullptr, false, true, kLangEnglish, L"en"},
    // Any '-' or '/' with S or s in second place is the silent option.
    {{"-S"}, nullptr, true, false, kLangEnglish, L"en"},
    {{"-s"}, nullptr, true, false, kLangEnglish, L"en"},
    {{"/s"}, nullptr, true, false, kLangEnglish, L"en"},
    {{"/S"}, nullptr, true, false, kLangEnglish, L"en"},
    {{"-Silent"}, nullptr, true, false, kLangEnglish, L"en"},
    {{"/srv/kits"}, nullptr, true, false, kLangEnglish, L"en"},
    {{"S", "xS", "-", "/", "-X", "--S"}, nullptr, false, false, kLangEnglish, L"en"},
    // The scan stops at the first L option, whether or not its code is known.
    {{"-Lde", "-S"}, nullptr, false, false, kLangGerman, L"de"},
    {{"-S", "-Lde"}, nullptr, true, false, kLangGerman, L"de"},
    {{"-Lxx", "-S"}, nullptr, false, false, kLangEnglish, L"en"},
    {{"-Lxx", "-Lde"}, nullptr, false, false, kLangEnglish, L"en"},
    {{"/lka"}, nullptr, false, false, kLangGeorgian, L"ka"},
    {{"usecwd", "-Lkk", "-s"}, nullptr, false, true, kLangKazakh, L"kk"},
    {{"/Lru"}, "de_DE.UTF-8", false, false, kLangRussian, L"ru"},
    // A code that names no language leaves the choice to the locale.
    {{"-LDE"}, "uk_UA.UTF-8", false, false, kLangUkrainian, L"uk"},
    {{"-Lde_DE"}, "ru_RU.UTF-8", false, false, kLangRussian, L"ru"},
    {{"-L"}, "de_DE.UTF-8", false, false, kLangGerman, L"de"},
    {{"-LDE"}, nullptr, false, false, kLangEnglish, L"en"},
    {{"-Lde_DE"}, "C", false, false, kLangEnglish, L"en"},
    // The locale: its first two characters.
    {{}, "uk_UA.UTF-8", false, false, kLangUkrainian, L"uk"},
    {{"-S"}, "tr_TR.UTF-8", true, false, kLangTurkish, L"tr"},
    {{}, "de", false, false, kLangGerman, L"de"},
    {{}, "en_US.UTF-8", false, false, kLangEnglish, L"en"},
    {{}, "C", false, false, kLangEnglish, L"en"},
    {{}, "C.UTF-8", false, false, kLangEnglish, L"en"},
    {{}, "POSIX", false, false, kLangEnglish, L"en"},
    {{}, "", false, false, kLangEnglish, L"en"},
    {{}, "k", false, false, kLangEnglish, L"en"},
    {{}, "DE_de", false, false, kLangEnglish, L"en"},
    {{}, "fr_FR.UTF-8", false, false, kLangEnglish, L"en"},
};

// The arguments as " [a] [b]", for failure messages.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += " [" + a + "]";
  return s;
}

std::string describe(const Case& c) {
  return "args:" + joined(c.args) +
         (c.locale ? std::string(" locale: ") + c.locale : std::string(" no locale"));
}

// The argument strings live only until this function returns, so the result is usable afterwards
// only as far as it holds copies of their text.
RunOptions parse(const std::vector<std::string>& args, const char* locale) {
  // argv needs writable char pointers, which the const |args| cannot give. The copy is complete
  // before any pointer is taken; adding a string later could move the others and leave their
  // pointers dangling.
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  static char program[] = "tolm8-setup";
  argv.push_back(program);
  for (auto& a : storage) argv.push_back(a.data());
  // As in a real main, argv ends with a null pointer that argc does not count: {"-S"} makes three
  // entries and an argc of 2.
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(argv.size() - 1), argv.data(), locale);
}

TEST(CommandLine, OptionScanAndLanguageChoice) {
  for (const Case& c : kCases) {
    RunOptions got = parse(c.args, c.locale);
    EXPECT_EQ(c.silent, got.silent) << describe(c);
    EXPECT_EQ(c.useCwd, got.useCwd) << describe(c);
    EXPECT_EQ(c.lang, got.langId) << describe(c);
    EXPECT_EQ(c.code, got.langCode) << describe(c);
  }
}

// The option is parsed with locale "C", which by itself gives English, so any other language found
// must come from the option. For the locale a made-up country is appended, as in "de_XX.UTF-8", to
// show that only the language part decides.
TEST(CommandLine, EveryLanguageCodeIsAccepted) {
  for (const auto& [id, info] : g_langs) {
    RunOptions byOption = parse({"-L" + info.langCode}, "C");
    EXPECT_EQ(id, byOption.langId) << info.langCode;
    EXPECT_EQ(std::wstring(info.langCode.begin(), info.langCode.end()), byOption.langCode);
    RunOptions byLocale = parse({}, (info.langCode + "_XX.UTF-8").c_str());
    EXPECT_EQ(id, byLocale.langId) << info.langCode;
  }
}

// The long options are found in every argument, change nothing the scan for
// S and L finds, and the first unknown one is kept for the usage message.
TEST(CommandLine, LongOptionsBesideTheScan) {
  // clang-format off
  struct LongCase {
    std::vector<std::string> args;
    bool silent, noGui, targetGiven;
    const wchar_t* target;
    bool exitStatus, json, help, version;
    const char* unknown;
    LangIdType lang;
  } const cases[] = {
      {{"--no-gui"}, false, true, false, L"", false, false, false, false, "", kLangEnglish},
      {{"--target=/srv/t"}, false, false, true, L"/srv/t", false, false, false, false, "",
       kLangEnglish},
      {{"--target="}, false, false, true, L"", false, false, false, false, "", kLangEnglish},
      {{"--target=a", "--target=b=c"}, false, false, true, L"b=c", false, false, false, false, "",
       kLangEnglish},
      {{"--target=отчёт"}, false, false, true, L"отчёт", false, false, false, false, "",
       kLangEnglish},
      // After the first L option the scan stops; the long options do not.
      {{"-Lde", "-S", "--exit-status", "--json"}, false, false, false, L"", true, true, false,
       false, "", kLangGerman},
      {{"usecwd", "-S", "--help", "--version"}, true, false, false, L"", false, false, true, true,
       "", kLangEnglish},
      // The value of "--target DIR" is no argument of its own: /srv/t is no S.
      {{"--target", "/srv/t"}, false, false, true, L"/srv/t", false, false, false, false, "",
       kLangEnglish},
      {{"--target", "--json"}, false, false, true, L"--json", false, false, false, false, "",
       kLangEnglish},
      {{"--bogus", "-S", "--other"}, true, false, false, L"", false, false, false, false,
       "--bogus", kLangEnglish},
      {{"--NO-GUI", "--no-gui=1", "-no-gui"}, false, false, false, L"", false, false, false, false,
       "--NO-GUI", kLangEnglish},
      {{"--S", "--Lde"}, false, false, false, L"", false, false, false, false, "--S",
       kLangEnglish},
      // "usecwd" is no long option, nor is an argument after it.
      {{"usecwd", "--json"}, false, false, false, L"", false, true, false, false, "",
       kLangEnglish},
  };
  // clang-format on
  tolm8_test::ScopedLocale utf8("C.UTF-8");  // DIR is widened from the locale's text
  ASSERT_TRUE(utf8.ok());
  for (const LongCase& c : cases) {
    const std::string where = joined(c.args);
    const RunOptions got = parse(c.args, "C.UTF-8");
    EXPECT_EQ(c.silent, got.silent) << where;
    EXPECT_EQ(c.noGui, got.noGui) << where;
    EXPECT_EQ(c.targetGiven, got.targetGiven) << where;
    EXPECT_EQ(c.target, got.target) << where;
    EXPECT_EQ(c.exitStatus, got.exitStatus) << where;
    EXPECT_EQ(c.json, got.json) << where;
    EXPECT_EQ(c.help, got.help) << where;
    EXPECT_EQ(c.version, got.version) << where;
    EXPECT_EQ(c.unknown, got.unknownOption) << where;
    EXPECT_EQ("", got.usageError) << where;
    EXPECT_EQ(c.lang, got.langId) << where;
  }
}

// --kit=FILE and --kit FILE in every mode; the value is never scanned for S
// or L, and a missing or empty FILE is wrong usage whatever the mode.
TEST(CommandLine, KitOption) {
  struct KitCase {
    std::vector<std::string> args;
    bool kitGiven;
    const wchar_t* kit;
    bool silent;
    LangIdType lang;
    const char* usage;
  } const cases[] = {
      {{"--kit=k.dkx"}, true, L"k.dkx", false, kLangEnglish, ""},
      {{"--kit", "/srv/k.dkx"}, true, L"/srv/k.dkx", false, kLangEnglish, ""},
      {{"--kit", "-Lde", "-Lru"}, true, L"-Lde", false, kLangRussian, ""},
      {{"usecwd", "--kit=a.dkx", "-S", "--kit=b.dkx"}, true, L"b.dkx", true, kLangEnglish, ""},
      {{"--kit"},
       false,
       L"",
       false,
       kLangEnglish,
       "option '--kit' requires an argument (see tolm8-setup --help)"},
      {{"-S", "--kit="},
       false,
       L"",
       true,
       kLangEnglish,
       "option '--kit' requires an argument (see tolm8-setup --help)"},
  };
  for (const KitCase& c : cases) {
    const std::string where = joined(c.args);
    const RunOptions got = parse(c.args, "C");
    EXPECT_EQ(c.kitGiven, got.kitGiven) << where;
    EXPECT_EQ(c.kit, got.kit) << where;
    EXPECT_EQ(c.silent, got.silent) << where;
    EXPECT_EQ(c.lang, got.langId) << where;
    EXPECT_EQ(c.usage, got.usageError) << where;
    EXPECT_FALSE(got.scripted) << where << ": --kit alone is no script's sign";
  }
}

// With --no-gui, --dry-run, --exit-status, --json or --target every
// argument must be one the program knows; without them the lenient scan
// lets the same arguments pass.
TEST(CommandLine, ScriptsGiveOnlyWhatTheProgramKnows) {
  const std::string see = " (see tolm8-setup --help)";
  const std::string codes =
      " names no interface language; the codes are ru uk en lv lt bg de "
      "ro ka kk vi tr";
  struct StrictCase {
    std::vector<std::string> args;
    std::string usage;  // empty: accepted
    bool silent;        // when accepted
  } const cases[] = {
      // -S with each of the options that make a script the caller, and the rest.
      {{"-S", "--no-gui"}, "", true},
      {{"-S", "--exit-status"}, "", true},
      {{"-S", "--dry-run"}, "", true},
      {{"/s", "--json"}, "", true},
      {{"/S", "--target=/srv/t"}, "", true},
      {{"-s", "--target", "/srv/t", "--kit", "k.dkx"}, "", true},
      {{"usecwd", "-Lde", "-S", "--no-gui", "--help", "--version"}, "", false},
      {{"/lka", "--json"}, "", false},
      // Refused, the first wrong argument named.
      {{"--no-gui", "-h"}, "unknown option '-h'" + see, false},
      {{"--json", "-x", "/srv/t"}, "unknown option '-x'" + see, false},
      {{"--json", "/srv/t"}, "unexpected argument '/srv/t'" + see, false},
      {{"--exit-status", "-Silent"}, "unknown option '-Silent'" + see, false},
      {{"--exit-status", "/S2"}, "unexpected argument '/S2'" + see, false},
      {{"--no-gui", "templates"}, "unexpected argument 'templates'" + see, false},
      {{"--dry-run", "-Silent"}, "unknown option '-Silent'" + see, false},
      {{"--no-gui", ""}, "unexpected argument ''" + see, false},
      {{"--json", "a\nb\x1b"}, "unexpected argument 'a?b?'" + see, false},
      {{"-S", "usecwd", "--json"}, "'usecwd' counts only as the first argument" + see, false},
      {{"usecwd", "usecwd", "--no-gui"}, "'usecwd' counts only as the first argument" + see, false},
      {{"--no-gui", "-Lxx"}, "'-Lxx'" + codes, false},
      {{"-LDE", "--target=t"}, "'-LDE'" + codes, false},
      {{"--no-gui", "-Lde", "-Lde_DE"}, "'-Lde_DE'" + codes, false},
      {{"--no-gui", "--bogus", "-x"}, "unknown option '--bogus'" + see, false},
      {{"--no-gui=1", "--json"}, "unknown option '--no-gui=1'" + see, false},
      {{"--target"}, "option '--target' requires an argument" + see, false},
  };
  for (const StrictCase& c : cases) {
    const std::string where = joined(c.args);
    const RunOptions got = parse(c.args, "C");
    EXPECT_TRUE(got.scripted) << where;
    EXPECT_EQ(c.usage, got.usageError) << where;
    EXPECT_EQ("", got.unknownOption) << where;
    if (c.usage.empty()) {
      EXPECT_EQ(c.silent, got.silent) << where;
    }

    // The same arguments without the script's options pass as before.
    std::vector<std::string> lenient;
    for (const std::string& a : c.args) {
      if (a != "--no-gui" && a != "--dry-run" && a != "--exit-status" && a != "--json" &&
          a.rfind("--target", 0) != 0)
        lenient.push_back(a);
    }
    const RunOptions loose = parse(lenient, "C");
    EXPECT_FALSE(loose.scripted) << where;
    EXPECT_EQ("", loose.usageError) << where;
  }
}

// Calls the parser directly, because parse() supplies at least a program name. With a count of 0
// and a null vector not even argv[0] may be read, and the defaults must come out.
TEST(CommandLine, NoArgumentVectorAtAll) {
  RunOptions got = parse_command_line(0, nullptr, nullptr);
  EXPECT_FALSE(got.silent);
  EXPECT_FALSE(got.useCwd);
  EXPECT_EQ(kLangEnglish, got.langId);
  EXPECT_EQ(L"en", got.langCode);
}

}  // namespace
