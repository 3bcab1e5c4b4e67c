// Old-style JPEG pages: the stream found at JPEGInterchangeFormat, strips
// behind an interchange-format header, and streams rebuilt from table tags.
#include <gtest/gtest.h>

#include <cstring>

#include "tiff/codec/jpeg.h"
#include "tiff/codec/ojpeg.h"

using namespace pg;

namespace {

TPgBitmap Gray(int w, int h) {
  TPgBitmap b(w, h, pg8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Scanline(y)[x] = uint8_t((x * 7 + y * 3) % 200 + (x > w / 2 ? 50 : 0));
  return b;
}

std::vector<uint8_t> Encode(const TPgBitmap& b, TIOJPEGColorspace cs) {
  TPgMemoryStream m;
  TProgressRec p;
  TPgJPEGEncodeOptions o;
  o.ColorSpace = cs;
  o.Quality = 90;
  EXPECT_TRUE(EncodeJPEGStream(m, b, o, p));
  return m.Bytes();
}

// Position of the first marker M (0xFF M) at or after From.
size_t FindMarker(const std::vector<uint8_t>& s, uint8_t m, size_t from = 2) {
  for (size_t i = from; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == m) return i;
  return s.size();
}

TPgBitmap ReferenceDecode(const std::vector<uint8_t>& s) {
  TPgBitmap out;
  TPgJPEGDecompressorPtr slot;
  TProgressRec p;
  DecodeJPEGStream(s, {}, out, false, slot, {}, p);
  return out;
}

bool SamePixels(const TPgBitmap& a, const TPgBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.Width()) * 3) != 0) return false;
  return true;
}

}  // namespace

TEST(OldStyleJpeg, StreamAtInterchangeFormatEndingAtEndOfFile) {
  auto jpeg = Encode(Gray(40, 24), ioJPEG_YCbCr);
  std::vector<uint8_t> file(100, 0);
  file.insert(file.end(), jpeg.begin(), jpeg.end());  // ends exactly at the end of the file
  TPgMemoryStream s(file.data(), int64_t(file.size()));
  TOJPEGPageInfo info;
  info.Width = 40;
  info.Height = 24;
  info.JPEGInterchangeFormat = 100;
  info.JPEGInterchangeFormatLength = jpeg.size();
  TPgBitmap page;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  EXPECT_TRUE(DecodeOJPEGPage(s, info, page, p));
  EXPECT_FALSE(abort);
  EXPECT_TRUE(SamePixels(page, ReferenceDecode(jpeg)));
}

TEST(OldStyleJpeg, StripBehindInterchangeHeader) {
  auto jpeg = Encode(Gray(40, 24), ioJPEG_YCbCr);
  size_t sos = FindMarker(jpeg, 0xDA);
  ASSERT_LT(sos, jpeg.size());
  // Header and tables at 8, the scan as the page's one strip at 500.
  std::vector<uint8_t> file(500 + jpeg.size() - sos, 0);
  std::copy(jpeg.begin(), jpeg.begin() + long(sos), file.begin() + 8);
  std::copy(jpeg.begin() + long(sos), jpeg.end(), file.begin() + 500);
  TPgMemoryStream s(file.data(), int64_t(file.size()));
  TOJPEGPageInfo info;
  info.Width = 40;
  info.Height = 24;
  info.RowsPerStrip = 24;
  info.JPEGInterchangeFormat = 8;
  info.JPEGInterchangeFormatLength = sos;
  info.StripOffsets = {500};
  info.StripByteCounts = {jpeg.size() - sos + 1000};  // runs past the file: cut to it
  TPgBitmap page;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  EXPECT_TRUE(DecodeOJPEGPage(s, info, page, p));
  EXPECT_TRUE(SamePixels(page, ReferenceDecode(jpeg)));
}

TEST(OldStyleJpeg, StreamRebuiltFromTableTags) {
  // Take a one-component baseline stream apart into the pieces an old-style
  // page stores separately: quantization table, DC and AC Huffman tables and
  // the entropy-coded tile.
  auto jpeg = Encode(Gray(32, 16), ioJPEG_GRAYLEV);
  size_t dqt = FindMarker(jpeg, 0xDB), sos = FindMarker(jpeg, 0xDA);
  ASSERT_LT(sos, jpeg.size());
  std::vector<uint8_t> file(16, 0);
  auto put = [&](const uint8_t* p, size_t n) {
    uint64_t at = file.size();
    file.insert(file.end(), p, p + n);
    return at;
  };
  TOJPEGPageInfo info;
  info.Width = 32;
  info.Height = 16;
  info.JPEGQTables = {put(&jpeg[dqt + 5], 64)};
  for (size_t i = FindMarker(jpeg, 0xC4); i < sos; i = FindMarker(jpeg, 0xC4, i + 2)) {
    size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    uint64_t at = put(&jpeg[i + 5], len - 3);
    (jpeg[i + 4] & 0x10 ? info.JPEGACTables : info.JPEGDCTables).push_back(at);
  }
  size_t sosLen = size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3];
  size_t scan = sos + 2 + sosLen, end = jpeg.size() - 2;
  info.TileOffsets = {put(&jpeg[scan], end - scan)};
  info.TileByteCounts = {end - scan};
  TPgMemoryStream s(file.data(), int64_t(file.size()));

  std::vector<uint8_t> built;
  ASSERT_TRUE(BuildOJPEGStream(s, info, built));
  TPgBitmap page;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  EXPECT_TRUE(DecodeOJPEGPage(s, info, page, p));
  EXPECT_TRUE(SamePixels(page, ReferenceDecode(jpeg)));

  // A YCbCr page declares its luma sampling in the rebuilt frame header.
  info.JPEGQTables = {info.JPEGQTables[0], info.JPEGQTables[0], info.JPEGQTables[0]};
  info.JPEGDCTables = {info.JPEGDCTables[0], info.JPEGDCTables[0], info.JPEGDCTables[0]};
  info.JPEGACTables = {info.JPEGACTables[0], info.JPEGACTables[0], info.JPEGACTables[0]};
  info.YCbCrSubH = 2;
  info.YCbCrSubV = 2;
  ASSERT_TRUE(BuildOJPEGStream(s, info, built));
  size_t sof = FindMarker(built, 0xC0);
  ASSERT_LT(sof + 18, built.size());
  EXPECT_EQ(built[sof + 9], 3);      // components
  EXPECT_EQ(built[sof + 11], 0x22);  // luma 2 x 2
  EXPECT_EQ(built[sof + 14], 0x11);  // chroma 1 x 1

  // A table outside the file builds nothing.
  info.JPEGACTables[0] = 1u << 30;
  EXPECT_FALSE(BuildOJPEGStream(s, info, built));
}

TEST(OldStyleJpeg, FailureSetsAbortButNeverClearsAnEarlierOne) {
  std::vector<uint8_t> file(200, 0x11);
  TPgMemoryStream s(file.data(), int64_t(file.size()));
  TOJPEGPageInfo info;
  info.Width = 8;
  info.Height = 8;
  info.JPEGInterchangeFormat = 10;
  TPgBitmap page;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  EXPECT_FALSE(DecodeOJPEGPage(s, info, page, p));
  EXPECT_TRUE(abort);
  EXPECT_EQ(page.Width(), 8);  // the page stays as allocated

  // A cancel set before the call survives it.
  auto jpeg = Encode(Gray(8, 8), ioJPEG_YCbCr);
  TPgMemoryStream good(jpeg.data(), int64_t(jpeg.size()));
  info.JPEGInterchangeFormat = 0;
  info.StripOffsets = {0};
  abort = true;
  DecodeOJPEGPage(good, info, page, p);
  EXPECT_TRUE(abort);
}

TEST(OldStyleJpeg, OffsetsThatWrapAroundFindNothing) {
  // Base + offset past 2^64 must not wrap back onto the start of the file,
  // where a decodable stream lies here.
  auto jpeg = Encode(Gray(8, 8), ioJPEG_YCbCr);
  TPgMemoryStream s(jpeg.data(), int64_t(jpeg.size()));
  TOJPEGPageInfo info;
  info.Base = 100;
  info.Width = 8;
  info.Height = 8;
  info.JPEGInterchangeFormat = UINT64_MAX - 99;  // 100 + this = 2^64
  TPgBitmap page;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  EXPECT_FALSE(DecodeOJPEGPage(s, info, page, p));
  EXPECT_TRUE(abort);
  info.JPEGInterchangeFormat = 0;
  info.Base = 0;
  abort = false;
  EXPECT_TRUE(DecodeOJPEGPage(s, info, page, p));  // the same stream, reached properly
}
