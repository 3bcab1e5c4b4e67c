// Deflate strips: bounded inflating, data errors, and the compressor's levels.
#include <gtest/gtest.h>

#include <random>

#include "tiff/codec/deflate.h"
#include "tests/support/test_streams.h"

using namespace pg;

namespace {
std::vector<uint8_t> DocumentLikeBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i / 97) % 5 == 0 ? uint8_t(rng()) : uint8_t(i % 13 == 0 ? 0 : 255);
  return v;
}

}  // namespace

class DeflateLevels : public ::testing::TestWithParam<int> {};

TEST_P(DeflateLevels, RoundTripIsExact) {
  auto data = DocumentLikeBytes(300000, 7);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(DeflateBuffer(data, DeflateLevelFor(GetParam()), packed));
  EXPECT_LT(packed.size(), data.size());
  std::vector<uint8_t> out(data.size());
  auto r = InflateStrip(packed, out);
  EXPECT_EQ(r.Status, TCodecStatus::Ok);
  EXPECT_EQ(r.Produced, data.size());
  EXPECT_EQ(out, data);
}

// Whole strips go through libdeflate: zlib itself must accept the stream,
// checksum included, and the header must carry zlib's level field.
TEST_P(DeflateLevels, WholeStripsAreZlibStreamsAtZlibsLevel) {
  auto data = DocumentLikeBytes(300000, 9);
  const int level = DeflateLevelFor(GetParam());
  std::vector<uint8_t> packed, viaZlib;
  ASSERT_TRUE(DeflateStrip(data, level, packed));
  ASSERT_TRUE(DeflateBuffer(data, level, viaZlib));
  EXPECT_LE(packed.size(), viaZlib.size() + viaZlib.size() / 50);
  EXPECT_EQ(packed[0], viaZlib[0]);
  EXPECT_EQ(packed[1] >> 6, viaZlib[1] >> 6);
  std::vector<uint8_t> back(data.size() + 1);
  uLongf n = uLongf(back.size());
  ASSERT_EQ(uncompress(back.data(), &n, packed.data(), uLong(packed.size())), Z_OK);
  back.resize(n);
  EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(ZipCompression, DeflateLevels, ::testing::Values(0, 1, 2, 7));

TEST(Deflate, LevelMapping) {
  EXPECT_EQ(DeflateLevelFor(0), 1);
  EXPECT_EQ(DeflateLevelFor(1), Z_DEFAULT_COMPRESSION);
  EXPECT_EQ(DeflateLevelFor(2), 9);
  EXPECT_EQ(DeflateLevelFor(-3), Z_DEFAULT_COMPRESSION);
  EXPECT_EQ(LibdeflateLevelFor(Z_DEFAULT_COMPRESSION), 6);
  EXPECT_EQ(LibdeflateLevelFor(1), 1);
  EXPECT_EQ(LibdeflateLevelFor(9), 9);
}

TEST(Deflate, InflatingStopsAtTheStripSize) {
  // 64 MiB of zeros compress to about 64 KiB; a strip of 1000 bytes must not
  // inflate beyond its own size.
  std::vector<uint8_t> zeros(64 << 20, 0), packed;
  ASSERT_TRUE(DeflateBuffer(zeros, 9, packed));
  std::vector<uint8_t> out(1000, 0xAA);
  auto r = InflateStrip(packed, out);
  EXPECT_EQ(r.Status, TCodecStatus::Ok);
  EXPECT_EQ(r.Produced, 1000u);
  EXPECT_EQ(out, std::vector<uint8_t>(1000, 0));
}

TEST(Deflate, StreamEndingBeforeTheStripIsComplete) {
  // A whole, valid stream that holds fewer bytes than the strip: every byte
  // it has, and the rest of the strip untouched.
  auto data = DocumentLikeBytes(5000, 5);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(DeflateBuffer(data, 6, packed));
  std::vector<uint8_t> out(8000, 0xAA);
  auto r = InflateStrip(packed, out);
  EXPECT_EQ(r.Status, TCodecStatus::Ok);
  EXPECT_EQ(r.Produced, data.size());
  EXPECT_EQ(r.Consumed, packed.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_EQ(out[5000], 0xAA);
}

TEST(Deflate, TruncatedAndDamagedStreamsKeepWhatDecoded) {
  auto data = DocumentLikeBytes(200000, 3);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(DeflateBuffer(data, 6, packed));

  std::vector<uint8_t> out(data.size());
  auto cut = std::span<const uint8_t>(packed).first(packed.size() / 2);
  auto r = InflateStrip(cut, out);
  EXPECT_EQ(r.Status, TCodecStatus::InputEnded);
  ASSERT_GT(r.Produced, 0u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(r.Produced), data.begin()));

  // Damage inside the data decodes to something, bounded by the strip.
  auto bad = packed;
  for (size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i) bad[i] ^= 0x5A;
  r = InflateStrip(bad, out);
  EXPECT_LE(r.Produced, data.size());
  // A damaged header is a data error.
  bad = packed;
  bad[0] ^= 0xFF;
  r = InflateStrip(bad, out);
  EXPECT_EQ(r.Status, TCodecStatus::Corrupt);
  EXPECT_EQ(r.Produced, 0u);

  std::vector<uint8_t> garbage = {0x12, 0x34, 0x56};
  EXPECT_EQ(InflateStrip(garbage, out).Status, TCodecStatus::Corrupt);
  EXPECT_EQ(InflateStrip({}, out).Status, TCodecStatus::InputEnded);
}

TEST(Deflate, ShortWriteIsReported) {
  auto data = DocumentLikeBytes(500000, 11);
  pgtest::TShortStream sink(100);
  TPgDeflateEncoder enc;
  ASSERT_TRUE(enc.Begin(sink, 1));
  bool ok = enc.Write(data);
  ok = enc.Finish() && ok;
  EXPECT_FALSE(ok);
}

TEST(Deflate, ChecksumIsVerifiedWhenTheStreamEndsAndDictionariesAreRefused) {
  auto data = DocumentLikeBytes(5000, 5);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(DeflateBuffer(data, 6, packed));
  std::vector<uint8_t> out(data.size() + 100);  // the stream ends before the strip is full
  auto r = InflateStrip(packed, out);
  EXPECT_EQ(r.Produced, data.size());
  EXPECT_EQ(r.Consumed, packed.size());
  EXPECT_NE(r.Status, TCodecStatus::Corrupt);
  auto bad = packed;
  bad.back() ^= 0x01;  // Adler-32 trailer
  EXPECT_EQ(InflateStrip(bad, out).Status, TCodecStatus::Corrupt);
  // A header asking for a preset dictionary (FDICT) is refused.
  bad = packed;
  bad[1] = uint8_t((bad[1] & 0xC0) | 0x20);  // FLEVEL kept, FDICT set, FCHECK redone below
  bad[1] = uint8_t(bad[1] | (31 - (bad[0] * 256 + bad[1]) % 31) % 31);
  EXPECT_EQ(InflateStrip(bad, out).Status, TCodecStatus::Corrupt);
}
