/*
 * Builds the wizard's pages out of GTK widgets and keeps their contents up to date. Each
 * constructor creates its widgets, puts them into the shared fixed container at scaled positions
 * and records them in the page's list, by which the dialog later shows or hides the page as a
 * whole. Work that must outlast that showing, such as hiding one widget again or moving the focus,
 * is done in onShow. During the installation, status changes pass through setProgress or
 * showCancelling into setStatus, which also lays the text out anew.
 */
#include "app/wizard_pages.h"

#include <algorithm>

#include "app/wizard_logic.h"
#include "config/config_locations.h"
#include "platform/fs_extra.h"
#include "platform/process_paths.h"
#include "platform/text.h"
#include "resources/resources.h"

namespace {

// Unscaled values, multiplied only when a widget is placed or sized. They depend on each other:
// the entry runs from 170 to 450, the browse button from 460 to 490, inside the main area's right
// edge at 500.
constexpr int kCatalogLabelY = 255;
constexpr int kEntryY = 275;
constexpr int kEntryWidth = 280;
constexpr int kEntryHeight = 30;
constexpr int kBrowseX = 460;
constexpr int kBrowseSize = 30;
constexpr int kCheckBoxY = 170;
constexpr int kProgressX = 10;
constexpr int kStatusLabelY = 130;
constexpr int kProgressBarY = 150;
constexpr int kProgressBarHeight = 20;
// Room between a status text that wraps and the bar below it.
constexpr int kStatusGap = 3;
// The entry line below the bar.
constexpr int kEntryLineY = 176;

// The result is a temporary that lives until the end of the calling statement, which is long
// enough because GTK copies the label texts it is given.
std::string res_narrow(const char* id) { return narrow_lib(LoadResString(id)); }

}  // namespace

WizardDialogPage::WizardDialogPage(GtkWidget* parentWidget, double scaleIn)
    : parent(parentWidget), scale(scaleIn) {}

WizardDialogPage::~WizardDialogPage() = default;

void WizardDialogPage::onShow() {}

// Positions are rounded separately from sizes, so scaled neighbours may shift by a pixel against
// each other. The container takes over the new widget's floating reference.
GtkWidget* WizardDialogPage::place(GtkWidget* widget, int x, int y) {
  gtk_fixed_put(GTK_FIXED(parent), widget, scaled(x, scale), scaled(y, scale));
  widgets.push_back(widget);
  return widget;
}

// A negative value must bypass the scaling: -1 at a factor of 2 would become -2, which GTK does
// not accept as a size request.
void WizardDialogPage::setSize(GtkWidget* widget, int width, int height) {
  gtk_widget_set_size_request(widget, width < 0 ? -1 : scaled(width, scale),
                              height < 0 ? -1 : scaled(height, scale));
}

// The label is already in the container on return, so callers only append it to |widgets|; place()
// would try to give it a second parent.
GtkWidget* createMainAreaLabel(GtkWidget* parent, double scale) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_set_size_request(label, scaled(kMainAreaWidth, scale), scaled(kMainAreaHeight, scale));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_fixed_put(GTK_FIXED(parent), label, scaled(kMainAreaX, scale), scaled(kMainAreaY, scale));
  return label;
}

// Both branches give the caller a reference of its own, so the result is released the same way
// whether or not the picture was resized. A null picture gives null.
GdkPixbuf* scaled_picture(GdkPixbuf* picture, double scale) {
  if (!picture) return nullptr;
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  // Compares the rounded sizes, not the factor, so a factor too small to change a pixel does not
  // resample the picture.
  if (scaled(width, scale) == width && scaled(height, scale) == height)
    return GDK_PIXBUF(g_object_ref(picture));
  return gdk_pixbuf_scale_simple(picture, scaled(width, scale), scaled(height, scale),
                                 GDK_INTERP_BILINEAR);
}

// Undoes any earlier shrinking, measures the text, then reduces the font by the ratio of allowed
// to measured width. For a text of 120 pixels and a limit of 90 the ratio is 0.75, and a 10 point
// font becomes 7.5 points.
void fit_button_label(GtkWidget* button, int textWidth) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (!label || !GTK_IS_LABEL(label)) return;
  gtk_widget_modify_font(label, nullptr);  // measure at the theme's size
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // The second test keeps a zero width out of the division below, even if |textWidth| is negative.
  if (width <= textWidth || width <= 0) return;
  const PangoFontDescription* base =
      pango_context_get_font_description(pango_layout_get_context(layout));
  if (!base) return;
  PangoFontDescription* smaller = pango_font_description_copy(base);
  const double scale = static_cast<double>(textWidth) / width;
  pango_font_description_set_size(smaller,
                                  static_cast<gint>(pango_font_description_get_size(base) * scale));
  // GTK keeps a copy of the description, so ours can be freed right after.
  gtk_widget_modify_font(label, smaller);
  pango_font_description_free(smaller);
}

// Takes the space beside the text from the difference of two measurements, since it depends on the
// theme. With |width| 330, a button of 420 and a label of 396, the extras take 24 and the label
// gets 306.
void wrap_toggle_label(GtkWidget* button, int width) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (!label || !GTK_IS_LABEL(label)) return;
  // Clears any earlier width request, which would otherwise be measured in place of the text's
  // natural width.
  gtk_widget_set_size_request(label, -1, -1);
  GtkRequisition whole = {0, 0};
  GtkRequisition text = {0, 0};
  gtk_widget_size_request(button, &whole);
  gtk_widget_size_request(label, &text);
  // What the indicator, its spacing and the focus line take beside the text.
  const int room = width - (whole.width - text.width);
  if (room <= 0) return;
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // A wrapping label breaks its lines at the width it was asked to have.
  gtk_widget_set_size_request(label, room, -1);
}

MessagePage::MessagePage(GtkWidget* parentWidget, GdkPixbuf* picture, const std::wstring& text,
                         double scaleIn)
    : WizardDialogPage(parentWidget, scaleIn) {
  pictureWidget = place(gtk_image_new_from_pixbuf(picture), 0, 0);
  textLabel = createMainAreaLabel(parent, scale);
  widgets.push_back(textLabel);
  setMessage(text);
}

void MessagePage::setMessage(const std::wstring& text) {
  gtk_label_set_text(GTK_LABEL(textLabel), narrow_lib(text).c_str());
}

SuccessFinalPage::SuccessFinalPage(GtkWidget* parentWidget, GdkPixbuf* picture,
                                   const std::wstring& text, double scaleIn)
    : MessagePage(parentWidget, picture, text, scaleIn) {
  checkBox = gtk_check_button_new_with_label(res_narrow("IDS_SUCCESS_OPENDESCR").c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkBox), TRUE);
  place(checkBox, kMainAreaX, kCheckBoxY);
  // Placed first, so that the theme's indicator size and spacing are known.
  wrap_toggle_label(checkBox, scaled(kMainAreaWidth, scale));
}

// Has to happen here, since showing the page's widgets would make a box hidden earlier visible
// again.
void SuccessFinalPage::onShow() {
  if (!descriptionOffered) gtk_widget_hide(checkBox);
}

// Reports the toggle state alone: a hidden box still counts as checked, so |descriptionOffered|
// has to be looked at separately.
bool SuccessFinalPage::isShowReadmeChecked() const {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkBox)) != FALSE;
}

DirSelectPage::DirSelectPage(GtkWidget* parentWidget, GdkPixbuf* picture, double scaleIn)
    : WizardDialogPage(parentWidget, scaleIn) {
  pictureWidget = place(gtk_image_new_from_pixbuf(picture), 0, 0);

  mainLabel = createMainAreaLabel(parent, scale);
  widgets.push_back(mainLabel);
  gtk_label_set_text(GTK_LABEL(mainLabel), res_narrow("IDS_DESTINATION_PROMPT").c_str());

  catalogLabel =
      place(gtk_label_new(res_narrow("IDS_TEMPLATE_CATALOG").c_str()), kMainAreaX, kCatalogLabelY);

  // Created after the catalog label, whose text becomes the entry's accessible name below.
  dirEntry = gtk_entry_new();
  setSize(dirEntry, kEntryWidth, kEntryHeight);
  place(dirEntry, kMainAreaX, kEntryY);
  gtk_entry_set_activates_default(GTK_ENTRY(dirEntry), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(catalogLabel), dirEntry);
  atk_object_set_name(gtk_widget_get_accessible(dirEntry),
                      gtk_label_get_text(GTK_LABEL(catalogLabel)));

  // The dots tell a screen reader nothing, so the chooser's title serves as tooltip and accessible
  // name.
  browseButton = gtk_button_new_with_label("...");
  setSize(browseButton, kBrowseSize, kBrowseSize);
  place(browseButton, kBrowseX, kEntryY);
  const std::string chooseText = res_narrow("IDS_CHOOSEDIR_TITLE");
  gtk_widget_set_tooltip_text(browseButton, chooseText.c_str());
  atk_object_set_name(gtk_widget_get_accessible(browseButton), chooseText.c_str());
  // The handler receives this page as a bare pointer, so the page must exist for as long as the
  // button can be clicked.
  g_signal_connect(browseButton, "clicked", G_CALLBACK(button_clicked_handler), this);
}

void DirSelectPage::onShow() { gtk_widget_grab_focus(dirEntry); }

void DirSelectPage::setPath(const std::wstring& path) { setPath(narrow_lib(path)); }

void DirSelectPage::setPath(const std::string& path) {
  gtk_entry_set_text(GTK_ENTRY(dirEntry), path.c_str());
}

std::wstring DirSelectPage::getPath() const {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(dirEntry));
  return text ? widen_lib(text) : std::wstring();
}

void DirSelectPage::showDirDialog() {
  GtkWidget* toplevel = gtk_widget_get_toplevel(parent);
  // gtk_widget_get_toplevel returns the topmost ancestor even when that is not a window, hence the
  // test before the cast.
  GtkWindow* owner = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      res_narrow("IDS_CHOOSEDIR_TITLE").c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      res_narrow("IDS_BROWSE_CANCEL").c_str(), GTK_RESPONSE_CANCEL,
      res_narrow("IDS_BROWSE_OK").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  // Not destroyed with its parent: it is destroyed below, after its loop.
  if (owner) gtk_window_set_position(GTK_WINDOW(chooser), GTK_WIN_POS_CENTER_ON_PARENT);
  const std::wstring start =
      chooser_start_folder(getPath(), widen_lib(current_directory()), home_dir(),
                           [](const std::wstring& dir) { return is_directory(dir); });
  if (!start.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), narrow_lib(start).c_str());
  // Runs a nested main loop until the dialog is answered. Closing the chooser gives a different
  // response and leaves the entry as it was.
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The returned string is ours to free, and is null when the selection has no local file name.
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (folder) {
      setPath(std::string(folder));
      g_free(folder);
    }
  }
  gtk_widget_destroy(chooser);
}

int button_clicked_handler(GtkWidget*, void* data) {
  if (data) static_cast<DirSelectPage*>(data)->showDirDialog();
  return 0;
}

// |width| goes to GTK directly, because setSize would scale it a second time; only the bar's
// height is scaled here.
ProgressPage::ProgressPage(GtkWidget* parentWidget, int width, double scaleIn)
    : WizardDialogPage(parentWidget, scaleIn) {
  statusLabel = place(gtk_label_new(nullptr), kProgressX, kStatusLabelY);
  progressBar = gtk_progress_bar_new();
  gtk_widget_set_size_request(progressBar, width, scaled(kProgressBarHeight, scale));
  place(progressBar, kProgressX, kProgressBarY);
  entryLabel = gtk_label_new(nullptr);
  // An ellipsized label asks for very little width by itself, so the line needs this explicit one.
  gtk_widget_set_size_request(entryLabel, width, -1);
  gtk_misc_set_alignment(GTK_MISC(entryLabel), 0.0f, 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(entryLabel), PANGO_ELLIPSIZE_MIDDLE);
  // One line whatever the name holds: a line break shows as a sign.
  gtk_label_set_single_line_mode(GTK_LABEL(entryLabel), TRUE);
  place(entryLabel, kProgressX, kEntryLineY);
  barWidth = width;
  startText = res_narrow("IDS_PROGRESS_START");
  finishText = res_narrow("IDS_INSTALL_FINISH");
  waitText = res_narrow("IDS_WAIT_TARGET");
  cancellingText = res_narrow("IDS_PROGRESS_CANCELLING");
  // Comes last because it reads the texts loaded above and needs the labels and the bar to exist.
  setProgress(0);
}

void ProgressPage::setStatus(const std::string& text, bool wrapped) {
  // Set only when it changes: a screen reader hears every change of a name.
  const gchar* shown = gtk_label_get_text(GTK_LABEL(statusLabel));
  // Only the text is compared, so |wrapped| takes effect only together with a new text.
  if (shown && text == shown) return;
  gtk_label_set_text(GTK_LABEL(statusLabel), text.c_str());
  atk_object_set_name(gtk_widget_get_accessible(progressBar), text.c_str());
  // A long text (the waiting one, in some languages) wraps within the bar's
  // width, from the left, and grows upwards from the bar rather than over it.
  gtk_label_set_line_wrap(GTK_LABEL(statusLabel), wrapped);
  gtk_misc_set_alignment(GTK_MISC(statusLabel), wrapped ? 0.0f : 0.5f, 0.5f);
  // The -1 gives the label back its natural width after a wrapped text.
  gtk_widget_set_size_request(statusLabel, wrapped ? barWidth : -1, -1);
  int y = scaled(kStatusLabelY, scale);
  if (wrapped) {
    GtkRequisition size = {0, 0};
    // Measured only after wrapping and width are set, since the height depends on both.
    gtk_widget_size_request(statusLabel, &size);
    const int oneLineBottom = scaled(kProgressBarY, scale) - scaled(kStatusGap, scale);
    // At scale 1 the text must end at 150 - 3 = 147. A text 51 high moves up to 96, one 17 high or
    // less stays at 130, and one 160 high would reach -13 and is held at 0.
    y = std::max(0, std::min(y, oneLineBottom - size.height));
  }
  // Runs for unwrapped texts too, which brings the label back down after a wrapped one.
  gtk_fixed_move(GTK_FIXED(parent), statusLabel, scaled(kProgressX, scale), y);
}

// |waiting| outranks the percentage for the text, but not for the bar, and 100 clears the entry
// line in either case.
void ProgressPage::setProgress(int percent, bool waiting) {
  setStatus(waiting ? waitText : percent == 100 ? finishText : startText, waiting);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), progress_fraction(percent));
  if (percent == 100) setEntry(std::wstring());
}

void ProgressPage::setEntry(const std::wstring& entry) {
  // The label's own shortening (in the middle, at its width) keeps both the
  // folder the entry starts in and its file name in view.
  gtk_label_set_text(GTK_LABEL(entryLabel), narrow_lib(entry).c_str());
}

// A later setProgress would bring back one of its own texts and a fixed fraction, ending the
// back-and-forth movement.
void ProgressPage::showCancelling() {
  setStatus(cancellingText);
  setEntry(std::wstring());
  pulse();
}

// Moves the block by one step per call, so steady movement needs repeated calls.
void ProgressPage::pulse() { gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progressBar)); }
