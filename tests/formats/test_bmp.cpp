// The BMP reader and writer on hand-made files: header fields, palettes,
// bit fields, RLE units, alpha, resolution, failures and aborts.
#include <gtest/gtest.h>

#include <chrono>

#include "base/stream.h"
#include "formats/bmp.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tests/formats/bmp_test_util.h"
#include "tests/support/test_streams.h"

using bmptest::Le16;
using bmptest::Le32;
using bmptest::MakeBMP;
using bmptest::ReadBytes;
using bmptest::WriteBytes;
using pg::TRGB;

namespace {

// TRGB lists its channels as blue, green, red, so {0, 0, 255} is red.
const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{0, 0, 255}, kBlue{255, 0, 0};

// A 3 x 2 24-bit image: pixel (x, y) = (b = 10x, g = 100 + y, r = 7).
std::vector<uint8_t> Rows24(bool topDown) {
  std::vector<uint8_t> px;
  for (int k = 0; k < 2; ++k) {
    // Bottom-up files store the last row first: k = 0 writes y = 1 there, but y = 0 when top-down.
    const int y = topDown ? k : 1 - k;
    for (int x = 0; x < 3; ++x) px.insert(px.end(), {uint8_t(10 * x), uint8_t(100 + y), 7});
    // BMP rows are padded to a multiple of four bytes, here from 9 to 12.
    px.insert(px.end(), 3, 0);
  }
  return px;
}

TEST(BmpRead, TopDownAndBottomUpGiveTheSameImage) {
  auto up = ReadBytes(MakeBMP(3, 2, 24, 0, {}, Rows24(false)));
  auto down = ReadBytes(MakeBMP(3, -2, 24, 0, {}, Rows24(true)));
  ASSERT_TRUE(up->ok && down->ok);
  // The negative height only marks the row order; the parameters report the plain row count.
  EXPECT_EQ(down->params.Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(up->bitmap.Pixels(x, y), (TRGB{uint8_t(10 * x), uint8_t(100 + y), 7}));
      EXPECT_EQ(down->bitmap.Pixels(x, y), up->bitmap.Pixels(x, y));
    }
}

struct TAlphaCase {
  uint8_t a0, a1;
  bool expectMask;
};

class BmpAlpha32 : public ::testing::TestWithParam<TAlphaCase> {};

TEST_P(BmpAlpha32, MaskOnlyForMixedAlpha) {
  const TAlphaCase c = GetParam();
  // Each pixel is stored as blue, green, red and a fourth byte. If the fourth bytes are all 0 or
  // all 255 they carry no transparency and no mask is made, while 255 with 40 gives one.
  auto r = ReadBytes(MakeBMP(2, 1, 32, 0, {}, {1, 2, 3, c.a0, 4, 5, 6, c.a1}));
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->bitmap.PixelFormat(), pg::pg24RGB);
  EXPECT_EQ(r->bitmap.Pixels(1, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(r->params.SamplesPerPixel, 4);
  ASSERT_EQ(r->mask != nullptr, c.expectMask);
  if (c.expectMask) {
    EXPECT_EQ(r->mask->GetPixel(1, 0), c.a1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpAlpha32,
                         ::testing::Values(TAlphaCase{0, 0, false}, TAlphaCase{255, 255, false},
                                           TAlphaCase{255, 40, true}));

TEST(BmpRead, Native32WithUnusedFourthByteIsOpaque) {
  auto r = ReadBytes(MakeBMP(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), true);
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->bitmap.PixelFormat(), pg::pg32RGB);
  // Bytes 3 and 7 are the fourth bytes of the two pixels. Both are 0 in the file, which would make
  // the whole image invisible if they were kept as alpha.
  EXPECT_EQ(r->bitmap.Scanline(0)[3], 255);
  EXPECT_EQ(r->bitmap.Scanline(0)[7], 255);
}

TEST(BmpRead, OneBitPalettes) {
  // White, black: bits inverted so that white reads 1.
  auto wb = ReadBytes(MakeBMP(8, 1, 1, 0, {kWhite, kBlack}, {0x0F, 0, 0, 0}));
  ASSERT_TRUE(wb->ok);
  EXPECT_EQ(wb->bitmap.PixelFormat(), pg::pg1g);
  // Index bits 00001111 mean four white pixels and then four black ones. In pg1g a set bit is
  // white, hence 11110000.
  EXPECT_EQ(wb->bitmap.Scanline(0)[0], 0xF0);
  // Red, blue: colours.
  auto rb = ReadBytes(MakeBMP(8, 1, 1, 0, {kRed, kBlue}, {0x0F, 0, 0, 0}));
  ASSERT_TRUE(rb->ok);
  EXPECT_EQ(rb->bitmap.PixelFormat(), pg::pg24RGB);
  EXPECT_EQ(rb->bitmap.Pixels(0, 0), kRed);
  EXPECT_EQ(rb->bitmap.Pixels(7, 0), kBlue);
  // One entry: its colour, also for bits beyond it (an index past the
  // palette takes the first entry).
  auto one = ReadBytes(MakeBMP(8, 1, 1, 0, {kRed}, {0x0F, 0, 0, 0}));
  ASSERT_TRUE(one->ok);
  EXPECT_EQ(one->bitmap.Pixels(0, 0), kRed);
  EXPECT_EQ(one->bitmap.Pixels(7, 0), kRed);
  // Read natively, a coloured palette stays a palette of two entries, so
  // that a save keeps it (a TIFF palette page, not a bilevel one).
  auto native = ReadBytes(MakeBMP(8, 1, 1, 0, {kRed, kBlue}, {0x0F, 0, 0, 0}), true);
  ASSERT_TRUE(native->ok);
  EXPECT_EQ(native->bitmap.PixelFormat(), pg::pg8p);
  // Pixels_pg8 returns the index, which still has to be looked up in the palette to compare
  // colours.
  EXPECT_EQ(native->bitmap.Palette(native->bitmap.Pixels_pg8(7, 0)), kBlue);
}

TEST(BmpRead, SixteenBitsWithoutBitFields) {
  // 0x7FFF: every 5-bit channel 31; 0x4010: red 16, blue 16. A 5-bit
  // channel repeats its high bits into the low ones (31 is 255, 16 is 132).
  auto r = ReadBytes(MakeBMP(2, 1, 16, 0, {}, {0xFF, 0x7F, 0x10, 0x40}));
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->bitmap.PixelFormat(), pg::pg24RGB);
  // The parameters describe the file's own depth of 5 bits per channel, although the bitmap holds
  // 8.
  EXPECT_EQ(r->params.BitsPerSample, 5);
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
  EXPECT_EQ(r->bitmap.Pixels(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(r->bitmap.Pixels(1, 0), (TRGB{132, 0, 132}));
}

TEST(BmpRead, TwoBitPalette) {
  // 0x1B is 00 01 10 11 in binary, so the four pixels take indices 0, 1, 2 and 3, starting at the
  // high bits.
  auto r = ReadBytes(MakeBMP(4, 1, 2, 0, {kBlack, kRed, kBlue, kWhite}, {0x1B, 0, 0, 0}));
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->bitmap.Pixels(0, 0), kBlack);
  EXPECT_EQ(r->bitmap.Pixels(1, 0), kRed);
  EXPECT_EQ(r->bitmap.Pixels(2, 0), kBlue);
  EXPECT_EQ(r->bitmap.Pixels(3, 0), kWhite);
}

TEST(BmpRead, ResolutionFromPixelsPerMetre) {
  struct {
    int32_t ppm;
    int dpi;
  } cases[] = {{11811, 300}, {2835, 72}, {0, 300}};
  // One inch is 0.0254 m: 11811 * 0.0254 is 299.9994, rounded to 300, and 2835 * 0.0254 is 72.009,
  // rounded to 72. A value of 0 means no resolution is given, and 300 is used.
  for (auto c : cases) {
    auto r = ReadBytes(MakeBMP(3, 2, 24, 0, {}, Rows24(false), 40, c.ppm, c.ppm));
    EXPECT_EQ(r->params.DpiX(), c.dpi) << c.ppm;
    EXPECT_EQ(r->params.DpiY(), c.dpi) << c.ppm;
  }
}

// Native 8-bit RLE of a 4 x 3 image; returns the indices row by row from the top.
std::vector<int> Rle8Indices(const std::vector<uint8_t>& units, int bitCount = 8, int width = 4) {
  std::vector<TRGB> pal(16, kBlack);
  // Compression 1 is the 8-bit RLE and 2 the 4-bit one. The palette can be all black because the
  // native read keeps the indices, and only those are returned.
  auto r = ReadBytes(MakeBMP(width, 3, bitCount, bitCount == 8 ? 1 : 2, pal, units), true);
  std::vector<int> out;
  // A failed read gives an empty vector, which the callers' size checks catch before they index
  // into it.
  if (!r->ok) return out;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < width; ++x) out.push_back(r->bitmap.Pixels_pg8(x, y));
  return out;
}

TEST(BmpRle, DeltaMovesRightAndToALaterRow) {
  // Two pixels, then delta (3, 1) met at column 2: the next pixel is at
  // column 5 of the next stored row.
  auto px = Rle8Indices({2, 4, 0, 2, 3, 1, 1, 7, 0, 1}, 8, 6);
  ASSERT_EQ(px.size(), 18u);
  // The height is positive, so the first stored row is bitmap row 2 and the next one is row 1. In
  // a 6-pixel row, row 1 begins at element 6.
  EXPECT_EQ(px[6 + 5], 7);
}

TEST(BmpRle, RunsPastTheRowEndGoOnInTheNextRow) {
  // 8 bits: an absolute run of 5 into a row of 4 puts its last pixel first
  // in the next stored row (bitmap row 1); 4 bits likewise.
  auto p8 = Rle8Indices({0, 5, 1, 2, 3, 4, 5, 0, 0, 1});
  ASSERT_EQ(p8.size(), 12u);
  // Elements 8 to 11 are bitmap row 2, the first one stored. The zero after the five literals only
  // pads the absolute run to an even length and is not a pixel.
  EXPECT_EQ((std::vector<int>(p8.begin() + 8, p8.end())), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(p8[4], 5);
  auto p4 = Rle8Indices({0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, 4);
  ASSERT_EQ(p4.size(), 12u);
  // Five 4-bit pixels take three bytes, the last nibble unused, and a fourth byte pads the run to
  // an even length.
  EXPECT_EQ((std::vector<int>(p4.begin() + 8, p4.end())), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(p4[4], 5);
  // An end of line after the overflow starts the row after the first one
  // again, from its start.
  auto again = Rle8Indices({0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 9, 0, 1});
  EXPECT_EQ(again[4], 9);
  // A run past the last row's end stops there.
  auto full = Rle8Indices({40, 7, 0, 1});
  // The run asks for 40 pixels but the image has 4 x 3 = 12; the other 28 are dropped without
  // failing the read.
  EXPECT_EQ(full, std::vector<int>(12, 7));
}

TEST(BmpRle, DataEndingEarlyLeavesRowsUnwritten) {
  auto px = Rle8Indices({4, 3});
  ASSERT_EQ(px.size(), 12u);
  // The only unit fills the first stored row, which is bitmap row 2. With no end marker after it
  // the read still succeeds, and the remaining rows keep index 0.
  EXPECT_EQ(px[8], 3);
  EXPECT_EQ(px[0], 0);
}

struct TEncodeCase {
  int bits;
  std::vector<uint8_t> row, units;
};

class BmpRleEncode : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(BmpRleEncode, Units) {
  const auto& c = GetParam();
  std::vector<uint8_t> out;
  // The encoder handles one row at a time and closes it with the end-of-line pair 0, 0, which is
  // why each expected list ends that way.
  pg::PgBMPEncodeRLERow(c.row.data(), int(c.row.size()), c.bits, out);
  EXPECT_EQ(out, c.units);
}

// Equal neighbours become a count and a value: 5, 5, 5 gives 3, 5. An absolute run needs at least
// three pixels, because the codes 0, 0 to 0, 2 mean end of line, end of bitmap and delta; so 1, 2
// in 8 bits becomes two runs of one. A 4-bit run alternates between two nibbles, and there 1, 2
// fits in the single unit 2, 0x12.
INSTANTIATE_TEST_SUITE_P(
    Rows, BmpRleEncode,
    ::testing::Values(TEncodeCase{8, {5, 5, 5, 7}, {3, 5, 1, 7, 0, 0}},
                      TEncodeCase{8, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
                      TEncodeCase{8, {1, 2}, {1, 1, 1, 2, 0, 0}},
                      TEncodeCase{4, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
                      TEncodeCase{4, {7, 7, 7}, {3, 0x77, 0, 0}},
                      TEncodeCase{4, {1, 2}, {2, 0x12, 0, 0}}));

TEST(BmpRleEncode, LongRowsRoundTrip) {
  // 600 pixels: literal stretches longer than 255 and runs longer than 255.
  std::vector<uint8_t> row(600);
  // The first 300 pixels never repeat their neighbour and the last 300 are all 3. A count is one
  // byte, so both halves must be split into several units. All values are below 7 and fit in 4
  // bits too.
  for (int x = 0; x < 600; ++x) row[size_t(x)] = uint8_t(x < 300 ? x % 7 : 3);
  for (int bits : {4, 8}) {
    std::vector<uint8_t> units;
    pg::PgBMPEncodeRLERow(row.data(), 600, bits, units);
    // The row encoder does not write the end-of-bitmap pair, so it is added here.
    units.insert(units.end(), {0, 1});
    std::vector<TRGB> pal(16, kBlack);
    auto r = ReadBytes(MakeBMP(600, 1, bits, bits == 8 ? 1 : 2, pal, units), true);
    ASSERT_TRUE(r->ok);
    for (int x = 0; x < 600; ++x) ASSERT_EQ(r->bitmap.Pixels_pg8(x, 0), row[size_t(x)]) << bits << " " << x;
  }
}

TEST(BmpRead, Failures) {
  auto good = MakeBMP(3, 2, 24, 0, {}, Rows24(false));
  struct {
    const char* what;
    size_t at;
    uint32_t value;
    int bytes;
  } cases[] = {
      {"signature", 0, 0x4D43, 2},       {"header larger than the file", 14, 4000, 4},
      {"header below 12 bytes", 14, 8, 4}, {"bit count 33", 28, 33, 2},
      {"bit count 7", 28, 7, 2},         {"JPEG compression", 30, 4, 4},
      {"RLE8 with 24 bits", 30, 1, 4},   {"negative width", 18, 0xFFFFFFFD, 4},
  };
  // Each case overwrites one field of a fresh copy of a valid file, so that field alone causes the
  // failure. The offsets count from the start of the file: header size at 14, width at 18, bit
  // count at 28, compression at 30. The width 0xFFFFFFFD is -3 as a signed number.
  for (auto c : cases) {
    auto bytes = good;
    for (int i = 0; i < c.bytes; ++i) bytes[c.at + size_t(i)] = uint8_t(c.value >> (8 * i));
    auto r = ReadBytes(bytes);
    EXPECT_FALSE(r->ok) << c.what;
    EXPECT_TRUE(r->bitmap.IsEmpty()) << c.what;
  }
}

TEST(BmpRead, HugeHeaderInATinyFileFailsFast) {
  // The first header claims 30000 * 30000 * 3 bytes, about 2.7 GB, with only 64 bytes behind it,
  // and the second claims far more than 32 bits can count. The last one checks the top-down form.
  // The reader has to compare the claim with the data present before it takes memory or walks the
  // rows.
  for (auto [w, h] : {std::pair{30000, 30000}, std::pair{3000000, 2000000}, std::pair{65535, -65535}}) {
    auto bytes = MakeBMP(w, h, 24, 0, {}, std::vector<uint8_t>(64, 0x55));
    auto t0 = std::chrono::steady_clock::now();
    auto r = ReadBytes(bytes);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_FALSE(r->ok) << w;
    EXPECT_TRUE(r->bitmap.IsEmpty());
    EXPECT_LT(ms.count(), 500);
  }
  // RLE data claiming a huge image.
  std::vector<TRGB> pal(256, kBlack);
  // The data is just an end-of-bitmap pair for 400 million pixels. Compressed data has no fixed
  // size, so this needs a check of its own.
  EXPECT_FALSE(ReadBytes(MakeBMP(20000, 20000, 8, 1, pal, {0, 1}))->ok);
}

TEST(BmpRead, TruncatedFileKeepsWhatItHas) {
  auto bytes = MakeBMP(3, 2, 24, 0, {}, Rows24(false));
  bytes.erase(bytes.end() - 12, bytes.end());  // the top row is missing
  auto r = ReadBytes(bytes);
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->bitmap.Pixels(1, 1), (TRGB{10, 101, 7}));
  // The missing row is black, and the read still counts as successful.
  EXPECT_EQ(r->bitmap.Pixels(1, 0), kBlack);
}

TEST(BmpRead, ParamsOnlyAgreesWithTheFullRead) {
  std::vector<TRGB> pal = {kBlack, kRed, kBlue};
  // Five 8-bit pixels are padded to 8 bytes, so three rows take 24. The two resolutions differ so
  // that swapped axes would be noticed.
  auto bytes = MakeBMP(5, 3, 8, 0, pal, std::vector<uint8_t>(24, 1), 40, 11811, 2835);
  auto probe = ReadBytes(bytes, false, false, true);
  auto full = ReadBytes(bytes);
  ASSERT_TRUE(probe->ok && full->ok);
  // A parameters-only read must not create an image.
  EXPECT_TRUE(probe->bitmap.IsEmpty());
  for (const pg::TIOParams* p : {&probe->params, &full->params}) {
    EXPECT_EQ(p->Width(), 5);
    EXPECT_EQ(p->Height(), 3);
    EXPECT_EQ(p->BitsPerSample, 8);
    EXPECT_EQ(p->SamplesPerPixel, 1);
    EXPECT_EQ(p->ColorMapCount(), 3);
    EXPECT_EQ(p->DpiX(), 300);
    EXPECT_EQ(p->DpiY(), 72);
    EXPECT_EQ(p->BMP_Version, pg::ioBMP_BM3);
    EXPECT_EQ(p->ImageCount(), 1);
  }
  EXPECT_EQ(full->bitmap.Pixels(4, 2), kRed);
}

TEST(BmpRead, WithoutFileHeader) {
  auto bytes = MakeBMP(3, 2, 24, 0, {}, Rows24(false));
  // This drops the 14-byte file header and with it the pixel offset, so the reader has to work out
  // from the info header where the pixels start.
  bytes.erase(bytes.begin(), bytes.begin() + 14);
  auto r = ReadBytes(bytes, false, true);
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->bitmap.Pixels(2, 1), (TRGB{20, 101, 7}));
}

TEST(BmpRead, AbortThroughProgressStopsBeforeTheNextRow) {
  auto bytes = MakeBMP(3, 2, 24, 0, {}, Rows24(false));
  pg::TPgMemoryStream s(bytes.data(), int64_t(bytes.size()));
  bool aborting = false;
  int calls = 0;
  pg::TProgressRec progress(
      [&](void*, int) {
        // The first call lets one row through, and the second raises the flag that the reader must
        // honour before it stores another.
        if (++calls == 2) aborting = true;
      },
      nullptr, &aborting);
  pg::TPgBitmap bmp;
  pg::TIOParams params;
  std::unique_ptr<pg::TPgMask> mask;
  EXPECT_FALSE(pg::ReadBMPStream(s, bmp, 0, params, progress, false, false, mask, false));
  EXPECT_EQ(bmp.Pixels(0, 1), (TRGB{0, 101, 7}));  // the first stored row stays
  EXPECT_EQ(bmp.Pixels(0, 0), kBlack);
}

// --- writer ---

TEST(BmpWrite, TwentyFourBitHeaderFields) {
  pg::TPgBitmap bmp(3, 2, pg::pg24RGB);
  pg::TIOParams params;
  params.SetDpi(300);
  std::vector<uint8_t> out;
  ASSERT_TRUE(WriteBytes(bmp, params, out));
  // 14 + 40 header bytes and two rows of 9 bytes padded to 12 make 54 + 24 = 78.
  ASSERT_EQ(out.size(), 78u);
  EXPECT_EQ(Le16(out, 0), 19778);
  EXPECT_EQ(Le32(out, 2), 78u);
  EXPECT_EQ(Le32(out, 10), 54u);
  EXPECT_EQ(Le32(out, 14), 40u);
  EXPECT_EQ(Le16(out, 28), 24);
  EXPECT_EQ(Le32(out, 30), 0u);
  EXPECT_EQ(Le32(out, 34), 24u);
  EXPECT_EQ(Le32(out, 38), 11811u);
  EXPECT_EQ(Le32(out, 46), 0u);
  EXPECT_EQ(Le32(out, 50), 16777216u);
  params.SetDpi(72);
  ASSERT_TRUE(WriteBytes(bmp, params, out));
  // 72 / 0.0254 is 2834.6, so the writer has to round; cutting the fraction off would give 2834.
  EXPECT_EQ(Le32(out, 42), 2835u);
}

TEST(BmpWrite, OneBitImageWithBlackAndWhitePalette) {
  pg::TPgBitmap bmp(8, 1, pg::pg1g);
  bmp.Scanline(0)[0] = 0xA5;
  pg::TIOParams params;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  std::vector<uint8_t> out;
  ASSERT_TRUE(WriteBytes(bmp, params, out));
  // 54 header bytes, two palette entries of 4 bytes and one pixel byte padded to 4 make 66.
  ASSERT_EQ(out.size(), 66u);
  EXPECT_EQ(Le32(out, 10), 62u);
  // Black is entry 0 and white entry 1. That matches pg1g, where a set bit is white, so the pixel
  // byte is written unchanged.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 54, out.begin() + 62),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(out[62], 0xA5);
}

TEST(BmpWrite, HeaderVersionsAndCompression) {
  pg::TPgBitmap rgb(3, 2, pg::pg24RGB);
  pg::TPgBitmap gray(5, 2, pg::pg8g);
  struct {
    pg::TIOBMPVersion version;
    bool rle;
    pg::TPgBitmap* bmp;
    int samples;
    uint32_t headerSize, compression;
    bool endOfBitmap;
  } cases[] = {
      {pg::ioBMP_V5, false, &rgb, 3, 40, 0, false},
      {pg::ioBMP_BMOS2V2, false, &rgb, 3, 64, 0, false},
      {pg::ioBMP_BM3, true, &rgb, 3, 40, 0, false},
      {pg::ioBMP_BM3, true, &gray, 1, 40, 1, true},
      {pg::ioBMP_BMOS2V1, true, &gray, 1, 12, 0, false},
  };
  // A V5 request comes out with the 40-byte header. RLE applies only where the image and header
  // allow it: 24-bit data stays uncompressed, and the 12-byte header has no compression field at
  // all.
  for (auto& c : cases) {
    pg::TIOParams params;
    params.BMP_Version = c.version;
    params.BMP_Compression = c.rle ? pg::ioBMP_RLE : pg::ioBMP_UNCOMPRESSED;
    params.SamplesPerPixel = c.samples;
    std::vector<uint8_t> out;
    ASSERT_TRUE(WriteBytes(*c.bmp, params, out));
    EXPECT_EQ(Le32(out, 14), c.headerSize) << c.version;
    // A 12-byte header ends at byte 26, so offset 30 would fall into the palette data.
    if (c.headerSize != 12) {
      EXPECT_EQ(Le32(out, 30), c.compression) << c.version;
    }
    const bool eob = out[out.size() - 2] == 0 && out[out.size() - 1] == 1;
    EXPECT_EQ(eob, c.endOfBitmap) << c.version;
    EXPECT_TRUE(ReadBytes(out)->ok) << c.version;
  }
}

TEST(BmpWrite, AlphaIsBlendedOntoWhiteUnlessKept) {
  pg::TPgBitmap bmp(2, 1, TRGB{0, 0, 0});
  bmp.SetAlpha(0, 0, 0);  // fully transparent black
  bmp.SetAlpha(1, 0, 255);
  pg::TIOParams params;
  std::vector<uint8_t> out;
  ASSERT_TRUE(WriteBytes(bmp, params, out, false));
  EXPECT_EQ(Le16(out, 28), 24);
  auto r = ReadBytes(out);
  // With alpha 0 nothing of the black remains and the white background shows; with alpha 255 the
  // black stays as it is.
  EXPECT_EQ(r->bitmap.Pixels(0, 0), kWhite);
  EXPECT_EQ(r->bitmap.Pixels(1, 0), kBlack);
  // Blending must not touch the image passed in, and the second write below relies on its alpha
  // still being there.
  EXPECT_TRUE(bmp.HasAlphaChannel());  // the caller's image keeps its alpha
  EXPECT_EQ(bmp.Alpha(0, 0), 0);
  EXPECT_EQ(bmp.Pixels(0, 0), kBlack);
  ASSERT_TRUE(WriteBytes(bmp, params, out, true));
  EXPECT_EQ(Le16(out, 28), 32);
  r = ReadBytes(out);
  // The two alphas, 0 and 255, differ, so the reader makes a mask.
  ASSERT_TRUE(r->mask != nullptr);
  EXPECT_EQ(r->mask->GetPixel(0, 0), 0);
}

TEST(BmpWrite, OneBitPaletteKeepsTwoColoursDarkerFirst) {
  pg::TPgBitmap two(4, 1, kRed);
  two.SetPixels(1, 0, TRGB{200, 255, 200});
  pg::TIOParams params;
  params.BitsPerSample = 1;
  std::vector<uint8_t> out;
  ASSERT_TRUE(WriteBytes(two, params, out));
  auto r = ReadBytes(out);
  // Red was set first, but it gets entry 0 for being darker than the light green.
  EXPECT_EQ(r->params.ColorMap()[0], kRed);
  EXPECT_EQ(r->bitmap.Pixels(1, 0), (TRGB{200, 255, 200}));
  EXPECT_EQ(r->bitmap.Pixels(2, 0), kRed);
  // A third colour no longer fits two entries, and the writer falls back to a black and white
  // palette.
  two.SetPixels(2, 0, kBlue);
  ASSERT_TRUE(WriteBytes(two, params, out));
  EXPECT_EQ(ReadBytes(out)->params.ColorMap()[0], kBlack);
  EXPECT_EQ(ReadBytes(out)->params.ColorMap()[1], kWhite);
}

TEST(BmpWrite, FourBitsFromAPaletteImageWithHighIndices) {
  pg::TPgBitmap bmp(3, 1, pg::pg8p);
  bmp.SetPalette(200, kRed);
  bmp.SetPalette(201, kBlue);
  bmp.Scanline(0)[0] = 200;
  bmp.Scanline(0)[1] = 201;
  bmp.Scanline(0)[2] = 200;
  pg::TIOParams params;
  // Indices 200 and 201 do not fit in 4 bits, which reach only 15. The writer must renumber them
  // together with the palette, so the test compares colours and not indices.
  params.BitsPerSample = 4;
  std::vector<uint8_t> out;
  ASSERT_TRUE(WriteBytes(bmp, params, out));
  auto r = ReadBytes(out);
  EXPECT_EQ(r->bitmap.Pixels(0, 0), kRed);
  EXPECT_EQ(r->bitmap.Pixels(1, 0), kBlue);
}

TEST(BmpWrite, WideImageGetsTheLargerHeader) {
  pg::TPgBitmap bmp(70000, 1, pg::pg24RGB);
  pg::TIOParams params;
  // The 12-byte header stores the width in 16 bits, at most 65535, so 70000 needs the 40-byte one.
  // The writer also changes the version in the caller's parameters to the one it really used.
  params.BMP_Version = pg::ioBMP_BMOS2V1;
  std::vector<uint8_t> out;
  ASSERT_TRUE(WriteBytes(bmp, params, out));
  EXPECT_EQ(Le32(out, 14), 40u);
  EXPECT_EQ(params.BMP_Version, pg::ioBMP_BM3);
  EXPECT_EQ(ReadBytes(out)->bitmap.Width(), 70000);
}

TEST(BmpWrite, ShortWriteLeavesTheSizesZero) {
  pg::TPgBitmap bmp(3, 4, pg::pg24RGB);
  pg::TIOParams params;
  // The whole file would need 54 + 4 * 12 = 102 bytes, more than the 70 given here, so writing
  // fails among the pixel rows.
  pgtest::TShortStream s(70);
  bool aborting = false;
  pg::TProgressRec progress(nullptr, nullptr, &aborting);
  EXPECT_FALSE(pg::WriteBMPStream(s, bmp, params, progress, false));
  EXPECT_TRUE(aborting);
  std::vector<uint8_t> out(s.Data(), s.Data() + s.Size());
  // The header fields are still zero after the failure, so they must be filled in only once all
  // rows are written. A file cut short cannot then pass for a complete one.
  EXPECT_EQ(Le32(out, 2), 0u);
  EXPECT_EQ(Le32(out, 10), 0u);
  EXPECT_EQ(Le16(out, 28), 0);
  EXPECT_EQ(Le32(out, 34), 0u);
}

}  // namespace
