// TForm1: the editor's main window. A command bar on top, the thumbnail
// list of the document's frames on the left, the image view of the selected
// frame, the zoom bar and the status bar.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/dialogs.h"
#include "app/thumbview.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QSplitter;
class QStatusBar;
class QToolButton;

namespace pg {

class TPgImageView;

/// The accent colour of the window's strips and splitter.
inline constexpr int kPgAccentRed = 233, kPgAccentGreen = 201, kPgAccentBlue = 22;

/// Shows the wait cursor for its lifetime (also when an exception leaves the scope).
class TPgWaitCursor {
 public:
  TPgWaitCursor();
  ~TPgWaitCursor();
  TPgWaitCursor(const TPgWaitCursor&) = delete;
  TPgWaitCursor& operator=(const TPgWaitCursor&) = delete;
};

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  /// Dialogs: the file dialogs to ask; null gives the Qt ones.
  explicit TForm1(QWidget* Parent = nullptr, std::unique_ptr<IPgFileDialogs> Dialogs = nullptr);
  ~TForm1() override;

  /// The document's file name: empty at start, set by Open and Save As.
  const QString& AFilename() const { return fAFilename; }
  void SetAFilename(const QString& Value) { fAFilename = Value; }
  /// A file named on the command line, for Open to take once it is wired.
  const QString& PendingFileName() const { return fPendingFileName; }
  void SetPendingFileName(const QString& Value) { fPendingFileName = Value; }

  // --- texts the document commands write ---
  /// Panel 0: AFilename's folder shortened as a path; panel 1: its file
  /// name shortened plainly, each to its panel's width less 10 pixels.
  void SetPathTexts();
  /// Window caption "Pagrove- " + AFilename.
  void SetCaption();
  /// Panel 2: "Selected: " + (S + 1).
  void SelectedText(int S);
  /// Panel 3: "Frames: " + N.
  void FramesText(int N);

  // --- parts ---
  TPgImageView* PgImageView1() const { return fImageView; }
  /// The thumbnail list widget.
  QWidget* PgThumbView1() const { return fThumbView; }
  /// The thumbnail list with the document, null when another widget took its place.
  TPgThumbView* ThumbList() const { return fThumbList.data(); }
  /// Opens FileName as the Open command does after its dialog.
  void OpenDocument(const QString& FileName);
  /// Shows the selected frame in the view (the view is emptied when no
  /// frame is selected).
  void ShowSelectedFrame();
  /// Puts View in the thumbnail list's place: the window takes it over
  /// (Qt parent), names it "PgThumbView1", gives it the popup menu
  /// PopupMenu1 and frees the widget it replaces.
  void SetThumbView(QWidget* View);
  IPgFileDialogs& Dialogs() { return *fDialogs; }
  void SetDialogs(std::unique_ptr<IPgFileDialogs> Value);
  /// Status-bar panel 0..5.
  QLabel* StatusPanel(int Index) const;

  /// Runs a command; an exception it raises is shown in an error box and
  /// the program goes on.
  void RunCommand(const std::function<void()>& Command);

  // --- handlers ---
  void FormCreate();
  void Open1Click();
  void Save1Click();
  void SaveAs1Click();
  void Add1Click();
  void Replace1Click();
  void Delete1Click();
  void Rotate1Click();
  void Resample1Click();
  void N32Bit1Click();
  void N24Bit1Click();
  void N8Bit1Click();
  void N4Bit1Click();
  void Close1Click();
  void Fit1Click();
  void AutoFit1Click();
  void TrackBarZoom1Change();
  void PgImageView1ViewChange();
  void PgThumbView1ImageDraw(int Index);
  void PgThumbView1AfterEvent(TPgAfterEvent Event);

 private:
  QWidget* BuildTopBar();
  QWidget* BuildMiddle();
  QWidget* BuildBottomBar();
  void BuildStatusBar();
  QWidget* AccentStrip(const char* Name);
  QPushButton* Button(QWidget* Parent, const char* Name, const char* Text);
  void BuildMenus();
  void Connect();
  void ShowThumbMenu(const QPoint& At);
  void SetDepth(int BitsPerSample, int SamplesPerPixel);
  bool AskExistingFile(QString& FileName);

  std::unique_ptr<IPgFileDialogs> fDialogs;
  QString fAFilename;
  QString fPendingFileName;

  QPushButton* fOpen1 = nullptr;
  QPushButton* fSave1 = nullptr;
  QPushButton* fSaveAs1 = nullptr;
  QPushButton* fAdd1 = nullptr;
  QPushButton* fReplace1 = nullptr;
  QPushButton* fRotate1 = nullptr;
  QPushButton* fResample1 = nullptr;
  QToolButton* fBitDepth1 = nullptr;
  QPushButton* fClose1 = nullptr;
  QMenu* fPopupMenuBitDepth1 = nullptr;
  QMenu* fPopupMenu1 = nullptr;
  QSplitter* fSplitter1 = nullptr;
  QWidget* fThumbView = nullptr;
  QPointer<TPgThumbView> fThumbList;
  TPgImageView* fImageView = nullptr;
  QSlider* fTrackBarZoom1 = nullptr;
  QLabel* fLabelZoom1 = nullptr;
  QCheckBox* fFit1 = nullptr;
  QCheckBox* fAutoFit1 = nullptr;
  QPushButton* fClose2 = nullptr;
  QStatusBar* fStatusBar1 = nullptr;
  QLabel* fPanels[6] = {};
};

}  // namespace pg
