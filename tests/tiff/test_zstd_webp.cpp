// ZSTD and WebP strips: the codec cores on sound, cut and damaged data, and
// ZSTD pages written at a level and read back by libtiff.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/tiff/test_writer_util.h"
#include "tiff/codec/webp.h"
#include "tiff/codec/zstd.h"

using namespace pg;

namespace {

std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7) ^ (i >> 5));
  return v;
}

TEST(ZstdStrip, DecodesWithinTheStripAndReportsCutAndDamagedData) {
  const std::vector<uint8_t> raw = Ramp(5000);
  TPgZstdCompressor z;
  std::span<const uint8_t> f = z.Compress(raw, 3);
  const std::vector<uint8_t> frame(f.begin(), f.end());
  ASSERT_FALSE(frame.empty());

  std::vector<uint8_t> out(raw.size());
  TCodecResult r = DecodeZstdStrip(frame, out);
  EXPECT_EQ(r.Status, TCodecStatus::Ok);
  EXPECT_EQ(r.Produced, raw.size());
  EXPECT_EQ(out, raw);

  // A strip smaller than the frame's content: decoding stops when it is full.
  std::vector<uint8_t> small(100);
  r = DecodeZstdStrip(frame, small);
  EXPECT_EQ(r.Status, TCodecStatus::Ok);
  EXPECT_EQ(r.Produced, 100u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), raw.begin()));

  // Cut: what decoded is kept, and the data is said to have ended.
  std::vector<uint8_t> cut(frame.begin(), frame.begin() + long(frame.size() / 2));
  r = DecodeZstdStrip(cut, out);
  EXPECT_EQ(r.Status, TCodecStatus::InputEnded);
  EXPECT_LT(r.Produced, raw.size());

  // Not a zstd frame at all.
  std::vector<uint8_t> junk(64, 0x5A);
  EXPECT_EQ(DecodeZstdStrip(junk, out).Status, TCodecStatus::Corrupt);
}

TEST(WebPStrip, RefusesLayoutsAndDataItCannotTake) {
  std::vector<uint8_t> out(30 * 3 * 4);
  EXPECT_EQ(DecodeWebPStrip(std::vector<uint8_t>(40, 1), out, 30, 2).Status, TCodecStatus::Unsupported);
  EXPECT_EQ(DecodeWebPStrip(std::vector<uint8_t>(40, 1), out, 30, 3).Status, TCodecStatus::Corrupt);
  EXPECT_EQ(DecodeWebPStrip({}, out, 30, 3).Status, TCodecStatus::InputEnded);
}

#ifdef PG_HAVE_LIBTIFF
// Every level gives libtiff the same pixels, and a higher level no larger a
// file.
TEST(ZstdPages, WrittenAtTheirLevelAndReadByLibtiff) {
  size_t previous = SIZE_MAX;
  wtest::TakeLibtiffMessages();
  for (int level : {1, 9, 19}) {
    SCOPED_TRACE(level);
    auto img = wtest::MakeImage(pg24RGB, 61, 37, 5);
    TIOParams p = wtest::ParamsFor(pg24RGB, ioTIFF_ZSTD);
    p.TIFF_ZSTDLevel = level;
    wtest::TWriteResult w = wtest::WriteNew(img.get(), p);
    ASSERT_EQ(w.Pages, 1);
    wtest::TLibtiff lt(w.Bytes);
    ASSERT_NE(lt.Tif(), nullptr);
    EXPECT_EQ(lt.Tag16(TIFFTAG_COMPRESSION), COMPRESSION_ZSTD);
    std::vector<std::vector<uint32_t>> px = lt.Pixels();
    ASSERT_EQ(px.size(), size_t(61 * 37));
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 61; ++x) ASSERT_EQ(px[size_t(y * 61 + x)], wtest::SourcePixel(*img, x, y)) << x << "," << y;
    EXPECT_EQ(wtest::TakeLibtiffMessages(), "");
    EXPECT_LE(w.Bytes.size(), previous);
    previous = w.Bytes.size();
  }
}
#endif

}  // namespace
