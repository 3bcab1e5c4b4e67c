// Whole-image and rectangle copies, resizing, SwitchTo and the pixel-format
// setter, in every storage kind.
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "image/bitmap_storage.h"
#include "tests/image/bitmap_test_util.h"
#include "tests/support/test_support.h"

using namespace pg;
using pgtest::TStorageKind;
using pgtest::TStorageScope;

namespace {

// Runs the whole-image and rectangle copies, the resizers and the format setter against each
// storage kind. A TStorageScope made in SetUp decides where the bitmaps of a test body live, and
// TearDown ends it and checks that no temporary file stays open. The tests fill a source with
// known pixels, act on it and compare with a copy or with the values written. The plain tests
// after the fixture need one particular storage or do not vary it.
class BitmapCopy : public ::testing::TestWithParam<TStorageKind> {
 protected:
  void SetUp() override { fScope = std::make_unique<TStorageScope>(GetParam()); }
  void TearDown() override {
    // The bitmaps of the test body are already destroyed here; the scope goes next, so that a file
    // still open afterwards is a leak.
    fScope.reset();
    EXPECT_EQ(pgtest::OpenTempFiles("IMG"), 0);
  }
  std::unique_ptr<TStorageScope> fScope;
};

TEST_P(BitmapCopy, RowsAreDistinctAndKeepTheirContent) {
  TPgBitmap b(13, 9, pg24RGB);
  // Indexed by the parameter's integer value, so the order must match TStorageKind.
  const int fragments[] = {1, 3, 0};  // memory block, fragments, file
  EXPECT_EQ(b.FragmentCount(), fragments[int(GetParam())]);
  // All rows are written before one is read back; rows sharing memory would show the y of the last
  // writer.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) b.SetPixels_pg24RGB(x, y, CreateTRGB(uint8_t(x), uint8_t(y), 7));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(b.Pixels_pg24RGB(x, y), CreateTRGB(uint8_t(x), uint8_t(y), 7));
}

TEST_P(BitmapCopy, AssignMakesAFullCopyAndDropsAStaleAlphaPlane) {
  TPgBitmap src(11, 7, pg8p);
  pgtest::FillPattern(src);
  src.SetPalette(3, TRGB{1, 2, 3});
  src.SetPaletteUsed(16);
  src.SetOrigin(pgboTOPLEFT);
  src.DefaultDitherMethod = pgOrdered;
  src.BlackValue = 10;
  src.WhiteValue = 20;
  // Called for its side effect: it creates the parameters whose copying is checked through
  // ParamsEnabled().
  src.Params();
  TPgBitmap dst(3, 3, pg24RGB, 0, 100);  // has an alpha plane
  dst.Assign(src);
  EXPECT_TRUE(pgtest::SamePixels(dst, src));
  EXPECT_EQ(dst.Palette(3), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.PaletteUsed(), 16);
  EXPECT_EQ(dst.Origin(), pgboTOPLEFT);
  EXPECT_EQ(dst.DefaultDitherMethod, pgOrdered);
  EXPECT_EQ(dst.BlackValue, 10);
  EXPECT_EQ(dst.WhiteValue, 20);
  EXPECT_TRUE(dst.ParamsEnabled());
  EXPECT_EQ(dst.AlphaChannelOpt(), nullptr);

  src.AlphaChannel()->Fill(9);
  TPgBitmap copy(src);
  ASSERT_NE(copy.AlphaChannelOpt(), nullptr);
  EXPECT_NE(copy.AlphaChannelOpt(), src.AlphaChannelOpt());
  EXPECT_EQ(copy.Alpha(10, 6), 9);
  EXPECT_TRUE(copy.AlphaChannelOpt()->IsAlpha());

  TPgBitmap empty;
  // Assign takes over emptiness as well, whereas AssignImage in the next test skips an empty
  // source.
  copy.Assign(empty);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.AlphaChannelOpt(), nullptr);
}

TEST_P(BitmapCopy, AssignImageKeepsTheAlphaPlaneAndIgnoresAnEmptySource) {
  TPgBitmap src(6, 5, pg8g);
  pgtest::FillPattern(src);
  TPgBitmap dst(6, 5, pg24RGB, 0, 50);
  dst.AssignImage(src);
  EXPECT_TRUE(pgtest::SamePixels(dst, src));
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(dst.Alpha(5, 4), 50);
  dst.AssignImage(TPgBitmap());
  EXPECT_TRUE(pgtest::SamePixels(dst, src));
}

TEST_P(BitmapCopy, SetWidthAndHeightKeepTheTopLeftCornerAndResizeTheAlphaPlane) {
  TPgBitmap b(10, 8, pg24RGB);
  pgtest::FillPattern(b);
  b.AlphaChannel()->Fill(0);
  b.SetAlpha(2, 3, 77);
  TPgBitmap before(b);
  b.SetWidth(4);
  b.SetHeight(12);
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.Height(), 12);
  // Only the 8 old rows are compared; rows 8 to 11 are new and have no expected content.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(b.Pixels_pg24RGB(x, y), before.Pixels_pg24RGB(x, y));
  ASSERT_EQ(b.AlphaChannelOpt()->Width(), 4);
  ASSERT_EQ(b.AlphaChannelOpt()->Height(), 12);
  EXPECT_EQ(b.Alpha(2, 3), 77);
  b.SetWidth(33);
  for (int x = 0; x < 4; ++x) ASSERT_EQ(b.Pixels_pg24RGB(x, 7), before.Pixels_pg24RGB(x, 7));
}

TEST_P(BitmapCopy, SwitchToMovesTheImageWithoutCopying) {
  TPgBitmap a(7, 6, pg8p, 0, 40);
  a.SetPalette(1, TRGB{9, 9, 9});
  a.SetOrigin(pgboTOPLEFT);
  a.BlackValue = 5;
  a.Modified = true;
  // The row's address is kept to prove a move: had SwitchTo copied, b would hold the pixels
  // elsewhere.
  uint8_t* row = a.Scanline(2);
  TPgBitmap b(2, 2, pg24RGB);
  a.SwitchTo(b);
  EXPECT_EQ(b.Scanline(2), row);
  EXPECT_EQ(b.Width(), 7);
  EXPECT_EQ(b.PixelFormat(), pg8p);
  EXPECT_EQ(b.Palette(1), (TRGB{9, 9, 9}));
  EXPECT_EQ(b.Origin(), pgboTOPLEFT);
  EXPECT_EQ(b.Alpha(6, 5), 40);
  EXPECT_TRUE(b.Modified);
  EXPECT_EQ(b.BlackValue, 0);  // the display window stays behind
  EXPECT_EQ(a.BlackValue, 5);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.PixelFormat(), pgNull);
  EXPECT_EQ(a.Origin(), pgboBOTTOMLEFT);
  EXPECT_EQ(a.AlphaChannelOpt(), nullptr);
  // The emptied source must remain usable for a new allocation.
  EXPECT_TRUE(a.Allocate(1, 1, pg8g));
}

TEST_P(BitmapCopy, CopyRectToClipsAndMovesBitsAndBytes) {
  TPgBitmap src(40, 9, pg1g);
  pgtest::FillPattern(src, 3);
  TPgBitmap bits(40, 9, pg1g, 0);
  // Maps source (3, 1) to (5, 2) over 20 x 4 pixels, hence x - 2 and y - 1 below. Bit 3 has to
  // land on bit 5, so whole bytes cannot simply be copied, and bits outside the rectangle that
  // share a byte must survive.
  src.CopyRectTo(bits, 3, 1, 5, 2, 20, 4);  // different bit offsets
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 40; ++x) {
      bool inside = x >= 5 && x < 25 && y >= 2 && y < 6;
      ASSERT_EQ(bits.Pixels_pg1g(x, y), inside && src.Pixels_pg1g(x - 2, y - 1)) << x << "," << y;
    }
  TPgBitmap rgb(10, 5, pg24RGB, CreateRGB(1, 2, 3));
  // Clipping 2 columns and 1 row off a 5 x 3 block leaves 3 x 2, and the source start moves along
  // to (2, 1).
  src.CopyRectTo(rgb, 0, 0, -2, -1, 5, 3);  // negative destination start: clipped
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      ASSERT_EQ(rgb.Pixels(x, y).g, src.Pixels_pg1g(x + 2, y + 1) ? 255 : 0);
  EXPECT_EQ(rgb.Pixels(3, 0), CreateTRGB(1, 2, 3));
  EXPECT_EQ(rgb.Pixels(0, 2), CreateTRGB(1, 2, 3));

  TPgBitmap gray(10, 5, pg8g, 200);
  gray.CopyRectTo(rgb, 0, 0, 0, 0, 10, 5);  // no rule for this pair: nothing copied
  EXPECT_EQ(rgb.Pixels(5, 4), CreateTRGB(1, 2, 3));
  TPgBitmap gray2(4, 4, pg8g, 1);
  // From (8, 3) a 10 x 5 source has 2 x 2 pixels left, so the copy ends at (2, 2).
  gray.CopyRectTo(gray2, 8, 3, 1, 1, 10, 10);  // cut to the source
  EXPECT_EQ(gray2.Pixels_pg8(1, 1), 200);
  EXPECT_EQ(gray2.Pixels_pg8(2, 2), 200);
  EXPECT_EQ(gray2.Pixels_pg8(3, 3), 1);
  gray.CopyRectTo(gray2, 0, 0, 0, 0, 0, 5);
  EXPECT_EQ(gray2.Pixels_pg8(0, 0), 1);
}

TEST_P(BitmapCopy, CopyRectToCopiesThePaletteAndTheAlphaPlane) {
  TPgBitmap src(8, 6, pg8p, 2, 30);
  src.SetPalette(2, TRGB{4, 5, 6});
  TPgBitmap part(8, 6, pg8p, 0);
  // Entry 0 is given a colour because a destination palette that is not black is kept during a
  // partial copy; the copy over the whole destination further down replaces it.
  part.SetPalette(0, TRGB{1, 1, 1});
  src.CopyRectTo(part, 0, 0, 0, 0, 4, 4);  // partial, destination palette not black
  EXPECT_EQ(part.Palette(2), (TRGB{0, 0, 0}));
  src.CopyRectTo(part, 0, 0, 0, 0, 8, 6, true);  // the whole destination
  EXPECT_EQ(part.Palette(2), (TRGB{4, 5, 6}));
  ASSERT_NE(part.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(part.Alpha(7, 5), 30);
  EXPECT_FALSE(part.AlphaChannelOpt()->Full());
  // The rectangle's edges are inclusive: 5 - 2 + 1 = 4 wide and 3 - 1 + 1 = 3 high.
  TPgBitmap cut(src, TRect{2, 1, 5, 3});
  EXPECT_EQ(cut.Width(), 4);
  EXPECT_EQ(cut.Height(), 3);
  EXPECT_EQ(cut.Pixels(0, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(cut.Alpha(3, 2), 30);
}

TEST_P(BitmapCopy, BitAlignmentAndOriginChangesKeepThePixels) {
  TPgBitmap b(5, 7, pg24RGB);
  pgtest::FillPattern(b);
  TPgBitmap before(b);
  b.SetBitAlignment(8);
  EXPECT_EQ(b.RowLen(), 15);
  EXPECT_TRUE(pgtest::SamePixels(b, before));
  b.SetOrigin(pgboTOPLEFT);
  EXPECT_TRUE(pgtest::SamePixels(b, before));
}

TEST_P(BitmapCopy, AFailedPixelFormatChangeKeepsTheImage) {
  TPgBitmap b(9, 6, pg8g);
  pgtest::FillPattern(b);
  b.AlphaChannel()->Fill(3);
  TPgBitmap before(b);
  // Blocks the ways to get a new buffer: memory blocks, fragments and, through the huge file
  // threshold, the disk. The comparison copy above therefore has to be made first, and
  // SetPixelFormat may not give up the old image before its new one exists.
  TPgBitmapStorage::FailBlocksLargerThan = 0;
  TPgBitmapStorage::FailFragmentsLargerThan = 0;
  PgGlobalSettings().AutoLocateOnDisk = false;
  PgGlobalSettings().DefMinFileSize = int64_t(1) << 40;
  b.SetMinFileSize(int64_t(1) << 40);
  b.SetLocation(pgMemory);
  b.SetPixelFormat(pg24RGB);
  EXPECT_EQ(b.PixelFormat(), pg8g);
  EXPECT_TRUE(pgtest::SamePixels(b, before));
  EXPECT_EQ(b.Alpha(8, 5), 3);
}

INSTANTIATE_TEST_SUITE_P(Storage, BitmapCopy,
                         ::testing::Values(TStorageKind::Memory, TStorageKind::Fragments, TStorageKind::File),
                         [](const auto& param_info) { return pgtest::StorageKindName(param_info.param); });

TEST(BitmapFileCopy, BothInFilesCopyTheWholeFile) {
  // Declared before the bitmaps so that it is destroyed after them.
  TStorageScope scope(TStorageKind::File);
  TPgBitmap src(300, 200, pg24RGB);
  pgtest::FillPattern(src);
  TPgBitmap dst;
  dst.Assign(src);
  ASSERT_EQ(src.Location(), pgFile);
  ASSERT_EQ(dst.Location(), pgFile);
  EXPECT_TRUE(pgtest::SamePixels(dst, src));
  EXPECT_NE(dst.PixelBuffer(), src.PixelBuffer());
}

TEST(BitmapPixelFormat, ChangesFormatSizeAndKeepsTheAlphaPlane) {
  TPgBitmap b(6, 4, pg8g, 0, 9);
  int changes = 0;
  b.OnChanged = [&](TPgBitmap*) { ++changes; };
  b.SetPixelFormat(pg24RGB);
  EXPECT_EQ(b.PixelFormat(), pg24RGB);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.RowLen(), 20);
  // At least one: the number of notifications per change is not fixed here, but setting the same
  // format again must give none.
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(static_cast<bool>(b.OnChanged));  // listeners survive the temporary
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Alpha(5, 3), 9);
  changes = 0;
  b.SetPixelFormat(pg24RGB);
  EXPECT_EQ(changes, 0);
  b.SetPixelFormat(pg8p);
  EXPECT_EQ(b.PaletteLength(), 256);
}

TEST(BitmapPixelFormat, SystemBitmapRefusalKeepsTheImage) {
  TPgBitmap b;
  b.SetLocation(pgTBitmap);
  ASSERT_TRUE(b.Allocate(4, 3, pg24RGB, CreateRGB(1, 2, 3)));
  // The refusal leaves an error code and the old pixels; a caller learns of it from LastError() or
  // the unchanged format.
  b.SetPixelFormat(pgCMYK);
  EXPECT_EQ(b.PixelFormat(), pg24RGB);
  EXPECT_EQ(b.LastError(), kPgTBitmapRefusesCMYK);
  EXPECT_EQ(b.Pixels(3, 2), CreateTRGB(1, 2, 3));
}

TEST(BitmapPixelFormat, EmptyBitmapTakesTheFormatForLaterSizes) {
  TPgBitmap b;
  // With no pixels to convert, the format is just remembered until both dimensions are set; 5
  // pixels then take 15 bytes, padded to 16.
  b.SetPixelFormat(pg24RGB);
  EXPECT_TRUE(b.IsEmpty());
  b.SetWidth(5);
  b.SetHeight(2);
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), pg24RGB);
  EXPECT_EQ(b.RowLen(), 16);
}

TEST(BitmapResample, NearestPixelWithoutTheResamplingModule) {
  // Relies on a test that installs the hook having removed it again.
  ASSERT_EQ(TPgBitmap::ResampleHook, nullptr);
  TPgBitmap b(4, 2, pg8p);
  for (int x = 0; x < 4; ++x) b.SetPixels_pg8(x, 0, uint8_t(x));
  b.SetPalette(3, TRGB{1, 2, 3});
  b.AlphaChannel()->Fill(5);
  b.Resample(8, 4);
  ASSERT_EQ(b.Width(), 8);
  // Doubling maps target x to source x / 2, so 7 reads 3 and 2 reads 1.
  EXPECT_EQ(b.Pixels_pg8(7, 0), 3);  // doubled
  EXPECT_EQ(b.Pixels_pg8(2, 1), 1);
  EXPECT_EQ(b.Palette(3), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.AlphaChannelOpt()->Width(), 8);
  b.Resample(2, 2, rfLanczos3);  // other filters need the resampling module
  EXPECT_EQ(b.Width(), 8);
}

}  // namespace
