// PackBits: exact codes both ways, round trips, rows decoded one after the
// other from a strip, short input, stream writes, and pages exchanged with
// libtiff, plus every PackBits strip of the sample files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tests/support/test_support.h"
#include "tiff/codec/packbits.h"
#include "tests/support/test_streams.h"

#if __has_include(<tiffio.h>)
#include <tiffio.h>
// Set only when the libtiff header is found. Without it the tests that exchange data with libtiff
// drop out of the build and the codec's own tests still run.
#define PG_HAVE_LIBTIFF 1
#endif

using namespace pg;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& Row) {
  Bytes out;
  EncodePackBitsRow(Row, out);
  return out;
}

// Values wrap after 255, so Iota(1000) repeats 0 to 255. No two neighbours are ever equal, and a
// row built this way encodes as literals alone.
Bytes Iota(size_t N, uint8_t From = 0) {
  Bytes b(N);
  for (size_t i = 0; i < N; ++i) b[i] = uint8_t(From + i);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes b;
  for (const auto& p : Parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct TDecoded {
  TCodecResult R;
  Bytes Out;
};

// The output starts as 0xEE throughout, so a caller can tell the bytes the decoder wrote from
// those it left alone.
TDecoded Decode(const Bytes& In, size_t OutSize) {
  TDecoded d;
  d.Out.assign(OutSize, 0xEE);
  d.R = DecodePackBits(In, d.Out);
  return d;
}

}  // namespace

TEST(PackBitsEncode, KnownRows) {
  // A header of 0 to 127 announces that many plus one literal bytes; a negative one, read as
  // signed, repeats the next byte one more time than its magnitude. So 0xF7 is -9 and gives ten
  // copies, and 200 nines split into 0x81 (128 copies) and 0xB9 (72 copies). A pair inside a
  // literal stays there because splitting costs more: six bytes instead of five in the second
  // case.
  struct TCase {
    const char* Name;
    Bytes Row, Code;
  } cases[] = {
      {"ten equal bytes", Bytes(10, 0x41), {0xF7, 0x41}},
      {"pair inside a literal", {0x41, 0x42, 0x42, 0x43}, {3, 0x41, 0x42, 0x42, 0x43}},
      {"130 distinct bytes", Iota(130), Cat({{127}, Iota(128), {1, 128, 129}})},
      {"pair at the start", {7, 7, 8}, {0xFF, 7, 0, 8}},
      {"three equal inside a literal", {1, 2, 3, 3, 3, 4}, {1, 1, 2, 0xFE, 3, 0, 4}},
      {"run longer than 128", Bytes(200, 9), {0x81, 9, 0xB9, 9}},
      {"one byte", {5}, {0, 5}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Encode(c.Row), c.Code);
  }
}

TEST(PackBitsDecode, KnownCodes) {
  struct TCase {
    const char* Name;
    Bytes Code;
    size_t OutSize;
    TCodecStatus Status;
    size_t Consumed;
    // Consumed counts a whole code even when only part of it fits. 0xFB repeats six times, three
    // copies fit, and both code bytes are used up; the five-byte literal with room for two still
    // consumes six bytes. The trailing code in those cases must remain unread, since it would
    // belong to the next row.
    Bytes Out;  // the first Produced bytes
  } cases[] = {
      {"-128 is skipped", {0x80, 0, 0x41}, 1, TCodecStatus::Ok, 3, {0x41}},
      {"repeat run beyond the row is dropped", {0xFB, 7, 0, 9}, 3, TCodecStatus::Ok, 2, {7, 7, 7}},
      {"literal beyond the row is dropped", {4, 1, 2, 3, 4, 5, 0, 9}, 2, TCodecStatus::Ok, 6, {1, 2}},
      {"input ends inside a literal", {4, 1, 2}, 5, TCodecStatus::InputEnded, 3, {1, 2}},
      {"input ends after a header", {0, 1, 0xFE}, 5, TCodecStatus::InputEnded, 3, {1}},
      {"no input", {}, 4, TCodecStatus::InputEnded, 0, {}},
      {"no room", {0, 1}, 0, TCodecStatus::Ok, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDecoded d = Decode(c.Code, c.OutSize);
    EXPECT_EQ(d.R.Status, c.Status);
    EXPECT_EQ(d.R.Consumed, c.Consumed);
    EXPECT_EQ(Bytes(d.Out.begin(), d.Out.begin() + d.R.Produced), c.Out);
    // Bytes not produced are left as they were.
    EXPECT_TRUE(std::all_of(d.Out.begin() + d.R.Produced, d.Out.end(), [](uint8_t v) { return v == 0xEE; }));
  }
}

// Rows are encoded separately and joined without any separator, so the only way to find the next
// row is the Consumed count of the one before. The fixed seed makes a failure repeatable.
TEST(PackBits, RowsRoundTripOneAfterTheOther) {
  std::mt19937 rng(1);
  std::vector<Bytes> rows = {Bytes{}, Bytes{3}, Bytes(100000, 0), Iota(1000)};
  for (int k = 0; k < 40; ++k) {
    // The length can be 0, so empty rows may also turn up in the middle of the strip; they add no
    // code and must consume none.
    Bytes r(rng() % 700);
    // Runs of every length between stretches of noise.
    for (size_t i = 0; i < r.size();) {
      // Two rows in three use runs of 1 to 6 bytes, where the choice between literal and repeat is
      // close. The others go up to 300, past the 128 limit of a single code.
      const size_t run = std::min<size_t>(r.size() - i, k % 3 ? 1 + rng() % 6 : 1 + rng() % 300);
      // Even rows draw from only three values, so neighbouring runs often merge into longer ones.
      std::fill_n(r.begin() + i, run, uint8_t(k % 2 ? rng() : rng() % 3));
      i += run;
    }
    rows.push_back(r);
  }
  Bytes random(100000);
  for (auto& v : random) v = uint8_t(rng());
  rows.push_back(random);

  Bytes strip;
  for (const auto& r : rows) {
    const Bytes code = Encode(r);
    // For example, 1000 bytes without repeats need (1000 + 127) / 128 = 8 headers, 1008 bytes in
    // all.
    EXPECT_LE(code.size(), r.size() + (r.size() + 127) / 128);  // never more than a header per 128
    strip.insert(strip.end(), code.begin(), code.end());
  }
  size_t pos = 0;
  for (const auto& r : rows) {
    Bytes out(r.size());
    TCodecResult res = DecodePackBits(std::span(strip).subspan(pos), out);
    ASSERT_TRUE(res.ok());
    ASSERT_EQ(res.Produced, r.size());
    ASSERT_TRUE(out == r);
    pos += res.Consumed;
  }
  // Nothing may be left over: a row that consumed too little would show here even if its pixels
  // were right.
  EXPECT_EQ(pos, strip.size());
}

// Random bytes as codes, with an output size unrelated to them and possibly 0. Any content counts
// as a valid code sequence, so the only outcomes allowed are a full row or input that ran out.
TEST(PackBitsDecode, DamagedDataStaysInsideItsBuffers) {
  std::mt19937 rng(2);
  for (int i = 0; i < 300; ++i) {
    Bytes in(rng() % 400);
    for (auto& v : in) v = uint8_t(rng());
    TDecoded d = Decode(in, rng() % 2000);
    EXPECT_LE(d.R.Consumed, in.size());
    EXPECT_LE(d.R.Produced, d.Out.size());
    EXPECT_TRUE(d.R.Status == TCodecStatus::Ok || d.R.Status == TCodecStatus::InputEnded);
  }
}

TEST(PackBitsEncode, StreamWritesAreTested) {
  const Bytes row = Iota(300);
  std::vector<uint8_t> scratch;
  TPgMemoryStream good;
  TCodecResult r = EncodePackBitsRow(row, good, scratch);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.Produced, Encode(row).size());
  EXPECT_TRUE(good.Bytes() == Encode(row));

  // The 300-byte row encodes to 303 bytes, 300 literals and three headers. The first write fits
  // into the budget of 500; the second has room for 197, and Produced must report that partial
  // count.
  pgtest::TBudgetStream shortStream(500);
  EXPECT_TRUE(EncodePackBitsRow(row, shortStream, scratch).ok());
  r = EncodePackBitsRow(row, shortStream, scratch);
  EXPECT_EQ(r.Status, TCodecStatus::WriteFailed);
  EXPECT_EQ(r.Produced, 500 - Encode(row).size());
}

#ifdef PG_HAVE_LIBTIFF
namespace {

struct TQuiet {
  TQuiet() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
};

struct TPage {
  const char* Name;
  unsigned Bits, Spp;
  uint32_t Width, Height, RowsPerStrip;
};

// Rows are padded to whole bytes: 1237 one-bit pixels take (1237 + 7) / 8 = 155 bytes.
size_t RowBytes(const TPage& P) { return (size_t(P.Width) * P.Spp * P.Bits + 7) / 8; }

// Rows with runs of every length and some noise.
Bytes Pixels(const TPage& P) {
  // Seeding with the width gives the same pixels for the same page on every run.
  std::mt19937 rng(P.Width);
  Bytes b(RowBytes(P) * P.Height);
  for (size_t i = 0; i < b.size();) {
    // Runs ignore row boundaries, so one may continue into the next row, where the encoder has to
    // start a new code.
    const size_t run = std::min<size_t>(b.size() - i, 1 + rng() % (i % 3 ? 4 : 200));
    std::fill_n(b.begin() + i, run, uint8_t(rng() % 5 == 0 ? rng() : 0));
    i += run;
  }
  return b;
}

TIFF* Create(const std::string& Path, const TPage& P) {
  TIFF* t = TIFFOpen(Path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, P.Width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, P.Height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, P.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, P.Spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, P.Spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, P.RowsPerStrip);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  return t;
}

class LibtiffPackBitsPage : public testing::TestWithParam<TPage> {};

}  // namespace

// Each side writes the same pixels to its own file, then each file is read by the other side. A
// mistake shared by our encoder and decoder would pass a round trip but not this.
TEST_P(LibtiffPackBitsPage, ExchangesStripsWithLibtiff) {
  const TPage& p = GetParam();
  const Bytes pixels = Pixels(p);
  const size_t rb = RowBytes(p);
  const std::string lt = testing::TempDir() + "pg_pb_" + p.Name + "_lt.tif";
  const std::string pg = testing::TempDir() + "pg_pb_" + p.Name + "_pg.tif";
  TIFF* a = Create(lt, p);
  TIFF* b = Create(pg, p);
  ASSERT_TRUE(a && b);
  for (uint32_t y = 0; y < p.Height; ++y)
    ASSERT_EQ(TIFFWriteScanline(a, const_cast<uint8_t*>(pixels.data()) + y * rb, y, 0), 1);
  // The last strip may be short, hence the min on its end row: 41 rows at 8 per strip make six
  // strips, the last with a single row.
  for (uint32_t s = 0; s * p.RowsPerStrip < p.Height; ++s) {
    Bytes code;
    for (uint32_t y = s * p.RowsPerStrip; y < std::min(p.Height, (s + 1) * p.RowsPerStrip); ++y)
      EncodePackBitsRow(std::span(pixels).subspan(y * rb, rb), code);
    // The raw write stores our codes untouched, bypassing libtiff's own PackBits encoder.
    ASSERT_EQ(TIFFWriteRawStrip(b, s, code.data(), tmsize_t(code.size())), tmsize_t(code.size()));
  }
  TIFFClose(a);
  TIFFClose(b);

  // Ours decodes libtiff's strips, a row at a time; libtiff decodes ours.
  a = TIFFOpen(lt.c_str(), "r");
  b = TIFFOpen(pg.c_str(), "r");
  ASSERT_TRUE(a && b);
  Bytes fromLibtiff(pixels.size()), fromOurs(pixels.size());
  for (uint32_t s = 0; s < TIFFNumberOfStrips(a); ++s) {
    Bytes raw(TIFFGetStrileByteCount(a, s));
    ASSERT_EQ(TIFFReadRawStrip(a, s, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
    size_t pos = 0;
    for (uint32_t y = s * p.RowsPerStrip; y < std::min(p.Height, (s + 1) * p.RowsPerStrip); ++y) {
      TCodecResult r = DecodePackBits(std::span(raw).subspan(pos), std::span(fromLibtiff).subspan(y * rb, rb));
      ASSERT_TRUE(r.ok()) << "row " << y;
      pos += r.Consumed;
    }
    // A size of -1 asks libtiff for the whole strip, decoded to its place among the rows.
    ASSERT_GT(TIFFReadEncodedStrip(b, s, fromOurs.data() + s * p.RowsPerStrip * rb, -1), 0);
  }
  TIFFClose(a);
  TIFFClose(b);
  EXPECT_TRUE(fromLibtiff == pixels);
  EXPECT_TRUE(fromOurs == pixels);
  std::remove(lt.c_str());
  std::remove(pg.c_str());
}

// The heights are no multiple of the strip heights, so each page ends in a short strip. Name
// becomes part of both the test name and the file names, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Pages, LibtiffPackBitsPage,
                         testing::Values(TPage{"grey8", 8, 1, 301, 41, 8}, TPage{"rgb8", 8, 3, 59, 71, 16},
                                         TPage{"bilevel", 1, 1, 1237, 30, 7}),
                         [](const testing::TestParamInfo<TPage>& i) { return std::string(i.param.Name); });

TEST(PackBitsDecode, EveryStripOfTheSampleFilesMatchesLibtiff) {
  TQuiet quiet;
  int pages = 0, blocks = 0;
  for (const auto& e : std::filesystem::directory_iterator(pgtest::TestData("tiff"))) {
    TIFF* t = TIFFOpen(e.path().c_str(), "r");
    if (!t) continue;
    do {
      uint16_t compression = 1, bits = 1;
      TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
      TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
      // Inside do-while, continue jumps to the condition, so a skipped page still advances to the
      // next directory.
      if (compression != COMPRESSION_PACKBITS || TIFFIsTiled(t)) continue;
      SCOPED_TRACE(e.path().filename().string());
      ++pages;
      for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        Bytes ref(size_t(TIFFStripSize(t)));
        const tmsize_t n = TIFFReadEncodedStrip(t, s, ref.data(), tmsize_t(ref.size()));
        Bytes raw(TIFFGetStrileByteCount(t, s));
        if (raw.empty() || TIFFReadRawStrip(t, s, raw.data(), tmsize_t(raw.size())) <= 0) continue;
        uint16_t fill = 1;
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
        // The raw read returns bytes in file bit order, while libtiff reverses them before
        // decoding. Headers are affected too, so this has to come before our decoder runs.
        if (fill == 2) ReverseBitsInPlace(raw);
        // When libtiff fails on a strip, ours still decodes it at full strip size, but the result
        // is not compared.
        Bytes ours(n > 0 ? size_t(n) : ref.size());
        TCodecResult r = DecodePackBits(raw, ours);
        if (n <= 0) continue;
        ++blocks;
        ref.resize(size_t(n));
        // libtiff hands back 16-bit samples in host order while PackBits yields file order, so
        // bytes 12 34 become 34 12 before comparing.
        if (bits == 16 && TIFFIsByteSwapped(t))
          for (size_t i = 0; i + 1 < ours.size(); i += 2) std::swap(ours[i], ours[i + 1]);
        EXPECT_EQ(r.Produced, size_t(n)) << "strip " << s;
        EXPECT_TRUE(ours == ref) << "strip " << s;
      }
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
  }
  // Guards against passing without having compared anything, should the sample folder lack
  // PackBits pages.
  EXPECT_GE(pages, 6);
  std::printf("compared %d strips of %d PackBits pages\n", blocks, pages);
}
#endif  // PG_HAVE_LIBTIFF
