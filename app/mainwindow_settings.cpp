// TForm1's remembered state and the commands that use it: Go to Page, File >
// Open Recent, the thumbnail size, and the window's size, position,
// splitter and zoom choices kept in the user's settings between runs.
#include <QAction>
#include <QEvent>
#include <QActionGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QStyle>

#include "app/imageview.h"
#include "app/mainwindow.h"
#include "app/thumbview.h"
#include "base/settings.h"

namespace pg {

namespace {

// AddRecentFile trims to this count, so the lists it stores stay within the nine entries that
// BuildRecentMenu can give a digit.
constexpr int kRecentFiles = 8;
// Thumbnail sizes of the View menu: small, medium (the start size), large.
constexpr int kThumbSizes[3][2] = {{100, 67}, {150, 100}, {225, 150}};
constexpr int kListSpare = 8;  // pixels beside a thumbnail column

// These keys name values already in users' settings: renaming one makes RestoreSettings fall back
// to its default.
const QString kKeyRecent = QStringLiteral("RecentFiles");
const QString kKeyGeometry = QStringLiteral("Window/Geometry");
const QString kKeySplitter = QStringLiteral("Window/Splitter");
const QString kKeyFit = QStringLiteral("View/Fit");
const QString kKeyAutoFit = QStringLiteral("View/AutoFit");
const QString kKeyThumbs = QStringLiteral("View/ThumbnailSize");
// Resolution of the PDF pages that are rendered (not one stored image).
const QString kKeyPdfDpi = QStringLiteral("Open/PdfRenderDpi");

}  // namespace

// The caller owns the object and each call makes a new one. QSettings objects of the same names in
// one process share their data, so a value written through one is seen at once by the next.
std::unique_ptr<QSettings> PgEditorSettings() {
  return std::make_unique<QSettings>(QStringLiteral("Pagrove"), QStringLiteral("Pagrove"));
}

// Must run before RestoreSettings, ThumbnailSize, SetThumbnailSize and BuildRecentMenu, which use
// the two menus made here without a null check.
void TForm1::BuildSettingsActions() {
  fActGoToPage = NewAction("ActionGoToPage", tr("&Go to Page..."), QString(), tr("Show the page of a number (Ctrl+G)"));
  fActGoToPage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  addAction(fActGoToPage);
  connect(fActGoToPage, &QAction::triggered, this, [this] { RunCommand([&] { GoToPage(); }); });

  fRecentMenu = new QMenu(tr("Open &Recent"), this);
  fRecentMenu->setObjectName(QStringLiteral("MenuRecent"));

  fThumbSizeMenu = new QMenu(tr("&Thumbnail Size"), this);
  fThumbSizeMenu->setObjectName(QStringLiteral("MenuThumbnailSize"));
  auto* group = new QActionGroup(this);
  const char* names[3] = {"ActionThumbSmall", "ActionThumbMedium", "ActionThumbLarge"};
  const QString texts[3] = {tr("&Small"), tr("&Medium"), tr("&Large")};
  for (int i = 0; i < 3; ++i) {
    QAction* a = fThumbSizeMenu->addAction(texts[i]);
    a->setObjectName(QString::fromLatin1(names[i]));
    a->setCheckable(true);
    a->setChecked(i == 1);
    // A QActionGroup is exclusive by default, so checking one size unchecks the others and
    // ThumbnailSize finds a single checked entry.
    group->addAction(a);
    // triggered fires on a user's choice but not on setChecked, so the setChecked call inside
    // SetThumbnailSize does not call it again.
    connect(a, &QAction::triggered, this, [this, i] { SetThumbnailSize(i); });
  }
}

void TForm1::GoToPage() {
  const int count = Document().ImageCount();
  if (Busy() || count == 0) return;
  // The dialog counts pages from 1, the document from 0: with image 4 selected it starts at 5, and
  // an answer of 7 selects frame 6.
  int page = Document().SelectedImage() + 1;
  if (!fDialogs->AskPageNumber(this, count, page)) return FocusList();
  if (page < 1 || page > count) return ShowError(tr("There is no page %1: the document has %2.").arg(page).arg(count));
  SelectFrames({page - 1}, page - 1);
  FocusList();
}

int TForm1::ThumbnailSize() const {
  // The position in the menu is the size index, so the menu order must match the rows of
  // kThumbSizes.
  for (int i = 0; i < 3; ++i)
    if (fThumbSizeMenu->actions().at(i)->isChecked()) return i;
  return 1;
}

void TForm1::SetThumbnailSize(int Size) {
  Size = std::clamp(Size, 0, 2);
  // Checked before the list is looked up, so the choice is kept for SaveSettings even when there
  // is no list to restyle.
  fThumbSizeMenu->actions().at(Size)->setChecked(true);
  TPgThumbView* list = ThumbList();
  if (list == nullptr) return;
  list->SetModernStyling(true, kThumbSizes[Size][0], kThumbSizes[Size][1], true, false);
  // The list grows to show a whole column of thumbnails of that size.
  const int need = kThumbSizes[Size][0] + 2 * TPgThumbDelegate::kMargin + 2 * list->frameWidth() +
                   list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) + kListSpare;
  QList<int> sizes = fSplitter1->sizes();
  // Only widens the list, and only if the other pane keeps some width. With need at 190, sizes of
  // 120 and 680 become 190 and 610; 250 and 550 stay, and so do 100 and 80, whose sum is too
  // small.
  if (sizes.size() == 2 && sizes[0] < need && sizes[0] + sizes[1] > need) {
    sizes[1] -= need - sizes[0];
    sizes[0] = need;
    fSplitter1->setSizes(sizes);
  }
}

QStringList TForm1::RecentFiles() const { return PgEditorSettings()->value(kKeyRecent).toStringList(); }

void TForm1::AddRecentFile(const QString& FileName) {
  const QString file = QFileInfo(FileName).absoluteFilePath();
  QStringList files = RecentFiles();
  // Removing before prepending moves a reopened file to the front instead of listing it twice:
  // opening C in A, B, C gives C, A, B.
  files.removeAll(file);
  files.prepend(file);
  while (files.size() > kRecentFiles) files.removeLast();
  PgEditorSettings()->setValue(kKeyRecent, files);
  BuildRecentMenu();
}

void TForm1::BuildRecentMenu() {
  fRecentMenu->clear();
  const QStringList files = RecentFiles();
  for (int i = 0; i < files.size(); ++i) {
    // A single & in menu text marks the shortcut letter, so those in the path are doubled:
    // "/R&D.pdf" in first place reads "&1 /R&&D.pdf". The path is appended after arg() has run, so
    // a "%1" in a file name stays as it is.
    const QString file = files.at(i);
    // "&1 name" for the first nine: a digit picks it from the keyboard.
    QAction* a = fRecentMenu->addAction(
        (i < 9 ? QStringLiteral("&%1 ").arg(i + 1) : QString()) + QString(file).replace(u'&', QStringLiteral("&&")));
    a->setObjectName(QStringLiteral("ActionRecent%1").arg(i + 1));
    a->setToolTip(file);
    connect(a, &QAction::triggered, this, [this, file] { RunCommand([&] { OpenRecent(file); }); });
  }
  if (!files.isEmpty()) {
    fRecentMenu->addSeparator();
    QAction* clear = fRecentMenu->addAction(tr("&Clear List"));
    clear->setObjectName(QStringLiteral("ActionRecentClear"));
    connect(clear, &QAction::triggered, this, [this] {
      PgEditorSettings()->remove(kKeyRecent);
      BuildRecentMenu();
    });
  }
  fRecentMenu->setEnabled(!files.isEmpty());
}

void TForm1::OpenRecent(const QString& FileName) {
  if (Busy()) return;
  if (!QFileInfo::exists(FileName)) {
    // Gone since: it leaves the list.
    QStringList files = RecentFiles();
    files.removeAll(FileName);
    PgEditorSettings()->setValue(kKeyRecent, files);
    BuildRecentMenu();
    return ShowError(tr("Cannot open %1: the file no longer exists.").arg(FileName));
  }
  OpenDocument(FileName, true);
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
  // Refits the page as the view changes size while fFit1 is checked, unless auto shrink is on. The
  // event still goes on to the base class, so the viewport gets its resize as well.
  if (Event->type() == QEvent::Resize && Watched == fImageView->viewport() && fFit1->isChecked() &&
      !fImageView->AutoShrink())
    fImageView->Fit(true, 0);
  return QMainWindow::eventFilter(Watched, Event);
}

void TForm1::RestoreSettings() {
  const auto settings = PgEditorSettings();
  if (const QByteArray geometry = settings->value(kKeyGeometry).toByteArray(); !geometry.isEmpty())
    restoreGeometry(geometry);
  // Restored before SetThumbnailSize below, which may widen the list from this position; in the
  // other order the saved state would undo that.
  if (const QByteArray splitter = settings->value(kKeySplitter).toByteArray(); !splitter.isEmpty())
    fSplitter1->restoreState(splitter);
  fFitNewPages = settings->value(kKeyFit, true).toBool();
  if (settings->value(kKeyAutoFit, false).toBool()) {
    fAutoFit1->setChecked(true);
    fImageView->SetAutoShrink(true);
  }
  // SetThumbnailSize clamps the index, so a stored 7 gives the large size, and text that is no
  // number reads as 0, the small one.
  SetThumbnailSize(settings->value(kKeyThumbs, 1).toInt());
  // The default 0 lies outside the range, so a missing or unusable value leaves PdfRenderDpi as it
  // was. SaveSettings does not write this key.
  if (const int dpi = settings->value(kKeyPdfDpi, 0).toInt(); dpi >= 10 && dpi <= 2400)
    PgGlobalSettings().PdfRenderDpi = dpi;
  BuildRecentMenu();
}

void TForm1::SaveSettings() {
  const auto settings = PgEditorSettings();
  settings->setValue(kKeyGeometry, saveGeometry());
  settings->setValue(kKeySplitter, fSplitter1->saveState());
  settings->setValue(kKeyFit, fFitNewPages);
  settings->setValue(kKeyAutoFit, fAutoFit1->isChecked());
  settings->setValue(kKeyThumbs, ThumbnailSize());
}

}  // namespace pg
