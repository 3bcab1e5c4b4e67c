// Pages prepared ahead of their place (PrepareTIFFPage, then WriteTIFFPage
// of the prepared page) give the bytes and records of WriteTIFFPage of the
// bitmap, for every kind of page the writer has a path for.
#include <gtest/gtest.h>

#include "tests/tiff/test_writer_util.h"
#include "tiff/write/tiff_file_writer.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;
using namespace wtest;

namespace {

// Writes the same pages twice, once straight from the bitmap and once through a page prepared
// beforehand, and requires both streams to match byte for byte. The parameterised test does this
// with the page functions, one pixel format and compression per case; the plain tests go through
// the file writer and through the failures. Each side has its own image, record and abort flag, so
// what one path does to them can't carry over to the other. A prepared page goes with the record
// it was prepared with and serves for one write, after which it is no longer ready.
struct TPreparedCase {
  const char* Name;
  TPgPixelFormat Format;
  TIOTIFFCompression Compression;
  int StripCount;  // 0: the writer's plan
};

class PreparedPage : public testing::TestWithParam<TPreparedCase> {};

// Three pages (the second of another size, so that offsets move), written
// both ways into one file each.
TEST_P(PreparedPage, WritesTheBytesOfTheDirectPath) {
  const TPreparedCase& c = GetParam();
  const int widths[] = {61, 130, 61};
  TPgMemoryStream direct, prepared;
  std::vector<TIOParams> directParams, preparedParams;
  std::vector<TTIFFPreparedPage> pages(3);
  for (int n = 0; n < 3; ++n) {
    TIOParams p = ParamsFor(c.Format, c.Compression);
    p.TIFF_StripCount = c.StripCount;
    p.TIFF_PageName = "page " + std::to_string(n);
    p.SetImageIndex(n);
    directParams.push_back(p);
    preparedParams.push_back(p);
  }
  for (int n = 0; n < 3; ++n) {
    // The same size and seed on both sides: the byte comparison only means something if the two
    // images hold equal pixels.
    auto image = MakeImage(c.Format, widths[n], 47 + n, uint32_t(n + 1));
    auto copy = MakeImage(c.Format, widths[n], 47 + n, uint32_t(n + 1));
    bool a = false, b = false;
    TProgressRec pa(nullptr, nullptr, &a), pb(nullptr, nullptr, &b);
    // Both paths start each page from position 0. The flag after the stream is false for the first
    // page only, since the later ones join the file already there; the results expected are 1, 2
    // and 3.
    direct.Seek(0);
    ASSERT_EQ(WriteTIFFPage(direct, n > 0, image.get(), pa, directParams[size_t(n)]), n + 1);
    ASSERT_TRUE(PrepareTIFFPage(*copy, preparedParams[size_t(n)], pb, pages[size_t(n)]));
    EXPECT_TRUE(pages[size_t(n)].Ready());
    EXPECT_GT(pages[size_t(n)].Bytes(), 0);
  }
  // The images are gone before the pages are written.
  for (int n = 0; n < 3; ++n) {
    bool b = false;
    TProgressRec pb(nullptr, nullptr, &b);
    prepared.Seek(0);
    ASSERT_EQ(WriteTIFFPage(prepared, n > 0, pages[size_t(n)], pb, preparedParams[size_t(n)]), n + 1);
    EXPECT_FALSE(pages[size_t(n)].Ready());
    // The records started equal, so these checks show that preparing and then writing leaves the
    // same settings in them as the direct write did.
    EXPECT_EQ(preparedParams[size_t(n)].TIFF_Compression, directParams[size_t(n)].TIFF_Compression);
    EXPECT_EQ(preparedParams[size_t(n)].BitsPerSample, directParams[size_t(n)].BitsPerSample);
    EXPECT_EQ(preparedParams[size_t(n)].SamplesPerPixel, directParams[size_t(n)].SamplesPerPixel);
  }
  // The sizes come first and stop the test, so that a difference in length is reported as two
  // numbers; the contents are compared as a bool to keep byte dumps out of the log.
  ASSERT_EQ(prepared.Bytes().size(), direct.Bytes().size());
  EXPECT_TRUE(prepared.Bytes() == direct.Bytes());
  TOurRead r;
  // Index 1 is the middle page, the only one 130 pixels wide, so reading it also follows the file
  // past its first page.
  ReadOurs(prepared.Bytes(), 1, r);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Pages, 3);
  EXPECT_EQ(r.Bitmap.Width(), 130);
}

// The last case gives a colour bitmap to a bilevel coding, so the reduction to one bit is on the
// path too. The names end up in the test names: they must be unique, with letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PreparedPage,
    testing::Values(TPreparedCase{"rgb_lzw_strips", pg24RGB, ioTIFF_LZW, 5},
                    TPreparedCase{"rgb_deflate", pg24RGB, ioTIFF_DEFLATE, 0},
                    TPreparedCase{"rgb_jpeg", pg24RGB, ioTIFF_JPEG, 0},
                    TPreparedCase{"rgb_oldjpeg", pg24RGB, ioTIFF_OLDJPEG, 0},
                    TPreparedCase{"bilevel_g4", pg1g, ioTIFF_G4FAX, 0},
                    TPreparedCase{"bilevel_g3_2d_strips", pg1g, ioTIFF_G3FAX2D, 3},
                    TPreparedCase{"palette_packbits", pg8p, ioTIFF_PACKBITS, 0},
                    TPreparedCase{"grey16_none", pg16g, ioTIFF_UNCOMPRESSED, 2},
                    TPreparedCase{"rgb_to_g4", pg24RGB, ioTIFF_G4FAX, 0}),
    [](const testing::TestParamInfo<TPreparedCase>& i) { return std::string(i.param.Name); });

// The file writer takes prepared pages as it takes bitmaps, in its own
// layout too (a big-endian BigTIFF gets the page copied in).
TEST(PreparedPage, TheFileWriterAddsThemAsItAddsBitmaps) {
  for (TTIFFTargetLayout layout : {TTIFFTargetLayout{true, false}, TTIFFTargetLayout{false, true}}) {
    TPgMemoryStream direct, prepared;
    TPgTIFFFileWriter a(direct, layout), b(prepared, layout);
    ASSERT_TRUE(a.Begin());
    ASSERT_TRUE(b.Begin());
    for (int n = 0; n < 3; ++n) {
      TIOParams pa = ParamsFor(pg24RGB, n == 1 ? ioTIFF_JPEG : ioTIFF_LZW), pb = pa;
      auto image = MakeImage(pg24RGB, 40 + n, 30, uint32_t(n + 7));
      auto copy = MakeImage(pg24RGB, 40 + n, 30, uint32_t(n + 7));
      bool fa = false, fb = false;
      TProgressRec ra(nullptr, nullptr, &fa), rb(nullptr, nullptr, &fb);
      TTIFFPreparedPage page;
      ASSERT_TRUE(a.AddPage(*image, ra, pa));
      ASSERT_TRUE(PrepareTIFFPage(*copy, pb, rb, page, layout));
      ASSERT_TRUE(b.AddPage(page, rb, pb));
      EXPECT_FALSE(page.Ready());
    }
    EXPECT_TRUE(prepared.Bytes() == direct.Bytes()) << layout.BigTIFF;
    // A page prepared with another record is refused.
    TIOParams p = ParamsFor(pg24RGB, ioTIFF_LZW), other = p;
    auto image = MakeImage(pg24RGB, 10, 10);
    bool f = false;
    TProgressRec r(nullptr, nullptr, &f);
    TTIFFPreparedPage page;
    ASSERT_TRUE(PrepareTIFFPage(*image, p, r, page, layout));
    EXPECT_FALSE(b.AddPage(page, r, other));
    EXPECT_TRUE(f);
    // So is a page whose samples were encoded for the other byte order.
    f = false;
    ASSERT_TRUE(PrepareTIFFPage(*image, p, r, page, TTIFFTargetLayout{!layout.LittleEndian, layout.BigTIFF}));
    EXPECT_FALSE(b.AddPage(page, r, p));
    EXPECT_TRUE(f);
    EXPECT_EQ(b.Pages(), 3);
  }
}

TEST(PreparedPage, AnUnpreparedPageWritesNothing) {
  TTIFFPreparedPage page;
  TIOParams p = ParamsFor(pg24RGB, ioTIFF_LZW);
  TPgMemoryStream s;
  bool aborting = false;
  TProgressRec progress(nullptr, nullptr, &aborting);
  EXPECT_EQ(WriteTIFFPage(s, false, page, progress, p), 0);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(s.Size(), 0);
  TPgBitmap empty;
  // Lowered again because the failed write raised it; otherwise the next check would pass whatever
  // PrepareTIFFPage did.
  aborting = false;
  EXPECT_FALSE(PrepareTIFFPage(empty, p, progress, page));
  EXPECT_TRUE(aborting);
  EXPECT_FALSE(page.Ready());
}

}  // namespace
