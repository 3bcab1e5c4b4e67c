// The quality of a JPEG stream estimated from its quantisation tables, and
// a JPEG page read and written again at its own quality and colour space.
#include <gtest/gtest.h>

#include "tests/tiff/test_writer_util.h"
#include "tiff/codec/jpeg.h"
#include "tiff/codec/jpeg_quality.h"
#include "tiff/tiff_types.h"

using namespace pg;
using namespace wtest;

namespace {

// A failed encode is recorded as a test failure, yet the bytes written so far are still returned:
// a fatal assertion cannot be used in a function that returns a value.
std::vector<uint8_t> Encode(const TPgBitmap& B, int Quality, TIOJPEGColorspace Space) {
  TPgMemoryStream s;
  bool aborted = false;
  TProgressRec progress(nullptr, nullptr, &aborted);
  TPgJPEGEncodeOptions o;
  o.Quality = Quality;
  o.ColorSpace = Space;
  EXPECT_TRUE(EncodeJPEGStream(s, B, o, progress));
  return s.Bytes();
}

TEST(JPEGQuality, EstimateGivesTheQualityTheStreamWasWrittenAt) {
  auto img = MakeImage(pg24RGB, 16, 16);
  // libjpeg scales its tables by 5000/q percent below 50 and by 200-2q from there on, so 49, 50
  // and 51 (102, 100 and 98 percent) straddle the change of formula.
  for (TIOJPEGColorspace space : {ioJPEG_YCbCr, ioJPEG_GRAYLEV})
    for (int q : {1, 10, 30, 49, 50, 51, 75, 90, 97, 100})
      EXPECT_EQ(EstimateJPEGQuality(Encode(*img, q, space)), q) << q << " space " << int(space);
  // SOI, a scan header holding nothing but its own length, and EOI: no quantisation table, hence
  // -1.
  const std::vector<uint8_t> noTables = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};
  EXPECT_EQ(EstimateJPEGQuality(noTables), -1);
  EXPECT_EQ(EstimateJPEGQuality({}), -1);
  // A segment cut short is not read past its end.
  std::vector<uint8_t> cut = Encode(*img, 60, ioJPEG_YCbCr);
  // SOI and the JFIF segment take 20 bytes and the table's marker, length and id 5 more, which
  // leaves 5 of its 64 entries.
  cut.resize(30);
  EXPECT_EQ(EstimateJPEGQuality(cut), -1);
}

TEST(JPEGQuality, PageReadAndWrittenAgainKeepsItsQualityAndColourSpace) {
  for (TIOJPEGColorspace space : {ioJPEG_YCbCr, ioJPEG_RGB, ioJPEG_GRAYLEV})
    for (int q : {35, 93}) {
      const TPgPixelFormat f = space == ioJPEG_GRAYLEV ? pg8g : pg24RGB;
      auto img = MakeImage(f, 40, 24, 3);
      TIOParams p = ParamsFor(f, ioTIFF_JPEG);
      p.TIFF_JPEGColorSpace = space;
      p.TIFF_JPEGQuality = q;
      TWriteResult first = WriteNew(img.get(), p);
      TOurRead ours;
      ReadOurs(first.Bytes, 0, ours);
      ASSERT_TRUE(ours.Ok);
      EXPECT_EQ(ours.Params.TIFF_JPEGQuality, q);
      EXPECT_EQ(ours.Params.TIFF_JPEGColorSpace, space);
      // Written with the parameters the reader returned, not with p, so quality and colour space
      // can only come from the first file.
      TWriteResult again = WriteNew(&ours.Bitmap, ours.Params);
      const auto a = WalkPages(first.Bytes)[0], b = WalkPages(again.Bytes)[0];
      EXPECT_EQ(b.Values(again.Bytes, tifftag::PhotometricInterpretation),
                a.Values(first.Bytes, tifftag::PhotometricInterpretation));
      // The span runs from the first strip to the end of the file, so the tables must lie in those
      // bytes.
      const uint32_t at = b.Values(again.Bytes, tifftag::StripOffsets).at(0);
      EXPECT_EQ(EstimateJPEGQuality(std::span<const uint8_t>(again.Bytes).subspan(at)), q);
    }
}

}  // namespace
