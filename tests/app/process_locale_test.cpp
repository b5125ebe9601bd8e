// The process locale of main: the C locale's character type becomes UTF-8,
// nothing else changes.
#include "app/process_locale.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <string>

#include "platform/text.h"
#include "tests/support/scoped.h"

namespace {

std::string category(int which) {
  const char* name = std::setlocale(which, nullptr);
  return name ? name : "";
}

TEST(ProcessLocale, CCharacterTypeBecomesUtf8) {
  tolm8_test::ScopedLocale restore("C");
  struct Case {
    const char* lcAll;
    const char* lang;
    bool switched;
    const char* messages;
  } const cases[] = {
      {"C", nullptr, true, "C"},
      {"POSIX", nullptr, true, "C"},
      {nullptr, "C", true, "C"},
      {nullptr, nullptr, true, "C"},
      // A locale the system does not have leaves C, which is switched too.
      {"xx_XX.UTF-8", nullptr, true, "C"},
      {"de_DE.UTF-8", nullptr, false, "de_DE.UTF-8"},
  };
  for (const Case& c : cases) {
    tolm8_test::ScopedEnv all("LC_ALL", c.lcAll);
    tolm8_test::ScopedEnv lang("LANG", c.lang);
    tolm8_test::ScopedEnv ctype("LC_CTYPE", nullptr);
    tolm8_test::ScopedEnv messages("LC_MESSAGES", nullptr);
    std::setlocale(LC_ALL, "C");  // as every process starts
    const char* taken = set_process_locale();
    const std::string where = c.lcAll ? c.lcAll : (c.lang ? c.lang : "nothing");
    EXPECT_EQ(c.switched, taken != nullptr) << where;
    EXPECT_EQ(c.messages, category(LC_MESSAGES)) << where << ": the language stays";
    if (c.switched) {
      EXPECT_STREQ("UTF-8", nl_langinfo(CODESET)) << where << ": " << category(LC_CTYPE);
      // Two names that the C locale would narrow to the same "?????.cfg".
      EXPECT_NE(narrow_lib(L"\x043e\x0442\x0447\x0451\x0442.cfg"),
                narrow_lib(L"\x043f\x043b\x0430\x0441\x0442.cfg"))
          << where;
      EXPECT_EQ("\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82.cfg",
                narrow_lib(L"\x043e\x0442\x0447\x0451\x0442.cfg"));
    }
  }
}

}  // namespace
