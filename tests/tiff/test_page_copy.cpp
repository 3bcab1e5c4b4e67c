// Stored pages copied into a TIFF being written, checked through libtiff:
// every tag as libtiff prints it, raw strips and tiles, EXIF, GPS and SubIFD
// sub-directories, in every target layout; the layouts that are refused;
// and the one-pass directory index the copies start from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tests/support/test_support.h"
#include "tests/tiff/container_fixture.h"
#include "tests/tiff/page_copy_util.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/directory_index.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_file_writer.h"
#include "tests/support/test_streams.h"

using namespace pg;
using pgtest::CopyAll;

namespace {

const TTIFFTargetLayout kLayouts[] = {{true, false}, {false, false}, {true, true}, {false, true}};

std::string LayoutName(const TTIFFTargetLayout& l) {
  return std::string(l.LittleEndian ? "II" : "MM") + (l.BigTIFF ? "-big" : "-classic");
}

// The copy in Layout, and that copy copied again into classic TIFF, both
// hold every page of Source as libtiff reads it. WideCompressed: Source
// holds compressed samples of more than 8 bits, whose coded bytes keep the
// source's byte order: a copy into the other order is refused, and the
// copies stay in the source's order.
void ExpectCopiesAsStored(const std::vector<uint8_t>& Source, bool WideCompressed = false) {
  pgtest::TempTiff original(Source);
  const int pages = pgtest::LibtiffPageCount(original.Path());
  ASSERT_GT(pages, 0);
  const bool sourceLittle = Source.at(0) == 'I';
  for (const TTIFFTargetLayout& layout : kLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    std::string failure;
    const std::vector<uint8_t> copy = CopyAll(Source, layout, failure);
    if (WideCompressed && layout.LittleEndian != sourceLittle) {
      EXPECT_NE(failure.find("-bit samples would change byte order"), std::string::npos) << failure;
      continue;
    }
    ASSERT_EQ(failure, "");
    const std::vector<uint8_t> back =
        CopyAll(copy, TTIFFTargetLayout{WideCompressed ? sourceLittle : true, false}, failure);
    ASSERT_EQ(failure, "");
    pgtest::TempTiff first(copy), second(back);
    ASSERT_EQ(pgtest::LibtiffPageCount(first.Path()), pages);
    ASSERT_EQ(pgtest::LibtiffPageCount(second.Path()), pages);
    for (int p = 0; p < pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      const pgtest::LibtiffDirectory want = pgtest::ReadLibtiffDirectory(original.Path(), p);
      for (const std::string* path : {&first.Path(), &second.Path()}) {
        const pgtest::LibtiffDirectory got = pgtest::ReadLibtiffDirectory(*path, p);
        pgtest::ExpectSameDirectory(want, got);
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
  // An empty result stands for a build without libtiff, which skips the case instead of failing
  // it.
  if (source.empty()) GTEST_SKIP() << "libtiff not available";
  ExpectCopiesAsStored(source);
}

// The options are the libtiff open mode, the number of pages, tiles or strips, planar or chunky,
// the compression code (1 none, 5 LZW, 7 JPEG) and whether a SubIFD is added. In the mode, b asks
// for big-endian and 8 for BigTIFF; a plain w takes the byte order of the host.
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
  const std::string name = GetParam();
  const std::vector<unsigned char> bytes = pgtest::ReadFileBytes(pgtest::TestData("tiff/" + name));
  ASSERT_FALSE(bytes.empty());
  if (pgtest::WriteLibtiffFixture({}).empty()) GTEST_SKIP() << "libtiff not available";
  const bool wide = name == "pillow_16bit.MM.deflate.tif" || name == "commonsimaging_tiff-9-USGS_13_n38w077_dir5.tiff";
  ExpectCopiesAsStored(std::vector<uint8_t>(bytes.begin(), bytes.end()), wide);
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
      // GoogleTest accepts letters, digits and underscores in a parameter name, so the dots and
      // hyphens of the file names are replaced. The cast keeps isalnum defined for chars that are
      // negative.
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
    EXPECT_FALSE(index.Break());  // a loop ends a chain whose pages were all read
    TPgTIFFIFDReader walk = index.Reader(s), direct = index.Reader(s);
    int32_t pages = 0;
    walk.ReadIFD(0, index.Header().FirstIFD, pages);
    ASSERT_EQ(index.PageCount(), pages);
    for (int32_t p = 0; p < pages; ++p) {
      ASSERT_TRUE(walk.ReadIFD(p, index.Header().FirstIFD, pages));
      ASSERT_TRUE(direct.LoadDirectory(index.PageOffset(p)));
      ASSERT_EQ(direct.NumTags(), walk.NumTags());
      for (int32_t t = 0; t < walk.NumTags(); ++t) EXPECT_EQ(int64_t{direct.GetTag(t).DataPos}, int64_t{walk.GetTag(t).DataPos});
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
  EXPECT_EQ(index.Break().Pages, 1);
  EXPECT_EQ(index.Break().Text(), "the page chain breaks after 1 page (directory outside the file)");

  pgtest::TiffBuilder cut(false, true);
  const uint64_t d = cut.AddDirectory({cut.Ints(tifftag::ImageWidth, tifftype::Long, {1})}, 0, 1000);
  cut.SetFirst(d);
  TPgMemoryStream cs(cut.Bytes.data(), int64_t(cut.Bytes.size()));
  ASSERT_TRUE(index.Build(cs));
  EXPECT_EQ(index.PageCount(), 0);
  EXPECT_EQ(index.ChainFault(), "directory cut short");
  EXPECT_EQ(index.Break().Fault, "directory cut short");

  const uint8_t junk[16] = {'I', 'X', 42, 0};
  TPgMemoryStream js(junk, 16);
  EXPECT_FALSE(index.Build(js));
}

// Chains of directories in any order through the file: backwards without a
// loop is a sound chain, a loop back into an empty directory ends it, a
// directory too long for one read still gives its next field, and a walk
// asked for the first page stops there.
TEST(TiffDirectoryIndex, ChainsInAnyOrder) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "BigTIFF" : "classic");
    // The two passes also cover both byte orders: classic runs little-endian, BigTIFF big-endian.
    pgtest::TiffBuilder b(!big, big);
    const auto page = [&](size_t Extra) {
      std::vector<pgtest::FixtureEntry> e{b.Ints(tifftag::ImageWidth, tifftype::Long, {1})};
      for (size_t k = 0; k < Extra; ++k) e.push_back(b.Ints(uint16_t(40000 + k), tifftype::Short, {1}));
      return b.AddDirectory(e);
    };
    // Declarators are evaluated from left to right, so the directories lie in the file as a,
    // empty, c, d, and the links set below run against that order.
    const uint64_t a = page(0), empty = b.AddDirectory({}), c = page(30), d = page(0);
    // d, then c (30 entries: the next field lies past the first read), then a.
    b.SetFirst(d);
    b.SetNext(d, c);
    b.SetNext(c, a);
    TPgMemoryStream s(b.Bytes.data(), int64_t(b.Bytes.size()));
    TPgTiffDirectoryIndex index;
    ASSERT_TRUE(index.Build(s));
    EXPECT_EQ(index.ChainFault(), "");
    EXPECT_EQ(index.PageOffsets(), (std::vector<int64_t>{int64_t(d), int64_t(c), int64_t(a)}));
    EXPECT_TRUE(index.Complete());
    // The third argument limits the pages. With one page of three the walk stops early and
    // Complete is false; with a limit of exactly three the chain has ended as well, and Complete
    // is true.
    ASSERT_TRUE(index.Build(s, 0, 1));
    EXPECT_EQ(index.PageOffsets(), (std::vector<int64_t>{int64_t(d)}));
    EXPECT_FALSE(index.Complete());
    ASSERT_TRUE(index.Build(s, 0, 3));
    EXPECT_TRUE(index.Complete());
    // a, the empty directory, then back to it from c: a loop.
    b.SetFirst(a);
    b.SetNext(a, empty);
    b.SetNext(empty, c);
    b.SetNext(c, empty);
    TPgMemoryStream l(b.Bytes.data(), int64_t(b.Bytes.size()));
    ASSERT_TRUE(index.Build(l));
    EXPECT_EQ(index.ChainFault(), "directory chain loops");
    EXPECT_EQ(index.PageOffsets(), (std::vector<int64_t>{int64_t(a), int64_t(c)}));
  }
}

// A classic directory of 20 entries has its next field inside the first
// read of 256 bytes, one of 21 just past it (BigTIFF: 11 and 12), wherever
// the directory lies, the end of the file included.
TEST(TiffDirectoryIndex, NextFieldAtTheEdgeOfTheFirstRead) {
  for (const bool big : {false, true}) {
    for (const size_t entries : big ? std::vector<size_t>{11, 12, 40} : std::vector<size_t>{20, 21, 40}) {
      for (const bool last : {false, true}) {
        SCOPED_TRACE(std::string(big ? "BigTIFF " : "classic ") + std::to_string(entries) +
                     (last ? " entries, at the end" : " entries"));
        pgtest::TiffBuilder b(!big, big);
        std::vector<pgtest::FixtureEntry> e;
        for (size_t k = 0; k < entries; ++k) e.push_back(b.Ints(uint16_t(40000 + k), tifftype::Short, {1}));
        const uint64_t tail = last ? b.AddDirectory({b.Ints(tifftag::ImageWidth, tifftype::Long, {1})}) : 0;
        const uint64_t d = b.AddDirectory(e, tail);
        b.SetFirst(d);
        if (!last) b.SetNext(d, b.AddDirectory({b.Ints(tifftag::ImageWidth, tifftype::Long, {1})}));
        TPgMemoryStream s(b.Bytes.data(), int64_t(b.Bytes.size()));
        TPgTiffDirectoryIndex index;
        ASSERT_TRUE(index.Build(s));
        EXPECT_EQ(index.ChainFault(), "");
        ASSERT_EQ(index.PageCount(), 2);
        EXPECT_EQ(index.PageOffset(0), int64_t(d));
      }
    }
  }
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
    std::unique_ptr<TPgMask> mask;
    TTIFFPageRequest request;
    request.Page = p;
    request.ParamsOnly = true;
    request.IgnoreAlpha = true;
    s.Seek(0);
    TTIFFReaderContext a;
    ASSERT_TRUE(a.ReadPage(s, request, walked, nullptr, mask));
    request.DirectoryIndex = &index;
    TTIFFReaderContext b;
    ASSERT_TRUE(b.ReadPage(s, request, direct, nullptr, mask));
    EXPECT_EQ(a.PageCount(), b.PageCount());
    EXPECT_TRUE(b.PageFound());
    EXPECT_EQ(walked.Width(), direct.Width());
    EXPECT_EQ(walked.Height(), direct.Height());
    EXPECT_EQ(walked.TIFF_Compression, direct.TIFF_Compression);
    EXPECT_EQ(a.Page.StripOffsets, b.Page.StripOffsets);
  }
}

}  // namespace

namespace {

using pgtest::FixtureEntry;
using pgtest::TiffBuilder;

// A one-strip 4 x 2 grey page whose directory gets Extra entries (and
// loses the tags named in Drop); Strips, when given, replaces its strip
// entries. The strip's 8 bytes lie at offset StripAt().
struct PageBuilder {
  // The strip bytes go in right behind the header, before any directory, which fixes StripAt at
  // the header's length: 8 bytes in classic TIFF, 16 in BigTIFF.
  explicit PageBuilder(bool LittleEndian = true, bool Big = false) : B(LittleEndian, Big) {
    B.Bytes.resize(B.Bytes.size() + 8, 0x5A);
  }
  uint64_t StripAt() const { return B.Big() ? 16 : 8; }
  // The values agree with each other: 4 x 2 samples of 8 bits make 8 bytes, and two rows per strip
  // cover the height in one strip. A case built on this page therefore goes wrong through the
  // entries it changes.
  std::vector<FixtureEntry> Base() const {
    return {B.Ints(tifftag::ImageWidth, tifftype::Long, {4}),
            B.Ints(tifftag::ImageLength, tifftype::Long, {2}),
            B.Ints(tifftag::BitsPerSample, tifftype::Short, {8}),
            B.Ints(tifftag::Compression, tifftype::Short, {1}),
            B.Ints(tifftag::PhotometricInterpretation, tifftype::Short, {1}),
            B.Ints(tifftag::StripOffsets, tifftype::Long, {int64_t(StripAt())}),
            B.Ints(tifftag::RowsPerStrip, tifftype::Short, {2}),
            B.Ints(tifftag::StripByteCounts, tifftype::Long, {8})};
  }
  // To replace a tag, name it in Drop and give the new entry in Extra; an entry given without
  // dropping its namesake appears twice. Call this last: the directory is appended behind whatever
  // B already holds, and the returned bytes are a copy.
  std::vector<uint8_t> Make(const std::vector<FixtureEntry>& Extra, std::vector<uint16_t> Drop = {}) {
    std::vector<FixtureEntry> e;
    for (const FixtureEntry& x : Base())
      if (std::find(Drop.begin(), Drop.end(), x.Tag) == Drop.end()) e.push_back(x);
    e.insert(e.end(), Extra.begin(), Extra.end());
    B.SetFirst(B.AddDirectory(e));
    return B.Bytes;
  }
  TiffBuilder B;
};

TTIFFCopyResult CopyFirstPage(const std::vector<uint8_t>& Source, TPgMemoryStream& Out, TPgTIFFFileWriter& W) {
  TPgMemoryStream src(Source.data(), int64_t(Source.size()));
  TPgTiffDirectoryIndex index;
  // The status is Failed and not CannotCopy, so that a source the index cannot open is not taken
  // for a refused page.
  if (!index.Build(src) || index.PageCount() == 0) return {TTIFFCopyStatus::Failed, "no page"};
  (void)Out;
  return W.CopyStoredPage(src, index.Header(), index.StreamBase(), index.PageOffset(0), 0, 1);
}

struct RefusalCase {
  const char* Name;
  std::vector<uint8_t> (*Make)();
  const char* Reason;  ///< part of the reason; empty: the page is copied
};

// Serves twice: as the case that must be copied, and as the page that follows each refusal to show
// that the writer still works.
std::vector<uint8_t> SoundPage() { return PageBuilder().Make({}); }
std::vector<uint8_t> StripOutsideFile() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::StripOffsets, tifftype::Long, {100000})}, {tifftag::StripOffsets});
}
// This strip starts inside the file and its length alone leads out, so start and end both need
// checking.
std::vector<uint8_t> StripRunsPastTheEnd() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::StripByteCounts, tifftype::Long, {0x7FFFFFFF})}, {tifftag::StripByteCounts});
}
// The first strip covers bytes 8 to 13 and the second 12 to 15. Both lie inside the file, and with
// one row per strip their number fits the height, so the shared bytes 12 and 13 are what gets the
// page refused.
std::vector<uint8_t> OverlappingStrips() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::StripOffsets, tifftype::Long, {8, 12}),
                 p.B.Ints(tifftag::StripByteCounts, tifftype::Long, {6, 4}),
                 p.B.Ints(tifftag::RowsPerStrip, tifftype::Short, {1})},
                {tifftag::StripOffsets, tifftag::StripByteCounts, tifftag::RowsPerStrip});
}
std::vector<uint8_t> CountsDisagree() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::StripByteCounts, tifftype::Long, {4, 4})}, {tifftag::StripByteCounts});
}
std::vector<uint8_t> StripOffsetsAsText() {
  PageBuilder p;
  return p.Make({p.B.Ascii(tifftag::StripOffsets, "8")}, {tifftag::StripOffsets});
}
// Even a tag that has no part in decoding stops the copy when its value cannot be read, here 100
// bytes at an offset near 4 GB.
std::vector<uint8_t> ValueOutsideFile() {
  PageBuilder p;
  return p.Make({TiffBuilder::Raw(tifftag::ImageDescription, tifftype::Ascii, 100, 0xFFFFFF00)});
}
// The size of an item follows from the field type, so with type 99 the length of the value cannot
// be known.
std::vector<uint8_t> UnknownFieldType() {
  PageBuilder p;
  return p.Make({TiffBuilder::Raw(65000, 99, 1, 0)});
}
std::vector<uint8_t> DuplicateTag() {
  PageBuilder p;
  return p.Make({p.B.Ascii(tifftag::Software, "one"), p.B.Ascii(tifftag::Software, "two")});
}
// These two tags give free areas of the source by file position, which have no meaning in the
// copy.
std::vector<uint8_t> FreeOffsets() {
  PageBuilder p;
  return p.Make({p.B.Ints(288, tifftype::Long, {8}), p.B.Ints(289, tifftype::Long, {4})});
}
// The value is a file offset to tables stored outside the strips; carried over unchanged, it would
// point at unrelated bytes.
std::vector<uint8_t> OldJPEGTables() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::JPEGQTables, tifftype::Long, {8})});
}
// Without the length tag nothing says how many bytes at offset 8 belong to the JPEG stream.
std::vector<uint8_t> OldJPEGWithoutLength() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::JPEGInterchangeFormat, tifftype::Long, {8})});
}
std::vector<uint8_t> SubDirectoryLoop() {
  // The EXIF pointer leads back to the page's own directory.
  PageBuilder p;
  // Foretells where Make will put the directory: at the end of the bytes, rounded up to an even
  // offset, here 16. This holds while the entries keep their values inline, as one LONG does; data
  // stored ahead of the directory would move it.
  const size_t dir = (p.B.Bytes.size() + 1) & ~size_t(1);
  return p.Make({p.B.Ints(tifftag::ExifIFD, tifftype::Long, {int64_t(dir)})});
}
std::vector<uint8_t> SubDirectoryOutsideFile() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::GPSIFD, tifftype::Long, {900000})});
}
// The offset 8 lies inside the file, so the SHORT field type is what makes this pointer
// unacceptable.
std::vector<uint8_t> SubDirectoryPointerAsShort() {
  PageBuilder p;
  return p.Make({p.B.Ints(tifftag::ExifIFD, tifftype::Short, {8})});
}
std::vector<uint8_t> MakerNoteWithFileOffsets() {
  // An EXIF directory whose MakerNote holds a directory pointing inside the
  // note by file offset, as some cameras write them.
  PageBuilder p;
  TiffBuilder& b = p.B;
  while (b.Bytes.size() % 2) b.Bytes.push_back(0);
  const uint64_t note = b.Bytes.size();
  // A count of 2 bytes, one entry of 12, a next link of 4 and 16 bytes of data: the data begins 18
  // bytes into the note.
  std::vector<uint8_t> mn(2 + 12 + 4 + 16, 0);
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) mn[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, 1, 2);                        // one entry
  put(2, 1, 2);                        // tag 1
  put(4, tifftype::Ascii, 2);
  put(6, 16, 4);                       // 16 bytes
  // The offset is counted from the start of the file, so it is right for this place alone. Moving
  // the note in a copy would break it, which is why the page is refused.
  put(10, note + 18, 4);               // at a file offset inside the note
  b.Bytes.insert(b.Bytes.end(), mn.begin(), mn.end());
  FixtureEntry makerNote = TiffBuilder::Raw(37500, tifftype::Undefined, mn.size(), note);
  const uint64_t exif = b.AddDirectory({makerNote});
  return p.Make({b.Ints(tifftag::ExifIFD, tifftype::Long, {int64_t(exif)})});
}
std::vector<uint8_t> MakerNoteWithOwnOffsets() {
  PageBuilder p;
  TiffBuilder& b = p.B;
  // After 10 bytes the note has a TIFF header of its own, and offsets counted from that header
  // move along with the note. This page is copied, unlike the one above.
  std::vector<uint8_t> mn = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint64_t note = b.Bytes.size();
  b.Bytes.insert(b.Bytes.end(), mn.begin(), mn.end());
  const uint64_t exif = b.AddDirectory({TiffBuilder::Raw(37500, tifftype::Undefined, mn.size(), note)});
  return p.Make({b.Ints(tifftag::ExifIFD, tifftype::Long, {int64_t(exif)})});
}
std::vector<uint8_t> Long8BeyondClassic() {
  PageBuilder p(true, true);
  // 2 to the power of 40 needs more than the 32 bits of a LONG, the widest integer in classic
  // TIFF, and the target of these cases is classic.
  return p.Make({p.B.Ints(65001, tifftype::Long8, {int64_t(1) << 40})});
}
std::vector<uint8_t> ImpossibleCount() {
  PageBuilder p(true, true);
  // The count times 8 bytes is 2 to the power of 65, which wraps to 0 in 64 bits; a size check
  // made after the multiplication would let it through.
  return p.Make({TiffBuilder::Raw(65002, tifftype::Long8, uint64_t(1) << 62, 64)});
}

class TiffPageCopyRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A refused page leaves the target as it was, and the writer goes on.
TEST_P(TiffPageCopyRefusal, RefusedWithItsReasonAndNothingWritten) {
  const std::vector<uint8_t> source = GetParam().Make();
  TPgMemoryStream out;
  TPgTIFFFileWriter w(out);
  ASSERT_TRUE(w.Begin());
  // Taken after Begin, so it already holds the header, and a refused page must add nothing to it.
  const std::vector<uint8_t> before = out.Bytes();
  TTIFFCopyResult r = CopyFirstPage(source, out, w);
  const std::string reason = GetParam().Reason;
  if (reason.empty()) {
    EXPECT_TRUE(r.Copied()) << r.Reason;
    EXPECT_EQ(w.Pages(), 1);
    return;
  }
  EXPECT_EQ(r.Status, TTIFFCopyStatus::CannotCopy);
  EXPECT_NE(r.Reason.find(reason), std::string::npos) << r.Reason;
  EXPECT_EQ(out.Bytes(), before);
  EXPECT_EQ(w.Pages(), 0);
  // A refusal is not a write failure: the writer stays usable, and the next page becomes its
  // first.
  EXPECT_FALSE(w.Failed());
  EXPECT_TRUE(CopyFirstPage(SoundPage(), out, w).Copied());
  EXPECT_EQ(w.Pages(), 1);
}

// The reasons are matched as parts of the writer's own messages, so a change of wording there has
// to be carried over here. The numbers after the word tag are TIFF tag numbers, such as 270 for
// ImageDescription and 34665 for the EXIF pointer.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffPageCopyRefusal,
    ::testing::Values(RefusalCase{"sound", SoundPage, ""},
                      RefusalCase{"strip_outside_file", StripOutsideFile, "strip 0 lies outside the file"},
                      RefusalCase{"strip_past_end", StripRunsPastTheEnd, "strip 0 lies outside the file"},
                      RefusalCase{"overlapping_strips", OverlappingStrips, "strips overlap"},
                      RefusalCase{"counts_disagree", CountsDisagree, "1 strip offsets for 2 byte counts"},
                      RefusalCase{"offsets_as_text", StripOffsetsAsText, "field type"},
                      RefusalCase{"value_outside_file", ValueOutsideFile, "value of tag 270 lies outside the file"},
                      RefusalCase{"unknown_field_type", UnknownFieldType, "unknown field type 99"},
                      RefusalCase{"duplicate_tag", DuplicateTag, "tag 305 appears twice"},
                      RefusalCase{"free_offsets", FreeOffsets, "FreeOffsets"},
                      RefusalCase{"old_jpeg_tables", OldJPEGTables, "old-style JPEG tables"},
                      RefusalCase{"old_jpeg_without_length", OldJPEGWithoutLength, "without its length"},
                      RefusalCase{"subdirectory_loop", SubDirectoryLoop, "sub-directories loop"},
                      RefusalCase{"subdirectory_outside", SubDirectoryOutsideFile, "directory lies outside the file"},
                      RefusalCase{"subdirectory_short", SubDirectoryPointerAsShort, "sub-directory tag 34665"},
                      RefusalCase{"makernote_file_offsets", MakerNoteWithFileOffsets, "MakerNote holds offsets"},
                      RefusalCase{"makernote_own_offsets", MakerNoteWithOwnOffsets, ""},
                      RefusalCase{"long8_beyond_classic", Long8BeyondClassic, "does not fit a classic TIFF"},
                      RefusalCase{"impossible_count", ImpossibleCount, "impossible count"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.Name); });

// Every entry of a page, decoded item by item, apart from the offsets that a
// copy rewrites: tag -> (type class, items).
std::map<uint16_t, std::pair<int, std::vector<int64_t>>> DecodedEntries(const std::vector<uint8_t>& File) {
  std::map<uint16_t, std::pair<int, std::vector<int64_t>>> out;
  TPgMemoryStream s(File.data(), int64_t(File.size()));
  TPgTiffDirectoryIndex index;
  if (!index.Build(s)) return out;
  TPgTIFFIFDReader r = index.Reader(s);
  if (!r.LoadDirectory(index.PageOffset(0))) return out;
  for (int32_t i = 0; i < r.NumTags(); ++i) {
    const TBigTIFFTAG& t = r.GetTag(i);
    if (t.IdTag == tifftag::StripOffsets) continue;
    // LONG8 and LONG hold the same numbers; the class tells signed,
    // unsigned, rational, floating and byte values apart.
    int kind = TIFFTypeIsSigned(t.DataType) ? 1 : t.DataType == tifftype::Rational ? 2
               : t.DataType == tifftype::SRational ? 3 : t.DataType == tifftype::Float ? 4
               : t.DataType == tifftype::Double ? 5 : TIFFTypeSize(t.DataType) == 1 ? 10 + t.DataType : 0;
    // In the class just computed, one-byte unsigned types get 10 plus their type code, so BYTE,
    // ASCII and UNDEFINED remain distinct; LONG and LONG8 both end at 0, since a change of layout
    // may turn one into the other.
    std::vector<int64_t> items;
    r.ReadArrayIntegers(items, t.IdTag);
    out[t.IdTag] = {kind, items};
  }
  return out;
}

// Tags this system does not interpret, of every field type, come through
// every combination of source and target layout item for item.
TEST(TiffPageCopy, UnknownAndPrivateTagsKeepEveryItem) {
  for (bool le : {true, false}) {
    for (bool big : {false, true}) {
      PageBuilder p(le, big);
      TiffBuilder& b = p.B;
      std::vector<FixtureEntry> extra = {
          b.Ascii(tifftag::Copyright, "(c) archive"),
          b.Ints(40000, tifftype::Undefined, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
          b.Ints(50000, tifftype::SByte, {-1, 2, -3}),
          b.Ints(65000, tifftype::Long, {1, 70000, 0xFFFFFFFF}),
          b.Ints(65001, tifftype::SShort, {-2, 3, -32768}),
          b.Ints(65002, tifftype::SLong, {-5}),
          b.Rationals(65003, tifftype::SRational, {{-1, 3}, {7, -2}}),
          b.Rationals(65004, tifftype::Rational, {{300, 1}}),
          b.Floats(65005, {1.5f, -2.25f}),
          b.Doubles(65006, {3.25, -1e300}),
          b.Ints(65007, tifftype::Short, {1, 2, 3, 4, 5}),
          // Entries of no items (an empty string) keep their count of 0.
          b.Ascii(tifftag::ImageDescription, ""),
          b.Ints(65009, tifftype::Undefined, {}),
          b.Ints(tifftag::PageNumber, tifftype::Short, {7, 9}),
          // Tags at their default value stay, and nothing is added.
          b.Ints(tifftag::Orientation, tifftype::Short, {1}),
          b.Ints(tifftag::FillOrder, tifftype::Short, {1}),
          b.Ints(tifftag::PlanarConfiguration, tifftype::Short, {1}),
      };
      if (big) extra.push_back(b.Ints(65008, tifftype::Long8, {42, 0xFFFFFFFF}));
      const std::vector<uint8_t> source = p.Make(extra);
      auto want = DecodedEntries(source);
      ASSERT_EQ(want.size(), extra.size() + 7);
      want[tifftag::PageNumber].second = {0, 1};
      for (const TTIFFTargetLayout& layout : kLayouts) {
        SCOPED_TRACE(std::string(le ? "II" : "MM") + (big ? "-big" : "-classic") + " -> " + LayoutName(layout));
        std::string failure;
        const std::vector<uint8_t> copy = CopyAll(source, layout, failure);
        ASSERT_EQ(failure, "");
        EXPECT_EQ(DecodedEntries(copy), want);
      }
    }
  }
}

// A copy the target cannot take fails, is not linked, and leaves the pages
// before it readable.
TEST(TiffPageCopy, AShortWriteFailsAndLeavesThePagesBefore) {
  const std::vector<uint8_t> source = pgtest::WriteLibtiffFixture({"w", 2, false, false, 5, false});
  if (source.empty()) GTEST_SKIP() << "libtiff not available";
  std::string failure;
  const std::vector<uint8_t> whole = CopyAll(source, TTIFFTargetLayout{}, failure);
  ASSERT_EQ(failure, "");
  TPgMemoryStream src(source.data(), int64_t(source.size()));
  TPgTiffDirectoryIndex index;
  ASSERT_TRUE(index.Build(src));
  pgtest::TShortStream out(int64_t(whole.size()) - 40);
  TPgTIFFFileWriter w(out);
  ASSERT_TRUE(w.Begin());
  EXPECT_TRUE(w.CopyStoredPage(src, index.Header(), 0, index.PageOffset(0), 0, 2).Copied());
  TTIFFCopyResult r = w.CopyStoredPage(src, index.Header(), 0, index.PageOffset(1), 1, 2);
  EXPECT_EQ(r.Status, TTIFFCopyStatus::Failed);
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(w.Pages(), 1);
  pgtest::TempTiff written(out.Bytes());
  EXPECT_EQ(pgtest::LibtiffPageCount(written.Path()), 1);
}

#ifdef PG_HAVE_LIBTIFF
// A 16-bit (or 32-bit float) grey page written by libtiff in the byte order
// of Mode ("wl" or "wb").
std::vector<uint8_t> WidePage(const char* Mode, uint16_t Bits, uint16_t Compression) {
  pgtest::TempTiff file;
  TIFF* t = TIFFOpen(file.Path().c_str(), Mode);
  if (t == nullptr) return {};
  constexpr uint32_t w = 13, h = 9;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, Bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, Compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
  std::vector<uint8_t> row(w * Bits / 8);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (Bits == 32) {
        const float v = float(x * 1000 + y) / 7.0f;
        std::memcpy(&row[4 * x], &v, 4);
      } else {
        const uint16_t v = uint16_t(x * 5003 + y * 257);  // both bytes differ from pixel to pixel
        std::memcpy(&row[2 * x], &v, 2);
      }
    }
    ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
  }
  TIFFClose(t);
  const std::vector<unsigned char> bytes = pgtest::ReadFileBytes(file.Path());
  return ok ? std::vector<uint8_t>(bytes.begin(), bytes.end()) : std::vector<uint8_t>{};
}

// Samples of 16 bits and more are stored in the file's byte order: copied
// into the other order, uncompressed ones are turned round (libtiff reads
// the source's samples), compressed ones are refused with the reason (the
// caller encodes them); in the same order the strips move byte for byte.
TEST(TiffPageCopy, WideSamplesInTheOtherByteOrder) {
  struct TCase {
    const char* Mode;
    uint16_t Bits, Compression;
  };
  for (const TCase& c : {TCase{"wl", 16, COMPRESSION_NONE}, TCase{"wb", 16, COMPRESSION_NONE},
                         TCase{"wb", 32, COMPRESSION_NONE}, TCase{"wl", 16, COMPRESSION_LZW},
                         TCase{"wb", 32, COMPRESSION_ADOBE_DEFLATE}}) {
    const std::vector<uint8_t> source = WidePage(c.Mode, c.Bits, c.Compression);
    ASSERT_FALSE(source.empty());
    wtest::TakeLibtiffMessages();
    const std::vector<uint8_t> want = wtest::TLibtiff(source).Samples();
    ASSERT_FALSE(want.empty());
    for (const TTIFFTargetLayout& layout : kLayouts) {
      SCOPED_TRACE(std::string(c.Mode) + " " + std::to_string(c.Bits) + "-bit compression " +
                   std::to_string(c.Compression) + " into " + LayoutName(layout));
      std::string failure;
      const std::vector<uint8_t> copy = CopyAll(source, layout, failure);
      const bool otherOrder = layout.LittleEndian != (c.Mode[1] == 'l');
      if (otherOrder && c.Compression != COMPRESSION_NONE) {
        EXPECT_EQ(failure, "page 0: " + std::to_string(c.Bits) + "-bit samples would change byte order");
        continue;
      }
      ASSERT_EQ(failure, "");
      EXPECT_EQ(wtest::TLibtiff(copy).Samples(), want);
      EXPECT_EQ(wtest::TakeLibtiffMessages(), "");
      pgtest::TempTiff a(source), b(copy);
      const bool sameRaw = pgtest::ReadLibtiffDirectory(a.Path(), 0).Raw == pgtest::ReadLibtiffDirectory(b.Path(), 0).Raw;
      EXPECT_EQ(sameRaw, !otherOrder);
    }
  }
}
#endif

// Encoded pages join copied ones in every layout, each appended at the end
// of the chain.
TEST(TiffFileWriter, EncodedAndCopiedPagesInEveryLayout) {
  const std::vector<uint8_t> source = pgtest::WriteLibtiffFixture({"w", 1, false, false, 5, false});
  if (source.empty()) GTEST_SKIP() << "libtiff not available";
  TPgMemoryStream src(source.data(), int64_t(source.size()));
  TPgTiffDirectoryIndex index;
  ASSERT_TRUE(index.Build(src));
  for (const TTIFFTargetLayout& layout : kLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    TPgMemoryStream out;
    TPgTIFFFileWriter w(out, layout);
    ASSERT_TRUE(w.Begin());
    bool aborting = false;
    TProgressRec progress(nullptr, nullptr, &aborting);
    for (int n = 0; n < 4; ++n) {
      // The copied page is the third of four, so linking is tried from an encoded page to a copy
      // and from a copy to an encoded page.
      if (n == 2) {
        ASSERT_TRUE(w.CopyStoredPage(src, index.Header(), 0, index.PageOffset(0), n, 4).Copied());
        continue;
      }
      TPgBitmap bmp;
      ASSERT_TRUE(bmp.Allocate(10 + n, 7, pg24RGB, 0));
      TIOParams params;
      params.TIFF_Compression = ioTIFF_LZW;
      ASSERT_TRUE(w.AddPage(bmp, progress, params));
    }
    EXPECT_FALSE(aborting);
    EXPECT_EQ(w.Pages(), 4);
    pgtest::TempTiff written(out.Bytes());
    ASSERT_EQ(pgtest::LibtiffPageCount(written.Path()), 4);
    EXPECT_EQ(pgtest::ReadLibtiffDirectory(written.Path(), 2).Raw,
              pgtest::ReadLibtiffDirectory(pgtest::TempTiff(source).Path(), 0).Raw);
    TPgMemoryStream back(out.Bytes().data(), int64_t(out.Bytes().size()));
    TPgTiffDirectoryIndex written_index;
    ASSERT_TRUE(written_index.Build(back));
    EXPECT_EQ(written_index.Header().LittleEndian, layout.LittleEndian);
    EXPECT_EQ(written_index.Header().IsBigTIFF, layout.BigTIFF);
    EXPECT_EQ(written_index.ChainFault(), "");
  }
}

// PageNumber holds two SHORTs: encoded and copied pages follow one rule
// past 65,535 (a count that does not fit is 0, "not available"; a page
// whose index does not fit has no PageNumber), shown on single pages given
// their place in a file that large instead of writing it.
TEST(TiffFileWriter, PageNumberPastAShortIsTheSameForEncodedAndCopiedPages) {
  const std::vector<uint8_t> source = pgtest::WriteLibtiffFixture({"w", 1, false, false, 5, false});
  if (source.empty()) GTEST_SKIP() << "libtiff not available";
  TPgMemoryStream src(source.data(), int64_t(source.size()));
  TPgTiffDirectoryIndex index;
  ASSERT_TRUE(index.Build(src));
  struct Case { int32_t Index, Count, WantIndex, WantCount; };  // -1: no PageNumber
  const Case cases[] = {
      {5, 10, 5, 10},           {65534, 65535, 65534, 65535}, {99, 65536, 99, 0},
      {65535, 70001, 65535, 0}, {65536, 70001, -1, -1},       {70000, 70001, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " of " + std::to_string(c.Count));
    TPgMemoryStream out;
    TPgTIFFFileWriter w(out);
    ASSERT_TRUE(w.Begin());
    ASSERT_TRUE(w.CopyStoredPage(src, index.Header(), 0, index.PageOffset(0), c.Index, c.Count).Copied());
    TPgBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(4, 3, pg24RGB, 0));
    TIOParams params;
    params.TIFF_PageNumber = c.Index;
    params.TIFF_PageCount = c.Count;
    bool aborting = false;
    TProgressRec progress(nullptr, nullptr, &aborting);
    ASSERT_TRUE(w.AddPage(bmp, progress, params));
    pgtest::TempTiff written(out.Bytes());
    for (int page : {0, 1}) {
      const pgtest::LibtiffDirectory d = pgtest::ReadLibtiffDirectory(written.Path(), page);
      ASSERT_TRUE(d.Ok);
      EXPECT_EQ(d.PageNumber, c.WantIndex) << (page == 0 ? "copied" : "encoded");
      EXPECT_EQ(d.PageCount, c.WantCount) << (page == 0 ? "copied" : "encoded");
    }
  }
}

}  // namespace

namespace {

// Probes of page 0 (file-type detection, a sub-directory) read that
// directory alone, however long the chain after it.
TEST(TiffDirectoryIndex, ProbesOfPageZeroDoNotWalkTheChain) {
  pgtest::TiffBuilder b(true, false);
  uint64_t previous = 0;
  for (int i = 0; i < 2000; ++i) {
    // Directories far apart, so that no buffer holds two of them.
    b.Bytes.resize(b.Bytes.size() + 2048, 0);
    const uint64_t d = b.AddDirectory({b.Ints(tifftag::ImageWidth, tifftype::Long, {1}),
                                       b.Ints(tifftag::ImageLength, tifftype::Long, {1})});
    if (previous == 0)
      b.SetFirst(d);
    else
      b.SetNext(previous, d);
    previous = d;
  }
  pgtest::TCountingStream s(b.Bytes.data(), int64_t(b.Bytes.size()));
  EXPECT_TRUE(TestTIFFSignature(s));
  EXPECT_LT(s.Reads, 10);
  s.Reads = 0;
  s.Seek(0);
  TPgTiffDirectoryIndex index;
  ASSERT_TRUE(index.Build(s));
  EXPECT_EQ(index.PageCount(), 2000);
  EXPECT_LE(s.Reads, 2 * 2000 + 4);  // an entry count and a next offset per directory
}

}  // namespace
