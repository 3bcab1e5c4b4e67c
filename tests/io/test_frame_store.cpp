// The frame image store: round trips of every pixel format, space management
// and its growth, the bounded cache, shared bitmaps written back, failures
// of memory and disk, temporary files and concurrent use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "base/tempfile.h"
#include "io/frame_store.h"
#include "tests/support/test_support.h"

using namespace pg;

namespace {

// A bitmap whose every byte depends on its position and Seed.
std::unique_ptr<TPgBitmap> MakeImage(int W, int H, TPgPixelFormat F, bool Alpha, int Seed) {
  auto b = std::make_unique<TPgBitmap>(W, H, F);
  for (int y = 0; y < H; ++y) {
    // The loop runs over RowLen(), so the padding at the end of a row is patterned too. With Seed
    // 3, byte 4 of row 2 is 28 + 26 + 93 = 147. Values wrap at 256.
    uint8_t* row = b->Scanline(y);
    for (int i = 0; i < b->RowLen(); ++i) row[i] = uint8_t(i * 7 + y * 13 + Seed * 31);
  }
  if (F == pg8p)
    for (int i = 0; i < 256; ++i) b->SetPalette(i, TRGB{uint8_t(i + Seed), uint8_t(i * 3), uint8_t(255 - i)});
  if (Alpha && (F == pg16g || F == pg48RGB)) {
    // Images of 16-bit samples carry their alpha at 16 bits.
    auto words = std::make_unique<TPgBitmap>(W, H, pg16g);
    // The factor 1031 makes both bytes of a sample change along a row, so a plane cut down to 8
    // bits on its way would not compare equal. The largest value for a 59 x 71 image with Seed 3
    // is 60291, still within 16 bits.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) words->SetPixels_pg16g(x, y, uint16_t(x * 1031 + y * 7 + Seed));
    EXPECT_TRUE(b->SetAlpha16(std::move(words)));
  } else if (Alpha) {
    TPgBitmap* a = b->AlphaChannel();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) a->Scanline(y)[x] = uint8_t(x + y * 5 + Seed);
    // The plane holds varying values, so it must not be flagged as fully opaque. SameImage
    // compares this flag as well as the bytes.
    a->SetFull(false);
  }
  return b;
}

::testing::AssertionResult SameImage(const TPgBitmap& A, const TPgBitmap& B) {
  // Geometry comes first because the loops below take their bounds from A alone and would run past
  // a smaller B.
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat())
    return ::testing::AssertionFailure() << "geometry " << A.Width() << "x" << A.Height() << " "
                                         << PixelFormatName(A.PixelFormat()) << " vs " << B.Width() << "x"
                                         << B.Height() << " " << PixelFormatName(B.PixelFormat());
  // Only bytes that hold pixels are compared, as padding need not survive a round trip. A 59-pixel
  // row uses 177 bytes at 24 bits and 8 bytes at 1 bit; in the latter the unused bits of the last
  // byte are compared too.
  size_t used = (size_t(A.Width()) * A.BitCount() + 7) / 8;
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.Scanline(y), B.Scanline(y), used) != 0) return ::testing::AssertionFailure() << "row " << y;
  if (A.PixelFormat() == pg8p)
    for (int i = 0; i < 256; ++i)
      if (!(A.Palette(i) == B.Palette(i))) return ::testing::AssertionFailure() << "palette entry " << i;
  const TPgBitmap* a = A.AlphaChannelOpt();
  const TPgBitmap* b = B.AlphaChannelOpt();
  // After this check both planes are present or both absent, so testing a alone is enough before b
  // is dereferenced.
  if ((a == nullptr) != (b == nullptr)) return ::testing::AssertionFailure() << "alpha presence";
  if (a != nullptr) {
    if (a->Full() != b->Full()) return ::testing::AssertionFailure() << "alpha full flag";
    for (int y = 0; y < A.Height(); ++y)
      if (std::memcmp(a->Scanline(y), b->Scanline(y), size_t(A.Width())) != 0)
        return ::testing::AssertionFailure() << "alpha row " << y;
    if ((A.Alpha16Opt() == nullptr) != (B.Alpha16Opt() == nullptr))
      return ::testing::AssertionFailure() << "16-bit alpha presence";
    // The rows are read as 16-bit values whenever there is alpha, even if neither image has a
    // 16-bit plane, so the accessor has to agree for 8-bit alpha too.
    std::vector<uint16_t> wa(size_t(A.Width())), wb(wa.size());
    for (int y = 0; y < A.Height(); ++y) {
      A.Alpha16Row(y, wa.data());
      B.Alpha16Row(y, wb.data());
      if (wa != wb) return ::testing::AssertionFailure() << "16-bit alpha row " << y;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StoredAs(TPgVirtualImageList& S, TPgVImage Id, const TPgBitmap& Expected) {
  // The copy goes through the store's cache and can leave Id mapped there. Tests that want the
  // bytes of the stream set the cache limit to 0 first.
  TPgBitmap got;
  if (!S.CopyToPgBitmap(Id, got)) return ::testing::AssertionFailure() << "copy failed";
  return SameImage(got, Expected);
}

// Files named Prefix* that exist in the temporary folder.
int TempFolderFiles(const std::string& Prefix) {
  int n = 0;
  // With an error code a folder that cannot be opened gives an empty range, and so a count of 0,
  // instead of an exception.
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(TempFolder(), ec))
    if (e.path().filename().string().rfind(Prefix, 0) == 0) ++n;
  return n;
}

// The random test below also picks from this list by seed modulo its length, so adding or
// reordering formats changes which images that test makes.
const TPgPixelFormat kFormats[] = {pg1g, pg8p, pg8g, pg16g, pg24RGB, pg32f, pgCMYK, pg48RGB, pgCIELab, pg32RGB};

}  // namespace

// --- round trips -----------------------------------------------------------

class FrameStoreFormats : public ::testing::TestWithParam<std::tuple<TPgPixelFormat, bool, bool>> {};

// The same bitmap is stored twice, once written straight to the stream and once left in the cache
// as a mapping, and both must read back equal. The mapping checks come before the first StoredAs,
// since reading an image maps it.
TEST_P(FrameStoreFormats, EveryPathGivesBackTheSameImage) {
  auto [format, alpha, disk] = GetParam();
  TPgVirtualImageList store("ILIST", disk);
  // Odd sizes on purpose: 59 pixels end inside a byte at 1 bit, and at 24 bits they fill 177
  // bytes, which is no multiple of 4.
  auto src = MakeImage(59, 71, format, alpha, 3);
  TPgVImage direct = store.AddImage(*src);
  TPgVImage mapped = store.AddImageMapped(*src);
  ASSERT_NE(direct, kPgNoVImage);
  ASSERT_NE(mapped, kPgNoVImage);
  EXPECT_FALSE(store.ImageIsMapped(direct));
  EXPECT_TRUE(store.ImageIsMapped(mapped));
  EXPECT_EQ(store.ImageHasAlpha(direct), alpha);
  EXPECT_EQ(store.ImagePixelFormat(direct), format);
  EXPECT_TRUE(StoredAs(store, direct, *src));
  EXPECT_TRUE(StoredAs(store, mapped, *src));
  // An evicted mapping reaches the stream: read it back with no cache.
  store.SetMaxImagesInMemory(0);
  EXPECT_LE(store.ImagesInMemory(), 0);
  // Declared after store, the guard is destroyed before it, so the bitmap is never held beyond the
  // life of its store.
  TPgSharedBitmapGuard shared(store, mapped);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(SameImage(*shared.get(), *src));
}

// Ten formats, each with and without alpha, make 20 cases on disk. The third value becomes the
// disk argument of the store.
INSTANTIATE_TEST_SUITE_P(All, FrameStoreFormats,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Bool(), ::testing::Values(true)));
// The storage in memory gets a smaller sample of four cases: a palette format and a plain colour
// one, with and without alpha.
INSTANTIATE_TEST_SUITE_P(Memory, FrameStoreFormats,
                         ::testing::Combine(::testing::Values(pg8p, pg24RGB), ::testing::Bool(),
                                            ::testing::Values(false)));

TEST(FrameStore, RowsOfAnyOriginAndAlignmentAndAlphaInThePixelsAreKept) {
  TPgVirtualImageList store("ILIST", true);
  // Top-left origin, 8-bit alignment: rows cross a byte and lack the padding.
  TPgBitmap bw;
  // Alignment and origin are set before Allocate, which lays out the rows. 33 pixels then take 5
  // bytes a row, where 32-bit alignment would take 8.
  bw.SetBitAlignment(8);
  bw.SetOrigin(pgboTOPLEFT);
  bw.Allocate(33, 5, pg1g, 0);
  // The set pixels differ from row to row, so a flipped image is noticed: row 0 has x = 0, 15 and
  // 30, while row 4 has 9 and 24.
  for (int x = 0; x < 33; x += 3) bw.SetPixels_pg1g(x, x % 5, true);
  TPgVImage id = store.AddImage(bw);
  TPgBitmap got;
  ASSERT_TRUE(store.CopyToPgBitmap(id, got));
  ASSERT_EQ(got.Width(), 33);
  // Compared pixel by pixel, because the copy may have another origin and alignment than bw and
  // its rows could not be matched as bytes.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 33; ++x) EXPECT_EQ(got.Pixels_pg1g(x, y), bw.Pixels_pg1g(x, y)) << x << "," << y;

  // Alpha held in the fourth byte of pg32RGB comes back as the alpha plane.
  auto rgba = MakeImage(7, 4, pg32RGB, false, 5);
  rgba->SetAlphaLocation(iaRGBA);
  ASSERT_EQ(rgba->AlphaLocation(), iaRGBA);
  // The largest value is 6 * 30 + 3 = 183, so no alpha value wraps and each of the 28 is
  // different.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) rgba->SetAlpha(x, y, uint8_t(x * 30 + y));
  id = store.AddImage(*rgba);
  ASSERT_TRUE(store.CopyToPgBitmap(id, got));
  ASSERT_NE(got.AlphaChannelOpt(), nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(got.AlphaChannelOpt()->Scanline(y)[x], uint8_t(x * 30 + y));
}

TEST(FrameStore, CopyIntoABitmapWithAlphaRemovesItForAnImageWithout) {
  TPgVirtualImageList store("ILIST", false);
  auto src = MakeImage(10, 10, pg24RGB, false, 1);
  TPgVImage id = store.AddImage(*src);
  // The target differs from the stored image in size, format and alpha, so the copy has to replace
  // all three and not just overwrite pixels.
  auto target = MakeImage(3, 3, pg8g, true, 2);
  ASSERT_TRUE(store.CopyToPgBitmap(id, *target));
  EXPECT_EQ(target->AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(SameImage(*target, *src));
}

// --- space -----------------------------------------------------------------

TEST(FrameStoreSpace, ALargeImageEnlargesTheStepAndTheLastDeleteCutsTheStreamBack) {
  TPgVirtualImageList store("ILIST", true);
  EXPECT_EQ(store.Size(), 0x40000);
  // A row takes 3000 bytes, so the image needs 3,000,000, far more than the first step of 0x40000
  // = 262,144.
  TPgBitmap big(1000, 1000, pg24RGB, 0);
  TPgVImage id = store.AddImage(big);
  ASSERT_NE(id, kPgNoVImage);
  EXPECT_EQ(store.ImageSize(id), 3000000);
  EXPECT_EQ(store.AllocationBlock(), 3000000);
  EXPECT_EQ(store.Size(), 0x40000 + 3000000);
  // The insert position is the end of the space in use, not the end of the stream: 262,144 bytes
  // are still unused behind it.
  EXPECT_EQ(store.InsPos(), 3000000);
  // The next image of that size needs one growth of the enlarged step.
  TPgVImage second = store.AddImage(big);
  EXPECT_EQ(store.AllocationBlock(), 3000000);
  EXPECT_EQ(store.Size(), 0x40000 + 6000000);
  // Deleted from the back to the front. Once the store is empty the stream shrinks to one step,
  // and that is the enlarged step of 3,000,000, not the 262,144 it began with.
  store.Delete(second);
  store.Delete(id);
  EXPECT_EQ(store.ImageCount(), 0);
  EXPECT_EQ(store.Size(), store.AllocationBlock());
  EXPECT_EQ(store.InsPos(), 0);
  EXPECT_FALSE(store.IsValid(id));
}

TEST(FrameStoreSpace, FreedRegionsAreMergedAndReusedBeforeTheStreamGrows) {
  TPgVirtualImageList store("ILIST", false);
  auto img = MakeImage(100, 100, pg8g, false, 1);  // 10,000 bytes each
  std::vector<TPgVImage> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(store.AddImage(*img));
  // Noted while the five images lie end to end at 0, 10000, 20000, 30000 and 40000. If reuse
  // works, neither number changes when the wide image is added.
  const int64_t size = store.Size(), ins = store.InsPos();
  // The two freed regions cover 10000 to 29999. Unless they were joined, neither could take the
  // 20,000 bytes of the wide image.
  store.Delete(ids[1]);
  store.Delete(ids[2]);
  EXPECT_EQ(store.FreeBytes(), 20000);
  // One region of twice the size fits where the two adjacent ones were.
  auto wide = MakeImage(200, 100, pg8g, false, 2);
  TPgVImage w = store.AddImage(*wide);
  EXPECT_EQ(store.ImagePosition(w), 10000);
  EXPECT_EQ(store.FreeBytes(), 0);
  EXPECT_EQ(store.Size(), size);
  EXPECT_EQ(store.InsPos(), ins);
  // A smaller image takes the front of a region; the rest stays free.
  store.Delete(ids[3]);
  auto small = MakeImage(40, 100, pg8g, false, 3);
  // The 4,000 bytes go to the front of the region at 30000, which leaves 10,000 - 4,000 = 6,000
  // free behind them.
  TPgVImage s = store.AddImage(*small);
  EXPECT_EQ(store.ImagePosition(s), 30000);
  EXPECT_EQ(store.FreeBytes(), 6000);
  EXPECT_TRUE(StoredAs(store, ids[0], *img));
  EXPECT_TRUE(StoredAs(store, ids[4], *img));
  EXPECT_TRUE(StoredAs(store, w, *wide));
  EXPECT_TRUE(StoredAs(store, s, *small));
}

TEST(FrameStoreSpace, PrepareSpaceGrowsOnceForTheImagesToCome) {
  TPgVirtualImageList store("ILIST", true);
  ASSERT_TRUE(store.PrepareSpace(640, 480, 3, 24));
  // One image is 480 rows of 640 * 3 = 1920 bytes, or 921,600 bytes. The space for all three is
  // added to the first step, although that step is still empty.
  EXPECT_EQ(store.Size(), 0x40000 + 3 * 480 * 1920);
  // Each argument fits an int, but their product is beyond 64 bits. The request must be refused
  // rather than wrap to a small size that seems to succeed.
  EXPECT_FALSE(store.PrepareSpace(1 << 30, 1 << 30, 1 << 30, 48));  // overflows, refused
}

// --- cache -----------------------------------------------------------------

TEST(FrameStoreCache, TheLeastRecentlyUsedImageIsUnmappedFirst) {
  TPgVirtualImageList store("ILIST", true);
  store.SetMaxImagesInMemory(2);
  std::vector<std::unique_ptr<TPgBitmap>> src;
  std::vector<TPgVImage> ids;
  for (int i = 0; i < 4; ++i) {
    src.push_back(MakeImage(20, 10, pg24RGB, false, i));
    ids.push_back(store.AddImage(*src.back()));
  }
  EXPECT_EQ(store.ImagesInMemory(), 0);  // frames go straight to the stream
  // Released unchanged, a bitmap stays in the cache. The count reaches 3 with a limit of 2,
  // because the image just fetched is allowed on top of the limit.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.ReleaseBitmap(store.GetTPgBitmap(ids[i]), false));
  EXPECT_EQ(store.ImagesInMemory(), 3);
  // Using image 0 again makes image 1 the oldest.
  EXPECT_TRUE(StoredAs(store, ids[0], *src[0]));
  // The order of use is now 1, 2, 0, so fetching image 3 pushes out image 1 and leaves 2, 0 and 3.
  EXPECT_TRUE(StoredAs(store, ids[3], *src[3]));
  EXPECT_EQ(store.ImagesInMemory(), 3);
  EXPECT_FALSE(store.ImageIsMapped(ids[1]));
  EXPECT_TRUE(store.ImageIsMapped(ids[0]));
}

namespace {

// A page that tells what the store's cache held while it was decoded.
class TCountingSource : public TPgImageSource {
 public:
  // The source keeps a reference to the store it will be added to, so that store must still exist
  // whenever Decode runs.
  TCountingSource(TPgVirtualImageList& Store, int Seed) : fStore(Store), fSeed(Seed) {}
  // The shape is given without decoding and must match what Decode produces, since the store makes
  // room for the page before it is decoded.
  TPgImageShape Shape() const override { return {kW, kH, pg24RGB, false}; }
  bool Decode(TPgBitmap& Bitmap, TPgFailure&) const override {
    // This calls back into the store in the middle of a decode the store itself started, so
    // BytesInMemory() has to be usable at that point.
    CachedDuringDecode = fStore.BytesInMemory();
    Bitmap.Assign(*MakeImage(kW, kH, pg24RGB, false, fSeed));
    return true;
  }
  static constexpr int kW = 100, kH = 100;
  static constexpr int64_t kBytes = int64_t(kW) * 3 * kH;  // rows of 300 bytes, already 4-aligned
  // Stays at -1 until the first decode, which tells "not decoded" from "decoded with an empty
  // cache" (0). Mutable because Decode is const.
  mutable int64_t CachedDuringDecode = -1;

 private:
  TPgVirtualImageList& fStore;
  int fSeed;
};

}  // namespace

// The cache's bound covers the pages in it, the decodes under way (each
// makes room before it runs, for the page and its copy) and the bytes its
// user holds outside it; a page looked at once is not kept.
TEST(FrameStoreCache, DecodesAndPagesHeldOutsideCountAgainstTheBound) {
  constexpr int64_t kPage = TCountingSource::kBytes;
  TPgVirtualImageList store("ILIST", false);
  store.SetMaxBytesInMemory(5 * kPage);
  std::vector<std::shared_ptr<TCountingSource>> sources;
  std::vector<TPgVImage> ids;
  for (int i = 0; i < 6; ++i) {
    // The test keeps its own pointer to each source so that it can read CachedDuringDecode after
    // the store has used it.
    sources.push_back(std::make_shared<TCountingSource>(store, i));
    ids.push_back(store.AddSourcedImage(sources.back()));
  }
  // Before the fourth decode three pages are cached and two more are reserved for the page and its
  // copy. That is exactly the bound of five, so nothing is dropped.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.LoadIntoCache(ids[size_t(i)]));
  EXPECT_EQ(store.BytesInMemory(), 4 * kPage);
  EXPECT_EQ(store.ImagesInMemory(), 4);
  // Room for the fifth page and its copy before it is decoded: the oldest
  // page goes first.
  ASSERT_TRUE(store.LoadIntoCache(ids[4]));
  // Four cached pages and the two reserved would make six, so one page had to go before the
  // decode. The new page then brings the cache back to four.
  EXPECT_EQ(sources[4]->CachedDuringDecode, 3 * kPage);
  EXPECT_FALSE(store.ImageIsMapped(ids[0]));
  EXPECT_TRUE(store.ImageIsMapped(ids[1]));
  EXPECT_EQ(store.BytesInMemory(), 4 * kPage);

  // One look at the sixth page: decoded into the bitmap, not into the cache.
  TPgBitmap seen;
  // The counter belongs to no particular store, so only the difference from this value says
  // anything about the calls below.
  const int64_t decodes = PgSourceDecodes();
  ASSERT_TRUE(store.CopyToPgBitmapUncached(ids[5], seen));
  EXPECT_EQ(PgSourceDecodes(), decodes + 1);
  EXPECT_TRUE(SameImage(seen, *MakeImage(TCountingSource::kW, TCountingSource::kH, pg24RGB, false, 5)));
  EXPECT_FALSE(store.ImageIsMapped(ids[5]));
  EXPECT_EQ(store.BytesInMemory(), 4 * kPage);
  // A cached page is copied, not decoded again.
  ASSERT_TRUE(store.CopyToPgBitmapUncached(ids[4], seen));
  EXPECT_EQ(PgSourceDecodes(), decodes + 1);
  EXPECT_TRUE(SameImage(seen, *MakeImage(TCountingSource::kW, TCountingSource::kH, pg24RGB, false, 4)));

  // Two pages and a byte held outside: the two oldest pages of the cache go.
  store.SetBytesHeldOutside(2 * kPage + 1);
  EXPECT_EQ(store.BytesHeldOutside(), 2 * kPage + 1);
  EXPECT_EQ(store.BytesInMemory(), 2 * kPage);
  EXPECT_FALSE(store.ImageIsMapped(ids[1]));
  EXPECT_FALSE(store.ImageIsMapped(ids[2]));
  EXPECT_TRUE(store.ImageIsMapped(ids[3]));
  EXPECT_TRUE(store.ImageIsMapped(ids[4]));
  // A page worked on for a while counts too.
  store.ReserveBytes(kPage);
  EXPECT_EQ(store.BytesInMemory(), kPage);
  EXPECT_TRUE(store.ImageIsMapped(ids[4]));
  // Must give back the same amount that was reserved. Dropped pages do not return by themselves,
  // so after loading page 0 the cache holds two pages, not four.
  store.UnreserveBytes(kPage);
  store.SetBytesHeldOutside(0);
  ASSERT_TRUE(store.LoadIntoCache(ids[0]));
  EXPECT_EQ(store.BytesInMemory(), 2 * kPage);
  EXPECT_TRUE(store.ImageIsMapped(ids[4]));
}

// Many images beyond the cache, with inserts, deletes and replacements at
// random places of a frame order, checked against the bitmaps they came from.
TEST(FrameStoreCache, ManyImagesKeepTheirPixelsThroughInsertDeleteAndReplace) {
  TPgVirtualImageList store("ILIST", true);
  store.SetMaxImagesInMemory(3);
  // Src is the expected state of the stored image. Every edit made through the store is made to
  // Src as well, or the next comparison fails.
  struct TFrame {
    TPgVImage Id;
    std::unique_ptr<TPgBitmap> Src;
  };
  std::vector<TFrame> frames;
  // The fixed seed gives the same sequence of operations on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  auto makeOne = [&](int seed) {
    // Format, size, alpha and way of adding all follow from the seed. Seed 27 gives pg48RGB, 32 x
    // 7 pixels, with alpha, added as a mapping because it is odd.
    TPgPixelFormat f = kFormats[size_t(seed) % std::size(kFormats)];
    auto bmp = MakeImage(5 + seed % 37, 3 + seed % 23, f, seed % 3 == 0, seed);
    TPgVImage id = seed % 2 ? store.AddImageMapped(*bmp) : store.AddImage(*bmp);
    EXPECT_NE(id, kPgNoVImage);
    return TFrame{id, std::move(bmp)};
  };
  for (int seed = 0; seed < 300; ++seed) {
    // One more place than there are frames, since an insert may also go at the end. The other
    // cases reduce it to a valid index with at %= frames.size().
    size_t at = frames.empty() ? 0 : rng() % (frames.size() + 1);
    // Below 20 frames the choice is always an insert, so the cases that take a remainder by the
    // frame count never meet an empty list.
    switch (frames.size() < 20 ? 0 : rng() % 4) {
      case 0: frames.insert(frames.begin() + std::ptrdiff_t(at), makeOne(seed)); break;  // insert
      case 1:
        at %= frames.size();
        store.Delete(frames[at].Id);
        frames.erase(frames.begin() + std::ptrdiff_t(at));
        break;
      case 2:
        at %= frames.size();
        store.Delete(frames[at].Id);
        frames[at] = makeOne(seed);  // replace
        break;
      default: {
        at %= frames.size();
        TPgBitmap* b = store.GetTPgBitmap(frames[at].Id);  // read, maybe edit
        ASSERT_TRUE(b != nullptr);
        ASSERT_TRUE(SameImage(*b, *frames[at].Src)) << "frame " << at;
        // Flipping the bits guarantees a change whatever the byte was, and doing the same to Src
        // keeps the two equal.
        b->Scanline(0)[0] ^= 0xFF;
        frames[at].Src->Scanline(0)[0] ^= 0xFF;
        ASSERT_TRUE(store.ReleaseBitmap(b, true));
      }
    }
    // The limit of 3 plus the one image last fetched.
    ASSERT_LE(store.ImagesInMemory(), 4);
  }
  ASSERT_EQ(store.ImageCount(), int(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(StoredAs(store, frames[i].Id, *frames[i].Src)) << i;
}

// --- shared bitmaps --------------------------------------------------------

TEST(FrameStoreShared, TwoGetsShareOneBitmapWrittenBackOnceChanged) {
  TPgVirtualImageList store("ILIST", true);
  auto src = MakeImage(30, 20, pg8g, false, 1);
  TPgVImage id = store.AddImage(*src);
  TPgBitmap* a = store.GetTPgBitmap(id);
  TPgBitmap* b = store.GetTPgBitmap(id);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(store.ImageIsHeld(id));
  a->Fill(77);
  // A copy while held is of the edited state.
  TPgBitmap copy;
  ASSERT_TRUE(store.CopyToPgBitmap(id, copy));
  EXPECT_EQ(copy.Pixels_pg8(5, 5), 77);
  // The first release only lowers the number of holders. Passing false here does not discard the
  // edit, which is written back when the last holder reports a change.
  EXPECT_TRUE(store.ReleaseBitmap(a, false));
  EXPECT_TRUE(store.ImageIsHeld(id));
  EXPECT_TRUE(store.ReleaseBitmap(b, true));
  EXPECT_FALSE(store.ImageIsHeld(id));
  store.SetMaxImagesInMemory(0);  // read from the stream, not the cache
  ASSERT_TRUE(store.CopyToPgBitmap(id, copy));
  // The last pixel of the 30 x 20 image, so the write back must have covered the whole image.
  EXPECT_EQ(copy.Pixels_pg8(29, 19), 77);
  EXPECT_TRUE(store.ReleaseBitmap(&copy, true));  // unknown bitmaps are ignored
}

// A held image whose size or format changes gets new space; the old region
// goes back to the free list.
TEST(FrameStoreShared, AChangedLayoutMovesTheImage) {
  struct {
    const char* Name;
    TPgPixelFormat Before, After;
    int W, H;
  } cases[] = {
      {"quarter turn", pg24RGB, pg24RGB, 200, 300},
      {"grey to palette", pg8g, pg8p, 300, 200},  // the palette needs 768 more bytes
      {"alpha added", pg24RGB, pg24RGB, 300, 200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPgVirtualImageList store("ILIST", true);
    TPgVImage id = store.AddImage(*MakeImage(300, 200, c.Before, false, 1));
    // A neighbour directly behind the image, which therefore cannot grow in place. It is read
    // again at the end to show that the move did not overwrite it.
    TPgVImage next = store.AddImage(*MakeImage(10, 10, pg8g, false, 2));
    const int64_t oldPos = store.ImagePosition(id), oldSize = store.ImageSize(id);
    TPgBitmap* b = store.GetTPgBitmap(id);
    // The alpha case is recognised by the first letter of its name, so renaming a case can change
    // what it tests.
    auto edited = MakeImage(c.W, c.H, c.After, c.Name[0] == 'a', 9);
    b->Assign(*edited);
    EXPECT_EQ(store.ImageWidth(id), c.W);  // of the held bitmap
    ASSERT_TRUE(store.ReleaseBitmap(b, true));
    // The quarter turn moves as well, although it needs 180,000 bytes before and after: the
    // changed layout counts, not just the size.
    EXPECT_NE(store.ImagePosition(id), oldPos);
    EXPECT_EQ(store.ImageWidth(id), c.W);
    EXPECT_EQ(store.ImagePixelFormat(id), c.After);
    // Exactly the old region is free, so the new place was not taken from it and the old one was
    // given back whole.
    EXPECT_EQ(store.FreeBytes(), oldSize);
    store.SetMaxImagesInMemory(0);
    EXPECT_TRUE(StoredAs(store, id, *edited));
    EXPECT_TRUE(StoredAs(store, next, *MakeImage(10, 10, pg8g, false, 2)));
  }
}

// --- failures --------------------------------------------------------------

TEST(FrameStoreFailure, NoMemoryForAMappingGivesNoneAndLeavesTheBitmap) {
  TPgVirtualImageList store("ILIST", true);
  auto src = MakeImage(100, 100, pg24RGB, false, 1);  // 30,000 bytes
  TPgVImage a = store.AddImage(*src);
  TPgVImage b = store.AddImage(*src);
  // One mapping of 30,000 bytes fits under this limit, two with 60,000 do not.
  store.SetMaxMappedBytes(50000);  // one mapping at a time
  // The other mapping is given up to make room.
  EXPECT_TRUE(StoredAs(store, a, *src));
  EXPECT_TRUE(StoredAs(store, b, *src));
  EXPECT_FALSE(store.ImageIsMapped(a));
  store.SetMaxMappedBytes(1000);
  EXPECT_EQ(store.GetTPgBitmap(a), nullptr);
  EXPECT_EQ(store.AddImageMapped(*src), kPgNoVImage);
  TPgBitmap untouched(3, 3, pg8g, 5);
  EXPECT_FALSE(store.CopyToPgBitmap(a, untouched));
  EXPECT_EQ(untouched.Width(), 3);
  EXPECT_EQ(untouched.Pixels_pg8(1, 1), 5);
  // Frames need no mapping to be stored.
  TPgVImage c = store.AddImage(*src);
  EXPECT_NE(c, kPgNoVImage);
  // Here 0 means no limit, unlike SetMaxImagesInMemory(0), which empties the cache.
  store.SetMaxMappedBytes(0);
  EXPECT_TRUE(StoredAs(store, c, *src));
  // Three images, so the refused AddImageMapped left no entry behind.
  EXPECT_EQ(store.ImageCount(), 3);
}

TEST(FrameStoreFailure, AStreamThatCannotGrowRefusesImagesAndKeepsEditsOfHeldOnes) {
  TPgVirtualImageList store("ILIST", true);
  // The limit equals the size the stream starts with: one image of 180,000 bytes fits into the
  // 262,144, a second does not.
  store.SetMaxStreamSize(0x40000);
  auto src = MakeImage(300, 200, pg24RGB, false, 1);  // 180,000 bytes
  TPgVImage id = store.AddImage(*src);
  ASSERT_NE(id, kPgNoVImage);
  EXPECT_EQ(store.AddImage(*src), kPgNoVImage);
  EXPECT_EQ(store.ImageCount(), 1);
  // The edited bitmap needs new space that cannot be had: the release fails
  // and the edits stay with the still-held bitmap.
  TPgBitmap* b = store.GetTPgBitmap(id);
  // The new layout needs 225,000 bytes and only 82,144 are unused. The old region cannot help, as
  // it is kept until the new space is found.
  auto bigger = MakeImage(300, 250, pg24RGB, false, 4);
  b->Assign(*bigger);
  EXPECT_FALSE(store.ReleaseBitmap(b, true));
  EXPECT_TRUE(store.ImageIsHeld(id));
  EXPECT_TRUE(StoredAs(store, id, *bigger));
  store.SetMaxStreamSize(0);
  // The failed release did not give up the hold, so the same pointer is released again once the
  // limit is lifted (0 means none).
  EXPECT_TRUE(store.ReleaseBitmap(b, true));
  EXPECT_FALSE(store.ImageIsHeld(id));
  EXPECT_TRUE(StoredAs(store, id, *bigger));
}

TEST(FrameStoreFailure, EmptyBitmapsAndStaleHandlesAreRefused) {
  TPgVirtualImageList store("ILIST", false);
  TPgBitmap empty;
  EXPECT_EQ(store.AddImage(empty), kPgNoVImage);
  EXPECT_EQ(store.AddBlankImage(10, 10, true, false, pg24RGB, 8), kPgNoVImage);  // bits do not match
  EXPECT_EQ(store.AddBlankImage(0, 10, false, false, pg8g, 8), kPgNoVImage);
  TPgVImage id = store.AddBlankImage(10, 10, true, true, pg8g, 8);
  ASSERT_NE(id, kPgNoVImage);
  TPgBitmap got;
  ASSERT_TRUE(store.CopyToPgBitmap(id, got));
  EXPECT_EQ(got.Pixels_pg8(9, 9), 0);
  EXPECT_EQ(got.AlphaChannelOpt()->Scanline(9)[9], 0);
  store.Delete(id);
  // Deleting a handle twice must do no harm; the calls below then show that reads through it fail
  // or give 0.
  store.Delete(id);
  EXPECT_EQ(store.GetTPgBitmap(id), nullptr);
  EXPECT_FALSE(store.CopyToPgBitmap(id, got));
  EXPECT_EQ(store.ImageWidth(id), 0);
  TPgVImage next = store.AddImage(*MakeImage(4, 4, pg8g, false, 1));
  EXPECT_NE(next, id);  // handles are not reused
}

// --- temporary files -------------------------------------------------------

TEST(FrameStoreFiles, TheTemporaryFileIsNamedAfterTheStoreAndLeavesNothingBehind) {
  // Counted first and compared as a difference, so files that other stores have open do not
  // matter.
  const int before = pgtest::OpenTempFiles("ILIST");
  {
    TPgVirtualImageList store("ILIST", true);
    ASSERT_TRUE(store.UseDisk());
    std::string name = std::filesystem::path(store.FileName()).filename().string();
    ASSERT_EQ(name.size(), std::string("ILIST-01234567.tmp").size());
    EXPECT_EQ(name.rfind("ILIST-", 0), 0u);
    // From index 6 on, right after "ILIST-", the first character that is no upper-case hex digit
    // is the dot at 14. The name thus has eight such digits.
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 6), 14u);
    store.AddImage(*MakeImage(50, 50, pg24RGB, true, 1));
    EXPECT_EQ(pgtest::OpenTempFiles("ILIST"), before + 1);
    EXPECT_EQ(TempFolderFiles("ILIST-"), 0);  // unlinked while open
    TPgVirtualImageList memory("ILIST", false);
    EXPECT_FALSE(memory.UseDisk());
    EXPECT_TRUE(memory.FileName().empty());
    EXPECT_EQ(pgtest::OpenTempFiles("ILIST"), before + 1);
  }
  EXPECT_EQ(pgtest::OpenTempFiles("ILIST"), before);
}

TEST(FrameStoreFiles, AnUnusableTempFolderKeepsTheImagesInMemory) {
  const char* old = std::getenv("TMPDIR");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent/pagrove-store-test", 1);
  TPgVirtualImageList store("ILIST", true);
  // Restored right after the constructor, before any check can fail. A variable that was not set
  // is removed again, since an empty one is not the same as none.
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_FALSE(store.UseDisk());
  EXPECT_TRUE(store.HasBackingStream());
  auto src = MakeImage(40, 30, pg48RGB, false, 1);
  TPgVImage id = store.AddImage(*src);
  EXPECT_TRUE(StoredAs(store, id, *src));
}

// --- threads ---------------------------------------------------------------

TEST(FrameStoreThreads, TwoThreadsSharingAStoreKeepEveryImage) {
  TPgVirtualImageList store("ILIST", true);
  // With room for so few images the threads keep pushing each other's out of the cache.
  store.SetMaxImagesInMemory(2);
  // Both threads wait here until the other has arrived, so that their loops overlap.
  std::latch start(2);
  auto work = [&store, &start](int seedBase, std::vector<TPgVImage>& kept, bool& ok) {
    ok = true;
    start.arrive_and_wait();
    for (int i = 0; i < 60; ++i) {
      auto src = MakeImage(17 + i % 5, 9, pg24RGB, i % 2 == 0, seedBase + i);
      TPgVImage id = i % 3 ? store.AddImage(*src) : store.AddImageMapped(*src);
      TPgBitmap* b = store.GetTPgBitmap(id);
      ok = ok && b != nullptr && SameImage(*b, *src);
      if (b) b->Scanline(0)[0] = uint8_t(seedBase + i);
      // A null bitmap has already made ok false, so the release is not reached with a null
      // pointer.
      ok = ok && store.ReleaseBitmap(b, true);
      // Drops 15 of the 60 images and keeps 45 per thread, so 90 remain in the store. The check at
      // the end must skip the same values of i.
      if (i % 4 == 1)
        store.Delete(id);
      else
        kept.push_back(id);
    }
  };
  std::vector<TPgVImage> keptA, keptB;
  bool okA = false, okB = false;
  // Seeds 0 to 59 and 100 to 159 do not overlap, so an image that ended up under the other
  // thread's handle would show. Each thread writes only its own vector and flag, which are read
  // after the joins.
  std::thread t1(work, 0, std::ref(keptA), std::ref(okA));
  std::thread t2(work, 100, std::ref(keptB), std::ref(okB));
  t1.join();
  t2.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  EXPECT_EQ(store.ImageCount(), int(keptA.size() + keptB.size()));
  for (int base : {0, 100}) {
    auto& kept = base ? keptB : keptA;
    // Counts only kept images, so it falls behind i: i = 0, 2, 3, 4 are kept[0] to kept[3].
    size_t k = 0;
    for (int i = 0; i < 60; ++i) {
      if (i % 4 == 1) continue;
      auto src = MakeImage(17 + i % 5, 9, pg24RGB, i % 2 == 0, base + i);
      // Repeats the edit the thread made before its release; without it the first byte would
      // differ.
      src->Scanline(0)[0] = uint8_t(base + i);
      EXPECT_TRUE(StoredAs(store, kept[k++], *src)) << base + i;
    }
  }
}
