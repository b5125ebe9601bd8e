// Interface texts of the twelve languages, looked up by ASCII identifier
// ("IDS_WIZARD_NEXT") in the current language. The tables are built before
// main and are read-only afterwards; the current language is set once by the
// main thread before any second thread exists, so look-ups are safe anywhere.
#pragma once

#include <map>
#include <string>
#include <vector>

enum LangIdType {
  kLangNone = 0,
  kLangRussian = 1,
  kLangUkrainian = 2,
  kLangEnglish = 3,
  kLangLatvian = 4,
  kLangLithuanian = 5,
  kLangBulgarian = 6,
  kLangGerman = 7,
  kLangRomanian = 8,
  kLangGeorgian = 9,
  kLangKazakh = 10,
  kLangVietnamese = 11,
  kLangTurkish = 12,
};

struct LangInfo {
  std::string langCode;                        // two lower-case letters
  std::map<std::string, std::string> strings;  // identifier -> UTF-8 text
};

// Every language, ascending by id; complete before main, never changed.
extern std::map<LangIdType, LangInfo> g_langs;
// The current language; kLangNone until set_resource_lang.
extern LangIdType g_curLang;

// Makes |lang| current, unchecked: a language without a table makes every
// later look-up empty.
void set_resource_lang(LangIdType lang);

// The language whose code is exactly |code| (case-sensitive), or kLangNone.
LangIdType get_lang_id_by_lang_code(const std::string& code);

// Text of |id| in the current language, widened; empty when there is none
// (no fallback to English).
std::wstring LoadResString(const std::string& id);

// Text of |id| as LoadResString gives it, with its "%1" replaced by |value|
// (a path, inserted as it is, never translated).
std::wstring load_res_string_with(const std::string& id, const std::wstring& value);
// The same with two values: "%1" becomes |value| and "%2" |second|,
// wherever the language puts them (load_res_string_filled).
std::wstring load_res_string_with(const std::string& id, const std::wstring& value,
                                  const std::wstring& second);

// Text of |id| as LoadResString gives it, with each "%1" to "%9" replaced by
// the value of that number in |values| (inserted as it is); a number
// without a value stays as it stands.
std::wstring load_res_string_filled(const std::string& id, const std::vector<std::wstring>& values);
