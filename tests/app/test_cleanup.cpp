// Page > Clean Up: the dialog's preview is made off the window's thread and
// follows its boxes; the steps run over the selected pages as a job, one
// undo step, and a cancel leaves the document as it was.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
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
  ASSERT_TRUE(WaitForPreview(dialog));
  TPgCleanupSteps want;
  want.Binarize = want.Despeckle = true;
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
  steps.Deskew = steps.Binarize = steps.Despeckle = true;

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
