// TForm1: the editor's main window. A command bar on top, the thumbnail
// list of the document's frames on the left, the image view of the selected
// frame, the zoom bar and the status bar; a menu bar over them. Every
// command is a QAction shared by its button, the menus and the list's
// context menu; page commands go through the undo stack; opening and saving
// run on a thread of their own with progress and Cancel in the status bar.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "app/dialogs.h"
#include "app/pagemodel.h"
#include "app/thumbview.h"
#include "io/page_commands.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPrinter;
class QProgressBar;
class QSettings;
class QSlider;
class QSplitter;
class QStatusBar;
class QToolButton;
class QUndoCommand;
class QUndoStack;

namespace pg {

class TPgDocumentJob;
class TPgImageView;
class TPgPropertiesPanel;

/// The bound of the decoded pages a document keeps in memory in the editor
/// when the settings (PgGlobalSettings().FrameCacheBytes) name none: pages
/// viewed and left are dropped beyond it and decoded again when needed.
inline constexpr int64_t kPgEditorFrameCacheBytes = int64_t(256) << 20;

/// The accent colour of the window's strips and splitter.
inline constexpr int kPgAccentRed = 233, kPgAccentGreen = 201, kPgAccentBlue = 22;

/// The editor's settings in the user's configuration (recent files, the
/// window's geometry, the view's choices).
std::unique_ptr<QSettings> PgEditorSettings();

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
  /// Dialogs: the questions to ask; null gives the Qt dialogs.
  explicit TForm1(QWidget* Parent = nullptr, std::unique_ptr<IPgDialogs> Dialogs = nullptr);
  ~TForm1() override;

  /// The document's file name: empty at start, set by a successful Open,
  /// Save or Save As.
  const QString& AFilename() const { return fAFilename; }
  void SetAFilename(const QString& Value) { fAFilename = Value; }
  /// A file named on the command line, opened once the window is up.
  const QString& PendingFileName() const { return fPendingFileName; }
  void SetPendingFileName(const QString& Value) { fPendingFileName = Value; }

  // --- texts ---
  /// Panel 0: AFilename's folder shortened as a path; panel 1: its file
  /// name shortened plainly, each to its panel's width less 10 pixels.
  void SetPathTexts();
  /// Window caption "Pagrove- " + AFilename, marked while modified.
  void SetCaption();
  /// Panel 2: "Selected: " + (S + 1).
  void SelectedText(int S);
  /// Panel 3: "Frames: " + N.
  void FramesText(int N);

  // --- parts ---
  TPgImageView* PgImageView1() const { return fImageView; }
  /// The thumbnail list widget.
  QWidget* PgThumbView1() const { return fThumbView; }
  /// The thumbnail list, null when another widget took its place.
  TPgThumbView* ThumbList() const { return fThumbList.data(); }
  /// The document and its model.
  TPgPageModel& Model() const { return *fModel; }
  TPgThumbList& Document() const { return fModel->Document(); }
  QUndoStack& UndoStack() const { return *fUndo; }
  /// True while the document has edits no save has stored.
  bool Modified() const;
  /// Puts View in the thumbnail list's place: the window takes it over
  /// (Qt parent), names it "PgThumbView1", gives it the popup menu
  /// PopupMenu1 and frees the widget it replaces.
  void SetThumbView(QWidget* View);
  IPgDialogs& Dialogs() { return *fDialogs; }
  void SetDialogs(std::unique_ptr<IPgDialogs> Value);
  /// Status-bar panel 0..5.
  QLabel* StatusPanel(int Index) const;
  QProgressBar* ProgressBar() const { return fProgress; }

  /// Opens FileName (after the unsaved-work question when AskFirst). The
  /// load runs on its own thread; the current document stays until it
  /// succeeded, and a failure is shown with the file and the reason.
  /// Opens FileName (an encrypted PDF with Password; without the right one
  /// the password is asked for).
  void OpenDocument(const QString& FileName, bool AskFirst = false, const QString& Password = {});
  /// Shows the selected frame in the view (the view is emptied when no
  /// frame is selected). Viewing does not change the document.
  void ShowSelectedFrame();
  /// Runs the event loop until the selected frame is in the view (a page
  /// not in memory is decoded on a worker while the window goes on).
  void WaitForPage();
  /// True while the view waits for its page.
  bool PagePending() const { return fViewWanted != fViewShown; }
  /// Selects Rows, Current the selected frame.
  void SelectFrames(const std::vector<int>& Rows, int Current);

  /// True while an open, a save or a page command runs (the page commands
  /// make their new frames on the job's thread); WaitForJob runs the event
  /// loop until it ended; CancelJob asks it to stop.
  bool Busy() const;
  void WaitForJob();
  void CancelJob();

  /// Called on the working thread with each percentage of a job (tests
  /// hold the work there to act while it runs).
  std::function<void(int Percent)> OnJobProgress;

  /// Runs a command; an exception it raises is shown in an error box and
  /// the program goes on.
  void RunCommand(const std::function<void()>& Command);

  // --- handlers ---
  // The commands behind the window's actions (app/mainwindow_commands.cpp):
  //   FormCreate             start-up: no file, view gestures and list styling set
  //   Open1Click             File > Open: asks about unsaved work, opens a document
  //   Save1Click             File > Save: saves over the document's file (Save As without one)
  //   SaveAs1Click           File > Save As: file name, type and compression rule
  //   ExportSelected1Click   File > Export Selected Pages: the selected pages to a new TIFF or PDF
  //   Print1Click            File > Print: the printer dialog, then the pages printed as a job
  //   PrintPreview1Click     File > Print Preview: the sheets a print gives, printable from there
  //   Add1Click              Edit > Add: a file's pages (all, or a range) inserted after the selected page
  //   InsertFile1Click       Edit > Insert File: a file's pages inserted before the selected page
  //   Replace1Click          Page > Replace: the selected page exchanged for a file's page
  //   Delete1Click           Page > Delete: the selected pages removed
  //   Rotate1Click           Page > Rotate: the selected pages turned 90 degrees counter-clockwise
  //   Resample1Click         Page > Resample: the selected pages resampled to a size
  //   N32Bit1Click .. N4Bit1Click, N1Bit1Click
  //                          Page > BitDepth: the selected pages converted to that depth
  //   Close1Click            File > Close: closes the window (asks about unsaved work)
  //   Fit1Click, AutoFit1Click  View > Fit / Auto Fit: the page fitted to the view
  //   TrackBarZoom1Change    the zoom slider moved
  //   PgImageView1ViewChange the view's zoom changed (the slider follows)
  //   ZoomIn, ZoomOut        View > Zoom In / Zoom Out
  //   SetCompression         Page Properties: the selected pages' compression
  //   CleanUp1Click          Page > Clean Up: the chosen clean-up steps on the selected pages
  //   SelectBlankPages       Edit > Select Blank Pages: the pages whose blank score is below
  //                          the threshold selected (the scores not known yet made first, as a job)
  void FormCreate();
  void Open1Click();
  void Save1Click();
  void SaveAs1Click();
  void ExportSelected1Click();
  void Print1Click();
  void PrintPreview1Click();
  void Add1Click();
  void InsertFile1Click();
  void Replace1Click();
  void Delete1Click();
  void Rotate1Click();
  void Resample1Click();
  void N32Bit1Click();
  void N24Bit1Click();
  void N8Bit1Click();
  void N4Bit1Click();
  void N1Bit1Click(TPgDitherMethod Dither);
  void Close1Click();
  void Fit1Click();
  void AutoFit1Click();
  void TrackBarZoom1Change();
  void PgImageView1ViewChange();
  void ZoomIn();
  void ZoomOut();
  /// Sets the compression of every selected page (one undo step).
  void SetCompression(TIOTIFFCompression Compression, int JPEGQuality);
  void CleanUp1Click();
  void SelectBlankPages();

  // The window's remembered state (app/mainwindow_settings.cpp).
  /// View > Go to Page: asks for a page number and selects that page.
  void GoToPage();
  /// File > Open Recent: the files last opened or saved, newest first.
  QStringList RecentFiles() const;
  void AddRecentFile(const QString& FileName);
  /// Opens a recent file; one that is gone leaves the list with a message.
  void OpenRecent(const QString& FileName);
  /// View > Thumbnail Size: 0 small, 1 medium, 2 large.
  int ThumbnailSize() const;
  void SetThumbnailSize(int Size);
  /// The window's size, position, splitter, zoom choices and thumbnail
  /// size, read at start and written when the window closes.
  void RestoreSettings();
  void SaveSettings();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  /// The view's resizes: a page fitted by Fit is fitted again.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QWidget* BuildTopBar();
  QWidget* BuildMiddle();
  QWidget* BuildBottomBar();
  void BuildStatusBar();
  void BuildActions();
  void BuildMenus();
  QWidget* AccentStrip(const char* Name);
  QToolButton* Button(QWidget* Parent, const char* Name, QAction* Action);
  QAction* NewAction(const char* Name, const QString& Text, const QString& IconText, const QString& Tip);
  void Connect();
  void ShowThumbMenu(const QPoint& At);
  void ShowDecodedPage(TPgVImage Image, const std::shared_ptr<TPgBitmap>& Page, const TPgFailure& Why);
  /// The view took up a page of Row: the store counts its bytes.
  void ViewShowsPage(int Row);
  void SelectionChanged();
  void DocumentChanged();
  void UpdateActions();
  void FocusList();
  void ShowError(const QString& Text);

  /// Asks about unsaved work: true when the caller may go on at once
  /// (nothing unsaved, or Discard); false for Cancel, and for Save, which
  /// starts the save and runs AfterSave once it succeeded.
  bool MaybeSave(const std::function<void()>& AfterSave);
  void StartSave(const QString& FileName, TPgSaveAsCompression Rule, const std::function<void()>& Then);
  void StartJob(TPgDocumentJob* Job);
  void JobEnded();
  /// The pages Range names (as the page list numbers them, from 1; empty:
  /// every page) of each file inserted before frame Before, in one undo step
  /// (Text its name, %1 the file or the number of pages).
  /// Prints the pages Printer's range covers as a job, one a sheet.
  void StartPrint(const std::shared_ptr<QPrinter>& Printer);
  void AddFiles(const QStringList& Files, int Before, const QString& Range = {}, const QString& Text = {},
                const QString& Password = {});
  /// Asks for a file and its pages (Title names the command) and inserts
  /// them before frame Before (Text the undo step's name, "Add %1").
  void InsertAsked(const QString& Title, const QString& Text, int Before);
  /// Reads the pages Range names of each file as a job, then Then(frames,
  /// files: the file of each frame); FailText ("... %1: %2.") names a file
  /// that could not be read.
  void ReadFrames(const QStringList& Files, const QString& Range, const QString& FailText,
                  const std::function<void(std::vector<TPgFrame>, const QStringList&)>& Then,
                  const QString& Password = {});
  void MoveFrames(const QList<int>& Rows, int Before);
  /// The selected pages one place back (Step -1) or on (1).
  void MoveSelected(int Step);
  /// Every selected page exchanged for its edited form, in one undo step.
  void EditSelected(const QString& Text, const std::function<bool(TPgBitmap&, TIOParams&)>& Edit);
  /// The selected frames exchanged for the frames Make gives for them (an
  /// empty frame: that one could not be changed), in one undo step.
  void ExchangeSelected(const QString& Text, const std::function<TPgFrame(int Row)>& Make);
  /// Rows exchanged for their edited forms, edited on the page pool as a
  /// job (one undo step; a cancel or a failure leaves the document as it was).
  void EditFramesAsJob(const QString& Text, const std::vector<int>& Rows, const TPgPageEdit& Edit);
  void Push(QUndoCommand* Command);
  void SetDepth(TPgPageDepth Depth, TPgDitherMethod Dither);
  bool AskExistingFile(QString& FileName);
  void FitNewDocument();
  void BuildSettingsActions();
  void BuildRecentMenu();
  /// A zoom the user chose: Fit and Auto Fit are unchecked.
  void ZoomedByHand();

  bool fEditorCache;  // first: the settings hold the editor's cache bound before fModel's document
  std::unique_ptr<IPgDialogs> fDialogs;
  QString fAFilename;
  QString fPendingFileName;
  TPgPageModel* fModel = nullptr;
  QUndoStack* fUndo = nullptr;
  QPointer<TPgDocumentJob> fJob;
  std::unique_ptr<TPgThumbList> fLoading;  // the document an open fills
  bool fCloseApproved = false;
  TPgVImage fViewWanted = kPgNoVImage;  // the selected frame's image
  TPgVImage fViewShown = kPgNoVImage;   // the image the view shows
  int fViewShownRow = -1;               // its row when it was shown
  bool fCloseAfterJob = false;
  bool fSliderFollowsView = false;  // the slider moved to the view's zoom, not by the user
  QSize fFittedSize;                // the page size Fit last fitted
  bool fFitNewPages = true;         // the user's choice: a document opens fitted
  TPgCleanupSteps fCleanupSteps;    // the clean-up steps chosen last, offered again

  QAction* fActOpen = nullptr;
  QAction* fActSave = nullptr;
  QAction* fActSaveAs = nullptr;
  QAction* fActExport = nullptr;
  QAction* fActPrint = nullptr;
  QAction* fActPrintPreview = nullptr;
  QAction* fActClose = nullptr;
  QAction* fActQuit = nullptr;
  QAction* fActUndo = nullptr;
  QAction* fActRedo = nullptr;
  QAction* fActAdd = nullptr;
  QAction* fActInsertFile = nullptr;
  QAction* fActReplace = nullptr;
  QAction* fActDelete = nullptr;
  QAction* fActRotate = nullptr;
  QAction* fActResample = nullptr;
  QAction* fActMoveBack = nullptr;
  QAction* fActMoveOn = nullptr;
  QAction* fActZoomIn = nullptr;
  QAction* fActZoomOut = nullptr;
  QAction* fActProperties = nullptr;
  QAction* fActCancel = nullptr;
  QAction* fActGoToPage = nullptr;
  QAction* fActCleanUp = nullptr;
  QAction* fActSelectBlank = nullptr;
  QMenu* fRecentMenu = nullptr;
  QMenu* fThumbSizeMenu = nullptr;
  std::vector<QAction*> fDepthActions;
  std::vector<QAction*> fPageActions;  // need a page and no running job

  QToolButton* fBitDepth1 = nullptr;
  QMenu* fPopupMenuBitDepth1 = nullptr;
  QMenu* fPopupMenu1 = nullptr;
  QSplitter* fSplitter1 = nullptr;
  QWidget* fThumbView = nullptr;
  QPointer<TPgThumbView> fThumbList;
  TPgImageView* fImageView = nullptr;
  TPgPropertiesPanel* fProperties = nullptr;
  QSlider* fTrackBarZoom1 = nullptr;
  QLabel* fLabelZoom1 = nullptr;
  QCheckBox* fFit1 = nullptr;
  QCheckBox* fAutoFit1 = nullptr;
  QStatusBar* fStatusBar1 = nullptr;
  QLabel* fPanels[6] = {};
  QProgressBar* fProgress = nullptr;
  QToolButton* fCancelButton = nullptr;
};

}  // namespace pg
