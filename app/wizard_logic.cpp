/*
 * Makes the wizard's decisions as plain functions: the state of the buttons, the action for a
 * click or key, the directories and files to use, and the size of the window. No function keeps
 * state or touches a widget; questions about the file system that need an answer come in as
 * callbacks, so the rules can be run without a display. A typed directory goes through
 * take_typed_directory, then resolve_target_dir, which adds the home or working directory, and
 * from there to choose_typed_directory or chooser_start_folder. The kit's description document is
 * found by description_file_name, placed by description_path and confirmed by
 * description_to_offer. An empty string is the usual answer for "there is none".
 */
#include "app/wizard_logic.h"

#include <algorithm>
#include <cmath>

#include "config/config_file.h"
#include "install/kit_format.h"
#include "install/rollback.h"
#include "platform/path_parts.h"
#include "platform/text.h"

namespace {

// Serves the comparison of language codes, so that "EN" in a kit matches "en".
bool equal_nocase(const std::wstring& a, const std::wstring& b) {
  return compare_nocase(a, b) == 0;
}

// Accepts both kinds of separator because description_path asks before it has turned the
// backslashes round.
bool ends_with_separator(const std::wstring& text) {
  return !text.empty() && (text.back() == L'/' || text.back() == L'\\');
}

}  // namespace

ButtonStates button_states_for_page(unsigned pageId, bool silent, bool cancelling) {
  // Starts with everything shown and usable, and each page below only takes away. The values stand
  // in the order of the struct's members, so a member added there has to be placed here too.
  ButtonStates s{true, true, true, true, "IDS_WIZARD_NEXT", true, true};
  switch (pageId) {
    case kPageWelcome:
      s.prevSensitive = false;
      if (silent) {
        s.prevVisible = false;
        s.nextVisible = false;
      }
      break;
    case kPageSelectPath: break;
    case kPageProgress:
      s.prevSensitive = false;
      s.nextSensitive = false;
      // Silent mode hid both on the welcome page; they stay hidden until
      // Finish shows on the final page.
      if (silent) {
        s.prevVisible = false;
        s.nextVisible = false;
      }
      // A cancel already under way cannot be asked for a second time; the flag has no effect on
      // other pages.
      if (cancelling) s.cancelSensitive = false;
      break;
    case kPageSuccess:
    case kPageError:
      s.prevVisible = false;
      s.nextLabelId = "IDS_WIZARD_FINISH";
      s.cancelSensitive = false;
      break;
    default: break;
  }
  return s;
}

// Only the directory page has a page to go back to; on the others button_states_for_page makes the
// button insensitive or hides it.
WizardAction back_action(unsigned pageId) {
  return pageId == kPageSelectPath ? WizardAction::kShowWelcome : WizardAction::kNone;
}

// The progress page falls to the default: it is left when the installation ends, not by a click.
WizardAction next_action(unsigned pageId) {
  switch (pageId) {
    case kPageWelcome: return WizardAction::kShowSelectPath;
    case kPageSelectPath: return WizardAction::kTakeDirectory;
    case kPageSuccess:
    case kPageError: return WizardAction::kFinalize;
    default: return WizardAction::kNone;
  }
}

WizardAction cancel_action(unsigned pageId) {
  switch (pageId) {
    case kPageWelcome:
    case kPageSelectPath: return WizardAction::kProcessCancel;
    case kPageProgress: return WizardAction::kAbortInstall;
    default: return WizardAction::kNone;  // insensitive on the final pages
  }
}

// Differs from cancel_action on the two final pages, where the button is insensitive but Escape
// still gives an action.
WizardAction key_action(unsigned pageId, unsigned keyValue) {
  if (keyValue != kKeyEscape) return WizardAction::kNone;
  switch (pageId) {
    case kPageWelcome:
    case kPageSelectPath:
    case kPageSuccess:
    case kPageError: return WizardAction::kProcessCancel;
    case kPageProgress: return WizardAction::kAbortInstall;
    default: return WizardAction::kNone;
  }
}

// Has no kNone, unlike the functions above: a page that is neither before nor in the installation,
// even an unknown id, ends the wizard, so closing the window has an effect everywhere.
WizardAction close_action(unsigned pageId) {
  switch (pageId) {
    case kPageWelcome:
    case kPageSelectPath: return WizardAction::kProcessCancel;
    case kPageProgress: return WizardAction::kAbortInstall;
    default: return WizardAction::kEndWizard;
  }
}

std::string kit_path_beside(const std::string& exePath) {
  // An unknown executable path must not become a bare file name, which would be looked for in the
  // working directory; that place is only for kit_path_in.
  if (exePath.empty()) return std::string();
  return join_path(folder_of(exePath), kKitFileName);
}

std::string kit_path_in(const std::string& cwd) {
  if (cwd.empty()) return std::string();
  return join_path(cwd, kKitFileName);
}

std::wstring choose_templates_dir(const std::vector<std::wstring>& list,
                                  const std::function<bool(const std::wstring&)>& writable,
                                  const std::wstring& defaultDir) {
  for (const std::wstring& dir : list) {
    if (writable(dir)) {
      // An empty entry that passes |writable| ends the search with the default; later entries are
      // not tried. The default itself is not tested.
      return dir.empty() ? defaultDir : dir;
    }
  }
  return defaultDir;
}

std::wstring clean_templates_dir(std::wstring dir) {
  for (const wchar_t* scheme : {L"http://", L"https://", L"ftp://"}) {
    if (dir.find(scheme) != std::wstring::npos) dir.clear();
  }
  const size_t file = dir.find(L"file://");
  if (file != std::wstring::npos) dir.erase(file, 7);
  replace_all(dir, L"\n", L"");
  replace_all(dir, L"\r", L"");
  return dir;
}

bool temp_space_insufficient(unsigned kitSize, unsigned freeBytes) {
  // Widened before multiplying, because the product can pass 32 bits: 1500000000 times 3, for
  // instance, is 4500000000, above the limit of 4294967295, and would wrap to a small number that
  // seems to fit. Exactly enough space counts as sufficient.
  return static_cast<unsigned long long>(kSpaceReg) * kitSize > freeBytes;
}

void find_titles(const std::vector<KitDescription>& descriptions, const std::wstring& langCode,
                 std::wstring& product, std::wstring& vendor) {
  for (const KitDescription& d : descriptions) {
    if (equal_nocase(d.langCode, langCode)) {
      product = d.product;
      vendor = d.vendor;
      return;
    }
  }
  // Clears what the caller's strings held before, so that welcome_text sees them as missing and
  // takes its defaults.
  product.clear();
  vendor.clear();
}

std::wstring welcome_text(const std::wstring& welcomeTitle, std::wstring product,
                          std::wstring vendor, const std::wstring& defProduct,
                          const std::wstring& defVendor) {
  // Product and vendor fall back separately, so a kit that names only its product keeps that name
  // beside the default vendor.
  if (product.empty()) product = defProduct;
  if (vendor.empty()) vendor = defVendor;
  return welcomeTitle + L" " + product + L" (" + vendor + L").";
}

// |dir| is written only on success; after false it holds what it held before.
bool take_typed_directory(std::wstring typed, std::wstring& dir) {
  replace_all(typed, kBadPathSeparator, kPathSeparator);
  // A line break would become a line of its own in the launcher file, and
  // a zero unit would cut the path short at the system.
  if (typed.find_first_not_of(L" \t") == std::wstring::npos ||
      typed.find_first_of(std::wstring(L"\n\r\0", 3)) != std::wstring::npos)
    return false;
  dir = typed;
  return true;
}

std::wstring absolute_path(std::wstring path, const std::wstring& cwd) {
  // Comes before the test of |cwd|, so an absolute path works even when the working directory is
  // unknown. For a relative one the empty result below reports that failure.
  if (!path.empty() && path[0] == L'/') return path;
  if (cwd.empty()) return std::wstring();
  while (path.compare(0, 2, L"./") == 0) path.erase(0, 2);
  // A lone "." means the working directory itself, so no part is left to join.
  if (path == L".") path.clear();
  return join_path(cwd, path);
}

bool resolve_target_dir(const std::wstring& typed, const std::wstring& cwd,
                        const std::wstring& home, std::wstring& dir) {
  std::wstring taken;
  if (!take_typed_directory(typed, taken)) return false;
  // Only the user's own home is expanded; "~name" stays an ordinary relative name. The separators
  // are already turned round here, so a backslash after the tilde works too.
  if (taken == L"~" || taken.compare(0, 2, L"~/") == 0) {
    if (home.empty()) return false;
    // For "~/" the substr starts exactly at the end of the string, which is allowed and gives an
    // empty rest.
    taken = taken.size() > 1 ? join_path(home, taken.substr(2)) : home;
  }
  std::wstring absolute = absolute_path(taken, cwd);
  if (absolute.empty()) return false;
  dir = absolute;
  return true;
}

DirectoryChoice choose_typed_directory(const std::wstring& typed, const std::wstring& cwd,
                                       const std::wstring& home,
                                       const std::function<Failure(const std::wstring&)>& check) {
  DirectoryChoice choice;
  // Returns before any check, so no failure is filled in: a refusal without a failure means the
  // text names no usable path, one with a failure means |check| turned the directory down.
  if (!resolve_target_dir(typed, cwd, home, choice.dir)) return choice;
  // Calling an empty std::function would throw; without a check every path that resolves is
  // accepted.
  if (check) choice.failure = check(choice.dir);
  choice.accepted = choice.failure.empty();
  return choice;
}

// Unlike a target directory, the kit path gets no tilde expansion and no change of separators.
// Without a working directory the typed text is kept, so there is still a name to open and to
// show.
std::wstring given_kit_path(const std::wstring& typed, const std::wstring& cwd) {
  const std::wstring absolute = absolute_path(typed, cwd);
  return absolute.empty() ? typed : absolute;
}

const char* kit_open_failure_id(unsigned code) {
  return code == error_codes::kDiskFull ? "IDS_ERROR_NOSPACE" : "IDS_ERROR_DAMAGEDSOURCE";
}

// Both conditions are needed: state 0 at 99 percent is still running, state 0 at 100 is finished,
// and a nonzero state ends it at whatever percentage it stopped.
bool install_running(unsigned state, int percent) { return state == 0 && percent < 100; }

std::wstring description_file_name(const std::vector<KitDescription>& descriptions,
                                   const std::wstring& langCode) {
  for (const KitDescription& d : descriptions) {
    if (equal_nocase(d.langCode, langCode)) {
      if (!d.fileName.empty()) return d.fileName;
      // The language was found but has no document, so the search goes on with the English one.
      break;
    }
  }
  for (const KitDescription& d : descriptions) {
    if (equal_nocase(d.langCode, L"en")) return d.fileName;
  }
  return std::wstring();
}

std::wstring description_path(const std::wstring& templatesDir, const std::wstring& fileName) {
  // The document is one of the kit's files, so its name is held to the rules
  // of an entry name: a ".." part (or a zero unit, where the path would be cut
  // on its way to the system) would lead the viewer out of the templates
  // directory.
  if (!kit::is_acceptable_entry_name(fileName)) return std::wstring();
  std::wstring path = templatesDir;
  // An empty directory gets no separator, which would make the name a path from the root.
  if (!path.empty() && !ends_with_separator(path)) path += kPathSeparator;
  path += fileName;
  replace_all(path, kBadPathSeparator, kPathSeparator);
  return path;
}

// With "/b" listed, "/a/" gives "/a", "/b". The old entries are not compared with the new one, so
// a directory already listed stays in its place as well.
std::vector<std::wstring> list_with_new_dir(const std::vector<std::wstring>& list,
                                            const std::wstring& dir) {
  std::wstring first = dir;
  // The root keeps its "/": an empty value names no directory.
  if (first.size() > 1 && ends_with_separator(first)) first.pop_back();
  std::vector<std::wstring> result;
  result.reserve(list.size() + 1);
  result.push_back(first);
  result.insert(result.end(), list.begin(), list.end());
  return result;
}

ConfigTargets config_targets(bool listFromAltConfig, bool altConfigExists) {
  // A list read from the alternative file goes back there alone; otherwise that file is written
  // only if it exists.
  if (listFromAltConfig) return ConfigTargets{false, true};
  return ConfigTargets{true, altConfigExists};
}

const char* error_page_text_id(unsigned state) {
  return state == error_codes::kCancelled ? "IDS_CANCEL_FINISH" : "IDS_ERROR_FINISH";
}

bool error_box_for_state(unsigned state) { return state != 0 && state != error_codes::kCancelled; }

double progress_fraction(int percent) {
  if (percent <= 0) return 0.0;
  if (percent >= 100) return 1.0;
  // The divisor is a double because 45 / 100 in integers would be 0.
  return percent / 100.0;
}

bool entry_below_target(const std::wstring& message, std::wstring target, std::wstring& entry) {
  if (target.empty()) return false;
  // The closing separator stops a match in the middle of a name: "/a/b" must not claim "/a/bc/x".
  // For "/a/b" and "/a/b/c/d" the entry is "c/d".
  if (target.back() != L'/') target += kPathSeparator;
  // The size test refuses the target itself, so an entry is never empty after true.
  if (message.size() <= target.size() || message.compare(0, target.size(), target) != 0)
    return false;
  entry = message.substr(target.size());
  return true;
}

double font_pixels(double size, bool absolute, double dpi) {
  if (absolute) return size;
  // A point is 1/72 inch, so 10 points at 96 dpi are about 13.3 pixels. A resolution of zero or
  // less counts as unknown and is taken as 96.
  return size * (dpi > 0 ? dpi : 96.0) / 72.0;
}

double window_scale(double fontPixels, int baseWidth, int baseHeight, int screenWidth,
                    int screenHeight) {
  // Below this ratio the tabled layout holds the font as it stands.
  constexpr double kLeastScale = 1.05;
  // Room left on the screen for the window's frame and a panel.
  constexpr int kScreenMargin = 48;
  const double ratio = fontPixels / kDefaultFontPixels;
  // Written as a negation so that a ratio that is no number also ends here; the size tests keep
  // the divisions below from a zero divisor.
  if (!(ratio >= kLeastScale) || baseWidth <= 0 || baseHeight <= 0) return 1.0;
  const double fit = std::min(static_cast<double>(screenWidth - kScreenMargin) / baseWidth,
                              static_cast<double>(screenHeight - kScreenMargin) / baseHeight);
  // The tighter side of the screen limits the growth: a 600 by 400 layout on 800 by 600 has room
  // for 752/600, about 1.25, and 552/400, 1.38, so a ratio of 1.5 is cut to about 1.25. The window
  // is never made smaller than the layout, even on a screen too small for it.
  return std::max(1.0, std::min(ratio, fit));
}

// Rounds to the nearest pixel, halves away from zero: 25 at 1.5 is 37.5 and becomes 38, where a
// plain cast would give 37.
int scaled(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

std::wstring chooser_start_folder(const std::wstring& typed, const std::wstring& cwd,
                                  const std::wstring& home,
                                  const std::function<bool(const std::wstring&)>& isDirectory) {
  std::wstring folder;
  if (!resolve_target_dir(typed, cwd, home, folder)) return std::wstring();
  folder = without_trailing_separator(folder);
  // A folder of resolve_target_dir's is absolute.
  for (;;) {
    // Climbs to the nearest existing folder: for "/home/u/new/kit" with only "/home/u" there, the
    // third look succeeds.
    if (isDirectory(folder)) return folder;
    // The root is tested before the loop stops, and nothing lies above it to go on with.
    if (folder == L"/") break;
    folder = folder_of(folder);
  }
  return std::wstring();
}

std::wstring description_to_offer(const std::vector<KitDescription>& descriptions,
                                  const std::wstring& langCode, const std::wstring& templatesDir,
                                  const std::function<bool(const std::wstring&)>& exists) {
  const std::wstring path =
      description_path(templatesDir, description_file_name(descriptions, langCode));
  // |exists| is not asked about an empty path, which stands for a name that description_path
  // refused.
  return !path.empty() && exists(path) ? path : std::wstring();
}
