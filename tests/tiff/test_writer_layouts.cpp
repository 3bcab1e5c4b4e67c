// Every sample layout the writer stores (one bit, grey of 8 and 16 bits,
// palette, RGB of 8 and 16 bits, CMYK, each with alpha where it has one)
// through every lossless compression, with and without the predictor, read
// back by libtiff without a message and with the source's samples, alpha
// included.
#include <gtest/gtest.h>

#include "tests/tiff/reader_test_util.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/tiff_types.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;
using namespace wtest;

namespace {

struct TLayout {
  TPgPixelFormat Format;
  bool Alpha;
  TIOTIFFCompression Compression;
  int Predictor;  // the record's TIFF_Predictor
};

std::string Name(const TLayout& c) {
  return std::string(PixelFormatName(c.Format)) + (c.Alpha ? "_alpha_" : "_") + TIFFCompressionName(c.Compression) +
         "_predictor" + std::to_string(c.Predictor);
}

std::vector<TLayout> Layouts() {
  std::vector<TLayout> v;
  const std::pair<TPgPixelFormat, bool> layouts[] = {
      {pg1g, false},    {pg8g, false},    {pg8g, true},  {pg16g, false},  {pg16g, true},   {pg8p, false},
      {pg24RGB, false}, {pg24RGB, true},  {pg48RGB, false}, {pg48RGB, true}, {pgCMYK, false}, {pgCMYK, true}};
  for (const auto& [f, alpha] : layouts)
    for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW, ioTIFF_DEFLATE})
      for (int predictor : {0, 2})
        if (predictor == 0 || c == ioTIFF_LZW || c == ioTIFF_DEFLATE) v.push_back({f, alpha, c, predictor});
  return v;
}

// The predictor the page must carry: asked for, or the writer's own rule
// (LZW colour of 8-bit samples without alpha), never on a palette or a
// one-bit page.
uint32_t ExpectedPredictor(const TLayout& c) {
  const bool coder = c.Compression == ioTIFF_LZW || c.Compression == ioTIFF_DEFLATE;
  if (!coder || c.Format == pg1g || c.Format == pg8p) return 0;
  if (c.Predictor == 2) return 2;
  return c.Compression == ioTIFF_LZW && c.Format == pg24RGB && !c.Alpha ? 2 : 0;
}

class TiffWriterLayouts : public testing::TestWithParam<TLayout> {};

TEST_P(TiffWriterLayouts, LibtiffReadsTheSourceSamplesBackWithoutAMessage) {
  const TLayout& c = GetParam();
  const int w = 37, h = 11;
  auto img = MakeImage(c.Format, w, h, uint32_t(c.Compression * 3 + c.Predictor + (c.Alpha ? 100 : 0)));
  if (c.Alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img->SetAlpha(x, y, uint8_t(x * 7 + y * 13));
  TIOParams p = ParamsFor(c.Format, c.Compression);
  p.TIFF_Predictor = c.Predictor;
  TWriteResult r = WriteNew(img.get(), p);
  ASSERT_EQ(r.Pages, 1);
  const auto pages = WalkPages(r.Bytes);
  ASSERT_EQ(pages.size(), 1u);
  const uint32_t predictor = ExpectedPredictor(c);
  EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::Predictor),
            predictor ? std::vector<uint32_t>{predictor} : std::vector<uint32_t>{});
  EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::ExtraSamples),
            c.Alpha ? std::vector<uint32_t>{2} : std::vector<uint32_t>{});
  EXPECT_EQ(p.TIFF_Compression, c.Compression);

  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  ASSERT_TRUE(ours.Ok);
  ASSERT_EQ(ours.Bitmap.PixelFormat(), c.Format);
  ASSERT_EQ(bool(ours.Mask), c.Alpha);
#ifdef PG_HAVE_LIBTIFF
  TakeLibtiffMessages();
  TLibtiff lt(r.Bytes);
  ASSERT_NE(lt.Tif(), nullptr);
  const auto px = lt.Pixels();
  ASSERT_EQ(px.size(), size_t(w) * h);
  EXPECT_EQ(lt.RGBA().size(), size_t(w) * h);
  EXPECT_EQ(TakeLibtiffMessages(), "");
#endif
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::vector<uint32_t> want = SourcePixel(*img, x, y);
      ASSERT_EQ(SourcePixel(ours.Bitmap, x, y), want) << "ours at " << x << "," << y;
      if (c.Alpha) {
        ASSERT_EQ(ours.Mask->GetPixel(x, y), img->Alpha(x, y)) << "our alpha at " << x << "," << y;
        want.push_back(img->Alpha(x, y));
      }
#ifdef PG_HAVE_LIBTIFF
      ASSERT_EQ(px[size_t(y) * w + x], want) << "libtiff at " << x << "," << y;
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TiffWriterLayouts, testing::ValuesIn(Layouts()),
                         [](const testing::TestParamInfo<TLayout>& i) { return Name(i.param); });

// Signed grey (SampleFormat 2) is shown with its own rule (16-bit: 0 is
// mid-grey), but a page read and written again stores the same numbers.
TEST(TiffWriterLayouts, SignedGreyIsWrittenBackWithItsStoredValues) {
  for (int bits : {8, 16}) {
    const int w = 7, h = 3;
    std::vector<uint8_t> data;
    const int32_t values[] = {-32768, -1, 0, 1, 32767, -300, 300};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int32_t v = values[size_t(x)] / (bits == 8 ? 256 : 1) + y;
        data.push_back(uint8_t(v));
        if (bits == 16) data.push_back(uint8_t(v >> 8));
      }
    pgtest::TTiffBuilder b;
    b.Pages.push_back(pgtest::SimplePage(w, h, bits, 1, 1, data));
    b.Pages[0].Tags.push_back(pgtest::Short(339, {2}));
    TOurRead ours;
    ReadOurs(b.Build(), 0, ours);
    ASSERT_TRUE(ours.Ok);
    EXPECT_EQ(ours.Params.TIFF_SampleFormat, 2);
    TWriteResult r = WriteNew(&ours.Bitmap, ours.Params);
    ASSERT_EQ(r.Pages, 1);
    const auto pages = WalkPages(r.Bytes);
    EXPECT_EQ(pages[0].Values(r.Bytes, tifftag::SampleFormat), std::vector<uint32_t>{2}) << bits;
    const uint32_t at = pages[0].Values(r.Bytes, tifftag::StripOffsets).at(0);
    ASSERT_LE(at + data.size(), r.Bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(r.Bytes.begin() + at, r.Bytes.begin() + at + long(data.size())), data) << bits;
#ifdef PG_HAVE_LIBTIFF
    TakeLibtiffMessages();
    TLibtiff lt(r.Bytes);
    EXPECT_EQ(lt.Tag16(TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_INT);
    EXPECT_EQ(lt.Samples(), data) << bits;
    EXPECT_EQ(TakeLibtiffMessages(), "");
#endif
    // The same image under a record of unsigned samples is stored unsigned.
    ours.Params.TIFF_SampleFormat = 1;
    TWriteResult u = WriteNew(&ours.Bitmap, ours.Params);
    EXPECT_TRUE(WalkPages(u.Bytes)[0].Values(u.Bytes, tifftag::SampleFormat).empty()) << bits;
  }
}

}  // namespace
