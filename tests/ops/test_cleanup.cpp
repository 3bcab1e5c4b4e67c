// The scan clean-up analysis: adaptive threshold under uneven lighting,
// speckle removal, the blank-page score and skew detection.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image/bilevel.h"
#include "image/bitmap.h"
#include "ops/cleanup.h"
#include "ops/rotate.h"
#include "tests/support/latin_page.h"

namespace {

using namespace pg;

void FillRect(TPgBitmap& B, int X, int Y, int W, int H) {
  for (int y = Y; y < Y + H && y < B.Height(); ++y)
    for (int x = X; x < X + W && x < B.Width(); ++x) B.SetPixels_pg1g(x, y, false);
}

// A glyph of about 10 x 14 pixels with 2-pixel strokes: a stem, a bowl or a bar.
void Glyph(TPgBitmap& B, int X, int Y, int Kind) {
  FillRect(B, X, Y, 2, 14);
  if (Kind % 3 == 0) FillRect(B, X, Y, 9, 2), FillRect(B, X, Y + 12, 9, 2), FillRect(B, X + 7, Y, 2, 14);
  if (Kind % 3 == 1) FillRect(B, X, Y + 6, 9, 2);
  if (Kind % 3 == 2) FillRect(B, X + 7, Y + 4, 2, 10);
}

// A white pg1g page with lines of words set in the glyphs above.
TPgBitmap TextPage(int W, int H, uint32_t Seed) {
  TPgBitmap b;
  EXPECT_TRUE(b.Allocate(W, H, pg1g, 1));
  std::mt19937 rng(Seed);
  for (int y = H / 12; y + 20 < H - H / 12; y += 26) {
    int x = W / 12;
    while (x + 12 < W - W / 12) {
      const int letters = 2 + int(rng() % 7);
      for (int i = 0; i < letters && x + 12 < W - W / 12; ++i, x += 12) Glyph(b, x, y, int(rng() % 3));
      x += 10;
    }
  }
  return b;
}

double ErrorRate(const TPgBitmap& A, const TPgBitmap& B) {
  int64_t diff = 0;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x) diff += A.Pixels_pg1g(x, y) != B.Pixels_pg1g(x, y);
  return double(diff) / (double(A.Width()) * A.Height());
}

int64_t BlackPixels(const TPgBitmap& B) {
  int64_t n = 0;
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) n += !B.Pixels_pg1g(x, y);
  return n;
}

TEST(Cleanup, AdaptiveThresholdKeepsTextUnderALightingGradient) {
  const TPgBitmap clean = TextPage(800, 600, 7);
  // Paper lit from 235 on the left down to 95 on the right, ink at 30 % of
  // the paper, a little sensor noise.
  TPgBitmap grey;
  ASSERT_TRUE(grey.Allocate(800, 600, pg8g));
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 4);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      const double paper = 235 - 140.0 * x / 799;
      const double v = (clean.Pixels_pg1g(x, y) ? paper : paper * 0.3) + noise(rng);
      grey.Scanline(y)[x] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
  TPgBitmap adaptive, global;
  ASSERT_TRUE(PgSauvolaThreshold(grey, adaptive));
  ASSERT_EQ(adaptive.PixelFormat(), pg1g);
  PgConvertToBWThreshold(grey, global, kPgThresholdMean);
  const double a = ErrorRate(adaptive, clean), g = ErrorRate(global, clean);
  RecordProperty("adaptive_error", std::to_string(a));
  RecordProperty("global_error", std::to_string(g));
  EXPECT_LT(a, 0.01);
  EXPECT_LT(a * 10, g);
}

TEST(Cleanup, DespeckleRemovesSmallComponentsOnly) {
  TPgBitmap b;
  ASSERT_TRUE(b.Allocate(200, 100, pg1g, 1));
  struct Shape { int X, Y, W, H; bool Stays; };
  const Shape shapes[] = {
      {10, 10, 1, 1, false},  // single-pixel dust
      {20, 10, 2, 2, false},  // 4 pixels
      {30, 10, 3, 2, false},  // 6 pixels: the size itself
      {40, 10, 3, 3, true},   // the dot of an i: 9 pixels
      {40, 16, 2, 14, true},  // and its stem
      {60, 10, 7, 1, true},   // a hairline of 7 pixels
  };
  for (const Shape& s : shapes) FillRect(b, s.X, s.Y, s.W, s.H);
  // Pixels touching at a corner are one component: a diagonal pair goes,
  // a diagonal line of 10 stays.
  b.SetPixels_pg1g(100, 10, false), b.SetPixels_pg1g(101, 11, false);
  for (int i = 0; i < 10; ++i) b.SetPixels_pg1g(120 + i, 10 + i, false);
  EXPECT_EQ(PgDespeckle(b, 6), 4);
  for (const Shape& s : shapes)
    EXPECT_EQ(b.Pixels_pg1g(s.X, s.Y), !s.Stays) << s.X << "," << s.Y;
  EXPECT_TRUE(b.Pixels_pg1g(100, 10));
  EXPECT_FALSE(b.Pixels_pg1g(125, 15));
  EXPECT_EQ(BlackPixels(b), 9 + 28 + 7 + 10);
  EXPECT_EQ(PgDefaultSpeckleSize(300), 6);
  EXPECT_EQ(PgDefaultSpeckleSize(600), 24);
  EXPECT_EQ(PgDefaultSpeckleSize(0), 6);
}

TEST(Cleanup, DespeckleTakesLoneDustAndKeepsTheDotsOfAnI) {
  // At 300 dpi: specks up to 30 pixels, those above 6 only when nothing
  // lies within 15 pixels of them.
  struct Shape { int X, Y, W, H; bool Stays; };
  const Shape shapes[] = {
      {40, 40, 4, 20, true},    // the stem of an i
      {40, 28, 5, 5, true},     // and its dot, 7 pixels above
      {80, 40, 12, 20, true},   // a letter
      {96, 55, 5, 5, true},     // a full stop 4 pixels after it
      {94, 34, 2, 1, false},    // a speck of 2 beside the letter: always dust
      {300, 40, 4, 4, false},   // lone dust of 16
      {400, 100, 5, 6, false},  // of 30, the size itself
      {500, 100, 6, 6, true},   // of 36: above the size
      {80, 76, 5, 5, false},    // of 25, 16 pixels below the letter
  };
  TPgBitmap page(600, 200, pg1g, 1);
  for (const Shape& s : shapes) FillRect(page, s.X, s.Y, s.W, s.H);
  TPgBitmap b;
  b.Assign(page);
  EXPECT_EQ(PgDespeckle(b, 30, 6, 15), 4);
  for (const Shape& s : shapes) EXPECT_EQ(b.Pixels_pg1g(s.X, s.Y), !s.Stays) << s.X << "," << s.Y;
  // Without the rule the dot and the full stop go with the dust.
  b.Assign(page);
  EXPECT_EQ(PgDespeckle(b, 30), 6);
  EXPECT_TRUE(b.Pixels_pg1g(40, 28));
  EXPECT_TRUE(b.Pixels_pg1g(96, 55));
  EXPECT_EQ(PgSpeckleReach(300), 15);
}

// A 150 dpi letter page scanned grey: paper with noise, dust, a dark scanner
// edge on the left, and what Content draws.
TPgBitmap ScannedPage(uint32_t Seed, int Content) {
  const int W = 1275, H = 1650;
  TPgBitmap ink = Content == 2 ? TextPage(W, H, Seed) : TPgBitmap(W, H, pg1g, 1);
  if (Content == 1) Glyph(ink, W / 2 - 12, H - 110, 0), Glyph(ink, W / 2, H - 110, 1);  // the page number
  TPgBitmap g;
  EXPECT_TRUE(g.Allocate(W, H, pg8g));
  std::mt19937 rng(Seed);
  std::normal_distribution<double> noise(0, 6);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double v = x < 12 ? 20 : ink.Pixels_pg1g(x, y) ? 225 : 40;
      g.Scanline(y)[x] = uint8_t(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
    }
  for (int i = 0; i < 60; ++i) {  // dust of 1 and 2 pixels (up to 8 at 300 dpi)
    const int x = 40 + int(rng() % (W - 80)), y = 40 + int(rng() % (H - 80));
    g.Scanline(y)[x] = 50;
    if (i % 2) g.Scanline(y + 1)[x + 1] = 50;
  }
  return g;
}

TEST(Cleanup, BlankPageScoreTellsNoiseFromAPageNumber) {
  struct Case { int Content; bool Blank; };
  const Case cases[] = {{0, true}, {1, false}, {2, false}};
  for (const Case& c : cases) {
    const TPgBitmap page = ScannedPage(11, c.Content);
    const double score = PgBlankScore(page, 150);
    RecordProperty("score_" + std::to_string(c.Content), std::to_string(score));
    EXPECT_EQ(PgIsBlankPage(page, 150), c.Blank) << "content " << c.Content << " score " << score;
    // Its bilevel form scores the same way.
    TPgBitmap bw;
    ASSERT_TRUE(PgSauvolaThreshold(page, bw, PgSauvolaWindow(page.Width(), 150)));
    EXPECT_EQ(PgIsBlankPage(bw, 150), c.Blank) << "content " << c.Content;
  }
}

// The pages of the blank-page set: a 150 dpi letter page in grey, paper at
// 225 with noise, and what the kind puts on it.
enum class TSheet {
  Noise, Dust, PunchHoles, ShadowEdges, ShowThrough, Gradient,                 // blank
  PageNumber, OneLine, OneWord, FaintText, FaintLine, TextPage, DarkPicture,  // not blank
};

TPgBitmap Sheet(TSheet Kind, uint32_t Seed) {
  const int W = 1275, H = 1650;
  TPgBitmap ink(W, H, pg1g, 1);
  if (Kind == TSheet::PageNumber) Glyph(ink, W / 2 - 12, H - 110, 0), Glyph(ink, W / 2, H - 110, 1);
  if (Kind == TSheet::OneLine || Kind == TSheet::FaintLine)
    for (int x = 150; x < 900; x += 12) if (x % 96 != 90) Glyph(ink, x, 300, x / 12);
  if (Kind == TSheet::OneWord)
    for (int x = 600; x < 660; x += 12) Glyph(ink, x, 800, x / 12);
  if (Kind == TSheet::TextPage || Kind == TSheet::FaintText || Kind == TSheet::ShowThrough) ink = TextPage(W, H, Seed);
  std::mt19937 rng(Seed);
  std::normal_distribution<double> noise(0, 5);
  TPgBitmap g;
  EXPECT_TRUE(g.Allocate(W, H, pg8g));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double paper = 225;
      // A picture dark to its edges (a night sky, the sea of a map) with
      // lighter land in it: no scanner border, however much of it is dark.
      if (Kind == TSheet::DarkPicture) {
        const double dx = (x - W * 0.4) / (W * 0.25), dy = (y - H * 0.45) / (H * 0.2);
        paper = dx * dx + dy * dy < 1 ? 150 : 30;
      }
      if (Kind == TSheet::Gradient) paper = 235 - 90.0 * x / W;
      if (Kind == TSheet::ShadowEdges) {
        // The shadow of the page's edge on the right, a grey strip on top.
        if (x > W - 60) paper = 225 - 185.0 * (x - (W - 60)) / 60;
        if (y < 25) paper = std::min(paper, 150.0);
      }
      double v = paper;
      // Show-through is the back's text, mirrored and 12 levels deep.
      if (Kind == TSheet::ShowThrough) v = ink.Pixels_pg1g(W - 1 - x, y) ? paper : paper - 12;
      else if (!ink.Pixels_pg1g(x, y)) v = Kind == TSheet::FaintText || Kind == TSheet::FaintLine ? 175 : 40;
      g.Scanline(y)[x] = uint8_t(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
    }
  if (Kind == TSheet::Dust)
    for (int i = 0; i < 120; ++i) {  // specks of 1 to 4 pixels (up to 16 at 300 dpi)
      const int x = 40 + int(rng() % (W - 80)), y = 40 + int(rng() % (H - 80));
      for (int k = 0; k <= i % 4; ++k) g.Scanline(y + k / 2)[x + k % 2] = 50;
    }
  if (Kind == TSheet::PunchHoles)  // three holes of a quarter inch, half an inch in from the left
    for (int cy : {H / 4, H / 2, 3 * H / 4})
      for (int y = cy - 19; y <= cy + 19; ++y)
        for (int x = 75 - 19; x <= 75 + 19; ++x)
          if ((x - 75) * (x - 75) + (y - cy) * (y - cy) <= 19 * 19) g.Scanline(y)[x] = uint8_t(20 + rng() % 10);
  return g;
}

TEST(Cleanup, BlankPageSetPrecisionAndRecall) {
  struct Case { TSheet Kind; const char* Name; bool Blank; };
  const Case cases[] = {
      {TSheet::Noise, "noise", true},         {TSheet::Dust, "dust", true},
      {TSheet::PunchHoles, "punch_holes", true}, {TSheet::ShadowEdges, "shadow_edges", true},
      {TSheet::ShowThrough, "show_through", true}, {TSheet::Gradient, "gradient", true},
      {TSheet::PageNumber, "page_number", false}, {TSheet::OneLine, "one_line", false},
      {TSheet::OneWord, "one_word", false},   {TSheet::FaintText, "faint_text", false},
      {TSheet::FaintLine, "faint_line", false}, {TSheet::TextPage, "text_page", false},
      {TSheet::DarkPicture, "dark_picture", false},
  };
  int truePos = 0, falsePos = 0, falseNeg = 0;
  for (const Case& c : cases)
    for (uint32_t seed : {1u, 2u}) {
      const TPgBitmap page = Sheet(c.Kind, seed);
      const double score = PgBlankScore(page, 150);
      const bool blank = score < kPgBlankThreshold;
      truePos += blank && c.Blank, falsePos += blank && !c.Blank, falseNeg += !blank && c.Blank;
      if (seed == 1) RecordProperty(std::string("score_") + c.Name, std::to_string(score));
      EXPECT_EQ(blank, c.Blank) << c.Name << " seed " << seed << " score " << score;
    }
  const double precision = truePos + falsePos ? double(truePos) / (truePos + falsePos) : 0;
  const double recall = truePos + falseNeg ? double(truePos) / (truePos + falseNeg) : 0;
  RecordProperty("precision", std::to_string(precision));
  RecordProperty("recall", std::to_string(recall));
}

TEST(Cleanup, SkewOfATurnedPageIsFoundWithinATenthOfADegree) {
  const TPgBitmap page = TextPage(1200, 1600, 5);
  double worst = 0;
  for (TPgPixelFormat format : {pg1g, pg8g})
    for (double angle : {-7.0, -4.35, -1.2, -0.3, 0.0, 0.45, 2.7, 5.05, 7.0}) {
      TPgBitmap turned;
      turned.Assign(page);
      PgRotateBitmap(turned, angle, pgrFast, 536870911, {}, nullptr);
      turned.SetPixelFormat(format);
      ASSERT_EQ(turned.PixelFormat(), format);
      const TPgSkew skew = PgDetectSkew(turned);
      EXPECT_NEAR(skew.Angle, angle, 0.1) << angle << " format " << int(format);
      EXPECT_GE(skew.Confidence, kPgSkewMinConfidence) << angle;
      worst = std::max(worst, std::fabs(skew.Angle - angle));
    }
  RecordProperty("worst_angle_error", std::to_string(worst));
}

TEST(Cleanup, DeskewStraightensABilevelPage) {
  const TPgBitmap page = TextPage(1200, 1600, 9);
  TPgBitmap turned;
  turned.Assign(page);
  PgRotateBitmap(turned, 3.4, pgrFast, 536870911, {}, nullptr);
  // Cut back to the page's size about the centre, as a scanner would give it.
  TPgBitmap scan(1200, 1600, pg1g, 1);
  turned.CopyRectTo(scan, (turned.Width() - 1200) / 2, (turned.Height() - 1600) / 2, 0, 0, 1200, 1600);
  const TPgSkew skew = PgDeskew(scan);
  EXPECT_NEAR(skew.Angle, 3.4, 0.1);
  ASSERT_EQ(scan.PixelFormat(), pg1g);
  ASSERT_EQ(scan.Width(), 1200);
  ASSERT_EQ(scan.Height(), 1600);
  const double err = ErrorRate(scan, page);
  RecordProperty("deskew_error", std::to_string(err));
  EXPECT_LT(err, 0.02);
  // A page without ink is left alone.
  TPgBitmap white(300, 300, pg1g, 1);
  EXPECT_EQ(PgDeskew(white).Confidence, 0);
}

TEST(Cleanup, DeskewTurnsGreyAndColourPagesSmoothly) {
  const TPgBitmap text = TextPage(1200, 1600, 9);
  for (TPgPixelFormat format : {pg8g, pg24RGB}) {
    // The page in grey (paper 220, ink 30), scanned turned by 3.3 degrees
    // (an angle whose turned page is an even number of pixels larger each
    // way, so that the scan is cut about the same centre).
    TPgBitmap page(1200, 1600, pg24RGB);
    for (int y = 0; y < 1600; ++y)
      for (int x = 0; x < 1200; ++x) {
        const uint8_t v = text.Pixels_pg1g(x, y) ? 220 : 30;
        page.SetPixels_pg24RGB(x, y, TRGB{v, v, v});
      }
    TPgBitmap turned(page);
    PgRotateBitmap(turned, 3.3, pgrBilinear, CreateRGB(220, 220, 220), {}, nullptr);
    TPgBitmap scan(1200, 1600, pg24RGB);
    turned.CopyRectTo(scan, (turned.Width() - 1200) / 2, (turned.Height() - 1600) / 2, 0, 0, 1200, 1600);
    scan.SetPixelFormat(format);
    // The nearest pixel's straightening, for comparison.
    TPgBitmap nearest(scan);
    PgRotateBitmap(nearest, -3.3, pgrNone, CreateRGB(255, 255, 255), {}, nullptr);
    TPgBitmap near(1200, 1600, format);
    nearest.CopyRectTo(near, (nearest.Width() - 1200) / 2, (nearest.Height() - 1600) / 2, 0, 0, 1200, 1600);
    const TPgSkew skew = PgDeskew(scan);
    EXPECT_NEAR(skew.Angle, 3.3, 0.1);
    ASSERT_EQ(scan.PixelFormat(), format);
    ASSERT_EQ(scan.Width(), 1200);
    ASSERT_EQ(scan.Height(), 1600);
    // The corners the turn uncovers take the paper's grey.
    EXPECT_EQ(scan.Pixels(0, 0), (TRGB{220, 220, 220})) << int(format);
    EXPECT_EQ(scan.Pixels(1199, 1599), (TRGB{220, 220, 220})) << int(format);
    // Inside those corners:
    TPgBitmap inner(scan, TRect{100, 100, 1099, 1499}), innerNear(near, TRect{100, 100, 1099, 1499});
    TPgBitmap bw, bwNear;
    PgConvertToBWThreshold(inner, bw, 128);
    PgConvertToBWThreshold(innerNear, bwNear, 128);
    const TPgBitmap innerText(text, TRect{100, 100, 1099, 1499});
    const double rate = ErrorRate(bw, innerText), rateNear = ErrorRate(bwNear, innerText);
    const std::string f = std::to_string(int(format));
    RecordProperty("pixel_error_" + f, std::to_string(rate));
    RecordProperty("nearest_pixel_error_" + f, std::to_string(rateNear));
    // The ink's edges come back where they were: against the page's text,
    // its black and white form differs less than the nearest pixel's.
    EXPECT_LT(rate, 0.001) << f;
    EXPECT_LT(rate, rateNear) << f;
  }
}

// Text (TextPage's) under a black scanner border: Sides of it (bit 0 left,
// 1 top, 2 right, 3 bottom) with ragged inner edges and a few white specks,
// or, with Skew, all around a paper turned by that many degrees. A grey
// page has paper at 215 and ink and border near 30, with noise.
TPgBitmap BorderedPage(const TPgBitmap& Text, TPgPixelFormat Format, int Sides, double Skew, uint32_t Seed) {
  const int W = Text.Width(), H = Text.Height();
  std::mt19937 rng(Seed);
  std::vector<int> jitter(size_t(std::max(W, H)));
  for (int& j : jitter) j = int(rng() % 7);
  const double c = std::cos(Skew * M_PI / 180), s = std::sin(Skew * M_PI / 180);
  auto border = [&](int x, int y) {
    if (Skew != 0) {  // outside a paper 92 % of the page, turned about the centre
      const double u = (x - W / 2.0) * c + (y - H / 2.0) * s, v = -(x - W / 2.0) * s + (y - H / 2.0) * c;
      return std::fabs(u) > W * 0.46 || std::fabs(v) > H * 0.46;
    }
    return ((Sides & 1) && x < 55 + jitter[size_t(y)]) || ((Sides & 2) && y < 40 + jitter[size_t(x)]) ||
           ((Sides & 4) && x >= W - 70 - jitter[size_t(y)]) || ((Sides & 8) && y >= H - 45 - jitter[size_t(x)]);
  };
  TPgBitmap page;
  EXPECT_TRUE(page.Allocate(W, H, Format == pg1g ? pg1g : pg8g, 1));
  std::normal_distribution<double> noise(0, 6);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool b = border(x, y) && rng() % 500 != 0;  // the lid's dust shows white
      const bool ink = b || !Text.Pixels_pg1g(x, y);
      if (Format == pg1g) page.SetPixels_pg1g(x, y, !ink);
      else page.Scanline(y)[x] = uint8_t(std::clamp(std::lround((ink ? 30 : 215) + noise(rng)), 0L, 255L));
    }
  if (Format != pg1g && Format != pg8g) page.SetPixelFormat(Format);
  return page;
}

// The ink's box of a pg1g page (Right, Bottom exclusive).
TRect InkBox(const TPgBitmap& B) {
  TRect r{B.Width(), B.Height(), 0, 0};
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x)
      if (!B.Pixels_pg1g(x, y))
        r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y), r.Right = std::max(r.Right, x + 1),
        r.Bottom = std::max(r.Bottom, y + 1);
  return r;
}

TEST(Cleanup, BorderRemovalTakesTheBorderAndKeepsTheText) {
  const TPgBitmap text = TextPage(1200, 1600, 13);
  const TRect ink = InkBox(text);
  struct Case { TPgPixelFormat Format; int Sides; double Skew; TPgBorderMode Mode; };
  const Case cases[] = {
      {pg1g, 1, 0, TPgBorderMode::Fill},     {pg1g, 1 | 2, 0, TPgBorderMode::Fill},
      {pg1g, 1 | 2 | 4, 0, TPgBorderMode::Crop}, {pg1g, 15, 0, TPgBorderMode::Fill},
      {pg1g, 0, 2.5, TPgBorderMode::Fill},   {pg1g, 0, -4, TPgBorderMode::Crop},
      {pg8g, 4, 0, TPgBorderMode::Fill},     {pg8g, 2 | 8, 0, TPgBorderMode::Crop},
      {pg8g, 15, 0, TPgBorderMode::Fill},    {pg24RGB, 0, 3, TPgBorderMode::Fill},
      {pg24RGB, 15, 0, TPgBorderMode::Crop},
  };
  double worst = 0;
  for (const Case& c : cases) {
    const std::string what = "format " + std::to_string(int(c.Format)) + " sides " + std::to_string(c.Sides) +
                             " skew " + std::to_string(c.Skew) + (c.Mode == TPgBorderMode::Crop ? " crop" : " fill");
    TPgBitmap page = BorderedPage(text, c.Format, c.Sides, c.Skew, 5);
    const TPgBorderRemoval r = PgRemoveBorder(page, 300, c.Mode);
    ASSERT_EQ(page.PixelFormat(), c.Format) << what;
    EXPECT_GT(r.Filled, 0) << what;
    TPgBitmap bw;
    PgConvertToBWThreshold(page, bw, 128);
    ASSERT_EQ(bw.PixelFormat(), pg1g);
    if (c.Mode == TPgBorderMode::Crop) {
      // Cut to the text's box and the margin of a tenth of an inch.
      EXPECT_EQ(r.Kept.Left, ink.Left - 30) << what;
      EXPECT_EQ(r.Kept.Top, ink.Top - 30) << what;
      EXPECT_EQ(r.Kept.Right, ink.Right + 30) << what;
      EXPECT_EQ(r.Kept.Bottom, ink.Bottom + 30) << what;
      ASSERT_EQ(page.Width(), r.Kept.Right - r.Kept.Left) << what;
      ASSERT_EQ(page.Height(), r.Kept.Bottom - r.Kept.Top) << what;
      TPgBitmap full(text.Width(), text.Height(), pg1g, 1);
      bw.CopyRectTo(full, 0, 0, r.Kept.Left, r.Kept.Top, bw.Width(), bw.Height());
      bw.Assign(full);
    } else {
      ASSERT_EQ(page.Width(), text.Width()) << what;
      EXPECT_EQ(r.Kept.Right, text.Width()) << what;
    }
    const double err = ErrorRate(bw, text);
    worst = std::max(worst, err);
    EXPECT_LT(err, 0.0005) << what;
  }
  RecordProperty("worst_error", std::to_string(worst));
  // Nothing to take from a page without a border, with or without text.
  for (const TPgBitmap& plain : {text, TPgBitmap(400, 300, pg1g, 1)}) {
    TPgBitmap page;
    page.Assign(plain);
    EXPECT_EQ(PgRemoveBorder(page, 300, TPgBorderMode::Crop).Filled, 0);
    EXPECT_EQ(ErrorRate(page, plain), 0);
  }
}


TEST(Cleanup, OrientationOfAPageTurnedByQuarters) {
  const TPgBitmap page = pgtest::LatinPage(1200, 1600, 3);
  double least = 1;
  // Straight, and crooked by 2.5 degrees as a page fed on its side may be.
  struct Case { TPgPixelFormat Format; double Skew; };
  for (const Case& c : {Case{pg1g, 0}, Case{pg8g, 0}, Case{pg1g, 2.5}, Case{pg1g, -2.5}})
    for (int turns = 0; turns < 4; ++turns) {
      TPgBitmap turned(page);
      PgRotateBitmap(turned, 90.0 * turns + c.Skew, pgrFast, 536870911, {}, nullptr);
      turned.SetPixelFormat(c.Format);
      const TPgOrientation o = PgDetectOrientation(turned);
      const std::string what = std::to_string(turns) + " format " + std::to_string(int(c.Format)) + " skew " +
                               std::to_string(c.Skew);
      EXPECT_EQ(o.QuarterTurns, (4 - turns) % 4) << what;
      EXPECT_GE(o.Confidence, kPgOrientMinConfidence) << what;
      least = std::min(least, o.Confidence);
    }
  RecordProperty("least_confidence", std::to_string(least));
  // What cannot be told: capitals only, rules only, an empty page.
  TPgBitmap rules(1200, 1600, pg1g, 1);
  for (int y = 100; y < 1500; y += 60) pgtest::BlackRect(rules, 100, y, 1000, 3);
  for (int x = 100; x < 1100; x += 250) pgtest::BlackRect(rules, x, 100, 3, 1400);
  for (const TPgBitmap& unclear : {pgtest::LatinPage(1200, 1600, 3, true), rules, TPgBitmap(1200, 1600, pg1g, 1)}) {
    const TPgOrientation o = PgDetectOrientation(unclear);
    RecordProperty("unclear_confidence", std::to_string(o.Confidence));
    EXPECT_LT(o.Confidence, kPgOrientMinConfidence);
  }
}

}  // namespace
