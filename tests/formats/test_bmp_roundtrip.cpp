// Images written by WriteBMPStream at every bit depth, compression and
// header it supports, read back by our reader and by ImageMagick.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tests/formats/bmp_test_util.h"

namespace {

// Each row drives one run: bits and colours shape the picture in MakeImage, compression and
// version go to the writer through TIOParams, and magick decides whether the second reader is
// asked at all.
struct TTripCase {
  const char* name;
  int bits;        // BitsPerSample asked for (8 with one sample, 24 or 32 with three)
  int colours;     // distinct colours of the test image; 0 for a gradient
  pg::TIOBMPCompression compression;
  pg::TIOBMPVersion version;
  bool magick;     // ImageMagick misreads the palette after the 64-byte header
};

// A 4-bit row needs 18.5 bytes, so 19 with half a byte unused and 20 once padded to four; a 24-bit
// row takes 111 bytes and pads to 112.
constexpr int kW = 37, kH = 5;  // odd width: padded rows, a lone last nibble

pg::TPgBitmap MakeImage(const TTripCase& c) {
  pg::TPgBitmap bmp(kW, kH, pg::pg24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (c.colours == 0) {
        bmp.SetPixels_pg24RGB(x, y, pg::TRGB{uint8_t(x * 7), uint8_t(y * 50), uint8_t(x * y)});
      } else {
        // Runs of equal pixels next to single ones, so RLE uses both kinds of unit.
        const int i = ((x / 3) + y * 5 + (x % 5 == 0 ? 1 : 0)) % c.colours;
        // Row 0 with 12 colours starts 1, 0, 0, 1, 1, 2, 2, 2, 2, 3, 4, 3. With two colours the
        // pixels are 0, 255, 0 and 37, 244, 5, so even a 1-bit file must carry its palette to
        // pass.
        bmp.SetPixels_pg24RGB(x, y, pg::TRGB{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5)});
      }
    }
  if (c.bits == 32)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) bmp.SetAlpha(x, y, uint8_t((x * 13 + y * 40) % 256));
  return bmp;
}

class BmpRoundTrip : public ::testing::TestWithParam<TTripCase> {};

TEST_P(BmpRoundTrip, ReadBackByUsAndByImageMagick) {
  const TTripCase c = GetParam();
  pg::TPgBitmap src = MakeImage(c);
  pg::TIOParams params;
  // 24 and 32 bits get identical parameters here; the last argument of WriteBytes is what tells
  // them apart.
  params.BitsPerSample = c.bits <= 8 ? c.bits : 8;
  params.SamplesPerPixel = c.bits <= 8 ? 1 : 3;
  params.BMP_Compression = c.compression;
  params.BMP_Version = c.version;
  std::vector<uint8_t> file;
  ASSERT_TRUE(bmptest::WriteBytes(src, params, file, c.bits == 32));
  // After the 14-byte file header the bit count lies at offset 10 of the short core header and at
  // offset 14 of the longer ones, so it is read at byte 24 or 28.
  EXPECT_EQ(bmptest::Le16(file, 14 + (c.version == pg::ioBMP_BMOS2V1 ? 10 : 14)), c.bits);

  auto ours = bmptest::ReadBytes(file);
  ASSERT_TRUE(ours->ok);
  ASSERT_EQ(ours->bitmap.Width(), kW);
  ASSERT_EQ(ours->bitmap.Height(), kH);
  const auto got = bmptest::ToRGBA(*ours);
  std::vector<uint8_t> want(got.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The expected bytes come from the source image, top row first as R, G, B, A, and serve both
      // readers.
      const pg::TRGB p = src.Pixels(x, y);
      uint8_t* d = &want[(size_t(y) * kW + size_t(x)) * 4];
      d[0] = p.r;
      d[1] = p.g;
      d[2] = p.b;
      d[3] = c.bits == 32 ? src.Alpha(x, y) : 255;
    }
  EXPECT_EQ(got, want) << c.name;

  if (!c.magick) return;
  char path[] = "/tmp/pgbmprtXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);
  int w = 0, h = 0;
  std::vector<uint8_t> ref;
  const bool ok = bmptest::MagickRGBA(path, w, h, ref);
  // Removed before the assertion, since a failed ASSERT_TRUE returns at once and would leave the
  // file behind.
  unlink(path);
  ASSERT_TRUE(ok) << c.name;
  EXPECT_EQ(ref, want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, BmpRoundTrip,
    ::testing::Values(
        TTripCase{"bits1", 1, 2, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BM3, true},
        TTripCase{"bits1_core", 1, 2, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BMOS2V1, true},
        TTripCase{"bits4", 4, 12, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BM3, true},
        TTripCase{"bits4_rle", 4, 12, pg::ioBMP_RLE, pg::ioBMP_BM3, true},
        TTripCase{"bits4_rle_os2v2", 4, 12, pg::ioBMP_RLE, pg::ioBMP_BMOS2V2, false},
        TTripCase{"bits8", 8, 60, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BM3, true},
        TTripCase{"bits8_rle", 8, 60, pg::ioBMP_RLE, pg::ioBMP_BM3, true},
        TTripCase{"bits8_core", 8, 60, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BMOS2V1, true},
        TTripCase{"bits24", 24, 0, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BM3, true},
        TTripCase{"bits24_core", 24, 0, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BMOS2V1, true},
        TTripCase{"bits32", 32, 0, pg::ioBMP_UNCOMPRESSED, pg::ioBMP_BM3, true}),
    [](const ::testing::TestParamInfo<TTripCase>& i) { return std::string(i.param.name); });

}  // namespace
