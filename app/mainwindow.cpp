#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "app/imageview.h"
#include "app/pathshorten_qt.h"
#include "app/viewgeometry.h"
#include "io/multiio.h"

namespace pg {

namespace {

constexpr int kClientWidth = 783, kClientHeight = 478, kMinimumWidth = 734;
constexpr int kBarHeight = 41, kStripHeight = 5, kButtonWidth = 75, kButtonHeight = 25;
constexpr int kThumbWidth = 187;
constexpr int kPanelWidths[6] = {200, 150, 100, 100, 75, 50};
constexpr int kPanelTextMargin = 10;  // pixels kept free in the path panels

QColor AccentColour() { return QColor(kPgAccentRed, kPgAccentGreen, kPgAccentBlue); }

QWidget* Bar(const char* Name) {
  auto* bar = new QWidget;
  bar->setObjectName(QString::fromLatin1(Name));
  bar->setFixedHeight(kBarHeight);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(4);
  return bar;
}

}  // namespace

TPgWaitCursor::TPgWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
TPgWaitCursor::~TPgWaitCursor() { QApplication::restoreOverrideCursor(); }

TForm1::TForm1(QWidget* Parent, std::unique_ptr<IPgFileDialogs> Dialogs)
    : QMainWindow(Parent), fDialogs(Dialogs ? std::move(Dialogs) : std::make_unique<TPgQtFileDialogs>()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Pagrove"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);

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

  setMinimumWidth(kMinimumWidth);
  resize(kClientWidth, kClientHeight);
  FormCreate();
}

TForm1::~TForm1() = default;

QWidget* TForm1::AccentStrip(const char* Name) {
  auto* strip = new QWidget;
  strip->setObjectName(QString::fromLatin1(Name));
  strip->setFixedHeight(kStripHeight);
  strip->setAutoFillBackground(true);
  QPalette pal = strip->palette();
  pal.setColor(QPalette::Window, AccentColour());
  strip->setPalette(pal);
  return strip;
}

QPushButton* TForm1::Button(QWidget* Parent, const char* Name, const char* Text) {
  auto* button = new QPushButton(QString::fromLatin1(Text), Parent);
  button->setObjectName(QString::fromLatin1(Name));
  button->setFixedSize(kButtonWidth, kButtonHeight);
  Parent->layout()->addWidget(button);
  return button;
}

void TForm1::BuildMenus() {
  fPopupMenuBitDepth1 = new QMenu(this);
  fPopupMenuBitDepth1->setObjectName(QStringLiteral("PopupMenuBitDepth1"));
  const std::pair<const char*, void (TForm1::*)()> depths[] = {{"32-Bit", &TForm1::N32Bit1Click},
                                                              {"24-Bit", &TForm1::N24Bit1Click},
                                                              {"8-Bit", &TForm1::N8Bit1Click},
                                                              {"4-Bit", &TForm1::N4Bit1Click}};
  for (const auto& [text, handler] : depths) {
    QAction* action = fPopupMenuBitDepth1->addAction(QString::fromLatin1(text));
    action->setObjectName(QStringLiteral("N") + QString::fromLatin1(text).remove(u'-') + u'1');
    connect(action, &QAction::triggered, this, handler);
  }

  fPopupMenu1 = new QMenu(this);
  fPopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  const std::tuple<const char*, const char*, void (TForm1::*)()> items[] = {
      {"Delete1", "Delete", &TForm1::Delete1Click},
      {"Add2", "Add", &TForm1::Add1Click},
      {"Replace2", "Replace", &TForm1::Replace1Click},
      {"Rotate2", "Rotate", &TForm1::Rotate1Click}};
  for (const auto& [name, text, handler] : items) {
    QAction* action = fPopupMenu1->addAction(QString::fromLatin1(text));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, handler);
  }
}

QWidget* TForm1::BuildTopBar() {
  QWidget* bar = Bar("PanelTop");
  fOpen1 = Button(bar, "Open1", "Open");
  fSave1 = Button(bar, "Save1", "Save");
  fSaveAs1 = Button(bar, "SaveAs1", "SaveAs");
  fAdd1 = Button(bar, "Add1", "Add");
  fAdd1->setToolTip(QStringLiteral("Add an image from a file"));
  fReplace1 = Button(bar, "Replace1", "Replace");
  fReplace1->setToolTip(QStringLiteral("Replace the selected frame with an image fron a file"));
  fRotate1 = Button(bar, "Rotate1", "Rotate");
  fResample1 = Button(bar, "Resample1", "Resample");
  fBitDepth1 = new QToolButton(bar);
  fBitDepth1->setObjectName(QStringLiteral("BitDepth1"));
  fBitDepth1->setText(QStringLiteral("BitDepth"));
  fBitDepth1->setFixedSize(kButtonWidth, kButtonHeight);
  fBitDepth1->setPopupMode(QToolButton::MenuButtonPopup);
  fBitDepth1->setMenu(fPopupMenuBitDepth1);
  bar->layout()->addWidget(fBitDepth1);
  static_cast<QHBoxLayout*>(bar->layout())->addStretch(1);
  fClose1 = Button(bar, "Close1", "Close");
  return bar;
}

QWidget* TForm1::BuildMiddle() {
  fSplitter1 = new QSplitter(Qt::Horizontal);
  fSplitter1->setObjectName(QStringLiteral("Splitter1"));
  fSplitter1->setHandleWidth(kStripHeight);
  fSplitter1->setOpaqueResize(true);
  fSplitter1->setChildrenCollapsible(false);
  fSplitter1->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }")
                                .arg(AccentColour().name()));
  fThumbList = new TPgThumbView;
  fThumbView = fThumbList;
  fThumbView->setObjectName(QStringLiteral("PgThumbView1"));
  fThumbView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fThumbView, &QWidget::customContextMenuRequested, this, &TForm1::ShowThumbMenu);
  fImageView = new TPgImageView;
  fImageView->setObjectName(QStringLiteral("PgImageView1"));
  fSplitter1->addWidget(fThumbView);
  fSplitter1->addWidget(fImageView);
  fSplitter1->setStretchFactor(0, 0);
  fSplitter1->setStretchFactor(1, 1);
  fSplitter1->setSizes({kThumbWidth, kClientWidth - kThumbWidth - kStripHeight});
  return fSplitter1;
}

QWidget* TForm1::BuildBottomBar() {
  QWidget* bar = Bar("PanelBottom");
  auto* layout = static_cast<QHBoxLayout*>(bar->layout());
  fTrackBarZoom1 = new QSlider(Qt::Horizontal, bar);
  fTrackBarZoom1->setObjectName(QStringLiteral("TrackBarZoom1"));
  fTrackBarZoom1->setRange(0, 500);
  fTrackBarZoom1->setPageStep(25);
  fTrackBarZoom1->setValue(100);
  fTrackBarZoom1->setTickPosition(QSlider::TicksBothSides);
  fTrackBarZoom1->setFixedWidth(250);
  layout->addWidget(fTrackBarZoom1);
  fLabelZoom1 = new QLabel(QStringLiteral("100%"), bar);
  fLabelZoom1->setObjectName(QStringLiteral("LabelZoom1"));
  fLabelZoom1->setMinimumWidth(40);
  layout->addWidget(fLabelZoom1);
  fFit1 = new QCheckBox(QStringLiteral("Fit"), bar);
  fFit1->setObjectName(QStringLiteral("Fit1"));
  layout->addWidget(fFit1);
  fAutoFit1 = new QCheckBox(QStringLiteral("Auto Fit"), bar);
  fAutoFit1->setObjectName(QStringLiteral("AutoFit1"));
  layout->addWidget(fAutoFit1);
  layout->addStretch(1);
  fClose2 = Button(bar, "Close2", "Close");
  return bar;
}

void TForm1::BuildStatusBar() {
  fStatusBar1 = new QStatusBar(this);
  fStatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  fStatusBar1->setSizeGripEnabled(false);
  for (int i = 0; i < 6; ++i) {
    fPanels[i] = new QLabel(fStatusBar1);
    fPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    fPanels[i]->setFixedWidth(kPanelWidths[i]);
    fStatusBar1->addWidget(fPanels[i]);
  }
  setStatusBar(fStatusBar1);
}

void TForm1::Connect() {
  connect(fOpen1, &QPushButton::clicked, this, &TForm1::Open1Click);
  connect(fSave1, &QPushButton::clicked, this, &TForm1::Save1Click);
  connect(fSaveAs1, &QPushButton::clicked, this, &TForm1::SaveAs1Click);
  connect(fAdd1, &QPushButton::clicked, this, &TForm1::Add1Click);
  connect(fReplace1, &QPushButton::clicked, this, &TForm1::Replace1Click);
  connect(fRotate1, &QPushButton::clicked, this, &TForm1::Rotate1Click);
  connect(fResample1, &QPushButton::clicked, this, &TForm1::Resample1Click);
  // The button's own part opens the depth menu too.
  connect(fBitDepth1, &QToolButton::clicked, fBitDepth1, &QToolButton::showMenu);
  connect(fClose1, &QPushButton::clicked, this, &TForm1::Close1Click);
  connect(fClose2, &QPushButton::clicked, this, &TForm1::Close1Click);
  connect(fFit1, &QCheckBox::clicked, this, &TForm1::Fit1Click);
  connect(fAutoFit1, &QCheckBox::clicked, this, &TForm1::AutoFit1Click);
  connect(fTrackBarZoom1, &QSlider::valueChanged, this, &TForm1::TrackBarZoom1Change);
  fImageView->OnViewChange = [this](TPgImageView*) { PgImageView1ViewChange(); };
  fThumbList->OnImageDraw = [this](int Index) { PgThumbView1ImageDraw(Index); };
  fThumbList->OnAfterEvent = [this](TPgAfterEvent Event) { RunCommand([&] { PgThumbView1AfterEvent(Event); }); };
  // Long loads and saves keep the window painted.
  fThumbList->OnProgress = [](void*, int) { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
}

void TForm1::SetThumbView(QWidget* View) {
  if (View == nullptr || View == fThumbView) return;
  const QList<int> sizes = fSplitter1->sizes();
  View->setObjectName(QStringLiteral("PgThumbView1"));
  View->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(View, &QWidget::customContextMenuRequested, this, &TForm1::ShowThumbMenu);
  QWidget* old = fSplitter1->replaceWidget(fSplitter1->indexOf(fThumbView), View);
  fThumbView = View;
  fThumbList = qobject_cast<TPgThumbView*>(View);
  delete old;
  fSplitter1->setSizes(sizes);
}

void TForm1::ShowThumbMenu(const QPoint& At) { fPopupMenu1->popup(fThumbView->mapToGlobal(At)); }

void TForm1::SetDialogs(std::unique_ptr<IPgFileDialogs> Value) {
  if (Value) fDialogs = std::move(Value);
}

QLabel* TForm1::StatusPanel(int Index) const { return Index >= 0 && Index < 6 ? fPanels[Index] : nullptr; }

void TForm1::RunCommand(const std::function<void()>& Command) {
  try {
    Command();
  } catch (const std::exception& e) {
    QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
  }
}

// --- texts ---

void TForm1::SetPathTexts() {
  const qsizetype slash = fAFilename.lastIndexOf(u'/');
  // The folder without its trailing separator; the root folder stays "/".
  const QString folder = slash > 0 ? fAFilename.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
  const QString name = fAFilename.mid(slash + 1);
  QLabel* p0 = fPanels[0];
  QLabel* p1 = fPanels[1];
  p0->setText(ShortenToWidth(true, folder, p0->fontMetrics(), p0->width() - kPanelTextMargin));
  p1->setText(ShortenToWidth(false, name, p1->fontMetrics(), p1->width() - kPanelTextMargin));
}

void TForm1::SetCaption() { setWindowTitle(QStringLiteral("Pagrove- ") + fAFilename); }

void TForm1::SelectedText(int S) { fPanels[2]->setText(QStringLiteral("Selected: %1").arg(S + 1)); }

void TForm1::FramesText(int N) { fPanels[3]->setText(QStringLiteral("Frames: %1").arg(N)); }

// --- handlers ---

void TForm1::FormCreate() {
  fAFilename.clear();
  // The Qt dialogs always take their filters from the file-type registry.
  fImageView->SetGesturesPanEnabled(true);
  fImageView->SetGesturesZoomEnabled(true);
  fImageView->SetLegacyBitmap(true);
  if (TPgThumbView* list = ThumbList()) list->SetModernStyling(true, 150, 100, true, false);
}

void TForm1::ShowSelectedFrame() {
  TPgThumbView* list = ThumbList();
  if (list == nullptr) return;
  int s = list->SelectedImage();
  if (s < 0) {
    // Nothing to show: the view is emptied.
    fImageView->PgBitmap().Allocate(0, 0, pg24RGB);
    fImageView->Update();
    return;
  }
  TPgBitmap* b = list->GetTPgBitmap(s, false);
  try {
    if (b != nullptr) fImageView->PgBitmap().Assign(*b);
    fImageView->Update();
  } catch (...) {
    list->ReleaseBitmap(s, true);
    throw;
  }
  // Released as changed: the frame's pixels go back to the store.
  list->ReleaseBitmap(s, true);
}

bool TForm1::AskExistingFile(QString& FileName) {
  if (!fDialogs->OpenFile(this, FileName)) return false;
  QFileInfo info(FileName);
  return info.exists() && info.isFile();
}

void TForm1::OpenDocument(const QString& FileName) {
  TPgThumbView* list = ThumbList();
  if (list == nullptr) return;
  fAFilename = FileName;
  list->Clear();
  {
    TPgWaitCursor wait;
    list->MIO().LoadFromFile(fAFilename.toStdString(), false);
  }
  SetCaption();
  list->SetSelectedImage(0);
  ShowSelectedFrame();
  SetPathTexts();
  SelectedText(list->SelectedImage());
  FramesText(list->ImageCount());
}

void TForm1::Open1Click() {
  RunCommand([&] {
    QString name;
    if (AskExistingFile(name)) OpenDocument(name);
  });
}

void TForm1::Save1Click() {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    if (list == nullptr || !QFileInfo(fAFilename).isFile()) return;
    TPgWaitCursor wait;
    list->MIO().SaveToFile(fAFilename.toStdString(), ioUnknown, false);
  });
}

void TForm1::SaveAs1Click() {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    QString name;
    if (list == nullptr || !fDialogs->SaveFile(this, name)) return;
    TPgWaitCursor wait;
    fAFilename = name;
    int s = list->SelectedImage();
    // The selected frame's page becomes a fax Group 4 page when it is black and white.
    if (s >= 0) list->MIO().Params(s)->TIFF_Compression = ioTIFF_G4FAX;
    list->MIO().SaveToFile(fAFilename.toStdString(), ioUnknown, false);
    SetCaption();
    SetPathTexts();
  });
}

void TForm1::Add1Click() {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    QString name;
    if (list == nullptr || !AskExistingFile(name)) return;
    int i = list->AppendImage();
    {
      TPgWaitCursor wait;
      list->SetImageFromFile(i, name.toStdString(), 0, ioUnknown);
    }
    ShowSelectedFrame();
    SelectedText(list->SelectedImage());
    FramesText(list->ImageCount());
  });
}

void TForm1::Replace1Click() {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    QString name;
    if (list == nullptr || !AskExistingFile(name) || list->SelectedImage() < 0) return;
    TPgWaitCursor wait;
    list->SetImageFromFile(list->SelectedImage(), name.toStdString(), 0, ioUnknown);
    ShowSelectedFrame();
    SelectedText(list->SelectedImage());
    FramesText(list->ImageCount());
  });
}

void TForm1::Delete1Click() {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    if (list == nullptr) return;
    list->DeleteSelectedImages();
    ShowSelectedFrame();
    SelectedText(list->SelectedImage());
    FramesText(list->ImageCount());
  });
}

void TForm1::Rotate1Click() {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    if (list == nullptr || list->ImageCount() == 0) return;
    int s = list->SelectedImage();
    TPgWaitCursor wait;
    list->Proc().Rotate(90, pgrFast, -1);
    if (s < 0) s = list->SelectedImage();
    list->SetSelectedImage(s);
    ShowSelectedFrame();
  });
}

void TForm1::Resample1Click() {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    if (list == nullptr || fImageView->PgBitmap().IsEmpty()) return;
    TPgWaitCursor wait;
    fImageView->Proc().Resample(2048, 1536, rfNone, false);
    fImageView->Update();
    int s = list->SelectedImage();
    if (s < 0) return;
    list->SetImage(s, &fImageView->PgBitmap());
    list->UpdateImage(s);
  });
}

// The depth commands store the view's image into the selected frame and
// note the depth in the view's own record, which nothing reads; the
// frames' pixel formats and records stay as they are.
void TForm1::SetDepth(int BitsPerSample, int SamplesPerPixel) {
  RunCommand([&] {
    TPgThumbView* list = ThumbList();
    int s = list != nullptr ? list->SelectedImage() : -1;
    if (s >= 0 && !fImageView->PgBitmap().IsEmpty()) {
      list->SetImage(s, &fImageView->PgBitmap());
      list->UpdateImage(s);
    }
    fImageView->IO().Params().BitsPerSample = BitsPerSample;
    fImageView->IO().Params().SamplesPerPixel = SamplesPerPixel;
  });
}

void TForm1::N32Bit1Click() { SetDepth(8, 4); }
void TForm1::N24Bit1Click() { SetDepth(8, 3); }
void TForm1::N8Bit1Click() { SetDepth(8, 1); }
void TForm1::N4Bit1Click() { SetDepth(4, 1); }

void TForm1::PgThumbView1ImageDraw(int Index) {
  if (TPgThumbView* list = ThumbList()) list->SetImageBottomText(Index, "Frame " + std::to_string(Index + 1));
}

void TForm1::PgThumbView1AfterEvent(TPgAfterEvent Event) {
  if (Event != pgaeMouseDown && Event != pgaeKeyDown) return;
  TPgThumbView* list = ThumbList();
  if (list == nullptr) return;
  ShowSelectedFrame();
  SelectedText(list->SelectedImage());
}

void TForm1::Close1Click() { close(); }

void TForm1::Fit1Click() {
  if (fFit1->isChecked()) {
    fImageView->Fit(true, 0);
  } else {
    fImageView->SetAutoShrink(false);
    fImageView->SetZoom(100);
  }
  fFit1->update();
}

void TForm1::AutoFit1Click() {
  fImageView->SetAutoShrink(fAutoFit1->isChecked());
  if (fImageView->AutoShrink())
    fImageView->Fit(true, 0);
  else
    fImageView->SetZoom(100);
  fAutoFit1->update();
}

void TForm1::TrackBarZoom1Change() {
  const int p = fTrackBarZoom1->value();
  fImageView->SetZoom(p);
  fImageView->Update();
  fPanels[3]->setText(QStringLiteral("Zoom: %1%").arg(p));
  fStatusBar1->update();
  fLabelZoom1->setText(QStringLiteral("%1%").arg(p));
  fLabelZoom1->update();
}

void TForm1::PgImageView1ViewChange() {
  // The slider keeps its value within its range; a real change runs
  // TrackBarZoom1Change, which sets the view to that whole number.
  fTrackBarZoom1->setValue(PgRoundHalfEven(fImageView->Zoom()));
}

}  // namespace pg
