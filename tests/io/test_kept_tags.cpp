// The tags an edited page keeps: a page with a tag of every class (texts and
// colorimetry, private and unknown tags, GeoTIFF's keys and georeferencing,
// sample statistics, Photoshop layers, EXIF values the record has no field
// for, a maker note it cannot decode) opened as a document, edited in each
// way an edit can change a page, saved and read back, in both byte orders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "io/document_file.h"
#include "io/page_commands.h"
#include "io/thumblist.h"
#include "tests/tiff/container_fixture.h"
#include "tiff/directory_index.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_types.h"

using namespace pg;
namespace fs = std::filesystem;
using pgtest::FixtureEntry;
using pgtest::TiffBuilder;

namespace {

// What a tag is about, and so which edits make it false.
enum class TKind {
  Kept,      ///< nothing here makes it false
  Geometry,  ///< a new size or a turn
  Samples,   ///< new sample values
  Image,     ///< the image in another form: new values or a new geometry
};

// One row per tag to check. Exif picks which of the two directories the tag is looked up in, and
// Kind is weighed against the flags of a TEditCase to tell whether the tag must survive or be
// gone.
struct TTagCase {
  uint16_t Tag;
  bool Exif;  ///< in the EXIF sub-directory
  TKind Kind;
  const char* Name;
};

constexpr uint16_t kExifIFD = tifftag::ExifIFD;

// Tags that describe the encoding itself (size, strips, Compression, Orientation) have no row,
// since a save may rewrite them; the test looks at Compression and Orientation on their own. Each
// row here needs an entry in TaggedPage.
const TTagCase kTags[] = {
    {tifftag::Software, false, TKind::Kept, "Software"},
    {tifftag::DateTime, false, TKind::Kept, "DateTime"},
    {tifftag::Artist, false, TKind::Kept, "Artist"},
    {tifftag::Make, false, TKind::Kept, "Make"},
    {tifftag::Model, false, TKind::Kept, "Model"},
    {tifftag::Copyright, false, TKind::Kept, "Copyright"},
    {tifftag::HostComputer, false, TKind::Kept, "HostComputer"},
    {tifftag::WhitePoint, false, TKind::Kept, "WhitePoint"},
    {tifftag::PrimaryChromaticities, false, TKind::Kept, "PrimaryChromaticities"},
    {tifftag::XPosition, false, TKind::Kept, "XPosition"},
    {50341, false, TKind::Kept, "PrintIM"},
    {65000, false, TKind::Kept, "a private SLONG"},
    {34735, false, TKind::Kept, "GeoKeyDirectory"},
    {34736, false, TKind::Kept, "GeoDoubleParams"},
    {34737, false, TKind::Kept, "GeoAsciiParams"},
    {33550, false, TKind::Geometry, "ModelPixelScale"},
    {33922, false, TKind::Geometry, "ModelTiepoint"},
    {34264, false, TKind::Geometry, "ModelTransformation"},
    {tifftag::MaxSampleValue, false, TKind::Samples, "MaxSampleValue"},
    {42112, false, TKind::Samples, "GDAL_METADATA"},
    {42113, false, TKind::Samples, "GDAL_NODATA"},
    {tifftag::PhotoshopImageSourceData, false, TKind::Image, "ImageSourceData"},
    {41985, true, TKind::Kept, "CustomRendered"},
    {41991, true, TKind::Kept, "GainControl"},
    {42034, true, TKind::Kept, "LensSpecification"},
    {37500, true, TKind::Kept, "MakerNote"},
    {42016, true, TKind::Kept, "ImageUniqueID"},
};

// A 6 x 4 grey page, uncompressed, with every tag of kTags and Orientation 2.
std::vector<uint8_t> TaggedPage(bool LittleEndian) {
  TiffBuilder b(LittleEndian, false);
  // Taken before the pixels are appended, so it is the offset at which they start; StripOffsets
  // stores it below.
  const size_t strip = b.Bytes.size();
  // 6 x 4 samples of one byte running from 0 to 23 * 10 = 230, the value that MaxSampleValue and
  // the GDAL statistics state. StripByteCounts is the same 24.
  for (int i = 0; i < 24; ++i) b.Bytes.push_back(uint8_t(i * 10));
  // Written ahead of the page's directory, because the page's ExifIFD entry has to hold the offset
  // returned here.
  const uint64_t exif = b.AddDirectory({
      b.Ints(37500, tifftype::Undefined, {'V', 'e', 'n', 'd', 'o', 'r', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
      b.Ints(41985, tifftype::Short, {1}),
      b.Ints(41991, tifftype::Short, {2}),
      b.Ascii(42016, std::string("0123456789abcdef0123456789abcdef") + '\0'),
      b.Rationals(42034, tifftype::Rational, {{18, 1}, {55, 1}, {35, 10}, {56, 10}}),
  });
  // Listed in ascending tag order, as TIFF requires within a directory. A new entry belongs at its
  // sorted place and raises the count of 33 that the test asserts.
  std::vector<FixtureEntry> e = {
      b.Ints(tifftag::ImageWidth, tifftype::Short, {6}),
      b.Ints(tifftag::ImageLength, tifftype::Short, {4}),
      b.Ints(tifftag::BitsPerSample, tifftype::Short, {8}),
      b.Ints(tifftag::Compression, tifftype::Short, {1}),
      b.Ints(tifftag::PhotometricInterpretation, tifftype::Short, {1}),
      b.Ascii(tifftag::Make, std::string("Maker") + '\0'),
      b.Ascii(tifftag::Model, std::string("M-2") + '\0'),
      b.Ints(tifftag::StripOffsets, tifftype::Long, {int64_t(strip)}),
      b.Ints(tifftag::Orientation, tifftype::Short, {2}),
      b.Ints(tifftag::SamplesPerPixel, tifftype::Short, {1}),
      b.Ints(tifftag::RowsPerStrip, tifftype::Short, {4}),
      b.Ints(tifftag::StripByteCounts, tifftype::Long, {24}),
      b.Ints(tifftag::MaxSampleValue, tifftype::Short, {230}),
      b.Rationals(tifftag::XPosition, tifftype::Rational, {{33, 10000}}),
      b.Ascii(tifftag::Software, std::string("scanner 1.0") + '\0'),
      b.Ascii(tifftag::DateTime, std::string("2020:02:03 04:05:06") + '\0'),
      b.Ascii(tifftag::Artist, std::string("archivist") + '\0'),
      b.Ascii(tifftag::HostComputer, std::string("host") + '\0'),
      b.Rationals(tifftag::WhitePoint, tifftype::Rational, {{3127, 10000}, {329, 1000}}),
      b.Rationals(tifftag::PrimaryChromaticities, tifftype::Rational,
                  {{64, 100}, {33, 100}, {3, 10}, {6, 10}, {15, 100}, {6, 100}}),
      b.Ascii(tifftag::Copyright, std::string("(c) archive") + '\0'),
      b.Doubles(33550, {0.5, 0.5, 0}),
      b.Doubles(33922, {0, 0, 0, 440720, 3751320, 0}),
      b.Doubles(34264, {0.5, 0, 0, 440720, 0, -0.5, 0, 3751320, 0, 0, 0, 0, 0, 0, 0, 1}),
      b.Ints(kExifIFD, tifftype::Long, {int64_t(exif)}),
      b.Ints(34735, tifftype::Short, {1, 1, 0, 1, 1024, 0, 1, 1}),
      b.Doubles(34736, {6378137.0}),
      b.Ascii(34737, std::string("WGS 84|") + '\0'),
      b.Ints(tifftag::PhotoshopImageSourceData, tifftype::Undefined, {'A', 'd', 'o', 'b', 'e', ' ', 'P', 'h'}),
      b.Ascii(42112, std::string("<GDALMetadata><Item name=\"STATISTICS_MAXIMUM\">230</Item></GDALMetadata>") + '\0'),
      b.Ascii(42113, std::string("255") + '\0'),
      b.Ints(50341, tifftype::Undefined, {'P', 'r', 'i', 'n', 't', 'I', 'M', 0, '0', '3', '0', '0'}),
      b.Ints(65000, tifftype::SLong, {-7, 70000}),
  };
  b.SetFirst(b.AddDirectory(e));
  return b.Bytes;
}

// One stored entry in two readings: Bytes for exact comparison, and Values for rationals and for
// single numbers such as Compression.
struct TEntry {
  uint16_t Type = 0;
  int64_t Count = 0;
  std::vector<uint8_t> Bytes;
  std::vector<double> Values;
};

// The page's entries and its EXIF sub-directory's, as stored.
struct TDirectories {
  std::map<uint16_t, TEntry> Page, Exif;
};

// Keyed by tag number, so a tag stored twice would leave one entry and show up as a lower count.
std::map<uint16_t, TEntry> EntriesOf(const TPgTIFFIFDReader& R) {
  std::map<uint16_t, TEntry> out;
  for (int32_t i = 0; i < R.NumTags(); ++i) {
    const TBigTIFFTAG& t = R.GetTag(i);
    out[t.IdTag] = {t.DataType, t.DataNum, R.ReadRawDataAsArrayOfByte(t.IdTag), R.ReadArrayDoubles(t.IdTag)};
  }
  return out;
}

// On failure the maps stay empty instead of an error being raised, so callers must check that Page
// has entries before relying on it. A file with more or fewer than one page counts as a failure
// too.
TDirectories ReadDirectories(const std::string& File) {
  std::ifstream in(File, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TPgMemoryStream s(bytes.data(), int64_t(bytes.size()));
  TDirectories d;
  TPgTiffDirectoryIndex index;
  if (!index.Build(s) || index.PageCount() != 1) return d;
  TPgTIFFIFDReader page = index.Reader(s);
  if (!page.LoadDirectory(index.PageOffset(0))) return d;
  d.Page = EntriesOf(page);
  // A second reader, so that loading the sub-directory leaves the page's directory loaded in the
  // first. Without a positive ExifIFD offset, Exif stays empty.
  TPgTIFFIFDReader exif = index.Reader(s);
  if (const int64_t at = page.ReadIFDOffset(kExifIFD); at > 0 && exif.LoadDirectory(at)) d.Exif = EntriesOf(exif);
  return d;
}

// One way to change the page. Geometry and Pixels decide which kinds of tag the test expects to
// lose; Edit returns false when the change could not be made, which stops the test. Edit is a
// plain function pointer, so the lambdas in kEdits cannot capture anything.
struct TEditCase {
  const char* Name;
  bool Geometry, Pixels;  ///< what the edit changes besides the compression
  bool (*Edit)(TPgThumbList& Doc);
  int Orientation;  ///< stored afterwards
  int Compression;  ///< stored afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// rather than the raw bytes of the struct. It has to stay in the namespace of TEditCase.
void PrintTo(const TEditCase& C, std::ostream* Os) { *Os << C.Name; }

// Runs F through PgEditedFrame on frame 0 and puts the resulting frame in its place. If no frame
// comes back, the document's frame is not exchanged and the edit reports failure.
bool Edit(TPgThumbList& Doc, const std::function<bool(TPgBitmap&, TIOParams&)>& F) {
  TPgFrame f = PgEditedFrame(Doc.Frames(), 0, F);
  if (!f) return false;
  Doc.ExchangeFrame(0, std::move(f));
  return true;
}

const TEditCase kEdits[] = {
    {"none", false, false, [](TPgThumbList&) { return true; }, 2, 1},  // copied as stored
    {"lzw", false, false,
     [](TPgThumbList& Doc) {
       // Only the parameters change, in place and without a new frame, so neither flag is set and
       // every tag in kTags is expected back. The 5 below is TIFF's code for LZW, as 8 is for
       // Deflate in the next case.
       PgSetPageCompression(*Doc.Frames().GetParams(0), ioTIFF_LZW);
       return true;
     },
     2, 5},
    {"deflate", false, false,
     [](TPgThumbList& Doc) {
       PgSetPageCompression(*Doc.Frames().GetParams(0), ioTIFF_DEFLATE);
       return true;
     },
     2, 8},
    {"rotate", true, false,
     [](TPgThumbList& Doc) {
       // The page is mirrored left to right (Orientation 2). Turning its pixels by a quarter makes
       // that a top-to-bottom mirror, hence the 4 expected below. Sample values only move, so the
       // Samples tags stay.
       return Edit(Doc, [](TPgBitmap& I, TIOParams& P) {
         PgRotatePage(I, P, 1);
         return true;
       });
     },
     4, 1},
    {"rotate4", true, false,
     [](TPgThumbList& Doc) {
       return Edit(Doc, [](TPgBitmap& I, TIOParams& P) {
         // Orientation goes 2, 4, 2, 4, 2 and ends where it began. The case is still marked as a
         // geometry change: within one edit the georeferencing and the Photoshop data are expected
         // to be dropped even though the turns cancel out.
         for (int k = 0; k < 4; ++k) PgRotatePage(I, P, 1);
         return true;
       });
     },
     2, 1},
    {"resample", true, true,
     [](TPgThumbList& Doc) {
       // Twice the size in both directions, 6 x 4 to 12 x 8. With both flags set, only the tags of
       // kind Kept may remain.
       return Edit(Doc, [](TPgBitmap& I, TIOParams& P) { return PgResamplePage(I, P, 12, 8, rfNone); });
     },
     2, 1},
    {"depth1", false, true,
     [](TPgThumbList& Doc) {
       return Edit(Doc, [](TPgBitmap& I, TIOParams& P) {
         // The opposite of a rotation: the size stays, so the georeferencing must survive, while
         // 230 as the largest sample no longer holds for a one-bit page.
         return PgSetPageDepth(I, P, TPgPageDepth::Bits1, pgThreshold);
       });
     },
     2, 1},
};

// The bool is the byte order of the source file, true for little-endian.
class KeptTags : public testing::TestWithParam<std::tuple<TEditCase, bool>> {};

TEST_P(KeptTags, AnEditKeepsEveryTagItLeavesTrue) {
  const auto& [edit, le] = GetParam();
  // The process id keeps test programs that run at the same time apart. Cases within one process
  // reuse the same two names.
  const std::string dir = fs::temp_directory_path().string() + "/pg-kept-" + std::to_string(::getpid()) + "-";
  const std::string in = dir + "in.tif", out = dir + "out.tif";
  {
    const std::vector<uint8_t> page = TaggedPage(le);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is read back.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
  }
  const TDirectories source = ReadDirectories(in);
  // The 22 rows of kTags outside EXIF plus 11 entries that describe the encoding or point to the
  // EXIF directory. A mismatch means the fixture or the reader is off, before any edit is judged.
  ASSERT_EQ(source.Page.size(), 33u);
  ASSERT_EQ(source.Exif.size(), 5u);
  TPgThumbList doc;
  std::string reason;
  ASSERT_TRUE(PgOpenDocument(doc, in, reason)) << reason;
  ASSERT_TRUE(edit.Edit(doc));
  ASSERT_TRUE(PgSaveDocument(doc, out, reason)) << reason;
  const TDirectories saved = ReadDirectories(out);
  ASSERT_FALSE(saved.Page.empty());
  ASSERT_EQ(saved.Page.count(tifftag::Compression), 1u);
  EXPECT_EQ(saved.Page.at(tifftag::Compression).Values, std::vector<double>{double(edit.Compression)});
  for (const TTagCase& t : kTags) {
    SCOPED_TRACE(t.Name);
    // A tag is expected back only if the edit changes nothing it depends on. For "rotate"
    // (Geometry set, Pixels not) MaxSampleValue stays while ModelPixelScale and ImageSourceData
    // go; for "depth1" ModelPixelScale stays and the other two go.
    const bool kept = t.Kind == TKind::Kept || (t.Kind == TKind::Geometry && !edit.Geometry) ||
                      (t.Kind == TKind::Samples && !edit.Pixels) ||
                      (t.Kind == TKind::Image && !edit.Geometry && !edit.Pixels);
    const auto& from = t.Exif ? source.Exif : source.Page;
    const auto& to = t.Exif ? saved.Exif : saved.Page;
    ASSERT_EQ(from.count(t.Tag), 1u);
    // Checks both directions: a tag that became false must be absent, not merely allowed to be.
    ASSERT_EQ(to.count(t.Tag), kept ? 1u : 0u);
    if (!kept) continue;
    const TEntry& a = from.at(t.Tag);
    const TEntry& b = to.at(t.Tag);
    EXPECT_EQ(b.Type, a.Type);
    EXPECT_EQ(b.Count, a.Count);
    // The same number can be written as different fractions, 3/10 or 30/100, so rationals are
    // compared by value with a small tolerance. All other types must match byte for byte.
    if (a.Type == tifftype::Rational) {
      ASSERT_EQ(b.Values.size(), a.Values.size());
      for (size_t k = 0; k < a.Values.size(); ++k) EXPECT_NEAR(b.Values[k], a.Values[k], 1e-9);
    } else {
      EXPECT_EQ(b.Bytes, a.Bytes);
    }
  }
  // Asserted first because at() throws when the tag is missing.
  ASSERT_EQ(saved.Page.count(tifftag::Orientation), 1u);
  EXPECT_EQ(saved.Page.at(tifftag::Orientation).Values, std::vector<double>{double(edit.Orientation)});
  fs::remove(in);
  fs::remove(out);
}

// Seven edits in two byte orders make 14 tests, named like rotate4_II or depth1_MM. The names must
// stay unique, so each edit needs a Name of its own made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Edits, KeptTags, testing::Combine(testing::ValuesIn(kEdits), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<TEditCase, bool>>& i) {
                           return std::string(std::get<0>(i.param).Name) + (std::get<1>(i.param) ? "_II" : "_MM");
                         });

}  // namespace
