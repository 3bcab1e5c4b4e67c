// Fax codec: exact code bytes of small rows, round trips through our four
// encoders and both decoders (ours and libtiff's), libtiff-encoded strips
// through our decoder, damaged and truncated strips, and every fax page of
// the sample files against libtiff.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tiff/codec/ccitt.h"

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define PG_HAVE_LIBTIFF 1
#endif

using namespace pg;

namespace {

using Bytes = std::vector<uint8_t>;

int RowBytes(int width) { return (width + 7) / 8; }

// A pg1g image (set bit = white) with rows of RowBytes(width) bytes.
struct TImage {
  int Width = 0, Height = 0;
  Bytes Px;
  uint8_t* Row(int y) { return Px.data() + size_t(y) * RowBytes(Width); }
  const uint8_t* Row(int y) const { return Px.data() + size_t(y) * RowBytes(Width); }
  void Set(int x, int y, bool white) {
    uint8_t m = uint8_t(0x80 >> (x & 7));
    if (white) Row(y)[x >> 3] |= m;
    else Row(y)[x >> 3] &= uint8_t(~m);
  }
};

TImage Blank(int w, int h, bool white) {
  TImage im{w, h, Bytes(size_t(RowBytes(w)) * h, white ? 0xFF : 0x00)};
  return im;
}

// Clears the bits past the width in every row's last byte.
void ClearPad(uint8_t* rows, int width, int height, ptrdiff_t stride) {
  if (width % 8 == 0) return;
  uint8_t keep = uint8_t(0xFF << (8 - width % 8));
  for (int y = 0; y < height; ++y) rows[y * stride + RowBytes(width) - 1] &= keep;
}

enum TKind { kRandom, kText, kWhite, kBlack, kAlternating, kSparse };
const char* KindName(TKind k) {
  static const char* names[] = {"random", "text", "white", "black", "alternating", "sparse"};
  return names[k];
}

// Test images: noise, text-like strokes (short black runs, aligned from row
// to row), all white, all black, alternating pixels (a checkerboard) and
// long white runs with a few black pixels.
TImage MakeImage(TKind kind, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  TImage im = Blank(w, h, kind != kBlack);
  switch (kind) {
    case kRandom:
      for (auto& b : im.Px) b = uint8_t(rng());
      break;
    case kText:
      for (int k = 0; k < w * h / 60 + 1; ++k) {
        int x0 = int(rng() % w), y0 = int(rng() % h), rw = 1 + int(rng() % 12), rh = 1 + int(rng() % 9);
        for (int y = y0; y < std::min(h, y0 + rh); ++y)
          for (int x = x0; x < std::min(w, x0 + rw); ++x) im.Set(x, y, false);
      }
      break;
    case kAlternating:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.Set(x, y, (x + y) & 1);
      break;
    case kSparse:
      for (int y = 0; y < h; ++y)
        if (rng() % 3 == 0) im.Set(int(rng() % w), y, false);
      break;
    default:
      break;
  }
  ClearPad(im.Px.data(), w, h, RowBytes(w));
  return im;
}

// Our decoder into a fresh image; rows not decoded stay 0xA5.
TImage Decode(const TFaxParams& p, const Bytes& strip, int w, int h, TCodecResult* res = nullptr,
              int* rows = nullptr) {
  TImage out{w, h, Bytes(size_t(RowBytes(w)) * h, 0xA5)};
  int done = 0;
  TCodecResult r = FaxDecode(p, strip, out.Px.data(), RowBytes(w), w, h, &done);
  if (res) *res = r;
  if (rows) *rows = done;
  return out;
}

TFaxParams Params(int compression, uint32_t t4 = 0, int fillOrder = 1) {
  TFaxParams p;
  p.Compression = compression;
  p.T4Options = t4;
  p.FillOrder = fillOrder;
  return p;
}

// MSB-first bit strings ("0101 1"), for hand-made code streams.
Bytes Bits(const std::string& s) {
  Bytes out;
  int n = 0;
  for (char ch : s) {
    if (ch != '0' && ch != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// Modified Huffman codes of one row (the strip's closing call is left out).
Bytes EncodeMH(const TImage& im, int fillOrder = 1) {
  TFaxCoderState state;
  FaxEncodeMH(im.Row(0), im.Width, fillOrder, state);
  return {state.Bytes().begin(), state.Bytes().end()};
}

TEST(CcittEncode, KnownRows) {
  // A 1728-pixel white row: make-up 1728 (010011011), terminating 0 (00110101).
  TImage white = Blank(1728, 1, true);
  EXPECT_EQ(EncodeMH(white), (Bytes{0x4D, 0x9A, 0x80}));
  EXPECT_EQ(EncodeMH(white, 2), (Bytes{0xB2, 0x59, 0x01}));
  // Eight black pixels: white 0 (00110101), black 8 (000101).
  EXPECT_EQ(EncodeMH(Blank(8, 1, false)), (Bytes{0x35, 0x14}));
  // 3000 white pixels: 2560 + 384 + 56.
  EXPECT_EQ(EncodeMH(Blank(3000, 1, true)), Bits("000000011111 00110111 01011001"));
  // The strip's closing call adds two zero bytes.
  EXPECT_EQ(FaxEncodeStrip(Params(2), white.Px.data(), 216, 1728, 1), (Bytes{0x4D, 0x9A, 0x80, 0, 0}));
  // Group 4: V0 per white row against a white reference, then EOFB.
  TImage rows = Blank(16, 3, true);
  EXPECT_EQ(FaxEncodeStrip(Params(4), rows.Px.data(), 2, 16, 3),
            Bits("111 000000000001 000000000001"));
  // Group 3 2D, two white rows: EOL 1 <1D codes>, EOL 0 V0, EOL.
  EXPECT_EQ(FaxEncodeStrip(Params(3, 1), rows.Px.data(), 2, 16, 2),
            Bits("000000000001 1 101010 000000000001 0 1 000000000001"));
}

#if PG_HAVE_LIBTIFF
// libtiff as the reference: strips go into minimal one-strip TIFF files and
// come back through TIFFReadEncodedStrip (or the other way round).
struct TQuietLibTiff {
  TIFFErrorHandler err, warn;
  TQuietLibTiff() : err(TIFFSetErrorHandler(nullptr)), warn(TIFFSetWarningHandler(nullptr)) {}
  ~TQuietLibTiff() {
    TIFFSetErrorHandler(err);
    TIFFSetWarningHandler(warn);
  }
};

std::string TempName() {
  std::string path = (std::filesystem::temp_directory_path() / "pgccittXXXXXX").string();
  int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

void SetFaxTags(TIFF* t, int compression, uint32_t t4, int fillOrder, int w, int h) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (compression == 3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, t4);
  if (compression == 4) TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, 0);
}

// libtiff's decoding of a strip, turned into pg1g (set bit = white); false
// when libtiff reports an error.
bool LibTiffDecode(const Bytes& strip, int compression, uint32_t t4, int fillOrder, int w, int h, TImage& out) {
  TQuietLibTiff quiet;
  std::string path = TempName();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  SetFaxTags(t, compression, t4, fillOrder, w, h);
  TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(strip.data()), tmsize_t(strip.size()));
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  out = Blank(w, h, false);
  bool ok = t && TIFFReadEncodedStrip(t, 0, out.Px.data(), tmsize_t(out.Px.size())) >= 0;
  if (t) TIFFClose(t);
  std::remove(path.c_str());
  for (auto& b : out.Px) b = uint8_t(~b);
  ClearPad(out.Px.data(), w, h, RowBytes(w));
  return ok;
}

// libtiff's encoding of a pg1g image as one strip.
Bytes LibTiffEncode(const TImage& im, int compression, uint32_t t4, int fillOrder) {
  TQuietLibTiff quiet;
  std::string path = TempName();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  SetFaxTags(t, compression, t4, fillOrder, im.Width, im.Height);
  Bytes raw = im.Px;
  for (auto& b : raw) b = uint8_t(~b);
  TIFFWriteEncodedStrip(t, 0, raw.data(), tmsize_t(raw.size()));
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  Bytes strip(size_t(TIFFGetStrileByteCount(t, 0)));
  TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
  TIFFClose(t);
  std::remove(path.c_str());
  return strip;
}
#endif

struct TScheme {
  int Compression;
  uint32_t T4;
  const char* Name;
};
const TScheme kSchemes[] = {{2, 0, "MH"}, {3, 0, "G3_1D"}, {3, 1, "G3_2D"}, {4, 0, "G4"}};
const int kWidths[] = {1, 7, 8, 9, 1727, 1728, 2481, 5200};

class CcittRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Every image kind and width, coded by one of our encoders in one fill
// order, decodes to the same pixels with our decoder and with libtiff's.
TEST_P(CcittRoundTrip, OursAndLibTiffDecodeOurStrips) {
  const TScheme& s = kSchemes[std::get<0>(GetParam())];
  const int fillOrder = std::get<1>(GetParam());
  const TFaxParams p = Params(s.Compression, s.T4, fillOrder);
  for (int kind = kRandom; kind <= kSparse; ++kind) {
    for (int w : kWidths) {
      SCOPED_TRACE(std::string(KindName(TKind(kind))) + " width " + std::to_string(w));
      const int h = w > 2000 ? 12 : 30;
      TImage im = MakeImage(TKind(kind), w, h, unsigned(w * 7 + kind));
      Bytes strip = FaxEncodeStrip(p, im.Px.data(), RowBytes(w), w, h);
      TCodecResult res;
      int rows = 0;
      TImage ours = Decode(p, strip, w, h, &res, &rows);
      EXPECT_EQ(res.Status, TCodecStatus::Ok);
      EXPECT_EQ(rows, h);
      EXPECT_TRUE(ours.Px == im.Px);
#if PG_HAVE_LIBTIFF
      // libtiff keeps room for `width` runs in one-dimensional rows (rounded
      // up to 32), one short of a row that starts black and changes at every
      // pixel: it fails on those, so they are left out here.
      if (kind == kAlternating && s.T4 == 0 && s.Compression != 4 && w % 32 == 0) continue;
      TImage theirs;
      EXPECT_TRUE(LibTiffDecode(strip, s.Compression, s.T4, fillOrder, w, h, theirs));
      EXPECT_TRUE(theirs.Px == im.Px);
#endif
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllEncoders, CcittRoundTrip,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Values(1, 2)),
                         [](const auto& param_info) {
                           return std::string(kSchemes[std::get<0>(param_info.param)].Name) + "_FillOrder" +
                                  std::to_string(std::get<1>(param_info.param));
                         });

// Run lengths 0..2700 and a few beyond the largest make-up code, in both
// colours: every code word of both tables.
TEST(CcittRuns, EveryRunLength) {
  std::vector<int> runs;
  for (int r = 0; r <= 2700; ++r) runs.push_back(r);
  for (int r : {5119, 5120, 5121, 7777}) runs.push_back(r);
  for (const TScheme& s : kSchemes) {
    SCOPED_TRACE(s.Name);
    const int w = 2 * 7777 + 1;
    TImage im = Blank(w, int(runs.size()), true);
    for (size_t y = 0; y < runs.size(); ++y)  // white run r, black run r, white rest
      for (int x = runs[y]; x < std::min(w, 2 * runs[y]); ++x) im.Set(x, int(y), false);
    ClearPad(im.Px.data(), w, im.Height, RowBytes(w));
    const TFaxParams p = Params(s.Compression, s.T4);
    Bytes strip = FaxEncodeStrip(p, im.Px.data(), RowBytes(w), w, im.Height);
    TImage ours = Decode(p, strip, w, im.Height);
    EXPECT_TRUE(ours.Px == im.Px);
#if PG_HAVE_LIBTIFF
    TImage theirs;
    EXPECT_TRUE(LibTiffDecode(strip, s.Compression, s.T4, 1, w, im.Height, theirs));
    EXPECT_TRUE(theirs.Px == im.Px);
#endif
  }
}

#if PG_HAVE_LIBTIFF
struct TLibTiffCase {
  int Compression;
  uint32_t T4;
  int FillOrder;
};

class CcittLibTiffStrips : public ::testing::TestWithParam<TLibTiffCase> {};

// Strips that libtiff encoded (Group 3 with its 1D rows every few 2D rows,
// with and without fill bits before EOL, and RTC) decode to the same pixels.
TEST_P(CcittLibTiffStrips, DecodeToTheCodedPixels) {
  const TLibTiffCase c = GetParam();
  for (TKind kind : {kText, kRandom, kSparse, kBlack}) {
    for (int w : {9, 1728, 2481}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " width " + std::to_string(w));
      TImage im = MakeImage(kind, w, 40, unsigned(w + kind));
      Bytes strip = LibTiffEncode(im, c.Compression, c.T4, c.FillOrder);
      TCodecResult res;
      int rows = 0;
      TImage ours = Decode(Params(c.Compression, c.T4, c.FillOrder), strip, w, 40, &res, &rows);
      EXPECT_EQ(res.Status, TCodecStatus::Ok);
      EXPECT_EQ(rows, 40);
      EXPECT_TRUE(ours.Px == im.Px);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, CcittLibTiffStrips,
                         ::testing::Values(TLibTiffCase{2, 0, 1}, TLibTiffCase{3, 0, 1}, TLibTiffCase{3, 4, 1},
                                           TLibTiffCase{3, 1, 1}, TLibTiffCase{3, 5, 1}, TLibTiffCase{4, 0, 1},
                                           TLibTiffCase{2, 0, 2}, TLibTiffCase{3, 5, 2}, TLibTiffCase{4, 0, 2}),
                         [](const auto& param_info) {
                           return "C" + std::to_string(param_info.param.Compression) + "_T4_" +
                                  std::to_string(param_info.param.T4) + "_FillOrder" + std::to_string(param_info.param.FillOrder);
                         });
#endif


// Hand-made strips at the edges of the data: what our decoder makes of them
// (rows as pg1g bytes, how many, which status), and libtiff's rows where it
// decodes them.
struct TFixture {
  const char* Name;
  int Compression;
  uint32_t T4;
  int Width, Rows;
  const char* Code;  // bit string
  TCodecStatus Status;
  int RowsDecoded;
  Bytes Expected;  // the decoded rows, ceil(width / 8) bytes each
  bool LibTiffAgrees;
};

const TFixture kFixtures[] = {
    // VL3 then VR3 against a white reference: the black run from 5 passes the
    // edge and is dropped (libtiff's repair, which leaves a black run of
    // length 0 at 5 in the reference); row 1 is V0 (a1 = 5) and EOFB, which
    // ends it in the current colour.
    {"VerticalPastTheEdge", 4, 0, 8, 2, "0000010 0000011 1 000000000001 000000000001", TCodecStatus::Ok, 2,
     {0xFF, 0xF8}, true},
    // Horizontal mode: white 3, black 7 in an 8-pixel row.
    {"HorizontalPastTheEdge", 4, 0, 8, 2, "001 1000 00011 1 000000000001 000000000001", TCodecStatus::Ok, 2,
     {0xFF, 0xE0}, true},
    {"RunPastTheEdgeMH", 2, 0, 8, 1, "1000 00011", TCodecStatus::Ok, 1, {0xFF}, true},
    // Row 0 is white 4, black 1, white 11; in row 1, VL3 would put a1 before
    // a0: the row ends white there and the strip stops.
    {"VerticalBeforeA0", 4, 0, 16, 3, "001 1011 010 1  1 0000010 1111", TCodecStatus::Corrupt, 2,
     {0xF7, 0xFF, 0xFF, 0xFF}, true},
    // Uncompressed mode: B W B WWWWW, exit with the next run white, then V0.
    {"UncompressedG4", 4, 0, 16, 1, "0000001111 1 01 000001 0000001 0 1", TCodecStatus::Ok, 1, {0x5F, 0xFF},
     false},
    // In a one-dimensional row: B WWWWW W, exit (next run black), black 1.
    {"UncompressedMH", 2, 0, 8, 1, "000000001111 1 000001 00000001 1 010", TCodecStatus::Ok, 1, {0x7E}, false},
    // Data that ends before a row's first code (an EOL the decoder passes
    // over, or nothing): the strip ends, it does not wait for more.
    {"OnlyAnEolMH", 2, 0, 16, 3, "000000000001", TCodecStatus::InputEnded, 0, {}, false},
    // In Group 3 an EOL where a row's codes should begin is a white row.
    {"OnlyEolsG3", 3, 0, 16, 3, "000000000001 000000000001", TCodecStatus::InputEnded, 1, {0xFF, 0xFF}, true},
    {"Empty", 4, 0, 16, 3, "", TCodecStatus::InputEnded, 0, {}, false},
    {"OneRowThenEolMH", 2, 0, 16, 3, "101010 00 000000000001", TCodecStatus::InputEnded, 1, {0xFF, 0xFF}, false},
    // A row cut by the end of the data: white 4, then a black run that never
    // ends; the cut row is kept, white after what was decoded.
    {"CutInsideRow", 3, 0, 16, 2, "000000000001 1011 11 1000 0000", TCodecStatus::InputEnded, 1, {0xF3, 0xFF},
     false},
    // Bits between a complete row and the next EOL are passed over.
    {"JunkBetweenRowsG3", 3, 0, 16, 2, "000000000001 101010 1101 000000000001 101010", TCodecStatus::Ok, 2,
     {0xFF, 0xFF, 0xFF, 0xFF}, true},
    // A one-dimensional row ended early by the next row's EOL (white 4,
    // black 2, white after), then a two-dimensional row coded against it.
    {"PrematureEolG3_2D", 3, 1, 16, 2, "000000000001 1 1011 11 000000000001 0 1 1 1 000000000001", TCodecStatus::Ok,
     2, {0xF3, 0xFF, 0xF3, 0xFF}, true},
    // Seven zeros and a one where a mode code should be: no such code.
    {"NoSuchCode", 4, 0, 16, 2, "0000000 1 11111111 11111111", TCodecStatus::Corrupt, 1, {0xFF, 0xFF}, false},
};

void PrintTo(const TFixture& f, std::ostream* os) { *os << f.Name; }

class CcittFixtures : public ::testing::TestWithParam<TFixture> {};

TEST_P(CcittFixtures, DecodeAsExpected) {
  const TFixture& f = GetParam();
  const Bytes strip = Bits(f.Code);
  TCodecResult res;
  int rows = -1;
  TImage ours = Decode(Params(f.Compression, f.T4), strip, f.Width, f.Rows, &res, &rows);
  EXPECT_EQ(res.Status, f.Status);
  EXPECT_EQ(rows, f.RowsDecoded);
  const size_t n = size_t(RowBytes(f.Width)) * f.RowsDecoded;
  EXPECT_EQ(Bytes(ours.Px.begin(), ours.Px.begin() + n), f.Expected);
  EXPECT_TRUE(std::all_of(ours.Px.begin() + n, ours.Px.end(), [](uint8_t b) { return b == 0xA5; }));
#if PG_HAVE_LIBTIFF
  if (f.LibTiffAgrees) {
    TImage theirs;
    LibTiffDecode(strip, f.Compression, f.T4, 1, f.Width, f.Rows, theirs);
    EXPECT_EQ(Bytes(theirs.Px.begin(), theirs.Px.begin() + n), f.Expected);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Edges, CcittFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& param_info) { return std::string(param_info.param.Name); });

// Strips cut short, strips followed by garbage, and a row count that
// disagrees with the data: the rows before the damage are the coded ones,
// the rest are left alone, and the decoder says why it stopped.
TEST(CcittDamage, TruncatedGarbageAndRowCounts) {
  TImage im = MakeImage(kText, 1728, 40, 5);
  for (const TScheme& s : kSchemes) {
    SCOPED_TRACE(s.Name);
    const TFaxParams p = Params(s.Compression, s.T4);
    Bytes strip = FaxEncodeStrip(p, im.Px.data(), 216, 1728, 40);
    const size_t rowBytes = 216;
    // Cut in half.
    Bytes cut(strip.begin(), strip.begin() + strip.size() / 2);
    TCodecResult res;
    int rows = 0;
    TImage out = Decode(p, cut, 1728, 40, &res, &rows);
    EXPECT_EQ(res.Status, TCodecStatus::InputEnded);
    EXPECT_GT(rows, 5);
    EXPECT_LT(rows, 40);
    EXPECT_TRUE(std::equal(im.Px.begin(), im.Px.begin() + (rows - 1) * rowBytes, out.Px.begin()));
    EXPECT_LE(res.Consumed, cut.size());
    // Fewer rows than the data holds, then more.
    Decode(p, strip, 1728, 20, &res, &rows);
    EXPECT_EQ(res.Status, TCodecStatus::Ok);
    EXPECT_EQ(rows, 20);
    out = Decode(p, strip, 1728, 60, &res, &rows);
    EXPECT_EQ(res.Status, TCodecStatus::InputEnded);
    // A Group 3 strip's closing EOL reads as one more, white, row (libtiff
    // reads it so too).
    EXPECT_EQ(rows, s.Compression == 3 ? 41 : 40);
    EXPECT_TRUE(std::equal(im.Px.begin(), im.Px.end(), out.Px.begin()));
    if (rows == 41) {
      EXPECT_TRUE(std::all_of(out.Px.begin() + 40 * rowBytes, out.Px.begin() + 41 * rowBytes,
                              [](uint8_t b) { return b == 0xFF; }));
    }
    // Garbage in place of the second half: the first rows survive.
    std::mt19937 rng(7);
    Bytes bad = strip;
    for (size_t k = bad.size() / 2; k < bad.size(); ++k) bad[k] = uint8_t(rng());
    out = Decode(p, bad, 1728, 40, &res, &rows);
    EXPECT_GT(rows, 5);
    EXPECT_TRUE(std::equal(im.Px.begin(), im.Px.begin() + 5 * rowBytes, out.Px.begin()));
    EXPECT_TRUE(std::all_of(out.Px.begin() + rows * rowBytes, out.Px.end(), [](uint8_t b) { return b == 0xA5; }));
  }
}

// Invert gives BlackIsZero rows (set bit = black) on decoding, and takes
// them on encoding; rows are written at the stride and nothing after their
// bytes is touched.
TEST(CcittInvert, BlackIsZeroRowsBothWays) {
  TImage im = MakeImage(kText, 1727, 16, 3);
  for (const TScheme& s : kSchemes) {
    SCOPED_TRACE(s.Name);
    TFaxParams p = Params(s.Compression, s.T4);
    Bytes strip = FaxEncodeStrip(p, im.Px.data(), 216, 1727, 16);
    p.Invert = true;
    const int stride = 220;
    Bytes out(size_t(stride) * 16, 0xA5);
    int rows = 0;
    EXPECT_EQ(FaxDecode(p, strip, out.data(), stride, 1727, 16, &rows).Status, TCodecStatus::Ok);
    TImage inv = im;
    for (auto& b : inv.Px) b = uint8_t(~b);
    ClearPad(inv.Px.data(), 1727, 16, 216);
    for (int y = 0; y < 16; ++y) {
      EXPECT_TRUE(std::equal(inv.Row(y), inv.Row(y) + 216, out.data() + y * stride));
      EXPECT_TRUE(std::all_of(out.data() + y * stride + 216, out.data() + (y + 1) * stride,
                              [](uint8_t b) { return b == 0xA5; }));
    }
    EXPECT_EQ(FaxEncodeStrip(p, inv.Px.data(), 216, 1727, 16), strip);
  }
}


#if PG_HAVE_LIBTIFF
bool gLibTiffComplained = false;
void NoteLibTiffMessage(const char*, const char*, va_list) { gLibTiffComplained = true; }

// Totals of the real-file comparison.
struct TFileTally {
  int Pages = 0, Strips = 0, Rows = 0, Damaged = 0;
};

// One strip or tile of a fax page: our rows against libtiff's. Where libtiff
// decodes without complaint, ours must decode every row the same; where it
// complains, the rows we do decode must still be its rows.
void CompareStrip(TIFF* t, uint32_t index, bool tiled, const TFaxParams& p, int w, int h, const std::string& what,
                  TFileTally& tally) {
  SCOPED_TRACE(what + " strip " + std::to_string(index));
  Bytes raw(size_t(TIFFGetStrileByteCount(t, index)));
  tmsize_t got = tiled ? TIFFReadRawTile(t, index, raw.data(), tmsize_t(raw.size()))
                       : TIFFReadRawStrip(t, index, raw.data(), tmsize_t(raw.size()));
  if (got < 0) return;
  raw.resize(size_t(got));
  TCodecResult res;
  int rows = 0;
  TImage ours = Decode(p, raw, w, h, &res, &rows);

  TImage theirs = Blank(w, h, false);
  gLibTiffComplained = false;
  tmsize_t n = tiled ? TIFFReadEncodedTile(t, index, theirs.Px.data(), tmsize_t(theirs.Px.size()))
                     : TIFFReadEncodedStrip(t, index, theirs.Px.data(), tmsize_t(theirs.Px.size()));
  for (auto& b : theirs.Px) b = uint8_t(~b);
  ClearPad(theirs.Px.data(), w, h, RowBytes(w));
  const bool sound = n >= 0 && !gLibTiffComplained;
  if (sound) {
    EXPECT_EQ(res.Status, TCodecStatus::Ok);
    EXPECT_EQ(rows, h);
  } else {
    ++tally.Damaged;
    if (n < 0) rows = 0;  // libtiff gave up: nothing to compare
  }
  const size_t bytes = size_t(rows) * RowBytes(w);
  EXPECT_TRUE(std::equal(ours.Px.begin(), ours.Px.begin() + bytes, theirs.Px.begin()));
  ++tally.Strips;
  tally.Rows += rows;
}

void ComparePages(const std::string& path, TFileTally& tally) {
  TIFFErrorHandler err = TIFFSetErrorHandler(NoteLibTiffMessage);
  TIFFErrorHandler warn = TIFFSetWarningHandler(NoteLibTiffMessage);
  if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
    int page = 0;
    do {
      uint16_t comp = 1, bps = 1, spp = 1, fillOrder = 1;
      uint32_t w = 0, h = 0, rps = 0, t4 = 0, tw = 0, th = 0;
      TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
      TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
      TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
      if (comp < 2 || comp > 4 || bps != 1 || spp != 1) continue;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
      if (comp == 3) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &t4);
      const bool tiled = TIFFIsTiled(t);
      if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
      }
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
      const TFaxParams p = Params(comp, t4, fillOrder);
      ++tally.Pages;
      const std::string what = std::filesystem::path(path).filename().string() + " page " + std::to_string(page);
      const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
      for (uint32_t k = 0; k < count; ++k) {
        const int rows = tiled ? int(th) : int(std::min<uint32_t>(rps, h - std::min(h, k * rps)));
        if (rows > 0) CompareStrip(t, k, tiled, p, int(tiled ? tw : w), rows, what, tally);
      }
    } while (++page, TIFFReadDirectory(t));
    TIFFClose(t);
  }
  TIFFSetErrorHandler(err);
  TIFFSetWarningHandler(warn);
}

// Every Modified Huffman, Group 3 and Group 4 page of the sample files
// decodes to libtiff's pixels.
TEST(CcittFiles, EveryFaxPageMatchesLibTiff) {
  TFileTally tally;
  for (auto& e : std::filesystem::directory_iterator(pgtest::TestData("tiff"))) ComparePages(e.path().string(), tally);
  std::printf("fax pages %d, strips %d (libtiff complained on %d), rows compared %d\n", tally.Pages,
              tally.Strips, tally.Damaged, tally.Rows);
  EXPECT_GE(tally.Pages, 25);
}

#endif

}  // namespace
