// The wizard's decisions, kept apart from the widgets so that they can be
// tested without a display: which page an event leads to, which buttons a page
// shows, which texts it carries, where the kit lies and which templates
// directory the installation goes to. Pure functions; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/failure.h"

// Pages of the wizard, as kept in CInstallerDlg::curPageId.
constexpr unsigned kPageNone = 0;
constexpr unsigned kPageWelcome = 1;
constexpr unsigned kPageSelectPath = 2;
constexpr unsigned kPageProgress = 3;
constexpr unsigned kPageSuccess = 4;
constexpr unsigned kPageError = 5;

// The key value of Escape.
constexpr unsigned kKeyEscape = 0xFF1B;

// The free space of the temporary directory must exceed the kit's size this
// many times.
constexpr unsigned kSpaceReg = 3;

// File name of the distribution kit.
inline const std::string kKitFileName = "tolm8.dkx";

// One per-language description of the kit, as the wizard reads it.
struct KitDescription {
  std::wstring langCode;
  std::wstring product;
  std::wstring vendor;
  std::wstring fileName;
};

// Size of the default font (10 points at 96 dots per inch) in pixels: the
// window's tabled geometry is laid out for it.
constexpr double kDefaultFontPixels = 10.0 * 96.0 / 72.0;

// Visibility, sensitivity and label of the three wizard buttons on a page.
struct ButtonStates {
  bool prevVisible;
  bool prevSensitive;
  bool nextVisible;
  bool nextSensitive;
  const char* nextLabelId;  // resource identifier of the Next button's label
  bool nextIsDefault;       // the Next button is the window's default
  bool cancelSensitive;
};

// The button states of page |pageId| (kPageWelcome .. kPageError); for
// kPageNone the states of the freshly built window. |cancelling|: Cancel has
// stopped the running installation, which now rolls back; Cancel can do no
// more there.
ButtonStates button_states_for_page(unsigned pageId, bool silent, bool cancelling = false);

// What a button press or key leads to.
enum class WizardAction {
  kNone,
  kShowWelcome,     // Back on the directory page
  kShowSelectPath,  // Next on the welcome page
  kTakeDirectory,   // Next on the directory page
  kFinalize,        // Finish on a final page
  kProcessCancel,   // ask, then end the wizard
  kAbortInstall,    // stop the running installation
  kEndWizard,       // end as Finish does, without opening the description
};

WizardAction back_action(unsigned pageId);
WizardAction next_action(unsigned pageId);
WizardAction cancel_action(unsigned pageId);
// Escape (|keyValue| kKeyEscape) or any other key; kNone means not handled.
WizardAction key_action(unsigned pageId, unsigned keyValue);
// A close request of the window manager acts as Cancel: the question on the
// welcome and directory pages, the rollback during the installation, and on
// the final pages (where Cancel is insensitive) the end that Finish gives,
// without the description.
WizardAction close_action(unsigned pageId);

// Kit path of an executable at |exePath|: its directory followed by
// "/tolm8.dkx"; empty when |exePath| is empty.
std::string kit_path_beside(const std::string& exePath);
// Kit path in the working directory |cwd|; empty when |cwd| is empty.
std::string kit_path_in(const std::string& cwd);

// The installation target: the first entry of |list| for which |writable| is
// true (later entries are not tested); when there is none, or it is empty,
// |defaultDir|.
std::wstring choose_templates_dir(const std::vector<std::wstring>& list,
                                  const std::function<bool(const std::wstring&)>& writable,
                                  const std::wstring& defaultDir);

// Cleans a chosen templates directory: any "http://", "https://" or "ftp://"
// empties it, the first "file://" is removed, then every line feed and every
// carriage return.
std::wstring clean_templates_dir(std::wstring dir);

// True when kSpaceReg times |kitSize| exceeds |freeBytes|; the product is
// formed in 64 bits, so large kits do not wrap around.
bool temp_space_insufficient(unsigned kitSize, unsigned freeBytes);

// Product and vendor of the first description whose language code equals
// |langCode| ignoring ASCII case; both empty when none matches.
void find_titles(const std::vector<KitDescription>& descriptions, const std::wstring& langCode,
                 std::wstring& product, std::wstring& vendor);

// Welcome text: |welcomeTitle| + " " + product + " (" + vendor + ")." with an
// empty product replaced by |defProduct| and an empty vendor by |defVendor|.
std::wstring welcome_text(const std::wstring& welcomeTitle, std::wstring product,
                          std::wstring vendor, const std::wstring& defProduct,
                          const std::wstring& defVendor);

// The typed directory of the directory page with every "\\" taken as "/".
// Returns false (the page stays, |dir| unchanged) when the result is empty,
// made of blanks only, or holds a line feed, a carriage return or a zero
// unit.
bool take_typed_directory(std::wstring typed, std::wstring& dir);

// |path| taken against the working directory |cwd|: an absolute path as it
// is, a relative one below |cwd| (leading "./" dropped, "." being |cwd|
// itself). Empty when |path| is relative and |cwd| is empty.
std::wstring absolute_path(std::wstring path, const std::wstring& cwd);

// The directory of --target=DIR and of the directory page: |typed| with
// every "\\" taken as "/", as take_typed_directory refuses or takes it; "~"
// alone or before a "/" stands for the home folder |home|; a relative path is
// taken against |cwd| (absolute_path). False (|dir| unchanged) when the
// typed text is refused, begins with "~" while |home| is empty, or is
// relative while |cwd| is empty.
bool resolve_target_dir(const std::wstring& typed, const std::wstring& cwd,
                        const std::wstring& home, std::wstring& dir);

// What Next on the directory page, or --target, makes of a typed directory.
struct DirectoryChoice {
  bool accepted = false;
  // Accepted: the absolute directory, shown in the entry, installed into and
  // recorded. Refused by the check: the directory checked.
  std::wstring dir;
  // Refused with an empty failure: the typed text names no directory (the
  // page says "IDS_SETUP_EMPTYTARGET"). Otherwise what the check found: the
  // folder and the reason, which the page tells.
  Failure failure;
};

// resolve_target_dir, then |check| of the directory (check_install_folder
// in the program; an empty function checks nothing).
DirectoryChoice choose_typed_directory(const std::wstring& typed, const std::wstring& cwd,
                                       const std::wstring& home,
                                       const std::function<Failure(const std::wstring&)>& check);

// The kit file of --kit=FILE: |typed| as it stands (a file name may hold
// any character), taken against |cwd| (absolute_path); |typed| itself when
// it is relative and |cwd| is empty.
std::wstring given_kit_path(const std::wstring& typed, const std::wstring& cwd);

// Resource identifier of the start-up message for a kit that InstallData::open
// refused with |code|: a temporary directory too full for the unpacked kit
// says so, anything else is a damaged kit.
const char* kit_open_failure_id(unsigned code);

// True while the installation runs: state 0 and below 100 %.
bool install_running(unsigned state, int percent);

// The description document's file name: the description in |langCode|
// (ignoring ASCII case) when it names one, else the first English ("en")
// description's name, even if empty, else empty.
std::wstring description_file_name(const std::vector<KitDescription>& descriptions,
                                   const std::wstring& langCode);

// Path of the description document |fileName| in |templatesDir|, a "/" put
// between the two when the directory does not end with one, and every "\\"
// replaced by "/". Empty (nothing to open) when |fileName| is empty, holds a
// zero unit or has a ".." part, which would lead out of the directory.
std::wstring description_path(const std::wstring& templatesDir, const std::wstring& fileName);

// The templates list to record after a success: |dir| without one trailing
// "\\" or "/" (the root "/" stays as it is), in front of |list|.
std::vector<std::wstring> list_with_new_dir(const std::vector<std::wstring>& list,
                                            const std::wstring& dir);

// Which per-user configuration files receive the list after a success.
struct ConfigTargets {
  bool normal;       // the per-user file
  bool alternative;  // the alternative per-user file, written after it
};
ConfigTargets config_targets(bool listFromAltConfig, bool altConfigExists);

// Resource identifier of the error page's text for a run that ended with
// |state|: a cancelled run says so, any other failure is an error.
const char* error_page_text_id(unsigned state);
// Whether a run that ended with |state| is reported in an error box first.
bool error_box_for_state(unsigned state);

// Progress bar fraction for |percent|, held within 0..1.
double progress_fraction(int percent);

// The entry of a published message (the path being installed): true, with
// the path below |target| in |entry|, when |message| lies below |target|
// (which ends with "/" or gets one); false for any other message (the first
// state's text, the finishing or the error text).
bool entry_below_target(const std::wstring& message, std::wstring target, std::wstring& entry);

// Height in pixels of a font of |size| points (|absolute|: |size| is in
// pixels already) at |dpi| dots per inch; a |dpi| of 0 or less (none set)
// counts as 96.
double font_pixels(double size, bool absolute, double dpi);

// The factor by which the window, its tabled positions and sizes and its
// picture grow for a font of |fontPixels| pixels: 1 for the default font or
// a smaller one, and for one less than 5 % larger (the tabled layout has that
// much room, and a screen's own resolution, such as 100 dpi, does not change
// the window); otherwise the font's ratio to the default, capped so that the
// window of |baseWidth| x |baseHeight| scaled, with room for a frame and a
// panel, fits a screen of |screenWidth| x |screenHeight| (never below 1).
double window_scale(double fontPixels, int baseWidth, int baseHeight, int screenWidth,
                    int screenHeight);

// |value| pixels of the tabled geometry at |scale|, rounded to the nearest.
int scaled(int value, double scale);

// The folder the folder chooser opens at for the directory page's |typed|
// text: the folder it names (as resolve_target_dir takes it against |cwd|
// and |home|), or the nearest parent of it for which |isDirectory| holds;
// empty when none does (the chooser's own choice).
std::wstring chooser_start_folder(const std::wstring& typed, const std::wstring& cwd,
                                  const std::wstring& home,
                                  const std::function<bool(const std::wstring&)>& isDirectory);

// The description document that the success page may offer to open: its
// path in |templatesDir| (description_file_name, description_path) when
// |exists| holds for it; empty when the kit names none for the language or
// nothing stands at its path, and the page offers nothing.
std::wstring description_to_offer(const std::vector<KitDescription>& descriptions,
                                  const std::wstring& langCode, const std::wstring& templatesDir,
                                  const std::function<bool(const std::wstring&)>& exists);
