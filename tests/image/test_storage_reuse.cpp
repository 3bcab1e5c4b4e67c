// Storage reused from page to page: a bitmap allocated again with a fill,
// and a block handed back to the pool and out again, hold exactly what
// fresh storage holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/bitmap_storage.h"

using namespace pg;

namespace {

// Copies RowLen() bytes of each row, top to bottom, so two bitmaps can be compared in one step
// even if their rows lie at different distances in memory.
std::vector<uint8_t> Rows(const TPgBitmap& B) {
  std::vector<uint8_t> out;
  for (int y = 0; y < B.Height(); ++y) out.insert(out.end(), B.Scanline(y), B.Scanline(y) + B.RowLen());
  return out;
}

struct TRefill {
  TPgPixelFormat Format;
  double Fill;
};

TEST(StorageReuse, AllocatingAgainWithAFillMatchesFreshStorage) {
  const TRefill cases[] = {{pg1g, 1}, {pg1g, 0}, {pg24RGB, 0}, {pg24RGB, 0x336699}, {pg8p, 0},
                           {pgCMYK, 0}, {pg8g, 200}, {pg16g, 0}};
  for (const TRefill& c : cases) {
    TPgBitmap used;
    ASSERT_TRUE(used.Allocate(333, 97, c.Format, -1));
    // Every row byte becomes 0xA5, so a byte the second Allocate fails to overwrite shows up as a
    // difference from the fresh bitmap.
    for (int y = 0; y < used.Height(); ++y) std::memset(used.Scanline(y), 0xA5, size_t(used.RowLen()));
    // The palette entry and the alpha plane are changed as well, because reuse must also reset
    // what lies outside the pixel rows.
    if (c.Format == pg8p) used.SetPalette(3, TRGB{1, 2, 3});
    used.AlphaChannel()->Fill(7);
    const uint8_t* before = used.Scanline(0);
    ASSERT_TRUE(used.Allocate(333, 97, c.Format, c.Fill));
    EXPECT_EQ(used.Scanline(0), before) << c.Format;  // the same memory
    TPgBitmap fresh;
    ASSERT_TRUE(fresh.Allocate(333, 97, c.Format, c.Fill));
    EXPECT_TRUE(Rows(used) == Rows(fresh)) << c.Format << " " << c.Fill;
    EXPECT_FALSE(used.HasAlphaChannel());
    EXPECT_EQ(used.GetPaletteLength(), fresh.GetPaletteLength());
    if (c.Format == pg8p) {
      EXPECT_EQ(used.GetPalette(3).r, 0);
    }
  }
}

TEST(StorageReuse, FreedBlocksServeTheNextImageOfTheirSizeCleared) {
  // Blocks left by earlier tests would change both the block handed out and the byte counts
  // checked below.
  TPgBitmapStorage::ReleasePooledBlocks();
  const int64_t rowLen = 4096;
  uint8_t* first = nullptr;
  {
    auto s = TPgBitmapStorage::NewBlock(rowLen, 300, false, false);
    ASSERT_TRUE(s);
    first = s->Row(0);
    std::memset(first, 0xEE, size_t(rowLen) * 300);
  }
  // Leaving the scope gave the block back: 4096 * 300 = 1,228,800 bytes must now be in the pool.
  EXPECT_GE(TPgBitmapStorage::PooledBytes(), rowLen * 300);
  auto again = TPgBitmapStorage::NewBlock(rowLen, 300, false, true);
  ASSERT_TRUE(again);
  // Getting the same address back proves reuse, so the zeros checked next come from clearing the
  // old 0xEE bytes.
  EXPECT_EQ(again->Row(0), first);
  bool zero = true;
  for (int y = 0; y < 300; ++y)
    for (int64_t x = 0; x < rowLen; ++x) zero = zero && again->Row(y)[x] == 0;
  EXPECT_TRUE(zero);
  EXPECT_EQ(TPgBitmapStorage::PooledBytes(), 0);
  // Much larger or smaller images get blocks of their own.
  auto larger = TPgBitmapStorage::NewBlock(rowLen, 600, false, true);
  ASSERT_TRUE(larger);
  EXPECT_NE(larger->Row(0), first);
  again.reset();
  larger.reset();
  const int64_t saved = TPgBitmapStorage::MaxPooledBytes;
  // The limit is 1,638,400 bytes. The blocks of 1,228,800 and 1,232,896 bytes each fit alone but
  // not together.
  TPgBitmapStorage::MaxPooledBytes = rowLen * 400;  // room for one of the two
  TPgBitmapStorage::ReleasePooledBlocks();
  {
    auto a = TPgBitmapStorage::NewBlock(rowLen, 300, false, false);
    auto b = TPgBitmapStorage::NewBlock(rowLen, 301, false, false);
  }
  EXPECT_LE(TPgBitmapStorage::PooledBytes(), rowLen * 400);
  EXPECT_GT(TPgBitmapStorage::PooledBytes(), 0);
  // The limit is static and shared by the whole process, so it is put back for later tests.
  TPgBitmapStorage::MaxPooledBytes = saved;
  TPgBitmapStorage::ReleasePooledBlocks();
  EXPECT_EQ(TPgBitmapStorage::PooledBytes(), 0);
}

}  // namespace
