// Stored pages copied into a TIFF being written, checked through libtiff:
// every tag as libtiff prints it, raw strips and tiles, EXIF, GPS and SubIFD
// sub-directories, in every target layout; the layouts that are refused;
// and the one-pass directory index the copies start from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/stream.h"
#include "tests/support/test_support.h"
#include "tests/tiff/container_fixture.h"
#include "tests/tiff/page_copy_util.h"
#include "tiff/directory_index.h"
#include "tiff/tiff_file_writer.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_types.h"

using namespace pg;

namespace {

const TTIFFTargetLayout kLayouts[] = {{true, false}, {false, false}, {true, true}, {false, true}};

std::string LayoutName(const TTIFFTargetLayout& l) {
  return std::string(l.LittleEndian ? "II" : "MM") + (l.BigTIFF ? "-big" : "-classic");
}

// Every page of Source copied, in order, into a new TIFF of layout Layout.
std::vector<uint8_t> CopyAll(const std::vector<uint8_t>& Source, const TTIFFTargetLayout& Layout,
                             std::string& Failure) {
  TPgMemoryStream src(Source.data(), int64_t(Source.size()));
  TPgTiffDirectoryIndex index;
  if (!index.Build(src)) {
    Failure = "not a TIFF";
    return {};
  }
  TPgMemoryStream out;
  TPgTIFFFileWriter w(out, Layout);
  if (!w.Begin()) Failure = "header";
  for (int32_t p = 0; p < index.PageCount() && Failure.empty(); ++p) {
    TTIFFCopyResult r = w.CopyStoredPage(src, index.Header(), index.StreamBase(), index.PageOffset(p), p,
                                         index.PageCount());
    if (!r.Copied()) Failure = "page " + std::to_string(p) + ": " + r.Reason;
  }
  return out.Bytes();
}

void ExpectSameDirectory(const pgtest::LibtiffDirectory& a, const pgtest::LibtiffDirectory& b) {
  ASSERT_TRUE(a.Ok);
  ASSERT_TRUE(b.Ok);
  ASSERT_FALSE(a.Lines.empty());
  ASSERT_FALSE(a.Raw.empty());
  EXPECT_EQ(a.Lines, b.Lines);
  EXPECT_EQ(a.Raw, b.Raw);
  EXPECT_EQ(a.HasExif, b.HasExif);
  EXPECT_EQ(a.HasGps, b.HasGps);
  EXPECT_EQ(a.Exif, b.Exif);
  EXPECT_EQ(a.Gps, b.Gps);
  ASSERT_EQ(a.SubIFDs.size(), b.SubIFDs.size());
  for (size_t s = 0; s < a.SubIFDs.size(); ++s) {
    EXPECT_EQ(a.SubIFDs[s].Lines, b.SubIFDs[s].Lines);
    EXPECT_EQ(a.SubIFDs[s].Raw, b.SubIFDs[s].Raw);
  }
}

// The copy in Layout, and that copy copied again into little-endian classic
// TIFF, both hold every page of Source as libtiff reads it.
void ExpectCopiesAsStored(const std::vector<uint8_t>& Source) {
  pgtest::TempTiff original(Source);
  const int pages = pgtest::LibtiffPageCount(original.Path());
  ASSERT_GT(pages, 0);
  for (const TTIFFTargetLayout& layout : kLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    std::string failure;
    const std::vector<uint8_t> copy = CopyAll(Source, layout, failure);
    ASSERT_EQ(failure, "");
    const std::vector<uint8_t> back = CopyAll(copy, TTIFFTargetLayout{}, failure);
    ASSERT_EQ(failure, "");
    pgtest::TempTiff first(copy), second(back);
    ASSERT_EQ(pgtest::LibtiffPageCount(first.Path()), pages);
    ASSERT_EQ(pgtest::LibtiffPageCount(second.Path()), pages);
    for (int p = 0; p < pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      const pgtest::LibtiffDirectory want = pgtest::ReadLibtiffDirectory(original.Path(), p);
      for (const std::string* path : {&first.Path(), &second.Path()}) {
        const pgtest::LibtiffDirectory got = pgtest::ReadLibtiffDirectory(*path, p);
        ExpectSameDirectory(want, got);
        if (want.PageNumber >= 0) {
          EXPECT_EQ(got.PageNumber, p);
          EXPECT_EQ(got.PageCount, pages);
        } else {
          EXPECT_EQ(got.PageNumber, -1);
        }
      }
    }
  }
}

struct FixtureCase {
  const char* Name;
  pgtest::FixtureOptions Options;
};

class TiffPageCopyFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(TiffPageCopyFixture, EveryLayoutKeepsTagsAndRawData) {
  const std::vector<uint8_t> source = pgtest::WriteLibtiffFixture(GetParam().Options);
  if (source.empty()) GTEST_SKIP() << "libtiff not available";
  ExpectCopiesAsStored(source);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TiffPageCopyFixture,
    ::testing::Values(FixtureCase{"strips_chunky_none_II", {"w", 3, false, false, 1, false}},
                      FixtureCase{"strips_planar_lzw_MM", {"wb", 2, false, true, 5, false}},
                      FixtureCase{"tiles_chunky_lzw_big", {"w8", 2, true, false, 5, false}},
                      FixtureCase{"tiles_planar_none_MM_big", {"wb8", 2, true, true, 1, false}},
                      FixtureCase{"strips_jpeg_tables_MM", {"wb", 2, false, false, 7, false}},
                      FixtureCase{"tiles_jpeg_tables_II", {"w", 2, true, false, 7, false}},
                      FixtureCase{"subifd_with_strips", {"w", 2, false, false, 5, true}},
                      FixtureCase{"subifd_with_tiles_MM_big", {"wb8", 2, true, false, 1, true}}),
    [](const ::testing::TestParamInfo<FixtureCase>& i) { return std::string(i.param.Name); });

class TiffPageCopyRealFile : public ::testing::TestWithParam<const char*> {};

TEST_P(TiffPageCopyRealFile, EveryLayoutKeepsTagsAndRawData) {
  const std::vector<unsigned char> bytes = pgtest::ReadFileBytes(pgtest::TestData(std::string("tiff/") + GetParam()));
  ASSERT_FALSE(bytes.empty());
  if (pgtest::WriteLibtiffFixture({}).empty()) GTEST_SKIP() << "libtiff not available";
  ExpectCopiesAsStored(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffPageCopyRealFile,
    ::testing::Values("libtiff_custom_dir_EXIF_GPS.tiff",                // EXIF and GPS directories
                      "libtiff_tiff_with_subifd_chain.tif",              // SubIFDs with tiles, two pages
                      "pillow_child_ifd.tiff",                           // JPEG page with a SubIFD
                      "pillow_hopper_bigtiff.tif",                       // BigTIFF source
                      "pillow_16bit.MM.deflate.tif",                     // big-endian, 16-bit
                      "commonsimaging_tiff-14-TestJpegStrips264x264BigEndian.tiff",  // JPEG tables, MM
                      "commonsimaging_tiff-14-TestJpegTiles264x264BigEndian.tiff",
                      "libtiff_quad-tile.jpg.tiff",                      // tiled JPEG, YCbCr
                      "commonsimaging_tiff-10-Imaging265.tiff",          // planar strips
                      "libtiff_minisblack-2c-8b-alpha.tiff",             // planar with alpha
                      "commonsimaging_tiff-11-BlueMarble_GeoTIFF_LZW_NoPredictor_Tiled.tif",  // GeoTIFF, MM tiles
                      "pillow_hopper.iccprofile.tif",                    // ICC profile
                      "pillow_g4-multi.tiff",                            // multi-page fax
                      "commonsimaging_tiff-9-USGS_13_n38w077_dir5.tiff"),  // float tiles, GDAL tags
    [](const ::testing::TestParamInfo<const char*>& i) {
      std::string n = i.param;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace

namespace {

// One walk gives the pages the chain walk of the directory reader counts,
// at the same offsets, and says why a damaged chain ended.
TEST(TiffDirectoryIndex, PagesAndFaultsOfRealChains) {
  struct Case {
    const char* File;
    const char* Fault;
  };
  const Case cases[] = {
      {"libtiff_test_two_ifds.tif", ""},
      {"pillow_multipage.tiff", ""},
      {"pillow_hopper_bigtiff.tif", ""},
      {"libtiff_test_ifd_loop_to_first.tif", "directory chain loops"},
      {"libtiff_test_ifd_loop_to_self.tif", "directory chain loops"},
      {"pillow_multipage_single_frame_loop.tiff", "directory chain loops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const std::vector<unsigned char> bytes = pgtest::ReadFileBytes(pgtest::TestData(std::string("tiff/") + c.File));
    ASSERT_FALSE(bytes.empty());
    TPgMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TPgTiffDirectoryIndex index;
    ASSERT_TRUE(index.Build(s));
    EXPECT_EQ(index.ChainFault(), c.Fault);
    TPgTIFFIFDReader walk = index.Reader(s), direct = index.Reader(s);
    int32_t pages = 0;
    walk.ReadIFD(0, index.Header().FirstIFD, pages);
    ASSERT_EQ(index.PageCount(), pages);
    for (int32_t p = 0; p < pages; ++p) {
      ASSERT_TRUE(walk.ReadIFD(p, index.Header().FirstIFD, pages));
      ASSERT_TRUE(direct.LoadDirectory(index.PageOffset(p)));
      ASSERT_EQ(direct.NumTags(), walk.NumTags());
      for (int32_t t = 0; t < walk.NumTags(); ++t) EXPECT_EQ(direct.GetTag(t).DataPos, walk.GetTag(t).DataPos);
    }
    EXPECT_EQ(index.PageOffset(pages), -1);
  }
}

TEST(TiffDirectoryIndex, HostileChains) {
  pgtest::TiffBuilder b(true, false);
  const uint64_t first = b.AddDirectory({b.Ints(tifftag::ImageWidth, tifftype::Long, {1})});
  b.SetFirst(first);
  b.SetNext(first, 4);  // into the header
  TPgMemoryStream s(b.Bytes.data(), int64_t(b.Bytes.size()));
  TPgTiffDirectoryIndex index;
  ASSERT_TRUE(index.Build(s));
  EXPECT_EQ(index.PageCount(), 1);
  EXPECT_EQ(index.ChainFault(), "directory outside the file");

  pgtest::TiffBuilder cut(false, true);
  const uint64_t d = cut.AddDirectory({cut.Ints(tifftag::ImageWidth, tifftype::Long, {1})}, 0, 1000);
  cut.SetFirst(d);
  TPgMemoryStream cs(cut.Bytes.data(), int64_t(cut.Bytes.size()));
  ASSERT_TRUE(index.Build(cs));
  EXPECT_EQ(index.PageCount(), 0);
  EXPECT_EQ(index.ChainFault(), "directory cut short");

  const uint8_t junk[16] = {'I', 'X', 42, 0};
  TPgMemoryStream js(junk, 16);
  EXPECT_FALSE(index.Build(js));
}

// A page read through the index gives the record the chain walk gives.
TEST(TiffDirectoryIndex, ReaderTakesPagesFromTheIndex) {
  const std::vector<unsigned char> bytes = pgtest::ReadFileBytes(pgtest::TestData("tiff/pillow_multipage.tiff"));
  ASSERT_FALSE(bytes.empty());
  TPgMemoryStream s(bytes.data(), int64_t(bytes.size()));
  TPgTiffDirectoryIndex index;
  ASSERT_TRUE(index.Build(s));
  ASSERT_GT(index.PageCount(), 1);
  for (int32_t p = 0; p < index.PageCount(); ++p) {
    TIOParams walked, direct;
    walked.SetTIFF_ImageIndex(p);
    direct.SetTIFF_ImageIndex(p);
    bool aborting = false;
    TProgressRec progress(nullptr, nullptr, &aborting);
    std::unique_ptr<TPgMask> mask;
    int32_t n1 = 0, n2 = 0;
    s.Seek(0);
    TTIFFReaderContext a;
    ASSERT_TRUE(a.ReadStream(nullptr, s, n1, walked, progress, true, mask, true, true));
    TTIFFReaderContext b;
    b.DirectoryIndex = &index;
    ASSERT_TRUE(b.ReadStream(nullptr, s, n2, direct, progress, true, mask, true, true));
    EXPECT_EQ(n1, n2);
    EXPECT_TRUE(b.PageFound());
    EXPECT_EQ(walked.Width(), direct.Width());
    EXPECT_EQ(walked.Height(), direct.Height());
    EXPECT_EQ(walked.TIFF_Compression, direct.TIFF_Compression);
    EXPECT_EQ(a.Page.StripOffsets, b.Page.StripOffsets);
  }
}

}  // namespace
