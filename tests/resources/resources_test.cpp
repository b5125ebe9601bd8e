/*
 * Pins down the message tables in g_langs and the functions that read them: choosing a language,
 * looking up a text by identifier, filling numbered marks and finding a language by its code. Two
 * tables, kLangRows and kEnglish, hold the expected languages and identifiers, and the tests
 * compare them with g_langs directly or with what LoadResString returns. The current language,
 * g_curLang, is process-wide state, so a test calls set_resource_lang before it looks anything up,
 * and the Resources fixture puts the old language back. Lookups give wide text decoded under the
 * process locale, so tests that compare non-ASCII literals switch to C.UTF-8 first.
 */
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/scoped.h"

namespace {

// What an ordinary static object sees: the tables are already complete and no
// language is current yet.
struct StaticSnapshot {
  // The default initialisers do the work: constructing the object takes the readings, in
  // declaration order.
  size_t languages = g_langs.size();
  LangIdType current = g_curLang;
  std::wstring next = LoadResString("IDS_WIZARD_NEXT");
};
// Constructed during static initialisation, so its readings come before any test body has called
// set_resource_lang. Moving it into a test would lose that, because the tables would have long
// been ready by then.
const StaticSnapshot s_atStart;

using tolm8_test::ScopedLocale;

// Restores the current language after each test.
class Resources : public ::testing::Test {
 protected:
  // GoogleTest calls TearDown even when an ASSERT leaves the body early, so a failing test does
  // not hand its language on to the next one.
  void TearDown() override { set_resource_lang(m_saved); }

 private:
  // GoogleTest builds a new fixture object for each test, so this initialiser reads the language
  // just before the body can change it.
  LangIdType m_saved = g_curLang;
};

struct LangRow {
  LangIdType id;
  const char* code;
};
// The rows must stand in the iteration order of g_langs, because one test walks both side by side.
// A new language needs a row here, a new count in the two tests that expect 12, and a row in the
// Back and Next test if its labels are to be checked.
const LangRow kLangRows[] = {
    {kLangRussian, "ru"},    {kLangUkrainian, "uk"}, {kLangEnglish, "en"},    {kLangLatvian, "lv"},
    {kLangLithuanian, "lt"}, {kLangBulgarian, "bg"}, {kLangGerman, "de"},     {kLangRomanian, "ro"},
    {kLangGeorgian, "ka"},   {kLangKazakh, "kk"},    {kLangVietnamese, "vi"}, {kLangTurkish, "tr"},
};

struct TextRow {
  const char* id;
  const char* text;
};
// Serves two purposes: the identifiers are the full set that every language must hold, and the
// texts are the exact English wording. Adding or removing a message therefore means changing this
// table, every language's table and the count of 60 checked below.
const TextRow kEnglish[] = {
    {"IDS_WIZARD_BACK", "< Back"},
    {"IDS_WIZARD_NEXT", "Next >"},
    {"IDS_WIZARD_FINISH", "Finish"},
    {"IDS_WIZARD_CANCEL", "Cancel"},
    {"IDS_ACCEPT_CANCEL", "Do you really want to cancel installation?"},
    {"IDS_TITLE_INSTALLER", "Installing configuration"},
    {"IDS_PREPARECOPY", "Preparing to copy..."},
    {"IDS_INSTALL_ERROR", "Installation error"},
    {"IDS_ERROR_NOSOURCE", "Distribution kit file tolm8.dkx not found."},
    {"IDS_ERROR_NOTARGET", "Installation of templates to the current directory is not supported."},
    {"IDS_ERROR_NOSPACE", "Insufficient space available in the directory Temp."},
    {"IDS_CHOOSEDIR_FOLDER", "&Folder:"},
    {"IDS_CHOOSEDIR_TITLE", "Choose Directory"},
    {"IDR_MAINFRAME", "Installing configuration"},
    {"IDS_SETUP_EMPTYTARGET", "Specify correct path to template directory."},
    {"IDS_INSTALL_FINISH", "Copying complete..."},
    {"IDS_ERROR_DAMAGEDSOURCE",
     "Distribution kit file tolm8.dkx corrupted or not designed for this installation program."},
    {"IDS_DEFPRODUCT", "<Product>"},
    {"IDS_DEFPROVIDER", "<Vendor>"},
    {"IDS_SUCCESS_FINISH", "Configuration installed successfully."},
    {"IDS_SUCCESS_OPENDESCR", "Open description of distribution package"},
    {"IDS_PROGRESS_START", "Files being copied..."},
    {"IDS_ERROR_FINISH",
     "An error occurred during the installation process. Installation canceled. Template "
     "directory has not been changed."},
    {"IDS_CANCEL_FINISH", "Installation canceled. Template directory has not been changed."},
    {"IDS_BROWSE_SELDIR", "Directory selected:"},
    {"IDS_BROWSE_OK", "Select"},
    {"IDS_BROWSE_CANCEL", "Cancel"},
    {"IDS_WELCOME_TITLE", "Welcome to the product installation program"},
    {"IDS_SETUP_EXISTEDTARGET",
     "The installation directory contains files that may be changed during the installation "
     "process. Do you want to continue?"},
    {"IDS_DESTINATION_PROMPT",
     "Specify path to template directory. The installation program will install templates and "
     "configuration files to the specified directory."},
    {"IDS_TEMPLATE_CATALOG", "Template directory:"},
    {"IDS_ERROR_KITFILE", "Path of the distribution kit file: %1"},
    {"IDS_WAIT_TARGET",
     "Another installation into this template directory is in progress. Waiting for it to "
     "finish..."},
    {"IDS_FAILURE_CREATE_FOLDER", "Cannot create the folder %1: %2."},
    {"IDS_FAILURE_CREATE_FILE", "Cannot create the file %1: %2."},
    {"IDS_FAILURE_WRITE_FILE", "Cannot write the file %1: %2."},
    {"IDS_FAILURE_READ_FILE", "Cannot read the file %1: %2."},
    {"IDS_FAILURE_REPLACE_FILE", "Cannot replace the file %1: %2."},
    {"IDS_FAILURE_EXAMINE", "Cannot examine %1: %2."},
    {"IDS_FAILURE_WRITE_FOLDER", "Cannot write to the folder %1: %2."},
    {"IDS_FAILURE_TEMP_FOLDER", "The temporary folder %1 cannot be used: %2."},
    {"IDS_FAILURE_READ_KIT", "Cannot read the distribution kit %1: %2."},
    {"IDS_FAILURE_DAMAGED_ENTRY", "The data of the distribution kit are damaged at the entry %1."},
    {"IDS_REASON_PERMISSION", "permission denied"},
    {"IDS_REASON_READONLY", "the file system is read-only"},
    {"IDS_REASON_NOSPACE", "no space left on the device"},
    {"IDS_REASON_NOTDIR", "a file stands where a folder is needed"},
    {"IDS_REASON_ISDIR", "a folder stands where a file is needed"},
    {"IDS_REASON_TOOLONG", "the name is too long"},
    {"IDS_REASON_NOTFOUND", "no such file or folder"},
    {"IDS_REASON_DAMAGED", "the data are damaged"},
    {"IDS_REASON_SYSTEM", "system error %1"},
    {"IDS_PROGRESS_CANCELLING", "Cancelling: restoring the files…"},
    {"IDS_MSGBOX_OK", "OK"},
    {"IDS_MSGBOX_YES", "Yes"},
    {"IDS_MSGBOX_NO", "No"},
    {"IDS_DRYRUN_SUMMARY",
     "Dry run, nothing was changed. Files to create: %1, to replace: %2, to keep: %3; launcher "
     "configuration files to write: %4."},
    {"IDS_DRYRUN_CREATE", "To create: %1"},
    {"IDS_DRYRUN_REPLACE", "To replace: %1"},
    {"IDS_DRYRUN_MORE", "... and %1 more"},
};

// A set, so the result compares directly with the keys of a language whatever order its table has.
// A repeated identifier folds into one element, which the size check in the caller then reveals.
std::set<std::string> expectedIds() {
  std::set<std::string> ids;
  for (const TextRow& r : kEnglish) ids.insert(r.id);
  return ids;
}

// A plain TEST, since it reads only the stored snapshot and never touches the current language.
TEST(ResourcesStatic, TablesCompleteBeforeAnyOrdinaryStaticObject) {
  EXPECT_EQ(12u, s_atStart.languages);
  EXPECT_EQ(kLangNone, s_atStart.current);
  EXPECT_EQ(L"", s_atStart.next) << "no language is current before set_resource_lang";
}

TEST_F(Resources, TwelveLanguagesWithTheirCodesInOrder) {
  // Fatal on purpose: with the wrong number of languages, the pairwise walk below would compare
  // shifted rows or reach the end too soon.
  ASSERT_EQ(12u, g_langs.size());
  auto it = g_langs.begin();
  for (const LangRow& row : kLangRows) {
    ASSERT_NE(g_langs.end(), it);
    EXPECT_EQ(row.id, it->first);
    EXPECT_EQ(row.code, it->second.langCode);
    ++it;
  }
}

TEST_F(Resources, EveryLanguageHoldsExactlyTheIdentifiersAndNoEmptyText) {
  const std::set<std::string> want = expectedIds();
  // Guards the expected table itself: a duplicated row in kEnglish would leave 59 distinct
  // identifiers and stop here, before any language is judged against a faulty list.
  ASSERT_EQ(60u, want.size());
  for (const auto& [id, info] : g_langs) {
    std::set<std::string> have;
    for (const auto& [key, text] : info.strings) {
      have.insert(key);
      EXPECT_FALSE(text.empty()) << info.langCode << " " << key;
    }
    // Comparing whole sets catches both directions, an identifier the language lacks and one that
    // kEnglish does not know.
    EXPECT_EQ(want, have) << info.langCode;
  }
}

TEST_F(Resources, TextsAreValidUtf8AndTranslated) {
  // widen_lib decodes by the current locale, so without UTF-8 here good non-ASCII text would come
  // out as undecodable bytes. A system that lacks C.UTF-8 fails the test at the next line; it does
  // not skip it.
  ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const LangInfo& en = g_langs.at(kLangEnglish);
  for (const auto& [id, info] : g_langs) {
    for (const auto& [key, text] : info.strings) {
      // Undecodable bytes come back as units 0xDC80..0xDCFF.
      for (wchar_t u : widen_lib(text)) {
        EXPECT_FALSE(u >= 0xDC80 && u <= 0xDCFF) << info.langCode << " " << key;
      }
      // "OK" is the German and the Romanian word too.
      const bool sameWord = key == "IDS_MSGBOX_OK" && (id == kLangGerman || id == kLangRomanian);
      if (id != kLangEnglish && !sameWord) {
        // Compares the stored bytes, so a text identical to the English one counts as
        // untranslated. A language that rightly shares a word with English has to be added to
        // sameWord. at() throws for a key English lacks, which also fails the test.
        EXPECT_NE(en.strings.at(key), text) << info.langCode << " " << key << " left in English";
      }
    }
  }
}

TEST_F(Resources, EnglishTextsAsTabled) {
  set_resource_lang(kLangEnglish);
  // The expected side goes through widen_lib as well, because the cancelling text ends in a
  // non-ASCII ellipsis whose wide form depends on the locale in force.
  for (const TextRow& r : kEnglish) EXPECT_EQ(widen_lib(r.text), LoadResString(r.id)) << r.id;
}

TEST_F(Resources, BackAndNextLabelsAndTitles) {
  // The literals below hold real characters, while LoadResString decodes by locale, so the two can
  // match only under UTF-8.
  ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  struct Row {
    LangIdType lang;
    const wchar_t* back;
    const wchar_t* next;
  };
  // Spacing is part of the expectation: the Georgian Next label has no space before its ">",
  // unlike the other rows. Row order is free, since each row selects its own language.
  const Row kRows[] = {
      {kLangEnglish, L"< Back", L"Next >"},
      {kLangRussian, L"< Назад", L"Далее >"},
      {kLangUkrainian, L"< Попередня", L"Наступна >"},
      {kLangLatvian, L"< Atpakaļ", L"Tālāk >"},
      {kLangLithuanian, L"< Atgal", L"Toliau >"},
      {kLangBulgarian, L"< Назад", L"Напред >"},
      {kLangGerman, L"< Zurück", L"Weiter >"},
      {kLangRomanian, L"< Înapoi", L"Înainte >"},
      {kLangGeorgian, L"< უკან", L"შემდეგ>"},
      {kLangKazakh, L"< Артқа", L"Әрі қарай >"},
      {kLangVietnamese, L"< Quay lại", L"Tiếp theo >"},
      {kLangTurkish, L"< Geri", L"İleri >"},
  };
  for (const Row& r : kRows) {
    set_resource_lang(r.lang);
    EXPECT_EQ(r.back, LoadResString("IDS_WIZARD_BACK")) << r.lang;
    EXPECT_EQ(r.next, LoadResString("IDS_WIZARD_NEXT")) << r.lang;
  }
  set_resource_lang(kLangRussian);
  EXPECT_EQ(L"Установка конфигурации", LoadResString("IDR_MAINFRAME"));
  set_resource_lang(kLangGerman);
  EXPECT_EQ(L"Konfiguration wird installiert", LoadResString("IDR_MAINFRAME"));
}

// Rows settled in a translator's review; each one replaced a wording that read
// wrongly (a verb cut off before the product line that follows it, an old
// spelling, a word for "distribution" that means something else).
TEST_F(Resources, ReviewedTranslations) {
  ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  struct Row {
    LangIdType lang;
    const char* id;
    const wchar_t* text;
  };
  // Full texts, not fragments, so a change of wording in one of these entries must be made here
  // too.
  const Row kRows[] = {
      {kLangKazakh, "IDS_WELCOME_TITLE", L"Өнімді орнату бағдарламасына қош келдіңіз:"},
      {kLangKazakh, "IDS_WIZARD_FINISH", L"Аяқтау"},
      {kLangKazakh, "IDS_PREPARECOPY", L"Көшіруге дайындық..."},
      {kLangTurkish, "IDS_WELCOME_TITLE", L"Ürün kurulum programına hoş geldiniz:"},
      {kLangTurkish, "IDR_MAINFRAME", L"Yapılandırma kuruluyor"},
      {kLangTurkish, "IDS_TITLE_INSTALLER", L"Yapılandırma kuruluyor"},
      {kLangTurkish, "IDS_SUCCESS_FINISH", L"Yapılandırma başarıyla kuruldu."},
      {kLangTurkish, "IDS_DEFPROVIDER", L"<Üretici>"},
      {kLangTurkish, "IDS_CHOOSEDIR_TITLE", L"Dizin seçin"},
      {kLangGerman, "IDS_WIZARD_FINISH", L"Fertigstellen"},
      {kLangGeorgian, "IDS_ERROR_NOSPACE",
       L"Temp საქაღალდეში საკმარისი თავისუფალი ადგილი არ არის."},
      {kLangGeorgian, "IDS_DESTINATION_PROMPT",
       L"მიუთითეთ შაბლონების საქაღალდის გზა. საინსტალაციო პროგრამა დააინსტალირებს შაბლონებსა და "
       L"კონფიგურაციის ფაილებს მითითებულ საქაღალდეში."},
      {kLangRomanian, "IDS_SUCCESS_OPENDESCR", L"Deschideți descrierea pachetului de distribuție"},
      {kLangRomanian, "IDS_ERROR_NOSPACE", L"Nu există suficient spațiu liber în directorul Temp."},
      {kLangRomanian, "IDS_CHOOSEDIR_TITLE", L"Alegeți directorul"},
      {kLangBulgarian, "IDS_ERROR_NOSOURCE",
       L"Файлът на инсталационния пакет tolm8.dkx не е намерен."},
      {kLangBulgarian, "IDS_ERROR_DAMAGEDSOURCE",
       L"Файлът на инсталационния пакет tolm8.dkx е повреден или не е предназначен за тази "
       L"инсталационна програма."},
      {kLangBulgarian, "IDS_SUCCESS_OPENDESCR", L"Отваряне на описанието на инсталационния пакет"},
      {kLangRussian, "IDS_DESTINATION_PROMPT",
       L"Укажите путь к каталогу шаблонов. Программа установки скопирует шаблоны и файлы "
       L"конфигурации в указанный каталог."},
      {kLangUkrainian, "IDS_DESTINATION_PROMPT",
       L"Вкажіть шлях до каталогу шаблонів. Програма встановлення скопіює шаблони та файли "
       L"конфігурації у вказаний каталог."},
      {kLangUkrainian, "IDS_ERROR_DAMAGEDSOURCE",
       L"Файл дистрибутива tolm8.dkx пошкоджений або не призначений для цієї програми "
       L"встановлення."},
  };
  for (const Row& r : kRows) {
    // Needed for every row, because neighbouring rows may belong to different languages and a
    // lookup takes no language argument.
    set_resource_lang(r.lang);
    EXPECT_EQ(r.text, LoadResString(r.id)) << g_langs.at(r.lang).langCode << " " << r.id;
  }
}

TEST_F(Resources, KitFileTextsNameTheKitInEveryLanguage) {
  for (const auto& [id, info] : g_langs) {
    for (const char* key : {"IDS_ERROR_NOSOURCE", "IDS_ERROR_DAMAGEDSOURCE"}) {
      // The kit's file name is ASCII and stays untranslated, so it can be searched for in the
      // stored bytes without setting a locale.
      EXPECT_NE(std::string::npos, info.strings.at(key).find("tolm8.dkx"))
          << info.langCode << " " << key;
    }
  }
}

// A path goes where "%1" stands, once, as it is: a "%1" in the path itself
// stays.
TEST_F(Resources, PathInsertedIntoEveryLanguage) {
  ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  // Holds both non-ASCII letters and a "%1" of its own, so a filler that scanned the inserted path
  // again would alter it.
  const std::wstring path = L"/media/диск/%1 kit.dkx";
  for (const auto& [id, info] : g_langs) {
    const std::string& text = info.strings.at("IDS_ERROR_KITFILE");
    const size_t at = text.find("%1");
    ASSERT_NE(std::string::npos, at) << info.langCode;
    // A second mark would make the expected line below wrong, as that is built from a single cut.
    EXPECT_EQ(std::string::npos, text.find("%1", at + 1)) << info.langCode;
    set_resource_lang(id);
    const std::wstring line = load_res_string_with("IDS_ERROR_KITFILE", path);
    // Rebuilds the line by hand from the text before the mark, the path and the text after the
    // mark's two bytes. In English the mark is at offset 35 of 37, so the tail is empty. Cutting
    // at an ASCII mark cannot split a UTF-8 character, so both parts can be widened separately.
    EXPECT_EQ(widen_lib(text.substr(0, at)) + path + widen_lib(text.substr(at + 2)), line)
        << info.langCode;
  }
}

// Two values go where "%1" and "%2" stand, in the language's order; marks in
// the values themselves stay.
TEST_F(Resources, TwoValuesInsertedWhereverTheLanguagePutsThem) {
  ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  set_resource_lang(kLangTurkish);
  // The values carry each other's marks to expose filling in successive passes. In the English
  // text below, replacing "%1" first gives "/t/%2: %2", and a second pass would then hit the "%2"
  // inside the path and give "/t/%1: %2".
  EXPECT_EQ(L"/t/%2 dizini oluşturulamıyor: %1.",
            load_res_string_with("IDS_FAILURE_CREATE_FOLDER", L"/t/%2", L"%1"));
  set_resource_lang(kLangEnglish);
  EXPECT_EQ(L"Cannot create the folder /t/%2: %1.",
            load_res_string_with("IDS_FAILURE_CREATE_FOLDER", L"/t/%2", L"%1"));
}

// Every language's texts with numbered values hold each of their numbers
// once, and a value is inserted as it is, also one that looks like a number.
TEST_F(Resources, NumberedValuesInsertedIntoEveryLanguage) {
  ScopedLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const struct {
    const char* id;
    // How many marks, numbered from 1 without gaps, the text must hold in every language.
    int values;
  } kTexts[] = {{"IDS_DRYRUN_SUMMARY", 4},
                {"IDS_DRYRUN_CREATE", 1},
                {"IDS_DRYRUN_REPLACE", 1},
                {"IDS_DRYRUN_MORE", 1}};
  for (const auto& [id, info] : g_langs) {
    set_resource_lang(id);
    for (const auto& t : kTexts) {
      const std::string& text = info.strings.at(t.id);
      std::vector<std::wstring> values;
      for (int n = 1; n <= t.values; ++n) {
        // The search suits up to nine values; with ten, "%1" would also be found inside "%10".
        const std::string mark = "%" + std::to_string(n);
        const size_t at = text.find(mark);
        ASSERT_NE(std::string::npos, at) << info.langCode << " " << t.id << " " << mark;
        EXPECT_EQ(std::string::npos, text.find(mark, at + 1)) << info.langCode << " " << t.id;
        // Numbers the values backwards, so that inserted text looks like another mark: for four
        // values they are <%4>, <%3>, <%2> and <%1>. A filler that rescanned its output would
        // break them up.
        values.push_back(L"<%" + std::to_wstring(t.values + 1 - n) + L">");
      }
      const std::wstring filled = load_res_string_filled(t.id, values);
      // Shows that each value arrived intact, wherever the language puts it; its position is not
      // checked.
      for (const std::wstring& value : values)
        EXPECT_NE(std::wstring::npos, filled.find(value)) << info.langCode << " " << t.id;
      // Each two-unit mark gives way to a four-unit value, so the text grows by two per value, by
      // 8 for the summary with its four. Any other length means a mark was left, filled twice or
      // lost along with nearby text.
      EXPECT_EQ(widen_lib(text).size() + 2 * values.size(), filled.size()) << info.langCode;
    }
  }
}

TEST_F(Resources, KazakhKitTextsKeepTheirLeadingSpace) {
  set_resource_lang(kLangKazakh);
  for (const char* key : {"IDS_ERROR_NOSOURCE", "IDS_ERROR_DAMAGEDSOURCE"}) {
    std::wstring text = LoadResString(key);
    // Fatal, because the next lines index the first two units.
    ASSERT_GE(text.size(), 2u) << key;
    EXPECT_EQ(L' ', text[0]) << key;
    // Together with the line above this demands exactly one leading space, so the lookup must
    // neither trim the text nor pad it.
    EXPECT_NE(L' ', text[1]) << key;
  }
}

TEST_F(Resources, LangIdByCode) {
  for (const LangRow& row : kLangRows) EXPECT_EQ(row.id, get_lang_id_by_lang_code(row.code));
  // Exact bytes only: no case folding, no trimming, no prefix match.
  for (const char* code : {"EN", "En", "en_US", "", "e", "en ", " en", "de_DE", "DE", "xx"}) {
    EXPECT_EQ(kLangNone, get_lang_id_by_lang_code(code)) << "'" << code << "'";
  }
  // The explicit length keeps the zero byte, making a three-byte code; a plain literal would end
  // at "en" and match English. The comparison must therefore cover the whole string and not stop
  // at the first zero.
  EXPECT_EQ(kLangNone, get_lang_id_by_lang_code(std::string("en\0", 3)));
}

TEST_F(Resources, LookUpFollowsTheCurrentLanguage) {
  set_resource_lang(kLangEnglish);
  EXPECT_EQ(L"Next >", LoadResString("IDS_WIZARD_NEXT"));
  set_resource_lang(kLangGerman);
  // The same identifier must give the new language's text straight after the switch, so a result
  // kept from the earlier lookup would fail here.
  EXPECT_EQ(L"Weiter >", LoadResString("IDS_WIZARD_NEXT"));
  EXPECT_EQ(kLangGerman, g_curLang);
}

TEST_F(Resources, UnknownIdentifierOrLanguageGivesEmptyText) {
  for (const auto& entry : g_langs) {
    set_resource_lang(entry.first);
    // Identifiers match exactly, as codes do: other case, a trailing space or an empty string
    // finds nothing and gives empty text, not an error.
    for (const char* key : {"IDS_NO_SUCH_TEXT", "ids_wizard_next", "IDS_WIZARD_NEXT ", ""}) {
      EXPECT_EQ(L"", LoadResString(key)) << entry.second.langCode << " '" << key << "'";
    }
  }
  // No fallback to English for a language without a table.
  for (int lang : {0, 13, 15}) {
    // The loop above leaves a real language current, so if the call ignored an identifier without
    // a table, the old texts would still come back and fail the checks.
    set_resource_lang(static_cast<LangIdType>(lang));
    EXPECT_EQ(L"", LoadResString("IDS_WIZARD_NEXT")) << lang;
    EXPECT_EQ(L"", LoadResString("IDR_MAINFRAME")) << lang;
  }
}

TEST_F(Resources, NonUtf8LocaleKeepsTheBytes) {
  // The C locale cannot decode Cyrillic UTF-8, which makes this the case where widening has to
  // carry raw bytes through.
  ScopedLocale c("C");
  ASSERT_TRUE(c.ok());
  set_resource_lang(kLangRussian);
  // Compares with the stored bytes, so widening and then narrowing must be lossless even where the
  // wide text in between is not readable Russian.
  EXPECT_EQ(g_langs.at(kLangRussian).strings.at("IDS_WIZARD_NEXT"),
            narrow_lib(LoadResString("IDS_WIZARD_NEXT")));
}

}  // namespace
