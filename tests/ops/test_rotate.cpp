// Rotation: quarter turns against hand-made expectations and ImageMagick,
// the shear, bilinear and bicubic methods against double-precision
// references written from their formulas, the background and alpha rules,
// and the processor's undo, progress and notification.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/exception.h"
#include "ops/imageproc.h"
#include "ops/rotate.h"
#include "tests/ops/ops_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace pg;
using namespace pgtest_ops;

// --- a small double-precision reference image ------------------------------

struct TRef {
  // Px holds W * H pixels row by row without padding, C channel values to a pixel, so channel k of
  // pixel (x, y) sits at (y * W + x) * C + k.
  int W = 0, H = 0, C = 3;
  std::vector<double> Px;
  // The fill pointer must give at least C values, which are repeated over every pixel: with C = 3,
  // element 7 is channel 1 of pixel 2 and takes fill[1].
  TRef(int w, int h, int c, const double* fill) : W(w), H(h), C(c), Px(size_t(w) * h * c) {
    for (size_t i = 0; i < Px.size(); ++i) Px[i] = fill[i % size_t(c)];
  }
  // There is no range check here, so callers test the bounds first. The reference points into Px
  // and holds as long as that vector is neither resized nor destroyed, which the pointer lists of
  // the shear rely on.
  double& At(int x, int y, int k) { return Px[(size_t(y) * W + x) * C + k]; }
};

TRef FromBitmap(const TPgBitmap& b, int C) {
  // Three fill values limit C to 3 at most. They are only placeholders, as the loops below
  // overwrite every channel.
  const double zero[3] = {0, 0, 0};
  TRef r(b.Width(), b.Height(), C, zero);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      for (int k = 0; k < C; ++k) r.At(x, y, k) = b.Scanline(y)[x * C + k];
  return r;
}

/// One line of the shear: the 12-bit weights of the formula, blended in double.
void RefShiftLine(const std::vector<const double*>& in, std::vector<double*>& out, double off, const double* bg,
                  int C) {
  // Rounding down rather than towards zero keeps the fraction in 0..1 for negative offsets too:
  // -0.25 gives n = -1 and a fraction of 0.75.
  const double n = std::floor(off);
  // The fraction is cut, not rounded, to a multiple of 1/4096: an offset of 2.3 gives 1228/4096.
  // Both weights come from the cut value, so they still add up to exactly 1.
  const double B = std::trunc((off - n) * 4096) / 4096, Cw = 1 - B;
  const int len = int(in.size()), outLen = int(out.size());
  // Positions outside the output line are dropped, which is how the later shears crop their
  // margins. Each result is rounded to a whole number at once, so the next shear starts from
  // integers as it would with bytes.
  auto put = [&](int p, const double* prev, const double* cur) {
    if (p < 0 || p >= outLen) return;
    for (int k = 0; k < C; ++k) out[size_t(p)][k] = std::floor(prev[k] * B + cur[k] * Cw + 0.5);
  };
  // Output pixel n + i takes the share B from the source pixel before it and the rest from pixel
  // i. The first pixel has no predecessor and blends with the background.
  for (int i = 0; i < len; ++i) put(int(n) + i, i > 0 ? in[size_t(i - 1)] : bg, in[size_t(i)]);
  // A fractional offset makes the line cover one more pixel: the remainder of the last source
  // pixel blended into the background. The input line must not be empty.
  if (B > 0) put(int(n) + len, in[size_t(len - 1)], bg);
}

/// Paeth's three shears written out from the formulas.
TRef RefShear(TRef src, double deg, const double* bg) {
  // Both factors are taken as magnitudes. The sign of the angle only decides which end of the
  // image moves furthest in each shear.
  const double th = deg * std::numbers::pi / 180, t = std::fabs(std::tan(th / 2)), s = std::fabs(std::sin(th));
  const bool pos = th > 0;
  const int W = src.W, H = src.H, C = src.C;
  // The sheared width has room for the largest shift and one blended pixel. For 17 x 11 at 30
  // degrees, t is about 0.268, so 2.95 + 17 + 1 rounds to 21.
  const int W1 = int(std::nearbyint(H * t + W + 1));
  TRef a(W1, H, C, bg);
  for (int r = 0; r < H; ++r) {
    std::vector<const double*> in;
    std::vector<double*> out;
    for (int x = 0; x < W; ++x) in.push_back(&src.At(x, r, 0));
    for (int x = 0; x < W1; ++x) out.push_back(&a.At(x, r, 0));
    // A positive angle leaves the top row in place and moves lower rows further right. A negative
    // angle moves the top row furthest, by H * t.
    RefShiftLine(in, out, pos ? r * t : (H - r) * t, bg, C);
  }
  // o2 rows are cut from both the top and the bottom of the full height H2f. Continuing 17 x 11 at
  // 30 degrees: o2 = 4 * 0.5 = 2, H2f = 22 and H2 = 18.
  const int o2 = int(std::nearbyint((W1 - W) * s)), H2f = int(std::nearbyint(W1 * s + H + 1)), H2 = H2f - 2 * o2;
  TRef b(W1, H2, C, bg);
  for (int c = 0; c < W1; ++c) {
    std::vector<const double*> in;
    std::vector<double*> out;
    for (int y = 0; y < H; ++y) in.push_back(&a.At(c, y, 0));
    for (int y = 0; y < H2; ++y) out.push_back(&b.At(c, y, 0));
    // The vertical shear runs against the horizontal one: for a positive angle column 0 moves down
    // furthest. Subtracting o2 moves the cropped window to row 0, so offsets may be negative here.
    RefShiftLine(in, out, (pos ? (W1 - c) * s : c * s) - o2, bg, C);
  }
  // The third shear repeats the factor of the first and crops o3 columns on each side. In the same
  // example o3 = 9 * 0.268, rounded to 2, and W3 = 4.82 + 21 + 1 - 4, rounded to 23, so the result
  // is 23 x 18.
  const int o3 = int(std::nearbyint((H2f - H - o2) * t)), W3 = int(std::nearbyint(H2 * t + W1 + 1 - 2 * o3));
  TRef d(W3, H2, C, bg);
  for (int r = 0; r < H2; ++r) {
    std::vector<const double*> in;
    std::vector<double*> out;
    for (int x = 0; x < W1; ++x) in.push_back(&b.At(x, r, 0));
    for (int x = 0; x < W3; ++x) out.push_back(&d.At(x, r, 0));
    RefShiftLine(in, out, (pos ? r * t : (H2 - r) * t) - o3, bg, C);
  }
  return d;
}

/// The interpolating rotation straight from its formulas.
TRef RefInterpolated(TRef src, double deg, bool bicubic, const double* bg) {
  const double th = deg * std::numbers::pi / 180, c = std::cos(th), s = std::sin(th);
  // Centres are measured between pixel centres, hence the - 1: a width of 15 has its centre at 7,
  // a height of 10 at 4.5.
  const double cx = (src.W - 1) / 2.0, cy = (src.H - 1) / 2.0;
  // These are half the extents of the turned rectangle of pixel centres; doubling and adding 1
  // gives the size in pixels. For 15 x 10 at 30 degrees, hw is about 8.31 and hh 7.40, which gives
  // 18 x 16.
  const double hw = (std::fabs(cx * c) + std::fabs(cy * s)), hh = (std::fabs(cx * s) + std::fabs(cy * c));
  TRef d(int(std::nearbyint(2 * hw + 1)), int(std::nearbyint(2 * hh + 1)), src.C, bg);
  const double dcx = (d.W - 1) / 2.0, dcy = (d.H - 1) / 2.0;
  // Neighbours outside the source count as background, so the image's edges fade into that colour
  // instead of repeating the border pixels.
  auto sample = [&](int x, int y, int k) { return (x < 0 || y < 0 || x >= src.W || y >= src.H) ? bg[k] : src.At(x, y, k); };
  // Weights of the four neighbours at -1, 0, +1 and +2 for a fraction t. They add up to 1, and the
  // outer two are never positive: t = 0.5 gives -0.125, 0.625, 0.625, -0.125.
  auto cubic = [](double t, int i) {
    const double w[4] = {-t * (1 - t) * (1 - t), 1 - 2 * t * t + t * t * t, t + t * t - t * t * t, -t * t * (1 - t)};
    return w[i];
  };
  for (int y = 0; y < d.H; ++y)
    for (int x = 0; x < d.W; ++x) {
      // Each target pixel is mapped back into the source, so no target pixel is left unset. At 90
      // degrees target (0, 0) maps to the source's top right corner, which makes positive angles
      // turn counter-clockwise.
      const double u = (x - dcx) * c - (y - dcy) * s + cx, v = (x - dcx) * s + (y - dcy) * c + cy;
      // Rounding down keeps fx and fy in 0..1 left of and above the image as well: u = -0.3 gives
      // x0 = -1 and fx = 0.7.
      const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
      const double fx = u - x0, fy = v - y0;
      for (int k = 0; k < src.C; ++k) {
        double val = 0;
        if (bicubic) {
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) val += cubic(fx, i) * cubic(fy, j) * sample(x0 - 1 + i, y0 - 1 + j, k);
          // The negative outer weights can push the sum below 0 or above 255 at sharp edges, so it
          // is clamped to the byte range after rounding.
          val = std::clamp(std::nearbyint(val), 0.0, 255.0);
        } else {
          val = sample(x0, y0, k) * (1 - fx) * (1 - fy) + sample(x0 + 1, y0, k) * fx * (1 - fy) +
                sample(x0, y0 + 1, k) * (1 - fx) * fy + sample(x0 + 1, y0 + 1, k) * fx * fy;
          // Bilinear results are cut, not rounded. The tiny addition keeps a sum that should be
          // whole, but came out a hair below, from losing a full level.
          val = std::trunc(val + 1e-9);
        }
        d.At(x, y, k) = val;
      }
    }
  return d;
}

::testing::AssertionResult Near(const TPgBitmap& got, TRef want, int C, int tol) {
  // The sizes are compared first because the loops below index the bitmap by the reference's size.
  if (got.Width() != want.W || got.Height() != want.H)
    return ::testing::AssertionFailure() << "size " << got.Width() << "x" << got.Height() << " vs " << want.W << "x"
                                         << want.H;
  // The first channel that is off by more than tol ends the comparison and is named in the
  // message; a difference of exactly tol still passes.
  for (int y = 0; y < want.H; ++y)
    for (int x = 0; x < want.W; ++x)
      for (int k = 0; k < C; ++k)
        if (std::abs(got.Scanline(y)[x * C + k] - want.At(x, y, k)) > tol)
          return ::testing::AssertionFailure() << "at " << x << "," << y << "." << k << ": "
                                               << int(got.Scanline(y)[x * C + k]) << " vs " << want.At(x, y, k);
  return ::testing::AssertionSuccess();
}

// Works on a copy, so one source can be turned by several angles and modes in a test.
TPgBitmap Rotated(const TPgBitmap& src, double angle, TPgAntialiasMode mode, TColor bg = 0) {
  TPgBitmap b(src);
  PgRotateBitmap(b, angle, mode, bg, nullptr, nullptr);
  return b;
}

// --- quarter turns ------------------------------------------------------------

/// The 3 x 2 image A B C / D E F, each pixel a distinct colour.
TPgBitmap SixPixels() {
  TPgBitmap b(3, 2, pg24RGB);
  // Index i counts along the rows, so E, with i = 4, lands at (1, 1) with the values 40, 4, 196.
  for (int i = 0; i < 6; ++i) b.SetPixels_pg24RGB(i % 3, i / 3, TRGB{uint8_t(10 * i), uint8_t(i), uint8_t(200 - i)});
  return b;
}

struct TTurnCase {
  double Angle;
  const char* Rows;  // letters of the result, row by row, rows separated by '/'
};

// Every turn runs in all four modes, since a quarter turn must move whole pixels without blending
// whichever method is asked for.
class RotateQuarterTurns : public ::testing::TestWithParam<std::tuple<TTurnCase, TPgAntialiasMode>> {};

TEST_P(RotateQuarterTurns, MovesWholePixelsLikeTheTable) {
  const auto [tc, mode] = GetParam();
  const TPgBitmap src = SixPixels();
  const TPgBitmap out = Rotated(src, tc.Angle, mode);
  int x = 0, y = 0;
  for (const char* p = tc.Rows; *p != 0; ++p) {
    if (*p == '/') {
      ++y;
      x = 0;
      continue;
    }
    // The letter gives the source pixel: F is 5, hence column 2 of row 1.
    const int i = *p - 'A';
    // Fatal checks, so that a result of the wrong size stops the test before a pixel outside it is
    // read.
    ASSERT_LT(x, out.Width());
    ASSERT_LT(y, out.Height());
    EXPECT_EQ(out.Pixels_pg24RGB(x, y), src.Pixels_pg24RGB(i % 3, i / 3)) << tc.Angle << " at " << x << "," << y;
    ++x;
  }
  // y has counted the slashes: "CF/BE/AD" has two, so the 3 x 2 source must have become three rows
  // high.
  EXPECT_EQ(out.Height(), y + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, RotateQuarterTurns,
    ::testing::Combine(::testing::Values(TTurnCase{90, "CF/BE/AD"}, TTurnCase{-270, "CF/BE/AD"},
                                         TTurnCase{450, "CF/BE/AD"}, TTurnCase{-90, "DA/EB/FC"},
                                         TTurnCase{270, "DA/EB/FC"}, TTurnCase{180, "FED/CBA"},
                                         TTurnCase{-180, "FED/CBA"}, TTurnCase{360, "ABC/DEF"},
                                         TTurnCase{-360, "ABC/DEF"}, TTurnCase{720, "ABC/DEF"}),
                       ::testing::Values(pgrNone, pgrFast, pgrBilinear, pgrBicubic)));

class RotateRoundTrip : public ::testing::TestWithParam<std::tuple<TPgPixelFormat, TPgAntialiasMode>> {};

TEST_P(RotateRoundTrip, PlusThenMinusNinetyRestoresEveryFormat) {
  const auto [format, mode] = GetParam();
  // Width 13 does not fill whole bytes in a one-bit row, 16 does, and 1 is a single column that
  // becomes a single row.
  for (const int w : {13, 16, 1}) {
    const auto src = RandomBitmap(w, 7, format, 7u + uint32_t(w));
    TPgBitmap b(*src);
    PgRotateBitmap(b, 90, mode, 0, nullptr, nullptr);
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), w);
    PgRotateBitmap(b, -90, mode, 0, nullptr, nullptr);
    EXPECT_TRUE(SamePixels(b, *src)) << "width " << w;
    // An indexed image also has to bring its palette through both turns unchanged.
    if (format == pg8p) {
      for (int i = 0; i < 256; ++i) EXPECT_EQ(b.Palette(i), src->Palette(i));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RotateRoundTrip,
                         ::testing::Combine(::testing::Values(pg1g, pg8p, pg8g, pg16g, pg24RGB, pg32f, pgCMYK,
                                                              pg48RGB, pgCIELab, pg32RGB),
                                            ::testing::Values(pgrNone, pgrFast)));

/// Real pages turned by +90 match ImageMagick's -rotate -90 (its angles turn clockwise).
TEST(RotateConformance, QuarterTurnMatchesImageMagickOnRealPages) {
  // The second entry is the extension of the plain file, which picks the PNM kind to write:
  // colour, grey or bilevel.
  const char* pages[][2] = {
      {"tiff/commonsimaging_tiff-5-Oregon_Scientific_DS6639_-_DSC_0307_-_small_-_LZW_-_strips.tif", "ppm"},
      {"tiff/libtiff_rgb-3c-8b.tiff", "ppm"},
      {"tiff/golang_video-001-gray.tiff", "pgm"},
      {"tiff/libtiff_testfax4.tiff", "pbm"},
      {"tiff/pillow_g4-fillorder-test.tif", "pbm"},
  };
  int n = 0;
  for (const auto& page : pages) {
    const std::string in = pgtest::TestData(page[0]);
    const std::string plain = TempPath(std::to_string(n) + "." + page[1]);
    const std::string turned = TempPath(std::to_string(n) + "r." + page[1]);
    ++n;
    // The page is first written out as PNM, with +repage dropping any canvas offset, and both
    // turns start from that file. A difference in decoding the TIFF therefore cannot show up as a
    // rotation error.
    ASSERT_TRUE(Convert("'" + in + "[0]' +repage -depth 8 " + plain)) << in;
    ASSERT_TRUE(Convert(plain + " -rotate -90 " + turned)) << in;
    auto ours = ReadPnm(plain);
    const auto theirs = ReadPnm(turned);
    // Both files are already in memory, so they are removed before the checks that could end the
    // test early.
    std::remove(plain.c_str());
    std::remove(turned.c_str());
    ASSERT_FALSE(ours->IsEmpty()) << in;
    ASSERT_FALSE(theirs->IsEmpty()) << in;
    PgRotateBitmap(*ours, 90, pgrFast, 0, nullptr, nullptr);
    EXPECT_TRUE(SamePixels(*ours, *theirs)) << in;
  }
}

// --- the other methods against their formulas --------------------------------------

TEST(RotateShear, MatchesThreeShearReference) {
  const auto src = RandomBitmap(17, 11, pg24RGB, 3);
  const double bg[3] = {30, 60, 90};  // blue, green, red bytes
  // Angles of both signs up to 45 degrees, which the three shears handle without a quarter turn
  // first, and one so small that neighbouring rows shift by under a hundredth of a pixel.
  for (const double angle : {10.0, -10.0, 30.0, -30.0, 45.0, -44.9, 0.5}) {
    const TPgBitmap out = Rotated(*src, angle, pgrFast, CreateRGB(90, 60, 30));
    // Tolerance 0 is possible because the reference uses the same 12-bit weights and rounds after
    // each shear.
    EXPECT_TRUE(Near(out, RefShear(FromBitmap(*src, 3), angle, bg), 3, 0)) << angle;
  }
}

TEST(RotateShear, HundredDegreesIsAQuarterTurnThenTenDegrees) {
  const auto src = RandomBitmap(20, 9, pg24RGB, 4);
  const TPgBitmap direct = Rotated(*src, 100, pgrFast);
  // The order matters: the exact quarter turn comes first and only the remaining 10 degrees are
  // sheared, so the two results have to agree in every pixel.
  const TPgBitmap stepped = Rotated(Rotated(*src, 90, pgrFast), 10, pgrFast);
  EXPECT_TRUE(SamePixels(direct, stepped));
}

TEST(RotateInterpolated, BilinearAndBicubicMatchTheirFormulas) {
  const auto src = RandomBitmap(15, 10, pg24RGB, 5);
  const double bg[3] = {255, 255, 255};
  for (const double angle : {30.0, -17.5, 100.0, 225.0}) {
    for (const bool bicubic : {false, true}) {
      const TPgBitmap out = Rotated(*src, angle, bicubic ? pgrBicubic : pgrBilinear, CreateRGB(255, 255, 255));
      // One level of difference is allowed here, as the reference computes in double throughout.
      // 100 and 225 degrees are compared with the formula for the full angle, not with a quarter
      // turn followed by a rest.
      EXPECT_TRUE(Near(out, RefInterpolated(FromBitmap(*src, 3), angle, bicubic, bg), 3, 1))
          << angle << (bicubic ? " bicubic" : " bilinear");
    }
  }
}

TEST(RotateNearest, MatchesTheRoundedInverseMapAndKeepsThePalette) {
  const auto src = RandomBitmap(21, 12, pg8p, 6);
  TPgBitmap b(*src);
  b.SetPalette(7, TRGB{0, 0, 0});  // the only black entry: the background's nearest
  // Any other black entry is changed to 1, 1, 1; otherwise the background could rightly be matched
  // to a different index than 7.
  for (int i = 0; i < 256; ++i)
    if (i != 7 && b.Palette(i) == (TRGB{0, 0, 0})) b.SetPalette(i, TRGB{1, 1, 1});
  // Taken after the palette edits, so it is the right source for both the pixel and the palette
  // comparison.
  const TPgBitmap before(b);
  PgRotateBitmap(b, 33, pgrFast, 0, nullptr, nullptr);
  ASSERT_EQ(b.PixelFormat(), pg8p);
  const double th = 33 * std::numbers::pi / 180, c = std::cos(th), s = std::sin(th);
  // The nearest method sizes by the full width and height, without the extra pixel of the shear:
  // 17.61 + 6.54 gives a width of 24, and 11.44 + 10.06 a height of 22.
  ASSERT_EQ(b.Width(), int(std::nearbyint(21 * c + 12 * s)));
  ASSERT_EQ(b.Height(), int(std::nearbyint(21 * s + 12 * c)));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(b.Palette(i), before.Palette(i));
  const double dcx = (b.Width() - 1) / 2.0, dcy = (b.Height() - 1) / 2.0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // 10 and 5.5 are the centre of the 21 x 12 source. The position is rounded before the inside
      // test, so a point up to half a pixel outside still takes the border pixel.
      const double u = std::nearbyint((x - dcx) * c - (y - dcy) * s + 10);
      const double v = std::nearbyint((x - dcx) * s + (y - dcy) * c + 5.5);
      const bool inside = u >= 0 && v >= 0 && u < 21 && v < 12;
      ASSERT_EQ(b.Pixels_pg8(x, y), inside ? before.Pixels_pg8(int(u), int(v)) : 7) << x << "," << y;
    }
}

TEST(RotateBilevel, OtherAnglesTurnAboutTheCentreAndStayBlackAndWhite) {
  TPgBitmap b(40, 20, pg1g, 0);  // black
  for (int x = 0; x < 40; ++x) b.SetPixels_pg1g(x, 10, true);  // a white line across the middle
  TPgBitmap out(b);
  PgRotateBitmap(out, 90.5, pgrFast, CreateRGB(255, 255, 255), nullptr, nullptr);
  ASSERT_EQ(out.PixelFormat(), pg1g);
  // Nearly upright now: the line runs down the middle column.
  int white = 0;
  // Two rows at each end are left out, and every row between them must be white at the middle
  // column.
  for (int y = 2; y < out.Height() - 2; ++y) white += out.Pixels_pg1g(out.Width() / 2, y) ? 1 : 0;
  EXPECT_EQ(white, out.Height() - 4);
  // Outside the source: white, as every background channel is non-zero; else black.
  for (const TColor bg : {CreateRGB(255, 255, 255), CreateRGB(255, 0, 255)}) {
    TPgBitmap tilted(b);
    PgRotateBitmap(tilted, 30, pgrFast, bg, nullptr, nullptr);
    // The second colour has no green, so one zero channel is enough to make the corner black.
    EXPECT_EQ(tilted.Pixels_pg1g(0, 0), bg == CreateRGB(255, 255, 255));
  }
}

// --- background and alpha ---------------------------------------------------------

class RotateBackground : public ::testing::TestWithParam<TPgPixelFormat> {};

TEST_P(RotateBackground, UncoveredCornerTakesTheColourInTheFormat) {
  const TPgPixelFormat f = GetParam();
  const auto src = RandomBitmap(10, 8, f, 8);
  const TColor colour = CreateRGB(200, 120, 40);
  TPgBitmap expected(1, 1, f);
  // The colour is set through the bitmap itself, so the expectation follows each format's own
  // conversion and needs no table of values.
  expected.SetPixels(0, 0, TColor2TRGB(colour));
  TPgBitmap b(*src);
  // At 30 degrees the top left pixel of the result lies outside the turned source and shows pure
  // background.
  PgRotateBitmap(b, 30, pgrNone, colour, nullptr, nullptr);
  EXPECT_EQ(PixelAt(b, 0, 0), PixelAt(expected, 0, 0)) << PixelFormatName(f);
}

INSTANTIATE_TEST_SUITE_P(Formats, RotateBackground,
                         ::testing::Values(pg8g, pg16g, pg24RGB, pg32f, pgCMYK, pg48RGB, pgCIELab, pg32RGB));

TEST(RotateAlpha, UncoveredCornersBecomeTransparent) {
  for (const TPgAntialiasMode mode : {pgrNone, pgrFast, pgrBilinear}) {
    TPgBitmap b(30, 20, pg24RGB, 0);
    b.AlphaChannel();  // opaque plane
    PgRotateBitmap(b, 30, mode, 0, nullptr, nullptr);
    TPgBitmap* a = b.AlphaChannelOpt();
    // The plane has to turn along with the image and keep its size equal to it. The pointer is
    // checked before it is used.
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Width(), b.Width());
    ASSERT_EQ(a->Height(), b.Height());
    // Opposite corners lie outside the source and must be fully transparent, while the centre
    // stays opaque.
    EXPECT_EQ(a->Pixels_pg8(0, 0), 0) << mode;
    EXPECT_EQ(a->Pixels_pg8(b.Width() - 1, b.Height() - 1), 0) << mode;
    EXPECT_EQ(a->Pixels_pg8(b.Width() / 2, b.Height() / 2), 255) << mode;
  }
}

TEST(RotateAlpha, TransparentBackgroundCreatesThePlaneAndPaintsWhite) {
  TPgBitmap b(30, 20, pg24RGB, 0);
  // The bitmap has no alpha plane yet. Asking for the transparent colour makes the rotation add
  // one, opaque where the source lands.
  PgRotateBitmap(b, 20, pgrFast, kPgTransparentColor, nullptr, nullptr);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_pg8(0, 0), 0);
  EXPECT_EQ(b.Pixels_pg24RGB(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_pg8(b.Width() / 2, b.Height() / 2), 255);
}

TEST(RotateEdges, ZeroChangesNothingAndEmptyStaysEmpty) {
  const auto src = RandomBitmap(5, 4, pg24RGB, 9);
  TPgBitmap b(*src);
  // Cleared first, so that the check below sees only what the rotation does to the flag.
  b.Modified = false;
  PgRotateBitmap(b, 0, pgrFast, 0, nullptr, nullptr);
  EXPECT_FALSE(b.Modified);
  EXPECT_TRUE(SamePixels(b, *src));
  b.Rotate(360, pgrNone);
  EXPECT_TRUE(SamePixels(b, *src));
  TPgBitmap empty;
  PgRotateBitmap(empty, 30, pgrBilinear, 0, nullptr, nullptr);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(RotateHooks, BitmapRotateGoesThroughTheRegisteredHook) {
  const auto src = RandomBitmap(12, 9, pg24RGB, 10);
  TPgBitmap viaBitmap(*src);
  // The member and the free function must give identical pixels. The test binary's main calls
  // PgRegisterImageOps before the tests when PG_TEST_REGISTER_OPS is defined.
  viaBitmap.Rotate(25, pgrBicubic, 0);
  EXPECT_TRUE(SamePixels(viaBitmap, Rotated(*src, 25, pgrBicubic)));
}

// --- the processor ------------------------------------------------------------------

struct TFakeOwner : TPgImageProcTarget {
  // Not owned: the test keeps the bitmap alive for as long as the processor uses it. Left null, it
  // stands for a layer without a bitmap.
  TPgBitmap* Bitmap = nullptr;
  int Edited = 0;
  TPgBitmap* CurrentBitmap() override { return Bitmap; }
  void ImageEdited() override { ++Edited; }
};

TEST(ImageProcRotate, WithoutABitmapRaisesTheError) {
  TFakeOwner owner;
  TPgImageProc proc(&owner);
  try {
    proc.Rotate(90, pgrFast, -1);
    // Reached only when Rotate returns normally, so a missing exception fails the test too.
    FAIL() << "no error";
  } catch (const EPgException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
}

TEST(ImageProcRotate, ReportsProgressOnceEachThenFinishesAndTellsTheOwner) {
  auto src = RandomBitmap(64, 48, pg24RGB, 11);
  TFakeOwner owner;
  owner.Bitmap = src.get();
  TPgImageProc proc(&owner);
  std::vector<int> seen;
  std::vector<std::string> events;
  proc.OnProgress = [&](void* sender, int p) {
    EXPECT_EQ(sender, &proc);
    EXPECT_EQ(proc.ProgressTask(), pgtRotating);
    seen.push_back(p);
  };
  // Each finish is noted with the last progress value seen, so one string shows both that it came
  // once and that it came after 100.
  proc.OnFinishWork = [&](void*) { events.push_back("finish@" + std::to_string(seen.back())); };
  proc.Rotate(30, pgrFast, -1);
  ASSERT_FALSE(seen.empty());
  // Strictly rising values mean that no percentage is reported twice.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(events, std::vector<std::string>{"finish@100"});
  // The task is pgtRotating only while the work runs and is reset afterwards.
  EXPECT_EQ(proc.ProgressTask(), pgtUnknown);
  EXPECT_EQ(owner.Edited, 1);
}

TEST(ImageProcRotate, KeepsOneUndoCopyAndBackgroundReplacesMinusOne) {
  auto img = RandomBitmap(10, 6, pg24RGB, 12);
  const TPgBitmap original(*img);
  TFakeOwner owner;
  owner.Bitmap = img.get();
  TPgImageProc proc(&owner);
  EXPECT_TRUE(proc.AutoUndo());
  EXPECT_EQ(proc.UndoLimit(), 1);
  // An angle call with -1 as its colour takes this background instead.
  proc.SetBackground(CreateRGB(0, 0, 255));
  proc.Rotate(30, pgrNone, -1);
  // TRGB lists blue first, so CreateRGB(0, 0, 255) reads back as 255, 0, 0.
  EXPECT_EQ(img->Pixels_pg24RGB(0, 0), (TRGB{255, 0, 0}));
  proc.Rotate(90, false, pgrBicubic, -1);
  // Two rotations were made, but with a limit of 1 the second copy replaces the first.
  EXPECT_EQ(proc.UndoCount(), 1);
  ASSERT_TRUE(proc.Undo());
  // With no copy left, this call cannot bring back the state before the first rotation.
  proc.Undo();
  EXPECT_FALSE(SamePixels(*img, original));  // only the last step could be undone
  // Without an owner or a bitmap the processor has automatic undo off and an empty bitmap of its
  // own.
  TPgImageProc free;
  EXPECT_FALSE(free.AutoUndo());
  EXPECT_TRUE(free.PgBitmap().IsEmpty());
}

TEST(ImageProcRotate, ZeroAngleDoesNotMarkTheImageChanged) {
  auto img = RandomBitmap(8, 8, pg8g, 13);
  img->Modified = false;
  TPgImageProc proc(img.get());
  int calls = 0;
  proc.OnFinishWork = [&](void*) { ++calls; };
  // A zero angle ends without touching the Modified flag and without a finish notification.
  proc.Rotate(0);
  EXPECT_FALSE(img->Modified);
  EXPECT_EQ(calls, 0);
}

}  // namespace
