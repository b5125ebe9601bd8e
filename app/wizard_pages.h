// The pages of the wizard: groups of widgets placed straight into the
// window's fixed-position container, shown and hidden together by walking
// their widget lists. Pages are built hidden, owned by CInstallerDlg and live
// until the end of the run; the widgets belong to the container. Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

// Geometry inside the fixed container, in pixels at the default font; every
// page scales it by the window's factor (window_scale, app/wizard_logic.h).
constexpr int kMainAreaX = 170;
constexpr int kMainAreaY = 10;
constexpr int kMainAreaWidth = 330;
constexpr int kMainAreaHeight = 250;

class WizardDialogPage {
 public:
  // |scale|: the factor of the window's geometry, 1 at the default font.
  explicit WizardDialogPage(GtkWidget* parent, double scale = 1.0);
  virtual ~WizardDialogPage();
  WizardDialogPage(const WizardDialogPage&) = delete;
  WizardDialogPage& operator=(const WizardDialogPage&) = delete;

  // Called after the page's widgets have been shown; does nothing.
  virtual void onShow();

  GtkWidget* parent;                // the fixed container
  std::vector<GtkWidget*> widgets;  // in creation order
  double scale;                     // of the tabled geometry

 protected:
  // Puts |widget| into |parent| at |x|, |y| of the tabled geometry (scaled)
  // and appends it to |widgets|.
  GtkWidget* place(GtkWidget* widget, int x, int y);
  // Size request of |width| x |height| of the tabled geometry, scaled; -1
  // stays the natural size.
  void setSize(GtkWidget* widget, int width, int height);
};

// An empty, line-wrapped label of 330 x 250 aligned to the top-left corner,
// put into |parent| at 170, 10 (both scaled by |scale|).
GtkWidget* createMainAreaLabel(GtkWidget* parent, double scale = 1.0);

// The picture of a page: |picture| as it stands at the default scale, grown
// to |scale| otherwise. The caller owns the result.
GdkPixbuf* scaled_picture(GdkPixbuf* picture, double scale);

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
  // |picture| is shown as it is given (the dialog scales it once).
  MessagePage(GtkWidget* parent, GdkPixbuf* picture, const std::wstring& text, double scale = 1.0);
  void setMessage(const std::wstring& text);

  GtkWidget* pictureWidget;
  GtkWidget* textLabel;
};

// The success page: a message page with a check box for opening the kit's
// description, checked at creation. The box shows only while
// |descriptionOffered| holds (a document exists to be opened).
class SuccessFinalPage : public MessagePage {
 public:
  SuccessFinalPage(GtkWidget* parent, GdkPixbuf* picture, const std::wstring& text,
                   double scale = 1.0);
  // Hides the check box when no description is offered.
  void onShow() override;
  bool isShowReadmeChecked() const;

  GtkWidget* checkBox;
  bool descriptionOffered = true;
};

// The templates directory page: prompt, directory entry and a browse button
// that opens a folder chooser. The catalog label names the entry (its
// mnemonic widget, which screen readers read as "labelled by"); Enter in the
// entry activates the window's default button.
class DirSelectPage : public WizardDialogPage {
 public:
  DirSelectPage(GtkWidget* parent, GdkPixbuf* picture, double scale = 1.0);
  // Gives the entry the keyboard focus.
  void onShow() override;

  void setPath(const std::wstring& path);
  void setPath(const std::string& path);
  // The entry's text, widened; empty when the entry has none.
  std::wstring getPath() const;
  // Runs the folder chooser, transient for the page's window and opening at
  // the entry's folder (or its nearest existing parent); an accepted folder
  // replaces the entry's text.
  void showDirDialog();

  GtkWidget* pictureWidget;
  GtkWidget* dirEntry;
  GtkWidget* mainLabel;
  GtkWidget* catalogLabel;
  GtkWidget* browseButton;
};

// "clicked" of the browse button; |data| is the DirSelectPage. Returns 0.
int button_clicked_handler(GtkWidget* widget, void* data);

// Status text and progress bar of the running installation, and under the
// bar one line with the entry being copied, shortened in the middle to the
// bar's width. The bar's accessible name is the status text.
class ProgressPage : public WizardDialogPage {
 public:
  // |width| is the bar's and the entry line's, already scaled.
  ProgressPage(GtkWidget* parent, int width, double scale = 1.0);
  // 100 shows the finish text and a full bar; any other value the start text
  // and |percent| / 100 of the bar (held within 0..1). |waiting|: the run
  // waits for another installation into its directory, and the text says so.
  void setProgress(int percent, bool waiting = false);
  // The entry being copied; empty clears the line.
  void setEntry(const std::wstring& entry);
  // The running installation was stopped and rolls back: the cancelling
  // text, no entry, and a bar that pulse() moves back and forth.
  void showCancelling();
  void pulse();

  GtkWidget* statusLabel;
  GtkWidget* progressBar;
  GtkWidget* entryLabel;
  int barWidth;
  std::string startText;
  std::string finishText;
  std::string waitText;
  std::string cancellingText;

 private:
  // The status text; |wrapped| lets a long one wrap within the bar's width.
  void setStatus(const std::string& text, bool wrapped = false);
};
