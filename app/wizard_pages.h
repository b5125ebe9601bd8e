// The pages of the wizard: groups of widgets placed straight into the
// window's fixed-position container, shown and hidden together by walking
// their widget lists. Pages are built hidden, owned by CInstallerDlg and live
// until the end of the run; the widgets belong to the container. Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

// Geometry inside the fixed container, in pixels.
constexpr int kMainAreaX = 170;
constexpr int kMainAreaY = 10;
constexpr int kMainAreaWidth = 330;
constexpr int kMainAreaHeight = 250;

class WizardDialogPage {
 public:
  explicit WizardDialogPage(GtkWidget* parent);
  virtual ~WizardDialogPage();
  WizardDialogPage(const WizardDialogPage&) = delete;
  WizardDialogPage& operator=(const WizardDialogPage&) = delete;

  // Called after the page's widgets have been shown; does nothing.
  virtual void onShow();

  GtkWidget* parent;                // the fixed container
  std::vector<GtkWidget*> widgets;  // in creation order

 protected:
  // Puts |widget| into |parent| at |x|, |y| and appends it to |widgets|.
  GtkWidget* place(GtkWidget* widget, int x, int y);
};

// An empty, line-wrapped label of 330 x 250 aligned to the top-left corner,
// put into |parent| at 170, 10.
GtkWidget* createMainAreaLabel(GtkWidget* parent);

// Shrinks the font of |button|'s label, when its text is wider than
// |textWidth| pixels, so that the text fits the button's fixed size; the
// button keeps its size. Call again after the label has changed.
void fit_button_label(GtkWidget* button, int textWidth);

// Lets the label of the check or toggle button |button| wrap, so that the
// whole button, indicator included, is no wider than |width| pixels; a label
// that fits stays on one line. Call once the button is in a window.
void wrap_toggle_label(GtkWidget* button, int width);

// Picture at the left and a text: the welcome and the error page.
class MessagePage : public WizardDialogPage {
 public:
  MessagePage(GtkWidget* parent, GdkPixbuf* picture, const std::wstring& text);
  void setMessage(const std::wstring& text);

  GtkWidget* pictureWidget;
  GtkWidget* textLabel;
};

// The success page: a message page with a check box for opening the kit's
// description, checked at creation.
class SuccessFinalPage : public MessagePage {
 public:
  SuccessFinalPage(GtkWidget* parent, GdkPixbuf* picture, const std::wstring& text);
  bool isShowReadmeChecked() const;

  GtkWidget* checkBox;
};

// The templates directory page: prompt, directory entry and a browse button
// that opens a folder chooser.
class DirSelectPage : public WizardDialogPage {
 public:
  DirSelectPage(GtkWidget* parent, GdkPixbuf* picture);
  void onShow() override;

  void setPath(const std::wstring& path);
  void setPath(const std::string& path);
  // The entry's text, widened; empty when the entry has none.
  std::wstring getPath() const;
  // Runs the folder chooser; an accepted folder replaces the entry's text.
  void showDirDialog();

  GtkWidget* pictureWidget;
  GtkWidget* dirEntry;
  GtkWidget* mainLabel;
  GtkWidget* catalogLabel;
  GtkWidget* browseButton;
};

// "clicked" of the browse button; |data| is the DirSelectPage. Returns 0.
int button_clicked_handler(GtkWidget* widget, void* data);

// Status text and progress bar of the running installation.
class ProgressPage : public WizardDialogPage {
 public:
  ProgressPage(GtkWidget* parent, int width);
  // 100 shows the finish text and a full bar; any other value the start text
  // and |percent| / 100 of the bar (held within 0..1). |waiting|: the run
  // waits for another installation into its directory, and the text says so.
  void setProgress(int percent, bool waiting = false);

  GtkWidget* statusLabel;
  GtkWidget* progressBar;
  int barWidth;
  std::string startText;
  std::string finishText;
  std::string waitText;
};
