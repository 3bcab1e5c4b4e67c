// The bitmap: row layout, allocation and storage, failures, palette, pixel
// accessors and filling.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "base/limits.h"
#include "image/bitmap.h"
#include "image/bitmap_storage.h"
#include "image/convert.h"
#include "tests/image/bitmap_test_util.h"
#include "tests/support/test_support.h"

using namespace pg;
using pgtest::TStorageKind;
using pgtest::TStorageScope;

namespace {

struct TRowLenCase {
  TPgPixelFormat Format;
  int Width;
  // Counted in bits, not bytes.
  int Alignment;
  // Expected bytes per row: the pixel bits rounded up to the alignment. Five 24-bit pixels are 120
  // bits, which make 16 bytes at an alignment of 32 and 15 at 8.
  int RowLen;
};

class BitmapRowLen : public ::testing::TestWithParam<TRowLenCase> {};

// The alignment is set before Allocate so that the new rows use it. The length is checked twice,
// on the bitmap and through the free function PgRowLen, because the two must agree.
TEST_P(BitmapRowLen, RowsArePaddedToTheAlignment) {
  const auto& c = GetParam();
  TPgBitmap b;
  b.SetBitAlignment(c.Alignment);
  ASSERT_TRUE(b.Allocate(c.Width, 3, c.Format));
  EXPECT_EQ(b.RowLen(), c.RowLen);
  EXPECT_EQ(b.BitCount(), kPixelFormatBits[c.Format]);
  EXPECT_EQ(b.ChannelCount(), kPixelFormatChannels[c.Format]);
  EXPECT_EQ(PgRowLen(c.Width, kPixelFormatBits[c.Format], c.Alignment), c.RowLen);
}

INSTANTIATE_TEST_SUITE_P(Table, BitmapRowLen,
                         ::testing::Values(TRowLenCase{pg1g, 1, 32, 4}, TRowLenCase{pg1g, 33, 32, 8},
                                           TRowLenCase{pg24RGB, 5, 32, 16}, TRowLenCase{pg24RGB, 5, 8, 15},
                                           TRowLenCase{pg24RGB, 5, 16, 16}, TRowLenCase{pg1g, 9, 8, 2},
                                           TRowLenCase{pg48RGB, 3, 32, 20}, TRowLenCase{pg16g, 3, 16, 6}));

// An empty bitmap already answers some questions as if it had content: PaletteUsed is 256 although
// there is no palette, and Location is pgFile although nothing is stored.
TEST(Bitmap, NewBitmapIsEmptyWithTheDocumentedDefaults) {
  TPgBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.PixelFormat(), pgNull);
  EXPECT_EQ(b.Origin(), pgboBOTTOMLEFT);
  EXPECT_EQ(b.Location(), pgFile);
  EXPECT_EQ(b.DefaultDitherMethod, pgThreshold);
  EXPECT_EQ(b.PaletteUsed(), 256);
  EXPECT_EQ(b.BitAlignment(), 32);
  EXPECT_EQ(b.Access, pgdRead | pgdWrite);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_FALSE(b.ParamsEnabled());
  EXPECT_EQ(b.PaletteLength(), 0);
}

// The scope is there to put the process-wide setting back, since both assignments below would
// otherwise reach later tests.
TEST(Bitmap, MinFileSizeComesFromTheSettingOrPhysicalMemory) {
  TStorageScope scope(TStorageKind::Memory);
  PgGlobalSettings().DefMinFileSize = 12345;
  EXPECT_EQ(TPgBitmap().MinFileSize(), 12345);
  // A setting of -1 leaves the limit to be derived from physical memory, divided by 1.1. When the
  // amount of memory is unknown, 33554432 bytes (32 MiB) apply.
  PgGlobalSettings().DefMinFileSize = -1;
  int64_t phys = PhysicalMemory();
  EXPECT_EQ(TPgBitmap().MinFileSize(), phys > 0 ? int64_t(double(phys) / 1.1) : 33554432);
}

// Scanline counts from the top of the picture, whatever the order in the buffer. With the default
// bottom-left origin and rows of 12 bytes, row 0 starts at byte 36 and row 3 at byte 0. Code that
// walks PixelBuffer directly has to consider the origin.
TEST(Bitmap, ScanlineZeroIsTheTopRowForBothOrigins) {
  TStorageScope scope(TStorageKind::Memory);
  TPgBitmap b;
  ASSERT_TRUE(b.Allocate(10, 4, pg8g));
  ASSERT_EQ(b.Location(), pgMemory);
  ASSERT_EQ(b.FragmentCount(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.PixelBuffer()) % 64, 0u);
  EXPECT_EQ(b.Scanline(0), b.PixelBuffer() + 3 * b.RowLen());  // bottom row first
  EXPECT_EQ(b.Scanline(3), b.PixelBuffer());
  for (int y = 0; y < 4; ++y) b.Scanline(y)[0] = uint8_t(y + 1);

  // Changing the origin also rearranges the stored rows, so each Scanline(y) still shows the same
  // content at a new address.
  b.SetOrigin(pgboTOPLEFT);
  EXPECT_EQ(b.Scanline(0), b.PixelBuffer());
  for (int y = 0; y < 4; ++y) EXPECT_EQ(b.Scanline(y)[0], y + 1);  // content kept
}

// Pixel 128 is the first one of byte 16, and so its highest bit, while pixel 127 is the lowest bit
// of byte 15. Checking both sides of the byte boundary catches a reversed bit order.
TEST(Bitmap, OneBitPixelZeroIsTheMostSignificantBitAndSetMeansWhite) {
  TPgBitmap b(256, 4, pg1g, 0);
  b.SetPixels_pg1g(0, 1, true);
  b.SetPixels_pg1g(128, 2, true);
  EXPECT_EQ(b.Scanline(1)[0], 0x80);
  EXPECT_EQ(b.Scanline(2)[16], 0x80);
  EXPECT_FALSE(b.Pixels_pg1g(127, 2));
  EXPECT_TRUE(b.Pixels_pg1g(128, 2));
  EXPECT_EQ(b.Pixels(0, 1), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels(1, 1), (TRGB{0, 0, 0}));
}

// An Allocate with unchanged size and format is not a way to clear an image: without a fill value
// the same buffer and the old pixels stay. It still counts as a change, setting Modified and
// calling OnChanged once.
TEST(Bitmap, AllocateKeepsPixelsUnlessSomethingDiffers) {
  TPgBitmap b;
  int changes = 0;
  b.OnChanged = [&](TPgBitmap*) { ++changes; };
  ASSERT_TRUE(b.Allocate(8, 8, pg8g));
  b.Scanline(5)[5] = 77;
  uint8_t* row = b.Scanline(5);
  // The first Allocate has already raised the counter and the flag, so both are reset to observe
  // the second call alone.
  changes = 0;
  b.Modified = false;
  ASSERT_TRUE(b.Allocate(8, 8, pg8g));
  EXPECT_EQ(b.Scanline(5), row);
  EXPECT_EQ(b.Scanline(5)[5], 77);
  EXPECT_TRUE(b.Modified);
  EXPECT_EQ(changes, 1);
  // The fourth argument is the fill value; 0 is a real fill and clears the pixel, unlike the -1
  // used below.
  ASSERT_TRUE(b.Allocate(8, 8, pg8g, 0));
  EXPECT_EQ(b.Scanline(5)[5], 0);
  ASSERT_TRUE(b.Allocate(8, 8, pg8g, -1, 100));  // Alpha below 255 also reallocates
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_pg8(3, 3), 100);
  ASSERT_TRUE(b.Allocate(8, 8, pg8g, 1));  // reallocation drops the plane
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
}

// The colours are white as well as invisible, so dropping the alpha plane leaves a white page.
// Full describes the colour samples and stays true although the plane itself is 0.
TEST(Bitmap, TransparentFillGivesWhiteAndAFullyTransparentPlane) {
  for (TPgPixelFormat f : {pg1g, pg8g, pg16g, pg24RGB, pg32f, pg48RGB, pg32RGB}) {
    TPgBitmap b(5, 3, f, kPgFillTransparent);
    SCOPED_TRACE(PixelFormatName(f));
    EXPECT_EQ(b.Pixels(4, 2), (TRGB{255, 255, 255}));
    EXPECT_TRUE(b.Full());
    ASSERT_NE(b.AlphaChannelOpt(), nullptr);
    EXPECT_EQ(b.Alpha(4, 2), 0);
    EXPECT_TRUE(b.AlphaChannelOpt()->IsAlpha());
  }
}

// Filling and copying inside a constructor do not count as modification, which lets an owner use
// the flag to detect later edits.
TEST(Bitmap, ConstructorsClearModified) {
  TPgBitmap a(4, 4, pg8g, 3);
  EXPECT_FALSE(a.Modified);
  TPgBitmap b(a);
  EXPECT_FALSE(b.Modified);
  EXPECT_EQ(b.Pixels_pg8(3, 3), 3);
}

// Out-of-range palette access is harmless in both directions: writing entry 300 changes nothing,
// not even Modified, and reading entry -1 gives black. Pixels hold indexes, so a colour reaches
// the image through SetPalette plus SetPixels_pg8.
TEST(Bitmap, NewPaletteImageHas256BlackEntries) {
  TPgBitmap b(4, 4, pg8p);
  ASSERT_EQ(b.PaletteLength(), 256);
  EXPECT_EQ(b.PaletteUsed(), 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b.Palette(i), (TRGB{0, 0, 0}));
  b.Modified = false;
  b.SetPalette(300, TRGB{1, 2, 3});  // ignored
  EXPECT_FALSE(b.Modified);
  b.SetPalette(7, TRGB{1, 2, 3});
  EXPECT_TRUE(b.Modified);
  EXPECT_EQ(b.Palette(7), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.Palette(-1), (TRGB{0, 0, 0}));
  b.SetPixels_pg8(1, 1, 7);
  EXPECT_EQ(b.Pixels(1, 1), (TRGB{1, 2, 3}));
  b.SetPixels(1, 1, TRGB{9, 9, 9});  // writing a colour to an index is ignored
  EXPECT_EQ(b.Pixels_pg8(1, 1), 7);
  TRGB copy[256];
  b.CopyPaletteTo(copy);
  EXPECT_EQ(copy[7], (TRGB{1, 2, 3}));
  // Leaving the palette format frees the palette along with the old pixels.
  ASSERT_TRUE(b.Allocate(4, 4, pg8g));
  EXPECT_EQ(b.PaletteLength(), 0);
}

// --- storage ---

TEST(BitmapStorage, SizeDecidesBetweenMemoryAndFile) {
  TStorageScope scope(TStorageKind::Memory);
  // Overrides the very high limit the scope has just set, so that the two sizes below fall on
  // different sides of it.
  PgGlobalSettings().DefMinFileSize = 1000;
  TPgBitmap small(10, 10, pg8g), large(100, 100, pg8g);  // 120 and 10000 bytes
  EXPECT_EQ(small.Location(), pgMemory);
  EXPECT_EQ(small.FragmentCount(), 1);
  EXPECT_EQ(large.Location(), pgFile);
  EXPECT_EQ(large.FragmentCount(), 0);
  EXPECT_EQ(pgtest::OpenTempFiles("IMG"), 1);
  // The choice is made anew at each reallocation, in both directions: growing moves the image to
  // the file, shrinking brings it back to memory.
  ASSERT_TRUE(small.Allocate(100, 100, pg8g));  // a memory image that grows moves to the file
  EXPECT_EQ(small.Location(), pgFile);
  ASSERT_TRUE(large.Allocate(10, 10, pg8g));
  EXPECT_EQ(large.Location(), pgMemory);
}

// File storage keeps the top row first even with the default bottom-left origin, the reverse of a
// memory block. GetRow and GetSegment return addresses inside the same pixels: row 3, pixel 2 is
// two bytes into the row here.
TEST(BitmapStorage, FileStorageKeepsTheTopRowFirstAndLeavesNoFileBehind) {
  {
    TStorageScope scope(TStorageKind::File);
    TPgBitmap b(7, 5, pg8g);
    ASSERT_EQ(b.Location(), pgFile);
    EXPECT_EQ(b.Scanline(0), b.PixelBuffer());
    EXPECT_EQ(b.Scanline(4), b.PixelBuffer() + 4 * b.RowLen());
    EXPECT_EQ(b.GetRow(3), b.Scanline(3));
    EXPECT_EQ(b.GetSegment(3, 2, 1), b.Scanline(3) + 2);
    b.FreeRow(3);
    EXPECT_EQ(pgtest::OpenTempFiles("IMG"), 1);
  }
  // Checked after the inner block, when the bitmap's destructor has run and the temporary file has
  // to be gone.
  EXPECT_EQ(pgtest::OpenTempFiles("IMG"), 0);
}

// Plan lists the fragment counts to try, in order; an empty list means the image is not split.
struct TPlanCase {
  int64_t RowLen;
  int Height;
  std::vector<int> Plan;
};

class FragmentPlan : public ::testing::TestWithParam<TPlanCase> {};

// The counts start at 4 and double. An image of 4 rows gets no plan, one of 5 rows gets 4. After
// the first count, pieces must not fall below 10 MiB: 1000 rows of 1 MiB allow 64 pieces of about
// 15.6 MiB, but 128 pieces would have 7.8 MiB each.
TEST_P(FragmentPlan, StopsAtTheRowCountOrBelowTenMebibytes) {
  EXPECT_EQ(TPgBitmapStorage::FragmentPlan(GetParam().RowLen, GetParam().Height), GetParam().Plan);
}

INSTANTIATE_TEST_SUITE_P(Table, FragmentPlan,
                         ::testing::Values(TPlanCase{1000, 4, {}}, TPlanCase{1000, 5, {4}}, TPlanCase{1000, 100, {4}},
                                           TPlanCase{int64_t(1) << 20, 8, {4}},
                                           TPlanCase{int64_t(1) << 20, 1000, {4, 8, 16, 32, 64}},
                                           TPlanCase{int64_t(1) << 20, 200, {4, 8, 16}}));

TEST(BitmapStorage, FragmentsTakeOverWhenOneBlockFails) {
  TStorageScope scope(TStorageKind::Memory);
  // Makes any single block fail, so the allocation has to go on to fragments. The scope's
  // destructor resets the hook.
  TPgBitmapStorage::FailBlocksLargerThan = 0;
  TPgBitmap b(3, 7, pg8g);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Location(), pgMemory);
  EXPECT_EQ(b.FragmentCount(), 4);  // ceil(7 / 4) = 2 rows each: 2, 2, 2, 1
  // There is no contiguous buffer, so PixelBuffer is null and code has to go through Scanline.
  // Adding RowLen to a row address is valid within one fragment only; rows 0 and 1 share one here.
  EXPECT_EQ(b.PixelBuffer(), nullptr);
  EXPECT_EQ(b.Scanline(1), b.Scanline(0) + b.RowLen());
  for (int y = 0; y < 7; ++y) b.Scanline(y)[0] = uint8_t(y);
  // Reading in a second loop, after the last write, reveals rows that overlap in memory.
  for (int y = 0; y < 7; ++y) EXPECT_EQ(b.Pixels_pg8(0, y), y);
}

// The order of attempts is one block, fragments, then the temporary file. The test closes these
// ways one after the other: with both memory hooks active the file takes the image, and without
// the file Allocate fails and leaves an empty bitmap of size 0 by 0.
TEST(BitmapStorage, FailedMemoryGoesToTheFileOrFails) {
  TStorageScope scope(TStorageKind::Memory);
  TPgBitmapStorage::FailBlocksLargerThan = 0;
  TPgBitmapStorage::FailFragmentsLargerThan = 0;
  TPgBitmap b(3, 7, pg8g);
  EXPECT_EQ(b.Location(), pgFile);
  EXPECT_EQ(b.FragmentCount(), 0);

  PgGlobalSettings().AutoLocateOnDisk = false;
  TPgBitmap c;
  EXPECT_FALSE(c.Allocate(3, 7, pg8g));
  EXPECT_EQ(c.Width(), 0);
  EXPECT_EQ(c.Height(), 0);
  EXPECT_TRUE(c.IsEmpty());

  // Fragments could succeed again from here on, but with their setting switched off they are not
  // tried. Switching it back on lets the same bitmap recover after two failures.
  TPgBitmapStorage::FailFragmentsLargerThan = -1;
  PgGlobalSettings().AutoFragmentBitmap = false;
  EXPECT_FALSE(c.Allocate(3, 7, pg8g));
  PgGlobalSettings().AutoFragmentBitmap = true;
  EXPECT_TRUE(c.Allocate(3, 7, pg8g));
  EXPECT_EQ(c.FragmentCount(), 4);
}

// One-bit rows of 375000 bytes times 2000000 rows make 750 GB. The time limit shows that the size
// is refused before any storage is prepared. The 4 by 4 image from before is given up too: in the
// file case its temporary file must be closed after the failure.
TEST(BitmapStorage, HugeSizeFailsAtOnceWithoutATemporaryFile) {
  for (TStorageKind kind : {TStorageKind::Memory, TStorageKind::File}) {
    TStorageScope scope(kind);
    TPgBitmap b(4, 4, pg8g);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.Allocate(3000000, 2000000, pg1g));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(pgtest::OpenTempFiles("IMG"), 0);
    EXPECT_FALSE(b.Allocate(-5, 10, pg8g));
    EXPECT_FALSE(b.Allocate(10, 10, pgNull));
  }
}

struct TRefusalCase {
  TPgPixelFormat Format;
  // The exact text expected from LastError, compared character by character.
  const char* Text;
};

class TBitmapLocation : public ::testing::TestWithParam<TRefusalCase> {};

// A refusal leaves the bitmap empty but usable: the next Allocate with an accepted format succeeds
// and clears the error text.
TEST_P(TBitmapLocation, RefusesFormatsItCannotHold) {
  TPgBitmap b;
  b.SetLocation(pgTBitmap);
  EXPECT_FALSE(b.Allocate(4, 4, GetParam().Format));
  EXPECT_EQ(b.LastError(), GetParam().Text);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_TRUE(b.Allocate(4, 4, pg24RGB));
  EXPECT_EQ(b.LastError(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, TBitmapLocation,
                         ::testing::Values(
                             TRefusalCase{pg32f, "pg32f pixel format not allowed when PgBitmap.Location=pgTBitmap"},
                             TRefusalCase{pgCMYK, "pgCMYK pixel format not allowed when PgBitmap.Location=pgTBitmap"},
                             TRefusalCase{pg48RGB, "pgRGB48 pixel format not allowed when PgBitmap.Location=pgTBitmap"},
                             TRefusalCase{pgCIELab,
                                          "pgCIELab pixel format not allowed when PgBitmap.Location=pgTBitmap"}));

// The format asked for is not always the one obtained: 16-bit gray is accepted and stored as
// 8-bit, so callers must read PixelFormat afterwards. Five bytes per row are padded to 8. An alpha
// plane requested in this location is placed in ordinary memory.
TEST(BitmapStorage, SystemBitmapLocationStoresSixteenBitGrayAsEightBit) {
  TPgBitmap b;
  b.SetLocation(pgTBitmap);
  ASSERT_TRUE(b.Allocate(5, 2, pg16g));
  EXPECT_EQ(b.PixelFormat(), pg8g);
  EXPECT_EQ(b.BitCount(), 8);
  EXPECT_EQ(b.RowLen(), 8);
  EXPECT_EQ(b.Location(), pgTBitmap);
  EXPECT_EQ(TPgBitmap::CreateAsAlphaChannel(2, 2, pgTBitmap)->Location(), pgMemory);
}

// Memory and file keep their rows in opposite orders, so a move cannot be a plain block copy. The
// comparison goes through Scanline and is independent of that order.
TEST(BitmapStorage, SetLocationMovesThePixels) {
  TStorageScope scope(TStorageKind::Memory);
  TPgBitmap b(9, 6, pg24RGB);
  pgtest::FillPattern(b);
  // A separate copy, because SetLocation replaces the storage of b itself.
  TPgBitmap before(b);
  b.SetLocation(pgFile);
  EXPECT_EQ(b.Location(), pgFile);
  EXPECT_EQ(b.FragmentCount(), 0);
  EXPECT_TRUE(pgtest::SamePixels(b, before));
  b.SetLocation(pgMemory);
  EXPECT_EQ(b.FragmentCount(), 1);
  EXPECT_TRUE(pgtest::SamePixels(b, before));
}

// --- pixel formats ---

struct TFillCase {
  TPgPixelFormat Format;
  // Read according to the format: a gray level, a float sample or a packed colour. A double holds
  // even 32-bit packed values exactly.
  double Value;
  TRGB Read;  ///< Pixels() of the result
  bool Full;
};

class BitmapFill : public ::testing::TestWithParam<TFillCase> {};

// Fill sets the hint directly, while SyncFull works it out from the pixels; the second check makes
// sure that both give the same answer.
TEST_P(BitmapFill, SetsEveryPixelAndTheFullHint) {
  const auto& c = GetParam();
  TPgBitmap b(7, 3, c.Format);
  b.Fill(c.Value);
  EXPECT_EQ(b.Pixels(0, 0), c.Read);
  EXPECT_EQ(b.Pixels(6, 2), c.Read);
  EXPECT_EQ(b.Full(), c.Full);
  b.SyncFull();
  EXPECT_EQ(b.Full(), c.Full);
}

// Some values show how Fill converts: 300.7 is cut to 300 and wraps to 300 - 256 = 44 in 8 bits,
// 0x1234 reads back as its high byte 0x12, and 0.5 * 255 = 127.5 is cut to 127.
INSTANTIATE_TEST_SUITE_P(
    Table, BitmapFill,
    ::testing::Values(TFillCase{pg1g, 1, {255, 255, 255}, true}, TFillCase{pg1g, 0, {0, 0, 0}, false},
                      TFillCase{pg8g, 255, {255, 255, 255}, true}, TFillCase{pg8g, 300.7, {44, 44, 44}, false},
                      TFillCase{pg16g, 65535, {255, 255, 255}, true}, TFillCase{pg16g, 0x1234, {0x12, 0x12, 0x12}, false},
                      TFillCase{pg24RGB, CreateRGB(10, 20, 30), CreateTRGB(10, 20, 30), false},
                      TFillCase{pg24RGB, 0xFFFFFF, {255, 255, 255}, true},
                      TFillCase{pg32f, 0.5, {127, 127, 127}, false}, TFillCase{pg32f, 1.0, {255, 255, 255}, true},
                      TFillCase{pg48RGB, CreateRGB(1, 2, 3), CreateTRGB(1, 2, 3), false},
                      TFillCase{pg32RGB, double(0xFF0A141Eu), CreateTRGB(0x1E, 0x14, 0x0A), false},
                      TFillCase{pg32RGB, double(0xFFFFFFFFu), {255, 255, 255}, true}));

// The fill value is not the integer a pixel reads back as. 0x80102030 stores the bytes 10, 20, 30,
// 80 in hexadecimal, which read as a little-endian number give 0x80302010: alpha stays on top and
// the other three are reversed.
TEST(BitmapPixels, Fill32RGBStoresTheTopByteAsAlpha) {
  TPgBitmap b(2, 2, pg32RGB);
  b.Fill(double(0x80102030u));
  EXPECT_EQ(*b.PPixels_pg32RGB(1, 1), (TRGBA{0x10, 0x20, 0x30, 0x80}));
  EXPECT_EQ(b.Pixels_pg32RGB(1, 1), 0x80302010u);  // little-endian b, g, r, a
  TPgBitmap w(2, 2, pg48RGB);
  // Each 8-bit channel is multiplied by 257 to fill 16 bits: 1 becomes 257, 2 becomes 514 and 255
  // becomes 65535.
  w.Fill(CreateRGB(1, 2, 255));
  EXPECT_EQ(w.Pixels_pg48RGB(0, 0), (TRGB48{257, 514, 65535}));
}

// One colour is written to several formats and checked against the value each should store. Gray
// formats go through PgGray8, 16-bit samples are the 8-bit value times 257, and the 32-bit colour
// format gets alpha 255.
TEST(BitmapPixels, ColourWritesFollowEachFormat) {
  const TRGB c = CreateTRGB(200, 100, 50);
  const uint8_t gray = PgGray8(200, 100, 50);
  TPgBitmap g8(2, 1, pg8g), g16(2, 1, pg16g), f(2, 1, pg32f), w48(2, 1, pg48RGB), rgba(2, 1, pg32RGB), bw(2, 1, pg1g, 0);
  g8.SetPixels(1, 0, c);
  g16.SetPixels(1, 0, c);
  f.SetPixels(1, 0, c);
  w48.SetPixels(1, 0, c);
  rgba.SetPixels(1, 0, c);
  // Almost black, yet the bit is set: writing a colour to a one-bit image does not compare it with
  // a middle gray as the threshold conversion does.
  bw.SetPixels(1, 0, TRGB{0, 0, 1});
  EXPECT_EQ(g8.Pixels_pg8(1, 0), gray);
  EXPECT_EQ(g16.Pixels_pg16g(1, 0), gray * 257);
  EXPECT_FLOAT_EQ(f.Pixels_pg32f(1, 0), gray / 255.0f);
  EXPECT_EQ(w48.Pixels_pg48RGB(1, 0), (TRGB48{200 * 257, 100 * 257, 50 * 257}));
  EXPECT_EQ(*rgba.PPixels_pg32RGB(1, 0), (TRGBA{50, 100, 200, 255}));
  EXPECT_TRUE(bw.Pixels_pg1g(1, 0));
  EXPECT_EQ(w48.Pixels(1, 0), c);  // high bytes
  EXPECT_EQ(rgba.Pixels(1, 0), c);
}

// The values read back are compared with what the conversion functions return, not with the
// original colour, since a round trip through these colour spaces may round.
TEST(BitmapPixels, FormulaFormatsGoThroughTheColourConversions) {
  const TRGB c = CreateTRGB(200, 100, 50);
  TPgBitmap k(1, 1, pgCMYK), lab(1, 1, pgCIELab);
  k.SetPixels(0, 0, c);
  lab.SetPixels(0, 0, c);
  EXPECT_EQ(k.Pixels_pgCMYK(0, 0), PgRGB2CMYK(c));
  EXPECT_EQ(lab.Pixels_pgCIELab(0, 0), PgRGB2CIELab(c));
  EXPECT_EQ(k.Pixels(0, 0), PgCMYK2RGB(k.Pixels_pgCMYK(0, 0)));
  EXPECT_EQ(lab.Pixels(0, 0), PgCIELab2RGB(lab.Pixels_pgCIELab(0, 0)));
}

// A write can clear the hint but the test does not rely on one setting it again: after the last
// 255 is restored, SyncFull has to look at the pixels.
TEST(BitmapPixels, WritingBelowTheMaximumClearsFull) {
  TPgBitmap b(3, 3, pg8g, 255);
  ASSERT_TRUE(b.Full());
  b.SetPixels_pg8(1, 1, 255);
  EXPECT_TRUE(b.Full());
  b.SetPixels_pg8(1, 1, 254);
  EXPECT_FALSE(b.Full());
  b.SetPixels_pg8(1, 1, 255);
  b.SyncFull();
  EXPECT_TRUE(b.Full());
  TPgBitmap bits(9, 2, pg1g, 1);
  EXPECT_TRUE(bits.Full());
  // Pixel 8 is the sole pixel in the second byte of its row, so SyncFull must examine the partly
  // used last byte as well.
  bits.SetPixels_pg1g(8, 1, false);
  bits.SyncFull();
  EXPECT_FALSE(bits.Full());
}

// The smallest sample goes to 0 and the largest to 1, so 0.25 and 0.75 become the ends of the
// scale. A uniform image has no range to divide by and keeps its 0.5.
TEST(BitmapPixels, NormalizeStretchesFloatSamples) {
  TPgBitmap b(2, 1, pg32f);
  b.SetPixels_pg32f(0, 0, 0.25f);
  b.SetPixels_pg32f(1, 0, 0.75f);
  b.Normalize();
  EXPECT_FLOAT_EQ(b.Pixels_pg32f(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(b.Pixels_pg32f(1, 0), 1.0f);
  TPgBitmap same(2, 1, pg32f, 0.5);
  same.Normalize();
  EXPECT_FLOAT_EQ(same.Pixels_pg32f(1, 0), 0.5f);
}

// FreeImage(false) drops pixels and palette but keeps the alpha plane created by the constructor's
// last argument; Clear removes the plane as well. The object can be allocated again afterwards.
TEST(Bitmap, FreeImageAndClearEmptyTheBitmap) {
  TPgBitmap b(4, 4, pg8p, 0, 10);
  b.FreeImage(false);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PaletteLength(), 0);
  EXPECT_NE(b.AlphaChannelOpt(), nullptr);
  b.Clear();
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_TRUE(b.Allocate(4, 4, pg8p));
}

// Calling Params is enough to create the parameters, so code that merely wants to know whether
// they exist should ask ParamsEnabled.
TEST(Bitmap, ParamsAreCreatedOnDemandAndFreedWhenDisabled) {
  TPgBitmap b;
  b.Params();
  EXPECT_TRUE(b.ParamsEnabled());
  b.SetParamsEnabled(false);
  EXPECT_FALSE(b.ParamsEnabled());
  b.SetParamsEnabled(true);
  EXPECT_TRUE(b.ParamsEnabled());
}

}  // namespace
