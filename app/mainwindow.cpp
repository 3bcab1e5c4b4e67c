// TForm1's window: the actions, menus, bars, panels and the thumbnail list
// and view, their connections, the texts of the caption and the status bar,
// and which commands are enabled. The commands are in
// app/mainwindow_commands.cpp.
#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <exception>

#include "app/documentjob.h"
#include "app/imageview.h"
#include "app/pathshorten_qt.h"
#include "app/propertiespanel.h"
#include "app/undocommands.h"
#include "app/viewgeometry.h"
#include "base/page_pool.h"
#include "base/settings.h"
#include "image/bitmap_storage.h"
#include "io/document_file.h"

namespace pg {

namespace {

// The design size of the window's client area. The width is shared out in BuildMiddle: 187 for the
// thumbnails, 5 for the splitter handle and the remaining 591 for the image view.
constexpr int kClientWidth = 783, kClientHeight = 478, kMinimumWidth = 734;
constexpr int kBarHeight = 41, kStripHeight = 5, kButtonWidth = 75, kButtonHeight = 25;
constexpr int kThumbWidth = 187;
// Fixed widths of the status panels, in the order of fPanels: folder, file name, selected page,
// page count, then the damage mark in the fifth. Together they take 675 pixels, which is below
// kMinimumWidth, so they fit without the progress bar and the cancel button.
constexpr int kPanelWidths[6] = {200, 150, 100, 100, 75, 50};
constexpr int kPanelTextMargin = 10;  // pixels kept free in the path panels
constexpr double kDefaultScreenShare = 0.75;  // of the available screen, for the first size

constexpr int kMinimumHeight = 360;
constexpr int kButtonTextPadding = 12;  // pixels around a bar button's text at its narrowest

// A command bar's button: 75 x 25 where the bar has room, down to its text
// in a narrow window (so that the labels never overlap).
class TPgBarButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  QSize sizeHint() const override { return {kButtonWidth, kButtonHeight}; }
  // The narrowest width follows the label: a text 50 pixels wide gives 62, while one of 70 would
  // give 82 and is held at 75, so the minimum never exceeds the width in sizeHint().
  QSize minimumSizeHint() const override {
    int width = fontMetrics().horizontalAdvance(text()) + kButtonTextPadding;
    // A button with a separate menu part also needs room for its arrow, or the arrow would cover
    // the end of the label.
    if (popupMode() == QToolButton::MenuButtonPopup)
      width += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
    return {std::min(kButtonWidth, width), kButtonHeight};
  }
};

QColor AccentColour() { return QColor(kPgAccentRed, kPgAccentGreen, kPgAccentBlue); }

// Makes an empty bar with a horizontal layout, which Button() and the Build functions then fill.
// It is returned without a parent; the layout it is added to gives it one. The height is exactly
// used up: 8 above, 25 for a button and 8 below make 41, so a change to one of these numbers needs
// the others checked.
QWidget* Bar(const char* Name) {
  auto* bar = new QWidget;
  bar->setObjectName(QString::fromLatin1(Name));
  bar->setFixedHeight(kBarHeight);
  auto* layout = new QHBoxLayout(bar);
  // Room for the top bar's ten buttons at their full width in the design size.
  layout->setContentsMargins(6, 8, 6, 8);
  layout->setSpacing(2);
  return bar;
}

// The platform's keys for a standard command, or Fallback where it has none
// (Save As and Quit on some platforms).
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey Key, const QKeySequence& Fallback) {
  // Keys the platform defines win outright here; Fallback comes in only for an empty list and is
  // not added to existing ones, unlike in KeysWith.
  QList<QKeySequence> keys = QKeySequence::keyBindings(Key);
  if (keys.isEmpty()) keys << Fallback;
  return keys;
}

// The platform's keys for a standard command and the usual ones of other
// platforms, each once: a key given twice to one action is ambiguous, and Qt
// then runs neither.
QList<QKeySequence> KeysWith(QKeySequence::StandardKey Key, std::initializer_list<QKeySequence> Usual) {
  // Starts from the platform's list and appends what it lacks. For Redo, where the platform
  // already gives Ctrl+Shift+Z, only Ctrl+Y is added; where it gives neither, both are.
  QList<QKeySequence> keys = QKeySequence::keyBindings(Key);
  for (const QKeySequence& k : Usual)
    if (!keys.contains(k)) keys << k;
  return keys;
}

}  // namespace

// Qt keeps override cursors on a stack, so these objects may be nested: each one puts its cursor
// on top and takes one off again. Doing so in the destructor restores the cursor also when a
// command throws on its way out to RunCommand.
TPgWaitCursor::TPgWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
TPgWaitCursor::~TPgWaitCursor() { QApplication::restoreOverrideCursor(); }

namespace {
// Set before the window's first document is made, which takes its bound.
// What the bound lets go goes back to the system: the editor keeps no freed
// page buffers for later pages (a batch read's gain), and the allocator
// returns large blocks when they are freed.
bool UseEditorFrameCache() {
  // A positive bound that is already set is kept; just zero or a negative value is replaced by the
  // editor's default.
  if (PgGlobalSettings().FrameCacheBytes <= 0) PgGlobalSettings().FrameCacheBytes = kPgEditorFrameCacheBytes;
  // The limit goes to 0 before the blocks already pooled are released, so that the pool has no
  // allowance left to fill up again afterwards.
  TPgBitmapStorage::MaxPooledBytes = 0;
  TPgBitmapStorage::ReleasePooledBlocks();
  PgReturnLargeBuffersToTheSystem();
  // The value carries no information. It exists so that the call can initialise fEditorCache and
  // thereby run among the member initialisers, ahead of the constructor's body.
  return true;
}
}  // namespace

// Members are initialised in the order of their declaration in the class, whatever order is
// written here, so fEditorCache must stay declared before the member that makes the document. Null
// for Dialogs selects the Qt dialogs, which keeps fDialogs set from the start.
TForm1::TForm1(QWidget* Parent, std::unique_ptr<IPgDialogs> Dialogs)
    : QMainWindow(Parent),
      fEditorCache(UseEditorFrameCache()),
      fDialogs(Dialogs ? std::move(Dialogs) : std::make_unique<TPgQtDialogs>()),
      fModel(new TPgPageModel(this)),
      fUndo(new QUndoStack(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(tr("Pagrove"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);
  setAcceptDrops(true);

  // The order of the Build calls matters. The menus, bars and status bar take the action pointers
  // made here, the top bar also takes the depth menu from BuildMenus, and Connect reaches into
  // widgets from all of them, so it comes last.
  BuildActions();
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  BuildMenus();
  column->addWidget(BuildTopBar());
  column->addWidget(AccentStrip("StripTop"));
  column->addWidget(BuildMiddle(), 1);
  column->addWidget(AccentStrip("StripBottom"));
  column->addWidget(BuildBottomBar());
  setCentralWidget(central);
  BuildStatusBar();
  Connect();

  // Small enough for a narrow screen, never so small that a bar's labels
  // or the status texts would be cut.
  const QSize least = minimumSizeHint();
  // The larger of the fixed floor and the layout's own minimum holds in each direction, so longer
  // labels from a translation or a wider font raise the limit by themselves.
  setMinimumSize(std::max(kMinimumWidth, least.width()), std::max(kMinimumHeight, least.height()));
  // The design size, grown to a good share of a larger screen.
  QSize size(kClientWidth, kClientHeight);
  // Without a screen the design size stays. With 1920 x 1040 available, three quarters give 1440 x
  // 780, which is used.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize avail = screen->availableGeometry().size();
    size = size.expandedTo((QSizeF(avail) * kDefaultScreenShare).toSize()).boundedTo(avail);
    // Applied again because boundedTo may have cut the size below the design. With 1000 x 440
    // available the steps give 783 x 478, then 783 x 440, and here 783 x 478 once more: the design
    // size wins over the screen.
    size = size.expandedTo(QSize(kClientWidth, kClientHeight));
  }
  resize(size);
  FormCreate();
  RestoreSettings();
  // Comes last so that the enabled states reflect whatever the two calls before have set up.
  UpdateActions();
}

// The undo stack is a child of the window, so Qt deletes it after this body has run and TForm1's
// own members are gone. Its signals are therefore cut off here; otherwise indexChanged could run
// DocumentChanged on a half destroyed window.
TForm1::~TForm1() {
  // A running open or save ends before the document goes.
  delete fJob.data();
  fModel->WaitForThumbnails();
  // The stack tells of its clearing while the window's children go.
  fUndo->disconnect(this);
}

// ---- building -------------------------------------------------------------------

QAction* TForm1::NewAction(const char* Name, const QString& Text, const QString& IconText, const QString& Tip) {
  // Makes an action owned by the window. IconText is the short label the text-only bar buttons
  // show, such as "Open" where the menu has "&Open...". When IconText or Tip is empty, Qt derives
  // it from Text.
  auto* action = new QAction(Text, this);
  action->setObjectName(QString::fromLatin1(Name));
  if (!IconText.isEmpty()) action->setIconText(IconText);
  if (!Tip.isEmpty()) action->setToolTip(Tip);
  return action;
}

// Creates the actions with their texts, keys and icons but mostly leaves them unconnected; Connect
// ties them to their handlers later. Icons are looked up in the desktop theme first, and the
// style's standard icon serves where the theme has none. Actions without such a substitute then
// simply show no icon.
void TForm1::BuildActions() {
  const auto icon = [this](QStyle::StandardPixmap P) { return style()->standardIcon(P); };
  fActOpen = NewAction("ActionOpen", tr("&Open..."), tr("Open"), tr("Open a document"));
  fActOpen->setShortcut(QKeySequence::Open);
  fActOpen->setIcon(QIcon::fromTheme(QStringLiteral("document-open"), icon(QStyle::SP_DialogOpenButton)));
  fActSave = NewAction("ActionSave", tr("&Save"), tr("Save"), tr("Save the document"));
  fActSave->setShortcut(QKeySequence::Save);
  fActSave->setIcon(QIcon::fromTheme(QStringLiteral("document-save"), icon(QStyle::SP_DialogSaveButton)));
  fActSaveAs = NewAction("ActionSaveAs", tr("Save &As..."), tr("SaveAs"), tr("Save the document under a new name"));
  fActSaveAs->setShortcuts(StandardKeys(QKeySequence::SaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)));
  fActSaveAs->setIcon(QIcon::fromTheme(QStringLiteral("document-save-as"), icon(QStyle::SP_DialogSaveButton)));
  fActExport = NewAction("ActionExportSelected", tr("&Export Selected Pages..."), QString(),
                         tr("Save the selected pages as a new TIFF or PDF document"));
  fActExport->setIcon(QIcon::fromTheme(QStringLiteral("document-export")));
  fActPrint = NewAction("ActionPrint", tr("&Print..."), QString(), tr("Print the document's pages, one a sheet"));
  fActPrint->setShortcut(QKeySequence::Print);
  fActPrint->setIcon(QIcon::fromTheme(QStringLiteral("document-print")));
  fActPrintPreview =
      NewAction("ActionPrintPreview", tr("Print Pre&view..."), QString(), tr("Show the sheets a print gives"));
  fActPrintPreview->setIcon(QIcon::fromTheme(QStringLiteral("document-print-preview")));
  fActClose = NewAction("ActionClose", tr("&Close"), tr("Close"), tr("Close the window"));
  fActClose->setShortcut(QKeySequence::Close);
  fActClose->setIcon(QIcon::fromTheme(QStringLiteral("window-close"), icon(QStyle::SP_DialogCloseButton)));
  fActQuit = NewAction("ActionQuit", tr("&Quit"), QString(), tr("Quit the editor"));
  fActQuit->setShortcuts(StandardKeys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
  fActQuit->setIcon(QIcon::fromTheme(QStringLiteral("application-exit")));

  // The stack's own actions call its undo and redo directly, so they are not wired in Connect and
  // do not pass through RunCommand. The stack also appends the name of the command concerned to
  // the given text and switches them on and off itself; UpdateActions additionally blocks them
  // during a job.
  fActUndo = fUndo->createUndoAction(this, tr("&Undo"));
  fActUndo->setObjectName(QStringLiteral("ActionUndo"));
  fActUndo->setShortcuts(StandardKeys(QKeySequence::Undo, QKeySequence(Qt::CTRL | Qt::Key_Z)));
  fActUndo->setIcon(QIcon::fromTheme(QStringLiteral("edit-undo"), icon(QStyle::SP_ArrowBack)));
  fActRedo = fUndo->createRedoAction(this, tr("&Redo"));
  fActRedo->setObjectName(QStringLiteral("ActionRedo"));
  fActRedo->setShortcuts(KeysWith(
      QKeySequence::Redo, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}));
  fActRedo->setIcon(QIcon::fromTheme(QStringLiteral("edit-redo"), icon(QStyle::SP_ArrowForward)));

  // The context menu's names for the commands it shares.
  fActAdd = NewAction("Add2", tr("&Add..."), tr("Add"), tr("Add an image from a file"));
  fActAdd->setIcon(QIcon::fromTheme(QStringLiteral("list-add"), icon(QStyle::SP_FileDialogNewFolder)));
  fActInsertFile = NewAction("ActionInsertFile", tr("&Insert File..."), QString(),
                             tr("Insert the pages of a file before the selected page"));
  fActInsertFile->setIcon(QIcon::fromTheme(QStringLiteral("insert-image")));
  fActReplace = NewAction("Replace2", tr("Re&place..."), tr("Replace"),
                          tr("Replace the selected frame with an image fron a file"));
  fActReplace->setIcon(QIcon::fromTheme(QStringLiteral("document-revert"), icon(QStyle::SP_BrowserReload)));
  fActDelete = NewAction("Delete1", tr("&Delete"), tr("Delete"), tr("Delete the selected pages"));
  // With the context set below, the key works just in widgets the action has been added to and in
  // their children. BuildMiddle and SetThumbView add it to the page list and the image view.
  fActDelete->setShortcut(QKeySequence::Delete);
  // Only where pages are shown, so that the key still edits text fields.
  fActDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  fActDelete->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete"), icon(QStyle::SP_TrashIcon)));
  fActRotate = NewAction("Rotate2", tr("&Rotate"), tr("Rotate"),
                         tr("Turn the selected pages 90 degrees counter-clockwise (Ctrl+R)"));
  fActRotate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  fActRotate->setIcon(QIcon::fromTheme(QStringLiteral("object-rotate-left")));
  fActResample = NewAction("ActionResample", tr("Re&sample..."), tr("Resample"),
                           tr("Change the pixel size of the selected pages"));
  fActResample->setIcon(QIcon::fromTheme(QStringLiteral("transform-scale")));
  fActCleanUp = NewAction("ActionCleanUp", tr("Clean &Up..."), QString(),
                          tr("Remove borders, set upright, straighten, make black and white and despeckle the selected pages"));
  fActSelectBlank = NewAction("ActionSelectBlank", tr("Select &Blank Pages"), QString(),
                              tr("Select the pages that are blank (nothing is deleted)"));

  // Reordering without the mouse: the selected pages one place back or on.
  fActMoveBack = NewAction("ActionMoveBack", tr("Move Page &Back"), QString(),
                           tr("Move the selected pages one place towards the start"));
  fActMoveBack->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::ALT | Qt::Key_Up)});
  fActMoveBack->setIcon(QIcon::fromTheme(QStringLiteral("go-previous"), icon(QStyle::SP_ArrowLeft)));
  fActMoveOn = NewAction("ActionMoveOn", tr("Move Page &On"), QString(),
                         tr("Move the selected pages one place towards the end"));
  fActMoveOn->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Right), QKeySequence(Qt::ALT | Qt::Key_Down)});
  fActMoveOn->setIcon(QIcon::fromTheme(QStringLiteral("go-next"), icon(QStyle::SP_ArrowRight)));

  fActZoomIn = NewAction("ActionZoomIn", tr("Zoom &In"), QString(), tr("Zoom in"));
  // Ctrl+= is Ctrl++ without Shift on most keyboards.
  fActZoomIn->setShortcuts(KeysWith(QKeySequence::ZoomIn, {QKeySequence(Qt::CTRL | Qt::Key_Plus),
                                                           QKeySequence(Qt::CTRL | Qt::Key_Equal)}));
  fActZoomIn->setIcon(QIcon::fromTheme(QStringLiteral("zoom-in")));
  fActZoomOut = NewAction("ActionZoomOut", tr("Zoom &Out"), QString(), tr("Zoom out"));
  fActZoomOut->setShortcut(QKeySequence::ZoomOut);
  fActZoomOut->setIcon(QIcon::fromTheme(QStringLiteral("zoom-out")));
  fActProperties = NewAction("ActionProperties", tr("Page &Properties"), QString(),
                             tr("Show the selected page's size, resolution and compression"));
  // The checked state stands for the visibility of the properties dock; BuildMiddle connects the
  // two in both directions.
  fActProperties->setCheckable(true);
  fActProperties->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
  fActCancel = NewAction("ActionCancel", tr("Cancel"), tr("Cancel"), tr("Stop the running command"));
  // Escape is taken from other uses only while a job runs, since UpdateActions disables this
  // action the rest of the time and a disabled action's key does not fire.
  fActCancel->setShortcut(QKeySequence(Qt::Key_Escape));
  fActCancel->setIcon(icon(QStyle::SP_BrowserStop));

  // Has to come before the list below, which stores the pointer of fActGoToPage; that action is
  // not made in this function.
  BuildSettingsActions();
  // Actions that need a document with at least one page. Some of them, such as Delete and Rotate,
  // need a selection as well; UpdateActions handles those in a second pass that overrides what
  // this list gave them.
  fPageActions = {fActGoToPage, fActSave,     fActSaveAs,   fActReplace, fActDelete,
                  fActRotate,   fActResample, fActCleanUp, fActSelectBlank, fActMoveBack, fActMoveOn,
                  fActPrint,    fActPrintPreview};
  // fActDelete is deliberately absent: added to the window, its key would reach every child
  // widget, including text fields. An action with a shortcut that is missing here works only
  // through the menus or widgets that hold it.
  for (QAction* a : {fActOpen, fActSave, fActSaveAs, fActPrint, fActClose, fActQuit, fActUndo, fActRedo, fActAdd,
                     fActReplace, fActRotate, fActResample, fActMoveBack, fActMoveOn, fActZoomIn, fActZoomOut,
                     fActProperties, fActCancel})
    addAction(a);  // shortcuts work wherever the focus is in the window
}

void TForm1::BuildMenus() {
  fPopupMenuBitDepth1 = new QMenu(this);
  fPopupMenuBitDepth1->setObjectName(QStringLiteral("PopupMenuBitDepth1"));
  const std::pair<const char*, void (TForm1::*)()> depths[] = {{"32-Bit", &TForm1::N32Bit1Click},
                                                              {"24-Bit", &TForm1::N24Bit1Click},
                                                              {"8-Bit", &TForm1::N8Bit1Click},
                                                              {"4-Bit", &TForm1::N4Bit1Click}};
  for (const auto& [text, handler] : depths) {
    QAction* action = fPopupMenuBitDepth1->addAction(tr(text));
    // "32-Bit" loses its hyphen and becomes the object name N32Bit1, matching the handler
    // N32Bit1Click.
    action->setObjectName(QStringLiteral("N") + QString::fromLatin1(text).remove(u'-') + u'1');
    // The handler is captured by value because the table is gone when the menu is used. The inner
    // lambda may capture by reference, as RunCommand calls it before returning.
    connect(action, &QAction::triggered, this, [this, handler] { RunCommand([&] { (this->*handler)(); }); });
    fDepthActions.push_back(action);
  }
  QMenu* one = fPopupMenuBitDepth1->addMenu(tr("1-Bit"));
  one->menuAction()->setObjectName(QStringLiteral("N1Bit1"));
  // The submenu's own entry stands for the whole submenu: disabling it shuts off the three methods
  // below, which are therefore not in fDepthActions themselves.
  fDepthActions.push_back(one->menuAction());
  const std::tuple<const char*, QString, TPgDitherMethod> dithers[] = {
      {"N1BitThreshold1", tr("Threshold"), pgThreshold},
      {"N1BitOrdered1", tr("Ordered dither"), pgOrdered},
      {"N1BitDiffusion1", tr("Error diffusion (Floyd-Steinberg)"), pgDithering}};
  for (const auto& [name, text, dither] : dithers) {
    QAction* action = one->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, [this, d = dither] { RunCommand([&] { N1Bit1Click(d); }); });
  }

  fPopupMenu1 = new QMenu(this);
  fPopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  fPopupMenu1->addActions({fActDelete, fActAdd, fActInsertFile, fActReplace, fActRotate});
  fPopupMenu1->addSeparator();
  fPopupMenu1->addActions({fActResample, fActCleanUp, fActProperties});

  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MenuBar1"));
  QMenu* file = bar->addMenu(tr("&File"));
  file->setObjectName(QStringLiteral("MenuFile"));
  file->addAction(fActOpen);
  // This menu, like fThumbSizeMenu further down, must exist by now, as addMenu uses it at once.
  file->addMenu(fRecentMenu);
  file->addActions({fActSave, fActSaveAs, fActExport});
  file->addSeparator();
  file->addActions({fActPrint, fActPrintPreview});
  file->addSeparator();
  file->addActions({fActClose, fActQuit});
  QMenu* edit = bar->addMenu(tr("&Edit"));
  edit->setObjectName(QStringLiteral("MenuEdit"));
  edit->addActions({fActUndo, fActRedo});
  edit->addSeparator();
  edit->addActions({fActAdd, fActInsertFile, fActReplace, fActDelete});
  edit->addSeparator();
  edit->addAction(fActSelectBlank);
  QMenu* view = bar->addMenu(tr("&View"));
  view->setObjectName(QStringLiteral("MenuView"));
  view->addActions({fActZoomIn, fActZoomOut, fActGoToPage});
  view->addMenu(fThumbSizeMenu);
  view->addSeparator();
  view->addAction(fActProperties);
  QMenu* page = bar->addMenu(tr("&Page"));
  page->setObjectName(QStringLiteral("MenuPage"));
  page->addActions({fActRotate, fActResample, fActCleanUp});
  page->addSeparator();
  page->addActions({fActMoveBack, fActMoveOn});
  QMenu* depth = page->addMenu(tr("&Bit Depth"));
  // The Page menu shows the same action objects as the button's popup menu, the 1-Bit submenu
  // included. Handlers and enabled states are thus shared, and a depth added to the popup above
  // appears here too.
  for (QAction* a : fPopupMenuBitDepth1->actions()) depth->addAction(a);
}

QWidget* TForm1::AccentStrip(const char* Name) {
  auto* strip = new QWidget;
  strip->setObjectName(QString::fromLatin1(Name));
  strip->setFixedHeight(kStripHeight);
  // A plain child widget does not paint its background by itself; without this the Window colour
  // set below would not be seen.
  strip->setAutoFillBackground(true);
  QPalette pal = strip->palette();
  pal.setColor(QPalette::Window, AccentColour());
  strip->setPalette(pal);
  return strip;
}

// Command buttons take no focus: the keys stay with the page list.
QToolButton* TForm1::Button(QWidget* Parent, const char* Name, QAction* Action) {
  // Parent must already have a layout, as the widgets from Bar() do. The default action supplies
  // label, tooltip, enabled state and click, so UpdateActions has no need to know these buttons.
  auto* button = new TPgBarButton(Parent);
  button->setObjectName(QString::fromLatin1(Name));
  button->setDefaultAction(Action);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Preferred lets the layout shrink the button from 75 pixels down to minimumSizeHint() when the
  // window is narrow, while the height stays fixed.
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  button->setFocusPolicy(Qt::NoFocus);
  Parent->layout()->addWidget(button);
  return button;
}

QWidget* TForm1::BuildTopBar() {
  QWidget* bar = Bar("PanelTop");
  Button(bar, "Open1", fActOpen);
  Button(bar, "Save1", fActSave);
  Button(bar, "SaveAs1", fActSaveAs);
  Button(bar, "Add1", fActAdd);
  Button(bar, "Replace1", fActReplace);
  Button(bar, "Rotate1", fActRotate);
  Button(bar, "Resample1", fActResample);
  // Built by hand because it has no default action, just a menu. For this reason UpdateActions
  // enables it separately and Connect makes a click on its main part open the menu.
  fBitDepth1 = new TPgBarButton(bar);
  fBitDepth1->setObjectName(QStringLiteral("BitDepth1"));
  fBitDepth1->setText(tr("BitDepth"));
  fBitDepth1->setToolTip(tr("Change the depth of the selected pages"));
  fBitDepth1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  fBitDepth1->setPopupMode(QToolButton::MenuButtonPopup);
  // The button does not take ownership of the menu; that stays with the window, the parent given
  // in BuildMenus.
  fBitDepth1->setMenu(fPopupMenuBitDepth1);
  fBitDepth1->setFocusPolicy(Qt::NoFocus);
  bar->layout()->addWidget(fBitDepth1);
  // The cast holds because Bar() creates this very layout type. The stretch pushes the Close
  // button to the right end.
  static_cast<QHBoxLayout*>(bar->layout())->addStretch(1);
  Button(bar, "Close1", fActClose);
  return bar;
}

QWidget* TForm1::BuildMiddle() {
  fSplitter1 = new QSplitter(Qt::Horizontal);
  fSplitter1->setObjectName(QStringLiteral("Splitter1"));
  fSplitter1->setHandleWidth(kStripHeight);
  fSplitter1->setOpaqueResize(true);
  // Keeps either side from being dragged down to nothing, where the user could lose sight of it.
  fSplitter1->setChildrenCollapsible(false);
  fSplitter1->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }")
                                .arg(AccentColour().name()));
  // Two pointers to the same widget: fThumbList for the list's own functions, fThumbView for what
  // works with any widget. They part when SetThumbView brings in a view of another class, and
  // fThumbList is then null.
  fThumbList = new TPgThumbView(fModel);
  fThumbView = fThumbList;
  fThumbView->setObjectName(QStringLiteral("PgThumbView1"));
  fThumbView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fThumbView, &QWidget::customContextMenuRequested, this, &TForm1::ShowThumbMenu);
  fImageView = new TPgImageView;
  fImageView->setObjectName(QStringLiteral("PgImageView1"));
  fThumbView->addAction(fActDelete);
  fImageView->addAction(fActDelete);
  fSplitter1->addWidget(fThumbView);
  fSplitter1->addWidget(fImageView);
  // A stretch of 0 against 1 gives the width gained by enlarging the window to the image view; the
  // thumbnails keep theirs.
  fSplitter1->setStretchFactor(0, 0);
  fSplitter1->setStretchFactor(1, 1);
  fSplitter1->setSizes({kThumbWidth, kClientWidth - kThumbWidth - kStripHeight});

  fProperties = new TPgPropertiesPanel;
  auto* dock = new QDockWidget(tr("Page Properties"), this);
  dock->setObjectName(QStringLiteral("PropertiesDock"));
  dock->setWidget(fProperties);
  addDockWidget(Qt::RightDockWidgetArea, dock);
  dock->hide();
  // The two connections mirror each other, so closing the dock with its own button also clears the
  // menu's check mark. They do not run in circles, because toggled is emitted only when the
  // checked state really changes.
  connect(fActProperties, &QAction::toggled, dock, &QDockWidget::setVisible);
  connect(dock, &QDockWidget::visibilityChanged, fActProperties, &QAction::setChecked);
  return fSplitter1;
}

QWidget* TForm1::BuildBottomBar() {
  QWidget* bar = Bar("PanelBottom");
  auto* layout = static_cast<QHBoxLayout*>(bar->layout());
  fTrackBarZoom1 = new QSlider(Qt::Horizontal, bar);
  fTrackBarZoom1->setObjectName(QStringLiteral("TrackBarZoom1"));
  // The slider counts in percent of zoom, 0 to 500. Its start value is set here, before Connect
  // attaches valueChanged, so building the bar does not trigger a zoom.
  fTrackBarZoom1->setRange(0, 500);
  fTrackBarZoom1->setPageStep(25);
  fTrackBarZoom1->setValue(100);
  fTrackBarZoom1->setTickPosition(QSlider::TicksBothSides);
  fTrackBarZoom1->setFixedWidth(250);
  fTrackBarZoom1->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(fTrackBarZoom1);
  fLabelZoom1 = new QLabel(QStringLiteral("100%"), bar);
  fLabelZoom1->setObjectName(QStringLiteral("LabelZoom1"));
  fLabelZoom1->setMinimumWidth(40);
  layout->addWidget(fLabelZoom1);
  fFit1 = new QCheckBox(tr("Fit"), bar);
  fFit1->setObjectName(QStringLiteral("Fit1"));
  fFit1->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(fFit1);
  fAutoFit1 = new QCheckBox(tr("Auto Fit"), bar);
  fAutoFit1->setObjectName(QStringLiteral("AutoFit1"));
  fAutoFit1->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(fAutoFit1);
  layout->addStretch(1);
  Button(bar, "Close2", fActClose);
  return bar;
}

void TForm1::BuildStatusBar() {
  fStatusBar1 = new QStatusBar(this);
  fStatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  fStatusBar1->setSizeGripEnabled(false);
  for (int i = 0; i < 6; ++i) {
    fPanels[i] = new QLabel(fStatusBar1);
    fPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    // The width does not follow the text, so long texts must be shortened before they are set, as
    // SetPathTexts does.
    fPanels[i]->setFixedWidth(kPanelWidths[i]);
    fStatusBar1->addWidget(fPanels[i]);
  }
  fProgress = new QProgressBar(fStatusBar1);
  fProgress->setObjectName(QStringLiteral("ProgressBar1"));
  fProgress->setRange(0, 100);
  fProgress->setMaximumWidth(160);
  fProgress->hide();
  // Permanent widgets stay visible while the status bar shows a temporary message, which covers
  // the six ordinary panels. Progress and the cancel button thus remain usable under the message
  // from CancelJob.
  fStatusBar1->addPermanentWidget(fProgress);
  fCancelButton = new QToolButton(fStatusBar1);
  fCancelButton->setObjectName(QStringLiteral("CancelJob"));
  fCancelButton->setDefaultAction(fActCancel);
  fCancelButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  fCancelButton->setFocusPolicy(Qt::NoFocus);
  fCancelButton->hide();
  fStatusBar1->addPermanentWidget(fCancelButton);
  setStatusBar(fStatusBar1);
}

void TForm1::Connect() {
  // Wraps a handler in RunCommand, so that an exception ends in an error message instead of
  // travelling through Qt's event loop, which does not support that.
  const auto command = [this](QAction* Action, void (TForm1::*Handler)()) {
    connect(Action, &QAction::triggered, this, [this, Handler] { RunCommand([&] { (this->*Handler)(); }); });
  };
  command(fActOpen, &TForm1::Open1Click);
  command(fActSave, &TForm1::Save1Click);
  command(fActSaveAs, &TForm1::SaveAs1Click);
  command(fActExport, &TForm1::ExportSelected1Click);
  command(fActPrint, &TForm1::Print1Click);
  command(fActPrintPreview, &TForm1::PrintPreview1Click);
  command(fActAdd, &TForm1::Add1Click);
  command(fActInsertFile, &TForm1::InsertFile1Click);
  command(fActReplace, &TForm1::Replace1Click);
  command(fActDelete, &TForm1::Delete1Click);
  command(fActRotate, &TForm1::Rotate1Click);
  command(fActResample, &TForm1::Resample1Click);
  command(fActCleanUp, &TForm1::CleanUp1Click);
  command(fActSelectBlank, &TForm1::SelectBlankPages);
  command(fActClose, &TForm1::Close1Click);
  // Quit and Close share one handler, so both take the same path when the window ends.
  command(fActQuit, &TForm1::Close1Click);
  connect(fActMoveBack, &QAction::triggered, this, [this] { RunCommand([&] { MoveSelected(-1); }); });
  connect(fActMoveOn, &QAction::triggered, this, [this] { RunCommand([&] { MoveSelected(1); }); });
  command(fActZoomIn, &TForm1::ZoomIn);
  command(fActZoomOut, &TForm1::ZoomOut);
  connect(fActCancel, &QAction::triggered, this, &TForm1::CancelJob);
  connect(fModel, &TPgPageModel::PageDecoded, this, &TForm1::ShowDecodedPage);
  // The button's own part opens the depth menu too.
  connect(fBitDepth1, &QToolButton::clicked, fBitDepth1, &QToolButton::showMenu);
  // clicked reports the user's clicks alone, so code may set the boxes without starting their
  // handlers. The slider below uses valueChanged, which also fires when code moves it;
  // TrackBarZoom1Change has to reckon with that.
  connect(fFit1, &QCheckBox::clicked, this, &TForm1::Fit1Click);
  connect(fAutoFit1, &QCheckBox::clicked, this, &TForm1::AutoFit1Click);
  connect(fTrackBarZoom1, &QSlider::valueChanged, this, &TForm1::TrackBarZoom1Change);
  fImageView->OnViewChange = [this](TPgImageView*) { PgImageView1ViewChange(); };
  fImageView->OnUserZoom = [this](TPgImageView*) { ZoomedByHand(); };
  // The filter sits on the viewport because a scroll area receives its mouse, wheel and drop
  // events there.
  fImageView->viewport()->installEventFilter(this);
  connect(fThumbList, &TPgThumbView::SelectionChanged, this, &TForm1::SelectionChanged);
  connect(fModel, &TPgPageModel::FramesDropped, this,
          [this](const QList<int>& Rows, int Before) { RunCommand([&] { MoveFrames(Rows, Before); }); });
  connect(fModel, &TPgPageModel::FilesDropped, this,
          [this](const QStringList& Files, int Before) { RunCommand([&] { AddFiles(Files, Before); }); });
  // Pushing, undoing and redoing all move the index, so this one connection refreshes the window
  // after any change made through the stack. The clean state has its own connection below, since
  // marking the document as saved changes it without moving the index.
  connect(fUndo, &QUndoStack::indexChanged, this, &TForm1::DocumentChanged);
  connect(fUndo, &QUndoStack::cleanChanged, this, [this] { SetCaption(); });
  connect(fProperties, &TPgPropertiesPanel::CompressionRequested, this,
          [this](TIOTIFFCompression C, int Q) { RunCommand([&] { SetCompression(C, Q); }); });
}

// Puts another widget in the place of the thumbnail list, with the same object name, context menu
// and Delete key. Null and the widget already in place are ignored, the latter because it would
// otherwise be deleted further down.
void TForm1::SetThumbView(QWidget* View) {
  if (View == nullptr || View == fThumbView) return;
  const QList<int> sizes = fSplitter1->sizes();
  View->setObjectName(QStringLiteral("PgThumbView1"));
  View->setContextMenuPolicy(Qt::CustomContextMenu);
  View->addAction(fActDelete);
  connect(View, &QWidget::customContextMenuRequested, this, &TForm1::ShowThumbMenu);
  // The splitter hands the old widget back without a parent, so nobody else would delete it. The
  // deletion waits until both pointers refer to the new view.
  QWidget* old = fSplitter1->replaceWidget(fSplitter1->indexOf(fThumbView), View);
  fThumbView = View;
  // Null when View is not a TPgThumbView; UpdateActions and SelectFrames test for this.
  fThumbList = qobject_cast<TPgThumbView*>(View);
  delete old;
  // Restores the widths read before the exchange, so that the divider stays where the user left
  // it.
  fSplitter1->setSizes(sizes);
}

void TForm1::ShowThumbMenu(const QPoint& At) { fPopupMenu1->popup(fThumbView->mapToGlobal(At)); }

// Null leaves the present dialogs in place, so fDialogs can be used without a test, as in
// ShowError.
void TForm1::SetDialogs(std::unique_ptr<IPgDialogs> Value) {
  if (Value) fDialogs = std::move(Value);
}

QLabel* TForm1::StatusPanel(int Index) const { return Index >= 0 && Index < 6 ? fPanels[Index] : nullptr; }

// The common entry for user commands: it runs Command at once and turns whatever it throws into an
// error dialog. The text of a standard exception is read as UTF-8; anything else gets a general
// message. Since the call is finished on return, callers may capture local variables by reference.
void TForm1::RunCommand(const std::function<void()>& Command) {
  try {
    Command();
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowError(tr("The command failed."));
  }
}

void TForm1::ShowError(const QString& Text) { fDialogs->ShowError(this, Text); }

// ---- texts ----------------------------------------------------------------------

void TForm1::SetPathTexts() {
  // Splits at the last slash. "/home/a/x.tif" gives "/home/a" and "x.tif", and "/x.tif" gives "/"
  // and "x.tif". Without a slash the index is -1, so the folder is empty and mid(0) returns the
  // whole text as the name.
  const qsizetype slash = fAFilename.lastIndexOf(u'/');
  // The folder without its trailing separator; the root folder stays "/".
  const QString folder = slash > 0 ? fAFilename.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
  const QString name = fAFilename.mid(slash + 1);
  QLabel* p0 = fPanels[0];
  QLabel* p1 = fPanels[1];
  // Leaves 190 of the panel's 200 pixels for the folder; the name below gets 140 of 150. The
  // panel's own font metrics are used, since the measure must match the font that draws the text.
  p0->setText(ShortenToWidth(true, folder, p0->fontMetrics(), p0->width() - kPanelTextMargin));
  p1->setText(ShortenToWidth(false, name, p1->fontMetrics(), p1->width() - kPanelTextMargin));
}

void TForm1::SetCaption() {
  // The file shown is one the document holds only in part.
  const bool incomplete =
      !fAFilename.isEmpty() && Document().Frames().IncompleteFile == fAFilename.toStdString();
  // Qt replaces "[*]" with its mark for unsaved changes while the window is flagged as modified
  // and removes it otherwise. A caption without it would leave setWindowModified nothing to show.
  setWindowTitle(fAFilename.isEmpty() ? tr("Pagrove[*]")
                 : incomplete         ? tr("Pagrove- %1 (incomplete)[*]").arg(fAFilename)
                                      : tr("Pagrove- %1[*]").arg(fAFilename));
  setWindowModified(Modified());
}

// A selected page whose data is damaged (shown as far as it goes) is
// marked in the panel after the page count, the damage in its tooltip (and
// in the page properties).
void TForm1::SelectedText(int S) {
  // Pages count from 0 inside and from 1 on screen, so an S of -1 shows as 0.
  fPanels[2]->setText(tr("Selected: %1").arg(S + 1));
  const QString damage = QString::fromStdString(Document().Frames().FrameDamage(S));
  fPanels[4]->setText(damage.isEmpty() ? QString() : tr("Damaged"));
  // Cleared along with the text, so that the damage of a page selected earlier does not linger in
  // the tooltip.
  fPanels[4]->setToolTip(damage.isEmpty() ? QString() : tr("Damaged page: %1").arg(damage));
}

void TForm1::FramesText(int N) { fPanels[3]->setText(tr("Frames: %1").arg(N)); }

// Derived from the undo stack instead of a flag of its own: undoing back to the saved state makes
// the document unmodified again.
bool TForm1::Modified() const { return !fUndo->isClean(); }

// ---- state ----------------------------------------------------------------------

bool TForm1::Busy() const { return fJob != nullptr && fJob->Running(); }

// Runs a nested event loop, so user input is still handled while the caller waits. That is why
// UpdateActions must have disabled the commands that would interfere with the job.
void TForm1::WaitForJob() {
  // Blocks until events come (the job's progress timer brings one at least
  // every few tens of milliseconds), so the waiting takes no processor.
  while (Busy()) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // One more pass without waiting, which delivers events still queued when the job ended before
  // the caller goes on.
  QApplication::processEvents();
}

// Cancel() returning false means the job can no longer be stopped; the message tells so for five
// seconds. Without a running job nothing happens.
void TForm1::CancelJob() {
  // A save that is replacing its file goes on to the end (and says so).
  if (Busy() && !fJob->Cancel())
    fStatusBar1->showMessage(tr("The file is being replaced; the save can no longer be cancelled."), 5000);
}

// Works out the enabled states afresh from the job, the page count and the selection, so it may be
// called at any time and as often as needed. Close, Quit and zooming are not touched and stay
// available during a job.
void TForm1::UpdateActions() {
  const bool busy = Busy();
  const bool pages = Document().ImageCount() > 0;
  const bool selected = Document().SelectedImage() >= 0;
  fActOpen->setEnabled(!busy);
  fActAdd->setEnabled(!busy);
  fActInsertFile->setEnabled(!busy);
  for (QAction* a : fPageActions) a->setEnabled(!busy && pages);
  // Must follow the loop over fPageActions: several actions are in both lists, and in reverse
  // order Delete would be enabled for a document with pages but no selection.
  for (QAction* a : {fActReplace, fActDelete, fActRotate, fActResample, fActCleanUp, fActMoveBack, fActMoveOn, fActExport})
    a->setEnabled(!busy && selected);
  for (QAction* a : fDepthActions) a->setEnabled(!busy && selected);
  fBitDepth1->setEnabled(!busy && selected);
  fActUndo->setEnabled(!busy && fUndo->canUndo());
  fActRedo->setEnabled(!busy && fUndo->canRedo());
  fActCancel->setEnabled(busy);
  fProperties->setEnabled(!busy && selected);
  if (fThumbList) {
    // Dragging pages and dropping files would change the document under a running job, so the list
    // refuses both meanwhile; the window's own drops are switched off below for the same reason.
    fThumbList->setDragDropMode(busy ? QAbstractItemView::NoDragDrop : QAbstractItemView::DragDrop);
    fThumbList->SetDropsAccepted(!busy);
  }
  setAcceptDrops(!busy);
}

void TForm1::FocusList() {
  // A hidden window is left alone.
  if (fThumbView != nullptr && isVisible()) fThumbView->setFocus(Qt::OtherFocusReason);
}

// Selects Rows with Current as the page shown. Through the list, its signal leads to
// SelectionChanged, so calling that here too would do the work twice; with another view in place
// the document is set directly and the refresh has to be called by hand.
void TForm1::SelectFrames(const std::vector<int>& Rows, int Current) {
  if (fThumbList) {
    fThumbList->SelectFrames(Rows, Current);  // announces the change itself
  } else {
    Document().SetSelection(Rows, Current);
    SelectionChanged();
  }
}

void TForm1::SelectionChanged() {
  ShowSelectedFrame();
  SelectedText(Document().SelectedImage());
  // During a job the panel keeps what it shows, and UpdateActions disables it.
  if (!Busy()) fProperties->ShowPage(Document());
  UpdateActions();
}

// Refreshes what depends on the document's content, then goes on into SelectionChanged, because a
// change may also have altered or moved the selected page.
void TForm1::DocumentChanged() {
  SetCaption();
  FramesText(Document().ImageCount());
  SelectionChanged();
}

// Takes ownership of Command. One that is already obsolete is deleted unpushed: pushing would run
// it and discard the commands waiting for redo, although there is nothing to do.
void TForm1::Push(QUndoCommand* Command) {
  if (Command->isObsolete()) {
    delete Command;
    return;
  }
  // push() calls the command's redo(), so the change itself happens here, and indexChanged has
  // brought the window up to date before the focus returns to the list.
  fUndo->push(Command);
  FocusList();
}

}  // namespace pg
