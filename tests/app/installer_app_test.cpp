#include "app/installer_app.h"
#include "app/message_box.h"
#include "app/wizard_logic.h"
#include "platform/process_paths.h"
#include "platform/text.h"
#include "tests/app/wizard_test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// The application reads the real process locale; each test sets one and puts
// the old one back.
class InstallerApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name is copied into a string because a later setlocale call may overwrite the text
    // behind the returned pointer. Both old values are saved before the display check, since
    // TearDown runs even when that check fails.
    const char* old = std::setlocale(LC_ALL, nullptr);
    m_oldLocale = old ? old : "C";
    m_oldLang = g_curLang;
    ASSERT_TRUE(wizard_test::ensure_display()) << "no X display (run under xvfb-run)";
    // InitInstance runs the wizard; no kit lies beside the test, so it
    // reports that in a message box, answered here, and ends.
    setMessageBoxHook([this](CWnd*, const std::wstring& text, unsigned) {
      m_messages.push_back(text);
      // 3 is the result of the OK button.
      return 3u;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it must be gone before the fixture is destroyed.
    setMessageBoxHook(nullptr);
    std::setlocale(LC_ALL, m_oldLocale.c_str());
    set_resource_lang(m_oldLang);
  }

  void useLocale(int category, const char* name) {
    ASSERT_NE(nullptr, std::setlocale(category, name))
        << name << " is not installed; scripts/install-deps.sh generates it";
  }

  CInstallerApp run(std::vector<std::string> args) {
    m_args = std::move(args);
    m_argv.clear();
    static char program[] = "tolm8-setup";
    m_argv.push_back(program);
    for (auto& a : m_args) m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
    CInstallerApp app(static_cast<int>(m_argv.size() - 1), m_argv.data());
    m_messages.clear();
    app.InitInstance();
    // The wizard ran, in the chosen language, and said where it looked.
    const std::wstring kit =
        widen_lib(app.options.useCwd ? kit_path_in(current_directory())
                                     : kit_path_beside(read_link_target("/proc/self/exe")));
    EXPECT_EQ(std::vector<std::wstring>{LoadResString("IDS_ERROR_NOSOURCE") + L"\n" +
                                        load_res_string_with("IDS_ERROR_KITFILE", kit)},
              m_messages);
    return app;
  }

  std::vector<std::wstring> m_messages;

 private:
  std::string m_oldLocale;
  LangIdType m_oldLang = kLangNone;
  std::vector<std::string> m_args;
  std::vector<char*> m_argv;
};

TEST_F(InstallerApp, UkrainianLocaleGivesUkrainian) {
  useLocale(LC_ALL, "uk_UA.UTF-8");
  CInstallerApp app = run({});
  EXPECT_EQ(kLangUkrainian, app.langId);
  EXPECT_EQ(kLangUkrainian, g_curLang);
  EXPECT_EQ(L"uk", app.options.langCode);
  EXPECT_EQ(L"Встановлення конфігурації", app.mainTitle);
}

// "-LDE" names no language, as codes are case-sensitive, so the choice falls to the locale "C" and
// from there to English.
TEST_F(InstallerApp, CLocaleGivesEnglish) {
  useLocale(LC_ALL, "C");
  CInstallerApp app = run({"-LDE"});
  EXPECT_EQ(kLangEnglish, app.langId);
  EXPECT_EQ(kLangEnglish, g_curLang);
  EXPECT_EQ(L"en", app.options.langCode);
  EXPECT_EQ(L"Installing configuration", app.mainTitle);
}

// The order of the arguments matters: usecwd counts only in first place, and -S must come before
// -Lru, where the scan ends.
TEST_F(InstallerApp, OptionBeatsLocaleAndKeepsTheRunOptions) {
  useLocale(LC_ALL, "uk_UA.UTF-8");
  CInstallerApp app = run({"usecwd", "-S", "-Lru"});
  EXPECT_EQ(kLangRussian, app.langId);
  EXPECT_EQ(L"Установка конфигурации", app.mainTitle);
  EXPECT_TRUE(app.options.silent);
  EXPECT_TRUE(app.options.useCwd);
  EXPECT_EQ(L"ru", app.options.langCode);
}

// The language follows the messages category, not the text encoding's.
TEST_F(InstallerApp, MessagesCategoryDecides) {
  // LC_ALL sets every category, so it has to come before LC_MESSAGES or it would undo it. The
  // second half swaps the two locales to prove the opposite direction.
  useLocale(LC_ALL, "C.UTF-8");
  useLocale(LC_MESSAGES, "de_DE.UTF-8");
  CInstallerApp app = run({});
  EXPECT_EQ(kLangGerman, app.langId);
  EXPECT_EQ(L"Konfiguration wird installiert", app.mainTitle);

  useLocale(LC_ALL, "de_DE.UTF-8");
  useLocale(LC_MESSAGES, "C");
  EXPECT_EQ(kLangEnglish, run({}).langId);
}

}  // namespace
