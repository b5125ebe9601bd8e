// The wizard's decisions, without a display.
#include "app/wizard_logic.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "install/rollback.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Pins down the decisions a setup wizard makes, as plain functions that take values and return
// values. The tests follow the run: buttons and events for a page, locating the kit, choosing and
// checking the templates directory, progress and endings, then the document offered afterwards.
// Where a decision depends on the disk, the test passes a lambda in place of the real lookup, so
// paths such as /srv/t need not exist. No fixture or global is shared, so the tests can run in any
// order. Most are tables, with one row for each rule or edge.
TEST(WizardLogic, ButtonStatesFollowThePage) {
  // Visibility and sensitivity are separate answers: on the success and error pages Back is
  // hidden, yet still reported as sensitive. Silent mode hides Back on the welcome page and both
  // Back and Next on the progress page, but leaves the success page as it is.
  struct Case {
    unsigned page;
    bool silent;
    bool prevVisible, prevSensitive, nextVisible, nextSensitive, cancelSensitive;
    std::string nextLabel;
  } const cases[] = {
      {kPageWelcome, false, true, false, true, true, true, "IDS_WIZARD_NEXT"},
      {kPageWelcome, true, false, false, false, true, true, "IDS_WIZARD_NEXT"},
      {kPageSelectPath, false, true, true, true, true, true, "IDS_WIZARD_NEXT"},
      {kPageProgress, false, true, false, true, false, true, "IDS_WIZARD_NEXT"},
      {kPageProgress, true, false, false, false, false, true, "IDS_WIZARD_NEXT"},
      {kPageSuccess, false, false, true, true, true, false, "IDS_WIZARD_FINISH"},
      {kPageSuccess, true, false, true, true, true, false, "IDS_WIZARD_FINISH"},
      {kPageError, false, false, true, true, true, false, "IDS_WIZARD_FINISH"},
  };
  for (const Case& c : cases) {
    // Leaving out the third argument has to mean that the run was not stopped, because the
    // progress rows expect Cancel to be sensitive in this result.
    const ButtonStates s = button_states_for_page(c.page, c.silent);
    // Once Cancel has stopped the run, it is insensitive on the progress page
    // alone; nothing else changes.
    const ButtonStates after = button_states_for_page(c.page, c.silent, true);
    EXPECT_EQ(c.page == kPageProgress ? false : c.cancelSensitive, after.cancelSensitive);
    EXPECT_EQ(s.nextSensitive, after.nextSensitive);
    EXPECT_EQ(s.prevVisible, after.prevVisible);
    // Several pages appear twice, so the silent suffix is what tells a failing row from its twin.
    const std::string where = "page " + std::to_string(c.page) + (c.silent ? " silent" : "");
    EXPECT_EQ(c.prevVisible, s.prevVisible) << where;
    EXPECT_EQ(c.prevSensitive, s.prevSensitive) << where;
    EXPECT_EQ(c.nextVisible, s.nextVisible) << where;
    EXPECT_EQ(c.nextSensitive, s.nextSensitive) << where;
    EXPECT_EQ(c.cancelSensitive, s.cancelSensitive) << where;
    EXPECT_EQ(c.nextLabel, s.nextLabelId) << where;
  }
}

TEST(WizardLogic, EventsTable) {
  using A = WizardAction;
  // Cancel, Escape and closing the window agree while there is something to cancel, and during the
  // copy all three abort it. They part on the success and error pages: Cancel does nothing, Escape
  // still gives kProcessCancel and closing ends the wizard. With no page shown, closing is the one
  // event that still acts.
  struct Case {
    unsigned page;
    A back, next, cancel, escape, close;
  } const cases[] = {
      {kPageWelcome, A::kNone, A::kShowSelectPath, A::kProcessCancel, A::kProcessCancel,
       A::kProcessCancel},
      {kPageSelectPath, A::kShowWelcome, A::kTakeDirectory, A::kProcessCancel, A::kProcessCancel,
       A::kProcessCancel},
      {kPageProgress, A::kNone, A::kNone, A::kAbortInstall, A::kAbortInstall, A::kAbortInstall},
      {kPageSuccess, A::kNone, A::kFinalize, A::kNone, A::kProcessCancel, A::kEndWizard},
      {kPageError, A::kNone, A::kFinalize, A::kNone, A::kProcessCancel, A::kEndWizard},
      {kPageNone, A::kNone, A::kNone, A::kNone, A::kNone, A::kEndWizard},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.close, close_action(c.page)) << c.page;
    EXPECT_EQ(c.back, back_action(c.page)) << c.page;
    EXPECT_EQ(c.next, next_action(c.page)) << c.page;
    EXPECT_EQ(c.cancel, cancel_action(c.page)) << c.page;
    EXPECT_EQ(c.escape, key_action(c.page, kKeyEscape)) << c.page;
    // Return, Tab and a letter are never handled.
    for (unsigned key : {0xFF0Du, 0xFF09u, 0x61u}) {
      EXPECT_EQ(A::kNone, key_action(c.page, key)) << c.page << " key " << key;
    }
  }
}

TEST(WizardLogic, KitPaths) {
  // The last component of the program's path is replaced by the kit's file name. The slash before
  // it stays, which is why a program in the root gives /tolm8.dkx and not a relative name.
  EXPECT_EQ("/opt/setup/tolm8.dkx", kit_path_beside("/opt/setup/tolm8-setup"));
  EXPECT_EQ("/tolm8.dkx", kit_path_beside("/tolm8-setup"));
  // An empty program path gives an empty result, not a bare file name that would be looked up in
  // the working directory.
  EXPECT_EQ("", kit_path_beside(""));
  // A 400-character component has to come through whole, so the result must not be cut to a short
  // fixed length.
  const std::string longDir = "/" + std::string(400, 'd');
  EXPECT_EQ(longDir + "/tolm8.dkx", kit_path_beside(longDir + "/tolm8-setup"));
  EXPECT_EQ("/home/u/kits/tolm8.dkx", kit_path_in("/home/u/kits"));
  EXPECT_EQ("", kit_path_in(""));

  // --kit=FILE: against the working directory; a file name keeps its "\\".
  EXPECT_EQ(L"/media/k.dkx", given_kit_path(L"/media/k.dkx", L"/home/u"));
  // The leading "./" is dropped and the slash that ends the working directory is not doubled.
  EXPECT_EQ(L"/home/u/kits/k.dkx", given_kit_path(L"./kits/k.dkx", L"/home/u/"));
  EXPECT_EQ(L"/home/u/a\\b.dkx", given_kit_path(L"a\\b.dkx", L"/home/u"));
  EXPECT_EQ(L"k.dkx", given_kit_path(L"k.dkx", L"")) << "no working directory: as typed";
}

TEST(WizardLogic, ChoosesFirstWritableDirectory) {
  const std::wstring def = L"/h/.tolm8/Qarn/tolm8/tmplts/";
  std::vector<std::wstring> tested;
  // Records each directory it is asked about, so the order and number of probes can be checked as
  // well as the answer.
  auto writableExceptA = [&](const std::wstring& d) {
    tested.push_back(d);
    return d != L"/srv/a";
  };
  EXPECT_EQ(L"/srv/b",
            choose_templates_dir({L"/srv/a", L"/srv/b", L"/srv/c"}, writableExceptA, def));
  EXPECT_EQ((std::vector<std::wstring>{L"/srv/a", L"/srv/b"}), tested) << "later entries untested";

  auto none = [](const std::wstring&) { return false; };
  // The predicate refuses everything here and the default still comes back, so the default is a
  // last resort that does not depend on passing the check.
  EXPECT_EQ(def, choose_templates_dir({L"/srv/a"}, none, def));
  EXPECT_EQ(def, choose_templates_dir({}, none, def));
  auto all = [](const std::wstring&) { return true; };
  // The empty entry passes the check and so ends the search: /srv/b is not tried, and the default
  // replaces the empty choice.
  EXPECT_EQ(def, choose_templates_dir({L"", L"/srv/b"}, all, def))
      << "an empty choice gives the default";
}

TEST(WizardLogic, CleansTheTemplatesDirectory) {
  struct Case {
    std::wstring in, out;
  } const cases[] = {
      {L"/srv/tmpl", L"/srv/tmpl"},
      {L"file:///srv/tmpl", L"/srv/tmpl"},
      {L"file:///a/file://b", L"/a/file://b"},
      {L"http://example.org/t", L""},
      {L"https://example.org/t", L""},
      {L"ftp://example.org/t", L""},
      {L"/srv/x/http://y", L""},
      {L"/srv/tmpl\r", L"/srv/tmpl"},
      {L"/srv/\ntm\rpl\r\n", L"/srv/tmpl"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, clean_templates_dir(c.in)) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(WizardLogic, SpaceCheckIsStrictAndDoesNotWrap) {
  // Three times the size must be free. For 100000000 that is 300000000: one byte less is refused,
  // while exactly that amount is enough.
  EXPECT_TRUE(temp_space_insufficient(100000000u, 299999999u));
  EXPECT_FALSE(temp_space_insufficient(100000000u, 300000000u));
  EXPECT_FALSE(temp_space_insufficient(0u, 0u));
  // 3 x 1 431 655 766 wraps to 2 in 32 bits; it must still be refused.
  EXPECT_TRUE(temp_space_insufficient(1431655766u, 4294967295u));
  // In 32 bits this product would wrap to 4294967293, just below the free space, and the check
  // would wrongly pass.
  EXPECT_TRUE(temp_space_insufficient(4294967295u, 4294967295u));
}

TEST(WizardLogic, WelcomeTitlesAndDefaults) {
  const std::vector<KitDescription> kit = {
      {L"EN", L"Prod", L"Vend", L"readme.txt"},
      {L"ru", L"Продукт", L"", L""},
  };
  // Both start non-empty so that a lookup which leaves its outputs alone cannot pass for one that
  // clears them.
  std::wstring product = L"x", vendor = L"y";
  // The kit spells the language "EN", so the match must ignore case.
  find_titles(kit, L"en", product, vendor);
  EXPECT_EQ(L"Prod", product);
  EXPECT_EQ(L"Vend", vendor);
  find_titles(kit, L"de", product, vendor);
  EXPECT_EQ(L"", product) << "no fallback to English here";
  EXPECT_EQ(L"", vendor);

  EXPECT_EQ(L"Welcome P (V).", welcome_text(L"Welcome", L"P", L"V", L"<Product>", L"<Vendor>"));
  // Each placeholder stands in for its own empty value. The Russian entry below has a product but
  // no vendor, and so mixes a real title with a placeholder.
  EXPECT_EQ(L"Welcome <Product> (<Vendor>).",
            welcome_text(L"Welcome", L"", L"", L"<Product>", L"<Vendor>"));
  find_titles(kit, L"ru", product, vendor);
  EXPECT_EQ(L"W Продукт (<Vendor>).",
            welcome_text(L"W", product, vendor, L"<Product>", L"<Vendor>"));
}

TEST(WizardLogic, TypedDirectory) {
  std::wstring dir = L"unchanged";
  // A refusal must leave the caller's directory as it was, because the previous choice stays in
  // force.
  EXPECT_FALSE(take_typed_directory(L"", dir));
  EXPECT_EQ(L"unchanged", dir);
  // Backslashes become slashes, and the separator at the end is kept.
  EXPECT_TRUE(take_typed_directory(L"\\srv\\tmpl\\", dir));
  EXPECT_EQ(L"/srv/tmpl/", dir);
  EXPECT_TRUE(take_typed_directory(L" /srv/t ", dir));
  EXPECT_EQ(L" /srv/t ", dir) << "blanks around a name are part of it";
  // Blanks alone are the empty case; a pasted line break would add a line
  // of its own to the launcher file.
  for (const std::wstring& bad :
       {std::wstring(L"   "), std::wstring(L" \t "), std::wstring(L"/srv/my\nDefaultVersion=9.9"),
        std::wstring(L"/srv/my\r"), std::wstring(L"/srv/my\0/x", 10), std::wstring(L"\n")}) {
    // The length identifies the failing text, since blanks and control characters would not show
    // in the message. The text with an embedded NUL is built with an explicit length of 10;
    // without it the string would end at /srv/my, which is acceptable.
    EXPECT_FALSE(take_typed_directory(bad, dir)) << bad.size();
    EXPECT_EQ(L" /srv/t ", dir);
  }
}

// --target=DIR and the directory page: the typed directory's rules, "~" for
// the home folder, then a relative path taken against the working directory.
TEST(WizardLogic, TargetDirectory) {
  // The tilde counts only when it is the whole text or is followed by a separator, so "~x" is an
  // ordinary relative name. Leading "./" parts are dropped, but ".." is kept as typed. An empty
  // home or working directory refuses just the texts that need it.
  struct Case {
    std::wstring typed, cwd, home;
    bool taken;
    std::wstring want;
  } const cases[] = {
      {L"/srv/t", L"/home/u", L"/h", true, L"/srv/t"},
      {L"\\srv\\t\\", L"/home/u", L"/h", true, L"/srv/t/"},
      {L"rel/t", L"/home/u", L"/h", true, L"/home/u/rel/t"},
      {L"./rel", L"/home/u/", L"/h", true, L"/home/u/rel"},
      {L"././rel\\sub", L"/home/u", L"/h", true, L"/home/u/rel/sub"},
      {L".", L"/home/u", L"/h", true, L"/home/u/"},
      {L"../up", L"/home/u", L"/h", true, L"/home/u/../up"},
      {L"~", L"/home/u", L"/h/me", true, L"/h/me"},
      {L"~/x", L"/home/u", L"/h/me", true, L"/h/me/x"},
      {L"~\\x", L"/home/u", L"/h/me/", true, L"/h/me/x"},
      {L"~/x", L"/home/u", L"/", true, L"/x"},
      {L"~x", L"/home/u", L"/h/me", true, L"/home/u/~x"},
      {L"/srv/~/x", L"/home/u", L"/h/me", true, L"/srv/~/x"},
      {L"~/x", L"/home/u", L"", false, L"unchanged"},
      {L"  ", L"/home/u", L"/h", false, L"unchanged"},
      {L"rel", L"", L"/h", false, L"unchanged"},
      {L"", L"/home/u", L"/h", false, L"unchanged"},
      {L"/srv/a\nb", L"/home/u", L"/h", false, L"unchanged"},
      {L"rel\r", L"/home/u", L"/h", false, L"unchanged"},
      {std::wstring(L"/srv/a\0b", 8), L"/home/u", L"/h", false, L"unchanged"},
  };
  for (const Case& c : cases) {
    // Reset for each row, so that a refused row proves the output was not touched.
    std::wstring dir = L"unchanged";
    EXPECT_EQ(c.taken, resolve_target_dir(c.typed, c.cwd, c.home, dir)) << c.typed.size();
    EXPECT_EQ(c.want, dir) << c.typed.size();
  }
}

// The check sees the absolute directory and decides; a text that names no
// directory never reaches it.
TEST(WizardLogic, ChosenDirectoryIsCheckedWhenItNamesOne) {
  std::vector<std::wstring> checked;
  const Failure denied = failure_of_errno(FailureOperation::kCreateFolder, L"/srv/t", EACCES);
  // A default-constructed Failure is empty and means the directory is acceptable; a filled one
  // refuses it.
  auto check = [&](const std::wstring& dir) {
    checked.push_back(dir);
    return dir == L"/srv/t/a" ? denied : Failure();
  };
  DirectoryChoice choice = choose_typed_directory(L"t", L"/srv", L"/h", check);
  EXPECT_TRUE(choice.accepted);
  EXPECT_EQ(L"/srv/t", choice.dir);

  choice = choose_typed_directory(L"t/a", L"/srv", L"/h", check);
  EXPECT_FALSE(choice.accepted);
  // A refused choice still carries the resolved path, so the caller can tell which directory the
  // failure is about.
  EXPECT_EQ(L"/srv/t/a", choice.dir);
  EXPECT_EQ(FailureReason::kPermissionDenied, choice.failure.reason());

  // Two refusals have to be told apart: an empty failure means the text named no directory, a
  // filled one means the check said no.
  choice = choose_typed_directory(L" ", L"/srv", L"/h", check);
  EXPECT_FALSE(choice.accepted);
  EXPECT_TRUE(choice.failure.empty()) << "the empty case";
  EXPECT_EQ((std::vector<std::wstring>{L"/srv/t", L"/srv/t/a"}), checked);

  // The same text was refused above, so it is the null check alone that lets it through.
  EXPECT_TRUE(choose_typed_directory(L"t/a", L"/srv", L"/h", nullptr).accepted)
      << "no check, nothing refused";
}

TEST(WizardLogic, KitOpenFailureMessages) {
  // A full disk is the one code here with its own message; the other codes tried share the
  // damaged-source text.
  EXPECT_STREQ("IDS_ERROR_NOSPACE", kit_open_failure_id(error_codes::kDiskFull));
  for (unsigned code : {2u, 13u, 87u, 1013u}) {
    EXPECT_STREQ("IDS_ERROR_DAMAGEDSOURCE", kit_open_failure_id(code)) << code;
  }
}

TEST(WizardLogic, DescriptionDocument) {
  // The entry for the wanted language is tried first, ignoring case. If it is missing or names no
  // document, English is used. The first English entry then decides: in the row with "En" and "en"
  // it names nothing, and second.txt is not reached.
  struct Case {
    std::vector<KitDescription> kit;
    std::wstring lang, want;
  } const cases[] = {
      {{{L"en", L"", L"", L"en.txt"}, {L"de", L"", L"", L"de.txt"}}, L"de", L"de.txt"},
      {{{L"en", L"", L"", L"en.txt"}, {L"de", L"", L"", L"de.txt"}}, L"DE", L"de.txt"},
      {{{L"en", L"", L"", L"en.txt"}, {L"de", L"", L"", L""}}, L"de", L"en.txt"},
      {{{L"en", L"", L"", L"en.txt"}}, L"ru", L"en.txt"},
      {{{L"En", L"", L"", L""}, {L"en", L"", L"", L"second.txt"}}, L"ru", L""},
      {{{L"de", L"", L"", L"de.txt"}}, L"ru", L""},
      {{}, L"en", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, description_file_name(c.kit, c.lang))
        << std::string(c.lang.begin(), c.lang.end());
  }
  // Kit names may use backslashes; they become slashes, and exactly one separator joins directory
  // and name.
  EXPECT_EQ(L"/srv/t/docs/readme.txt", description_path(L"/srv/t/", L"docs\\readme.txt"));
  EXPECT_EQ(L"/srv/t/readme.txt", description_path(L"/srv/t", L"readme.txt"));
  EXPECT_EQ(L"/srv/t/readme.txt", description_path(L"\\srv\\t\\", L"readme.txt"));
  EXPECT_EQ(L"", description_path(L"/srv/t/", L"")) << "no document: nothing to open";
  // Names that would lead out of the templates directory open nothing.
  for (const std::wstring& outside :
       {std::wstring(L"../readme.txt"), std::wstring(L"docs/../../x"),
        std::wstring(L"docs\\..\\..\\x"), std::wstring(L".."), std::wstring(L"..") + L'\0' + L"x",
        std::wstring(L"readme.txt") + L'\0'}) {
    EXPECT_EQ(L"", description_path(L"/srv/t/", outside)) << outside.size();
  }
  // Only a component that is exactly ".." leads out, so names that merely begin or end with two
  // dots are allowed.
  EXPECT_EQ(L"/srv/t/..readme/x..", description_path(L"/srv/t/", L"..readme/x.."));
  EXPECT_EQ(L"/srv/t//abs.txt", description_path(L"/srv/t", L"/abs.txt")) << "kept below";
}

TEST(WizardLogic, RecordedListAndFiles) {
  // The new directory goes to the front without its trailing separator. An equal entry already in
  // the list is kept, so /srv/new appears twice.
  EXPECT_EQ((std::vector<std::wstring>{L"/srv/new", L"/srv/a", L"/srv/new"}),
            list_with_new_dir({L"/srv/a", L"/srv/new"}, L"/srv/new/"));
  EXPECT_EQ((std::vector<std::wstring>{L"/srv/n"}), list_with_new_dir({}, L"/srv/n\\"));
  EXPECT_EQ((std::vector<std::wstring>{L"/srv/n/"}), list_with_new_dir({}, L"/srv/n//"))
      << "only one separator goes";
  EXPECT_EQ((std::vector<std::wstring>{L""}), list_with_new_dir({}, L""));
  EXPECT_EQ((std::vector<std::wstring>{L"/"}), list_with_new_dir({}, L"/"))
      << "the root is recorded as a directory, not as an empty value";

  // A configuration read from the alternative place is written back there alone. Otherwise the
  // normal one is written, and the alternative as well if it already exists.
  struct Case {
    bool fromAlt, altExists, normal, alternative;
  } const cases[] = {
      {false, false, true, false},
      {false, true, true, true},
      {true, true, false, true},
  };
  for (const Case& c : cases) {
    const ConfigTargets t = config_targets(c.fromAlt, c.altExists);
    EXPECT_EQ(c.normal, t.normal) << c.fromAlt << c.altExists;
    EXPECT_EQ(c.alternative, t.alternative) << c.fromAlt << c.altExists;
  }
}

TEST(WizardLogic, InstallEndings) {
  // A run goes on only while the state is zero and the percentage is below 100. A non-zero state
  // ends it at any percentage, as with 13 at 50.
  EXPECT_TRUE(install_running(0, 0));
  EXPECT_TRUE(install_running(0, 99));
  EXPECT_FALSE(install_running(0, 100));
  EXPECT_FALSE(install_running(13, 50));
  EXPECT_STREQ("IDS_CANCEL_FINISH", error_page_text_id(error_codes::kCancelled));
  EXPECT_STREQ("IDS_ERROR_FINISH", error_page_text_id(13));
  // Cancelling is the user's own choice, so it gets a finish text of its own and no error box.
  EXPECT_FALSE(error_box_for_state(error_codes::kCancelled));
  EXPECT_TRUE(error_box_for_state(2));
  EXPECT_DOUBLE_EQ(0.99, progress_fraction(99));
  EXPECT_DOUBLE_EQ(1.0, progress_fraction(100));
  // Values outside 0 to 100 are clamped, so the fraction stays between 0 and 1.
  EXPECT_DOUBLE_EQ(0.0, progress_fraction(-5));
  EXPECT_DOUBLE_EQ(1.0, progress_fraction(250));
}

TEST(WizardLogic, EntryBelowTheTarget) {
  // The target matches with or without its final slash, but only at a component boundary. A
  // message equal to the target leaves no entry name, and an empty target matches nothing; in both
  // cases the entry stays empty.
  struct Case {
    const wchar_t* message;
    const wchar_t* target;
    bool below;
    const wchar_t* entry;
  } const cases[] = {
      {L"/t/dir/conf/a.cfg", L"/t/dir/", true, L"conf/a.cfg"},
      {L"/t/dir/conf/a.cfg", L"/t/dir", true, L"conf/a.cfg"},
      {L"/t/dirty/a.cfg", L"/t/dir", false, L""},  // a sibling whose name starts alike
      {L"Preparing to copy...", L"/t/dir/", false, L""},
      {L"/t/dir/", L"/t/dir/", false, L""},
      {L"/t/dir/a", L"", false, L""},
  };
  for (const Case& c : cases) {
    std::wstring entry;
    EXPECT_EQ(c.below, entry_below_target(c.message, c.target, entry)) << c.message;
    EXPECT_EQ(c.entry, entry) << c.message;
  }
}

TEST(WizardLogic, WindowScale) {
  // A font of 10 points at 96 dpi is the default one.
  EXPECT_DOUBLE_EQ(kDefaultFontPixels, font_pixels(10, false, 96));
  EXPECT_DOUBLE_EQ(kDefaultFontPixels, font_pixels(10, false, 0)) << "no resolution: 96";
  EXPECT_DOUBLE_EQ(2 * kDefaultFontPixels, font_pixels(10, false, 192));
  // The flag says the size is already in pixels, so the resolution must not be applied again.
  EXPECT_DOUBLE_EQ(22.0, font_pixels(22, true, 192)) << "a size in pixels stays";
  // The scale is the font's size relative to the default, so 16 points give 1.6. The cap leaves 48
  // pixels of the screen free: at 1024 by 768 the width allows 976 / 500 = 1.952 and the height
  // 720 / 360 = 2, and the smaller wins over the wanted 2.0. A resolution of 100.037 would give
  // about 1.042 but counts as 96.
  struct Case {
    double points, dpi;
    int screenWidth, screenHeight;
    double scale;
  } const cases[] = {
      {10, 96, 1280, 1024, 1.0},         {8, 96, 1280, 1024, 1.0},  // smaller: the tabled geometry
      {10, 100.037, 1280, 1024, 1.0},  // a screen's own resolution near 96
      {16, 96, 1280, 1024, 1.6},         {10, 192, 1280, 1024, 2.0},
      {10, 192, 1024, 768, 976.0 / 500},  // capped: the screen holds the window
      {10, 192, 800, 600, 752.0 / 500},  {20, 192, 640, 480, 592.0 / 500},
      {20, 192, 400, 300, 1.0},  // never below the tabled size
  };
  for (const Case& c : cases) {
    const double scale =
        window_scale(font_pixels(c.points, false, c.dpi), 500, 360, c.screenWidth, c.screenHeight);
    EXPECT_NEAR(c.scale, scale, 1e-9) << c.points << " pt at " << c.dpi << " dpi";
    // At scale 1 the window may be larger than the screen, as in the 400 by 300 row, so the fit is
    // required only of enlarged windows.
    if (scale > 1) {
      EXPECT_LE(scaled(500, scale), c.screenWidth);
      EXPECT_LE(scaled(360, scale), c.screenHeight);
    }
  }
  EXPECT_EQ(500, scaled(500, 1.0));
  EXPECT_EQ(800, scaled(500, 1.6));
  EXPECT_EQ(3, scaled(2, 1.25)) << "rounded to the nearest";
}

TEST(WizardLogic, ChooserStartFolder) {
  const std::vector<std::wstring> dirs = {L"/", L"/home", L"/home/u", L"/home/u/tmplts"};
  // Matches whole strings and the list has no trailing slashes, so the separator has to be removed
  // before a folder is looked up.
  auto isDir = [&](const std::wstring& p) {
    return std::find(dirs.begin(), dirs.end(), p) != dirs.end();
  };
  // The search climbs from the typed path to the nearest folder that exists: /home/u/new/deeper/
  // fails, then /home/u/new, and /home/u is taken.
  struct Case {
    const wchar_t* typed;
    const wchar_t* cwd;
    const wchar_t* folder;
  } const cases[] = {
      {L"/home/u/tmplts", L"/", L"/home/u/tmplts"},
      {L"/home/u/tmplts/", L"/", L"/home/u/tmplts"},
      {L"/home/u/new/deeper/", L"/", L"/home/u"},
      {L"\\home\\u\\new", L"/", L"/home/u"},
      {L"tmplts/x", L"/home/u", L"/home/u/tmplts"},  // relative: against the working directory
      {L"/elsewhere", L"/", L"/"},
      {L"", L"/home", L""},  // nothing typed: the chooser's own choice
      {L"relative", L"", L""},
      {L"~/tmplts/new", L"/", L"/home/u/tmplts"},  // the home folder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.folder, chooser_start_folder(c.typed, c.cwd, L"/home/u", isDir)) << c.typed;
  }
  // When not even the root is reported as a folder, the climb has to end with an empty result
  // instead of going on.
  EXPECT_EQ(L"", chooser_start_folder(L"/a/b", L"/", L"/home/u",
                                      [](const std::wstring&) { return false; }));
}

TEST(WizardLogic, DescriptionToOffer) {
  const std::vector<KitDescription> named = {{L"en", L"P", L"V", L"docs/readme.html"}};
  const std::vector<KitDescription> unnamed = {{L"en", L"P", L"V", L""}};
  const std::wstring doc = L"/t/docs/readme.html";
  // Builds a predicate for a disk that holds a single path. The path is captured by value because
  // the returned lambda outlives the parameter.
  auto only = [](const std::wstring& path) {
    return [path](const std::wstring& p) { return p == path; };
  };
  EXPECT_EQ(doc, description_to_offer(named, L"en", L"/t/", only(doc)));
  EXPECT_EQ(L"", description_to_offer(named, L"en", L"/t/", only(L"/t/other")))
      << "nothing at its path";
  // The predicate accepts /t/, which is what joining the directory with an empty name would give,
  // so an unnamed document must be ruled out before the disk is asked.
  EXPECT_EQ(L"", description_to_offer(unnamed, L"en", L"/t/", only(L"/t/")))
      << "no document named: the templates directory itself is no document";
  EXPECT_EQ(L"", description_to_offer({}, L"de", L"/t/", only(L"/t/")));
}

}  // namespace
