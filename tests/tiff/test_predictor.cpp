// Predictors: exact rows, round trips for every sample size, layout and byte
// order, floats kept bit for bit, and LZW pages with predictors exchanged with
// libtiff in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tiff/codec/lzw.h"
#include "tiff/codec/predictor.h"

#if __has_include(<tiffio.h>)
#include <tiffio.h>
// Defined only where the libtiff header is found. The exchange tests at the end depend on it; the
// tests before them need just the codecs.
#define PG_HAVE_LIBTIFF 1
#endif

using namespace pg;

namespace {

using Bytes = std::vector<uint8_t>;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform and a failure can be repeated.
Bytes Random(size_t N, uint32_t Seed) {
  std::mt19937 rng(Seed);
  Bytes b(N);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// Reverses the bytes of every sample: host order to the other order.
Bytes Swapped(Bytes B, unsigned BytesPerSample) {
  // Only whole samples are reversed: of 5 bytes with 2-byte samples, bytes 0-1 and 2-3 are swapped
  // and byte 4 stays. BytesPerSample must not be 0, or the loop would never advance; 1 changes
  // nothing.
  for (size_t i = 0; i + BytesPerSample <= B.size(); i += BytesPerSample)
    std::reverse(B.begin() + i, B.begin() + i + BytesPerSample);
  return B;
}

// Chosen relative to the host, so passing it asks for the order the host does not use, whichever
// machine runs the test.
constexpr std::endian kOther =
    std::endian::native == std::endian::little ? std::endian::big : std::endian::little;

// Gives the samples in host order, which is what the predictor calls without an order argument are
// tested with.
template <typename T>
Bytes AsBytes(const std::vector<T>& V) {
  Bytes b(V.size() * sizeof(T));
  std::memcpy(b.data(), V.data(), b.size());
  return b;
}

}  // namespace

TEST(HorizontalDifferencing, KnownRows) {
  // Sums run per channel and wrap at the sample size. In the grey 8-bit row, 250 + 10 = 260
  // becomes 4, and 4 + 255 = 259 becomes 3. With two 16-bit samples, 100 + 5 = 105 and 200 + 65535
  // becomes 199. The 5-sample row ends inside its third pixel, where 2 + 9 = 11.
  struct TCase {
    const char* Name;
    unsigned Bits, Spp;
    Bytes Stored, Values;  // as differenced, as undone (host order)
  } cases[] = {
      {"8-bit RGB", 8, 3, {10, 20, 30, 1, 1, 1}, {10, 20, 30, 11, 21, 31}},
      {"8-bit grey wraps", 8, 1, {250, 10, 255}, {250, 4, 3}},
      {"8-bit, 5 samples", 8, 5, {1, 2, 3, 4, 5, 1, 1, 1, 1, 1, 9}, {1, 2, 3, 4, 5, 2, 3, 4, 5, 6, 11}},
      {"16-bit grey", 16, 1, AsBytes<uint16_t>({65535, 2, 3}), AsBytes<uint16_t>({65535, 1, 4})},
      {"16-bit, 2 samples", 16, 2, AsBytes<uint16_t>({100, 200, 5, 65535}), AsBytes<uint16_t>({100, 200, 105, 199})},
      {"32-bit RGB", 32, 3, AsBytes<uint32_t>({1, 2, 0xFFFFFFFF, 1, 1, 2}), AsBytes<uint32_t>({1, 2, 0xFFFFFFFF, 2, 3, 1})},
      {"64-bit grey", 64, 1, AsBytes<uint64_t>({1ull << 40, 5}), AsBytes<uint64_t>({1ull << 40, (1ull << 40) + 5})},
      {"trailing partial sample kept", 16, 1, {1, 0, 1, 0, 7}, {1, 0, 2, 0, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes row = c.Stored;
    ASSERT_EQ(UndoHorizontalDifferencing(row, c.Bits, c.Spp), TCodecStatus::Ok);
    EXPECT_EQ(row, c.Values);
    // The row still holds the undone values, so this checks that differencing them restores the
    // stored bytes exactly.
    ASSERT_EQ(ApplyHorizontalDifferencing(row, c.Bits, c.Spp), TCodecStatus::Ok);
    EXPECT_EQ(row, c.Stored);
    // The same row stored in the other byte order gives the same values.
    const unsigned k = c.Bits / 8;
    // Swapped leaves a trailing partial sample in place, so the last case works here too. For
    // 8-bit samples k is 1 and both orders must give the same result.
    row = Swapped(c.Stored, k);
    ASSERT_EQ(UndoHorizontalDifferencing(row, c.Bits, c.Spp, kOther), TCodecStatus::Ok);
    EXPECT_EQ(row, Swapped(c.Values, k));
  }
}

TEST(HorizontalDifferencing, RoundTripsEverySampleSizeLayoutAndOrder) {
  for (unsigned bits : {8u, 16u, 32u, 64u})
    for (unsigned spp = 1; spp <= 6; ++spp)
      for (std::endian order : {std::endian::little, std::endian::big}) {
        SCOPED_TRACE(testing::Message() << bits << " bits x " << spp << (order == std::endian::big ? " BE" : " LE"));
        // 37 whole pixels, with a seed that differs for each pair of size and sample count.
        const Bytes original = Random(bits / 8 * spp * 37, bits * 10 + spp);
        Bytes row = original;
        ASSERT_EQ(ApplyHorizontalDifferencing(row, bits, spp, order), TCodecStatus::Ok);
        EXPECT_TRUE(std::equal(row.begin(), row.begin() + bits / 8 * spp, original.begin()));  // first pixel
        // Without this, a pair of functions that did nothing would pass the round trip.
        EXPECT_NE(row, original);
        ASSERT_EQ(UndoHorizontalDifferencing(row, bits, spp, order), TCodecStatus::Ok);
        EXPECT_EQ(row, original);
      }
}

TEST(HorizontalDifferencing, FastByteRowsMatchThePlainSum) {
  // Rows of every length around the 16-byte blocks of the fast path.
  for (unsigned spp = 1; spp <= 6; ++spp)
    for (size_t n = 0; n <= 100; ++n) {
      const Bytes stored = Random(n, unsigned(n * 7 + spp));
      Bytes expected = stored;
      // A left-to-right running sum: expected[i - spp] is already undone when it is added. Rows no
      // longer than one pixel, the empty row among them, stay as they are.
      for (size_t i = spp; i < n; ++i) expected[i] = uint8_t(expected[i] + expected[i - spp]);
      Bytes row = stored;
      ASSERT_EQ(UndoHorizontalDifferencing(row, 8, spp), TCodecStatus::Ok);
      ASSERT_EQ(row, expected) << spp << " samples, " << n << " bytes";
    }
}

TEST(HorizontalDifferencing, OtherSampleSizesAreUnsupportedAndLeftAlone) {
  const Bytes original = Random(24, 1);
  // 24 bytes hold a whole number of samples at each of these sizes, so the refusal is due to the
  // format and not to a partial sample. The last pair has a supported size but no samples per
  // pixel.
  for (auto [bits, spp] : {std::pair{1u, 1u}, {4u, 1u}, {12u, 1u}, {24u, 1u}, {8u, 0u}}) {
    Bytes row = original;
    EXPECT_EQ(UndoHorizontalDifferencing(row, bits, spp), TCodecStatus::Unsupported);
    EXPECT_EQ(ApplyHorizontalDifferencing(row, bits, spp), TCodecStatus::Unsupported);
    // One comparison after both calls is enough, since the row must still equal the original after
    // each.
    EXPECT_EQ(row, original);
  }
}

TEST(FloatPredictor, KnownRow) {
  // 1.0f = 3F800000, 2.0f = 40000000: planes 3F 40 | 80 00 | 00 00 | 00 00,
  // then each byte minus the one before it.
  const Bytes stored = {0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00};
  const Bytes values = AsBytes<float>({1.0f, 2.0f});
  std::vector<uint8_t> scratch;
  Bytes row = values;
  ASSERT_EQ(ApplyFloatPredictor(row, 32, 1, scratch), TCodecStatus::Ok);
  // The differences are 3F, 40 - 3F = 01, 80 - 40 = 40 and 00 - 80 = 80 modulo 256, then zeros.
  // The planes start with the most significant byte on any host, so the stored row can be written
  // out literally while the values come from host memory.
  EXPECT_EQ(row, stored);
  ASSERT_EQ(UndoFloatPredictor(row, 32, 1, scratch), TCodecStatus::Ok);
  EXPECT_EQ(row, values);
}

TEST(FloatPredictor, KeepsEveryValueBitForBit) {
  // Out of range, infinite and not-a-number values come back unchanged.
  const std::vector<float> f = {2.5f, -1.0f, 1e30f, -0.0f, std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f, 3.0f};
  // The comparison is made on bytes because as floats a not-a-number value differs from itself and
  // -0.0 equals 0.0.
  const Bytes values = AsBytes(f);
  std::vector<uint8_t> scratch;
  // Nine values make nine pixels of one sample or three pixels of three, so no sample is left
  // over.
  for (unsigned spp : {1u, 3u}) {
    Bytes row = values;
    ASSERT_EQ(ApplyFloatPredictor(row, 32, spp, scratch), TCodecStatus::Ok);
    ASSERT_EQ(UndoFloatPredictor(row, 32, spp, scratch), TCodecStatus::Ok);
    EXPECT_EQ(row, values);
  }
}

TEST(FloatPredictor, RoundTripsEveryFloatSize) {
  std::vector<uint8_t> scratch;
  for (unsigned bits : {16u, 24u, 32u, 64u})
    for (unsigned spp = 1; spp <= 4; ++spp) {
      SCOPED_TRACE(testing::Message() << bits << " bits x " << spp);
      const Bytes original = Random(bits / 8 * spp * 23 + 1, bits + spp);  // + a stray byte
      Bytes row = original;
      ASSERT_EQ(ApplyFloatPredictor(row, bits, spp, scratch), TCodecStatus::Ok);
      EXPECT_NE(row, original);
      // The stray byte belongs to no whole sample, so it must stay at the end and take no part in
      // the byte planes.
      EXPECT_EQ(row.back(), original.back());
      ASSERT_EQ(UndoFloatPredictor(row, bits, spp, scratch), TCodecStatus::Ok);
      EXPECT_EQ(row, original);
    }
  // 8-bit samples have no floating-point form here, and 0 samples per pixel is refused as well.
  Bytes row(16);
  EXPECT_EQ(UndoFloatPredictor(row, 8, 1, scratch), TCodecStatus::Unsupported);
  EXPECT_EQ(ApplyFloatPredictor(row, 32, 0, scratch), TCodecStatus::Unsupported);
}

#ifdef PG_HAVE_LIBTIFF
namespace {

// One page to exchange with libtiff. Format and Predictor hold libtiff's own constants, and
// BigEndian is the byte order of the file; the pixels in memory are in host order either way.
struct TPage {
  const char* Name;
  unsigned Bits, Spp, Format, Predictor;
  bool BigEndian;
};

// 71 rows in strips of 16 make 5 strips, the last with only 7 rows, so a short final strip is part
// of each case.
constexpr uint32_t kW = 59, kH = 71, kRowsPerStrip = 16;

// Host-order pixels: ramps with noise for integers; for floats also values
// outside 0..1, infinities and not-a-number.
Bytes Pixels(const TPage& P) {
  const size_t n = size_t(kW) * kH * P.Spp;
  const unsigned k = P.Bits / 8;
  Bytes b(n * k);
  // The seed depends only on the sample size and count, so both tests of a case work on the same
  // pixels.
  std::mt19937 rng(P.Bits * 7 + P.Spp);
  for (size_t i = 0; i < n; ++i) {
    // With 3 samples per pixel, i = 178 is pixel 59, which is x = 0, y = 1, and its sample 1.
    const size_t x = i / P.Spp % kW, y = i / P.Spp / kW;
    const double v = std::sin(double(x) * 0.1) * 3 + double(y) * 0.01 + double(rng() % 8) / 64;
    uint8_t* p = b.data() + i * k;
    if (P.Format == SAMPLEFORMAT_IEEEFP && k == 4) {
      // Not-a-number at i = 5, 102 and so on, minus infinity at 3, 92 and so on; where both
      // conditions hold, the first wins.
      float f = i % 97 == 5 ? std::numeric_limits<float>::quiet_NaN()
                : i % 89 == 3 ? -std::numeric_limits<float>::infinity() : float(v);
      std::memcpy(p, &f, 4);
    } else if (P.Format == SAMPLEFORMAT_IEEEFP && k == 8) {
      std::memcpy(p, &v, 8);
    } else {
      // The factor 257 repeats a value below 256 in both bytes, so 0x12 becomes 0x1212 and the low
      // byte carries data too. Larger sums wrap to the sample size, as the copy below takes only k
      // bytes: 300 is stored as 44 in 8 bits.
      const uint64_t u = uint64_t(x * 3 + y * 5 + i % P.Spp * 40 + rng() % 4) * (k > 1 ? 257 : 1);
      std::memcpy(p, &u, k);  // little-endian host: the low bytes
    }
  }
  return b;
}

// Opens a file for writing in the byte order of the page and sets its fields, which must happen
// before the first strip is written. Returns null if the file cannot be opened; otherwise the
// caller has to close the handle.
TIFF* Create(const std::string& Path, const TPage& P) {
  TIFF* t = TIFFOpen(Path.c_str(), P.BigEndian ? "wb" : "wl");
  if (!t) return nullptr;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, P.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, P.Spp);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, P.Format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, P.Spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Has to follow the compression: libtiff knows the predictor field only once a codec that
  // supports it has been selected.
  TIFFSetField(t, TIFFTAG_PREDICTOR, P.Predictor);
  return t;
}

size_t RowBytes(const TPage& P) { return size_t(kW) * P.Spp * P.Bits / 8; }
// Strip 4 has min(16, 71 - 64) = 7 rows. S must be an existing strip, as the subtraction is
// unsigned and would wrap for S = 5.
size_t StripRows(uint32_t S) { return std::min(kRowsPerStrip, kH - S * kRowsPerStrip); }

class LibtiffPredictorPage : public testing::TestWithParam<TPage> {
 protected:
  // The case name and the tag together keep the files of different cases and of the two tests
  // apart.
  std::string Path(const char* Tag) const {
    return testing::TempDir() + "pg_pred_" + GetParam().Name + Tag + ".tif";
  }
};

}  // namespace

TEST_P(LibtiffPredictorPage, DecodesWhatLibtiffWrote) {
  const TPage& p = GetParam();
  const Bytes pixels = Pixels(p);
  const size_t rowBytes = RowBytes(p);
  const std::string path = Path("_lt");
  TIFF* t = Create(path, p);
  ASSERT_TRUE(t);
  for (uint32_t s = 0; s * kRowsPerStrip < kH; ++s)
    ASSERT_GT(TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(pixels.data()) + s * kRowsPerStrip * rowBytes,
                                    tmsize_t(StripRows(s) * rowBytes)), 0);
  // Closing writes the directory, so the file can be opened for reading only after this.
  TIFFClose(t);

  t = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(t);
  const std::endian order = p.BigEndian ? std::endian::big : std::endian::little;
  std::vector<uint8_t> scratch;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    Bytes raw(TIFFGetStrileByteCount(t, s));
    // The raw read skips libtiff's decoder and predictor, so the coded bytes reach the codec under
    // test unchanged.
    ASSERT_EQ(TIFFReadRawStrip(t, s, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
    Bytes strip(StripRows(s) * rowBytes);
    TCodecResult r = DecodeLZW(raw, strip);
    ASSERT_TRUE(r.ok() && r.Produced == strip.size()) << CodecStatusText(r.Status);
    // Differencing starts anew in each row, so the predictor is undone row by row and not over the
    // whole strip.
    for (size_t y = 0; y < StripRows(s); ++y) {
      std::span<uint8_t> row(strip.data() + y * rowBytes, rowBytes);
      if (p.Predictor == PREDICTOR_HORIZONTAL)
        ASSERT_EQ(UndoHorizontalDifferencing(row, p.Bits, p.Spp, order), TCodecStatus::Ok);
      else
        ASSERT_EQ(UndoFloatPredictor(row, p.Bits, p.Spp, scratch), TCodecStatus::Ok);
    }
    // Undoing predictor 2 leaves the samples in the file's order, while predictor 3 already yields
    // host order, so only the former is swapped before the comparison with the host-order pixels.
    if (p.Predictor == PREDICTOR_HORIZONTAL && order != std::endian::native) strip = Swapped(strip, p.Bits / 8);
    EXPECT_TRUE(std::equal(strip.begin(), strip.end(), pixels.begin() + s * kRowsPerStrip * rowBytes))
        << "strip " << s;
  }
  TIFFClose(t);
  std::remove(path.c_str());
}

TEST_P(LibtiffPredictorPage, LibtiffReadsWhatWeWrote) {
  const TPage& p = GetParam();
  const Bytes pixels = Pixels(p);
  const size_t rowBytes = RowBytes(p);
  const std::endian order = p.BigEndian ? std::endian::big : std::endian::little;
  // Predictor 2 works on the samples in the file's order; predictor 3 takes
  // host order and writes byte planes.
  const bool swap = p.Predictor == PREDICTOR_HORIZONTAL && order != std::endian::native;
  const Bytes fileOrder = swap ? Swapped(pixels, p.Bits / 8) : pixels;
  const std::string path = Path("_pg");
  TIFF* t = Create(path, p);
  ASSERT_TRUE(t);
  std::vector<uint8_t> scratch;
  for (uint32_t s = 0; s * kRowsPerStrip < kH; ++s) {
    // A copy of this strip's rows only, since the predictor overwrites it in place; for the last
    // strip these are rows 64 to 70.
    Bytes strip(fileOrder.begin() + s * kRowsPerStrip * rowBytes,
                fileOrder.begin() + (s * kRowsPerStrip + StripRows(s)) * rowBytes);
    // A new encoder for each strip, because strips are decoded independently and must not rely on
    // codes from an earlier one. The rows of one strip share the encoder and append to the same
    // buffer.
    TLZWEncoder enc;
    Bytes coded;
    for (size_t y = 0; y < StripRows(s); ++y) {
      std::span<uint8_t> row(strip.data() + y * rowBytes, rowBytes);
      if (p.Predictor == PREDICTOR_HORIZONTAL)
        ASSERT_EQ(ApplyHorizontalDifferencing(row, p.Bits, p.Spp, order), TCodecStatus::Ok);
      else
        ASSERT_EQ(ApplyFloatPredictor(row, p.Bits, p.Spp, scratch), TCodecStatus::Ok);
      enc.Encode(row, coded);
    }
    // Must come after the last row and before the write, so that the pending codes are in the
    // buffer.
    enc.Finish(coded);
    // The raw write stores the bytes as given. The compression and predictor set in Create tell
    // libtiff how to decode them when it reads the file back.
    ASSERT_EQ(TIFFWriteRawStrip(t, s, coded.data(), tmsize_t(coded.size())), tmsize_t(coded.size()));
  }
  TIFFClose(t);

  t = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(t);
  Bytes back(pixels.size());
  // A size of -1 asks for the whole strip, and the result must match the rows it really has, 7 in
  // the last one.
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s)
    ASSERT_EQ(TIFFReadEncodedStrip(t, s, back.data() + s * kRowsPerStrip * rowBytes, -1),
              tmsize_t(StripRows(s) * rowBytes)) << "strip " << s;
  TIFFClose(t);
  // Compared as bytes, so not-a-number values count as equal if their bits are, and a mismatch
  // does not print both images in full.
  EXPECT_TRUE(back == pixels);
  std::remove(path.c_str());
}

// The tests treat a predictor other than the horizontal one as floating-point, so a case must use
// one of these two. Pixels makes floats for 32 and 64 bits only. The names go into file and test
// names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Pages, LibtiffPredictorPage,
    testing::Values(TPage{"rgb8_le", 8, 3, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, false},
                    TPage{"grey8_be", 8, 1, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true},
                    TPage{"grey16_le", 16, 1, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, false},
                    TPage{"grey16_be", 16, 1, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true},
                    TPage{"rgb16_be", 16, 3, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true},
                    TPage{"grey32_be", 32, 1, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true},
                    TPage{"float32_le", 32, 1, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, false},
                    TPage{"float32rgb_be", 32, 3, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, true},
                    TPage{"float64_be", 64, 1, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, true}),
    [](const testing::TestParamInfo<TPage>& i) { return std::string(i.param.Name); });
#endif  // PG_HAVE_LIBTIFF
