// Quarter turns and mirrors, compared with a pixel-by-pixel reference in
// every pixel format and every storage kind.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "image/bitmap.h"
#include "image/turn.h"
#include "tests/image/bitmap_test_util.h"
#include "tests/support/test_support.h"

using namespace pg;
using pgtest::TStorageKind;
using pgtest::TStorageScope;

namespace {

// The raw bits of pixel (x, y), whatever the format.
uint64_t RawPixel(const TPgBitmap& b, int x, int y) {
  // One-bit pixels are stored with the leftmost in the highest bit: x = 10 is read from byte 1,
  // shifted right by 7 - 2 = 5. Other formats are gathered byte by byte, lowest address in the
  // lowest bits, which fits pixels of up to 8 bytes.
  const uint8_t* row = b.Scanline(y);
  if (b.BitCount() == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  uint64_t v = 0;
  const int n = b.BitCount() / 8;
  for (int i = 0; i < n; ++i) v |= uint64_t(row[int64_t(x) * n + i]) << (8 * i);
  return v;
}

// Source pixel of destination (x, y) for q quarter turns counter-clockwise.
std::pair<int, int> SourceOf(int q, int W, int H, int x, int y) {
  // W and H are the source's size. With a 3x2 source and q = 1, destination (0, 0) reads source
  // (2, 0), the top-right corner; with q = 3 it reads (0, 1), the bottom-left one.
  switch (q) {
    case 1: return {W - 1 - y, x};
    case 2: return {W - 1 - x, H - 1 - y};
    case 3: return {y, H - 1 - x};
    default: return {x, y};
  }
}

::testing::AssertionResult IsTurned(const TPgBitmap& src, const TPgBitmap& dst, int q) {
  const int W = src.Width(), H = src.Height();
  // q has to be 0 to 3 here. In C++ -1 % 2 is -1, so a q of -1 would count as no swap, and
  // SourceOf would take its default case; callers pass 3 for a clockwise turn.
  const bool swap = q % 2 == 1;
  if (dst.Width() != (swap ? H : W) || dst.Height() != (swap ? W : H) || dst.PixelFormat() != src.PixelFormat())
    return ::testing::AssertionFailure() << "size or format";
  for (int y = 0; y < dst.Height(); ++y)
    for (int x = 0; x < dst.Width(); ++x) {
      auto [sx, sy] = SourceOf(q, W, H, x, y);
      if (RawPixel(dst, x, y) != RawPixel(src, sx, sy))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    }
  return ::testing::AssertionSuccess();
}

// Fills whole rows, including the unused bits after the last pixel of a 1-bit row, so a turn that
// pulls those bits into the picture is noticed. The fixed seed gives the same bytes on each run.
void FillRandom(TPgBitmap& b, unsigned Seed) {
  std::mt19937 rng(Seed);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(rng());
  }
}

TEST(Transpose8x8, MatchesTheBitByBitTranspose) {
  std::mt19937_64 rng(7);
  for (int n = 0; n < 200; ++n) {
    uint64_t m = rng();
    uint64_t t = PgTranspose8x8(m);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        // The 64 bits are an 8x8 matrix, row 0 in the top byte and column 0 in each byte's highest
        // bit. For i = 0, j = 1, bit 62 of m must equal bit 55 of t.
        bool a = (m >> (63 - (8 * i + j))) & 1;
        bool b = (t >> (63 - (8 * j + i))) & 1;
        ASSERT_EQ(a, b);
      }
  }
}

class QuarterTurn : public ::testing::TestWithParam<TStorageKind> {
 protected:
  // Runs even after a failed ASSERT has left the test early, so the global SIMD switch cannot stay
  // off for later tests. Bitmaps local to the test body are gone by now, so no temporary image
  // file may still be open.
  void TearDown() override {
    PgTurnUseSimd = true;
    EXPECT_EQ(pgtest::OpenTempFiles("IMG"), 0);
  }
};

TEST_P(QuarterTurn, SmallColourImageTurnsAsDocumented) {
  TStorageScope scope(GetParam());
  // A B C / D E F, each pixel a distinct grey-ish colour.
  const TRGB A{1, 1, 1}, B{2, 2, 2}, C{3, 3, 3}, D{4, 4, 4}, E{5, 5, 5}, F{6, 6, 6};
  // PgRotateQuarter works in place, so each case needs a newly built picture.
  auto make = [&] {
    TPgBitmap b(3, 2, pg24RGB);
    const TRGB px[2][3] = {{A, B, C}, {D, E, F}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) b.SetPixels_pg24RGB(x, y, px[y][x]);
    return b;
  };
  using Rows = std::vector<std::vector<TRGB>>;
  auto rows = [](const TPgBitmap& b) {
    Rows r(size_t(b.Height()));
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) r[size_t(y)].push_back(b.Pixels_pg24RGB(x, y));
    return r;
  };
  // Positive counts turn counter-clockwise: C, at the top right, comes to the top left for 1,
  // while -1 brings D there from the bottom left. These hand-written results do not depend on
  // SourceOf.
  const std::tuple<int, Rows> cases[] = {{1, {{C, F}, {B, E}, {A, D}}},
                                         {-1, {{D, A}, {E, B}, {F, C}}},
                                         {2, {{F, E, D}, {C, B, A}}}};
  for (const auto& [q, expected] : cases) {
    TPgBitmap b = make();
    ASSERT_TRUE(PgRotateQuarter(b, q));
    EXPECT_EQ(rows(b), expected) << "quarter turns " << q;
  }
}

TEST_P(QuarterTurn, EveryFormatAndOddSizeMatchesTheReferenceAndFourTurnsRestore) {
  TStorageScope scope(GetParam());
  const TPgPixelFormat formats[] = {pg1g, pg8p, pg8g, pg16g, pg24RGB, pg32f, pgCMYK, pg48RGB, pgCIELab, pg32RGB};
  // Sizes below, at and above the SIMD blocks and tiles (16, 64 pixels).
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {9, 13}, {33, 8}, {100, 17}, {5, 100}, {64, 64}, {203, 150}};
  unsigned seed = 1;
  // Runs 2 * 10 * 8 = 160 images per storage kind, so the SIMD and the plain code both meet each
  // format and size.
  for (bool simd : {true, false})
  for (TPgPixelFormat f : formats)
    for (auto [w, h] : sizes) {
      PgTurnUseSimd = simd;
      SCOPED_TRACE(::testing::Message() << PixelFormatName(f) << " " << w << "x" << h << (simd ? " simd" : " plain"));
      TPgBitmap original(w, h, f);
      // The seed moves on with each image, so no two cases share a random sequence, yet a failure
      // can be repeated.
      FillRandom(original, seed++);
      for (int q : {1, 2, 3}) {
        TPgBitmap b(original);
        ASSERT_TRUE(PgRotateQuarter(b, q));
        ASSERT_TRUE(IsTurned(original, b, q)) << "quarter turns " << q;
      }
      TPgBitmap b(original);
      // Four turns swap width and height four times and must end at the original bits. The pair
      // after that checks that -1 undoes 1.
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(PgRotateQuarter(b, 1));
      EXPECT_TRUE(pgtest::SamePixels(b, original));
      ASSERT_TRUE(PgRotateQuarter(b, 1));
      ASSERT_TRUE(PgRotateQuarter(b, -1));
      EXPECT_TRUE(pgtest::SamePixels(b, original));
    }
}

TEST_P(QuarterTurn, OneBitWidthsThatAreNotAMultipleOfEight) {
  TStorageScope scope(GetParam());
  for (int w : {1, 7, 9, 33, 100})
    for (int h : {1, 3, 8, 11}) {
      TPgBitmap original(w, h, pg1g);
      // The heights are below 100, so w * 100 + h gives each size a seed of its own.
      FillRandom(original, unsigned(w * 100 + h));
      TPgBitmap b(original);
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(PgRotateQuarter(b, 1));
      EXPECT_TRUE(pgtest::SamePixels(b, original)) << w << "x" << h;
      // After four turns b holds the original again, so three more can be checked directly against
      // it.
      ASSERT_TRUE(PgRotateQuarter(b, 3));
      EXPECT_TRUE(IsTurned(original, b, 3)) << w << "x" << h;
    }
}

TEST_P(QuarterTurn, PaletteAndAlphaPlaneTurnAlongside) {
  TStorageScope scope(GetParam());
  TPgBitmap b(6, 9, pg8p);
  FillRandom(b, 3);
  // A turn moves the palette indexes, not the colours they stand for, so entry 5 must stay as it
  // is.
  b.SetPalette(5, TRGB{1, 2, 3});
  b.AlphaChannel()->Fill(0);
  b.SetAlpha(5, 0, 200);  // top-right corner
  ASSERT_TRUE(PgRotateQuarter(b, 1));
  EXPECT_EQ(b.Palette(5), (TRGB{1, 2, 3}));
  ASSERT_EQ(b.AlphaChannelOpt()->Width(), 9);
  ASSERT_EQ(b.AlphaChannelOpt()->Height(), 6);
  EXPECT_EQ(b.Alpha(0, 0), 200);  // +90: the top-right corner goes to the top-left
  // The image is now 9x6, so a half turn takes the marked corner from (0, 0) to (9 - 1 - 0, 6 - 1
  // - 0) = (8, 5).
  ASSERT_TRUE(PgRotateQuarter(b, 2));
  EXPECT_EQ(b.Alpha(8, 5), 200);
}

TEST_P(QuarterTurn, MirrorsReverseRowsOrRowOrder) {
  TStorageScope scope(GetParam());
  for (TPgPixelFormat f : {pg1g, pg8g, pg24RGB, pg48RGB})
    for (int w : {1, 9, 33}) {
      // Seven rows leave a middle row that a vertical flip keeps in place. At 1 bit, widths 9 and
      // 33 do not end on a byte boundary, so reversing the bytes and their bits is not enough.
      TPgBitmap original(w, 7, f);
      FillRandom(original, unsigned(w));
      original.AlphaChannel()->Fill(0);
      original.SetAlpha(0, 0, 9);
      TPgBitmap h(original), v(original);
      PgFlip(h, fdHorizontal);
      PgFlip(v, fdVertical);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(RawPixel(h, x, y), RawPixel(original, w - 1 - x, y));
          ASSERT_EQ(RawPixel(v, x, y), RawPixel(original, x, 6 - y));
        }
      EXPECT_EQ(h.Alpha(w - 1, 0), 9);
      EXPECT_EQ(v.Alpha(0, 6), 9);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, QuarterTurn,
                         ::testing::Values(TStorageKind::Memory, TStorageKind::Fragments, TStorageKind::File),
                         [](const auto& param_info) { return pgtest::StorageKindName(param_info.param); });

TEST(QuarterTurnFailure, AFailedAllocationLeavesTheImageAsItWas) {
  TStorageScope scope(TStorageKind::Memory);
  TPgBitmap b(10, 6, pg24RGB);
  FillRandom(b, 11);
  TPgBitmap before(b);
  // Both images must exist before these limits are set. With blocks and fragments of any size
  // refused and the move to disk turned off, the turn finds no storage for its result.
  TPgBitmapStorage::FailBlocksLargerThan = 0;
  TPgBitmapStorage::FailFragmentsLargerThan = 0;
  PgGlobalSettings().AutoLocateOnDisk = false;
  EXPECT_FALSE(PgRotateQuarter(b, 1));
  EXPECT_TRUE(pgtest::SamePixels(b, before));
}

TEST(BitmapRotate, HandlesExactMultiplesOfNinetyWithoutTheRotationModule) {
  // With no hook registered, a right result for 90 degrees can only come from Rotate itself.
  ASSERT_EQ(TPgBitmap::RotateHook, nullptr);
  TPgBitmap original(5, 3, pg8g);
  FillRandom(original, 5);
  struct TCase {
    double Angle;
    int Quarters;  // -1: unchanged and not marked
  };
  // Angles are taken modulo 360: 450 and -270 both mean one quarter turn. 360 leaves the pixels
  // alone but still marks the image, unlike 0; 45 and 90.5 are no quarter turns and change
  // nothing.
  for (TCase c : {TCase{90, 1}, TCase{-270, 1}, TCase{-90, 3}, TCase{270, 3}, TCase{180, 2}, TCase{-180, 2},
                  TCase{360, 0}, TCase{-360, 0}, TCase{450, 1}, TCase{0, -1}, TCase{45, -1}, TCase{90.5, -1}}) {
    TPgBitmap b(original);
    b.Modified = false;
    b.Rotate(c.Angle);
    // The -1 entries are compared as zero turns, since their pixels must be unchanged too.
    EXPECT_TRUE(IsTurned(original, b, std::max(c.Quarters, 0))) << c.Angle;
    EXPECT_EQ(b.Modified, c.Quarters >= 0) << c.Angle;
  }
}

TEST(BitmapRotate, CallsTheRegisteredHook) {
  // Static, so the lambda can write to it without a capture; a lambda with captures would not
  // convert to a function pointer.
  static double seen = 0;
  TPgBitmap::RotateHook = [](TPgBitmap&, double Angle, TPgAntialiasMode, TColor, const TPgProgressEvent&, void*) {
    seen = Angle;
  };
  TPgBitmap b(5, 3, pg8g, 0);
  b.Rotate(30);
  // Reset before the checks, because the hook is shared and the test above requires it to be null.
  TPgBitmap::RotateHook = nullptr;
  EXPECT_EQ(seen, 30);
  EXPECT_EQ(b.Width(), 5);
}

TEST(BitmapRotate, FlipMarksTheImageChanged) {
  TPgBitmap b(3, 1, pg8g);
  b.SetPixels_pg8(0, 0, 1);
  // Cleared after the pixel is set, so that only Flip can account for the mark.
  b.Modified = false;
  b.Flip(fdHorizontal);
  EXPECT_TRUE(b.Modified);
  EXPECT_EQ(b.Pixels_pg8(2, 0), 1);
}

}  // namespace
