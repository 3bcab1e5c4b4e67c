// Documents whose frames stand for the stored pages of their file: the same
// pixels as an eager read, nothing decoded or stored by opening, a cache
// bounded in bytes that drops unchanged pages instead of writing them out,
// and a source changed on disk refused with a message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../image/bitmap_test_util.h"
#include "../support/test_support.h"
#include "base/parallel.h"
#include "base/tempfile.h"
#include "io/frame_list.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/thumblist.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

// The alpha planes of two images agree (both absent, or the same bytes).
bool SameAlpha(const TPgBitmap& A, const TPgBitmap& B) {
  const TPgBitmap* a = A.AlphaChannelOpt();
  const TPgBitmap* b = B.AlphaChannelOpt();
  bool hasA = a != nullptr && !a->IsEmpty(), hasB = b != nullptr && !b->IsEmpty();
  return hasA == hasB && (!hasA || pgtest::SamePixels(*a, *b));
}

bool SameImage(const TPgBitmap& A, const TPgBitmap& B) {
  if (!pgtest::SamePixels(A, B) || !SameAlpha(A, B)) return false;
  if (A.PixelFormat() != pg8p) return true;
  for (int i = 0; i < 256; ++i)
    if (!(A.Palette(i) == B.Palette(i))) return false;
  return true;
}

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-docs-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const std::string& Name) const { return (fDir / Name).string(); }

  // Pages of W x H colour (or, with Bilevel, black and white G4) whose first
  // pixel tells the page apart.
  std::string MakeTiff(const std::string& Name, int Pages, bool Bilevel = false, int W = 64, int H = 48) {
    std::string p = Path(Name);
    TPgImageIO io;
    io.Params().TIFF_Compression = Bilevel ? ioTIFF_G4FAX : ioTIFF_LZW;
    for (int i = 0; i < Pages; ++i) {
      TPgBitmap& b = *io.Bitmap();
      b.Allocate(W, H, Bilevel ? pg1g : pg24RGB, 0);
      pgtest::FillPattern(b, uint32_t(i + 1));
      if (i == 0) {
        io.SaveToFileTIFF(p);
      } else {
        io.Params().SetImageIndex(i);
        io.InsertToFileTIFF(p);
      }
    }
    return p;
  }

  fs::path fDir;
};

// Every real multi-page and single-page TIFF of the test data: a file opened
// lazily gives, page for page, the pixels an eager read of the same file
// gives (as far as the eager read gets).
TEST(LazyFrames, GiveTheEagerPixelsOnRealFiles) {
  int pages = 0;
  for (const auto& e : fs::directory_iterator(pgtest::TestData("tiff"))) {
    if (!e.is_regular_file() || e.file_size() > (2 << 20)) continue;
    const std::string file = e.path().string();
    TPgMultiIO eager, lazy;
    TPgFileStream f(file, TPgFileStream::Mode::Read);
    eager.LoadFromStream(f, ioTIFF);
    lazy.LoadFromFile(file, ioTIFF);
    const int n = eager.PgMBitmap()->Count();
    ASSERT_GE(lazy.PgMBitmap()->Count(), n) << file;
    for (int i = 0; i < n; ++i) {
      TPgBitmap a, b;
      ASSERT_TRUE(eager.PgMBitmap()->CopyToPgBitmap(i, a)) << file;
      ASSERT_TRUE(lazy.PgMBitmap()->CopyToPgBitmap(i, b)) << file << " page " << i << ": "
                                                           << lazy.PgMBitmap()->LastError();
      EXPECT_TRUE(SameImage(a, b)) << file << " page " << i;
      ++pages;
    }
  }
  EXPECT_GT(pages, 150);
}

// Opening reads no pixels and stores nothing: the frames' images and
// parameter records are made when first asked for.
TEST_F(DocumentsTest, OpeningReadsNoPageUntilAskedFor) {
  std::string file = MakeTiff("doc.tif", 12);
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(file, false));
  TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
  ASSERT_EQ(frames.Count(), 12);
  TPgVirtualImageList& store = frames.Store();
  EXPECT_EQ(store.BytesInMemory(), 0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(frames.ParamsList.HasParams(i));
    EXPECT_TRUE(frames.StoredPage(i));
  }
  EXPECT_EQ(store.ImageWidth(frames.GetImageInfo(5)->image), 64);  // from the tags alone
  EXPECT_EQ(store.BytesInMemory(), 0);
  EXPECT_EQ(frames.GetParams(5)->Width(), 64);
  EXPECT_EQ(frames.GetParams(5)->TIFF_Compression, ioTIFF_LZW);
  EXPECT_EQ(frames.GetParams(5)->ImageIndex(), 5);
  TPgBitmap page;
  ASSERT_TRUE(frames.CopyToPgBitmap(5, page));
  EXPECT_GT(store.BytesInMemory(), 0);
  EXPECT_EQ(store.InsPos(), 0);  // decoded pages live in memory only
}

// With PrefetchFirstPage page 0 is decoded on a thread beside the open: it
// gives the pixels a decode on request gives, no other page is decoded, frame 0 belongs to the
// same source as the others afterwards (so a save copies it), and a
// document closed at once waits for that decode instead of crashing.
TEST_F(DocumentsTest, FirstPageDecodedOnAThreadBesideTheOpen) {
  const std::string file = MakeTiff("doc.tif", 12, true, 200, 120);
  for (int i = 0; i < 20; ++i) {
    TPgThumbList doc;
    doc.DontSelectOnAdd = true;
    doc.MIO().PrefetchFirstPage = true;
    ASSERT_TRUE(doc.MIO().LoadFromFile(file, false));
  }
  TPgThumbList doc;
  doc.DontSelectOnAdd = true;
  doc.MIO().PrefetchFirstPage = true;
  ASSERT_TRUE(doc.MIO().LoadFromFile(file, false));
  TPgCustomMultiBitmap& frames = doc.Frames();
  ASSERT_EQ(frames.Count(), 12);
  TPgThumbList plain;
  ASSERT_TRUE(plain.MIO().LoadFromFile(file, false));
  TPgBitmap first, decoded;
  ASSERT_TRUE(frames.CopyToPgBitmap(0, first));
  ASSERT_TRUE(plain.Frames().CopyToPgBitmap(0, decoded));
  EXPECT_TRUE(SameImage(first, decoded));
  EXPECT_EQ(frames.Store().ImagesInMemory(), 1);
  ASSERT_TRUE(frames.StoredPage(0) && frames.StoredPage(1));
  EXPECT_EQ(frames.StoredPage(0)->Source(), frames.StoredPage(1)->Source());
  EXPECT_EQ(frames.StoredPage(0)->Index(), 0);
  EXPECT_TRUE(frames.StoredParamsUnchanged(0));
  EXPECT_TRUE(frames.LastError().empty());
}

// On one thread (--threads 1, PG_THREADS=1) an open starts no thread: page 0
// is decoded when asked for and the chain walked before the load returns.
// On more, the decode ahead and the walk take one thread each.
TEST_F(DocumentsTest, OnOneThreadAnOpenStartsNoThreadOfItsOwn) {
  const std::string file = MakeTiff("doc.tif", 12, true, 200, 120);
  TPgBitmap decoded;
  for (int threads : {1, 4}) {
    PgSetThreadCount(threads);
    const int64_t before = PgThreadsStarted();
    {
      TPgMultiIO mio;
      mio.LoadRestInBackground = mio.PrefetchFirstPage = true;
      ASSERT_TRUE(mio.LoadFromFile(file, false));
      EXPECT_EQ(mio.LoadPending(), threads > 1);
      ASSERT_TRUE(mio.FinishLoading());
      EXPECT_EQ(mio.PgMBitmap()->Count(), 12);
      TPgBitmap first;
      ASSERT_TRUE(mio.PgMBitmap()->CopyToPgBitmap(0, first));
      if (threads == 1) decoded = first;
      EXPECT_TRUE(SameImage(first, decoded));
    }
    EXPECT_EQ(PgThreadsStarted() - before, threads == 1 ? 0 : 2);
  }
  PgSetThreadCount(0);
}

// With LoadRestInBackground the load returns once page 0 is a frame, the
// rest of the chain being walked on a thread: page 0 is announced and
// decodes at once, FinishLoading() puts the other pages after it (also into
// a list that holds frames already), every other call of the component
// finishes the load first, a cancel at page 0 drops the walk, and a document
// closed while the walk runs waits for it.
TEST_F(DocumentsTest, RestOfTheChainWalkedOnAThreadAfterPageZero) {
  const std::string file = MakeTiff("doc.tif", 12, true, 200, 120);
  const std::string three = MakeTiff("three.tif", 3);
  for (int i = 0; i < 20; ++i) {
    TPgMultiIO closed;
    closed.LoadRestInBackground = true;
    closed.PrefetchFirstPage = i % 2 == 0;
    ASSERT_TRUE(closed.LoadFromFile(file, false));
  }
  TPgMultiIO plain;
  ASSERT_TRUE(plain.LoadFromFile(file, false));
  TPgBitmap decoded;
  ASSERT_TRUE(plain.PgMBitmap()->CopyToPgBitmap(0, decoded));

  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(three, false));
  mio.LoadRestInBackground = mio.PrefetchFirstPage = true;
  TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
  std::vector<int> announced;
  frames.OnImageLoaded = [&](TPgCustomMultiBitmap*, int Index) { announced.push_back(Index); };
  ASSERT_TRUE(mio.LoadFromFile(file, false));
  EXPECT_TRUE(mio.LoadPending());
  EXPECT_EQ(frames.Count(), 4);
  EXPECT_EQ(announced, std::vector<int>{3});
  TPgBitmap first;
  ASSERT_TRUE(frames.CopyToPgBitmap(3, first));
  EXPECT_TRUE(SameImage(first, decoded));
  ASSERT_TRUE(mio.FinishLoading());
  EXPECT_FALSE(mio.LoadPending());
  EXPECT_TRUE(mio.FinishLoading());
  ASSERT_EQ(frames.Count(), 15);
  EXPECT_EQ(announced.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(frames.StoredPage(3 + i)) << i;
    EXPECT_EQ(frames.StoredPage(3 + i)->Index(), i);
    EXPECT_EQ(frames.StoredPage(3 + i)->Source(), frames.StoredPage(14)->Source());
  }
  EXPECT_EQ(frames.Store().ImagesInMemory(), 1);
  EXPECT_FALSE(frames.Modified());

  // A save, or a look at the records, while the walk is pending.
  TPgMultiIO saving;
  saving.LoadRestInBackground = true;
  ASSERT_TRUE(saving.LoadFromFile(file, false));
  saving.SaveToFile(Path("copy.tif"), ioTIFF, false);
  EXPECT_FALSE(saving.Aborting());
  EXPECT_EQ(saving.PgMBitmap()->Count(), 12);
  TPgMultiIO counting, reread;
  counting.LoadRestInBackground = true;
  ASSERT_TRUE(counting.LoadFromFile(file, false));
  EXPECT_EQ(counting.ParamsCount(), 12);
  ASSERT_TRUE(reread.LoadFromFile(Path("copy.tif"), false));
  EXPECT_EQ(reread.PgMBitmap()->Count(), 12);

  TPgMultiIO cancelled;
  cancelled.LoadRestInBackground = true;
  cancelled.OnProgress = [&](void*, int) { cancelled.SetAborting(true); };
  EXPECT_FALSE(cancelled.LoadFromFile(file, false));
  EXPECT_FALSE(cancelled.LoadPending());
  EXPECT_EQ(cancelled.PgMBitmap()->Count(), 1);
}

// With automatic square pixels a document still opens without decoding:
// each page is resampled when first decoded, to the pixels and record an
// eager read gives, and a save encodes the resampled pages (only a page
// whose pixels are square already is copied as stored).
TEST_F(DocumentsTest, SquarePixelsAreMadeWhenAPageIsFirstDecoded) {
  const std::string file = Path("fax.tif");
  TPgImageIO io;
  io.Params().TIFF_Compression = ioTIFF_G4FAX;
  for (int i = 0; i < 3; ++i) {
    TPgBitmap& b = *io.Bitmap();
    b.Allocate(80, 30, pg1g, 0);
    pgtest::FillPattern(b, uint32_t(i + 1));
    io.Params().UpdateDpi(200, i == 2 ? 200 : 100);
    io.Params().SetImageIndex(i);
    if (i == 0) io.SaveToFileTIFF(file);
    else ASSERT_EQ(io.InsertToFileTIFF(file), i + 1);
  }
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "repeated");
    TPgMultiIO eager, lazy;
    eager.AutoAdjustDPI = lazy.AutoAdjustDPI = true;
    eager.FilteredAdjustDPI = lazy.FilteredAdjustDPI = filtered;
    TPgFileStream f(file, TPgFileStream::Mode::Read);
    ASSERT_TRUE(eager.LoadFromStream(f, ioTIFF));
    ASSERT_TRUE(lazy.LoadFromFile(file, ioTIFF));
    TPgCustomMultiBitmap &e = *eager.PgMBitmap(), &l = *lazy.PgMBitmap();
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Store().BytesInMemory(), 0);
    EXPECT_EQ(l.Store().InsPos(), 0);  // nothing decoded into the store
    EXPECT_TRUE(l.StoredPage(1));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(l.GetParams(i)->Height(), e.GetParams(i)->Height()) << i;
      EXPECT_EQ(l.GetParams(i)->DpiY(), e.GetParams(i)->DpiY()) << i;
      TPgBitmap a, b;
      ASSERT_TRUE(e.CopyToPgBitmap(i, a));
      ASSERT_TRUE(l.CopyToPgBitmap(i, b));
      EXPECT_EQ(b.Height(), i == 2 ? 30 : 60);
      EXPECT_TRUE(SameImage(a, b)) << i;
    }
    const std::string out = Path("square.tif");
    lazy.SaveToFileTIFF(out, false);
    ASSERT_FALSE(lazy.Aborting());
    TPgMultiIO back;
    ASSERT_TRUE(back.LoadFromFile(out, ioTIFF));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(back.PgMBitmap()->GetParams(i)->Height(), i == 2 ? 30 : 60) << i;
      EXPECT_EQ(back.PgMBitmap()->GetParams(i)->DpiY(), 200) << i;
    }
  }
}

// The cache holds at most its byte bound (and one image); unchanged pages
// leave it without a byte written to the temporary file, and only an edit
// makes the file grow.
TEST_F(DocumentsTest, CacheIsBoundedInBytesAndDropsUnchangedPages) {
  std::string file = MakeTiff("doc.tif", 20, false, 100, 80);
  TPgThumbList doc;
  doc.DontSelectOnAdd = true;
  ASSERT_TRUE(doc.MIO().LoadFromFile(file, false));
  TPgMultiBitmap& frames = doc.Frames();
  const int64_t page = int64_t(PgRowLen(100, 24, 32)) * 80;
  frames.SetImageCacheBytes(3 * page + page / 2);
  TPgVirtualImageList& store = frames.Store();
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20; ++i) {
      TPgBitmap b;
      ASSERT_TRUE(frames.CopyToPgBitmap(i, b));
      EXPECT_LE(store.BytesInMemory(), 3 * page + page / 2);
    }
  // Each decode made room for its page and the page's copy before it ran:
  // one page was left beside them, and the page decoded joined it.
  EXPECT_EQ(store.ImagesInMemory(), 2);
  EXPECT_EQ(store.InsPos(), 0);
  // Looked at and given back as changed, with the same pixels: still the
  // stored page. Turned: an edited page, in the temporary file.
  TPgBitmap* held = frames.GetTPgBitmap(4);
  ASSERT_NE(held, nullptr);
  frames.ReleaseBitmap(4, true);
  EXPECT_TRUE(frames.StoredPage(4));
  EXPECT_EQ(store.InsPos(), 0);
  doc.SetSelectedImage(4);
  doc.Proc().Rotate(90, pgrFast, -1);
  doc.SetSelectedImage(-1);
  EXPECT_FALSE(frames.StoredPage(4));
  EXPECT_EQ(store.InsPos(), page);
  TPgBitmap turned;
  ASSERT_TRUE(frames.CopyToPgBitmap(4, turned));
  EXPECT_EQ(turned.Width(), 80);
}

// A source that changes under the open document is refused, whatever
// changed: the bytes (same size), the size, or the file itself (replaced).
TEST_F(DocumentsTest, SourceChangedOnDiskIsRefused) {
  for (pgtest::TFileChange c : pgtest::kFileChanges) {
    std::string file = MakeTiff("doc.tif", 3);
    TPgMultiIO mio;
    ASSERT_TRUE(mio.LoadFromFile(file, false));
    TPgBitmap first;
    ASSERT_TRUE(mio.PgMBitmap()->CopyToPgBitmap(0, first));
    ASSERT_TRUE(pgtest::ChangeFileOnDisk(file, c)) << int(c);
    TPgBitmap page;
    EXPECT_FALSE(mio.PgMBitmap()->CopyToPgBitmap(1, page)) << int(c);
    EXPECT_EQ(mio.PgMBitmap()->LastError(), file + ": changed on disk since it was opened") << int(c);
    // A page decoded before the change is still at hand.
    EXPECT_TRUE(mio.PgMBitmap()->CopyToPgBitmap(0, page)) << int(c);
    fs::remove(file);
  }
}

// The temporary folder filling up stops the edit at once, with a message
// that names the folder and what was needed.
TEST_F(DocumentsTest, FullTemporaryFolderStopsAnEditWithAMessage) {
  std::string file = MakeTiff("doc.tif", 2, false, 400, 300);
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(file, false));
  TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
  frames.Store().SetMaxStreamSize(frames.Store().Size());
  TPgBitmap page;
  ASSERT_TRUE(frames.CopyToPgBitmap(0, page));
  EXPECT_FALSE(frames.SetImage(1, &page));
  std::string error = frames.LastError();
  EXPECT_NE(error.find("no room in the temporary folder " + TempFolder()), std::string::npos) << error;
  EXPECT_NE(error.find("MB"), std::string::npos) << error;
  TPgBitmap* held = frames.GetTPgBitmap(0);
  ASSERT_NE(held, nullptr);
  held->Allocate(300, 400, pg24RGB, 0);
  EXPECT_FALSE(frames.ReleaseBitmap(0, true));
}

}  // namespace
