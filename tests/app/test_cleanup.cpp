// Page > Clean Up: the dialog's preview is made off the window's thread and
// follows its boxes; the steps run over the selected pages as a job, one
// undo step, and a cancel leaves the document as it was. Blank pages: their
// marks on the thumbnails and Edit > Select Blank Pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QThread>
#include <QUndoStack>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/cleanupdialog.h"
#include "app/thumbview.h"
#include "io/imageio.h"
#include "tests/app/app_fixture.h"

using namespace pg;
using namespace pgtest;

namespace {

// A grey scan at 300 dpi: lines of dark "text" on a background that darkens
// from left to right.
void GreyScan(TPgBitmap& Page, int Width = 240, int Height = 320) {
  Page.Allocate(Width, Height, pg8g);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const bool ink = (y % 24) >= 10 && (y % 24) < 16 && x > 20 && x < Width - 20 && (x / 7) % 3 != 0;
      Page.SetPixels_pg8(x, y, uint8_t(ink ? 40 : 230 - x * 60 / Width));
    }
}

void WriteGreyScans(const std::string& Path, int Pages) {
  TPgImageIO io;
  for (int i = 0; i < Pages; ++i) {
    GreyScan(*io.Bitmap());
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 1;
    io.Params().TIFF_Compression = ioTIFF_LZW;
    io.Params().UpdateDpi(300, 300);
    io.Params().SetImageIndex(i);
    if (i == 0) io.SaveToFileTIFF(Path);
    else io.InsertToFileTIFF(Path);
  }
}

// Bilevel pages at 300 dpi (Grey: a grey page) for the blank-page rule.
enum class TScan { Text, Blank, Specks, PageNumber, GreyBlank };
void WriteScans(const std::string& Path, const std::vector<TScan>& Pages) {
  constexpr int kW = 600, kH = 800;
  TPgImageIO io;
  for (size_t i = 0; i < Pages.size(); ++i) {
    TPgBitmap& b = *io.Bitmap();
    const TPgPixelFormat format = Pages[i] == TScan::GreyBlank ? pg8g : pg1g;
    b.Allocate(kW, kH, format, format == pg8g ? 235 : 1);
    const auto black = [&](int X0, int Y0, int X1, int Y1) {
      for (int y = Y0; y < Y1; ++y)
        for (int x = X0; x < X1; ++x) b.SetPixels(x, y, TRGB{0, 0, 0});
    };
    switch (Pages[i]) {
      case TScan::Text:
        for (int y = 60; y < 740; y += 30) black(60, y, 540, y + 12);
        break;
      case TScan::Specks:  // dust, and the scanner's edge in the border zone
        for (int k = 0; k < 12; ++k) black(50 + k * 40, 100 + k * 50, 52 + k * 40, 102 + k * 50);
        black(0, 0, 10, kH);
        break;
      case TScan::PageNumber: black(292, 740, 308, 764); break;
      case TScan::Blank:
      case TScan::GreyBlank: break;
    }
    io.Params().BitsPerSample = format == pg8g ? 8 : 1;
    io.Params().SamplesPerPixel = 1;
    io.Params().TIFF_Compression = format == pg8g ? ioTIFF_LZW : ioTIFF_G4FAX;
    io.Params().UpdateDpi(300, 300);
    io.Params().SetImageIndex(int(i));
    if (i == 0) io.SaveToFileTIFF(Path);
    else io.InsertToFileTIFF(Path);
  }
}

bool WaitForPreview(TPgCleanupDialog& Dialog) {
  QSignalSpy shown(&Dialog, &TPgCleanupDialog::PreviewShown);
  while (Dialog.PreviewPending())
    if (!shown.wait(10000)) return false;
  return true;
}

}  // namespace

TEST(CleanupDialogTest, PreviewIsMadeOffTheWindowThreadAndFollowsTheBoxes) {
  TPgBitmap page;
  GreyScan(page);
  std::atomic<bool> release{false};
  std::atomic<int> loads{0};
  std::atomic<QThread*> loadThread{nullptr};
  TPgCleanupRequest request;
  request.Pages = 3;
  request.LoadPage = [&](TPgBitmap& Page, TIOParams& Params) {
    loadThread = QThread::currentThread();
    ++loads;
    // Held until the test has seen the dialog up without its preview.
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Page.Assign(page);
    Params.UpdateDpi(300, 300);
    return true;
  };
  TPgCleanupDialog dialog(request);
  dialog.show();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.PreviewPending());
  QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  EXPECT_FALSE(ok->isEnabled());  // no step ticked yet
  release = true;
  ASSERT_TRUE(WaitForPreview(dialog));
  EXPECT_NE(loadThread.load(), QApplication::instance()->thread());
  ASSERT_TRUE(dialog.AfterPage());
  EXPECT_EQ(dialog.AfterPage()->PixelFormat(), pg8g);
  EXPECT_FALSE(dialog.findChild<QLabel*>("CleanupBefore")->pixmap().isNull());

  dialog.findChild<QCheckBox*>("CleanupBinarize")->setChecked(true);
  EXPECT_TRUE(dialog.PreviewPending());
  ASSERT_TRUE(WaitForPreview(dialog));
  ASSERT_TRUE(dialog.AfterPage());
  EXPECT_EQ(dialog.AfterPage()->PixelFormat(), pg1g);
  EXPECT_TRUE(dialog.PreviewSteps().Binarize);
  EXPECT_FALSE(dialog.findChild<QLabel*>("CleanupAfter")->pixmap().isNull());
  EXPECT_TRUE(ok->isEnabled());

  // Several changes at once: the preview shown is that of the last.
  auto* method = dialog.findChild<QComboBox*>("CleanupMethod");
  method->setCurrentIndex(method->findData(int(TPgBinarizeMethod::Threshold)));
  dialog.findChild<QCheckBox*>("CleanupDespeckle")->setChecked(true);
  dialog.findChild<QSpinBox*>("CleanupSpeckleSize")->setValue(4);
  dialog.findChild<QCheckBox*>("CleanupBorder")->setChecked(true);
  dialog.findChild<QCheckBox*>("CleanupOrient")->setChecked(true);
  auto* border = dialog.findChild<QComboBox*>("CleanupBorderMode");
  border->setCurrentIndex(border->findData(int(TPgBorderMode::Crop)));
  ASSERT_TRUE(WaitForPreview(dialog));
  TPgCleanupSteps want;
  want.RemoveBorder = want.Orient = want.Binarize = want.Despeckle = true;
  want.BorderMode = TPgBorderMode::Crop;
  want.Method = TPgBinarizeMethod::Threshold;
  want.SpeckleSize = 4;
  EXPECT_EQ(dialog.Steps(), want);
  EXPECT_EQ(dialog.PreviewSteps(), want);
  EXPECT_EQ(loads.load(), 1);  // the page is read once
}

TEST_F(WindowTest, CleanUpRunsOverTheSelectedPagesAndACancelChangesNothing) {
  const QString file = Path("scans.tif");
  WriteGreyScans(file.toStdString(), 4);
  Open(file);
  ASSERT_EQ(Doc().ImageCount(), 4);
  fForm->SelectFrames({1, 2, 3}, 2);
  const auto before = DocumentState(Doc());
  TPgCleanupSteps steps;
  steps.RemoveBorder = steps.Deskew = steps.Binarize = steps.Despeckle = true;

  // The dialog declined: nothing runs.
  fForm->CleanUp1Click();
  EXPECT_FALSE(fForm->Busy());
  EXPECT_EQ(fDialogs->LastCleanupAsked.Pages, 3);
  TPgBitmap shown;
  TIOParams params;
  ASSERT_TRUE(fDialogs->LastCleanupAsked.LoadPage(shown, params));  // the selected page
  EXPECT_EQ(shown.Width(), 240);
  EXPECT_EQ(params.DpiX(), 300);

  // Cancelled while it runs: the window goes on, the document stays.
  std::atomic<bool> reached{false}, resume{false};
  fForm->OnJobProgress = [&](int) {
    reached = true;
    for (int i = 0; i < 500 && !resume; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  fDialogs->Cleanups = {steps};
  fForm->CleanUp1Click();
  ASSERT_TRUE(fForm->Busy());
  EXPECT_FALSE(fForm->findChild<QAction*>("ActionCleanUp")->isEnabled());
  QElapsedTimer clock;
  clock.start();
  while (!reached && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(fForm->ProgressBar()->isVisible());
  fForm->CancelJob();
  resume = true;
  fForm->WaitForJob();
  fForm->OnJobProgress = nullptr;
  EXPECT_EQ(DocumentState(Doc()), before);
  EXPECT_EQ(fForm->UndoStack().count(), 0);
  EXPECT_TRUE(fForm->statusBar()->currentMessage().contains("cancelled"));

  // To the end: the selected pages only, black and white for fax Group 4,
  // in one undo step; the steps chosen are offered again.
  fDialogs->Cleanups = {steps};
  fForm->CleanUp1Click();
  fForm->WaitForJob();
  EXPECT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join("; ").toStdString();
  ASSERT_EQ(fForm->UndoStack().count(), 1);
  EXPECT_EQ(PageState(Doc(), 0), before[0]);
  for (int i = 1; i < 4; ++i) {
    const TPageState s = PageState(Doc(), i);
    EXPECT_EQ(s.Format, int(pg1g)) << i;
    EXPECT_EQ(s.Compression, int(ioTIFF_G4FAX)) << i;
  }
  EXPECT_EQ(Doc().SelectedFrames(), (std::vector<int>{1, 2, 3}));
  fForm->CleanUp1Click();
  EXPECT_EQ(fDialogs->LastCleanupAsked.Steps, steps);
  fForm->UndoStack().undo();
  EXPECT_EQ(DocumentState(Doc()), before);
}

// The blank mark as the list draws it: the pixels of its colour in row
// Row's cell, painted at the window's device pixel ratio.
int MarkPixels(TForm1& Form, int Row) {
  auto* delegate = qobject_cast<TPgThumbDelegate*>(Form.ThumbList()->itemDelegate());
  const qreal ratio = Form.devicePixelRatioF();
  QStyleOptionViewItem option;
  option.initFrom(Form.ThumbList());
  option.rect = QRect(QPoint(0, 0), delegate->sizeHint(option, Form.Model().index(Row)));
  option.state = QStyle::State_Enabled;
  QImage canvas((QSizeF(option.rect.size()) * ratio).toSize(), QImage::Format_ARGB32);
  canvas.setDevicePixelRatio(ratio);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  delegate->paint(&painter, option, Form.Model().index(Row));
  painter.end();
  int n = 0;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) n += canvas.pixel(x, y) == TPgThumbDelegate::kBlankMarkColour;
  return n;
}

std::vector<bool> Marked(TForm1& Form) {
  std::vector<bool> marked;
  for (int i = 0; i < Form.Document().ImageCount(); ++i) marked.push_back(Form.Model().IsBlank(i));
  return marked;
}

TEST_F(WindowTest, SelectBlankPagesSelectsExactlyTheBlankOnesAndMarksFollowHighDpi) {
  const QString file = Path("batch.tif");
  WriteScans(file.toStdString(),
             {TScan::Text, TScan::Blank, TScan::Specks, TScan::PageNumber, TScan::GreyBlank, TScan::Text});
  Open(file);
  ASSERT_EQ(Doc().ImageCount(), 6);
  // The rows on screen are scored after their thumbnails, unasked.
  QElapsedTimer clock;
  clock.start();
  while (fForm->Model().BlankScore(0) < 0 && clock.elapsed() < 10000) {
    fForm->PgThumbView1()->grab();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_GE(fForm->Model().BlankScore(0), 0);

  fForm->SelectBlankPages();  // the rest scored as a job
  fForm->WaitForJob();
  EXPECT_EQ(Doc().SelectedFrames(), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(Doc().ImageCount(), 6);  // selected, never deleted
  const std::vector<bool> blank{false, true, true, false, true, false};
  EXPECT_EQ(Marked(*fForm), blank);
  for (int i = 0; i < 6; ++i) {
    const int mark = MarkPixels(*fForm, i);
    if (blank[size_t(i)]) EXPECT_GT(mark, 100) << i;
    else EXPECT_EQ(mark, 0) << i;
  }
  EXPECT_TRUE(fForm->Model().index(1).data(Qt::ToolTipRole).toString().contains("Blank: ink on 0.0000 %"));
  EXPECT_TRUE(fForm->Model().index(3).data(Qt::ToolTipRole).toString().startsWith("Frame 4: 600 x 800 pixels\nInk on 0.0"));

  // The marks go with their pages.
  fForm->SelectFrames({0}, 0);
  fForm->Delete1Click();
  EXPECT_EQ(Marked(*fForm), (std::vector<bool>{true, true, false, true, false}));
  EXPECT_GT(MarkPixels(*fForm, 0), 100);
  fForm->UndoStack().undo();
  EXPECT_EQ(Marked(*fForm), blank);
  // Known scores select at once.
  fForm->SelectFrames({5}, 5);
  fForm->SelectBlankPages();
  EXPECT_FALSE(fForm->Busy());
  EXPECT_EQ(Doc().SelectedFrames(), (std::vector<int>{1, 2, 4}));
}
