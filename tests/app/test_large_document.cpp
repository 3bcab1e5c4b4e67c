// A document of 5,000 pages: the window shows page 0 and the page count at
// once, makes thumbnails only for the rows on screen, and closes cleanly
// right after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>

#include "app/imageview.h"
#include "tests/app/app_fixture.h"

#ifdef PG_HAVE_LIBTIFF
#include <tiffio.h>
#endif

using namespace pg;
using namespace pgtest;

namespace {

constexpr int kPages = 5000;

#ifdef PG_HAVE_LIBTIFF
// Every page the same small fax page (G4), written by libtiff in one pass.
bool WriteFaxPages(const std::string& Path, int Pages) {
  TIFF* t = TIFFOpen(Path.c_str(), "w");
  if (t == nullptr) return false;
  constexpr uint32_t kW = 256, kH = 128;
  std::vector<uint8_t> rows(kW / 8 * kH, 0xFF);
  for (uint32_t y = 10; y < kH - 10; y += 6)
    for (uint32_t x = 2; x < kW / 8 - 2; ++x) rows[y * (kW / 8) + x] = 0x00;
  bool ok = true;
  for (int p = 0; p < Pages && ok; ++p) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, Pages);
    ok = TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) >= 0 && TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return ok;
}
#endif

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
