// The single-image component: type dispatch by content and extension, page
// suffixes, TIFF saves, inserts and replacements, stream headers, the
// square-pixel resample and misuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/exception.h"
#include "io/imageio.h"
#include "io/registry.h"
#include "tests/support/test_streams.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

class ImageIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-imageio-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const char* Name) const { return (fDir / Name).string(); }

  // A page whose pixel (0, 0) tells it apart: blue = Tag.
  static void Paint(TPgBitmap& B, int Tag) {
    B.Allocate(9, 7, pg24RGB, 0);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) B.SetPixels_pg24RGB(x, y, TRGB{uint8_t(Tag), uint8_t(x * 20), uint8_t(y * 30)});
  }

  // A TIFF of Pages pages, tagged 10, 20, 30, ...
  std::string MakeTiff(const char* Name, int Pages) {
    std::string p = Path(Name);
    TPgImageIO io;
    io.Params().TIFF_Compression = ioTIFF_LZW;
    Paint(*io.Bitmap(), 10);
    io.SaveToFileTIFF(p);
    EXPECT_FALSE(io.Aborting());
    for (int i = 1; i < Pages; ++i) {
      Paint(*io.Bitmap(), 10 * (i + 1));
      io.Params().SetImageIndex(i);
      EXPECT_EQ(io.InsertToFileTIFF(p), i + 1);
    }
    return p;
  }

  fs::path fDir;
};

int Tag(TPgImageIO& io) { return io.Bitmap()->Pixels_pg24RGB(0, 0).b; }

}  // namespace

TEST(ImageIOSuffix, PageSuffixSplitsOff) {
  struct {
    const char* In;
    const char* Name;
    int Page;
  } cases[] = {{"a/scan.tif::2", "a/scan.tif", 2}, {"scan.tif::x", "scan.tif", 0}, {"scan.tif", "scan.tif", -1},
               {"scan.tif::", "scan.tif", 0}};
  for (const auto& c : cases) {
    int page = 7;
    EXPECT_EQ(SplitPageSuffix(c.In, page), c.Name) << c.In;
    EXPECT_EQ(page, c.Page) << c.In;
  }
}

TEST_F(ImageIOTest, PagesLoadByIndexAndSuffix) {
  std::string p = MakeTiff("three.tif", 3);
  TPgImageIO io;
  EXPECT_EQ(io.LoadFromFileTIFF(p), 3);
  EXPECT_EQ(Tag(io), 10);
  ASSERT_TRUE(io.LoadFromFile(p + "::2"));
  EXPECT_EQ(io.Params().ImageIndex(), 2);
  EXPECT_EQ(Tag(io), 30);
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  EXPECT_EQ(io.Params().Filename, p);
  EXPECT_EQ(io.Params().TIFF_Compression, ioTIFF_LZW);
  EXPECT_FALSE(io.Bitmap()->Modified);
}

TEST_F(ImageIOTest, ContentOrExtensionDecidesTheReader) {
  std::string tiff = MakeTiff("one.tif", 1);
  std::string asJpg = Path("one.jpg");
  fs::copy_file(tiff, asJpg);
  TPgImageIO io;
  // Type 0: the content decides.
  EXPECT_TRUE(io.LoadFromFile(asJpg, ioUnknown));
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  // By extension: there is no JPEG file reader, so the load fails, unless
  // the content is asked next.
  io.Bitmap()->Allocate(1, 1, pg24RGB);
  EXPECT_FALSE(io.LoadFromFile(asJpg, false));
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(io.LoadFromFile(asJpg, true));
  EXPECT_EQ(Tag(io), 10);
  EXPECT_TRUE(io.LoadFromFileAuto(asJpg));
  EXPECT_FALSE(io.LoadFromFileFormat(asJpg, ioUnknown));
  EXPECT_FALSE(io.LoadFromFile(Path("missing.tif"), ioUnknown));
  EXPECT_FALSE(io.LoadFromFile("", ioUnknown));
  EXPECT_TRUE(io.Aborting());
}

TEST_F(ImageIOTest, ReplaceAndBigEndianRefusal) {
  std::string p = MakeTiff("pages.tif", 3);
  TPgImageIO io;
  Paint(*io.Bitmap(), 99);
  io.Params().SetImageIndex(1);
  EXPECT_EQ(io.ReplaceFileTIFF(p), 3);
  TPgImageIO check;
  for (int page : {0, 1, 2}) {
    check.Params().SetImageIndex(page);
    EXPECT_EQ(check.LoadFromFileTIFF(p), 3);
    EXPECT_EQ(Tag(check), page == 1 ? 99 : 10 * (page + 1)) << page;
  }
  auto before = fs::file_size(p);
  io.Params().TIFF_ByteOrder = ioBigEndian;
  EXPECT_EQ(io.ReplaceFileTIFF(p), -1);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(fs::file_size(p), before);
}

namespace {

}  // namespace

// Pages added one after another keep the chain of the TIFF they go into:
// each insert reads a fixed handful of fields instead of walking every
// directory before it (which for 400 pages would be some 80,000 reads), and
// the pages land where they were asked for. A file changed by someone else
// between two inserts is walked again.
TEST_F(ImageIOTest, InsertsInARowReadNoDirectoryTwice) {
  constexpr int kPages = 400;
  pgtest::TCountingStream s;
  TPgImageIO io;
  io.Params().TIFF_Compression = ioTIFF_PACKBITS;
  Paint(*io.Bitmap(), 0);
  io.SaveToStreamTIFF(s);
  std::vector<int> expected{0};
  for (int i = 1; i < kPages; ++i) {
    // Mostly appended, every tenth put first, every seventh in the middle.
    const int at = i % 10 == 0 ? 0 : i % 7 == 0 ? int(expected.size()) / 2 : -1;
    Paint(*io.Bitmap(), i % 256);
    io.Params().SetImageIndex(at);
    ASSERT_EQ(io.InsertToStreamTIFF(s), i + 1);
    expected.insert(at < 0 ? expected.end() : expected.begin() + at, i % 256);
  }
  EXPECT_LT(s.Reads, 10 * kPages);
  TPgImageIO check;
  for (int p : {0, 1, kPages / 2, kPages - 1}) {
    s.Seek(0);
    check.Params().SetImageIndex(p);
    ASSERT_EQ(check.LoadFromStreamTIFF(s), kPages);
    EXPECT_EQ(Tag(check), expected[size_t(p)]) << p;
  }

  const std::string file = MakeTiff("grown.tif", 3);
  TPgImageIO grow;
  Paint(*grow.Bitmap(), 40);
  grow.Params().SetImageIndex(-1);
  ASSERT_EQ(grow.InsertToFileTIFF(file), 4);
  MakeTiff("grown.tif", 2);  // replaced under the kept chain
  Paint(*grow.Bitmap(), 50);
  ASSERT_EQ(grow.InsertToFileTIFF(file), 3);
  check.Params().SetImageIndex(2);
  ASSERT_EQ(check.LoadFromFileTIFF(file), 3);
  EXPECT_EQ(Tag(check), 50);
}

TEST_F(ImageIOTest, StreamHeaderRoundTrip) {
  TPgImageIO out;
  out.StreamHeaders = true;
  Paint(*out.Bitmap(), 42);
  TPgMemoryStream m;
  out.SaveToStream(m, ioTIFF);
  ASSERT_FALSE(out.Aborting());
  ASSERT_GT(m.Size(), 12);
  const auto& b = m.Bytes();
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "TIFF");
  uint32_t len = b[8] | b[9] << 8 | b[10] << 16 | uint32_t(b[11]) << 24;
  EXPECT_EQ(int64_t(len) + 12, m.Size());
  EXPECT_EQ(m.Position(), m.Size());

  m.Seek(0);
  TPgImageIO in;
  in.StreamHeaders = true;
  ASSERT_TRUE(in.LoadFromStream(m));
  EXPECT_EQ(Tag(in), 42);
  EXPECT_EQ(in.Params().Filename, "");
}

TEST_F(ImageIOTest, SavesNeedAnImageAndWriteOnlyWhatTheyCan) {
  TPgImageIO io;
  EXPECT_THROW(io.SaveToFileTIFF(Path("empty.tif")), EPgException);
  EXPECT_THROW(io.SaveToFile(Path("empty.tif")), EPgException);
  EXPECT_FALSE(fs::exists(Path("empty.tif")));

  Paint(*io.Bitmap(), 5);
  // No name, no extension and no type on record: JPEG, which has no writer
  // here; nothing is created.
  io.SaveToFile("");
  io.SaveToFile(Path("noext"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(fs::exists(Path("noext")));

  io.SaveToFile(Path("page.tif"));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  EXPECT_EQ(DetectFileType(Path("page.tif")), ioTIFF);
}

TEST_F(ImageIOTest, FaxResolutionBecomesSquarePixels) {
  TPgImageIO out;
  TPgBitmap& b = *out.Bitmap();
  b.Allocate(16, 10, pg1g, 1);
  out.Params().BitsPerSample = 1;
  out.Params().SamplesPerPixel = 1;
  out.Params().UpdateDpi(204, 98);
  out.Params().TIFF_Compression = ioTIFF_G4FAX;
  std::string p = Path("fax.tif");
  out.SaveToFileTIFF(p);
  ASSERT_FALSE(out.Aborting());

  TPgImageIO in;
  in.AutoAdjustDPI = true;
  ASSERT_EQ(in.LoadFromFileTIFF(p), 1);
  EXPECT_EQ(in.Bitmap()->Width(), 16);
  EXPECT_EQ(in.Bitmap()->Height(), 21);  // 10 x 204 / 98
  EXPECT_EQ(in.Params().DpiX(), 204);
  EXPECT_EQ(in.Params().DpiY(), 204);
  EXPECT_EQ(in.Params().TIFF_Compression, ioTIFF_G4FAX);
  EXPECT_EQ(in.Bitmap()->PixelFormat(), pg1g);
}

TEST_F(ImageIOTest, ProgressEndsWithTheFinishNotification) {
  std::string p = MakeTiff("progress.tif", 1);
  TPgImageIO io;
  int last = -1, finished = 0;
  io.OnProgress = [&](void*, int Percent) { last = Percent; };
  io.OnFinishWork = [&](void*) { ++finished; };
  EXPECT_EQ(io.LoadFromFileTIFF(p), 1);
  EXPECT_EQ(last, 100);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(io.ProgressTask(), pgtUnknown);
}

// A BMP saved by extension loads back by content; a load keeps the format
// fields the new reader does not set, so the TIFF compression of the fax
// page read before stays in the record.
TEST_F(ImageIOTest, BmpRoundTripKeepsEarlierTiffFields) {
  TPgImageIO out;
  Paint(*out.Bitmap(), 77);
  out.SaveToFile(Path("page.bmp"));
  ASSERT_FALSE(out.Aborting());
  EXPECT_EQ(out.Params().FileType, ioBMP);
  EXPECT_EQ(DetectFileType(Path("page.bmp")), ioBMP);

  TPgImageIO fax;
  fax.Bitmap()->Allocate(16, 4, pg1g, 1);
  fax.Params().BitsPerSample = 1;
  fax.Params().SamplesPerPixel = 1;
  fax.Params().TIFF_Compression = ioTIFF_G4FAX;
  fax.SaveToFileTIFF(Path("fax.tif"));
  ASSERT_FALSE(fax.Aborting());

  TPgImageIO io;
  ASSERT_EQ(io.LoadFromFileTIFF(Path("fax.tif")), 1);
  EXPECT_EQ(io.Params().TIFF_Compression, ioTIFF_G4FAX);
  ASSERT_TRUE(io.LoadFromFile(Path("page.bmp")));
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(io.Params().TIFF_Compression, ioTIFF_G4FAX);
  EXPECT_EQ(io.Bitmap()->Width(), 9);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      TRGB c = io.Bitmap()->Pixels(x, y);
      ASSERT_EQ(c.b, 77);
      ASSERT_EQ(c.g, x * 20);
      ASSERT_EQ(c.r, y * 30);
    }
}
