// Round trips: a page of every kind, in both byte orders, written by
// libtiff, read the way a document reads it, turned four times, written
// again in its file's layout (as a document's save writes it) and read back
// by libtiff. The page keeps what it is (bits, samples, sample format,
// photometric, compression, predictor, JPEG quality, resolution unit,
// orientation) and,
// for lossless compressions, every sample; written with each compression
// in turn it reads back without a libtiff message and with the source's
// pixels.
#include <gtest/gtest.h>

#ifdef __has_include
#if __has_include(<tiffio.h>)

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "image/turn.h"
#include "tests/support/test_support.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/codec/jpeg_quality.h"
#include "tiff/tiff_types.h"
#include "tiff/write/tiff_file_writer.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;
using namespace wtest;

namespace {

constexpr uint32_t kW = 45, kH = 32;

struct TFixture {
  const char* Name;
  uint16_t Photometric, Bits, Samples, Compression;
  uint16_t Predictor = 1;
  uint16_t SampleFormat = SAMPLEFORMAT_UINT;
  uint16_t Extra = 0;  // EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA for the last sample
  int Quality = 0;     // JPEG
  uint16_t ResolutionUnit = RESUNIT_INCH;
  uint16_t Orientation = ORIENTATION_TOPLEFT;
  // The alpha sample is written without ExtraSamples (libtiff warns, and
  // takes the fourth sample of an RGB page as associated alpha).
  bool Undeclared = false;
  // Every alpha sample is full: the page keeps its alpha sample all the same.
  bool Opaque = false;
};

// One fixture of each kind (a kind's other compressions are covered by the
// "each compression" half of the test).
const TFixture kFixtures[] = {
    {"BilevelMinIsBlack", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE},
    {"BilevelMinIsWhiteG4", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4},
    {"BilevelMinIsWhitePackBits", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_PACKBITS},
    {"BilevelG3UnitlessResolution", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX3, 1, 1, 0, 0, RESUNIT_NONE},
    {"Grey4", PHOTOMETRIC_MINISBLACK, 4, 1, COMPRESSION_LZW},
    {"Grey8LZWPredictor", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW, 2},
    {"Grey8Deflate", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_ADOBE_DEFLATE},
    {"Grey16", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_NONE},
    {"Grey16DeflatePredictor", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_ADOBE_DEFLATE, 2},
    {"SignedGrey16", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_NONE, 1, SAMPLEFORMAT_INT},
    {"SignedGrey8LZW", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW, 1, SAMPLEFORMAT_INT},
    {"FloatGrey", PHOTOMETRIC_MINISBLACK, 32, 1, COMPRESSION_NONE, 1, SAMPLEFORMAT_IEEEFP},
    {"GreyAlphaLZW", PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_LZW, 1, 1, EXTRASAMPLE_UNASSALPHA},
    {"GreyAlphaPackBits", PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_PACKBITS, 1, 1, EXTRASAMPLE_UNASSALPHA},
    {"GreyAssociatedAlpha", PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_NONE, 1, 1, EXTRASAMPLE_ASSOCALPHA},
    {"Grey4AlphaLZW", PHOTOMETRIC_MINISBLACK, 4, 2, COMPRESSION_LZW, 1, 1, EXTRASAMPLE_UNASSALPHA},
    {"Grey2Alpha", PHOTOMETRIC_MINISBLACK, 2, 2, COMPRESSION_NONE, 1, 1, EXTRASAMPLE_UNASSALPHA},
    {"Palette4PackBits", PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_PACKBITS},
    {"Palette8LZW", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW},
    {"RGB8", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE},
    {"RGB8StoredTurned", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, 1, 1, 0, 0, RESUNIT_INCH, ORIENTATION_RIGHTTOP},
    {"RGB8LZWPredictor", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, 2},
    {"RGB16LZWPredictor", PHOTOMETRIC_RGB, 16, 3, COMPRESSION_LZW, 2},
    {"RGBADeflate", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_ADOBE_DEFLATE, 1, 1, EXTRASAMPLE_UNASSALPHA},
    {"RGBAAssociatedLZW", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_LZW, 1, 1, EXTRASAMPLE_ASSOCALPHA},
    {"RGBA16", PHOTOMETRIC_RGB, 16, 4, COMPRESSION_NONE, 1, 1, EXTRASAMPLE_UNASSALPHA},
    {"RGBA16AssociatedLZWPredictor", PHOTOMETRIC_RGB, 16, 4, COMPRESSION_LZW, 2, 1, EXTRASAMPLE_ASSOCALPHA},
    {"GreyAlpha16Deflate", PHOTOMETRIC_MINISBLACK, 16, 2, COMPRESSION_ADOBE_DEFLATE, 1, 1, EXTRASAMPLE_UNASSALPHA},
    {"GreyAssociatedAlpha16PackBits", PHOTOMETRIC_MINISBLACK, 16, 2, COMPRESSION_PACKBITS, 1, 1,
     EXTRASAMPLE_ASSOCALPHA},
    {"RGBAWithoutExtraSamples", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_LZW, 1, 1, EXTRASAMPLE_ASSOCALPHA, 0,
     RESUNIT_INCH, ORIENTATION_TOPLEFT, true},
    {"RGBAOpaqueLZW", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_LZW, 1, 1, EXTRASAMPLE_UNASSALPHA, 0, RESUNIT_INCH,
     ORIENTATION_TOPLEFT, false, true},
    {"RGBAAssociatedOpaque", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_NONE, 1, 1, EXTRASAMPLE_ASSOCALPHA, 0,
     RESUNIT_INCH, ORIENTATION_TOPLEFT, false, true},
    {"GreyAlphaOpaque", PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_ADOBE_DEFLATE, 1, 1, EXTRASAMPLE_UNASSALPHA, 0,
     RESUNIT_INCH, ORIENTATION_TOPLEFT, false, true},
    {"RGBA16Opaque", PHOTOMETRIC_RGB, 16, 4, COMPRESSION_LZW, 2, 1, EXTRASAMPLE_UNASSALPHA, 0, RESUNIT_INCH,
     ORIENTATION_TOPLEFT, false, true},
    {"GreyAlpha16Opaque", PHOTOMETRIC_MINISBLACK, 16, 2, COMPRESSION_NONE, 1, 1, EXTRASAMPLE_UNASSALPHA, 0,
     RESUNIT_INCH, ORIENTATION_TOPLEFT, false, true},
    {"CMYKAlphaOpaque", PHOTOMETRIC_SEPARATED, 8, 5, COMPRESSION_LZW, 1, 1, EXTRASAMPLE_UNASSALPHA, 0,
     RESUNIT_INCH, ORIENTATION_TOPLEFT, false, true},
    {"CMYK", PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_NONE},
    {"CMYKLZW", PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_LZW},
    {"CIELab", PHOTOMETRIC_CIELAB, 8, 3, COMPRESSION_NONE},
    {"CIELabLZWPredictor", PHOTOMETRIC_CIELAB, 8, 3, COMPRESSION_LZW, 2},
    {"JPEGYCbCr", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, 1, 1, 0, 60},
    {"JPEGRGB", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_JPEG, 1, 1, 0, 90},
    {"JPEGGrey", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_JPEG, 1, 1, 0, 40},
    {"JPEGRGBA", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_JPEG, 1, 1, EXTRASAMPLE_UNASSALPHA, 90},
    {"JPEGRGBAAssociated", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_JPEG, 1, 1, EXTRASAMPLE_ASSOCALPHA, 90},
};

bool IsJPEG(const TFixture& f) { return f.Compression == COMPRESSION_JPEG; }
bool IsFloat(const TFixture& f) { return f.SampleFormat == SAMPLEFORMAT_IEEEFP; }
// libtiff's RGBA reader takes neither floats nor grey with alpha under 8
// bits: those pages are compared by their samples only.
bool HasRGBA(const TFixture& f) { return !IsFloat(f) && !(f.Bits < 8 && f.Samples == 2); }

// Sample c of pixel (x, y): smooth ramps (so that JPEG stays close) with a
// small pattern, over the whole range of the sample.
uint32_t SampleValue(const TFixture& f, uint32_t x, uint32_t y, uint32_t c) {
  if (f.Bits == 1) return ((x / 3 + y / 2 + x * y / 7) % 3) == 0;
  if (f.Photometric == PHOTOMETRIC_PALETTE) return (x / 2 + y * 3) % (1u << f.Bits);
  const bool alpha = f.Extra != 0 && c == f.Samples - 1u;
  if (alpha && f.Opaque) return f.Bits >= 32 ? 0xFFFFFFFFu : (1u << f.Bits) - 1;
  const double t = alpha ? double(x) / (kW - 1) : (double(x) / kW * 0.6 + double(y) / kH * 0.3 + (c % 3) * 0.05) +
                                                      ((x + y) % 4) * 0.02;
  const uint32_t top = f.Bits >= 32 ? 0xFFFFFFFFu : (1u << f.Bits) - 1;
  return uint32_t(std::min(1.0, t) * top);
}

std::vector<uint8_t> Slurp(const char* Path) {
  const std::vector<unsigned char> b = pgtest::ReadFileBytes(Path);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The fixture as a file written by libtiff, big-endian ("MM") or
// little-endian ("II").
std::vector<uint8_t> MakeFixture(const TFixture& f, bool BigEndian) {
  char path[] = "/tmp/pg_roundtrip_XXXXXX.tif";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  ::close(fd);
  TIFF* t = TIFFOpen(path, BigEndian ? "wb" : "wl");
  if (t == nullptr) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.Samples);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.SampleFormat);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.Compression);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, f.ResolutionUnit);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
  if (f.Orientation != ORIENTATION_TOPLEFT) TIFFSetField(t, TIFFTAG_ORIENTATION, f.Orientation);
  if (f.Predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, f.Predictor);
  if (f.Extra != 0 && !f.Undeclared) {
    const uint16_t extra[1] = {f.Extra};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (IsJPEG(f)) {
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, f.Quality);
    if (f.Photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.Photometric);
  std::vector<uint16_t> map[3];
  if (f.Photometric == PHOTOMETRIC_PALETTE) {
    for (auto& m : map) m.resize(size_t(1) << f.Bits);
    for (size_t i = 0; i < map[0].size(); ++i)
      map[0][i] = uint16_t(i * 4099), map[1][i] = uint16_t(65535 - i * 3001), map[2][i] = uint16_t((i * 7919) & 0xFFFF);
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const size_t rowBytes = (size_t(kW) * f.Samples * f.Bits + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  bool ok = true;
  for (uint32_t y = 0; y < kH && ok; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < kW; ++x)
      for (uint32_t c = 0; c < f.Samples; ++c) {
        uint32_t v = SampleValue(f, x, y, c);
        const size_t i = size_t(x) * f.Samples + c;
        if (f.SampleFormat == SAMPLEFORMAT_INT && f.Bits < 32) v ^= 1u << (f.Bits - 1);  // centred on 0
        if (f.Photometric == PHOTOMETRIC_SEPARATED && c == 3) v = v / 4;  // little black ink
        // a* and b* ramps through 0, within -64..63 (colours a page holds)
        if (f.Photometric == PHOTOMETRIC_CIELAB && c > 0) v = uint8_t(int8_t(uint8_t(v ^ 0x80)) / 2);
        if (IsFloat(f)) {
          const float fv = float(v) / 4294967295.0f;
          std::memcpy(&row[4 * i], &fv, 4);
        } else if (f.Bits == 16) {
          const uint16_t w = uint16_t(v);
          std::memcpy(&row[2 * i], &w, 2);
        } else if (f.Bits == 8) {
          row[i] = uint8_t(v);
        } else {
          const size_t bit = i * f.Bits;
          row[bit / 8] = uint8_t(row[bit / 8] | (v << (8 - f.Bits - bit % 8)));
        }
      }
    if (f.Extra == EXTRASAMPLE_ASSOCALPHA && f.Bits == 16) {
      std::vector<uint16_t> w(size_t(kW) * f.Samples);
      std::memcpy(w.data(), row.data(), w.size() * 2);
      for (uint32_t x = 0; x < kW; ++x)
        for (uint32_t c = 0; c + 1 < f.Samples; ++c)
          w[x * f.Samples + c] = uint16_t(w[x * f.Samples + c] * uint32_t(w[x * f.Samples + f.Samples - 1]) / 65535);
      std::memcpy(row.data(), w.data(), w.size() * 2);
    } else if (f.Extra == EXTRASAMPLE_ASSOCALPHA) {
      for (uint32_t x = 0; x < kW; ++x)
        for (uint32_t c = 0; c + 1 < f.Samples; ++c)
          row[x * f.Samples + c] = uint8_t(row[x * f.Samples + c] * row[x * f.Samples + f.Samples - 1] / 255);
    }
    ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
  }
  TIFFClose(t);
  std::vector<uint8_t> bytes = ok ? Slurp(path) : std::vector<uint8_t>{};
  ::unlink(path);
  return bytes;
}

// The page written as a document's save writes it: into a file of the
// layout of its record (the byte order read), encoded on the spot or
// prepared first.
TWriteResult WriteInItsLayout(TPgBitmap& Bitmap, TIOParams& Params, bool Prepared) {
  TWriteResult r;
  TPgMemoryStream s;
  TTIFFTargetLayout layout;
  layout.LittleEndian = Params.TIFF_ByteOrder != ioBigEndian;
  TPgTIFFFileWriter w(s, layout);
  TProgressRec progress(nullptr, nullptr, &r.Aborted);
  bool ok = w.Begin();
  if (ok && Prepared) {
    TTIFFPreparedPage page;
    ok = PrepareTIFFPage(Bitmap, Params, progress, page, layout) && w.AddPage(page, progress, Params);
  } else if (ok) {
    ok = w.AddPage(Bitmap, progress, Params);
  }
  r.Pages = ok ? w.Pages() : 0;
  r.Bytes = s.Bytes();
  return r;
}

bool IsBigEndianFile(const std::vector<uint8_t>& Bytes) { return Bytes.size() >= 2 && Bytes[0] == 'M'; }

// The page as a document holds it: read in its own pixel format, alpha in
// the bitmap's plane.
bool ReadAsDocument(const std::vector<uint8_t>& Bytes, TOurRead& R) {
  ReadOurs(Bytes, 0, R);
  if (R.Ok && R.Mask) R.Bitmap.SetAlphaFromMask(R.Mask.get());
  return R.Ok;
}

struct TPageTags {
  uint16_t Bits = 0, Samples = 0, Photometric = 0, Compression = 0, SampleFormat = 0, Predictor = 0, Unit = 0;
  uint16_t Orientation = 0;
  uint16_t Extra = 0;
  int Quality = -1;
};

TPageTags Tags(TLibtiff& Lt, const std::vector<uint8_t>& Bytes) {
  TPageTags t;
  t.Bits = Lt.Tag16(TIFFTAG_BITSPERSAMPLE, 1);
  t.Samples = Lt.Tag16(TIFFTAG_SAMPLESPERPIXEL, 1);
  t.Photometric = Lt.Tag16(TIFFTAG_PHOTOMETRIC);
  t.Compression = Lt.Tag16(TIFFTAG_COMPRESSION);
  t.SampleFormat = Lt.Tag16(TIFFTAG_SAMPLEFORMAT);
  // libtiff knows a predictor only for the coders that take one.
  const bool predicted = t.Compression == COMPRESSION_LZW || t.Compression == COMPRESSION_ADOBE_DEFLATE ||
                         t.Compression == COMPRESSION_DEFLATE;
  t.Predictor = predicted ? Lt.Tag16(TIFFTAG_PREDICTOR) : 1;
  t.Unit = Lt.Tag16(TIFFTAG_RESOLUTIONUNIT);
  t.Orientation = Lt.Tag16(TIFFTAG_ORIENTATION);
  uint16_t n = 0;
  uint16_t* kinds = nullptr;
  if (TIFFGetField(Lt.Tif(), TIFFTAG_EXTRASAMPLES, &n, &kinds) && n > 0) t.Extra = kinds[0];
  if (t.Compression == COMPRESSION_JPEG) {
    // The tables travel in JPEGTables or at the start of the strip.
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(Lt.Tif(), TIFFTAG_JPEGTABLES, &count, &tables) && count > 0)
      t.Quality = EstimateJPEGQuality(std::span<const uint8_t>(static_cast<const uint8_t*>(tables), count));
    uint64_t* offsets = nullptr;
    if (t.Quality < 0 && TIFFGetField(Lt.Tif(), TIFFTAG_STRIPOFFSETS, &offsets) && offsets[0] < Bytes.size())
      t.Quality = EstimateJPEGQuality(std::span<const uint8_t>(Bytes).subspan(size_t(offsets[0])));
  }
  return t;
}

// RGBA of libtiff; the largest and the mean difference of two of them.
struct TDifference {
  int Worst = 0;
  double Mean = 0;
};
TDifference Difference(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B) {
  TDifference d;
  if (A.size() != B.size() || A.empty()) return {255, 255};
  double sum = 0;
  for (size_t i = 0; i < A.size(); ++i)
    for (int s = 0; s < 32; s += 8) {
      const int e = std::abs(int((A[i] >> s) & 255) - int((B[i] >> s) & 255));
      d.Worst = std::max(d.Worst, e);
      sum += e;
    }
  d.Mean = sum / (4.0 * double(A.size()));
  return d;
}

struct TRoundTrip {
  TFixture Fixture;
  bool BigEndian;
};
void PrintTo(const TRoundTrip& r, std::ostream* os) { *os << r.Fixture.Name << (r.BigEndian ? " MM" : " II"); }

class TiffWriterRoundTrips : public testing::TestWithParam<TRoundTrip> {
 protected:
  void SetUp() override {
    const TFixture& f = GetParam().Fixture;
    fSource = MakeFixture(f, GetParam().BigEndian);
    ASSERT_EQ(IsBigEndianFile(fSource), GetParam().BigEndian) << "the fixture itself";
    ASSERT_FALSE(fSource.empty());
    TakeLibtiffMessages();
    TLibtiff lt(fSource);
    ASSERT_NE(lt.Tif(), nullptr);
    fSourceTags = Tags(lt, fSource);
    fSourceSamples = lt.Samples();
    if (HasRGBA(f)) fSourceRGBA = lt.RGBA();
    if (IsJPEG(f) && f.Extra == EXTRASAMPLE_ASSOCALPHA) ClampColoursToAlpha();
    if (f.Undeclared) {
      ASSERT_NE(TakeLibtiffMessages().find("ExtraSamples"), std::string::npos) << "the fixture itself";
    } else {
      ASSERT_EQ(TakeLibtiffMessages(), "") << "the fixture itself";
    }
  }
  // JPEG's loss leaves some colours above their associated alpha; the image
  // holds colour divided by alpha, at most 255, so they come back at the
  // alpha (multiplied back exactly) and every other sample as it was.
  void ClampColoursToAlpha() {
    for (size_t i = 0; i + 4 <= fSourceSamples.size(); i += 4)
      for (size_t c = 0; c < 3; ++c) fSourceSamples[i + c] = std::min(fSourceSamples[i + c], fSourceSamples[i + 3]);
    for (uint32_t& v : fSourceRGBA) {
      const uint32_t a = v >> 24;
      for (int s = 0; s < 24; s += 8)
        v = (v & ~(255u << s)) | std::min((v >> s) & 255u, a) << s;
    }
  }
  std::vector<uint8_t> fSource;
  TPageTags fSourceTags;
  std::vector<uint8_t> fSourceSamples;
  std::vector<uint32_t> fSourceRGBA;
};

TEST_P(TiffWriterRoundTrips, TurnedFourTimesThePageKeepsWhatItIs) {
  const TFixture& f = GetParam().Fixture;
  TOurRead page;
  ASSERT_TRUE(ReadAsDocument(fSource, page));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(PgRotateQuarter(page.Bitmap, 1));
  TWriteResult r = WriteInItsLayout(page.Bitmap, page.Params, false);
  ASSERT_EQ(r.Pages, 1);
  EXPECT_EQ(IsBigEndianFile(r.Bytes), GetParam().BigEndian);
  TakeLibtiffMessages();
  TLibtiff lt(r.Bytes);
  ASSERT_NE(lt.Tif(), nullptr);
  const TPageTags t = Tags(lt, r.Bytes);
  EXPECT_EQ(t.Bits, fSourceTags.Bits);
  EXPECT_EQ(t.Samples, fSourceTags.Samples);
  EXPECT_EQ(t.Photometric, fSourceTags.Photometric);
  EXPECT_EQ(t.SampleFormat, fSourceTags.SampleFormat);
  // The JPEG encoder codes colour only: a JPEG page with alpha is stored
  // uncompressed, with the samples libjpeg decoded, alpha included.
  const bool jpegAlpha = IsJPEG(f) && f.Extra != 0;
  EXPECT_EQ(t.Compression, jpegAlpha ? COMPRESSION_NONE : fSourceTags.Compression);
  EXPECT_EQ(t.Predictor, fSourceTags.Predictor);
  EXPECT_EQ(t.Unit, fSourceTags.Unit);
  EXPECT_EQ(t.Orientation, fSourceTags.Orientation);
  EXPECT_EQ(t.Quality, jpegAlpha ? -1 : fSourceTags.Quality);
  EXPECT_EQ(t.Extra, f.Extra);
  const std::vector<uint8_t> samples = lt.Samples();
  if (HasRGBA(f)) {
    const TDifference d = Difference(lt.RGBA(), fSourceRGBA);
    if (IsJPEG(f)) {
      EXPECT_LE(d.Mean, 2.0);
      EXPECT_LE(d.Worst, 24);
    }
  }
  if (!IsJPEG(f) || jpegAlpha) {
    EXPECT_EQ(samples, fSourceSamples);
  }
  EXPECT_EQ(TakeLibtiffMessages(), "");
}

// The same page written with every compression: libtiff reads it without a
// message and with the source's pixels (JPEG within a bound; one bit per
// sample for the fax codings only where the page is bilevel).
TEST_P(TiffWriterRoundTrips, WrittenWithEachCompressionItReadsBackWithItsPixels) {
  const TFixture& f = GetParam().Fixture;
  TOurRead page;
  ASSERT_TRUE(ReadAsDocument(fSource, page));
  std::vector<TIOTIFFCompression> all = {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW, ioTIFF_DEFLATE,
                                         ioTIFF_JPEG};
  if (f.Bits == 1) all.insert(all.end(), {ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX});
  for (TIOTIFFCompression c : all) {
    TIOParams p;
    p.Assign(page.Params);
    p.TIFF_Compression = c;
    TWriteResult r = WriteInItsLayout(page.Bitmap, p, true);
    ASSERT_EQ(r.Pages, 1) << TIFFCompressionName(c);
    EXPECT_EQ(IsBigEndianFile(r.Bytes), GetParam().BigEndian) << TIFFCompressionName(c);
    TakeLibtiffMessages();
    TLibtiff lt(r.Bytes);
    ASSERT_NE(lt.Tif(), nullptr) << TIFFCompressionName(c);
    if (!HasRGBA(f)) {
      // No RGBA view in libtiff: the samples themselves.
      if (c != ioTIFF_JPEG || !IsFloat(f)) {
        EXPECT_EQ(lt.Samples(), fSourceSamples) << TIFFCompressionName(c);
      }
    } else {
      const bool lossy = c == ioTIFF_JPEG && Tags(lt, r.Bytes).Compression == COMPRESSION_JPEG;
      std::vector<uint32_t> want = fSourceRGBA;
      // An 8-bit page of signed 16-bit grey shows the values by our rule (0
      // as mid-grey); libtiff shows the source's high bytes as unsigned.
      if (lossy && f.SampleFormat == SAMPLEFORMAT_INT && f.Bits == 16)
        for (uint32_t& v : want) v ^= 0x00808080u;
      const TDifference d = Difference(lt.RGBA(), want);
      if (lossy) {
        // At the record's quality (80); sharp one-bit edges ring.
        EXPECT_LE(d.Mean, f.Bits == 1 ? 8.0 : 4.0) << TIFFCompressionName(c);
        if (f.Bits != 1) {
          EXPECT_LE(d.Worst, 64) << TIFFCompressionName(c);
        }
      } else {
        EXPECT_LE(d.Worst, IsJPEG(f) ? 1 : 0) << TIFFCompressionName(c);
        // A 16-bit page (alpha included) keeps every sample through each
        // lossless coder; the RGBA view above sees only the high bytes.
        if (f.Bits == 16) {
          EXPECT_EQ(lt.Samples(), fSourceSamples) << TIFFCompressionName(c);
        }
      }
    }
    EXPECT_EQ(TakeLibtiffMessages(), "") << TIFFCompressionName(c);
  }
}

std::vector<TRoundTrip> AllRoundTrips() {
  std::vector<TRoundTrip> all;
  for (const TFixture& f : kFixtures)
    for (bool big : {false, true}) all.push_back({f, big});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffWriterRoundTrips, testing::ValuesIn(AllRoundTrips()),
                         [](const testing::TestParamInfo<TRoundTrip>& i) {
                           return std::string(i.param.Fixture.Name) + (i.param.BigEndian ? "_MM" : "_II");
                         });

}  // namespace

#endif
#endif
