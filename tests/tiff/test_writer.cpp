// The TIFF page writer: every pixel format through every lossless
// compression read back exactly by libtiff and by our reader, fax pages,
// JPEG pages within a bound, and what the writer decides (and writes back
// into the record) for requests the image cannot satisfy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "image/convert.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/tiff_types.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;
using namespace wtest;

namespace {

// One row of the round-trip table. Entries built from four values keep FillOrder 1; a fifth value
// changes it.
struct TRoundTrip {
  TPgPixelFormat Format;
  TIOTIFFCompression Compression;
  int W, H;
  int FillOrder = 1;
};

// Builds the test name suffix, which gtest requires to be unique and made of letters, digits and
// underscores. The "_lsb" ending is needed because each fax compression has two 59x71 cases that
// differ only in fill order.
std::string Name(const TRoundTrip& c) {
  return std::string(PixelFormatName(c.Format)) + "_" + TIFFCompressionName(c.Compression) + "_" +
         std::to_string(c.W) + "x" + std::to_string(c.H) + (c.FillOrder == 2 ? "_lsb" : "");
}

// Builds 89 cases: 9 formats by 4 compressions by 2 sizes is 72, 4 fax compressions with 4 shapes
// each add 16, and the single ioTIFF_DEFLATE case is the last.
std::vector<TRoundTrip> RoundTrips() {
  std::vector<TRoundTrip> v;
  const TPgPixelFormat formats[] = {pg1g, pg8p, pg8g, pg16g, pg24RGB, pg32f, pgCMYK, pg48RGB, pgCIELab};
  const TIOTIFFCompression lossless[] = {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW, ioTIFF_ZIP};
  // 59 is not a multiple of 8, so a one-bit row fills 7 bytes and leaves 3 bits in an eighth; 1x1
  // is the smallest page possible.
  const int sizes[][2] = {{59, 71}, {1, 1}};
  for (TPgPixelFormat f : formats)
    for (TIOTIFFCompression c : lossless)
      for (const auto& s : sizes) v.push_back({f, c, s[0], s[1]});
  // Fax pages, also across a byte boundary and with the other bit order.
  for (TIOTIFFCompression c : {ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX}) {
    for (const auto& s : sizes) v.push_back({pg1g, c, s[0], s[1]});
    // 256 one-bit pixels fill exactly 32 bytes, so these rows end on a byte boundary and have no
    // partial last byte.
    v.push_back({pg1g, c, 256, 4});
    v.push_back({pg1g, c, 59, 71, 2});
  }
  v.push_back({pg8g, ioTIFF_DEFLATE, 59, 71});
  return v;
}

class TiffWriterRoundTrip : public testing::TestWithParam<TRoundTrip> {};

TEST_P(TiffWriterRoundTrip, LosslessPagesReadBackExactlyWithLibtiffAndOurReader) {
  const TRoundTrip& c = GetParam();
  // The last argument depends on width and compression but not on fill order, so both 59x71 cases
  // of a fax compression ask MakeImage for the same picture.
  auto img = MakeImage(c.Format, c.W, c.H, uint32_t(c.W * 7 + c.Compression));
  TIOParams p = ParamsFor(c.Format, c.Compression);
  p.TIFF_FillOrder = c.FillOrder;
  TWriteResult r = WriteNew(img.get(), p);
  ASSERT_EQ(r.Pages, 1);
  ASSERT_FALSE(r.Aborted);

  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  ASSERT_TRUE(ours.Ok);
  ASSERT_EQ(ours.Bitmap.Width(), c.W);
  ASSERT_EQ(ours.Bitmap.Height(), c.H);
#ifdef PG_HAVE_LIBTIFF
  // Messages left by earlier work are taken here and dropped, so that the check after decoding
  // sees only what this page caused.
  TakeLibtiffMessages();
  TLibtiff lt(r.Bytes);
  ASSERT_NE(lt.Tif(), nullptr);
  const auto px = lt.Pixels();
  // The size must be asserted before the loop below, which indexes px by row and column without a
  // further check.
  ASSERT_EQ(px.size(), size_t(c.W) * size_t(c.H));
  EXPECT_EQ(TakeLibtiffMessages(), "");
#endif
  for (int y = 0; y < c.H; ++y)
    for (int x = 0; x < c.W; ++x) {
      // Taken from the source image after the write, and the common reference for both readers.
      const auto want = SourcePixel(*img, x, y);
#ifdef PG_HAVE_LIBTIFF
      ASSERT_EQ(px[size_t(y) * c.W + x], want) << "libtiff at " << x << "," << y;
#endif
      if (c.Format == pgCIELab) {
        // Our reader turns L*a*b* pages into colour.
        const TRGB a = ours.Bitmap.Pixels(x, y), b = PgCIELab2RGB(img->Pixels_pgCIELab(x, y));
        // The bound is on the sum over the three channels, as the conversion to colour rounds: an
        // error of 1 in each channel passes, an error of 2 in two channels (sum 4) fails.
        ASSERT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 3) << x << "," << y;
      } else {
        ASSERT_EQ(SourcePixel(ours.Bitmap, x, y), want) << "ours at " << x << "," << y;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TiffWriterRoundTrip, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<TRoundTrip>& i) { return Name(i.param); });

TEST(TiffWriterRoundTrip, LZWColourRowsAreDifferencedAndSayWhichPredictor) {
  for (TPgPixelFormat f : {pg24RGB, pgCIELab, pg8g, pgCMYK}) {
    auto img = MakeImage(f, 33, 9);
    TIOParams p = ParamsFor(f, ioTIFF_LZW);
    TWriteResult r = WriteNew(img.get(), p);
    const auto pages = WalkPages(r.Bytes);
    ASSERT_EQ(pages.size(), 1u);
    // Only the two formats with three 8-bit channels are expected to be differenced (Predictor 2).
    // For grey and CMYK the expected list is empty, which means the tag is absent, not that it
    // holds 1.
    const bool colour3 = f == pg24RGB || f == pgCIELab;
    EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::Predictor), colour3 ? std::vector<uint32_t>{2} : std::vector<uint32_t>{})
        << PixelFormatName(f);
  }
}

// ---- Fax page of a real size ---------------------------------------------------

TEST(TiffWriterFax, A4PageInGroup4HasTheFaxTagsAndTwoStrips) {
  // A4 at 300 dots per inch. A row has 2480 / 8 = 310 bytes of pixels, padded to 312 in memory.
  auto img = MakeImage(pg1g, 2480, 3508, 5);
  TIOParams p = ParamsFor(pg1g, ioTIFF_G4FAX);
  TWriteResult r = WriteNew(img.get(), p);
  ASSERT_EQ(r.Pages, 1);
  const auto pages = WalkPages(r.Bytes);
  ASSERT_EQ(pages.size(), 1u);
  const TPageInfo& pg = pages[0];
  // Returns every value of a tag, so comparing with a list of one element also checks that the tag
  // holds just one value.
  auto one = [&](uint16_t t) { return pg.Values(r.Bytes, t); };
  // 4 is the TIFF code for Group 4, and the photometric value 0 checked next means that white is
  // stored as 0.
  EXPECT_EQ(one(tifftag::Compression), std::vector<uint32_t>{4});
  EXPECT_EQ(one(tifftag::PhotometricInterpretation), std::vector<uint32_t>{0});
  EXPECT_EQ(one(tifftag::FillOrder), std::vector<uint32_t>{1});
  EXPECT_EQ(one(tifftag::PlanarConfiguration), std::vector<uint32_t>{1});
  EXPECT_EQ(one(tifftag::CleanFaxData), std::vector<uint32_t>{0});
  EXPECT_EQ(one(tifftag::T6Options), std::vector<uint32_t>{0});
  EXPECT_EQ(one(tifftag::SamplesPerPixel), std::vector<uint32_t>{1});
  EXPECT_EQ(one(tifftag::BitsPerSample), std::vector<uint32_t>{1});
  // 312 bytes a row: 3508 * 312 / 524288 = 2 strips of 1754 rows.
  EXPECT_EQ(one(tifftag::RowsPerStrip), std::vector<uint32_t>{1754});
  EXPECT_EQ(one(tifftag::StripOffsets).size(), 2u);
  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  ASSERT_TRUE(ours.Ok);
  // Only the 310 bytes that hold pixels are compared; the 2 padding bytes at the end of a 312-byte
  // row may differ.
  for (int y = 0; y < img->Height(); ++y)
    ASSERT_EQ(std::memcmp(ours.Bitmap.Scanline(y), img->Scanline(y), 310), 0) << "row " << y;
#ifdef PG_HAVE_LIBTIFF
  TLibtiff lt(r.Bytes);
  const auto px = lt.Pixels();
  ASSERT_EQ(px.size(), size_t(2480) * 3508);
  // Checks 37 sampled rows, 0 to 3492 in steps of 97. Rows from 1843 on lie in the second strip,
  // so both strips are covered.
  for (int y = 0; y < 3508; y += 97)
    for (int x = 0; x < 2480; ++x) ASSERT_EQ(px[size_t(y) * 2480 + x], SourcePixel(*img, x, y)) << x << "," << y;
#endif
  // Uncompressed, the same page keeps its rows as in memory, 1 = white.
  TIOParams u = ParamsFor(pg1g, ioTIFF_UNCOMPRESSED);
  TWriteResult ru = WriteNew(img.get(), u);
  const auto pu = WalkPages(ru.Bytes);
  EXPECT_EQ(pu[0].Values(ru.Bytes, tifftag::PhotometricInterpretation), std::vector<uint32_t>{1});
  // The uncompressed page must leave FillOrder out altogether, while the fax page above states it
  // as 1.
  EXPECT_EQ(pu[0].Find(tifftag::FillOrder), nullptr);
  const uint32_t first = pu[0].Values(ru.Bytes, tifftag::StripOffsets)[0];
  // The stored bytes are compared directly with memory, without any reader in between, so an
  // inverted or bit-reversed row would show here. Only the first row is compared.
  EXPECT_EQ(std::memcmp(ru.Bytes.data() + first, img->Scanline(0), 310), 0);
}

// ---- JPEG pages ------------------------------------------------------------------

std::unique_ptr<TPgBitmap> Smooth(int W, int H) {
  // Gentle gradients that JPEG reproduces closely. At 59x71 the channels stay in range: red ends
  // at 40 + 58 * 3 = 214, green at 200 - 70 * 2 = 60, blue at 90 + 128 = 218. From column 72 red
  // would reach 256 and wrap to 0, and green would wrap from row 101; such sharp edges could break
  // the error bounds.
  auto b = std::make_unique<TPgBitmap>(W, H, pg24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      b->SetPixels_pg24RGB(x, y, CreateTRGB(uint8_t(40 + x * 3), uint8_t(200 - y * 2), uint8_t(90 + (x + y))));
  return b;
}

// One JPEG request and what the page must then say. Photometric and Samples are expected tag
// values, not part of the request.
struct TJpegCase {
  TIOTIFFCompression Compression;
  TIOJPEGColorspace Space;
  uint32_t Photometric;
  uint32_t Samples;
  /// TIFF_StripCount asked for (0: the writer's choice, one strip here) and
  /// the strips written: whole MCU rows each, the last taking the rest.
  int StripCount = 0;
  // A value above 1 also makes the test expect a JPEGTables tag.
  uint32_t Strips = 1;
};

class TiffWriterJpeg : public testing::TestWithParam<TJpegCase> {};

// Mean absolute error per channel against the source, and the largest.
void ExpectClose(const TPgBitmap& Src, const std::function<TRGB(int, int)>& Got, bool Grey) {
  // Gathers one error per channel and pixel. For 59x71 that is 4189 * 3 = 12567 errors, so a sum
  // up to 37701 stays within the mean of 3.
  double sum = 0;
  int worst = 0;
  for (int y = 0; y < Src.Height(); ++y)
    for (int x = 0; x < Src.Width(); ++x) {
      TRGB s = Src.Pixels(x, y), g = Got(x, y);
      // A grey page cannot be compared with the coloured source directly, so the source is reduced
      // to luma first. The top left pixel of Smooth, (40, 200, 90), gives 11.96 + 117.4 + 10.26 =
      // 139.62, rounded to 140.
      if (Grey) {
        // libjpeg's own grey: the luma of ITU-R BT.601.
        const uint8_t v = uint8_t(std::lround(0.299 * s.r + 0.587 * s.g + 0.114 * s.b));
        // The level goes into all three channels, so the loop and the division by 3 below hold for
        // grey as well.
        s = TRGB{v, v, v};
      }
      const int d[3] = {std::abs(s.r - g.r), std::abs(s.g - g.g), std::abs(s.b - g.b)};
      // The comma joins both updates into the one loop body; as two statements without braces, the
      // second would fall outside the loop and e would be unknown there.
      for (int e : d) sum += e, worst = std::max(worst, e);
    }
  const double mean = sum / (3.0 * Src.Width() * Src.Height());
  // The mean catches a shift over the whole page, the largest error a single bad block that the
  // mean would hide. Neither check stops the test, so both figures are reported.
  EXPECT_LE(mean, 3.0);
  EXPECT_LE(worst, 24);
}

TEST_P(TiffWriterJpeg, PagesDecodeWithinABoundOfTheSource) {
  const TJpegCase& c = GetParam();
  // Neither side is a multiple of 8 or 16, so the blocks at the right and bottom edges are only
  // partly filled.
  auto img = Smooth(59, 71);
  TIOParams p = ParamsFor(pg24RGB, c.Compression);
  p.TIFF_JPEGColorSpace = c.Space;
  p.TIFF_StripCount = c.StripCount;
  TWriteResult r = WriteNew(img.get(), p);
  ASSERT_EQ(r.Pages, 1);
  const auto pages = WalkPages(r.Bytes);
  // Three strips asked for give 24 + 24 + 23 rows without chroma subsampling. With 16-row strips,
  // 4 * 16 + 7 = 71 makes it five.
  EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::StripOffsets).size(), c.Strips);
  // Strips beside one tables stream; a single strip is a complete stream.
  EXPECT_EQ(pages[0].Find(tifftag::JPEGTables) != nullptr, c.Strips > 1);
  EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::PhotometricInterpretation), std::vector<uint32_t>{c.Photometric});
  EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::SamplesPerPixel), std::vector<uint32_t>{c.Samples});
  // BitsPerSample must list one 8 for each sample, as {8, 8, 8, 8} for CMYK.
  EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::BitsPerSample), std::vector<uint32_t>(c.Samples, 8));
  // The writer may change the record, so this shows that the JPEG request was met and not replaced
  // by another compression.
  EXPECT_EQ(p.TIFF_Compression, c.Compression);
  const bool grey = c.Space == ioJPEG_GRAYLEV;
  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  ASSERT_TRUE(ours.Ok);
  ExpectClose(*img, [&](int x, int y) { return ours.Bitmap.Pixels(x, y); }, grey);
#ifdef PG_HAVE_LIBTIFF
  // libtiff rebuilds old-style JPEG streams as YCbCr: its RGB pages are
  // compared with our reader only.
  if (c.Compression == ioTIFF_OLDJPEG && c.Space != ioJPEG_YCbCr) return;
  TakeLibtiffMessages();
  TLibtiff lt(r.Bytes);
  const auto rgba = lt.RGBA();
  // gtest evaluates the streamed text only when the assertion fails, so on success the messages
  // are still there for the check further down.
  ASSERT_EQ(rgba.size(), size_t(59 * 71)) << TakeLibtiffMessages();
  ExpectClose(*img, [&](int x, int y) {
    // The raster is read as rows from the top, 59 values each. The TIFFGet macros pick the
    // channels out of the packed value.
    const uint32_t v = rgba[size_t(y) * 59 + x];
    return CreateTRGB(uint8_t(TIFFGetR(v)), uint8_t(TIFFGetG(v)), uint8_t(TIFFGetB(v)));
  }, grey);
  // libtiff warns about every old-style JPEG page, whatever it holds.
  if (c.Compression == ioTIFF_OLDJPEG) return;
  EXPECT_EQ(TakeLibtiffMessages(), "");
  // Every strip decoded on its own, as tiffinfo -D does.
  EXPECT_EQ(TiffInfoStderr(r.Bytes), "");
#endif
}

// 71 rows in 3 strips: 24 rows each, 16 (two chroma rows per MCU row) for
// YCbCr.
INSTANTIATE_TEST_SUITE_P(
    Spaces, TiffWriterJpeg,
    testing::Values(TJpegCase{ioTIFF_JPEG, ioJPEG_YCbCr, 6, 3}, TJpegCase{ioTIFF_JPEG, ioJPEG_RGB, 2, 3},
                    TJpegCase{ioTIFF_JPEG, ioJPEG_GRAYLEV, 1, 1}, TJpegCase{ioTIFF_JPEG, ioJPEG_CMYK, 5, 4},
                    TJpegCase{ioTIFF_JPEG, ioJPEG_YCbCrK, 2, 3}, TJpegCase{ioTIFF_OLDJPEG, ioJPEG_YCbCr, 6, 3},
                    TJpegCase{ioTIFF_OLDJPEG, ioJPEG_RGB, 2, 3}, TJpegCase{ioTIFF_JPEG, ioJPEG_YCbCr, 6, 3, 3, 5},
                    TJpegCase{ioTIFF_JPEG, ioJPEG_RGB, 2, 3, 3, 3}, TJpegCase{ioTIFF_JPEG, ioJPEG_GRAYLEV, 1, 1, 3, 3},
                    TJpegCase{ioTIFF_JPEG, ioJPEG_CMYK, 5, 4, 3, 3}));

TEST(TiffWriterJpeg, YCCKRequestIsStoredAsAnRGBStream) {
  auto img = Smooth(16, 16);
  TIOParams p = ParamsFor(pg24RGB, ioTIFF_JPEG);
  p.TIFF_JPEGColorSpace = ioJPEG_YCbCrK;
  TWriteResult r = WriteNew(img.get(), p);
  const auto pages = WalkPages(r.Bytes);
  // The search starts at the strip, so equal bytes earlier in the file cannot be mistaken for the
  // marker.
  const uint32_t at = pages[0].Values(r.Bytes, tifftag::StripOffsets)[0];
  // The Adobe marker of an RGB stream says "no transform" (0).
  const std::vector<uint8_t> adobe = {0xFF, 0xEE};
  auto it = std::search(r.Bytes.begin() + at, r.Bytes.end(), adobe.begin(), adobe.end());
  ASSERT_NE(it, r.Bytes.end());
  // Skips 2 marker bytes, 2 length bytes and 11 bytes of the segment ("Adobe" 5, version 2, two
  // flag words 4) to reach the transform byte.
  EXPECT_EQ(*(it + 2 + 2 + 11), 0);
  // The record keeps the colour space asked for although the stream holds RGB.
  EXPECT_EQ(p.TIFF_JPEGColorSpace, ioJPEG_YCbCrK);
}

// ---- Decisions ---------------------------------------------------------------------

struct TDecision {
  const char* Name;
  TPgPixelFormat Format;
  // Fills the request and may also repaint the image or give it alpha; it runs before the page is
  // written.
  std::function<void(TIOParams&, TPgBitmap&)> Setup;
  // The tag values expected in the file, in TIFF's own numbering. The expected record below uses
  // the enumerations instead and may disagree with them.
  uint32_t Compression, Photometric;
  // Its length is also the expected SamplesPerPixel tag, alpha included. SPP below leaves alpha
  // out: a colour page with alpha has {8, 8, 8, 8} here and SPP 3.
  std::vector<uint32_t> Bits;
  uint32_t Predictor;     // 0: no Predictor tag
  uint32_t ExtraSamples;  // 0: no ExtraSamples tag
  // The record afterwards.
  int32_t BPS, SPP;
  TIOTIFFPhotometInterpret P;
  TIOTIFFCompression C;
};

// Sets just these four fields; the others, such as the JPEG colour space, keep what the record had
// before.
void Request(TIOParams& p, int bps, int spp, TIOTIFFPhotometInterpret ph, TIOTIFFCompression c) {
  p.BitsPerSample = bps;
  p.SamplesPerPixel = spp;
  p.TIFF_PhotometInterpret = ph;
  p.TIFF_Compression = c;
}

// Two pixels of three get the red, the rest the blue. Their lumas are about 81 and 28, both below
// the middle of the range, so a fixed threshold at 128 would turn the whole image black.
void TwoColours(TPgBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      b.SetPixels_pg24RGB(x, y, (x + y) % 3 ? CreateTRGB(200, 30, 30) : CreateTRGB(20, 20, 90));
}

// Alpha rises with the column from 0 at the origin. In the 24x10 images it ends at 23 * 9 + 9 =
// 216, so no pixel is fully opaque and nothing wraps.
void PartialAlpha(TPgBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetAlpha(x, y, uint8_t(x * 9 + y));
}

// A request that cannot be met shows in the file but not always in the record. Colour asked for G4
// is stored with compression 1 while the record still says G4; a palette asked for G4 is stored
// the same way, yet its record changes to uncompressed.
const TDecision kDecisions[] = {
    {"ColourAskedForG4IsUncompressedRGBAndKeepsTheRequest", pg24RGB,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 3, ioTIFF_RGB, ioTIFF_G4FAX); }, 1, 2, {8, 8, 8}, 0, 0, 8, 3,
     ioTIFF_RGB, ioTIFF_G4FAX},
    {"GreyAskedForG4IsUncompressedGrey", pg8g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 1, ioTIFF_BLACKISZERO, ioTIFF_G4FAX); }, 1, 1, {8}, 0, 0, 8, 1,
     ioTIFF_BLACKISZERO, ioTIFF_G4FAX},
    {"ColourAskedForOneBitIsABilevelG4Page", pg24RGB,
     [](TIOParams& p, TPgBitmap& b) {
       Request(p, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_G4FAX);
       TwoColours(b);
     },
     4, 0, {1}, 0, 0, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_G4FAX},
    {"ColourAskedForFourBitsWithLZWIsAPaletteWithoutPredictor", pg24RGB,
     [](TIOParams& p, TPgBitmap&) { Request(p, 4, 1, ioTIFF_RGB, ioTIFF_LZW); }, 5, 3, {4}, 0, 0, 4, 1,
     ioTIFF_RGBPALETTE, ioTIFF_LZW},
    {"PaletteAskedForG4IsUncompressedAndTheRecordSaysSo", pg24RGB,
     [](TIOParams& p, TPgBitmap&) { Request(p, 4, 1, ioTIFF_RGB, ioTIFF_G4FAX); }, 1, 3, {4}, 0, 0, 4, 1,
     ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED},
    {"ColourWithLZWIsDifferenced", pg24RGB,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 3, ioTIFF_RGB, ioTIFF_LZW); }, 5, 2, {8, 8, 8}, 2, 0, 8, 3,
     ioTIFF_RGB, ioTIFF_LZW},
    {"PartlyTransparentColourWithLZWCarriesUnassociatedAlpha", pg24RGB,
     [](TIOParams& p, TPgBitmap& b) {
       // The request equals that of the opaque LZW case above. Alpha alone adds the fourth sample,
       // marks it with ExtraSamples 2 (unassociated) and removes the Predictor tag.
       Request(p, 8, 3, ioTIFF_RGB, ioTIFF_LZW);
       PartialAlpha(b);
     },
     5, 2, {8, 8, 8, 8}, 0, 2, 8, 3, ioTIFF_RGB, ioTIFF_LZW},
    {"FullyOpaqueAlphaIsNotStored", pg24RGB,
     [](TIOParams& p, TPgBitmap& b) {
       Request(p, 8, 3, ioTIFF_RGB, ioTIFF_PACKBITS);
       // An alpha plane exists here but is 255 throughout, so three samples are expected and no
       // ExtraSamples tag.
       b.AlphaChannel()->Fill(255);
     },
     32773, 2, {8, 8, 8}, 0, 0, 8, 3, ioTIFF_RGB, ioTIFF_PACKBITS},
    {"DeflateCarriesAlphaAsTheOtherLosslessCoders", pg24RGB,
     [](TIOParams& p, TPgBitmap& b) {
       Request(p, 8, 3, ioTIFF_RGB, ioTIFF_ZIP);
       PartialAlpha(b);
     },
     32946, 2, {8, 8, 8, 8}, 0, 2, 8, 3, ioTIFF_RGB, ioTIFF_ZIP},
    {"GreyWithAlphaKeepsOneColourSampleAndItsCompression", pg24RGB,
     [](TIOParams& p, TPgBitmap& b) {
       // Two samples are asked for and two are stored, but the record comes back with SPP 1, since
       // alpha is not counted there.
       Request(p, 8, 2, ioTIFF_BLACKISZERO, ioTIFF_LZW);
       for (int y = 0; y < b.Height(); ++y)
         for (int x = 0; x < b.Width(); ++x) b.SetPixels_pg24RGB(x, y, CreateTRGB(uint8_t(x * 9), uint8_t(x * 9), uint8_t(x * 9)));
       PartialAlpha(b);
     },
     5, 1, {8, 8}, 0, 2, 8, 1, ioTIFF_BLACKISZERO, ioTIFF_LZW},
    {"WhiteIsZeroBilevelStaysWhiteIsZero", pg1g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 1, 1, ioTIFF_WHITEISZERO, ioTIFF_PACKBITS); }, 32773, 0, {1}, 0, 0, 1,
     1, ioTIFF_WHITEISZERO, ioTIFF_PACKBITS},
    {"JPEGOnAPaletteImageIsAnUncompressedPalette", pg8p,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_JPEG); }, 1, 3, {8}, 0, 0, 8, 1,
     ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED},
    {"OneSampleImageWithColourDefaultsIsStoredAsGrey", pg16g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED); }, 1, 1, {16}, 0, 0, 16, 1,
     ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED},
    {"OneBitImageWithColourDefaultsIsStoredInColour", pg1g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED); }, 1, 2, {8, 8, 8}, 0, 0, 8,
     3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED},
    {"OneBitImageAskedForAOneBitPaletteIsBilevel", pg1g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 1, 1, ioTIFF_RGBPALETTE, ioTIFF_G3FAX2D); }, 3, 0, {1}, 0, 0, 1, 1,
     ioTIFF_BLACKISZERO, ioTIFF_G3FAX2D},
    {"GreyOneBitRequestInRGBIsThresholded", pg8g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 1, 1, ioTIFF_RGB, ioTIFF_CCITT1D); }, 2, 0, {1}, 0, 0, 1, 1,
     ioTIFF_BLACKISZERO, ioTIFF_CCITT1D},
    {"FourBitGreyKeepsTheHighBits", pg8g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 4, 1, ioTIFF_BLACKISZERO, ioTIFF_PACKBITS); }, 32773, 1, {4}, 0, 0, 4,
     1, ioTIFF_BLACKISZERO, ioTIFF_PACKBITS},
    {"RGBAImageIsColourWithAlpha", pg32RGB,
     [](TIOParams& p, TPgBitmap& b) {
       Request(p, 8, 4, ioTIFF_RGB, ioTIFF_UNCOMPRESSED);
       b.SetAlphaLocation(iaRGBA);
       // The fourth byte of each pixel is its alpha. Only column 3 is below 255, which must be
       // enough for alpha to be stored.
       for (int y = 0; y < b.Height(); ++y)
         for (int x = 0; x < b.Width(); ++x) b.Scanline(y)[4 * x + 3] = uint8_t(x == 3 ? 7 : 255);
     },
     1, 2, {8, 8, 8, 8}, 0, 2, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED},
    {"CMYKWithLZWHasNoPredictor", pgCMYK,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 4, ioTIFF_CMYK, ioTIFF_LZW); }, 5, 5, {8, 8, 8, 8}, 0, 0, 8, 4,
     ioTIFF_CMYK, ioTIFF_LZW},
    {"ColourAskedForCMYKIsConverted", pg24RGB,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 3, ioTIFF_CMYK, ioTIFF_UNCOMPRESSED); }, 1, 5, {8, 8, 8, 8}, 0, 0,
     8, 4, ioTIFF_CMYK, ioTIFF_UNCOMPRESSED},
    {"DeepColourAskedForSixteenBitsIsEightBitRGB", pg24RGB,
     [](TIOParams& p, TPgBitmap&) { Request(p, 16, 3, ioTIFF_RGB, ioTIFF_LZW); }, 5, 2, {8, 8, 8}, 2, 0, 8, 3,
     ioTIFF_RGB, ioTIFF_LZW},
    {"GreyJPEGStaysOneSampleWhateverTheColourSpace", pg8g,
     [](TIOParams& p, TPgBitmap&) { Request(p, 8, 1, ioTIFF_BLACKISZERO, ioTIFF_JPEG); }, 7, 1, {8}, 0, 0, 8, 1,
     ioTIFF_BLACKISZERO, ioTIFF_JPEG},
    {"OneBitImageAskedForJPEGIsAGreyJPEG", pg1g,
     [](TIOParams& p, TPgBitmap&) {
       // One bit is asked for, but this JPEG page holds 8-bit samples; the record must come back
       // with 8.
       Request(p, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_JPEG);
       p.TIFF_JPEGColorSpace = ioJPEG_GRAYLEV;
     },
     7, 1, {8}, 0, 0, 8, 1, ioTIFF_BLACKISZERO, ioTIFF_JPEG},
};

class TiffWriterDecision : public testing::TestWithParam<TDecision> {};

TEST_P(TiffWriterDecision, StoredLayoutAndRecordAfterwards) {
  const TDecision& d = GetParam();
  auto img = MakeImage(d.Format, 24, 10, 3);
  TIOParams p;
  // Must come before the write: the writer reads this record and image, and then changes the
  // record that is checked below.
  d.Setup(p, *img);
  TWriteResult r = WriteNew(img.get(), p);
  ASSERT_EQ(r.Pages, 1);
  const auto pages = WalkPages(r.Bytes);
  ASSERT_EQ(pages.size(), 1u);
  const TPageInfo& pg = pages[0];
  EXPECT_EQ(pg.Values(r.Bytes, tifftag::Compression), std::vector<uint32_t>{d.Compression});
  EXPECT_EQ(pg.Values(r.Bytes, tifftag::PhotometricInterpretation), std::vector<uint32_t>{d.Photometric});
  EXPECT_EQ(pg.Values(r.Bytes, tifftag::BitsPerSample), d.Bits);
  EXPECT_EQ(pg.Values(r.Bytes, tifftag::SamplesPerPixel), std::vector<uint32_t>{uint32_t(d.Bits.size())});
  EXPECT_EQ(pg.Values(r.Bytes, tifftag::Predictor), d.Predictor ? std::vector<uint32_t>{d.Predictor} : std::vector<uint32_t>{});
  EXPECT_EQ(pg.Values(r.Bytes, tifftag::ExtraSamples),
            d.ExtraSamples ? std::vector<uint32_t>{d.ExtraSamples} : std::vector<uint32_t>{});
  // A palette has 2^bits entries of three values each: 3 << 4 = 48 for four bits, 3 << 8 = 768 for
  // eight.
  if (d.Photometric == 3) {
    EXPECT_EQ(pg.Values(r.Bytes, tifftag::ColorMap).size(), size_t(3) << d.Bits[0]);
  }
  EXPECT_EQ(p.BitsPerSample, d.BPS);
  EXPECT_EQ(p.SamplesPerPixel, d.SPP);
  EXPECT_EQ(p.TIFF_PhotometInterpret, d.P);
  EXPECT_EQ(p.TIFF_Compression, d.C);
  // Whatever was decided, both readers take the page without complaint.
  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  EXPECT_TRUE(ours.Ok);
#ifdef PG_HAVE_LIBTIFF
  TakeLibtiffMessages();
  TLibtiff lt(r.Bytes);
  EXPECT_EQ(lt.RGBA().size(), size_t(24 * 10));
  EXPECT_EQ(TakeLibtiffMessages(), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, TiffWriterDecision, testing::ValuesIn(kDecisions),
                         [](const testing::TestParamInfo<TDecision>& i) { return std::string(i.param.Name); });

TEST(TiffWriterDecision, TwoColourImageKeepsItsLighterColourWhiteWhateverTheDither) {
  for (TPgDitherMethod m : {pgOrdered, pgThreshold, pgDithering}) {
    TPgBitmap img(40, 6, pg24RGB);
    TwoColours(img);
    // The dither method belongs to the image, not to the record, so it is set here before the
    // write. The result must be the same for all three.
    img.DefaultDitherMethod = m;
    TIOParams p;
    Request(p, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_G4FAX);
    TWriteResult r = WriteNew(&img, p);
    TOurRead ours;
    ReadOurs(r.Bytes, 0, ours);
    ASSERT_TRUE(ours.Ok);
    // The reddish pixels must come back as 1 and the dark blue ones as 0: (0, 0) is dark, (1, 0)
    // and (2, 0) are light, (3, 0) is dark again.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(ours.Bitmap.Pixels_pg1g(x, y), (x + y) % 3 != 0) << m << " at " << x << "," << y;
  }
}

TEST(TiffWriterDecision, AlphaSamplesAreTheAlphaPlaneAndColoursStayUnmultiplied) {
  auto img = MakeImage(pg24RGB, 21, 5, 9);
  PartialAlpha(*img);
  TIOParams p = ParamsFor(pg24RGB, ioTIFF_LZW);
  TWriteResult r = WriteNew(img.get(), p);
  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  ASSERT_TRUE(ours.Ok);
  ASSERT_TRUE(ours.Mask);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 21; ++x) {
      // Colours must match exactly even where alpha is 0, as at (0, 0); multiplied by alpha, that
      // pixel would have come back black.
      ASSERT_EQ(ours.Bitmap.Pixels(x, y), img->Pixels(x, y));
      ASSERT_EQ(ours.Mask->GetPixel(x, y), img->Alpha(x, y));
    }
#ifdef PG_HAVE_LIBTIFF
  TLibtiff lt(r.Bytes);
  const auto px = lt.Samples();
  ASSERT_EQ(px.size(), size_t(21 * 5 * 4));
  EXPECT_EQ(px[3], img->Alpha(0, 0));
  // Samples are interleaved four to a pixel. Pixel (1, 1) is number 21 + 1 = 22, so its red is at
  // 4 * 22 = 88, just as px[3] above is the alpha of the first pixel.
  EXPECT_EQ(px[4 * 22 + 0], img->Pixels(1, 1).r);
#endif
}

TEST(TiffWriterDecision, PaletteEntriesBeyondTheColoursFoundAreZero) {
  TPgBitmap img(10, 3, pg24RGB);
  const TRGB colours[3] = {CreateTRGB(10, 20, 30), CreateTRGB(200, 100, 50), CreateTRGB(0, 255, 7)};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) img.SetPixels_pg24RGB(x, y, colours[(x + y) % 3]);
  TIOParams p;
  Request(p, 4, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED);
  TWriteResult r = WriteNew(&img, p);
  const auto map = WalkPages(r.Bytes)[0].Values(r.Bytes, tifftag::ColorMap);
  ASSERT_EQ(map.size(), 48u);
  // The map holds 16 reds, then 16 greens, then 16 blues, so entry i is spread over i, 16 + i and
  // 32 + i. The values are unsigned, so a sum of 0 means that all three are 0.
  for (int i = 3; i < 16; ++i) EXPECT_EQ(map[size_t(i)] + map[size_t(16 + i)] + map[size_t(32 + i)], 0u) << i;
  // ColorMap values have 16 bits: multiplying by 257 takes 255 to 65535, and the red 10 of the
  // first colour to 2570.
  EXPECT_EQ(map[0], 10u * 257);
}

TEST(TiffWriterDecision, FourBitGreyStoresTheHighBitsOfEachLevel) {
  auto img = MakeImage(pg8g, 9, 2, 4);
  TIOParams p;
  Request(p, 4, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED);
  TWriteResult r = WriteNew(img.get(), p);
  const auto pages = WalkPages(r.Bytes);
  const uint32_t at = pages[0].Values(r.Bytes, tifftag::StripOffsets)[0];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      // Nine 4-bit pixels take 36 bits, padded to 5 bytes a row. Pixel (8, 1) is in byte 5 + 4 = 9
      // of the strip.
      const uint8_t b = r.Bytes[at + size_t(y) * 5 + size_t(x / 2)];
      // Even columns sit in the high half of the byte, odd ones in the low half. Levels are cut,
      // not rounded: 159 is stored as 9, the same as 144.
      ASSERT_EQ(x % 2 ? b & 15 : b >> 4, img->Pixels_pg8(x, y) >> 4) << x << "," << y;
    }
}

}  // namespace

namespace {

// Every request on every image gives a page both readers take: whatever the
// record asks, the tags written describe the samples written.
TEST(TiffWriterDecision, AnyRequestOnAnyImageGivesAConsistentPage) {
  const TPgPixelFormat formats[] = {pg1g, pg8p, pg8g, pg16g, pg24RGB, pg32f, pgCMYK, pg48RGB, pgCIELab, pg32RGB};
  int checked = 0;
  for (TPgPixelFormat f : formats)
    for (int bps : {1, 4, 8, 16})
      for (int spp : {1, 3})
        for (int ph = 0; ph < kTIFFPhotometCount; ++ph)
          for (int c = 0; c < kTIFFCompressionCount; ++c) {
            auto img = MakeImage(f, 6, 4, uint32_t(bps + spp + ph + c));
            if (f == pg32RGB) img->SetAlphaLocation(iaRGBA);
            TIOParams p;
            // The loop counters are cast straight to the enumerations, so their values must run
            // from 0 without gaps up to the two counts.
            Request(p, bps, spp, TIOTIFFPhotometInterpret(ph), TIOTIFFCompression(c));
            // Names the combination in each failure message, since thousands of cases may share
            // this one test and the first failure ends it.
            const std::string what = std::string(PixelFormatName(f)) + " bps " + std::to_string(bps) + " spp " +
                                     std::to_string(spp) + " " + TIFFPhotometName(TIOTIFFPhotometInterpret(ph)) +
                                     " " + TIFFCompressionName(TIOTIFFCompression(c));
            TWriteResult r = WriteNew(img.get(), p);
            ASSERT_EQ(r.Pages, 1) << what;
            TOurRead ours;
            ReadOurs(r.Bytes, 0, ours);
            ASSERT_TRUE(ours.Ok) << what;
            ASSERT_EQ(ours.Bitmap.Width(), 6) << what;
#ifdef PG_HAVE_LIBTIFF
            TakeLibtiffMessages();
            TLibtiff lt(r.Bytes);
            // libtiff's RGBA reader takes no floats: their samples are read.
            const bool floats = lt.Tif() != nullptr && lt.Tag16(TIFFTAG_SAMPLEFORMAT) == SAMPLEFORMAT_IEEEFP;
            if (floats) {
              // Four entries for each of the 24 pixels.
              ASSERT_EQ(lt.Samples().size(), 24u * 4) << what;
            } else {
              ASSERT_EQ(lt.RGBA().size(), 24u) << what;
            }
            // libtiff warns about every old-style JPEG page; nothing else may come.
            std::istringstream lines(TakeLibtiffMessages());
            // Without messages the loop does not run and the case passes. Otherwise each line on
            // its own must carry the known text.
            for (std::string line; std::getline(lines, line);)
              ASSERT_NE(line.find("old-style JPEG compression mode"), std::string::npos) << what << ": " << line;
#endif
            ++checked;
          }
  // Guards against a combination being skipped: the count is raised only after all checks of a
  // case have passed.
  EXPECT_EQ(checked, 10 * 4 * 2 * kTIFFPhotometCount * kTIFFCompressionCount);
}

}  // namespace
