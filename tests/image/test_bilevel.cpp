// One-bit conversions: threshold (explicit, mean, maximum entropy), ordered
// dither, Floyd-Steinberg, the two-colour bilevel conversion and inversion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/bilevel.h"
#include "image/bitmap.h"

using namespace pg;

namespace {

// Pixels are packed most significant bit first: x = 9 reads byte 1 shifted right by 6. Meaningful
// for one-bit images alone, and x and y must lie inside the image since nothing checks them.
bool Bit(const TPgBitmap& b, int x, int y) { return (b.Scanline(y)[x / 8] >> (7 - x % 8)) & 1; }

// Goes pixel by pixel instead of counting bits in bytes, so the spare bits after the last pixel of
// a row cannot distort the count.
int WhiteCount(const TPgBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += Bit(b, x, y);
  return n;
}

// Gathers the packed pixel bytes of the rows, top row first, without the alignment padding, whose
// content is not part of the picture. The length rounds up: 10 pixels of one bit give 2 bytes, 10
// pixels of 48 bits give 60.
std::vector<uint8_t> Rows(const TPgBitmap& b) {
  std::vector<uint8_t> s;
  const size_t n = (size_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    s.insert(s.end(), r, r + n);
  }
  return s;
}

/// Two grays in equal parts: left half 20, right half 220.
TPgBitmap TwoGrays(TPgPixelFormat f = pg8g) {
  // Built as 8-bit gray first, where a sample is one byte and memset can write the right half; the
  // requested format is reached by conversion afterwards.
  TPgBitmap b(10, 4, pg8g, 20);
  for (int y = 0; y < 4; ++y) std::memset(b.Scanline(y) + 5, 220, 5);
  if (f != pg8g) b.SetPixelFormat(f);
  return b;
}

// Half the pixels are 20 and half 220, so the mean is (20 + 220) / 2 = 120 whichever format
// carries the grays. Columns 0 to 4 fall below it and turn black, columns 5 to 9 turn white.
TEST(Bilevel, MeanThresholdSplitsTwoGrayLevels) {
  for (TPgPixelFormat f : {pg8g, pg24RGB, pgCMYK, pg48RGB, pg32f}) {
    const TPgBitmap src = TwoGrays(f);
    // Taken before the conversion, so that the comparison at the end of the loop shows a write to
    // the source.
    const auto before = Rows(src);
    TPgBitmap out;
    EXPECT_EQ(PgConvertToBWThreshold(src, out, kPgThresholdMean), 120) << PixelFormatName(f);
    ASSERT_EQ(out.PixelFormat(), pg1g);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(Bit(out, x, 2), x >= 5) << PixelFormatName(f) << " " << x;
    EXPECT_EQ(Rows(src), before) << "the source must not change";
  }
}

// Here the image converts itself in place through SetPixelFormat instead of through the threshold
// function. Pixels 4 and 5 sit on either side of the edge between the two grays.
TEST(Bilevel, ThresholdToOneBitByTheTargetsDefaultMethod) {
  TPgBitmap src = TwoGrays();
  src.SetPixelFormat(pg1g);  // DefaultDitherMethod pgThreshold
  ASSERT_EQ(src.PixelFormat(), pg1g);
  EXPECT_FALSE(Bit(src, 4, 0));
  EXPECT_TRUE(Bit(src, 5, 0));
}

// The comparison is "gray >= threshold is white": the third pixel has exactly the threshold value
// and must come out set. With three colours present, the reported pair is plain black and white
// instead of two colours of the image.
TEST(Bilevel, PixelOnTheThresholdBecomesWhite) {
  TPgBitmap b(3, 1, pg24RGB);
  // Grays 0, 255 and 127: the mean colour (127, 127, 127) gives threshold 127.
  b.SetPixels_pg24RGB(0, 0, TRGB{0, 0, 0});
  b.SetPixels_pg24RGB(1, 0, TRGB{255, 255, 255});
  b.SetPixels_pg24RGB(2, 0, TRGB{127, 127, 127});
  TRGB dark, light;
  const auto out = ConvertToBilevel(b, dark, light, false);
  EXPECT_FALSE(Bit(*out, 0, 0));
  EXPECT_TRUE(Bit(*out, 1, 0));
  EXPECT_TRUE(Bit(*out, 2, 0));
  EXPECT_EQ(dark, (TRGB{0, 0, 0}));
  EXPECT_EQ(light, (TRGB{255, 255, 255}));
}

// The two thresholds probe the ends of the rule. 221 lies one above the lighter gray, so no pixel
// is white; 20 equals the darker gray, so all 10 * 4 = 40 pixels are. The return value is the
// threshold that was applied.
TEST(Bilevel, ExplicitThresholdIsUsedAsGiven) {
  const TPgBitmap src = TwoGrays();
  TPgBitmap out;
  EXPECT_EQ(PgConvertToBWThreshold(src, out, 221), 221);
  EXPECT_EQ(WhiteCount(out), 0);
  EXPECT_EQ(PgConvertToBWThreshold(src, out, 20), 20);
  EXPECT_EQ(WhiteCount(out), 40);
}

// The dark mode covers grays 30 to 39 in 40 columns, the light one 200 to 211 in 24 columns. A
// pixel on the threshold is white, so any value from 40 to 200 separates them, and the test
// accepts that whole range instead of one number.
TEST(Bilevel, MaximumEntropyFindsAThresholdBetweenTwoModes) {
  TPgBitmap src(64, 8, pg8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) src.Scanline(y)[x] = uint8_t(x < 40 ? 30 + (x % 10) : 200 + (x % 12));
  TPgBitmap out;
  const int t = PgConvertToBWThreshold(src, out, kPgThresholdMaxEntropy);
  EXPECT_GT(t, 39);
  EXPECT_LE(t, 200);
  EXPECT_EQ(WhiteCount(out), 24 * 8);
}

// A histogram with a single occupied gray cannot be split in two, which the function reports as
// -1. The caller has to replace that value before comparing pixels with it.
TEST(Bilevel, MaximumEntropyWithoutAPositiveScoreFallsBackToTheMean) {
  std::array<uint64_t, 256> h{};
  h[77] = 100;
  EXPECT_EQ(PgMaxEntropyThreshold(h), -1);
  // A one-gray page: every score is undefined; the mean rule keeps it black.
  TPgBitmap black(16, 4, pg8g, 0), out;
  // The result is 128 and not the page's mean of 0: with 0 as threshold, a pixel of gray 0 would
  // count as reaching it and the black page would turn white.
  EXPECT_EQ(PgConvertToBWThreshold(black, out, kPgThresholdMaxEntropy), 128);
  EXPECT_EQ(WhiteCount(out), 0);
}

// On a one-gray page the mean equals every pixel, and "on the threshold is white" would whiten
// even a page of gray 60. The expected outcome is therefore decided by the middle of the scale:
// 127 becomes black, 128 white.
TEST(Bilevel, UniformPagesKeepTheirTone) {
  for (int v : {0, 60, 127, 128, 200, 255}) {
    TPgBitmap page(37, 5, pg8g, v), out;
    PgConvertToBWThreshold(page, out, kPgThresholdMean);
    EXPECT_EQ(WhiteCount(out), v >= 128 ? 37 * 5 : 0) << v;
    // Must follow the explicit conversion, because it replaces the gray pixels of the page that
    // the call above reads.
    page.SetPixelFormat(pg1g);
    EXPECT_EQ(WhiteCount(page), v >= 128 ? 37 * 5 : 0) << v;
  }
}

TEST(Bilevel, OrderedDitherOfMidGrayLightsHalfOfEveryBlock) {
  static const uint8_t M[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  // 19 by 11 is no multiple of 8, so the pattern has to repeat correctly into partial blocks on
  // the right and at the bottom.
  TPgBitmap out(19, 11, pg1g);
  // The method is set on the target while the source keeps its default, the threshold. Gray 128
  // would come out entirely white by threshold, so the comparison below shows that the target's
  // setting decides.
  out.DefaultDitherMethod = pgOrdered;
  TPgBitmap gray(19, 11, pg8g, 128);
  out.CopyAndConvertFormat(gray);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 19; ++x) EXPECT_EQ(Bit(out, x, y), M[x % 8][y % 8] < 32) << x << "," << y;
  // Setting the pixel format dithers by the image's own method.
  gray.DefaultDitherMethod = pgOrdered;
  gray.SetPixelFormat(pg1g);
  EXPECT_EQ(Rows(gray), Rows(out));
  // The ends of the scale stay plain: no dots on white paper, none on black.
  for (int v : {0, 255}) {
    // Multiplying by 257 spreads 8 bits over 16: 255 * 257 = 65535, the exact top of the scale.
    TPgBitmap plain(19, 11, pg16g, v * 257);
    out.CopyAndConvertFormat(plain);
    EXPECT_EQ(WhiteCount(out), v == 255 ? 19 * 11 : 0) << v;
  }
}

// Error diffusion gives no fixed pattern to compare with, so the test measures the share of white
// pixels instead of single ones.
TEST(Bilevel, FloydSteinbergKeepsTheMeanGray) {
  TPgBitmap ramp(64, 32, pg8g);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ramp.Scanline(y)[x] = uint8_t(x * 4);
  TPgBitmap out(64, 32, pg1g);
  out.DefaultDitherMethod = pgDithering;
  out.CopyAndConvertFormat(ramp);
  // Column bands of 16: their white share follows the band's mean gray.
  for (int band = 0; band < 4; ++band) {
    int white = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = band * 16; x < band * 16 + 16; ++x) white += Bit(out, x, y);
    // Band 1 holds grays 64 to 124 in steps of 4; their mean is 64 + 30 = 94, so about 94 / 255 =
    // 0.37 of its 16 * 32 = 512 pixels should be white. The tolerance of 0.04, some 20 pixels,
    // leaves room for error carried across the band edges.
    const double expected = (band * 64 + 30) / 255.0;
    EXPECT_NEAR(white / 512.0, expected, 0.04) << band;
  }
  // Pure black and pure white leave no rounding error to pass on, so not a single stray dot may
  // appear.
  for (int v : {0, 255}) {
    TPgBitmap plain(13, 7, pg8g, v);
    TPgBitmap o(13, 7, pg1g);
    o.DefaultDitherMethod = pgDithering;
    o.CopyAndConvertFormat(plain);
    EXPECT_EQ(WhiteCount(o), v == 255 ? 13 * 7 : 0);
  }
}

// The first pixel met is white, yet the black one must take the zero bit: the order of appearance
// does not decide. Both result colours start at {1, 1, 1} to show that the call writes them.
TEST(Bilevel, TwoColoursMapDarkToBlackEvenWhenWhiteComesFirst) {
  TPgBitmap b(9, 3, pg24RGB, 0xFFFFFF);
  b.SetPixels_pg24RGB(3, 1, TRGB{0, 0, 0});
  b.SetPixels_pg24RGB(8, 2, TRGB{0, 0, 0});
  TRGB dark{1, 1, 1}, light{1, 1, 1};
  const auto out = ConvertToBilevel(b, dark, light, false);
  EXPECT_EQ(dark, (TRGB{0, 0, 0}));
  EXPECT_EQ(light, (TRGB{255, 255, 255}));
  EXPECT_EQ(WhiteCount(*out), 27 - 2);
  EXPECT_FALSE(Bit(*out, 3, 1));
  EXPECT_FALSE(Bit(*out, 8, 2));
}

// The source asks for ordered dithering, which would scatter dots, but two colours can be mapped
// exactly. Blue, the darker one, gets bit 0 and yellow bit 1, even when the settings are to be
// kept.
TEST(Bilevel, TwoColourPageKeepsBothColoursWhateverTheDitherSettings) {
  const TRGB blue = CreateTRGB(20, 30, 120), yellow = CreateTRGB(250, 240, 160);
  TPgBitmap b(12, 6, pg24RGB);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) b.SetPixels_pg24RGB(x, y, (x + y) % 3 == 0 ? blue : yellow);
  b.DefaultDitherMethod = pgOrdered;
  for (bool keep : {false, true}) {
    TRGB dark, light;
    const auto out = ConvertToBilevel(b, dark, light, keep);
    EXPECT_EQ(dark, blue);
    EXPECT_EQ(light, yellow);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 12; ++x) EXPECT_EQ(Bit(*out, x, y), (x + y) % 3 != 0);
  }
}

// The single colour is reported in the slot its tone belongs to, and the other slot is filled with
// the opposite extreme. Dark blue (0, 0, 130) gives all bits 0, that blue as dark and white as
// light.
TEST(Bilevel, OneColourImageKeepsItsColour) {
  struct TCase {
    TRGB Colour;
    bool White;
  };
  for (const TCase c : {TCase{TRGB{0, 0, 0}, false}, TCase{TRGB{255, 255, 255}, true},
                        TCase{CreateTRGB(0, 0, 130), false}, TCase{CreateTRGB(250, 250, 200), true}}) {
    TPgBitmap b(10, 3, pg24RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 10; ++x) b.SetPixels_pg24RGB(x, y, c.Colour);
    TRGB dark, light;
    const auto out = ConvertToBilevel(b, dark, light, false);
    EXPECT_EQ(WhiteCount(*out), c.White ? 30 : 0);
    EXPECT_EQ(c.White ? light : dark, c.Colour);
    EXPECT_EQ(c.White ? dark : light, c.White ? (TRGB{0, 0, 0}) : (TRGB{255, 255, 255}));
  }
}

TEST(Bilevel, ManyColoursFollowTheSourceMethodOnlyWhenKeepingSettings) {
  TPgBitmap gray(16, 16, pg8g);
  // Three grays rule out the exact two-colour mapping. The mean is (8 * 128 + 4 * 130 + 4 * 131) /
  // 16 = 129.25, cut to 129.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) gray.Scanline(y)[x] = uint8_t(x < 8 ? 128 : (x < 12 ? 130 : 131));
  gray.DefaultDitherMethod = pgOrdered;
  TRGB dark, light;
  const auto kept = ConvertToBilevel(gray, dark, light, true);
  const auto plain = ConvertToBilevel(gray, dark, light, false);
  // Mean threshold 129: the left half (128) is black, the right half white;
  // the ordered dither lights half of the left half instead.
  EXPECT_EQ(WhiteCount(*plain), 128);
  int leftKept = 0, leftPlain = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      leftKept += Bit(*kept, x, y);
      leftPlain += Bit(*plain, x, y);
    }
  EXPECT_EQ(leftKept, 64);
  EXPECT_EQ(leftPlain, 0);
}

TEST(Bilevel, InversionComplementsEveryByteOfOneBitRows) {
  TPgBitmap b(13, 2, pg1g, 0);
  b.Scanline(0)[0] = 0xA5;
  PgInvert1Bit(b);
  EXPECT_EQ(b.Scanline(0)[0], 0x5A);
  EXPECT_EQ(b.Scanline(1)[0], 0xFF);
  // A row of 13 pixels uses five bits of its second byte; the mask leaves the three spare bits out
  // of the check.
  EXPECT_EQ(b.Scanline(1)[1] & 0xF8, 0xF8);
  TPgBitmap g(3, 1, pg8g, 7);
  PgInvert1Bit(g);
  EXPECT_EQ(g.Scanline(0)[0], 7) << "only one-bit images are inverted";
}

// Every length around the eight-byte steps, into another row and in place.
TEST(Bilevel, InvertBitsComplementsEachByteIntoAnotherRowOrInPlace) {
  for (size_t n = 0; n <= 19; ++n) {
    // One byte more than n keeps the buffers non-empty at n = 0, and the 0x33 in the last place
    // reveals a write past the end.
    std::vector<uint8_t> src(n + 1), dst(n + 1, 0x33);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 5);
    PgInvertBits(src.data(), dst.data(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(dst[i], uint8_t(~src[i])) << n << " " << i;
    EXPECT_EQ(dst[n], 0x33) << "nothing beyond " << n;
    // Inverting the result a second time, onto itself, has to bring the source back.
    PgInvertBits(dst.data(), dst.data(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(dst[i], src[i]) << n << " " << i;
  }
}

// The callback and the abort flag work together: the flag is looked at between rows, so a callback
// that sets it ends the conversion after the row just reported.
TEST(Bilevel, ThresholdReportsProgressPerRowAndStopsWhenAborted) {
  const TPgBitmap src = TwoGrays();
  bool abort = false;
  int calls = 0;
  TProgressRec p([&](void*, int) { ++calls; }, nullptr, &abort);
  TPgBitmap out;
  PgConvertToBWThreshold(src, out, 100, &p);
  EXPECT_EQ(calls, 4);
  TProgressRec stopper(
      [&](void*, int) {
        abort = true;  // stop after the first row
      },
      nullptr, &abort);
  // Allocated beforehand in the result's size and format and filled with black, so rows that are
  // never reached count as 0. One finished row gives 5 white pixels; a full run would give 20.
  TPgBitmap out2(10, 4, pg1g, 0);
  PgConvertToBWThreshold(src, out2, 100, &stopper);
  EXPECT_EQ(WhiteCount(out2), 5);
}

// The pixels are already black or white, so the requested mean method has no effect and the bits
// arrive unchanged.
TEST(Bilevel, OneBitSourceIsCopied) {
  TPgBitmap src(9, 2, pg1g, 0);
  src.Scanline(1)[0] = 0x81;
  TPgBitmap out;
  PgConvertToBWThreshold(src, out, kPgThresholdMean);
  EXPECT_EQ(out.Scanline(1)[0], 0x81);
  EXPECT_EQ(out.Scanline(0)[0], 0);
}

}  // namespace
