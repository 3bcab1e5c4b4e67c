// A document keeps each page's own samples: pages of 16-bit grey (signed
// too), 16-bit colour and CMYK are opened, turned and saved, and come back
// with the same format and the same values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "image/turn.h"
#include "io/convert_pages.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/thumblist.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

struct TPage {
  TPgPixelFormat Format;
  // The value of the TIFF SampleFormat tag: 1 is unsigned integer, 2 is signed.
  int SampleFormat;
};

// Deterministic bytes for every row of the page.
void Fill(TPgBitmap& B, TPgPixelFormat F, int Seed) {
  // Both the pages written and the pages expected come from here, so Seed must be the page's index
  // in both places. Values wrap at 256: with Seed 1, row 2, byte 3 is 111 + 202 + 1 = 314, stored
  // as 58.
  B.Allocate(11, 6, F, 0);
  const size_t bytes = size_t(11) * size_t(kPixelFormatBits[F]) / 8;
  for (int y = 0; y < B.Height(); ++y)
    for (size_t i = 0; i < bytes; ++i) B.Scanline(y)[i] = uint8_t(i * 37 + size_t(y) * 101 + size_t(Seed));
}

TEST(DocumentSamples, DeepAndSignedPagesSurviveATurnAndASave) {
  const fs::path dir = fs::temp_directory_path() / ("pg-document-samples-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.tif").string(), out = (dir / "out.tif").string();
  const TPage pages[] = {{pg16g, 1}, {pg16g, 2}, {pg48RGB, 1}, {pgCMYK, 1}};
  {
    // One TPgImageIO writes all the pages, so format, compression, sample format and index are set
    // again for each one. The first save creates the file and later pages are inserted at their
    // index.
    TPgImageIO io;
    int i = 0;
    for (const TPage& p : pages) {
      Fill(*io.Bitmap(), p.Format, i);
      io.Params().UpdateBitDepth(p.Format, ioTIFF);
      io.Params().TIFF_Compression = ioTIFF_LZW;
      io.Params().TIFF_SampleFormat = p.SampleFormat;
      io.Params().SetImageIndex(i);
      if (i++ == 0)
        io.SaveToFileTIFF(in);
      else
        io.InsertToFileTIFF(in);
    }
  }
  // A conversion to another compression keeps them too.
  const std::string deflated = (dir / "deflated.tif").string();
  std::string reason;
  // The callback changes nothing but the compression, so format, sample format and bytes must all
  // match the source pages.
  ASSERT_TRUE(PgConvertTIFFPages(in, deflated, [](TIOParams& p) { p.TIFF_Compression = ioTIFF_DEFLATE; }, reason))
      << reason;
  for (int k = 0; k < 4; ++k) {
    TPgImageIO io;
    // Set before loading, since the comparison below needs the page in its stored format.
    io.SetNativePixelFormat(true);
    io.Params().SetImageIndex(k);
    io.LoadFromFileTIFF(deflated);
    TPgBitmap want;
    Fill(want, pages[k].Format, k);
    ASSERT_EQ(io.Bitmap()->PixelFormat(), pages[k].Format) << k;
    EXPECT_EQ(io.Params().TIFF_SampleFormat, pages[k].SampleFormat) << k;
    // Compares only the bytes that hold pixels, for example 11 * 48 / 8 = 66 per row for pg48RGB,
    // and not what may follow them in the row.
    for (int y = 0; y < want.Height(); ++y)
      ASSERT_EQ(std::memcmp(io.Bitmap()->Scanline(y), want.Scanline(y), size_t(11) * kPixelFormatBits[pages[k].Format] / 8), 0)
          << "converted page " << k << " row " << y;
  }
  TPgThumbList doc;
  ASSERT_TRUE(doc.MIO().LoadFromFile(in, false));
  ASSERT_EQ(doc.ImageCount(), 4);
  for (int k = 0; k < 4; ++k) {
    TPgBitmap b;
    doc.CopyToPgBitmap(k, b);
    ASSERT_EQ(b.PixelFormat(), pages[k].Format) << k;
    // Four quarter turns give back the same pixels, so Fill still describes the page, although it
    // went through the turning code and was set anew in the document.
    for (int t = 0; t < 4; ++t) ASSERT_TRUE(PgRotateQuarter(b, 1));
    doc.SetImage(k, &b);
  }
  doc.MIO().SaveToFile(out, ioTIFF, false);
  ASSERT_FALSE(doc.MIO().Aborting());
  for (int k = 0; k < 4; ++k) {
    TPgImageIO io;
    io.SetNativePixelFormat(true);
    io.Params().SetImageIndex(k);
    io.LoadFromFileTIFF(out);
    TPgBitmap want;
    Fill(want, pages[k].Format, k);
    const TPgBitmap& got = *io.Bitmap();
    ASSERT_EQ(got.PixelFormat(), pages[k].Format) << k;
    EXPECT_EQ(io.Params().TIFF_SampleFormat, pages[k].SampleFormat) << k;
    // The pages were written with LZW, and replacing their pixels must not lose that setting.
    EXPECT_EQ(io.Params().TIFF_Compression, ioTIFF_LZW) << k;
    for (int y = 0; y < want.Height(); ++y)
      ASSERT_EQ(std::memcmp(got.Scanline(y), want.Scanline(y), size_t(11) * kPixelFormatBits[pages[k].Format] / 8), 0)
          << "page " << k << " row " << y;
  }
  fs::remove_all(dir);
}

}  // namespace
