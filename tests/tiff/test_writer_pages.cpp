// Pages of a file: multi-page files built by insertion, page deletion, the
// layout of what the writer emits, the strip plan, and what a short write,
// an abort or a damaged file leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/exception.h"
#include "tests/tiff/reader_test_util.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_writer.h"
#include "tests/support/test_streams.h"

using namespace pg;
using namespace wtest;

namespace {

// Builds small TIFF files in memory with the writer, changes them by insertion, deletion or a
// forced failure, and checks what is left by walking the directory chain and decoding the pixels.
// A test page is an image with its write parameters, and its width serves as its identity, so a
// list of widths tells which pages remain and in what order. Multi-page fixtures come from
// repeated writes to one stream, which must be rewound before every write. Where libtiff is
// available, several results are also read through it as a second opinion.
struct TPage {
  std::unique_ptr<TPgBitmap> Image;
  TIOParams Params;
};

// Pages told apart by their widths.
TPage Page(int W, TPgPixelFormat F = pg24RGB, TIOTIFFCompression C = ioTIFF_LZW) {
  // The width also seeds the pixel content, so two pages of different width differ in more than
  // size. The height is 7 throughout; tests that need more rows replace the image afterwards.
  TPage p;
  p.Image = MakeImage(F, W, 7, uint32_t(W));
  p.Params = ParamsFor(F, C);
  return p;
}

// Lists the pages in chain order, not in the order they lie in the file, which is what makes it
// fit to check insertions.
std::vector<uint32_t> Widths(const std::vector<uint8_t>& Bytes) {
  std::vector<uint32_t> w;
  for (const TPageInfo& p : WalkPages(Bytes)) w.push_back(p.Values(Bytes, tifftag::ImageWidth).at(0));
  return w;
}

// The way the multi-page save calls the writer: the stream rewound, page n
// inserted at n.
std::vector<uint8_t> SaveAll(std::vector<TPage>& Pages, std::vector<int32_t>* Results = nullptr) {
  // One stream and one abort flag serve all the pages. The second argument of the write is false
  // for page 0, which starts a new file, and true from page 1 on, which adds to the pages already
  // there. The results are the page counts after each write, so three pages give 1, 2, 3.
  TPgMemoryStream s;
  bool aborted = false;
  TProgressRec progress(nullptr, nullptr, &aborted);
  for (size_t n = 0; n < Pages.size(); ++n) {
    s.Seek(0);
    Pages[n].Params.SetImageIndex(int(n));
    const int32_t r = WriteTIFFPage(s, n > 0, Pages[n].Image.get(), progress, Pages[n].Params);
    if (Results) Results->push_back(r);
  }
  // Checked once after the loop, since no code here resets the flag between pages.
  EXPECT_FALSE(aborted);
  return s.Bytes();
}

// Compares samples in the bitmap's own format, so palette and one-bit pages are covered as well as
// RGB. The ASSERT macros leave only this helper: a calling test goes on with its next check after
// a failure here.
void ExpectPageDecodes(const std::vector<uint8_t>& Bytes, int Index, const TPgBitmap& Source) {
  TOurRead r;
  ReadOurs(Bytes, Index, r);
  ASSERT_TRUE(r.Ok) << "page " << Index;
  ASSERT_EQ(r.Bitmap.Width(), Source.Width());
  for (int y = 0; y < Source.Height(); ++y)
    for (int x = 0; x < Source.Width(); ++x)
      ASSERT_EQ(SourcePixel(r.Bitmap, x, y), SourcePixel(Source, x, y)) << "page " << Index << " at " << x << "," << y;
}

#ifdef PG_HAVE_LIBTIFF
// Opening the file already places libtiff on the first directory, hence the do-while: the width is
// taken before moving on. Each page must also decode to RGBA. A file that cannot be opened yields
// an empty list, which then fails the caller's comparison.
std::vector<uint32_t> LibtiffWidths(const std::vector<uint8_t>& Bytes) {
  TLibtiff lt(Bytes);
  std::vector<uint32_t> w;
  if (lt.Tif() == nullptr) return w;
  do {
    w.push_back(lt.Width());
    EXPECT_FALSE(lt.RGBA().empty());
  } while (TIFFReadDirectory(lt.Tif()));
  return w;
}
#endif

// ---- Multi-page files --------------------------------------------------------------

TEST(TiffWriterPages, MultiPageSaveLinksEveryPageBehindThePagesWritten) {
  // Each page has another pixel format and compression, so a mix-up of parameters between pages
  // would show when they are decoded.
  std::vector<TPage> pages;
  pages.push_back(Page(11));
  pages.push_back(Page(12, pg1g, ioTIFF_G4FAX));
  pages.push_back(Page(13, pg8p, ioTIFF_PACKBITS));
  std::vector<int32_t> results;
  const auto bytes = SaveAll(pages, &results);
  EXPECT_EQ(results, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Widths(bytes), (std::vector<uint32_t>{11, 12, 13}));
  const auto walk = WalkPages(bytes);
  // The link to the next directory follows the 2-byte entry count and the 12-byte entries: with 10
  // entries it lies 122 bytes after the directory's start. Zero there ends the chain.
  EXPECT_EQ(LoadU32(bytes.data() + walk.back().Offset + 2 + 12 * walk.back().Entries.size(), true), 0u);
  for (int i = 0; i < 3; ++i) ExpectPageDecodes(bytes, i, *pages[size_t(i)].Image);
#ifdef PG_HAVE_LIBTIFF
  EXPECT_EQ(LibtiffWidths(bytes), (std::vector<uint32_t>{11, 12, 13}));
#endif
}

// The index asked for and the widths expected in chain order afterwards; 20 is the inserted page,
// 11 and 12 are the two already there.
struct TInsertCase {
  int Index;
  std::vector<uint32_t> Order;
};

class TiffWriterInsert : public testing::TestWithParam<TInsertCase> {};

// Starts from a two-page file and inserts a one-bit page between or around pages of other formats.
TEST_P(TiffWriterInsert, PageLandsAtItsIndexAndTheOthersKeepTheirOrder) {
  std::vector<TPage> pages;
  pages.push_back(Page(11));
  pages.push_back(Page(12, pg8g, ioTIFF_ZIP));
  const auto two = SaveAll(pages);
  TPage extra = Page(20, pg1g, ioTIFF_G3FAX2D);
  TWriteResult r = Insert(two, extra.Image.get(), extra.Params, GetParam().Index);
  EXPECT_EQ(r.Pages, 3);
  EXPECT_FALSE(r.Aborted);
  // The pages already there are not moved: the new page is appended and
  // only the one link field that now names it changes.
  size_t changed = 0;
  // A link is a 32-bit offset, so at most four bytes of the old file may differ, and fewer if old
  // and new offset share bytes. For index 0 it is the header's link to the first directory, for
  // index 1 page 0's next link, and for an append the zero that ended the chain.
  for (size_t i = 0; i < two.size(); ++i) changed += two[i] != r.Bytes[i];
  EXPECT_LE(changed, 4u);
  EXPECT_EQ(Widths(r.Bytes), GetParam().Order);
#ifdef PG_HAVE_LIBTIFF
  EXPECT_EQ(LibtiffWidths(r.Bytes), GetParam().Order);
#endif
  const auto& order = GetParam().Order;
  for (int i = 0; i < 3; ++i) {
    const uint32_t w = order[size_t(i)];
    // Widths map back to their sources: 20 is the inserted page, 11 gives pages[0] and 12 gives
    // pages[1].
    ExpectPageDecodes(r.Bytes, i, w == 20 ? *extra.Image : *pages[w - 11].Image);
  }
}

// With two pages present, index 2 is the plain append. An index past the end (7) and a negative
// one (-1) must append too.
INSTANTIATE_TEST_SUITE_P(Positions, TiffWriterInsert,
                         testing::Values(TInsertCase{0, {20, 11, 12}}, TInsertCase{1, {11, 20, 12}},
                                         TInsertCase{2, {11, 12, 20}}, TInsertCase{7, {11, 12, 20}},
                                         TInsertCase{-1, {11, 12, 20}}));

// The four inputs are a big-endian file, a BigTIFF file, an empty stream and a header cut off
// after four bytes. Each must give a page count of 0, set the abort flag and keep its bytes
// exactly.
TEST(TiffWriterInsert, FilesThatCannotTakeAPageAreLeftAlone) {
  pgtest::TTiffBuilder be;
  be.BigEndian = true;
  be.Pages.push_back(pgtest::SimplePage(2, 2, 8, 1, 1, {1, 2, 3, 4}));
  pgtest::TTiffBuilder big;
  big.BigTIFF = true;
  big.Pages = be.Pages;
  const std::vector<uint8_t> files[] = {be.Build(), big.Build(), {}, {'I', 'I', 42, 0}};
  for (const auto& f : files) {
    TPage extra = Page(5);
    TWriteResult r = Insert(f, extra.Image.get(), extra.Params, 0);
    EXPECT_EQ(r.Pages, 0);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Bytes, f);
  }
}

// A chain that returns to an earlier page must neither hang the insertion nor be counted twice.
TEST(TiffWriterInsert, LoopingChainEndsWhereItComesRound) {
  std::vector<TPage> pages;
  pages.push_back(Page(11));
  pages.push_back(Page(12));
  auto bytes = SaveAll(pages);
  const auto walk = WalkPages(bytes);
  // Page 1's next offset points back at page 0.
  StoreU32(bytes.data() + walk[1].Offset + 2 + 12 * walk[1].Entries.size(), walk[0].Offset, true);
  TPage extra = Page(20);
  // Index 9 forces a walk to the end of the chain. It must stop after two pages, and the link that
  // looped back must now name the new page, giving 11, 12, 20.
  TWriteResult r = Insert(bytes, extra.Image.get(), extra.Params, 9);
  EXPECT_EQ(r.Pages, 3);
  EXPECT_EQ(Widths(r.Bytes), (std::vector<uint32_t>{11, 12, 20}));
}

// ---- Faults ------------------------------------------------------------------------

TEST(TiffWriterFaults, ShortWriteOfANewFileLeavesNoDirectory) {
  // A full write is measured first so that the limits can be placed relative to it: inside the
  // 8-byte header, one byte past it, midway, and down to a single byte short of the end.
  TPage p = Page(59, pg24RGB, ioTIFF_LZW);
  p.Params.TIFF_ImageDescription = "a page";
  const size_t full = WriteNew(p.Image.get(), p.Params).Bytes.size();
  for (int64_t limit : {int64_t(4), int64_t(9), int64_t(40), int64_t(full / 2), int64_t(full - 20), int64_t(full - 1)}) {
    pgtest::TShortStream s(limit);
    bool aborted = false;
    TProgressRec progress(nullptr, nullptr, &aborted);
    // A fresh copy for each limit, so that nothing the writer may change in the parameters carries
    // over to the next round.
    TIOParams params = p.Params;
    EXPECT_EQ(WriteTIFFPage(s, false, p.Image.get(), progress, params), 0) << limit;
    EXPECT_TRUE(aborted) << limit;
    // Even with just the last byte missing, no page may be reachable from the header.
    EXPECT_TRUE(WalkPages(s.Bytes()).empty()) << limit;
  }
}

// Inserting at index 0 is the telling case, since success would change the link in the header, at
// the very start of the existing file.
TEST(TiffWriterFaults, ShortWriteOfAnInsertLeavesTheChainUntouched) {
  std::vector<TPage> pages;
  pages.push_back(Page(11));
  pages.push_back(Page(12));
  const auto two = SaveAll(pages);
  TPage extra = Page(30, pg1g, ioTIFF_G4FAX);
  const size_t full = Insert(two, extra.Image.get(), extra.Params, 0).Bytes.size();
  // All limits lie above the old file's size and below the finished size, so the old pages fit and
  // the failure falls within the new page.
  for (size_t limit : {two.size() + 1, two.size() + 30, (two.size() + full) / 2, full - 1}) {
    pgtest::TShortStream s{int64_t(limit)};
    s.Write(two.data(), int64_t(two.size()));
    s.Seek(0);
    bool aborted = false;
    TProgressRec progress(nullptr, nullptr, &aborted);
    extra.Params.SetImageIndex(0);
    EXPECT_EQ(WriteTIFFPage(s, true, extra.Image.get(), progress, extra.Params), 0) << limit;
    EXPECT_TRUE(aborted);
    // Only the old length is compared: bytes of the unfinished page may stay behind it, as long as
    // no link leads to them.
    EXPECT_TRUE(std::equal(two.begin(), two.end(), s.Bytes().begin())) << limit;
    EXPECT_EQ(Widths(s.Bytes()), (std::vector<uint32_t>{11, 12})) << limit;
  }
}

TEST(TiffWriterFaults, ProgressCallbackCanStopThePage) {
  TPage p = Page(40, pg8g, ioTIFF_UNCOMPRESSED);
  // Replaces the 7-row image by one of 100 rows, so that a percent of progress corresponds to one
  // row and the stop falls well inside the page.
  p.Image = MakeImage(pg8g, 40, 100);
  TPgMemoryStream s;
  bool aborted = false;
  int calls = 0;
  // The callback sets the same flag that the progress record points to, and that is how the writer
  // learns of the stop. Once set, the flag stays set on later calls.
  TProgressRec progress([&](void*, int percent) { ++calls, aborted = aborted || percent >= 50; }, nullptr, &aborted);
  EXPECT_EQ(WriteTIFFPage(s, false, p.Image.get(), progress, p.Params), 0);
  EXPECT_TRUE(aborted);
  EXPECT_GE(calls, 50);
  EXPECT_TRUE(WalkPages(s.Bytes()).empty());
  // The rows after the stop were not written.
  EXPECT_LT(s.Size(), 40 * 100);
}

// A bitmap without pixels must be turned down before the first byte, so that not even a header is
// left in the stream.
TEST(TiffWriterFaults, EmptyBitmapIsRefusedWithoutWriting) {
  TPgBitmap empty;
  TIOParams p;
  TWriteResult r = WriteNew(&empty, p);
  EXPECT_EQ(r.Pages, 0);
  EXPECT_TRUE(r.Aborted);
  EXPECT_TRUE(r.Bytes.empty());
}

// ---- Layout ------------------------------------------------------------------------

TEST(TiffWriterLayout, DirectoriesAndValuesAtEvenOffsetsStripsRightAfterTheValues) {
  // Three pages in one file check the alignment for appended directories too, where the previous
  // page's data may end at an odd offset.
  std::vector<TPage> pages;
  pages.push_back(Page(59, pg24RGB, ioTIFF_PACKBITS));
  pages.push_back(Page(31, pg24RGB, ioTIFF_LZW));
  pages.push_back(Page(17, pg8p, ioTIFF_UNCOMPRESSED));
  for (TPage& p : pages) {
    p.Params.TIFF_ImageDescription = "odd";    // inline
    p.Params.TIFF_DocumentName = "name";       // 5 bytes: the strip starts at an odd offset
    p.Params.TIFF_PageName = "page name";
    p.Params.TIFF_XPos = 3;
    p.Params.TIFF_StripCount = 3;
  }
  const auto bytes = SaveAll(pages);
  const auto walk = WalkPages(bytes);
  ASSERT_EQ(walk.size(), 3u);
  for (const TPageInfo& pg : walk) {
    EXPECT_EQ(pg.Offset % 2, 0u);
    const uint32_t strip = pg.Values(bytes, tifftag::StripOffsets).at(0);
    uint32_t before = 0;
    // Finds the end of the last value stored in front of the first strip. Values of up to four
    // bytes sit in the entry itself, so their field is no offset and is skipped; values placed
    // behind the strip's start do not count either.
    for (const TEntryInfo& e : pg.Entries) {
      const uint64_t len = uint64_t(e.Count) * TIFFTypeSize(e.Type);
      if (len <= 4) continue;
      EXPECT_EQ(e.Value % 2, 0u) << "tag " << e.Tag;
      if (e.Value < strip) before = std::max(before, uint32_t(e.Value + len));
    }
    EXPECT_EQ(strip, before);
  }
  // An odd start on page 0 shows that strips are not padded to even offsets; with an even one the
  // equality above could hold even if padding were applied.
  EXPECT_EQ(walk[0].Values(bytes, tifftag::StripOffsets).at(0) % 2, 1u);
}

// The count is a wish: rows per strip is the height divided by the count, rounded down, with the
// count held between 1 and the height. Height 10 and count 3 give 3 rows and so 4 strips, the last
// of one row; count 50 acts as 10, and 0 or -4 as a single strip.
TEST(TiffWriterLayout, StripPlanFollowsTheStripCountWithinTheHeight) {
  struct TCase {
    int Count, Height;
    uint32_t Rows, Strips;
  } cases[] = {{3, 10, 3, 4}, {50, 10, 1, 10}, {-4, 10, 10, 1}, {0, 10, 10, 1}, {1, 1, 1, 1}, {10, 10, 1, 10}};
  for (const TCase& c : cases) {
    auto img = MakeImage(pg8g, 13, c.Height);
    TIOParams p = ParamsFor(pg8g, ioTIFF_PACKBITS);
    p.TIFF_StripCount = c.Count;
    TWriteResult r = WriteNew(img.get(), p);
    const auto pg = WalkPages(r.Bytes).at(0);
    EXPECT_EQ(pg.Values(r.Bytes, tifftag::RowsPerStrip), std::vector<uint32_t>{c.Rows}) << c.Count;
    EXPECT_EQ(pg.Values(r.Bytes, tifftag::StripOffsets).size(), c.Strips) << c.Count;
    ExpectPageDecodes(r.Bytes, 0, *img);
  }
}

TEST(TiffWriterLayout, DeflatePageIsOneStripAtTheLevelAsked) {
  // The zlib header's level field: 0 fastest, 2 default, 3 maximum.
  const int levels[][2] = {{0, 0}, {1, 2}, {2, 3}, {7, 2}, {-1, 2}};
  // Each pair is the level asked for and the level field expected. Values outside the known
  // settings, here 7 and -1, must fall back to the default, 2.
  for (const auto& l : levels) {
    auto img = MakeImage(pg24RGB, 64, 300);
    TIOParams p = ParamsFor(pg24RGB, ioTIFF_ZIP);
    p.TIFF_ZIPCompression = l[0];
    TWriteResult r = WriteNew(img.get(), p);
    const auto pg = WalkPages(r.Bytes).at(0);
    EXPECT_EQ(pg.Values(r.Bytes, tifftag::Compression), std::vector<uint32_t>{32946});
    EXPECT_EQ(pg.Values(r.Bytes, tifftag::RowsPerStrip), std::vector<uint32_t>{300});
    const auto offsets = pg.Values(r.Bytes, tifftag::StripOffsets);
    ASSERT_EQ(offsets.size(), 1u);
    // The level field is the top two bits of the stream's second byte: 0x9C shifted right by 6
    // gives 2, and 0xDA gives 3.
    EXPECT_EQ(r.Bytes[offsets[0] + 1] >> 6, l[1]) << l[0];
  }
}

// ---- Page deletion -------------------------------------------------------------------

// End of the last byte any page of the file uses.
size_t DataEnd(const std::vector<uint8_t>& Bytes) {
  // Starts behind the 8-byte header, then takes the furthest end among directories (count, entries
  // and next link), values too long for their entry, and strips. EXIF and GPS directories are not
  // followed, so the result suits pages without them.
  size_t end = 8;
  for (const TPageInfo& p : WalkPages(Bytes)) {
    end = std::max(end, size_t(p.Offset) + 2 + 12 * p.Entries.size() + 4);
    for (const TEntryInfo& e : p.Entries) {
      const uint64_t len = uint64_t(e.Count) * TIFFTypeSize(e.Type);
      if (len > 4) end = std::max(end, size_t(e.Value + len));
    }
    const auto off = p.Values(Bytes, tifftag::StripOffsets), cnt = p.Values(Bytes, tifftag::StripByteCounts);
    for (size_t i = 0; i < off.size() && i < cnt.size(); ++i) end = std::max(end, size_t(off[i]) + cnt[i]);
  }
  return end;
}

// Runs the deletion on a stream and replaces Bytes with what the stream holds afterwards, even if
// nothing was deleted. Returns the number of pages left, or 0 for data that is not a TIFF.
int32_t Delete(std::vector<uint8_t>& Bytes, std::vector<int32_t> Indices) {
  TPgMemoryStream s;
  s.Write(Bytes.data(), int64_t(Bytes.size()));
  s.Seek(0);
  const int32_t kept = DeleteTIFFPages(s, Indices);
  Bytes = s.Bytes();
  return kept;
}

TEST(TiffWriterDelete, RemainingPagesDecodeAsBeforeAndNothingFollowsThem) {
  std::vector<TPage> pages;
  pages.push_back(Page(11, pg24RGB, ioTIFF_LZW));
  pages.push_back(Page(12, pg1g, ioTIFF_G4FAX));
  pages.push_back(Page(13, pg8p, ioTIFF_PACKBITS));
  // At 7 rows a count of 3 means strips of 2, 2, 2 and 1 rows, so moving this page means rewriting
  // a whole array of offsets.
  pages[2].Params.TIFF_StripCount = 3;
  auto bytes = SaveAll(pages);
  const size_t before = bytes.size();
  EXPECT_EQ(Delete(bytes, {1}), 2);
  EXPECT_LT(bytes.size(), before);
  EXPECT_EQ(Widths(bytes), (std::vector<uint32_t>{11, 13}));
  // Equality means the stream was cut right behind the last byte in use, with no remains of the
  // old file.
  EXPECT_EQ(bytes.size(), DataEnd(bytes));
  ExpectPageDecodes(bytes, 0, *pages[0].Image);
  ExpectPageDecodes(bytes, 1, *pages[2].Image);
  for (const TPageInfo& p : WalkPages(bytes)) EXPECT_EQ(p.Offset % 2, 0u);
#ifdef PG_HAVE_LIBTIFF
  EXPECT_EQ(LibtiffWidths(bytes), (std::vector<uint32_t>{11, 13}));
#endif
}

TEST(TiffWriterDelete, IndicesInAnyOrderAndPastTheEnd) {
  std::vector<TPage> pages;
  for (int w : {11, 12, 13, 14}) pages.push_back(Page(w));
  auto bytes = SaveAll(pages);
  // Indices refer to the numbering before the deletion. Of four pages, 9 is ignored and the
  // repeated 2 counts once, so the pages of width 11 and 13 go.
  EXPECT_EQ(Delete(bytes, {9, 2, 0, 2}), 2);
  EXPECT_EQ(Widths(bytes), (std::vector<uint32_t>{12, 14}));
  // An empty list must keep both pages and still report their number.
  EXPECT_EQ(Delete(bytes, {}), 2);
  EXPECT_EQ(Widths(bytes), (std::vector<uint32_t>{12, 14}));
}

// EXIF, GPS and interoperability data lie in directories of their own, reached through offsets in
// their parent. Removing page 0 moves page 1, so those offsets and the ones to their values must
// be adjusted, or the fields would read back wrong or missing.
TEST(TiffWriterDelete, SubDirectoriesMoveWithTheirPage) {
  std::vector<TPage> pages;
  pages.push_back(Page(11));
  pages.push_back(Page(12));
  TIOParams& e = pages[1].Params;
  e.EXIF_HasEXIFData = true;
  e.EXIF_DateTimeOriginal = "2024:05:06 07:08:09";
  e.EXIF_ExposureTime = 0.125;
  e.EXIF_Tags = {33434};
  e.EXIF_GPSVersionID = "2.2.0.0";
  e.EXIF_GPSLatitudeRef = "N";
  e.EXIF_GPSLatitudeDegrees = 48;
  e.EXIF_InteropIndex = "R98";
  auto bytes = SaveAll(pages);
  EXPECT_EQ(Delete(bytes, {0}), 1);
  TOurRead r;
  ReadOurs(bytes, 0, r);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Params.EXIF_DateTimeOriginal, "2024:05:06 07:08:09");
  EXPECT_DOUBLE_EQ(r.Params.EXIF_ExposureTime, 0.125);
  EXPECT_EQ(r.Params.EXIF_GPSLatitudeRef, "N");
  EXPECT_DOUBLE_EQ(r.Params.EXIF_GPSLatitudeDegrees, 48);
  EXPECT_EQ(r.Params.EXIF_InteropIndex, "R98");
  ExpectPageDecodes(bytes, 0, *pages[1].Image);
}

// Insertion refuses big-endian files, but deletion must handle them in their own byte order.
TEST(TiffWriterDelete, BigEndianFilesKeepTheirByteOrder) {
  pgtest::TTiffBuilder be;
  be.BigEndian = true;
  be.Pages.push_back(pgtest::SimplePage(2, 2, 8, 1, 1, {1, 2, 3, 4}));
  be.Pages.push_back(pgtest::SimplePage(3, 1, 16, 1, 1, {0, 9, 1, 8, 2, 7}));
  auto bytes = be.Build();
  EXPECT_EQ(Delete(bytes, {0}), 1);
  EXPECT_EQ(bytes[0], 'M');
  TOurRead r;
  ReadOurs(bytes, 0, r);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Pages, 1);
  ASSERT_EQ(r.Bitmap.PixelFormat(), pg16g);
  // The last sample is stored as the bytes 2, 7. Read as big-endian it is 0x0207; had the order of
  // the header changed without the samples, it would read 0x0702.
  EXPECT_EQ(r.Bitmap.Pixels_pg16g(2, 0), 0x0207);
}

TEST(TiffWriterDelete, ShortOffsetThatCannotHoldItsNewPlaceBecomesLong) {
  // Page 0 holds a large strip, page 1 a SHORT strip offset: copied after
  // page 0's strip, page 1's strip lies beyond 65535.
  pgtest::TTiffBuilder b;
  // 1000 * 70 = 70000 bytes, enough by itself to push anything stored after it beyond what a
  // 16-bit offset can hold.
  b.Pages.push_back(pgtest::SimplePage(1000, 70, 8, 1, 1, std::vector<uint8_t>(70000, 5)));
  pgtest::TPageSpec small = pgtest::SimplePage(1, 1, 8, 1, 1, {});
  // The strip of the small page is one byte at offset 0, that is the first byte of the file
  // header, which makes its content easy to recognise after the move.
  small.Tags.push_back(pgtest::Short(273, {0}));
  small.Tags.push_back(pgtest::Long(279, {1}));
  b.Pages.push_back(small);
  auto bytes = b.Build();
  // Index 7 names no page, so both are kept, yet the file is still laid out anew, which is what
  // moves the small strip.
  EXPECT_EQ(Delete(bytes, {7}), 2);
  const auto pages = WalkPages(bytes);
  ASSERT_EQ(pages.size(), 2u);
  const TEntryInfo* offsets = pages[1].Find(tifftag::StripOffsets);
  ASSERT_NE(offsets, nullptr);
  EXPECT_EQ(offsets->Type, tifftype::Long);
  const auto off = pages[1].Values(bytes, tifftag::StripOffsets);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_GT(off[0], 65535u);
  ASSERT_LT(off[0], bytes.size());
  EXPECT_EQ(bytes[off[0]], 'I');  // the strip's byte: the first of the source
}

// Kept pages are stored as they were: the strip bytes and every tag apart
// from offsets, PageNumber renumbered for the pages left.
TEST(TiffWriterDelete, KeptPagesKeepTheirStoredFormAndGetTheirNumbers) {
  std::vector<TPage> pages;
  for (int w : {11, 12, 13}) {
    pages.push_back(Page(w, pg24RGB, ioTIFF_LZW));
    // The pages are numbered 0, 1, 2 of 3. After page 0 is deleted the others must read 0 of 2 and
    // 1 of 2.
    pages.back().Params.TIFF_PageNumber = w - 11;
    pages.back().Params.TIFF_PageCount = 3;
    pages.back().Params.TIFF_PageName = "page " + std::to_string(w);
  }
  auto bytes = SaveAll(pages);
  const auto before = WalkPages(bytes);
  // The directories walked before the deletion hold offsets into the old bytes, so these are kept
  // for looking up the old values.
  const auto original = bytes;
  EXPECT_EQ(Delete(bytes, {0}), 2);
  const auto after = WalkPages(bytes);
  ASSERT_EQ(after.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    // Page 0 is gone, so the page now at k was at k + 1 before.
    const TPageInfo &was = before[k + 1], &now = after[k];
    EXPECT_EQ(now.Values(bytes, tifftag::PageNumber), (std::vector<uint32_t>{uint32_t(k), 2}));
    EXPECT_EQ(now.Values(bytes, tifftag::ImageWidth), was.Values(original, tifftag::ImageWidth));
    ASSERT_EQ(now.Entries.size(), was.Entries.size());
    for (size_t e = 0; e < now.Entries.size(); ++e) EXPECT_EQ(now.Entries[e].Tag, was.Entries[e].Tag);
    const auto o1 = was.Values(original, tifftag::StripOffsets), c1 = was.Values(original, tifftag::StripByteCounts);
    const auto o2 = now.Values(bytes, tifftag::StripOffsets), c2 = now.Values(bytes, tifftag::StripByteCounts);
    // The strip sizes must agree before the bytes are compared, since the old sizes set how much
    // is read from both files.
    ASSERT_EQ(c1, c2);
    for (size_t i = 0; i < o1.size(); ++i)
      EXPECT_TRUE(std::equal(original.begin() + o1[i], original.begin() + o1[i] + c1[i], bytes.begin() + o2[i]));
  }
}

// A page the stored-page copier refuses (FreeOffsets, which it cannot
// rewrite) is read and written again: same pixels, without the tag.
TEST(TiffWriterDelete, APageThatCannotBeCopiedIsEncodedAgain) {
  pgtest::TTiffBuilder b;
  b.Pages.push_back(pgtest::SimplePage(2, 2, 8, 1, 1, {1, 2, 3, 4}));
  pgtest::TPageSpec odd = pgtest::SimplePage(3, 1, 8, 1, 1, {7, 8, 9});
  odd.Tags.push_back(pgtest::Long(288, {0}));  // FreeOffsets
  odd.Tags.push_back(pgtest::Long(289, {1}));  // FreeByteCounts
  b.Pages.push_back(odd);
  auto bytes = b.Build();
  EXPECT_EQ(Delete(bytes, {0}), 1);
  const auto pages = WalkPages(bytes);
  ASSERT_EQ(pages.size(), 1u);
  // A copied page would keep its tags, so the missing tag shows that the page was encoded again.
  EXPECT_EQ(pages[0].Find(288), nullptr);  // FreeOffsets
  TOurRead r;
  ReadOurs(bytes, 0, r);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Bitmap.Width(), 3);
  EXPECT_EQ(r.Bitmap.Pixels_pg8(2, 0), 9);
}

// At ten bytes the data is long enough for a TIFF header, so it has to be refused for its
// signature and not for its length.
TEST(TiffWriterDelete, NotATiffIsLeftAlone) {
  std::vector<uint8_t> junk = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  const auto original = junk;
  EXPECT_EQ(Delete(junk, {0}), 0);
  EXPECT_EQ(junk, original);
}

}  // namespace
