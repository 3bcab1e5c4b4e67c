// The alpha plane of a bitmap and the mask plane.
#include <gtest/gtest.h>

#include <cstring>

#include "image/bitmap.h"
#include "image/turn.h"
#include "tests/image/bitmap_test_util.h"

using namespace pg;

namespace {

// Checks how a bitmap keeps its transparency and how TPgMask passes masks to it. The alpha lives
// in a separate pg8g plane, in the fourth byte of pg32RGB pixels, or as 16-bit words kept beside
// the plane; calls that change format, location or size move it between these places or drop it.
// For the 16-bit cases DeepAlphaImage builds an image whose red samples repeat its alpha, and
// AlphaFollowsPixels compares the two after an operation. The resampling hook is shared static
// state, so the test that installs it also clears it.
TEST(BitmapAlpha, ReadingTheChannelCreatesAnOpaquePlaneThatValidationDiscards) {
  TPgBitmap b(5, 4, pg24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(1, 1), 255);  // reading one value creates nothing
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  TPgBitmap* plane = b.AlphaChannel();
  ASSERT_NE(plane, nullptr);
  EXPECT_TRUE(plane->IsAlpha());
  EXPECT_EQ(plane->PixelFormat(), pg8g);
  EXPECT_EQ(plane->Width(), 5);
  EXPECT_EQ(plane->Pixels_pg8(4, 3), 255);
  EXPECT_EQ(plane->AlphaChannel(), nullptr);  // a plane has no plane
  EXPECT_TRUE(b.HasAlphaChannel());
  // Passing true validates the plane: one that is 255 everywhere carries no information and is
  // dropped. The pointer taken from AlphaChannel() must not be used after this call.
  EXPECT_FALSE(b.HasAlphaChannel(true));
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  // Creates the plane again on demand; one value below 255 is enough for the validating call to
  // keep it.
  b.SetAlpha(2, 2, 10);
  EXPECT_TRUE(b.HasAlphaChannel(true));
  EXPECT_EQ(b.Alpha(2, 2), 10);
}

struct TMergeCase {
  uint8_t C, Alpha;
  TColor Background;
  uint8_t Expected;  ///< red channel
};

class AlphaMerge : public ::testing::TestWithParam<TMergeCase> {};

TEST_P(AlphaMerge, BlendsTowardTheBackground) {
  const auto& c = GetParam();
  TPgBitmap b(2, 1, pg24RGB, CreateRGB(c.C, c.C, c.C));
  b.SetAlpha(1, 0, c.Alpha);
  // The expected values fit Background + floor((C - Background) * Alpha / 256). For 200 over 100
  // at alpha 128 that is 100 + 12800 / 256 = 150; for 0 over 255 it is 255 + floor(-127.5) = 127.
  b.RemoveAlphaChannel(true, c.Background);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Pixels(1, 0).r, c.Expected);
}

// Dividing by 256 instead of 255 is why full alpha still loses a step in the first case: 255 * 255
// / 256 gives 254 over black. Alpha 0 gives the background itself.
INSTANTIATE_TEST_SUITE_P(Table, AlphaMerge,
                         ::testing::Values(TMergeCase{255, 255, 0, 254}, TMergeCase{200, 0, CreateRGB(90, 0, 0), 90},
                                           TMergeCase{200, 128, CreateRGB(100, 0, 0), 150},
                                           TMergeCase{0, 128, CreateRGB(255, 0, 0), 127},
                                           TMergeCase{10, 255, CreateRGB(10, 0, 0), 10}));

TEST(BitmapAlpha, RemoveWithoutMergeLeavesTheColours) {
  TPgBitmap b(2, 1, pg24RGB, CreateRGB(200, 200, 200), 0);
  b.RemoveAlphaChannel();
  EXPECT_EQ(b.Pixels(0, 0), CreateTRGB(200, 200, 200));
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapAlpha, TheFourthByteLocationMovesBothWays) {
  TPgBitmap b(3, 2, pg32RGB, double(0xFF102030u));
  b.SetAlpha(2, 1, 77);
  b.SetAlphaLocation(iaRGBA);
  EXPECT_EQ(b.AlphaLocation(), iaRGBA);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.PPixels_pg32RGB(2, 1)->a, 77);
  EXPECT_EQ(b.PPixels_pg32RGB(0, 0)->a, 255);
  EXPECT_EQ(b.Alpha(2, 1), 77);
  b.SetAlpha(0, 0, 5);
  EXPECT_EQ(b.PPixels_pg32RGB(0, 0)->a, 5);
  EXPECT_TRUE(b.HasAlphaChannel());
  // Not a plain getter: asking for the plane gathers the fourth bytes, including the 5 written
  // meanwhile, and switches the location back.
  TPgBitmap* plane = b.AlphaChannel();  // back to the plane
  EXPECT_EQ(b.AlphaLocation(), iaAlphaChannel);
  EXPECT_EQ(plane->Pixels_pg8(2, 1), 77);
  EXPECT_EQ(plane->Pixels_pg8(0, 0), 5);

  TPgBitmap g(3, 2, pg24RGB);
  g.SetAlphaLocation(iaRGBA);  // only pg32RGB can hold it
  EXPECT_EQ(g.AlphaLocation(), iaAlphaChannel);
}

TEST(BitmapAlpha, PixelFormatChangeTakesTheFourthByteAlphaAlong) {
  TPgBitmap b(3, 2, pg32RGB, double(0x40FFFFFFu));
  b.SetAlphaLocation(iaRGBA);
  for (int x = 0; x < 3; ++x) b.PPixels_pg32RGB(x, 1)->a = 0x40;
  b.SetPixelFormat(pg24RGB);
  EXPECT_EQ(b.AlphaLocation(), iaAlphaChannel);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Alpha(2, 1), 0x40);
}

TEST(BitmapAlpha, DetachAndReplaceHandOverOwnership) {
  TPgBitmap b(4, 4, pg8g, 0, 20);
  // False hands over an existing plane and yields null when there is none; true, used below, makes
  // an opaque one first. Either way the caller owns the result.
  auto plane = b.DetachAlphaChannel(false);
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(plane->Pixels_pg8(3, 3), 20);
  EXPECT_EQ(b.DetachAlphaChannel(false), nullptr);
  auto created = b.DetachAlphaChannel(true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Pixels_pg8(0, 0), 255);
  auto other = std::make_unique<TPgBitmap>(4, 4, pg8g, 60);
  b.ReplaceAlphaChannel(std::move(other));
  EXPECT_TRUE(b.AlphaChannelOpt()->IsAlpha());
  EXPECT_EQ(b.Alpha(1, 1), 60);
}

TEST(BitmapAlpha, SyncBringsThePlaneToTheImageSize) {
  TPgBitmap b(8, 4, pg24RGB, 0xFFFFFF);
  auto small = TPgBitmap::CreateAsAlphaChannel(4, 2, pgMemory);
  // Scaling 4 x 2 to 8 x 4 turns each plane pixel into a 2 x 2 block, so (3, 1) covers x 6 to 7
  // and y 2 to 3, while image pixel (5, 3) reads plane pixel (2, 1).
  small->SetPixels_pg8(3, 1, 0);  // bottom-right quarter of the image
  b.ReplaceAlphaChannel(std::move(small));
  b.SyncAlphaChannel(false, true);
  ASSERT_EQ(b.AlphaChannelOpt()->Width(), 8);
  ASSERT_EQ(b.AlphaChannelOpt()->Height(), 4);
  EXPECT_EQ(b.Alpha(7, 3), 0);
  EXPECT_EQ(b.Alpha(6, 2), 0);
  EXPECT_EQ(b.Alpha(5, 3), 255);
  EXPECT_EQ(b.Pixels(7, 3), (TRGB{0, 0, 0}));  // hidden content cleared
  EXPECT_EQ(b.Pixels(5, 3), (TRGB{255, 255, 255}));

  TPgBitmap none(3, 3, pg24RGB);
  // These arguments leave a bitmap without a plane as it is; the call with default arguments below
  // creates one.
  none.SyncAlphaChannel(false, true);
  EXPECT_EQ(none.AlphaChannelOpt(), nullptr);
  none.SyncAlphaChannel();
  EXPECT_NE(none.AlphaChannelOpt(), nullptr);
}

TEST(BitmapAlpha, SyncWithAntiAliasUsesTheRegisteredBicubicResampler) {
  static TResampleFilter seen = rfNone;
  TPgBitmap::ResampleHook = [](TPgBitmap& Bmp, int W, int H, TResampleFilter Filter) {
    seen = Filter;
    // Fills with 1, a value that plain scaling of the opaque plane could not give, so Alpha(5, 5)
    // shows that the hook's result was kept.
    Bmp.Allocate(W, H, pg8g, 1);
  };
  TPgBitmap b(6, 6, pg24RGB);
  b.ReplaceAlphaChannel(TPgBitmap::CreateAsAlphaChannel(3, 3, pgMemory));
  b.SyncAlphaChannel(true);
  // Cleared before the checks, because the hook is a static member and would otherwise change
  // resampling in later tests.
  TPgBitmap::ResampleHook = nullptr;
  EXPECT_EQ(seen, rfBicubic);
  EXPECT_EQ(b.AlphaChannelOpt()->Width(), 6);
  EXPECT_EQ(b.Alpha(5, 5), 1);
}

// --- mask ---

TEST(Mask, PixelsTrackTheBoundingRectangleAndIgnoreOutsideWrites) {
  TPgMask m;
  m.AllocateBits(20, 10, 1, 0, true);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.RowLen(), 4);
  m.SetPixel(3, 4, 1);
  m.SetPixel(12, 2, 200);
  m.SetPixel(25, 2, 1);  // outside: ignored
  EXPECT_FALSE(m.IsEmpty());
  // The bounds are inclusive and grow with the pixels set: x spans 3 to 12 and y spans 2 to 4. The
  // ignored write at x = 25 must not widen them.
  EXPECT_EQ(m.X1, 3);
  EXPECT_EQ(m.Y1, 2);
  EXPECT_EQ(m.X2, 12);
  EXPECT_EQ(m.Y2, 4);
  EXPECT_EQ(m.GetPixel(3, 4), 255);
  EXPECT_EQ(m.GetPixel(4, 4), 0);
  EXPECT_EQ(m.GetPixel(-1, 0), 0);
  EXPECT_EQ(m.Scanline(4)[0], 0x10);  // same bit order as pg1g
  EXPECT_EQ(m.Scanline(9) + 9 * m.RowLen(), m.Scanline(0));  // bottom row first
}

TEST(Mask, ResizeKeepsTheTopLeftAndClipsTheRectangle) {
  TPgMask m;
  m.AllocateBits(10, 10, 8, 0, true);
  m.SetPixel(1, 1, 9);
  m.SetPixel(8, 8, 7);
  // Cuts the inclusive rectangle (1, 1)-(8, 8) to the new last column 4 and last row 3. The pixel
  // at (8, 8) is gone for good, as the later enlargement shows.
  m.Resize(5, 4);
  EXPECT_EQ(m.Width(), 5);
  EXPECT_EQ(m.GetPixel(1, 1), 9);
  EXPECT_EQ(m.X2, 4);
  EXPECT_EQ(m.Y2, 3);
  m.Resize(12, 12);
  EXPECT_EQ(m.GetPixel(1, 1), 9);
  EXPECT_EQ(m.GetPixel(8, 8), 0);
  m.Fill(255);
  EXPECT_EQ(m.GetPixel(11, 11), 255);
  EXPECT_TRUE(m.Full);
  m.FreeBits();
  EXPECT_EQ(m.Width(), 0);
  EXPECT_TRUE(m.IsEmpty());
}

TEST(Mask, BecomesABitmapOrAnAlphaPlane) {
  TPgMask bits;
  bits.AllocateBits(9, 3, 1, 0, true);
  bits.SetPixel(8, 2, 1);
  TPgBitmap b;
  b.CopyFromTPgMask(&bits);
  EXPECT_EQ(b.PixelFormat(), pg1g);
  EXPECT_TRUE(b.Pixels_pg1g(8, 2));
  EXPECT_FALSE(b.Pixels_pg1g(7, 2));

  auto plane = TPgBitmap::CreateAsAlphaChannel(1, 1, pgMemory);
  // An alpha plane stays pg8g and widens set bits to 255, where the ordinary bitmap above took the
  // mask's 1-bit format. It also grows from 1 x 1 to the mask's size.
  plane->CopyFromTPgMask(&bits);
  EXPECT_EQ(plane->PixelFormat(), pg8g);
  EXPECT_EQ(plane->Pixels_pg8(8, 2), 255);
  EXPECT_EQ(plane->Pixels_pg8(0, 0), 0);

  TPgMask gray;
  gray.AllocateBits(4, 2, 8, 33, true);
  b.CopyFromTPgMask(&gray);
  EXPECT_EQ(b.PixelFormat(), pg8g);
  EXPECT_EQ(b.Pixels_pg8(3, 1), 33);
  // A null mask is not ignored: the 33 read above becomes 255.
  b.CopyFromTPgMask(nullptr);
  EXPECT_EQ(b.Pixels_pg8(3, 1), 255);
}

}  // namespace

// --- 16-bit alpha ---

namespace {

// A pg48RGB image whose red sample equals its 16-bit alpha at every pixel,
// so that whatever moves pixels can be checked to move the alpha with them.
TPgBitmap DeepAlphaImage(int W, int H) {
  TPgMask m;
  m.AllocateBits(W, H, 16, -1, true);
  TPgBitmap b(W, H, pg48RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // 65280..65535 (shown opaque at 8 bits only for 65535) and low bytes of every kind
      const auto v = uint16_t(x == 0 ? 65280 + y : x == 1 && y == 0 ? 65535 : x * 4099 + y * 257 + 3);
      std::memcpy(m.Scanline(y) + 2 * x, &v, 2);
      b.SetPixels_pg48RGB(x, y, TRGB48{v, 0, 0});
    }
  b.SetAlphaFromMask(&m);
  return b;
}

// Every pixel's 16-bit alpha equals its red sample.
::testing::AssertionResult AlphaFollowsPixels(const TPgBitmap& B) {
  // Alpha16Row also answers without 16-bit words, by widening the plane, so their presence is
  // checked on its own.
  if (B.Alpha16Opt() == nullptr) return ::testing::AssertionFailure() << "no 16-bit alpha";
  std::vector<uint16_t> row(size_t(B.Width()));
  for (int y = 0; y < B.Height(); ++y) {
    B.Alpha16Row(y, row.data());
    for (int x = 0; x < B.Width(); ++x) {
      const uint16_t red = B.Pixels_pg48RGB(x, y).r;
      if (row[size_t(x)] != red) return ::testing::AssertionFailure() << x << "," << y << ": " << row[size_t(x)];
      if (B.AlphaChannelOpt()->Pixels_pg8(x, y) != PgAlpha16To8(red))
        return ::testing::AssertionFailure() << "8-bit plane at " << x << "," << y;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BitmapAlpha16, A16BitMaskStaysWholeOnlyWithSixteenBitSamples) {
  TPgBitmap b = DeepAlphaImage(7, 5);
  EXPECT_TRUE(AlphaFollowsPixels(b));
  // Only 65535 is opaque at 8 bits: the plane is not full, so nothing drops it.
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_pg8(0, 0), 254);
  // Taking the high byte would give 255 for 65280 as well; the conversion keeps 255 for 65535, so
  // almost opaque pixels stay distinguishable.
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_pg8(1, 0), 255);
  EXPECT_TRUE(b.HasAlphaChannel(true));
  EXPECT_TRUE(AlphaFollowsPixels(b));

  TPgMask m;
  m.AllocateBits(3, 2, 16, 0x40, true);  // every word 0x4040
  EXPECT_EQ(m.GetPixel(1, 1), 0x40);
  TPgBitmap rgb(3, 2, pg24RGB);
  rgb.SetAlphaFromMask(&m);
  EXPECT_EQ(rgb.Alpha16Opt(), nullptr);
  EXPECT_EQ(rgb.Alpha(2, 1), 0x40);
}

TEST(BitmapAlpha16, TurnsFlipsAndCopiesMoveItWithThePixels) {
  using TOp = void (*)(TPgBitmap&);
  // Each lambda returns void, as ASSERT_TRUE needs, and a failure there leaves only the lambda;
  // the check after the call still runs. The last entry assigns a temporary copy back.
  const TOp ops[] = {
      [](TPgBitmap& b) { ASSERT_TRUE(PgRotateQuarter(b, 1)); },
      [](TPgBitmap& b) { ASSERT_TRUE(PgRotateQuarter(b, 2)); },
      [](TPgBitmap& b) { ASSERT_TRUE(PgRotateQuarter(b, -1)); },
      [](TPgBitmap& b) { PgFlip(b, fdHorizontal); },
      [](TPgBitmap& b) { PgFlip(b, fdVertical); },
      [](TPgBitmap& b) { b = TPgBitmap(TPgBitmap(b)); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    TPgBitmap b = DeepAlphaImage(7, 5);
    ops[i](b);
    EXPECT_TRUE(AlphaFollowsPixels(b)) << "operation " << i;
  }
}

TEST(BitmapAlpha16, AnEditOfThePlaneFallsBackToItsEightBits) {
  // Through the bitmap: the 16-bit alpha is dropped.
  TPgBitmap b = DeepAlphaImage(7, 5);
  b.SetAlpha(3, 2, 10);
  EXPECT_EQ(b.Alpha16Opt(), nullptr);
  std::vector<uint16_t> row(7);
  b.Alpha16Row(2, row.data());
  // Multiplying by 257 widens 0..255 to 0..65535 exactly: 10 becomes 2570.
  EXPECT_EQ(row[3], 10 * 257);
  EXPECT_EQ(row[4], b.Alpha(4, 2) * 257);

  // Straight into the plane's rows: that pixel takes the 8-bit value, the
  // others keep their 16 bits.
  TPgBitmap c = DeepAlphaImage(7, 5);
  // Bypasses the bitmap, so the 16-bit words stay; Alpha16Row must then prefer a plane byte that
  // no longer fits its word.
  c.AlphaChannelOpt()->Scanline(2)[3] = 10;
  c.Alpha16Row(2, row.data());
  EXPECT_EQ(row[3], 10 * 257);
  EXPECT_EQ(row[4], c.Pixels_pg48RGB(4, 2).r);

  // A new format or size: the 8-bit plane only.
  TPgBitmap d = DeepAlphaImage(7, 5);
  d.SetPixelFormat(pg24RGB);
  EXPECT_EQ(d.Alpha16Opt(), nullptr);
  TPgBitmap e = DeepAlphaImage(7, 5);
  e.SetWidth(6);
  EXPECT_EQ(e.Alpha16Opt(), nullptr);
}
