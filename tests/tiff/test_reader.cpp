// The TIFF page reader on hand-made files: directory selection, sample
// layouts and their pixel formats, strips, tiles and planes, alpha,
// orientation, the checks of hostile geometry and data, and the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/settings.h"
#include "tests/tiff/reader_test_util.h"
#include "tiff/codec/ccitt.h"
#include "tiff/codec/deflate.h"
#include "tiff/codec/jpeg.h"
#include "tiff/codec/lzw.h"
#include "tiff/codec/packbits.h"
#include "tiff/codec/predictor.h"
#include "tiff/codec/zstd.h"

namespace {

using namespace pgtest;
using pg::TPgPixelFormat;

// Wraps one page into a whole file in memory. The default is a little-endian classic TIFF, the
// only layout PatchEntry can edit afterwards.
std::vector<uint8_t> Build(const TPageSpec& p, bool bigEndian = false, bool bigTiff = false) {
  TTiffBuilder b;
  b.BigEndian = bigEndian;
  b.BigTIFF = bigTiff;
  b.Pages = {p};
  return b.Build();
}

// Starts from a fresh result, so its bitmap is empty before the read. Tests that check what
// happens to an existing bitmap call ReadTiff with their own result instead.
TReadResult Read(const std::vector<uint8_t>& file, TReadOptions o = {}) {
  TReadResult r;
  ReadTiff(file, o, r);
  return r;
}

// Rewrites count and value field of a LONG entry of the first directory of
// a little-endian classic file.
void PatchEntry(std::vector<uint8_t>& file, uint16_t tag, uint32_t count, uint32_t value) {
  // A classic header holds the offset of the first directory in bytes 4 to 7. The memcpy calls
  // here take numbers in the host's byte order, so the host must be little-endian like the file.
  uint32_t ifd;
  std::memcpy(&ifd, &file[4], 4);
  uint16_t n;
  std::memcpy(&n, &file[ifd], 2);
  for (uint32_t i = 0; i < n; ++i) {
    // The directory is a 2-byte entry count followed by 12-byte entries: tag (2 bytes), type (2),
    // count (4), value or offset (4).
    uint8_t* e = &file[ifd + 2 + i * 12];
    // The tag is compared byte by byte, low byte first: 273 is 0x0111 and is stored as 11 01.
    if (e[0] == (tag & 0xFF) && e[1] == (tag >> 8)) {
      // The type field is left alone, so the entry must already be a LONG for the four value bytes
      // to be read back whole.
      std::memcpy(e + 4, &count, 4);
      std::memcpy(e + 8, &value, 4);
    }
  }
}

// Replaces (or adds) a tag of a page.
void SetTag(TPageSpec& p, TTag t) {
  // Replacing in place keeps one entry per tag; a second entry with the same Id would leave it
  // open which one the reader takes.
  for (auto& e : p.Tags)
    if (e.Id == t.Id) {
      e = t;
      return;
    }
  p.Tags.push_back(t);
}

// Values wrap at 256: Ramp(400) holds 0 again at index 256, and Ramp(12, 10) ends with 110.
std::vector<uint8_t> Ramp(size_t n, int step = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * size_t(step));
  return v;
}

// Grey comes out of the default read as 24-bit RGB with equal channels, so red alone stands for
// the pixel. Pages read with NativePixelFormat need the accessor of their own format.
uint8_t Gray(const pg::TPgBitmap& b, int x, int y) { return b.Pixels_pg24RGB(x, y).r; }

// ---- directories -------------------------------------------------------

TEST(TiffReaderPages, EveryPageReportsTheCountAndAMissingPageChangesNothing) {
  TTiffBuilder b;
  // The first pixel of each page is the page's index, so the pixel read back tells which directory
  // was used.
  for (int i = 0; i < 3; ++i) b.Pages.push_back(SimplePage(2, 1, 8, 1, 1, {uint8_t(i), 9}));
  auto file = b.Build();
  for (int page = 0; page < 3; ++page) {
    TReadOptions o;
    o.Page = page;
    TReadResult r = Read(file, o);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.PageCount, 3);
    EXPECT_EQ(r.Params.ImageCount(), 3);
    EXPECT_EQ(Gray(r.Bitmap, 0, 0), page);
  }
  TReadResult r;
  // A marked 7 x 7 bitmap: its size and the value 42 must survive the request for a page that does
  // not exist.
  r.Bitmap.Allocate(7, 7, pg::pg8g, 42);
  TReadOptions o;
  // Pages count from 0, so 3 is the first index past the three pages. That is no failure: Ok stays
  // true and PageCount still reports 3, which lets a caller ask for the count this way.
  o.Page = 3;
  ReadTiff(file, o, r);
  EXPECT_TRUE(r.Ok);
  EXPECT_FALSE(r.Aborted);
  EXPECT_EQ(r.PageCount, 3);
  EXPECT_EQ(r.Bitmap.Width(), 7);
  EXPECT_EQ(r.Bitmap.Pixels_pg8(3, 3), 42);
}

TEST(TiffReaderPages, SubIndexReadsTheSubDirectory) {
  // The main page is 2 pixels wide and the sub-directory 1, so the width alone shows which of the
  // two was read.
  TPageSpec main = SimplePage(2, 1, 8, 1, 1, {1, 2});
  main.SubIFD = SimplePage(1, 1, 8, 1, 1, {}).Tags;  // tags only: points at no data
  main.SubIFDTag = 330;
  auto file = Build(main);
  TReadOptions o;
  o.SubIndex = 0;
  // The sub-directory has tags but no pixel data, so only its parameters can be read.
  o.ParamsOnly = true;
  TReadResult r = Read(file, o);
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(r.Params.Width(), 1);
  // -1 selects the page's own directory again.
  o.SubIndex = -1;
  EXPECT_EQ(Read(file, o).Params.Width(), 2);
}

TEST(TiffReaderPages, NotATiffFailsCleanly) {
  // A TIFF starts with II or MM. The 12 bytes are more than the 8 of a classic header, so it is
  // the signature and not the length that is wrong.
  std::vector<uint8_t> junk = {'P', 'K', 3, 4, 0, 0, 0, 0, 1, 2, 3, 4};
  TReadResult r = Read(junk);
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(r.PageCount, 0);
  EXPECT_EQ(r.Reason, "not a TIFF file");
}

// ---- bilevel pages: which data is complemented --------------------------

struct TBilevelCase {
  // Value of tag 262: 0 is WhiteIsZero, 1 BlackIsZero, 2 RGB. The last makes no sense for one-bit
  // pages, and there the compression decides the polarity.
  int Photometric;
  // Value of tag 259. It must be one that Encode handles: 1 (none), 5 (LZW) or 32773 (PackBits).
  int Compression;
  uint8_t Expected;  // first pg1g byte for the stored bits 11110000
};

class TiffReaderBilevel : public ::testing::TestWithParam<TBilevelCase> {};

// Any other compression value gives an empty block, so a new case with another coding needs a
// branch here.
std::vector<uint8_t> Encode(int compression, const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  if (compression == 5) pg::EncodeLZW(raw, out);
  if (compression == 32773) pg::EncodePackBitsRow(raw, out);
  if (compression == 1) out = raw;
  return out;
}

TEST_P(TiffReaderBilevel, StoredBitsBecomePg1gWithOneForWhite) {
  TBilevelCase c = GetParam();
  TPageSpec p = SimplePage(8, 1, 1, 1, c.Photometric, {});
  // The tag and the block must change together: SimplePage was given no data, and the block set
  // next is coded to match this tag.
  SetTag(p, Short(259, {uint64_t(c.Compression)}));
  p.Blocks = {Encode(c.Compression, {0xF0})};
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  // The format is asserted first, since the first byte equals eight pixels only in a one-bit
  // bitmap.
  ASSERT_EQ(r.Bitmap.PixelFormat(), pg::pg1g);
  EXPECT_EQ(r.Bitmap.Scanline(0)[0], c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffReaderBilevel,
    ::testing::Values(TBilevelCase{0, 1, 0x0F},      // WhiteIsZero, uncompressed: complemented
                      TBilevelCase{1, 1, 0xF0},      // BlackIsZero: copied
                      TBilevelCase{2, 1, 0x0F},      // marked RGB, uncompressed: WhiteIsZero
                      TBilevelCase{2, 5, 0xF0},      // marked RGB, LZW: BlackIsZero
                      TBilevelCase{2, 32773, 0xF0},  // marked RGB, PackBits: BlackIsZero
                      TBilevelCase{0, 32773, 0x0F}));

// Fax decoders deliver white as 1, so WhiteIsZero pages are copied and
// BlackIsZero pages complemented: the same for all three fax codings.
TEST(TiffReaderFax, WhiteIsZeroReadsAsCodedAndBlackIsZeroInverted) {
  // Sixteen one-bit pixels make 2 bytes a row, which is the stride of 2 handed to the encoder.
  const int w = 16, h = 2;
  uint8_t rows[4] = {0xFF, 0x0F, 0xF0, 0xFF};  // pg1g: set bit = white
  // 2 is modified Huffman coding, 3 is Group 3 and 4 is Group 4.
  for (int compression : {2, 3, 4}) {
    pg::TFaxParams fp;
    fp.Compression = compression;
    // Both photometric values share this one strip, so a difference between their results can only
    // come from the tag.
    auto strip = pg::FaxEncodeStrip(fp, rows, 2, w, h);
    for (int photometric : {0, 1}) {
      TPageSpec p = SimplePage(w, h, 1, 1, photometric, {});
      SetTag(p, Short(259, {uint64_t(compression)}));
      p.Blocks = {strip};
      TReadResult r = Read(Build(p));
      ASSERT_TRUE(r.Ok) << compression << ": " << r.Reason;
      // With BlackIsZero every bit flips: byte 1 of row 0 is 0x0F as coded and must read 0x0F ^
      // 0xFF = 0xF0.
      uint8_t inv = photometric == 1 ? 0xFF : 0x00;
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < 2; ++i)
          EXPECT_EQ(r.Bitmap.Scanline(y)[i], rows[y * 2 + i] ^ inv) << compression << "/" << photometric;
    }
  }
}

TEST(TiffReaderFax, FillOrderTwoIsHandedToTheDecoder) {
  uint8_t rows[2] = {0xC3, 0x3C};
  pg::TFaxParams fp;
  fp.Compression = 4;
  // The encoder packs its codes least significant bit first. Tag 266 below has to say the same, or
  // the decoder would read the codes with their bits in the wrong order.
  fp.FillOrder = 2;
  TPageSpec p = SimplePage(16, 1, 1, 1, 0, {});
  SetTag(p, Short(259, {4}));
  SetTag(p, Short(266, {2}));
  p.Blocks = {pg::FaxEncodeStrip(fp, rows, 2, 16, 1)};
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(r.Bitmap.Scanline(0)[0], 0xC3);
  EXPECT_EQ(r.Bitmap.Scanline(0)[1], 0x3C);
}

TEST(TiffReaderBilevel, FillOrderTwoReversesUncompressedBits) {
  // The stored 0x01 has its lowest bit set. FillOrder 2 makes that bit the leftmost pixel, so the
  // byte reads 0x80; BlackIsZero adds no complement.
  TPageSpec p = SimplePage(8, 1, 1, 1, 1, {0x01});
  SetTag(p, Short(266, {2}));
  EXPECT_EQ(Read(Build(p)).Bitmap.Scanline(0)[0], 0x80);
}

// ---- strips -------------------------------------------------------------

class TiffReaderRowsPerStrip : public ::testing::TestWithParam<int64_t> {};

TEST_P(TiffReaderRowsPerStrip, ZeroAbsentOrBeyondTheHeightMeanOneStrip) {
  // 3 x 4 pixels in steps of 10: the last pixel, index 11, is 110. It is reached only if the one
  // strip covers all four rows.
  TPageSpec p = SimplePage(3, 4, 8, 1, 1, Ramp(12, 10));
  // A negative parameter sets no RowsPerStrip and leaves the page as SimplePage builds it. The
  // parameter is 64 bits wide so that it can hold -1 as well as the largest LONG.
  if (GetParam() >= 0) SetTag(p, Long(278, {uint64_t(GetParam())}));
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  // The value kept for the page is already reduced to the height, whatever the tag said.
  EXPECT_EQ(r.Page.RowsPerStrip, 4);
  EXPECT_EQ(Gray(r.Bitmap, 2, 3), 110);
}

// 5 is just above the height of 4. 4294967295 (2^32 - 1) is the default TIFF gives the tag, and
// 2147483648 (2^31) is the first value that a signed 32-bit integer cannot hold.
INSTANTIATE_TEST_SUITE_P(Values, TiffReaderRowsPerStrip,
                         ::testing::Values(-1, 0, 5, 1000, 4294967295LL, 2147483648LL));

TEST(TiffReaderStrips, SeveralStripsLandOnTheirRows) {
  // Five rows at two per strip make strips of 2, 2 and 1 rows, so the last one is short. Pixel (1,
  // 4) is sample 13 and must read 130.
  TReadResult r = Read(Build(SimplePage(3, 5, 8, 1, 1, Ramp(15, 10), 2)));
  ASSERT_TRUE(r.Ok) << r.Reason;
  for (int y = 0; y < 5; ++y) EXPECT_EQ(Gray(r.Bitmap, 1, y), (y * 3 + 1) * 10);
}

TEST(TiffReaderStrips, ByteCountZeroReadsToTheEndAndShortCountsAreIgnored) {
  // The strip really holds 6 bytes. The pixel checked is byte 5, value 50, which lies beyond a
  // count of 3 and so is found only if that count is not believed.
  for (uint64_t count : {0, 3}) {
    TPageSpec p = SimplePage(3, 2, 8, 1, 1, Ramp(6, 10));
    SetTag(p, Long(279, {count}));
    TReadResult r = Read(Build(p));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(Gray(r.Bitmap, 2, 1), 50) << count;
  }
}

// A strip that runs past the end of the file is cut to the file; rows no
// data covers keep their fill (white for pg1g, 0 otherwise).
TEST(TiffReaderStrips, DataPastTheEndIsCutAndUncoveredPixelsAreFilled) {
  TPageSpec gray = SimplePage(4, 3, 8, 1, 1, {});
  // A placeholder: the offset wanted is the end of the file, which is known only once the file is
  // built. PatchEntry then writes it.
  SetTag(gray, Long(273, {0}));
  SetTag(gray, Long(279, {12}));
  auto file = Build(gray);
  PatchEntry(file, 273, 1, uint32_t(file.size()));
  // The strip claims 12 bytes but only 6 follow: row 0 complete, half of row 1, nothing of row 2.
  file.insert(file.end(), {9, 9, 9, 9, 8, 8});  // 1.5 of 3 rows before the end of the file
  TReadResult r = Read(file);
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(Gray(r.Bitmap, 0, 0), 9);
  // The two samples of 8 in the half row are not kept. A row counts only when it is complete, so
  // pixel (0, 1) reads 0 and not 8.
  EXPECT_EQ(Gray(r.Bitmap, 0, 1), 0);
  EXPECT_EQ(Gray(r.Bitmap, 3, 2), 0);

  // One row per strip, all black (0x00). Rows 1 and 2 lose their strips below, and since they then
  // read 0xFF, white can only be the fill.
  TPageSpec bw = SimplePage(8, 3, 1, 1, 1, {0x00, 0x00, 0x00}, 1);
  bw.Blocks.resize(1);  // only the first of three strips has an offset
  TReadResult b = Read(Build(bw));
  ASSERT_TRUE(b.Ok) << b.Reason;
  EXPECT_EQ(b.Bitmap.Scanline(0)[0], 0x00);
  EXPECT_EQ(b.Bitmap.Scanline(1)[0], 0xFF);
  EXPECT_EQ(b.Bitmap.Scanline(2)[0], 0xFF);
}

// Strip pages are decoded into storage that is not cleared first. Reading
// into a bitmap of the same size reuses its dirty storage: rows no strip
// writes, the part of a row a narrow JPEG frame leaves, and the bytes past
// each row's last pixel must still come out as 0.
TEST(TiffReaderStrips, ReusedStorageKeepsNothingOfItsOldPixels) {
  // Rows 0 to 3 lie in the first two strips; rows 4 and 5 belong to the third, which the next line
  // drops.
  TPageSpec gray = SimplePage(5, 6, 8, 1, 1, Ramp(30, 5), 2);
  gray.Blocks.resize(2);  // the third strip has no offset
  auto grayFile = Build(gray);

  // The JPEG frame is 3 pixels wide while the page that will carry it claims 5, so columns 3 and 4
  // get nothing from the decoder.
  pg::TPgBitmap narrow(3, 2, pg::pg8g);
  // Filled row by row over the 3 pixels only, as a bitmap row can be longer than its pixels.
  for (int y = 0; y < 2; ++y) std::memset(narrow.Scanline(y), 200, 3);
  pg::TPgMemoryStream jpeg;
  pg::TProgressRec progress;
  pg::TPgJPEGEncodeOptions o;
  // One grey component, to match the single sample per pixel that the page declares.
  o.ColorSpace = pg::ioJPEG_GRAYLEV;
  ASSERT_TRUE(pg::EncodeJPEGStream(jpeg, narrow, o, progress));
  TPageSpec frame = SimplePage(5, 2, 8, 1, 1, jpeg.Bytes());
  SetTag(frame, Short(259, {7}));
  auto jpegFile = Build(frame);

  for (const auto* file : {&grayFile, &jpegFile}) {
    bool isJpeg = file == &jpegFile;
    TReadResult r;
    int h = isJpeg ? 2 : 6;
    // Same size and format as the result, so the storage is reused. It is filled with 0xAB bytes,
    // so whatever the reader forgets to write shows up as non-zero. Read() cannot be used here
    // because it starts with an empty bitmap.
    r.Bitmap.Allocate(5, h, pg::pg24RGB, double(0xABABAB));
    ReadTiff(*file, {}, r);
    ASSERT_TRUE(r.Ok) << r.Reason;
    ASSERT_EQ(r.Bitmap.Height(), h);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = r.Bitmap.Scanline(y);
      // Five pixels of 3 bytes end at byte 15; everything from there to RowLen is padding.
      for (int i = 15; i < r.Bitmap.RowLen(); ++i) EXPECT_EQ(row[i], 0) << "padding of row " << y;
      for (int x = 0; x < 5; ++x) {
        // JPEG page: 200 in the three columns of the frame, 0 to their right. Grey page: the ramp
        // for rows 0 to 3, 0 for the two rows of the missing strip.
        int want = isJpeg ? (x < 3 ? 200 : 0) : (y < 4 ? (y * 5 + x) * 5 : 0);
        // JPEG is lossy, so its pixels may be off by 2; the uncompressed page must match exactly.
        EXPECT_NEAR(Gray(r.Bitmap, x, y), want, isJpeg ? 2 : 0) << x << "," << y;
      }
    }
  }
}

TEST(TiffReaderStrips, DamagedLZWKeepsTheRowsBeforeTheDamage) {
  std::vector<uint8_t> rows = Ramp(4 * 3, 7);
  std::vector<uint8_t> lzw;
  // Only the first two of the three rows are coded; the third has no valid data at all.
  pg::EncodeLZW(std::vector<uint8_t>(rows.begin(), rows.begin() + 8), lzw);
  // Codes naming entries far beyond the table: ff ff ...
  lzw.resize(lzw.size() - 2);
  // Clear code, eight 9-bit literals and end code take 90 bits, or 12 bytes. Cutting two leaves 80
  // bits: the clear code, seven literals and 8 bits of the eighth. That one is 49, an odd number,
  // so its missing last bit is the 1 that 0xFF supplies. Both rows survive, and the next code is
  // 511, far past the table.
  lzw.insert(lzw.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  TPageSpec p = SimplePage(4, 3, 8, 1, 1, {});
  SetTag(p, Short(259, {5}));
  p.Blocks = {lzw};
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  // Damage is not failure: the read succeeds, and only the Damage record tells that rows are
  // missing.
  EXPECT_FALSE(r.Aborted);
  EXPECT_TRUE(r.Damage.Damaged);
  EXPECT_EQ(r.Damage.Reason, "strip 0: corrupt LZW data after 2 of 3 rows");
  // Pixel 3 of row 0 is 3 * 7 = 21, from before the damage; row 2 was never decoded and reads 0.
  EXPECT_EQ(Gray(r.Bitmap, 3, 0), 21);
  EXPECT_EQ(Gray(r.Bitmap, 3, 2), 0);
}

// Strip data that is damaged, cut short or missing: the page is read as
// far as its data goes (the rows before the damage as stored, the others
// 0) and reported damaged, naming the strip and the damage. Pages of 8 x 6
// grey in strips of 3 rows.
struct TDamageCase {
  // Names the case in the test list and in failure messages, so it must be unique and made of
  // letters, digits and underscores.
  const char* Name;
  uint16_t Compression;
  // What is done to the second strip: Cut drops the latter half of its bytes, Junk overwrites that
  // half with 0xFF, NoOffset sets its offset to 0, PastTheEnd points it 100 bytes beyond the file,
  // NoEntry leaves it out of the offsets array.
  enum { Cut, Junk, NoOffset, PastTheEnd, NoEntry } Harm;
  int GoodRows;        ///< rows of the page that come out as stored
  const char* Reason;  ///< the damage reported
};

// Lets GoogleTest print the case by its name; without it the raw bytes of the struct, pointers
// included, would be shown.
void PrintTo(const TDamageCase& c, std::ostream* os) { *os << c.Name; }

class TiffReaderDamage : public ::testing::TestWithParam<TDamageCase> {};

// Codes one strip of 8-pixel rows. A compression value without a case is stored uncompressed.
std::vector<uint8_t> Encoded(uint16_t Compression, const std::vector<uint8_t>& Raw) {
  std::vector<uint8_t> out;
  switch (Compression) {
    case 5: pg::EncodeLZW(Raw, out); break;
    case 8: pg::DeflateStrip(Raw, 6, out); break;
    case 32773:
      // PackBits is coded row by row, because TIFF does not let a run cross a row boundary. The 8
      // is the page width.
      for (size_t y = 0; y < Raw.size(); y += 8)
        pg::EncodePackBitsRow(std::span<const uint8_t>(Raw.data() + y, 8), out);
      break;
    case 50000: {
      pg::TPgZstdCompressor z;
      std::span<const uint8_t> f = z.Compress(Raw, 3);
      // The span does not own its bytes, so they are copied out while the compressor still exists.
      out.assign(f.begin(), f.end());
      break;
    }
    default: out = Raw;
  }
  return out;
}

TEST_P(TiffReaderDamage, KeepsTheRowsBeforeTheDamageAndSaysWhere) {
  const TDamageCase& c = GetParam();
  std::vector<uint8_t> pixels(8 * 6);
  // Values run from 1 to 251 and never hit 0, so a 0 in the result always means a row that was not
  // read. As 251 is prime, all 48 pixels differ: for example i = 7 gives 1 + 259 % 251 = 9.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(1 + (i * 37) % 251);
  TPageSpec p = SimplePage(8, 6, 8, 1, 1, {});
  // Two strips of 3 rows, 24 bytes each before coding.
  SetTag(p, Long(278, {3}));
  SetTag(p, Short(259, {c.Compression}));
  p.Blocks = {Encoded(c.Compression, {pixels.begin(), pixels.begin() + 24}),
              Encoded(c.Compression, {pixels.begin() + 24, pixels.end()})};
  std::vector<uint8_t>& second = p.Blocks[1];
  // The harm is done to the coded bytes, after compression, so the first strip stays sound in
  // every case.
  if (c.Harm == TDamageCase::Cut) second.resize(second.size() / 2);
  if (c.Harm == TDamageCase::Junk) std::fill(second.begin() + long(second.size() / 2), second.end(), uint8_t(0xFF));
  if (c.Harm == TDamageCase::NoEntry) p.Blocks.resize(1);
  std::vector<uint8_t> file = Build(p);
  // Offsets exist only in the finished file, so these two cases are patched there and not in the
  // page spec.
  if (c.Harm == TDamageCase::NoOffset || c.Harm == TDamageCase::PastTheEnd) {
    // The second entry of StripOffsets (a LONG array outside the entry).
    uint32_t ifd, at = 0;
    // Walks the first directory as PatchEntry does, but looks for tag 273 (bytes 11 01). Two LONGs
    // need 8 bytes and do not fit the 4-byte value field, so that field, 10 bytes past ifd for the
    // first entry, holds the array's offset.
    std::memcpy(&ifd, &file[4], 4);
    uint16_t n;
    std::memcpy(&n, &file[ifd], 2);
    for (uint32_t i = 0; i < n; ++i)
      if (file[ifd + 2 + i * 12] == 0x11 && file[ifd + 3 + i * 12] == 0x01) std::memcpy(&at, &file[ifd + 10 + i * 12], 4);
    // 0 would mean that the tag was not found, and the patch below would then write over the file
    // header.
    ASSERT_NE(at, 0u);
    uint32_t v = c.Harm == TDamageCase::NoOffset ? 0 : uint32_t(file.size() + 100);
    // The array holds 4 bytes per strip, so strip 1 is at at + 4.
    std::memcpy(&file[at + 4], &v, 4);
  }
  TReadResult r = Read(file);
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_TRUE(r.Damage.Damaged);
  EXPECT_EQ(r.Damage.Reason, c.Reason);
  // Rows up to GoodRows must match exactly and all later ones must be 0, including the row in
  // which the data broke off.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(Gray(r.Bitmap, x, y), y < c.GoodRows ? pixels[size_t(y * 8 + x)] : 0) << x << "," << y;
}

// GoodRows counts strip 0's three rows too, so "1 of 3 rows" of strip 1 means 4. For packbits_cut,
// a row of 8 different bytes codes to 9, the strip to 27, and the 13 left hold one whole row. For
// lzw_junk, the 15 good bytes of 30 hold the clear code and 12 literals: again one row and a half.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffReaderDamage,
    ::testing::Values(
        TDamageCase{"deflate_cut", 8, TDamageCase::Cut, 4, "strip 1: data ends after 1 of 3 rows"},
        TDamageCase{"zstd_cut", 50000, TDamageCase::Cut, 3, "strip 1: data ends after 0 of 3 rows"},
        TDamageCase{"packbits_cut", 32773, TDamageCase::Cut, 4, "strip 1: data ends after 1 of 3 rows"},
        TDamageCase{"lzw_junk", 5, TDamageCase::Junk, 4, "strip 1: corrupt LZW data after 1 of 3 rows"},
        TDamageCase{"uncompressed_no_offset", 1, TDamageCase::NoOffset, 3, "strip 1 has no data (offset 0)"},
        TDamageCase{"no_offset", 8, TDamageCase::NoOffset, 3, "strip 1 has no data (offset 0)"},
        TDamageCase{"past_the_end", 32773, TDamageCase::PastTheEnd, 3, "strip 1 lies past the end of the file"},
        TDamageCase{"no_entry", 50000, TDamageCase::NoEntry, 3, "strip 1 has no offset"}),
    [](const ::testing::TestParamInfo<TDamageCase>& i) { return std::string(i.param.Name); });

// Pages decoded whole report no damage.
TEST(TiffReaderStrips, SoundPagesAreNotDamaged) {
  // The counterpart of the damage cases: a short last strip (one row of a possible two) is normal
  // and must not be reported.
  TReadResult r = Read(Build(SimplePage(3, 5, 8, 1, 1, Ramp(15, 10), 2)));
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_FALSE(r.Damage.Damaged);
  EXPECT_TRUE(r.Damage.Reason.empty());
}

// ---- geometry checks ----------------------------------------------------

struct TGeometryCase {
  const char* Name;
  // Tags laid over a valid 4 x 4 grey page; nothing else about the page changes.
  std::vector<TTag> Tags;
  const char* Reason;
};

class TiffReaderGeometry : public ::testing::TestWithParam<TGeometryCase> {};

TEST_P(TiffReaderGeometry, HostileGeometryFailsBeforeAnyAllocation) {
  // The base page is valid, so a refusal can come only from the tags of the case.
  TPageSpec p = SimplePage(4, 4, 8, 1, 1, Ramp(16));
  for (const auto& t : GetParam().Tags) SetTag(p, t);
  TReadResult r = Read(Build(p));
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(r.Reason, GetParam().Reason);
  // Read starts with an empty bitmap; a width still at 0 shows that it was refused before any
  // storage was set up.
  EXPECT_EQ(r.Bitmap.Width(), 0);
}

// The sizes are chosen to break 32-bit arithmetic: 2^30 x 2^30 is 2^60 pixels, 2^31 x 2^31 is 2^62
// for a tile, and 2^16 x 2^16 is 2^32, which wraps to 0 in 32 bits and would look like a tiny
// page.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffReaderGeometry,
    ::testing::Values(
        TGeometryCase{"zero_bits", {Short(258, {0})}, "unsupported bits per sample 0"},
        TGeometryCase{"bits_33", {Short(258, {33})}, "unsupported 33-bit integer samples"},
        TGeometryCase{"mixed_bits", {Short(277, {3}), Short(258, {8, 8, 16})}, "samples of different bit depths"},
        TGeometryCase{"zero_samples", {Short(277, {0})}, "no samples per pixel"},
        TGeometryCase{"eleven_planes", {Short(277, {11}), Short(284, {2})}, "more than 10 planes"},
        TGeometryCase{"zero_width", {Long(256, {0})}, "image has no pixels"},
        TGeometryCase{"huge", {Long(256, {1u << 30}), Long(257, {1u << 30})}, "image too large"},
        TGeometryCase{"huge_samples", {Long(256, {1u << 16}), Long(257, {1u << 16}), Short(277, {65535})},
                      "image too large"},
        TGeometryCase{"tile_zero", {Long(322, {0}), Long(323, {16})}, "invalid tile size"},
        TGeometryCase{"tile_huge", {Long(322, {1u << 31}), Long(323, {1u << 31})}, "tile too large"},
        TGeometryCase{"palette_without_map", {Short(262, {3}), Short(258, {4})}, "palette page without a colour map"},
        TGeometryCase{"unknown_compression", {Short(259, {34712})}, "unsupported compression 34712"},
        TGeometryCase{"logluv", {Short(259, {34676})},
                      "unsupported compression 34676 (SGI LogLuv high-dynamic-range data)"}),
    [](const auto& param_info) { return std::string(param_info.param.Name); });

// A small file cannot claim an image that its data could never fill.
TEST(TiffReaderGeometry, DeclaredSizeBeyondWhatTheDataCanFillIsRefused) {
  struct {
    int Compression;
    uint64_t Width, Height;
    // False when the page must be refused for its size. True says only that this one refusal must
    // not appear.
    bool Ok;
    // 0 keeps the page in strips. Otherwise the page has tiles of this width and 16 rows, so a 1 x
    // 1 image can still demand a huge tile: 2^24 x 16 is 256 MB.
    uint64_t TileWidth = 0;
  } cases[] = {{5, 20000, 20000, false}, {5, 500, 500, true}, {1, 4000, 4000, false},
               {4, 100000, 100000, false}, {4, 2000, 2000, true},
               {5, 1, 1, false, 1u << 24}, {5, 1, 1, true, 256}};
  for (const auto& c : cases) {
    // One byte of data, whatever size the tags go on to claim.
    TPageSpec p = SimplePage(1, 1, 8, 1, 1, {0});
    SetTag(p, Short(259, {uint64_t(c.Compression)}));
    SetTag(p, Long(256, {c.Width}));
    SetTag(p, Long(257, {c.Height}));
    // Fax coding exists for one-bit samples only.
    if (c.Compression == 4) SetTag(p, Short(258, {1}));
    if (c.TileWidth) {
      SetTag(p, Long(322, {c.TileWidth}));
      SetTag(p, Long(323, {16}));
    }
    TReadResult r = Read(Build(p));
    // Compares just this reason and not r.Ok: one arbitrary byte is no valid LZW or fax data, so
    // an accepted size may still end in another complaint.
    EXPECT_EQ(r.Reason == "image larger than its data can fill", !c.Ok) << c.Compression << " " << c.Width;
  }
}

TEST(TiffReaderGeometry, TagValuesOutsideTheFileAreIgnored) {
  auto file = Build(SimplePage(2, 1, 8, 1, 1, {1, 2}));
  // 100000 LONGs from 0x7FFFFFF0 would end 400000 bytes later, past 2^31, where a signed 32-bit
  // sum overflows. The entry is treated as if it were absent, hence the reason "no strip offsets".
  PatchEntry(file, 273, 100000, 0x7FFFFFF0);  // 100000 offsets stored beyond the end
  TReadResult r = Read(file);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Reason, "no strip offsets");
}

// ---- sample layouts -----------------------------------------------------

TEST(TiffReaderLayouts, SixteenBitGrayIsHighBytesOrFullWordsNatively) {
  std::vector<uint8_t> px = {0x34, 0x12, 0xFF, 0xAB};  // 0x1234, 0xABFF little-endian
  TPageSpec p = SimplePage(2, 1, 16, 1, 1, px);
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(r.Bitmap.PixelFormat(), pg::pg24RGB);
  // The default read keeps the high byte of each sample: 0x1234 gives 0x12 and 0xABFF gives 0xAB,
  // without rounding up.
  EXPECT_EQ(Gray(r.Bitmap, 0, 0), 0x12);
  EXPECT_EQ(Gray(r.Bitmap, 1, 0), 0xAB);
  TReadOptions o;
  // With the native format the full 16-bit words are kept.
  o.NativePixelFormat = true;
  TReadResult n = Read(Build(p), o);
  ASSERT_EQ(n.Bitmap.PixelFormat(), pg::pg16g);
  EXPECT_EQ(n.Bitmap.Pixels_pg16g(1, 0), 0xABFF);
}

TEST(TiffReaderLayouts, BigEndianLZWWithPredictorMatchesItsLittleEndianTwin) {
  const int w = 5, h = 3;
  std::vector<uint16_t> values(w * h * 3);
  // The factor 4099 changes both bytes from sample to sample, so swapped bytes cannot go
  // unnoticed. Values wrap at 65536: the last one, i = 44, is 180373 and becomes 49301 (0xC095).
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint16_t(i * 4099 + 17);
  std::vector<pg::TPgBitmap> results;
  for (bool be : {false, true}) {
    std::vector<uint8_t> raw(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
      // The big-endian twin holds the same values with their bytes swapped.
      uint16_t v = be ? uint16_t((values[i] >> 8) | (values[i] << 8)) : values[i];
      std::memcpy(&raw[i * 2], &v, 2);
    }
    // Differences start afresh on every row of 5 * 3 * 2 = 30 bytes. They are taken on 16-bit
    // values, so the function must know the byte order in which these are stored. The order of
    // steps matters too: differencing first and LZW second, as the reader undoes them in reverse.
    for (int y = 0; y < h; ++y)
      pg::ApplyHorizontalDifferencing(std::span<uint8_t>(raw.data() + y * w * 6, w * 6), 16, 3,
                                      be ? std::endian::big : std::endian::little);
    std::vector<uint8_t> lzw;
    pg::EncodeLZW(raw, lzw);
    TPageSpec p = SimplePage(w, h, 16, 3, 2, {});
    SetTag(p, Short(259, {5}));
    // Predictor 2 is horizontal differencing; without the tag the reader would take the
    // differences for pixels.
    SetTag(p, Short(317, {2}));
    p.Blocks = {lzw};
    TReadOptions o;
    o.NativePixelFormat = true;
    TReadResult r = Read(Build(p, be), o);
    ASSERT_TRUE(r.Ok) << r.Reason;
    ASSERT_EQ(r.Bitmap.PixelFormat(), pg::pg48RGB);
    // Blue of the last pixel is sample (2 * 5 + 4) * 3 + 2 = 44. Being last in its row it depends
    // on every difference before it.
    EXPECT_EQ(r.Bitmap.Pixels_pg48RGB(4, 2).b, values[(2 * w + 4) * 3 + 2]);
    results.push_back(r.Bitmap);
  }
  // Only the 30 pixel bytes of each row are compared, not the padding after them.
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(std::memcmp(results[0].Scanline(y), results[1].Scanline(y), w * 6), 0);
}

TEST(TiffReaderLayouts, SubByteGrayIsStretchedAndWhiteIsZeroComplemented) {
  // 4-bit: 0x0F 0x8 -> 0, 255, 136 ; 2-bit 0b00011011 -> 0, 85, 170, 255
  TReadResult four = Read(Build(SimplePage(3, 1, 4, 1, 1, {0x0F, 0x80})));
  // Three 4-bit pixels fill 12 bits, so the last four bits of the second byte are padding.
  // Stretching is by 17: 15 gives 255 and 8 gives 136.
  ASSERT_TRUE(four.Ok) << four.Reason;
  EXPECT_EQ(Gray(four.Bitmap, 0, 0), 0);
  EXPECT_EQ(Gray(four.Bitmap, 1, 0), 255);
  EXPECT_EQ(Gray(four.Bitmap, 2, 0), 136);
  // Photometric 0 here: the stretched values 0, 85, 170, 255 come out as 255, 170, 85, 0.
  TReadResult two = Read(Build(SimplePage(4, 1, 2, 1, 0, {0x1B})));
  ASSERT_TRUE(two.Ok) << two.Reason;
  EXPECT_EQ(Gray(two.Bitmap, 0, 0), 255);
  EXPECT_EQ(Gray(two.Bitmap, 1, 0), 170);
  EXPECT_EQ(Gray(two.Bitmap, 3, 0), 0);
}

TEST(TiffReaderLayouts, TwelveBitGrayIsWidenedToSixteenBits) {
  // Two 12-bit samples share three bytes, the middle byte giving its high half to the first sample
  // and its low half to the second.
  TPageSpec p = SimplePage(2, 1, 12, 1, 1, {0xAB, 0xC1, 0x23});  // 0xABC, 0x123
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(Gray(r.Bitmap, 0, 0), 0xAB);
  EXPECT_EQ(Gray(r.Bitmap, 1, 0), 0x12);
  TReadOptions o;
  o.NativePixelFormat = true;
  TReadResult n = Read(Build(p), o);
  ASSERT_EQ(n.Bitmap.PixelFormat(), pg::pg16g);
  // Widening shifts left by four bits and fills with zeros: 0xABC becomes 0xABC0, not 0xABCA.
  EXPECT_EQ(n.Bitmap.Pixels_pg16g(0, 0), 0xABC0);
  EXPECT_EQ(n.Bitmap.Pixels_pg16g(1, 0), 0x1230);
}

TEST(TiffReaderLayouts, ThirtyTwoBitIntegerGrayAndMissingPhotometric) {
  uint32_t v[2] = {0x12345678u, 0xFEDCBA98u};
  std::vector<uint8_t> raw(8);
  std::memcpy(raw.data(), v, 8);
  TPageSpec p = SimplePage(2, 1, 32, 1, 1, raw);
  p.Tags.erase(std::remove_if(p.Tags.begin(), p.Tags.end(), [](const TTag& t) { return t.Id == 262; }),
               p.Tags.end());  // no Photometric: grey, not RGB
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(r.Params.TIFF_PhotometInterpret, pg::ioTIFF_BLACKISZERO);
  // Only the top byte of each 32-bit sample shows in the default output.
  EXPECT_EQ(Gray(r.Bitmap, 0, 0), 0x12);
  EXPECT_EQ(Gray(r.Bitmap, 1, 0), 0xFE);
  // Centring adds 2^31: 0x12345678 becomes 0x92345678 and shows 0x92, while the negative
  // 0xFEDCBA98 wraps to 0x7EDCBA98 and shows 0x7E.
  SetTag(p, Short(339, {2}));  // signed: centred on mid-grey
  TReadResult s = Read(Build(p));
  EXPECT_EQ(Gray(s.Bitmap, 0, 0), 0x92);
  EXPECT_EQ(Gray(s.Bitmap, 1, 0), 0x7E);
}

// Sample kinds the reader has no kernel for are refused, named; those
// whose meaning is plain are decoded. Every page is two pixels of one row,
// written in both byte orders (24-bit samples are stored in the file's).
struct TSampleKindCase {
  const char* Name;
  // Bits, Samples, SampleFormat, Compression and Planar are the plain TIFF tag values.
  // SampleFormat 1 is unsigned integer, 3 floating point, 5 complex integer; Planar 2 stores each
  // sample in a plane of its own.
  int Bits, Samples, Photometric, SampleFormat, Compression, Planar;
  // May be empty for a page that is refused, since its samples are never decoded.
  std::vector<uint32_t> Values;  ///< the samples, Bits wide, as the file holds them
  const char* Reason;            ///< the refusal, or "" to decode
  // Ignored when Reason is set; the cases put 0 there.
  int Gray0, Gray1;              ///< red of pixels 0 and 1 when decoded
};

void PrintTo(const TSampleKindCase& c, std::ostream* os) { *os << c.Name; }

class TiffReaderSampleKinds : public ::testing::TestWithParam<TSampleKindCase> {};

// The samples as stored: whole bytes in the file's byte order, sub-byte
// depths packed most significant first.
std::vector<uint8_t> StoreSamples(const TSampleKindCase& c, bool bigEndian) {
  std::vector<uint8_t> out;
  if (c.Bits % 8 == 0) {
    // 0x123456 is written as 56 34 12 in a little-endian file and as 12 34 56 in a big-endian one.
    const int n = c.Bits / 8;
    for (uint32_t v : c.Values)
      for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * (bigEndian ? n - 1 - i : i))));
    return out;
  }
  uint64_t bit = 0;
  // Rounded up to whole bytes, and zeroed because the loop below only sets bits. The six 4-bit
  // samples F 0 0 8 0 0 become F0 08 00; the mask bits 1, 0 become 0x80. All samples form one bit
  // run, which is right only for a page of a single row.
  out.assign((c.Values.size() * size_t(c.Bits) + 7) / 8, 0);
  for (uint32_t v : c.Values)
    for (int i = c.Bits - 1; i >= 0; --i, ++bit)
      if ((v >> i) & 1) out[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
  return out;
}

TEST_P(TiffReaderSampleKinds, AreDecodedOrRefusedByName) {
  const TSampleKindCase& c = GetParam();
  for (bool be : {false, true}) {
    TPageSpec p = SimplePage(2, 1, c.Bits, c.Samples, c.Photometric, StoreSamples(c, be));
    // BitsPerSample and SampleFormat carry one value per sample, all alike, so that no case is
    // refused for mixed depths.
    SetTag(p, Short(258, std::vector<uint64_t>(size_t(c.Samples), uint64_t(c.Bits))));
    SetTag(p, Short(339, std::vector<uint64_t>(size_t(c.Samples), uint64_t(c.SampleFormat))));
    SetTag(p, Short(259, {uint64_t(c.Compression)}));
    if (c.Planar == 2) {
      SetTag(p, Short(284, {2}));
      // One block per plane replaces the interleaved data. The zeros are never decoded, as the
      // only planar case here is refused.
      p.Blocks.assign(size_t(c.Samples), std::vector<uint8_t>(16, 0));
    }
    TReadResult r = Read(Build(p, be));
    if (*c.Reason != 0) {
      EXPECT_FALSE(r.Ok) << be;
      EXPECT_EQ(r.Reason, c.Reason) << be;
      // A refused page has no pixels to check.
      continue;
    }
    ASSERT_TRUE(r.Ok) << r.Reason << " " << be;
    // ToRGBA gives four bytes per pixel whatever the bitmap's format, so index 4 is the red of
    // pixel 1. That lets the one-bit mask share the check with the colour pages.
    std::vector<uint8_t> rgba = ToRGBA(r.Bitmap, r.Mask.get());
    EXPECT_EQ(rgba[0], c.Gray0) << be;
    EXPECT_EQ(rgba[4], c.Gray1) << be;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffReaderSampleKinds,
    ::testing::Values(
        // 1 inside the region, 0 outside: the region white.
        TSampleKindCase{"mask", 1, 1, 4, 1, 1, 1, {1, 0}, "", 255, 0},
        TSampleKindCase{"int24_gray", 24, 1, 1, 1, 1, 1, {0x123456, 0xFEDCBA}, "", 0x12, 0xFE},
        TSampleKindCase{"int24_rgb", 24, 3, 2, 1, 1, 1, {0x123456, 0, 0, 0xFEDCBA, 0, 0}, "", 0x12, 0xFE},
        TSampleKindCase{"int32_rgb", 32, 3, 2, 1, 1, 1, {0x12345678, 0, 0, 0xFEDCBA98, 0, 0}, "", 0x12, 0xFE},
        TSampleKindCase{"int4_rgb", 4, 3, 2, 1, 1, 1, {0xF, 0, 0, 0x8, 0, 0}, "", 255, 136},
        TSampleKindCase{"float24", 24, 1, 1, 3, 1, 1, {0x3F0000, 0x3F8000}, "unsupported 24-bit floating point samples", 0, 0},
        TSampleKindCase{"float16_rgb", 16, 3, 2, 3, 1, 1, {0x3C00, 0, 0, 0, 0, 0}, "unsupported 16-bit floating point samples", 0, 0},
        TSampleKindCase{"complex_int16", 32, 1, 1, 5, 1, 1, {0x00010002, 0x00030004}, "unsupported complex integer samples", 0, 0},
        TSampleKindCase{"float64", 64, 1, 1, 3, 1, 1, {}, "unsupported 64-bit floating point samples", 0, 0},
        TSampleKindCase{"ycbcr12", 12, 3, 6, 1, 1, 1, {0, 0, 0, 0, 0, 0}, "unsupported 12-bit YCbCr", 0, 0},
        TSampleKindCase{"jpeg12", 12, 3, 6, 1, 7, 1, {0, 0, 0, 0, 0, 0}, "unsupported 12-bit JPEG", 0, 0},
        TSampleKindCase{"jpeg_planar", 8, 3, 6, 1, 7, 2, {}, "unsupported planar JPEG", 0, 0},
        TSampleKindCase{"cmyk_two_samples", 8, 2, 5, 1, 1, 1, {0, 0, 0, 0}, "CMYK page with fewer than 4 samples", 0, 0}),
    [](const ::testing::TestParamInfo<TSampleKindCase>& i) { return std::string(i.param.Name); });

// A RowsPerStrip that does not match the strips written: the planes are
// found as equal parts of the offsets array.
TEST(TiffReaderPlanes, PlanesFoundFromTheOffsetsWhenRowsPerStripIsWrong) {
  TPageSpec p = SimplePage(2, 4, 8, 3, 2, {});
  SetTag(p, Short(284, {2}));
  // One strip per plane would mean three offsets, but six are written. Six offsets over three
  // planes is two strips each, so plane 1 starts at offset 2.
  SetTag(p, Long(278, {2147483649u}));  // says one strip per plane; two were written
  p.Blocks.clear();
  // Each strip is 4 bytes, two rows of two pixels, and its value names plane and strip. Taking the
  // first three offsets as the planes would give 0, 1, 100 for pixel (0, 0) and not 0, 100, 200.
  for (int plane = 0; plane < 3; ++plane)
    for (int strip = 0; strip < 2; ++strip) p.Blocks.push_back(std::vector<uint8_t>(4, uint8_t(plane * 100 + strip)));
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  pg::TRGB c = r.Bitmap.Pixels_pg24RGB(0, 0);
  EXPECT_EQ(c.r, 0);
  EXPECT_EQ(c.g, 100);
  EXPECT_EQ(c.b, 200);
}

TEST(TiffReaderLayouts, PaletteTakesEightBitValuesUnchangedElseHighBytes) {
  for (bool wide : {false, true}) {
    // A ColorMap holds all reds first, then all greens, then all blues, so entry 5 sits at 5, 261
    // and 517.
    std::vector<uint64_t> map(3 * 256, 0);
    // 257 turns an 8-bit value into its 16-bit equal: 200 * 257 = 0xC8C8, with 200 in the high
    // byte. With factor 1 no value exceeds 255, and taking high bytes would turn the whole palette
    // black.
    uint64_t k = wide ? 257 : 1;
    map[5] = 200 * k;            // red of entry 5
    map[256 + 5] = 100 * k;      // green
    map[512 + 5] = 50 * k;       // blue
    TPageSpec p = SimplePage(1, 1, 8, 1, 3, {5});
    SetTag(p, Short(320, map));
    TReadResult r = Read(Build(p));
    ASSERT_TRUE(r.Ok) << r.Reason;
    pg::TRGB c = r.Bitmap.Pixels_pg24RGB(0, 0);
    EXPECT_EQ(c.r, 200);
    EXPECT_EQ(c.g, 100);
    EXPECT_EQ(c.b, 50);
    TReadOptions o;
    // The native read keeps the index and hands out the palette beside it.
    o.NativePixelFormat = true;
    TReadResult n = Read(Build(p), o);
    ASSERT_EQ(n.Bitmap.PixelFormat(), pg::pg8p);
    EXPECT_EQ(n.Bitmap.Pixels_pg8(0, 0), 5);
    EXPECT_EQ(n.Bitmap.Palette(5).g, 100);
    EXPECT_EQ(n.Params.ColorMapCount(), 256);
  }
}

// YCbCr 2x1: each data unit of four bytes (Y0, Y1, Cb, Cr) covers two
// pixels, so a row of odd width w holds 4 x ceil(w / 2) bytes.
TEST(TiffReaderLayouts, YCbCrTwoByOneRowsOfOddWidth) {
  std::vector<uint8_t> data = {10, 20, 128, 128, 30, 99, 128, 128,  // row 0: pixels 10 20 30
                               40, 50, 128, 128, 60, 99, 128, 128};
  // Two units a row for a width of 3, so row 1 starts at byte 8. The 99 is the second Y of the
  // last unit, outside the image, and must not appear. Chroma of 128 is neutral, so each pixel
  // comes out as grey with its Y value.
  TPageSpec p = SimplePage(3, 2, 8, 3, 6, data);
  SetTag(p, Short(530, {2, 1}));
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(Gray(r.Bitmap, 2, 0), 30);
  EXPECT_EQ(Gray(r.Bitmap, 0, 1), 40);
  EXPECT_EQ(Gray(r.Bitmap, 2, 1), 60);
}

TEST(TiffReaderLayouts, CmykIsComplementedIntoPgCmyk) {
  TPageSpec p = SimplePage(1, 1, 8, 4, 5, {0, 255, 10, 20});
  TReadOptions o;
  o.NativePixelFormat = true;
  TReadResult r = Read(Build(p), o);
  ASSERT_TRUE(r.Ok) << r.Reason;
  ASSERT_EQ(r.Bitmap.PixelFormat(), pg::pgCMYK);
  pg::TCMYK c = r.Bitmap.Pixels_pgCMYK(0, 0);
  // Each ink is 255 minus the stored value: 0 gives 255, 255 gives 0 and black 20 gives 235.
  EXPECT_EQ(c.c, 255);
  EXPECT_EQ(c.m, 0);
  EXPECT_EQ(c.k, 235);
}

TEST(TiffReaderLayouts, FloatGrayIsNormalisedIntoTwentyFourBits) {
  float v[3] = {0.25f, 0.5f, 0.75f};
  std::vector<uint8_t> raw(12);
  std::memcpy(raw.data(), v, 12);
  TPageSpec p = SimplePage(3, 1, 32, 1, 1, raw);
  SetTag(p, Short(339, {3}));
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(r.Bitmap.PixelFormat(), pg::pg24RGB);
  // The smallest sample, 0.25, is mapped to 0 and the largest, 0.75, to 255.
  EXPECT_EQ(Gray(r.Bitmap, 0, 0), 0);
  EXPECT_EQ(Gray(r.Bitmap, 2, 0), 255);
  TReadOptions o;
  o.NativePixelFormat = true;
  TReadResult n = Read(Build(p), o);
  ASSERT_EQ(n.Bitmap.PixelFormat(), pg::pg32f);
  // The native format keeps the sample as stored, with no stretching.
  EXPECT_FLOAT_EQ(n.Bitmap.Pixels_pg32f(1, 0), 0.5f);
}

// NaN (no data) and infinities take no part in the range: the finite
// samples are stretched over it, NaN and -inf read 0, +inf full.
TEST(TiffReaderLayouts, FloatGrayRangeIsTakenOverFiniteSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  float v[6] = {nan, 0.25f, nan, 0.75f, inf, -inf};
  std::vector<uint8_t> raw(sizeof v);
  std::memcpy(raw.data(), v, sizeof v);
  TPageSpec p = SimplePage(6, 1, 32, 1, 1, raw);
  SetTag(p, Short(339, {3}));
  TReadResult r = Read(Build(p));
  ASSERT_TRUE(r.Ok) << r.Reason;
  // The range is 0.25 to 0.75, from the two finite samples alone; the infinities are then clamped
  // to its ends.
  const int want[6] = {0, 0, 0, 255, 255, 0};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Gray(r.Bitmap, x, 0), want[x]) << x;
  float all[2] = {nan, nan};  // nothing finite: left as it is
  raw.assign(8, 0);
  std::memcpy(raw.data(), all, 8);
  TPageSpec q = SimplePage(2, 1, 32, 1, 1, raw);
  SetTag(q, Short(339, {3}));
  TReadOptions o;
  o.NativePixelFormat = true;
  TReadResult n = Read(Build(q), o);
  ASSERT_TRUE(n.Ok) << n.Reason;
  EXPECT_TRUE(std::isnan(n.Bitmap.Pixels_pg32f(1, 0)));
}

// Predictor 3 (floating point) undone after LZW, in both byte orders.
TEST(TiffReaderLayouts, FloatingPointPredictorInBothByteOrders) {
  const int w = 4;
  float v[w] = {0.0f, 0.25f, 0.5f, 1.0f};
  for (bool be : {false, true}) {
    std::vector<uint8_t> raw(sizeof v);
    std::memcpy(raw.data(), v, sizeof v);
    std::vector<uint8_t> scratch, lzw;
    // The planes have a fixed order whatever the file's byte order, so the same coded bytes go
    // into both files. Only the tags differ in byte order, and the reader must not swap the
    // samples once more.
    pg::ApplyFloatPredictor(raw, 32, 1, scratch);  // byte planes, most significant first
    pg::EncodeLZW(raw, lzw);
    TPageSpec p = SimplePage(w, 1, 32, 1, 1, {});
    SetTag(p, Short(259, {5}));
    SetTag(p, Short(317, {3}));
    SetTag(p, Short(339, {3}));
    p.Blocks = {lzw};
    TReadOptions o;
    o.NativePixelFormat = true;
    TReadResult r = Read(Build(p, be), o);
    ASSERT_TRUE(r.Ok) << r.Reason;
    for (int x = 0; x < w; ++x) EXPECT_FLOAT_EQ(r.Bitmap.Pixels_pg32f(x, 0), v[x]) << be;
  }
}

// Colour rows reach the bitmap through the global conversion hook.
int gHookCalls = 0;
// Stands in for a real conversion: it checks what the reader passes and fills the W output pixels
// of 3 bytes with 7, a mark that can be told from the page's data.
void MarkingHook(void*, pg::TPgCMSColorSpace In, void* Out, pg::TPgCMSColorSpace OutSpace, int W,
                 pg::TIOParams* Params) {
  ++gHookCalls;
  EXPECT_EQ(In, pg::pgcmsRGB);
  EXPECT_EQ(OutSpace, pg::pgcmsBGR);
  EXPECT_NE(Params, nullptr);
  std::memset(Out, 7, size_t(W) * 3);
}

TEST(TiffReaderLayouts, ColourRowsGoThroughTheConversionHook) {
  // A reference into the global settings, so assigning to it changes the hook for the whole
  // process.
  auto& hook = pg::PgGlobalSettings().ConvertColorFunction;
  auto saved = hook;
  hook = MarkingHook;
  gHookCalls = 0;
  TReadResult r = Read(Build(SimplePage(2, 3, 8, 3, 2, Ramp(18))));
  // Restored before the first ASSERT, which leaves the test on failure; otherwise later tests
  // would run with the marking hook.
  hook = saved;
  ASSERT_TRUE(r.Ok) << r.Reason;
  // One call for each of the three rows.
  EXPECT_EQ(gHookCalls, 3);
  // The stored green is (2 * 2 + 1) * 3 + 1 = 16, so reading 7 shows that the hook's output is
  // what reached the bitmap.
  EXPECT_EQ(r.Bitmap.Pixels_pg24RGB(1, 2).g, 7);
}

// ---- planes and tiles ---------------------------------------------------

TEST(TiffReaderPlanes, PlanarStripsInterleave) {
  std::vector<uint8_t> r = {1, 2, 3, 4}, g = {11, 12, 13, 14}, b = {21, 22, 23, 24};
  TPageSpec p = SimplePage(2, 2, 8, 3, 2, {});
  SetTag(p, Short(284, {2}));
  // One strip per plane, in the order red, green, blue. Pixel (1, 1) is the fourth byte of each.
  p.Blocks = {r, g, b};
  TReadResult res = Read(Build(p));
  ASSERT_TRUE(res.Ok) << res.Reason;
  pg::TRGB c = res.Bitmap.Pixels_pg24RGB(1, 1);
  EXPECT_EQ(c.r, 4);
  EXPECT_EQ(c.g, 14);
  EXPECT_EQ(c.b, 24);
}

// Four 2x2 tiles of a 3x3 image: tile i holds the value 10 * (i + 1), and
// in its alpha plane (planar pages) 100 + i.
TPageSpec TiledPage(bool planar) {
  TPageSpec p = SimplePage(3, 3, 8, planar ? 2 : 1, 1, {});
  p.Tiled = true;
  SetTag(p, Long(322, {2}));
  SetTag(p, Long(323, {2}));
  if (planar) SetTag(p, Short(284, {2}));
  p.Blocks.clear();
  // Blocks go plane by plane, and inside a plane from left to right and top to bottom. Planar
  // pages thus have eight blocks, with the alpha of tile t at 4 + t.
  for (int plane = 0; plane < (planar ? 2 : 1); ++plane)
    for (int t = 0; t < 4; ++t) p.Blocks.push_back(std::vector<uint8_t>(4, uint8_t(plane ? 100 + t : 10 * (t + 1))));
  return p;
}

TEST(TiffReaderTiles, EdgeTilesAreClippedToTheImage) {
  for (bool planar : {false, true}) {
    TReadResult r = Read(Build(TiledPage(planar)));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap.Width(), 3);
    EXPECT_EQ(r.Bitmap.Height(), 3);
    // Tile 0 covers columns and rows 0 and 1. Column 2 and row 2 come from the other tiles, half
    // of whose pixels or more lie outside the 3 x 3 image: tile 3 supplies pixel (2, 2) alone.
    EXPECT_EQ(Gray(r.Bitmap, 1, 1), 10);
    EXPECT_EQ(Gray(r.Bitmap, 2, 0), 20);
    EXPECT_EQ(Gray(r.Bitmap, 0, 2), 30);
    EXPECT_EQ(Gray(r.Bitmap, 2, 2), 40);
    if (planar) {
      ASSERT_TRUE(r.Mask);
      EXPECT_EQ(r.Mask->GetPixel(2, 2), 103);
      EXPECT_EQ(r.Mask->GetPixel(0, 0), 100);
    }
  }
}

TEST(TiffReaderTiles, GetTileReadsOneTileAsTheImage) {
  for (bool planar : {false, true}) {
    TReadOptions o;
    // Tiles count from 0, so this is the bottom right one. It comes back as a full 2 x 2 image;
    // pixel (1, 1), checked below, would be (3, 3) on the page and lies outside it, so no clipping
    // takes place here.
    o.GetTile = 3;
    TReadResult r = Read(Build(TiledPage(planar)), o);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap.Width(), 2);
    EXPECT_EQ(r.Bitmap.Height(), 2);
    EXPECT_EQ(Gray(r.Bitmap, 1, 1), 40);
    if (planar) {
      ASSERT_TRUE(r.Mask);
      EXPECT_EQ(r.Mask->GetPixel(1, 1), 103);  // the tile's own alpha plane
    }
  }
}

// ---- alpha --------------------------------------------------------------

struct TAlphaCase {
  const char* Name;
  int Samples;
  std::vector<uint64_t> Extra;  // ExtraSamples values; empty: no tag
  int Photometric;
  bool IgnoreAlpha;
  bool ExpectMask;
  // Read only when ExpectMask is set; otherwise 0.
  int ExpectAlpha;   // of the pixel
  int ExpectColour;  // its first colour channel after the reader
};

class TiffReaderAlpha : public ::testing::TestWithParam<TAlphaCase> {};

TEST_P(TiffReaderAlpha, ExtraSamplesDecideTheMask) {
  TAlphaCase c = GetParam();
  // One pixel: colour samples 60 (and 30, 90 for RGB), alpha 128.
  std::vector<uint8_t> px = c.Photometric == 2 ? std::vector<uint8_t>{60, 30, 90, 128}
                                               : std::vector<uint8_t>{60, 128};
  // Cuts the alpha sample off for the case with three RGB samples.
  px.resize(size_t(c.Samples));
  TPageSpec p = SimplePage(1, 1, 8, c.Samples, c.Photometric, px);
  if (!c.Extra.empty()) SetTag(p, Short(338, c.Extra));
  if (c.Photometric == 3) {
    std::vector<uint64_t> map(768, 0);
    // Red of palette entry 60. The index must pass through unchanged: dividing it by the alpha
    // would look up another, black entry.
    map[60] = 77;
    SetTag(p, Short(320, map));
  }
  TReadOptions o;
  o.IgnoreAlpha = c.IgnoreAlpha;
  TReadResult r = Read(Build(p), o);
  ASSERT_TRUE(r.Ok) << r.Reason;
  ASSERT_EQ(bool(r.Mask), c.ExpectMask);
  if (r.Mask) {
    EXPECT_EQ(r.Mask->GetPixel(0, 0), c.ExpectAlpha);
  }
  EXPECT_EQ(r.Bitmap.Pixels_pg24RGB(0, 0).r, c.ExpectColour);
}

// ExtraSamples 0 is unspecified, 1 associated and 2 unassociated alpha. Associated colour has been
// multiplied by alpha, and the reader divides it out again: 60 * 255 / 128 = 119.5, which comes
// out as 119. Unassociated colour keeps its 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffReaderAlpha,
    ::testing::Values(TAlphaCase{"rgba_unassociated", 4, {2}, 2, false, true, 128, 60},
                      TAlphaCase{"rgba_ignored", 4, {2}, 2, true, false, 0, 60},
                      // A fourth RGB sample undeclared or of unspecified
                      // meaning is associated alpha, as libtiff takes it.
                      TAlphaCase{"rgba_undeclared_associated", 4, {}, 2, false, true, 128, 119},
                      TAlphaCase{"rgba_unspecified_associated", 4, {0}, 2, false, true, 128, 119},
                      TAlphaCase{"rgba_associated_divided_out", 4, {1}, 2, false, true, 128, 119},
                      TAlphaCase{"gray_alpha", 2, {}, 1, false, true, 128, 60},
                      TAlphaCase{"gray_associated", 2, {1}, 1, false, true, 128, 119},
                      TAlphaCase{"palette_alpha_not_inverted", 2, {2}, 3, false, true, 128, 77},
                      TAlphaCase{"rgb_no_alpha", 3, {}, 2, false, false, 0, 60}),
    [](const auto& param_info) { return std::string(param_info.param.Name); });

// ---- orientation --------------------------------------------------------

struct TOrientationCase {
  int Orientation;
  int Width, Height;              // after correction, from a 3 x 2 page
  std::vector<uint8_t> Expected;  // rows of the upright image
};

class TiffReaderOrientation : public ::testing::TestWithParam<TOrientationCase> {};

// The stored page is   1 2 3
//                      4 5 6
TEST_P(TiffReaderOrientation, PagesAreBroughtUprightAsTiff6Defines) {
  TOrientationCase c = GetParam();
  // Each pixel's alpha equals its grey, so one table of expected values also checks that the mask
  // is turned exactly like the bitmap.
  TPageSpec p = SimplePage(3, 2, 8, 2, 1, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6});
  SetTag(p, Short(274, {uint64_t(c.Orientation)}));
  TReadOptions o;
  // Off by default; the stored order is kept unless the caller asks for this.
  o.AdjustOrientation = true;
  TReadResult r = Read(Build(p), o);
  ASSERT_TRUE(r.Ok) << r.Reason;
  ASSERT_EQ(r.Bitmap.Width(), c.Width);
  ASSERT_EQ(r.Bitmap.Height(), c.Height);
  ASSERT_TRUE(r.Mask);
  ASSERT_EQ(r.Mask->Width(), c.Width);
  for (int y = 0; y < c.Height; ++y)
    for (int x = 0; x < c.Width; ++x) {
      EXPECT_EQ(Gray(r.Bitmap, x, y), c.Expected[size_t(y * c.Width + x)]) << x << "," << y;
      EXPECT_EQ(r.Mask->GetPixel(x, y), c.Expected[size_t(y * c.Width + x)]);
    }
  // The record keeps the orientation as the file states it, even though the pixels have been
  // turned.
  EXPECT_EQ(r.Params.TIFF_Orientation(), c.Orientation);
}

// Orientations 5 to 8 swap width and height. For 6, the stored row 1 2 3 becomes the right column
// read downwards, which gives the rows 4 1, 5 2 and 6 3.
INSTANTIATE_TEST_SUITE_P(
    AllEight, TiffReaderOrientation,
    ::testing::Values(TOrientationCase{1, 3, 2, {1, 2, 3, 4, 5, 6}},
                      TOrientationCase{2, 3, 2, {3, 2, 1, 6, 5, 4}},
                      TOrientationCase{3, 3, 2, {6, 5, 4, 3, 2, 1}},
                      TOrientationCase{4, 3, 2, {4, 5, 6, 1, 2, 3}},
                      TOrientationCase{5, 2, 3, {1, 4, 2, 5, 3, 6}},    // transpose
                      TOrientationCase{6, 2, 3, {4, 1, 5, 2, 6, 3}},    // row 0 on the right
                      TOrientationCase{7, 2, 3, {6, 3, 5, 2, 4, 1}},    // transverse
                      TOrientationCase{8, 2, 3, {3, 6, 2, 5, 1, 4}}));  // row 0 on the left

TEST(TiffReaderOrientation, WithoutTheSwitchRowsStayAsStored) {
  TPageSpec p = SimplePage(3, 2, 8, 1, 1, {1, 2, 3, 4, 5, 6});
  SetTag(p, Short(274, {6}));
  TReadResult r = Read(Build(p));
  EXPECT_EQ(r.Bitmap.Width(), 3);
  // Sample 4 starts the second stored row; had the page been turned, this pixel would be 5.
  EXPECT_EQ(Gray(r.Bitmap, 0, 1), 4);
}

// ---- the record -----------------------------------------------------------

TEST(TiffReaderParams, ParamsOnlyFillsTheRecordAndTouchesNoPixel) {
  TPageSpec p = SimplePage(5, 4, 8, 3, 2, Ramp(60));
  // The data is not PackBits. That does no harm, as ParamsOnly never decodes it.
  SetTag(p, Short(259, {32773}));
  SetTag(p, Ascii(285, "Page one"));
  SetTag(p, Short(297, {2, 7}));
  SetTag(p, Ascii(271, "Maker"));
  SetTag(p, Rational(282, 11811, 100));
  SetTag(p, Rational(283, 300, 1));
  // Unit 3 is the centimetre, so both values are converted: 118.11 * 2.54 is 299.9994 and is
  // rounded to 300, and 300 * 2.54 = 762.
  SetTag(p, Short(296, {3}));
  SetTag(p, Bytes(700, {'<', 'x', '/', '>'}, 1));
  SetTag(p, Bytes(34377, {1, 2, 3}));
  SetTag(p, Bytes(32932, {9, 9}));
  std::vector<uint8_t> icc(200, 0);
  SetTag(p, Bytes(34675, icc));
  // One IPTC dataset: marker 0x1C, record 2, dataset 120, a two-byte length of 2 with the high
  // byte first, then the text.
  SetTag(p, Bytes(33723, {0x1C, 2, 120, 0, 2, 'h', 'i'}));
  // The number of this tag is a global setting, so it is taken from there and not written as a
  // constant.
  SetTag(p, Bytes(uint16_t(pg::PgGlobalSettings().ObjectsTIFFTag), {4, 5, 6, 7, 8}));
  TReadOptions o;
  o.ParamsOnly = true;
  TReadResult r;
  // A marked bitmap whose size and pixels must be the same after the read.
  r.Bitmap.Allocate(2, 2, pg::pg8g, 7);
  ReadTiff(Build(p), o, r);
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(r.Bitmap.Width(), 2);
  EXPECT_EQ(r.Bitmap.Pixels_pg8(1, 1), 7);
  const pg::TIOParams& P = r.Params;
  EXPECT_EQ(P.Width(), 5);
  EXPECT_EQ(P.Height(), 4);
  EXPECT_EQ(P.SamplesPerPixel, 3);
  EXPECT_EQ(P.TIFF_Compression, pg::ioTIFF_PACKBITS);
  EXPECT_EQ(P.TIFF_PhotometInterpret, pg::ioTIFF_RGB);
  EXPECT_EQ(P.TIFF_PageName, "Page one");
  EXPECT_EQ(P.TIFF_PageNumber, 2);
  EXPECT_EQ(P.TIFF_PageCount, 7);
  EXPECT_EQ(P.EXIF_Make, "Maker");
  EXPECT_EQ(P.DpiX(), 300);  // 118.11 per centimetre
  EXPECT_EQ(P.DpiY(), 762);
  EXPECT_EQ(P.XMP_Info, "<x/>");
  EXPECT_EQ(P.TIFF_PhotoshopImageResources, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_NE(P.ImagingAnnotOpt(), nullptr);
  EXPECT_EQ(P.ImagingAnnotOpt()->Block().size(), 2u);
  ASSERT_NE(P.InputICCProfileOpt(), nullptr);
  EXPECT_EQ(P.InputICCProfileOpt()->Raw().size(), 200u);
  EXPECT_EQ(P.PgAnnot.Block().size(), 5u);
  ASSERT_EQ(P.IPTC_Info.Count(), 1);
  EXPECT_EQ(P.IPTC_Info.StringItem(0), "hi");
}

// EXIF, GPS and interoperability directories share the page's layout and
// base: in a BigTIFF their entries are 20 bytes with 8-byte value fields.
TEST(TiffReaderParams, ExifDirectoriesOfBigTiffAndClassicFiles) {
  for (bool big : {false, true}) {
    TPageSpec p = SimplePage(1, 1, 8, 1, 1, {0});
    // One entry of each kind: rational, text, short, and a comment that starts with an 8-byte
    // character code. The code names the encoding and is not part of the text, so only "hey" may
    // be left.
    p.SubIFD = {Rational(33434, 1, 250), Ascii(36867, "2020:01:02 03:04:05"), Short(34855, {400}),
                Bytes(37510, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'y'})};
    p.SubIFDTag = 34665;
    TReadOptions o;
    o.ParamsOnly = true;
    // One flag sets both byte order and format, so the two runs are little-endian classic and
    // big-endian BigTIFF.
    TReadResult r = Read(Build(p, big, big), o);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_TRUE(r.Params.EXIF_HasEXIFData) << big;
    EXPECT_DOUBLE_EQ(r.Params.EXIF_ExposureTime, 1.0 / 250) << big;
    EXPECT_EQ(r.Params.EXIF_DateTimeOriginal, "2020:01:02 03:04:05") << big;
    EXPECT_EQ(r.Params.EXIF_ISOSpeedRatings[0], 400) << big;
    EXPECT_EQ(r.Params.EXIF_UserComment, u"hey") << big;
    // FNumber is not in the directory; -1 marks a value the file does not give.
    EXPECT_DOUBLE_EQ(r.Params.EXIF_FNumber, -1) << big;
  }
}

TEST(TiffReaderParams, GpsDirectory) {
  TPageSpec p = SimplePage(1, 1, 8, 1, 1, {0});
  // Type 5 is RATIONAL. Each coordinate is three numerator and denominator pairs, so 10/1, 30/1,
  // 0/1 is 10 degrees, 30 minutes, 0 seconds.
  p.SubIFD = {Bytes(0, {2, 3, 0, 0}, 1), Ascii(1, "N"), {2, 5, {10, 1, 30, 1, 0, 1}},
              Ascii(3, "W"), {4, 5, {20, 1, 15, 1, 30, 1}}};
  p.SubIFDTag = 34853;
  TReadOptions o;
  o.ParamsOnly = true;
  TReadResult r = Read(Build(p, true), o);
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(r.Params.EXIF_GPSVersionID, "2.3.0.0");
  EXPECT_EQ(r.Params.EXIF_GPSLatitudeRef, "N");
  EXPECT_DOUBLE_EQ(r.Params.EXIF_GPSLatitudeDegrees, 10);
  EXPECT_DOUBLE_EQ(r.Params.EXIF_GPSLatitudeMinutes, 30);
  EXPECT_DOUBLE_EQ(r.Params.EXIF_GPSLongitudeSeconds, 30);
}

TEST(TiffReaderParams, MakerNoteFollowsTheGlobalHandling) {
  TPageSpec p = SimplePage(1, 1, 8, 1, 1, {0});
  // Four characters that do not form a directory, so both decoding modes must fall back to what
  // they do with raw data.
  p.SubIFD = {Bytes(37500, {'r', 'a', 'w', '!'})};
  p.SubIFDTag = 34665;
  auto file = Build(p);
  // A reference to the process-wide setting. The same file is read four times with only this
  // changed in between, so the reader must look at it on every read.
  auto& handling = pg::PgGlobalSettings().EXIFMakerNotesHandling;
  auto saved = handling;
  TReadOptions o;
  o.ParamsOnly = true;
  handling = pg::pgmhMaintainRawOnly;
  EXPECT_EQ(Read(file, o).Params.EXIF_MakerNote.RawData.size(), 4u);
  handling = pg::pgmhDiscard;
  EXPECT_TRUE(Read(file, o).Params.EXIF_MakerNote.IsEmpty());
  handling = pg::pgmhDecodeOrMaintainRaw;  // not a directory: kept raw
  EXPECT_EQ(Read(file, o).Params.EXIF_MakerNote.RawData.size(), 4u);
  handling = pg::pgmhDecodeOrDiscardRaw;  // not a directory: dropped
  EXPECT_TRUE(Read(file, o).Params.EXIF_MakerNote.IsEmpty());
  // The checks above are EXPECTs, which carry on after a failure, so this line is reached and
  // later tests see the old setting.
  handling = saved;
}

// ---- progress and abort ---------------------------------------------------

TEST(TiffReaderProgress, ReportsPerRowAndStopsWhenAborted) {
  // Ten strips of 10 rows of 4 bytes. Ramp wraps past 255, so later pixels are compared modulo
  // 256.
  auto file = Build(SimplePage(4, 100, 8, 1, 1, Ramp(400), 10));
  std::vector<int> seen;
  bool abort = false;
  // The record holds the address of abort, so the flag must outlive the read, and the callback can
  // stop the read by setting it.
  pg::TProgressRec progress([&](void*, int percent) { seen.push_back(percent); }, nullptr, &abort);
  pg::TIOParams params;
  pg::TPgBitmap bmp;
  std::unique_ptr<pg::TPgMask> mask;
  int32_t pages = 0;
  pg::TPgMemoryStream s(file.data(), int64_t(file.size()));
  pg::TTIFFReaderContext ctx;
  // Calls the context directly, because Read offers no way to pass a progress record.
  ASSERT_TRUE(ctx.ReadStream(&bmp, s, pages, params, progress, mask, pg::TTIFFReadRequest{}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // Percentages may repeat but must never go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // Abort from the callback at 30 %: rows before it stay, the read fails.
  abort = false;
  // Once set, the flag stays set, whatever percentage a later call reports.
  pg::TProgressRec stopping([&](void*, int percent) { abort = abort || percent >= 30; }, nullptr, &abort);
  pg::TPgBitmap part;
  // The first read moved the stream's position, and the same stream is read again.
  s.Seek(0);
  EXPECT_FALSE(ctx.ReadStream(&part, s, pages, params, stopping, mask, pg::TTIFFReadRequest{}));
  EXPECT_EQ(ctx.FailureReason(), "aborted");
  // Row 10 starts at sample 40, so pixel (1, 10) is 41; it lies well before the 30 % mark and must
  // be kept.
  EXPECT_EQ(part.Pixels_pg24RGB(1, 10).r, uint8_t(41));
  // The stored value would be 361 - 256 = 105, so 0 shows that this row was never decoded.
  EXPECT_EQ(part.Pixels_pg24RGB(1, 90).r, 0);
}

}  // namespace
