#include "app/wizard_pages.h"

#include "app/wizard_logic.h"
#include "platform/text.h"
#include "resources/resources.h"

namespace {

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

std::string res_narrow(const char* id) { return narrow_lib(LoadResString(id)); }

}  // namespace

WizardDialogPage::WizardDialogPage(GtkWidget* parentWidget) : parent(parentWidget) {}

WizardDialogPage::~WizardDialogPage() = default;

void WizardDialogPage::onShow() {}

GtkWidget* WizardDialogPage::place(GtkWidget* widget, int x, int y) {
  gtk_fixed_put(GTK_FIXED(parent), widget, x, y);
  widgets.push_back(widget);
  return widget;
}

GtkWidget* createMainAreaLabel(GtkWidget* parent) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_set_size_request(label, kMainAreaWidth, kMainAreaHeight);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_fixed_put(GTK_FIXED(parent), label, kMainAreaX, kMainAreaY);
  return label;
}

void fit_button_label(GtkWidget* button, int textWidth) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (!label || !GTK_IS_LABEL(label)) return;
  gtk_widget_modify_font(label, nullptr);  // measure at the theme's size
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  if (width <= textWidth || width <= 0) return;
  const PangoFontDescription* base =
      pango_context_get_font_description(pango_layout_get_context(layout));
  if (!base) return;
  PangoFontDescription* smaller = pango_font_description_copy(base);
  const double scale = static_cast<double>(textWidth) / width;
  pango_font_description_set_size(
      smaller, static_cast<gint>(pango_font_description_get_size(base) * scale));
  gtk_widget_modify_font(label, smaller);
  pango_font_description_free(smaller);
}

void wrap_toggle_label(GtkWidget* button, int width) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (!label || !GTK_IS_LABEL(label)) return;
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

MessagePage::MessagePage(GtkWidget* parentWidget, GdkPixbuf* picture, const std::wstring& text)
    : WizardDialogPage(parentWidget) {
  pictureWidget = place(gtk_image_new_from_pixbuf(picture), 0, 0);
  textLabel = createMainAreaLabel(parent);
  widgets.push_back(textLabel);
  setMessage(text);
}

void MessagePage::setMessage(const std::wstring& text) {
  gtk_label_set_text(GTK_LABEL(textLabel), narrow_lib(text).c_str());
}

SuccessFinalPage::SuccessFinalPage(GtkWidget* parentWidget, GdkPixbuf* picture,
                                   const std::wstring& text)
    : MessagePage(parentWidget, picture, text) {
  checkBox = gtk_check_button_new_with_label(res_narrow("IDS_SUCCESS_OPENDESCR").c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkBox), TRUE);
  place(checkBox, kMainAreaX, kCheckBoxY);
  // Placed first, so that the theme's indicator size and spacing are known.
  wrap_toggle_label(checkBox, kMainAreaWidth);
}

bool SuccessFinalPage::isShowReadmeChecked() const {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkBox)) != FALSE;
}

DirSelectPage::DirSelectPage(GtkWidget* parentWidget, GdkPixbuf* picture)
    : WizardDialogPage(parentWidget) {
  pictureWidget = place(gtk_image_new_from_pixbuf(picture), 0, 0);

  mainLabel = createMainAreaLabel(parent);
  widgets.push_back(mainLabel);
  gtk_label_set_text(GTK_LABEL(mainLabel), res_narrow("IDS_DESTINATION_PROMPT").c_str());

  catalogLabel = place(gtk_label_new(res_narrow("IDS_TEMPLATE_CATALOG").c_str()), kMainAreaX,
                       kCatalogLabelY);

  dirEntry = gtk_entry_new();
  gtk_widget_set_size_request(dirEntry, kEntryWidth, kEntryHeight);
  place(dirEntry, kMainAreaX, kEntryY);

  browseButton = gtk_button_new_with_label("...");
  gtk_widget_set_size_request(browseButton, kBrowseSize, kBrowseSize);
  place(browseButton, kBrowseX, kEntryY);
  g_signal_connect(browseButton, "clicked", G_CALLBACK(button_clicked_handler), this);
}

void DirSelectPage::onShow() {}

void DirSelectPage::setPath(const std::wstring& path) { setPath(narrow_lib(path)); }

void DirSelectPage::setPath(const std::string& path) {
  gtk_entry_set_text(GTK_ENTRY(dirEntry), path.c_str());
}

std::wstring DirSelectPage::getPath() const {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(dirEntry));
  return text ? widen_lib(text) : std::wstring();
}

void DirSelectPage::showDirDialog() {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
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

ProgressPage::ProgressPage(GtkWidget* parentWidget, int width) : WizardDialogPage(parentWidget) {
  statusLabel = place(gtk_label_new(nullptr), kProgressX, kStatusLabelY);
  progressBar = gtk_progress_bar_new();
  gtk_widget_set_size_request(progressBar, width, kProgressBarHeight);
  place(progressBar, kProgressX, kProgressBarY);
  barWidth = width;
  startText = res_narrow("IDS_PROGRESS_START");
  finishText = res_narrow("IDS_INSTALL_FINISH");
  waitText = res_narrow("IDS_WAIT_TARGET");
  setProgress(0);
}

void ProgressPage::setProgress(int percent, bool waiting) {
  const std::string& text = waiting ? waitText : percent == 100 ? finishText : startText;
  gtk_label_set_text(GTK_LABEL(statusLabel), text.c_str());
  // The waiting text is long in some languages: it wraps within the bar's
  // width, from the left.
  gtk_label_set_line_wrap(GTK_LABEL(statusLabel), waiting);
  if (waiting) gtk_misc_set_alignment(GTK_MISC(statusLabel), 0.0f, 0.5f);
  gtk_widget_set_size_request(statusLabel, waiting ? barWidth : -1, -1);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), progress_fraction(percent));
}
