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

// A page to write and to expect back; SampleFormat is the TIFF tag's value, 1 for unsigned and 2
// for signed integers.
struct TPage {
  TPgPixelFormat Format;
  int SampleFormat;
};

// Deterministic bytes for every row of the page.
void Fill(TPgBitmap& B, TPgPixelFormat F, int Seed) {
  B.Allocate(11, 6, F, 0);
  // Only the bytes that hold pixels are filled, 11 * 16 / 8 = 22 for pg16g and 66 for pg48RGB; the
  // comparisons use the same length and leave out whatever follows in a row.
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
    TPgImageIO io;
    int i = 0;
    for (const TPage& p : pages) {
      // The page number is the seed, so pages 0 and 1, both pg16g, differ in content and a swap
      // would be noticed.
      Fill(*io.Bitmap(), p.Format, i);
      io.Params().UpdateBitDepth(p.Format, ioTIFF);
      io.Params().TIFF_Compression = ioTIFF_LZW;
      io.Params().TIFF_SampleFormat = p.SampleFormat;
      io.Params().SetImageIndex(i);
      // The first page creates the file and the later ones go in at the index set above, so i may
      // only be raised after SetImageIndex.
      if (i++ == 0)
        io.SaveToFileTIFF(in);
      else
        io.InsertToFileTIFF(in);
    }
  }
  // A conversion to another compression keeps them too.
  const std::string deflated = (dir / "deflated.tif").string();
  std::string reason;
  ASSERT_TRUE(PgConvertTIFFPages(in, deflated, [](TIOParams& p) { p.TIFF_Compression = ioTIFF_DEFLATE; }, reason))
      << reason;
  for (int k = 0; k < 4; ++k) {
    TPgImageIO io;
    // Asks for the stored pixel format; the rows are compared byte for byte, so a page converted
    // on loading would fail.
    io.SetNativePixelFormat(true);
    io.Params().SetImageIndex(k);
    io.LoadFromFileTIFF(deflated);
    TPgBitmap want;
    Fill(want, pages[k].Format, k);
    // This must hold before the rows are compared, since their length is worked out from the
    // expected format.
    ASSERT_EQ(io.Bitmap()->PixelFormat(), pages[k].Format) << k;
    EXPECT_EQ(io.Params().TIFF_SampleFormat, pages[k].SampleFormat) << k;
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
    // Four quarter turns take the page from 11 x 6 through 6 x 11 and back to its first state, so
    // the expected bytes stay those of Fill although SetImage has replaced the page.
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
    // Pages 0 and 1 share pg16g, so this value alone tells signed grey from unsigned.
    EXPECT_EQ(io.Params().TIFF_SampleFormat, pages[k].SampleFormat) << k;
    EXPECT_EQ(io.Params().TIFF_Compression, ioTIFF_LZW) << k;
    for (int y = 0; y < want.Height(); ++y)
      ASSERT_EQ(std::memcmp(got.Scanline(y), want.Scanline(y), size_t(11) * kPixelFormatBits[pages[k].Format] / 8), 0)
          << "page " << k << " row " << y;
  }
  fs::remove_all(dir);
}

}  // namespace

#if __has_include(<tiffio.h>)
#include <tiffio.h>

namespace {

// Samples must equal the colour samples of Photometric plus the size of Extra: grey with 5 samples
// has 4 extra, RGB with 5 has 2.
struct TStoredPage {
  uint16_t Photometric, Samples;
  std::vector<uint16_t> Extra;  // ExtraSamples
  bool OpaqueLast;              // the last sample is full everywhere
};

// One 8-bit LZW page each, written by libtiff.
bool WritePages(const std::string& Path, const std::vector<TStoredPage>& Pages) {
  TIFF* t = TIFFOpen(Path.c_str(), "w");
  if (t == nullptr) return false;
  constexpr uint32_t w = 9, h = 5;
  // Once a write fails ok stays false: no more rows or directories are written, and the function
  // still reaches TIFFClose.
  bool ok = true;
  for (const TStoredPage& p : Pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.Samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.Photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(p.Extra.size()), p.Extra.data());
    std::vector<uint8_t> row(size_t(w) * p.Samples);
    for (uint32_t y = 0; y < h && ok; ++y) {
      // With OpaqueLast and 4 samples, bytes 3, 7, 11 and so on become 255; the others follow the
      // pattern, such as 2 * 29 + 53 = 111 for byte 2 of row 1.
      for (size_t i = 0; i < row.size(); ++i)
        row[i] = p.OpaqueLast && i % p.Samples == p.Samples - 1u ? 255 : uint8_t(i * 29 + y * 53);
      ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    // TIFFWriteDirectory ends the page and starts an empty one, which is why the tags are set anew
    // for each page.
    ok = ok && TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return ok;
}

// Gives 0 when the file or the page cannot be opened, a count no page here has; a missing tag
// reads as its default, 1.
uint16_t SamplesOf(const std::string& Path, int Page) {
  TIFF* t = TIFFOpen(Path.c_str(), "r");
  uint16_t n = 0;
  if (t != nullptr && TIFFSetDirectory(t, tdir_t(Page))) TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &n);
  if (t != nullptr) TIFFClose(t);
  return n;
}

// A page encoded again keeps the samples an image holds (an alpha sample,
// opaque or not); the samples it cannot hold are dropped with a warning
// for that page, once; pages copied as stored keep every sample and warn
// of nothing.
TEST(DocumentSamples, SamplesAnImageCannotHoldAreDroppedWithAWarning) {
  const fs::path dir = fs::temp_directory_path() / ("pg-document-extra-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.tif").string(), out = (dir / "out.tif").string();
  TIFFSetWarningHandler(nullptr);
  // The pages are grey with four samples that are not alpha, RGB with an opaque alpha, grey with
  // an opaque alpha, and RGB with an alpha and one other sample.
  ASSERT_TRUE(WritePages(in, {{PHOTOMETRIC_MINISBLACK, 5, {0, 0, 0, 0}, false},
                              {PHOTOMETRIC_RGB, 4, {EXTRASAMPLE_UNASSALPHA}, true},
                              {PHOTOMETRIC_MINISBLACK, 2, {EXTRASAMPLE_ASSOCALPHA}, true},
                              {PHOTOMETRIC_RGB, 5, {EXTRASAMPLE_UNASSALPHA, 0}, false}}));
  const std::vector<std::string> dropped = {
      "page 0: 4 extra samples of the stored page not kept (an image holds its colour and one alpha sample)",
      "page 3: 1 extra sample of the stored page not kept (an image holds its colour and one alpha sample)"};
  TPgThumbList doc;
  ASSERT_TRUE(doc.MIO().LoadFromFile(in, false));
  ASSERT_EQ(doc.ImageCount(), 4);
  doc.MIO().SaveToFile(out, ioTIFF, false);
  ASSERT_FALSE(doc.MIO().Aborting());
  EXPECT_TRUE(doc.MIO().Warnings().empty());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(SamplesOf(out, k), SamplesOf(in, k)) << "copied page " << k;

  // SetImage replaces each page with equal pixels, so the next save has to encode it from its
  // image instead of copying it.
  for (int k = 0; k < 4; ++k) {
    TPgBitmap b;
    doc.CopyToPgBitmap(k, b);
    for (int t = 0; t < 4; ++t) ASSERT_TRUE(PgRotateQuarter(b, 1));
    doc.SetImage(k, &b);
  }
  doc.MIO().SaveToFile(out, ioTIFF, false);
  ASSERT_FALSE(doc.MIO().Aborting());
  EXPECT_EQ(doc.MIO().Warnings(), dropped);
  // Page 0 keeps its grey alone and page 3 loses just the sample after its alpha; pages 1 and 2
  // keep their alpha although it is opaque.
  const uint16_t want[] = {1, 4, 2, 4};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(SamplesOf(out, k), want[k]) << "encoded page " << k;
  // The saved pages hold what their images hold: nothing more to say.
  doc.MIO().SaveToFile(out, ioTIFF, false);
  ASSERT_FALSE(doc.MIO().Aborting());
  EXPECT_TRUE(doc.MIO().Warnings().empty());

  // A conversion encodes every page again: the same samples, the same lines.
  std::string reason;
  // The conversion reads the input file, which still has the samples the document dropped, so both
  // warnings are due again.
  TPgConvertReport report;
  ASSERT_TRUE(PgConvertTIFFPages(in, out, [](TIOParams& p) { p.TIFF_Compression = ioTIFF_DEFLATE; }, reason,
                                 &report))
      << reason;
  EXPECT_EQ(report.Warnings, dropped);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(SamplesOf(out, k), want[k]) << "converted page " << k;
  fs::remove_all(dir);
}

}  // namespace
#endif
