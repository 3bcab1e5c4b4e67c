// A document of 5,000 pages: the window shows page 0 and the page count at
// once, makes thumbnails only for the rows on screen, and closes cleanly
// right after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QAction>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <vector>
#include <filesystem>

#include "app/imageview.h"
#include "base/settings.h"
#include "io/frame_store.h"
#include "tests/app/app_fixture.h"

using namespace pg;
using namespace pgtest;

namespace {

constexpr int kPages = 5000;


}  // namespace

TEST_F(WindowTest, FiveThousandPagesOpenAtOnceAndCloseCleanly) {
#ifndef PG_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff writes the document";
#else
  const std::string file = (fDir / "archive.tif").string();
  ASSERT_TRUE(WriteFaxPages(file, kPages));
  QElapsedTimer clock;
  clock.start();
  Open(QString::fromStdString(file));
  const qint64 openMs = clock.elapsed();
  ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join(u' ').toStdString();
  EXPECT_EQ(Panel(3), "Frames: 5000");
  EXPECT_EQ(Doc().SelectedImage(), 0);
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 256);
  RecordProperty("open_ms", int(openMs));
  // Pages are decoded for the view and for the thumbnails on screen only
  // (the frame cache is far larger than these pages, so every decoded page
  // is still held).
  fForm->PgThumbView1()->grab();
  fForm->Model().WaitForThumbnails();
  QApplication::processEvents();
  const int thumbs = fForm->Model().ThumbnailsMade();
  EXPECT_GT(thumbs, 0);
  EXPECT_LT(thumbs, 40);
  EXPECT_LE(Doc().Frames().Store().ImagesInMemory(), thumbs + 1);
  // Closing right after: nothing left running, nothing leaked (ASan).
  fForm->close();
  EXPECT_FALSE(fForm->isVisible());
  fForm.reset();
#endif
}

// Stepping through 200 colour pages: pages left behind are dropped from the
// cache, and the bound covers every decoded page the editor holds (the
// view's, those decoded ahead, those being decoded), so the resident size
// stays within the bound plus the window's own (measured with a document
// open), however many pages were seen.
TEST_F(WindowTest, PagesViewedAreGivenBackBeyondTheCacheBound) {
  EXPECT_GE(kPgEditorFrameCacheBytes, int64_t(256) << 20);
  EXPECT_LE(kPgEditorFrameCacheBytes, int64_t(512) << 20);
  EXPECT_EQ(Doc().Frames().ImageCacheBytes(), kPgEditorFrameCacheBytes);
#ifndef PG_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff writes the document";
#else
  // 200 pages of 2.9 MB each decoded (576 MB in all) under a bound of 24 MB.
  constexpr int kColourPages = 200, kW = 800, kH = 1200;
  constexpr int64_t kPage = int64_t(kW) * 3 * kH, kBound = int64_t(24) << 20;
  const std::string file = (fDir / "colour.tif").string(), one = (fDir / "one.tif").string();
  ASSERT_TRUE(WriteColourPages(file, kColourPages, kW, kH));
  ASSERT_TRUE(WriteColourPages(one, 1, kW, kH));
  const int64_t before = PgGlobalSettings().FrameCacheBytes;
  PgGlobalSettings().FrameCacheBytes = kBound;
  // The window's own: with a page of the size shown, the list and the view
  // have done their first painting.
  Open(QString::fromStdString(one));
  fForm->Model().WaitForThumbnails();
  QApplication::processEvents();
  const int64_t own = ResidentBytes();
  Open(QString::fromStdString(file));
  PgGlobalSettings().FrameCacheBytes = before;
  ASSERT_EQ(Doc().ImageCount(), kColourPages);
  EXPECT_EQ(Doc().Frames().ImageCacheBytes(), kBound);
  TPgVirtualImageList& store = Doc().Frames().Store();
  int64_t most = 0;
  for (int i = 0; i < kColourPages; ++i) {
    fForm->SelectFrames({i}, i);
    fForm->WaitForPage();
    ASSERT_EQ(fForm->PgImageView1()->PgBitmap().Width(), kW) << "page " << i;
    most = std::max(most, ResidentBytes() - own);
  }
  fForm->Model().WaitForThumbnails();
  QApplication::processEvents();
  // The view's page is counted with the cache's.
  EXPECT_EQ(store.BytesHeldOutside(), kPage);
  EXPECT_LE(store.BytesInMemory() + store.BytesHeldOutside(), kBound);
  const int64_t grown = ResidentBytes() - own;
  RecordProperty("resident_growth_mb", int(grown >> 20));
  RecordProperty("resident_peak_growth_mb", int(most >> 20));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)grown;  // the sanitizers keep freed memory in quarantine
#else
  // The bound, and the thumbnails of the list (200 of 53 x 80 pixels,
  // 17 KB each) with the allocator's slack.
  EXPECT_LT(grown, kBound + (int64_t(6) << 20)) << "grew by " << (grown >> 20) << " MB";
  EXPECT_LT(most, kBound + (int64_t(12) << 20)) << "grew at most by " << (most >> 20) << " MB";
#endif
#endif
}

// A page not in memory is decoded on a worker: the window goes on with the
// previous page in the view until it has come, and the neighbours of the
// page shown are decoded ahead.
TEST_F(WindowTest, ASlowPageIsShownWithoutHoldingTheWindow) {
#ifndef PG_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff writes the document";
#else
  const std::string file = (fDir / "archive.tif").string();
  ASSERT_TRUE(WriteFaxPages(file, 100));
  Open(QString::fromStdString(file));
  ASSERT_EQ(Doc().ImageCount(), 100);
  fForm->Model().WaitForThumbnails();
  TPgVirtualImageList& store = Doc().Frames().Store();
  auto image = [&](int Row) { return Doc().Frames().GetImageInfo(Row)->image; };
  ASSERT_FALSE(store.ImageIsMapped(image(60)));
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  fForm->Model().OnPageDecode = [&](TPgVImage) {
    ++held;
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  const int shownWidth = fForm->PgImageView1()->PgBitmap().Width();
  fForm->SelectFrames({60}, 60);
  EXPECT_EQ(Panel(2), "Selected: 61");
  EXPECT_TRUE(fForm->PagePending());
  // The window handles events while the decode is held.
  bool ticked = false;
  QTimer::singleShot(20, [&] { ticked = true; });
  QElapsedTimer clock;
  clock.start();
  while (!ticked && clock.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(ticked);
  EXPECT_EQ(held, 1);
  EXPECT_TRUE(fForm->PagePending());
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), shownWidth);  // the previous page stays
  release = true;
  fForm->WaitForPage();
  EXPECT_FALSE(fForm->PagePending());
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 256);
  fForm->Model().OnPageDecode = nullptr;
  clock.restart();
  while (!(store.ImageIsMapped(image(59)) && store.ImageIsMapped(image(61))) && clock.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(store.ImageIsMapped(image(59)));
  EXPECT_TRUE(store.ImageIsMapped(image(61)));
#endif
}

// A jump to a page not in memory whose thumbnail is at hand: the thumbnail,
// scaled up to the page's size, stands in for it until the slow decode has
// come; then the page.
TEST_F(WindowTest, ASlowPageShowsItsThumbnailScaledUpUntilItCame) {
#ifndef PG_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff writes the document";
#else
  const std::string file = (fDir / "colour.tif").string();
  ASSERT_TRUE(WriteColourPages(file, 12, 400, 600));
  // A cache of about three of these pages: most pages whose thumbnails
  // were made are not in it.
  const int64_t before = PgGlobalSettings().FrameCacheBytes;
  PgGlobalSettings().FrameCacheBytes = int64_t(2) << 20;
  Open(QString::fromStdString(file));
  PgGlobalSettings().FrameCacheBytes = before;
  fForm->PgThumbView1()->grab();
  fForm->Model().WaitForThumbnails();
  QApplication::processEvents();
  TPgVirtualImageList& store = Doc().Frames().Store();
  int row = -1;  // a page two or more away, thumbnail made, not decoded for the view
  for (int r = 2; r < 12 && row < 0; ++r)
    if (!fForm->Model().Thumbnail(r).isNull() && !store.ImageIsMapped(Doc().Frames().GetImageInfo(r)->image)) row = r;
  ASSERT_GE(row, 0) << "no thumbnail made on the list's first screen";
  TPgImageView* view = fForm->PgImageView1();
  const double zoom = view->Zoom();
  std::atomic<bool> release{false};
  fForm->Model().OnPageDecode = [&](TPgVImage) {
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  fForm->SelectFrames({row}, row);
  ASSERT_TRUE(fForm->PagePending());
  EXPECT_FALSE(view->StandIn().isNull());
  EXPECT_TRUE(view->PgBitmap().IsEmpty());
  EXPECT_EQ(view->ImageSize(), QSize(400, 600));
  EXPECT_EQ(view->Zoom(), zoom);  // the page's zoom: nothing moves when it comes
  // The view shows the thumbnail's colours where the page will be.
  const QImage thumb = fForm->Model().Thumbnail(row);
  const QImage shown = view->viewport()->grab().toImage();
  const QRgb middle = shown.pixel(shown.width() / 2, shown.height() / 2);
  const QRgb expected = thumb.pixel(thumb.width() / 2, thumb.height() / 2);
  EXPECT_NEAR(qRed(middle), qRed(expected), 24);
  EXPECT_NEAR(qGreen(middle), qGreen(expected), 24);
  EXPECT_NEAR(qBlue(middle), qBlue(expected), 24);
  release = true;
  fForm->WaitForPage();
  fForm->Model().OnPageDecode = nullptr;
  EXPECT_TRUE(view->StandIn().isNull());
  EXPECT_EQ(view->PgBitmap().Width(), 400);
  EXPECT_EQ(view->Zoom(), zoom);
#endif
}

namespace {

std::vector<int> RowRange(int From, int To) {
  std::vector<int> rows;
  for (int r = From; r < To; ++r) rows.push_back(r);
  return rows;
}

}  // namespace

// Rotating every page of 5,000 runs as a job: the window goes on, the bar
// shows the progress, the other commands wait, and Cancel leaves the
// document as it was; run to its end it is one undo step.
TEST_F(WindowTest, RotatingEveryPageRunsAsAJobThatCanBeCancelled) {
#ifndef PG_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff writes the document";
#else
  const std::string file = (fDir / "archive.tif").string();
  ASSERT_TRUE(WriteFaxPages(file, kPages));
  Open(QString::fromStdString(file));
  ASSERT_EQ(Doc().ImageCount(), kPages);
  fForm->SelectFrames(RowRange(0, kPages), 0);
  ASSERT_EQ(Doc().SelectedFrames().size(), size_t(kPages));
  const auto last = Doc().Frames().StoredPage(kPages - 1);
  std::atomic<bool> reached{false}, resume{false};
  fForm->OnJobProgress = [&](int Percent) {
    if (Percent != 50) return;
    reached = true;
    for (int i = 0; i < 500 && !resume; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  fForm->Rotate1Click();
  EXPECT_TRUE(fForm->Busy());
  bool ticked = false;
  QTimer::singleShot(10, [&] { ticked = true; });
  QElapsedTimer clock;
  clock.start();
  while (!(reached && ticked && fForm->ProgressBar()->value() == 50) && clock.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(ticked);  // the window handled events meanwhile
  EXPECT_EQ(fForm->ProgressBar()->value(), 50);
  EXPECT_TRUE(fForm->ProgressBar()->isVisible());
  for (const char* name : {"Rotate2", "Delete1"}) {
    auto* action = fForm->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_FALSE(action->isEnabled()) << name;
  }
  fForm->Delete1Click();  // refused while the job runs
  EXPECT_EQ(Doc().ImageCount(), kPages);
  fForm->CancelJob();
  resume = true;
  fForm->WaitForJob();
  EXPECT_FALSE(fForm->Busy());
  EXPECT_EQ(fForm->UndoStack().count(), 0);
  EXPECT_FALSE(fForm->Modified());
  EXPECT_EQ(Doc().Frames().StoredPage(kPages - 1), last);
  EXPECT_TRUE(fForm->statusBar()->currentMessage().contains("cancelled")) << fForm->statusBar()->currentMessage().toStdString();

  // To its end: every page turned, one undo step that gives them back.
  fForm->OnJobProgress = nullptr;
  clock.restart();
  fForm->Rotate1Click();
  fForm->WaitForJob();
  RecordProperty("rotate_all_ms", int(clock.elapsed()));
  EXPECT_EQ(fForm->UndoStack().count(), 1);
  auto width = [&](int Row) { return Doc().Frames().Store().ImageWidth(Doc().Frames().GetImageInfo(Row)->image); };
  EXPECT_EQ(width(kPages - 1), 128);
  fForm->UndoStack().undo();
  EXPECT_EQ(Doc().Frames().StoredPage(kPages - 1), last);
  EXPECT_EQ(width(kPages - 1), 256);
#endif
}

// A compression change is the pages' records, a delete a change of the
// list: neither decodes a page, and 4,999 pages take hardly longer than one.
TEST_F(WindowTest, CompressionAndDeleteOfThousandsOfPagesDecodeNothing) {
#ifndef PG_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff writes the document";
#else
  const std::string file = (fDir / "archive.tif").string();
  ASSERT_TRUE(WriteFaxPages(file, kPages));
  Open(QString::fromStdString(file));
  ASSERT_EQ(Doc().ImageCount(), kPages);
  auto quiet = [&] {
    fForm->WaitForPage();
    fForm->Model().WaitForThumbnails();
    QApplication::processEvents();
  };
  struct TRun {
    qint64 Ms;
    int64_t Decodes;
  };
  auto run = [&](const std::vector<int>& Rows, const std::function<void()>& Command) {
    fForm->SelectFrames(Rows, Rows.front());
    quiet();
    const int64_t decodes = PgSourceDecodes();
    int64_t atEnd = -1;
    fForm->OnJobProgress = [&](int Percent) {
      if (Percent == 100) atEnd = PgSourceDecodes();
    };
    QElapsedTimer clock;
    clock.start();
    Command();
    fForm->WaitForJob();
    const qint64 ms = clock.elapsed();
    if (atEnd < 0) atEnd = PgSourceDecodes();  // a command without a job
    fForm->OnJobProgress = nullptr;
    return TRun{ms, atEnd - decodes};
  };
  const auto lzw = [&] { fForm->SetCompression(ioTIFF_LZW, -1); };
  const TRun one = run({0}, lzw);
  const TRun many = run(RowRange(1, kPages), lzw);
  EXPECT_EQ(one.Decodes, 0);
  EXPECT_EQ(many.Decodes, 0);
  EXPECT_EQ(fForm->UndoStack().count(), 2);
  EXPECT_EQ(Doc().Frames().GetParams(kPages - 1)->TIFF_Compression, ioTIFF_LZW);
  EXPECT_LT(many.Ms, 10 * one.Ms + 1500) << "one page " << one.Ms << " ms";
  RecordProperty("compression_1_ms", int(one.Ms));
  RecordProperty("compression_4999_ms", int(many.Ms));

  const auto remove = [&] { fForm->Delete1Click(); };
  const TRun removed = run(RowRange(1, kPages), remove);
  EXPECT_EQ(removed.Decodes, 0);
  EXPECT_EQ(Doc().ImageCount(), 1);
  EXPECT_LT(removed.Ms, 1500);
  RecordProperty("delete_4999_ms", int(removed.Ms));
  fForm->UndoStack().undo();
  EXPECT_EQ(Doc().ImageCount(), kPages);
#endif
}

// Add reads its file as a job too: the document stays as it was until the
// page is in, and a cancel leaves it so.
TEST_F(WindowTest, AddReadsItsFileAsAJobThatCanBeCancelled) {
  const QString doc = OpenThreePages();
  std::atomic<bool> resume{false};
  fForm->OnJobProgress = [&](int) {
    for (int i = 0; i < 500 && !resume; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  fDialogs->Names = {doc};
  fForm->Add1Click();
  EXPECT_TRUE(fForm->Busy());
  fForm->CancelJob();
  resume = true;
  fForm->WaitForJob();
  EXPECT_EQ(Doc().ImageCount(), 3);
  EXPECT_EQ(fForm->UndoStack().count(), 0);
  resume = false;
  fDialogs->Names = {doc};
  fForm->Add1Click();
  EXPECT_TRUE(fForm->Busy());
  EXPECT_EQ(Doc().ImageCount(), 3);
  resume = true;
  fForm->WaitForJob();
  EXPECT_EQ(Doc().ImageCount(), 6);  // every page of the file
  EXPECT_EQ(fForm->UndoStack().count(), 1);
  fForm->OnJobProgress = nullptr;
}
