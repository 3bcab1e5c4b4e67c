// Stored pages whose directory the reader completes with its own
// assumptions (byte counts of 0, no PhotometricInterpretation): a copy
// carries what the reader assumed, and reads back, through this reader and
// through libtiff, as the source reads.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tests/support/test_support.h"
#include "tests/tiff/container_fixture.h"
#include "tests/tiff/libtiff_fixtures.h"
#include "tests/tiff/libtiff_reference.h"
#include "tests/tiff/page_copy_util.h"
#include "tests/tiff/reader_test_util.h"
#include "tiff/directory_index.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_file_writer.h"

using namespace pg;
using pgtest::CopyAll;

namespace {

// The four combinations of the two flags, byte order and BigTIFF, so each source is copied both
// into its own layout and into layouts that differ from it.
const TTIFFTargetLayout kLayouts[] = {{true, false}, {false, false}, {true, true}, {false, true}};

// Sets every strip and tile byte count of every page of File to 0, in place
// (a writer that did not know them).
void ZeroByteCounts(std::vector<uint8_t>& File) {
  // The stream and the index only locate the values; the zeros are written straight into File.
  // File keeps its size throughout, so its buffer never moves while the stream is in use.
  TPgMemoryStream s(File.data(), int64_t(File.size()));
  TPgTiffDirectoryIndex index;
  // The ASSERT macros return from the enclosing function and therefore need one that returns void,
  // which is why the bytes are changed in place and not returned.
  ASSERT_TRUE(index.Build(s));
  const bool big = index.Header().IsBigTIFF;
  for (int64_t dir : index.PageOffsets()) {
    TPgTIFFIFDReader r = index.Reader(s);
    ASSERT_TRUE(r.LoadDirectory(dir));
    // Both tags are tried on each page, and the one a page lacks is skipped, so stripped and tiled
    // pages take the same path.
    for (uint16_t tag : {tifftag::StripByteCounts, tifftag::TileByteCounts}) {
      const int32_t i = r.FindTAG(tag);
      if (i < 0) continue;
      const TBigTIFFTAG& t = r.GetTag(i);
      // The length of the whole value array, for example 3 counts of a 4-byte type give 12 bytes.
      const int64_t bytes = t.DataNum * TIFFTypeSize(t.DataType);
      // The value field of entry i, or the values it points at.
      int64_t at = dir + (big ? 8 : 2) + int64_t(i) * (big ? 20 : 12) + (big ? 12 : 8);
      // For a classic directory at 8 and entry 6, at starts as 8 + 2 + 6 * 12 + 8 = 90, the
      // entry's own value field. Values that do not fit there are stored elsewhere, and DataPos
      // then gives their place.
      if (!r.IsInline(i)) at = t.DataPos;
      ASSERT_LE(at + bytes, int64_t(File.size()));
      // Zero has the same bytes in either byte order and in every integer width, so neither has to
      // be considered here.
      std::fill(File.begin() + at, File.begin() + at + bytes, 0);
    }
  }
}

// A 16 x 16 page of Bits-bit grey in one uncompressed strip whose byte
// count is Count, with or without PhotometricInterpretation (BlackIsZero).
std::vector<uint8_t> GreyStrip(bool LittleEndian, int Bits, int64_t Count, bool Photometric) {
  // The pixels must follow the 8-byte classic header directly, because StripOffsets below is fixed
  // at 8.
  pgtest::TiffBuilder b(LittleEndian, false);
  // 256 bytes at 8 bits and 32 bytes at 1 bit. A caller that wants a true byte count passes
  // exactly these values; 0 stands for a count that was not known.
  const size_t bytes = size_t(16 * 16 * Bits / 8);
  // The factor 37 is odd, so the 256 bytes of an 8-bit page are all different (11, 48, 85 and so
  // on, modulo 256) and a shifted or shortened copy shows up.
  for (size_t i = 0; i < bytes; ++i) b.Bytes.push_back(uint8_t(i * 37 + 11));
  std::vector<pgtest::FixtureEntry> e = {b.Ints(tifftag::ImageWidth, tifftype::Long, {16}),
                                         b.Ints(tifftag::ImageLength, tifftype::Long, {16}),
                                         b.Ints(tifftag::BitsPerSample, tifftype::Short, {Bits}),
                                         b.Ints(tifftag::Compression, tifftype::Short, {1}),
                                         b.Ints(tifftag::StripOffsets, tifftype::Long, {8}),
                                         b.Ints(tifftag::RowsPerStrip, tifftype::Short, {16}),
                                         b.Ints(tifftag::StripByteCounts, tifftype::Long, {Count})};
  // Directory entries stand in ascending tag order. Index 4 lies between Compression (259) and
  // StripOffsets (273), which is where tag 262 belongs.
  if (Photometric) e.insert(e.begin() + 4, b.Ints(tifftag::PhotometricInterpretation, tifftype::Short, {1}));
  b.SetFirst(b.AddDirectory(e));
  return b.Bytes;
}

// An empty fixture is passed on untouched: ZeroByteCounts would fail on it, whereas the test turns
// an empty source into a skip.
std::vector<uint8_t> LibtiffWithZeroCounts(const pgtest::FixtureOptions& Options) {
  std::vector<uint8_t> f = pgtest::WriteLibtiffFixture(Options);
  if (!f.empty()) ZeroByteCounts(f);
  return f;
}

// A name that is not in the list gives an empty vector, which the test treats as a skip.
std::vector<uint8_t> FixtureBytes(const std::string& Name) {
  for (const pgtest::TLibtiffFixture& f : pgtest::LibtiffFixtures())
    if (f.Name == Name) return pgtest::ReadFileBytes(pgtest::FixtureFile(f));
  return {};
}

// A cloud-optimised layout: the directory first, then the LZW tiles (those
// libtiff wrote for a 37 x 23 RGB page), their byte counts 0.
std::vector<uint8_t> CloudOptimisedTiles(bool LittleEndian) {
  // The tiles are reused as stored, so the size, tile size and compression written into the new
  // directory must agree with this fixture. LZW codes of 8-bit samples form a plain byte stream,
  // so the same tiles serve both byte orders.
  const std::vector<uint8_t> fixture = pgtest::WriteLibtiffFixture({"w", 1, true, false, 5, false});
  if (fixture.empty()) return {};
  const pgtest::TempTiff file(fixture);
  const std::vector<std::vector<uint8_t>> tiles = pgtest::ReadLibtiffDirectory(file.Path(), 0).Raw;
  // Builds the header and directory alone. Its size depends on how many offsets there are and not
  // on their values, which allows a first call to measure and a second to write the real offsets.
  // A 37 x 23 page in 16 x 16 tiles has 3 x 2 = 6 of them.
  const auto make = [&](const std::vector<int64_t>& Offsets) {
    pgtest::TiffBuilder b(LittleEndian, false);
    b.SetFirst(b.AddDirectory({b.Ints(tifftag::ImageWidth, tifftype::Long, {37}),
                               b.Ints(tifftag::ImageLength, tifftype::Long, {23}),
                               b.Ints(tifftag::BitsPerSample, tifftype::Short, {8, 8, 8}),
                               b.Ints(tifftag::Compression, tifftype::Short, {5}),
                               b.Ints(tifftag::PhotometricInterpretation, tifftype::Short, {2}),
                               b.Ints(tifftag::SamplesPerPixel, tifftype::Short, {3}),
                               b.Ints(tifftag::TileWidth, tifftype::Short, {16}),
                               b.Ints(tifftag::TileLength, tifftype::Short, {16}),
                               b.Ints(tifftag::TileOffsets, tifftype::Long, Offsets),
                               b.Ints(tifftag::TileByteCounts, tifftype::Long, std::vector<int64_t>(tiles.size(), 0))}));
    return b;
  };
  std::vector<int64_t> offsets;
  // The placeholder offsets of 1 serve only to learn where the directory ends, which is where the
  // first tile will start.
  int64_t at = int64_t(make(std::vector<int64_t>(tiles.size(), 1)).Bytes.size());
  for (const std::vector<uint8_t>& t : tiles) {
    offsets.push_back(at);
    // With a directory part of 300 bytes and tiles of 100 and 80 bytes, the offsets are 300 and
    // 400, and a third tile would start at 480.
    at += int64_t(t.size());
  }
  // The tiles must be appended in the order in which the offsets were computed, with nothing
  // between them, or the offsets no longer point at them.
  pgtest::TiffBuilder b = make(offsets);
  for (const std::vector<uint8_t>& t : tiles) b.Bytes.insert(b.Bytes.end(), t.begin(), t.end());
  return b.Bytes;
}

// One source file and what its copies must state. Make is a function so that the bytes are
// produced when the test runs, not when the cases are registered.
struct ReadBackCase {
  const char* Name;
  std::function<std::vector<uint8_t>()> Make;
  bool AssumedPhotometric;  ///< the copy states the photometric the reader assumed
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name; without
// it, it would print the raw bytes of the struct.
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.Name; }

class TiffPageCopyReadBack : public ::testing::TestWithParam<ReadBackCase> {};

// Each page of each copy, in every layout: decoded alike by this reader,
// read by libtiff as this reader reads the source, every block with its byte
// count, and PhotometricInterpretation stated where the reader assumed it.
TEST_P(TiffPageCopyReadBack, CopiesReadBackAsTheSourceReads) {
  const std::vector<uint8_t> source = GetParam().Make();
  if (source.empty()) GTEST_SKIP() << "libtiff not available";
  TPgMemoryStream src(source.data(), int64_t(source.size()));
  TPgTiffDirectoryIndex index;
  ASSERT_TRUE(index.Build(src));
  for (const TTIFFTargetLayout& layout : kLayouts) {
    SCOPED_TRACE(std::string(layout.LittleEndian ? "II" : "MM") + (layout.BigTIFF ? "-big" : "-classic"));
    std::string failure;
    const std::vector<uint8_t> copy = CopyAll(source, layout, failure);
    ASSERT_EQ(failure, "");
    // libtiff opens files by path, so the copy also goes to disk, while this reader works on the
    // bytes in memory.
    pgtest::TempTiff written(copy);
    TPgMemoryStream back(copy.data(), int64_t(copy.size()));
    TPgTiffDirectoryIndex copied;
    ASSERT_TRUE(copied.Build(back));
    // The page loop uses p for both files, so the counts must agree first.
    ASSERT_EQ(copied.PageCount(), index.PageCount());
    for (int32_t p = 0; p < index.PageCount(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      pgtest::TReadOptions o;
      o.Page = p;
      pgtest::TReadResult a, b;
      pgtest::ReadTiff(source, o, a);
      pgtest::ReadTiff(copy, o, b);
      ASSERT_TRUE(a.Ok) << a.Reason;
      ASSERT_TRUE(b.Ok) << b.Reason;
      // The source as this reader sees it is the one expectation for both comparisons: the copy
      // read here and the copy read by libtiff.
      const std::vector<uint8_t> want = pgtest::ToRGBA(a.Bitmap, a.Mask.get());
      EXPECT_EQ(pgtest::ToRGBA(b.Bitmap, b.Mask.get()), want);

      const pgtest::TLibtiffReference ref = pgtest::ReadLibtiffReference(written.Path(), p);
      ASSERT_TRUE(ref.Ok) << ref.Warnings;
      // One 32-bit value per pixel against four bytes. This check keeps the iterator arithmetic in
      // the loop below within want.
      ASSERT_EQ(ref.Pixels.size() * 4, want.size());
      for (size_t i = 0; i < ref.Pixels.size(); ++i) {
        const uint32_t px = ref.Pixels[i];
        // libtiff packs red into the lowest byte, so 0xFF332211 becomes 11 22 33 FF. Shifting
        // gives this order on any host.
        const uint8_t rgba[4] = {uint8_t(px), uint8_t(px >> 8), uint8_t(px >> 16), uint8_t(px >> 24)};
        ASSERT_TRUE(std::equal(rgba, rgba + 4, want.begin() + std::ptrdiff_t(4 * i))) << "pixel " << i;
      }

      TPgTIFFIFDReader r = copied.Reader(back);
      ASSERT_TRUE(r.LoadDirectory(copied.PageOffset(p)));
      // The tag is looked up in the stored directory, since the reader's page fields may hold a
      // guess. If the reader guessed and the case says false, as for grey with alpha, the copy
      // must still lack the tag; in the other combinations it must have it.
      EXPECT_EQ(r.HasTag(tifftag::PhotometricInterpretation), !a.Page.PhotometricGuessed || GetParam().AssumedPhotometric);
      if (GetParam().AssumedPhotometric) {
        EXPECT_EQ(b.Page.PhotometricInterpretation, a.Page.PhotometricInterpretation);
      }
      // Strips and tiles go through the same checks; a pair without blocks passes with both sizes
      // 0.
      for (const auto& [offsets, counts] : {std::pair{&b.Page.StripOffsets, &b.Page.StripByteCounts},
                                            std::pair{&b.Page.TileOffsets, &b.Page.TileByteCounts}}) {
        ASSERT_EQ(offsets->size(), counts->size());
        for (size_t k = 0; k < offsets->size(); ++k)
          if ((*offsets)[k] != 0) {
            // An offset of 0 marks a block without data, which may keep a count of 0; a block that
            // has a place in the file must state its length.
            EXPECT_GT((*counts)[k], 0) << "block " << k;
          }
      }
    }
  }
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores. The count 32 of the bilevel case is the true one, 16 * 16 / 8.
INSTANTIATE_TEST_SUITE_P(
    Pages, TiffPageCopyReadBack,
    ::testing::Values(
        ReadBackCase{"grey_strip_count_0_II", [] { return GreyStrip(true, 8, 0, true); }, false},
        ReadBackCase{"grey_strip_count_0_MM", [] { return GreyStrip(false, 8, 0, true); }, false},
        ReadBackCase{"lzw_strips_counts_0_II", [] { return LibtiffWithZeroCounts({"w", 2, false, false, 5, false}); }, false},
        ReadBackCase{"lzw_planar_counts_0_MM", [] { return LibtiffWithZeroCounts({"wb", 1, false, true, 5, false}); }, false},
        ReadBackCase{"lzw_tiles_counts_0_II_big", [] { return LibtiffWithZeroCounts({"w8", 2, true, false, 5, false}); }, false},
        ReadBackCase{"tiles_counts_0_MM", [] { return LibtiffWithZeroCounts({"wb", 1, true, false, 1, false}); }, false},
        ReadBackCase{"cloud_optimised_tiles_counts_0_II", [] { return CloudOptimisedTiles(true); }, false},
        ReadBackCase{"cloud_optimised_tiles_counts_0_MM", [] { return CloudOptimisedTiles(false); }, false},
        ReadBackCase{"bilevel_no_photometric_II", [] { return GreyStrip(true, 1, 32, false); }, true},
        ReadBackCase{"bilevel_no_photometric_count_0_MM", [] { return GreyStrip(false, 1, 0, false); }, true},
        ReadBackCase{"g4_no_photometric", [] { return FixtureBytes("nophotometric_g4.tif"); }, true},
        ReadBackCase{"grey_alpha_no_photometric", [] { return FixtureBytes("nophotometric_gray_alpha.tif"); }, false}),
    [](const ::testing::TestParamInfo<ReadBackCase>& i) { return std::string(i.param.Name); });

// A page that the source's size lets the reader take (2000 x 2000 grey
// whose one strip has no data, in a file of 100 KB) but whose copy alone
// would be refused as larger than its data can fill: the read-back check
// refuses the copy, which leaves the page unlinked and the writer going on.
TEST(TiffPageCopy, ACopyThatWouldReadBackOtherwiseIsRefused) {
  for (const bool le : {true, false}) {
    pgtest::TiffBuilder b(le, false);
    // Growing the vector keeps the header already in it and puts the directory behind the padding.
    // The page claims 2000 * 2000 = 4,000,000 bytes of pixels, 40 times the padded size.
    b.Bytes.resize(100000, 0);
    b.SetFirst(b.AddDirectory({b.Ints(tifftag::ImageWidth, tifftype::Long, {2000}),
                               b.Ints(tifftag::ImageLength, tifftype::Long, {2000}),
                               b.Ints(tifftag::BitsPerSample, tifftype::Short, {8}),
                               b.Ints(tifftag::Compression, tifftype::Short, {1}),
                               b.Ints(tifftag::PhotometricInterpretation, tifftype::Short, {1}),
                               b.Ints(tifftag::StripOffsets, tifftype::Long, {0}),
                               b.Ints(tifftag::StripByteCounts, tifftype::Long, {0})}));
    pgtest::TReadResult a;
    pgtest::ReadTiff(b.Bytes, pgtest::TReadOptions{}, a);
    // The source has to be readable, or the refusal below could come from the source and not from
    // the copy.
    ASSERT_TRUE(a.Ok) << a.Reason;
    TPgMemoryStream src(b.Bytes.data(), int64_t(b.Bytes.size()));
    TPgTiffDirectoryIndex index;
    ASSERT_TRUE(index.Build(src));
    TPgMemoryStream out;
    TPgTIFFFileWriter w(out);
    ASSERT_TRUE(w.Begin());
    const TTIFFCopyResult r = w.CopyStoredPage(src, index.Header(), 0, index.PageOffset(0), 0, 1);
    EXPECT_EQ(r.Status, TTIFFCopyStatus::CannotCopy);
    EXPECT_EQ(r.Reason, "the copy would read back with another size for its data");
    // A refusal is not a writer failure: no page is counted, and the same writer must accept the
    // next page.
    EXPECT_EQ(w.Pages(), 0);
    EXPECT_FALSE(w.Failed());
    const std::vector<uint8_t> sound = GreyStrip(le, 8, 256, true);
    TPgMemoryStream other(sound.data(), int64_t(sound.size()));
    // GreyStrip places its directory after the 8-byte header and 256 bytes of pixels, hence offset
    // 264.
    EXPECT_TRUE(w.CopyStoredPage(other, 8 + 256, 0, 1).Copied());
    EXPECT_EQ(w.Pages(), 1);
  }
}

}  // namespace
