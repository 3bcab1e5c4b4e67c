// Colour reduction: exact palette, gray ramp, box splitting, NeuQuant, palette
// sources, and the conversion of pg24RGB to pg8p that uses them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "image/bitmap.h"
#include "image/quantizer.h"

using namespace pg;

namespace {

/// Restores the colour-reduction settings when the test ends.
class TReductionSettings {
 public:
  // The initialiser list copies the whole settings object before the body overwrites two fields,
  // so the destructor puts back the values from before the test, also when an ASSERT returns
  // early.
  TReductionSettings(int Algorithm, int Quality) : fSaved(PgGlobalSettings()) {
    PgGlobalSettings().ColorReductionAlgorithm = Algorithm;
    PgGlobalSettings().ColorReductionQuality = Quality;
  }
  ~TReductionSettings() { PgGlobalSettings() = fSaved; }

 private:
  TPgGlobalSettings fSaved;
};

/// A smooth colour field with every channel varying: thousands of colours.
TPgBitmap Gradient(int w, int h) {
  // The divisions by w - 1, h - 1 and w + h - 2 need both sizes to be at least 2; in return the
  // last column and row reach exactly 255.
  TPgBitmap b(w, h, pg24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int x = 0; x < w; ++x)
      row[x] = CreateTRGB(uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t((x + y) * 255 / (w + h - 2)));
  }
  return b;
}

// Sum of the three channel differences, from 0 to 765; the error bounds in the tests are in this
// unit.
int Distance(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST(Quantizer, FewColoursGiveTheExactPaletteInOrderOfFirstAppearance) {
  const std::array<TRGB, 10> colours = {
      CreateTRGB(9, 9, 200), CreateTRGB(255, 0, 0), CreateTRGB(0, 255, 0), CreateTRGB(1, 2, 3),
      CreateTRGB(200, 100, 0), CreateTRGB(255, 255, 255), CreateTRGB(0, 0, 0), CreateTRGB(50, 60, 70),
      CreateTRGB(128, 128, 0), CreateTRGB(7, 77, 177)};
  TPgBitmap b(13, 5, pg24RGB);
  // Row 0 shows colours 0 to 9 and then 0 to 2 again; each further row starts three colours on, so
  // row 1 begins with colour 3.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) b.SetPixels_pg24RGB(x, y, colours[(x + 3 * y) % 10]);
  std::array<TRGB, 256> map;
  map.fill(TRGB{1, 1, 1});
  TPgQuantizer q(b, map.data(), 16, false);
  EXPECT_FALSE(q.GrayScale());
  EXPECT_EQ(q.Kind(), TPgQuantizer::TKind::Exact);
  ASSERT_EQ(q.FoundColors(), 10);
  // First appearance: row 0 runs through all ten colours in order.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(map[i], colours[i]) << i;
  EXPECT_EQ(map[10], (TRGB{1, 1, 1})) << "entries after the palette stay as they were";
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(map[q.RGBIndex(b.Pixels_pg24RGB(x, y))], b.Pixels_pg24RGB(x, y));
  // With an exact palette a colour that is not in the image gives -1 rather than its nearest
  // entry.
  EXPECT_EQ(q.RGBIndex(CreateTRGB(3, 2, 1)), -1);
}

TEST(Quantizer, MoreColoursThanAskedAbandonTheExactPalette) {
  // Each column has its own red and each row its own green, so all 40 * 30 = 1200 pixels differ:
  // too many for 16 entries and for 200.
  const TPgBitmap b = Gradient(40, 30);
  std::array<TRGB, 256> map{};
  TPgQuantizer q(b, map.data(), 16, false);
  EXPECT_EQ(q.Kind(), TPgQuantizer::TKind::Boxes);  // automatic: boxes below 128 colours
  EXPECT_EQ(q.FoundColors(), 16);
  TPgQuantizer q2(b, map.data(), 200, false);
  EXPECT_EQ(q2.Kind(), TPgQuantizer::TKind::NeuQuant);
}

TEST(Quantizer, GrayImageGetsAnEvenRamp) {
  TPgBitmap b(20, 2, pg24RGB);
  // Each row holds 20 grays, in steps of 13 and of 7; they share 0 and 91, which leaves 38: more
  // than 16, fewer than 64.
  for (int x = 0; x < 20; ++x) {
    b.SetPixels_pg24RGB(x, 0, CreateTRGB(uint8_t(x * 13), uint8_t(x * 13), uint8_t(x * 13)));
    b.SetPixels_pg24RGB(x, 1, CreateTRGB(uint8_t(x * 7), uint8_t(x * 7), uint8_t(x * 7)));
  }
  std::array<TRGB, 256> map{};
  TPgQuantizer q(b, map.data(), 16, false);
  EXPECT_TRUE(q.GrayScale());
  EXPECT_EQ(q.FoundColors(), 16);
  // 16 entries over 0 to 255 lie 255 / 15 = 17 apart, so gray 100 below belongs to entry 6 (102)
  // and not to entry 5 (85).
  for (int i = 0; i < 16; ++i) EXPECT_EQ(map[i], (TRGB{uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)}));
  EXPECT_EQ(q.RGBIndex(TRGB{100, 100, 100}), 6);
  // AlwaysSubSample skips the gray test: 20 + some grays fit the exact palette of 64.
  TPgQuantizer exact(b, map.data(), 64, true);
  EXPECT_FALSE(exact.GrayScale());
  EXPECT_EQ(exact.Kind(), TPgQuantizer::TKind::Exact);
}

TEST(Quantizer, OneColourRampStillHasTwoEnds) {
  TPgBitmap b(4, 4, pg8g, 90);
  std::array<TRGB, 256> map{};
  // One colour is asked for, but the ramp keeps both black and white, so the count becomes 2; gray
  // 90 is nearer to black and 200 to white.
  TPgQuantizer q(b, map.data(), 1, false);
  EXPECT_TRUE(q.GrayScale());
  EXPECT_EQ(q.FoundColors(), 2);
  EXPECT_EQ(map[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(map[1], (TRGB{255, 255, 255}));
  EXPECT_EQ(q.RGBIndex(TRGB{90, 90, 90}), 0);
  EXPECT_EQ(q.RGBIndex(TRGB{200, 200, 200}), 1);
}

TEST(Quantizer, BoxSplittingMapsWhiteToTheTopOfItsScale) {
  // Algorithm 1 forces box splitting; for 200 colours the automatic choice would be NeuQuant.
  TReductionSettings s(1, -1);
  TPgBitmap b = Gradient(64, 64);
  for (int x = 0; x < 64; ++x) b.SetPixels_pg24RGB(x, 0, TRGB{255, 255, 255});
  std::array<TRGB, 256> map{};
  TPgQuantizer q(b, map.data(), 200, false);
  ASSERT_EQ(q.Kind(), TPgQuantizer::TKind::Boxes);
  EXPECT_EQ(q.Method(), 1);
  // Box entries are multiples of 8, so the highest value a channel can reach is 31 * 8 = 248, not
  // 255.
  EXPECT_EQ(map[q.RGBIndex(TRGB{255, 255, 255})], (TRGB{248, 248, 248}));
  // The OR has a low bit set when any of the three channels has one, so a single test covers all
  // three.
  for (int i = 0; i < q.FoundColors(); ++i) EXPECT_EQ((map[i].r | map[i].g | map[i].b) % 8, 0) << i;
  long error = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) error += Distance(map[q.RGBIndex(b.Pixels_pg24RGB(x, y))], b.Pixels_pg24RGB(x, y));
  EXPECT_LT(double(error) / (64 * 64), 24.0);
}

struct TNeuQuantCase {
  int NCol;
  int Quality;
  double MeanError;  // bound on the mean sum of channel differences (box splitting: 16, 25, 65)
};

class QuantizerNeuQuant : public ::testing::TestWithParam<TNeuQuantCase> {};

TEST_P(QuantizerNeuQuant, ProducesNColEntriesAndNearColours) {
  const auto c = GetParam();
  // Algorithm 0 forces NeuQuant for 64 and 8 colours too, where the automatic choice takes boxes.
  TReductionSettings s(0, c.Quality);
  const TPgBitmap b = Gradient(97, 61);
  std::array<TRGB, 256> map{};
  TPgQuantizer q(b, map.data(), c.NCol, false);
  ASSERT_EQ(q.Kind(), TPgQuantizer::TKind::NeuQuant);
  EXPECT_EQ(q.Method(), 0);
  EXPECT_EQ(q.FoundColors(), c.NCol);
  std::vector<uint8_t> idx(97);
  long error = 0;
  for (int y = 0; y < 61; ++y) {
    q.IndexRow(b.Scanline(y), idx.data(), 97);
    for (int x = 0; x < 97; ++x) {
      ASSERT_LT(idx[x], c.NCol);
      const TRGB px = b.Pixels_pg24RGB(x, y);
      EXPECT_EQ(idx[x], q.RGBIndex(px)) << "the row cache agrees with the search";
      error += Distance(map[idx[x]], px);
      // No entry is much nearer than the one the search returned.
      int best = 1 << 20;
      for (int i = 0; i < c.NCol; ++i) best = std::min(best, Distance(map[i], px));
      // The search may miss the nearest entry, but by no more than 24 in summed channel
      // difference.
      EXPECT_LE(Distance(map[idx[x]], px), best + 24);
    }
  }
  EXPECT_LT(double(error) / (97 * 61), c.MeanError);
}

INSTANTIATE_TEST_SUITE_P(Table, QuantizerNeuQuant,
                         ::testing::Values(TNeuQuantCase{256, -1, 20}, TNeuQuantCase{64, 100, 28},
                                           TNeuQuantCase{8, 0, 70}));

TEST(Quantizer, PaletteImageKeepsItsPalette) {
  TPgBitmap b(2, 2, pg8p);
  b.SetPalette(0, CreateTRGB(10, 20, 30));
  b.SetPalette(1, CreateTRGB(200, 0, 0));
  b.SetPalette(5, CreateTRGB(200, 0, 0));
  std::array<TRGB, 256> map{};
  TPgQuantizer q(b, map.data(), 8, false);
  EXPECT_EQ(q.Kind(), TPgQuantizer::TKind::SourcePalette);
  EXPECT_EQ(map[1], CreateTRGB(200, 0, 0));
  EXPECT_EQ(q.RGBIndex(CreateTRGB(200, 0, 0)), 1);  // the first equal entry
  // A colour the palette lacks gives 0 here, unlike the -1 of an exact palette.
  EXPECT_EQ(q.RGBIndex(CreateTRGB(1, 1, 1)), 0);
}

TEST(Quantizer, OtherColourFormatsBuildNothing) {
  TPgBitmap b(2, 2, pgCMYK, 0);
  std::array<TRGB, 256> map{};
  map.fill(TRGB{4, 4, 4});
  // Even with AlwaysSubSample set, a CMYK source leaves the map alone, and a lookup still returns
  // the valid index 0.
  TPgQuantizer q(b, map.data(), 8, true);
  EXPECT_EQ(q.Kind(), TPgQuantizer::TKind::None);
  EXPECT_EQ(q.FoundColors(), 0);
  EXPECT_EQ(q.RGBIndex(TRGB{1, 2, 3}), 0);
  EXPECT_EQ(map[0], (TRGB{4, 4, 4}));
}

TEST(Quantizer, RgbToPaletteConversionHasADefinedPalette) {
  TPgBitmap b(5, 3, pg24RGB, 0);
  // Red is the very last pixel, so black is met first and takes entry 0, and red takes entry 1.
  b.SetPixels_pg24RGB(4, 2, CreateTRGB(255, 0, 0));
  TPgBitmap p(5, 3, pg8p);
  for (int i = 0; i < 256; ++i) p.SetPalette(i, TRGB{7, 7, 7});
  p.CopyAndConvertFormat(b);
  EXPECT_EQ(p.Palette(0), (TRGB{0, 0, 0}));
  EXPECT_EQ(p.Palette(1), CreateTRGB(255, 0, 0));
  // The conversion clears the entries past the colours found, although the quantizer alone leaves
  // them as they were.
  for (int i = 2; i < 256; ++i) EXPECT_EQ(p.Palette(i), (TRGB{0, 0, 0})) << i;
  EXPECT_EQ(p.Scanline(2)[4], 1);
  EXPECT_EQ(p.Scanline(0)[0], 0);
}

TEST(Quantizer, PaletteConversionFollowsPaletteUsed) {
  TPgBitmap b = Gradient(50, 40);
  TPgBitmap p(50, 40, pg8p);
  // Has to be set before the conversion, which reduces the 2000 different colours to this many, so
  // indexes run from 0 to 3.
  p.SetPaletteUsed(4);
  p.CopyAndConvertFormat(b);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_LT(p.Scanline(y)[x], 4);
  for (int i = 4; i < 256; ++i) EXPECT_EQ(p.Palette(i), (TRGB{0, 0, 0})) << i;
}

}  // namespace
