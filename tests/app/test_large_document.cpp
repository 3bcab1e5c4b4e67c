// A document of 5,000 pages: the window shows page 0 and the page count at
// once, makes thumbnails only for the rows on screen, and closes cleanly
// right after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>

#include "app/imageview.h"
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
