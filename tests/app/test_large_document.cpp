// A document of 5,000 pages: the window shows page 0 and the page count at
// once, makes thumbnails only for the rows on screen, and closes cleanly
// right after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>

#include "app/imageview.h"
#include "base/settings.h"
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
// cache, so the resident size stays within the cache's bound plus the
// window's own, however many pages were seen.
TEST_F(WindowTest, PagesViewedAreGivenBackBeyondTheCacheBound) {
  EXPECT_GE(kPgEditorFrameCacheBytes, int64_t(256) << 20);
  EXPECT_LE(kPgEditorFrameCacheBytes, int64_t(512) << 20);
  EXPECT_EQ(Doc().Frames().ImageCacheBytes(), kPgEditorFrameCacheBytes);
#ifndef PG_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff writes the document";
#else
  // 200 pages of 1.5 MB each decoded (300 MB in all) under a bound of 16 MB.
  constexpr int kColourPages = 200, kW = 640, kH = 800;
  constexpr int64_t kBound = int64_t(16) << 20;
  const std::string file = (fDir / "colour.tif").string();
  ASSERT_TRUE(WriteColourPages(file, kColourPages, kW, kH));
  const int64_t before = PgGlobalSettings().FrameCacheBytes;
  PgGlobalSettings().FrameCacheBytes = kBound;
  Open(QString::fromStdString(file));
  PgGlobalSettings().FrameCacheBytes = before;
  ASSERT_EQ(Doc().ImageCount(), kColourPages);
  EXPECT_EQ(Doc().Frames().ImageCacheBytes(), kBound);
  const int64_t start = ResidentBytes();
  for (int i = 0; i < kColourPages; ++i) {
    fForm->SelectFrames({i}, i);
    fForm->WaitForPage();
    ASSERT_EQ(fForm->PgImageView1()->PgBitmap().Width(), kW) << "page " << i;
  }
  fForm->Model().WaitForThumbnails();
  EXPECT_LE(Doc().Frames().Store().BytesInMemory(), kBound + int64_t(kW) * kH * 3);
  const int64_t grown = ResidentBytes() - start;
  RecordProperty("resident_growth_mb", int(grown >> 20));
#if defined(__SANITIZE_ADDRESS__)
  (void)grown;  // the sanitizer keeps freed memory in quarantine
#else
  // The bound, a few pages being decoded or shown, the allocator's slack.
  EXPECT_LT(grown, kBound + (int64_t(64) << 20)) << "grew by " << (grown >> 20) << " MB";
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
