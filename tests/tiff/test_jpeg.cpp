// JPEG streams: round trips within a stated bound, the decompressor kept
// across strips with a tables stream, RGB and CMYK streams, damaged data.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "tiff/codec/jpeg.h"

using namespace pg;

namespace {

// A smooth document-like colour image: gradients plus a few hard edges.
TPgBitmap MakeImage(int w, int h, TPgPixelFormat pf) {
  TPgBitmap b(w, h, pg24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      bool box = x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2;
      row[3 * x + 0] = uint8_t(box ? 40 : x * 255 / w);
      row[3 * x + 1] = uint8_t(box ? 200 : y * 255 / h);
      row[3 * x + 2] = uint8_t(box ? 30 : 128 + (x + y) % 64);
    }
  }
  if (pf != pg24RGB) b.SetPixelFormat(pf);
  return b;
}

struct TDiff {
  double Mean = 0;
  int Max = 0;
};

TDiff Compare(const TPgBitmap& a, const TPgBitmap& b) {
  TDiff d;
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.PixelFormat(), b.PixelFormat());
  int64_t sum = 0, n = 0;
  int bytes = a.Width() * a.BitCount() / 8;
  for (int y = 0; y < a.Height(); ++y)
    for (int i = 0; i < bytes; ++i) {
      int e = std::abs(int(a.Scanline(y)[i]) - int(b.Scanline(y)[i]));
      sum += e;
      ++n;
      d.Max = std::max(d.Max, e);
    }
  d.Mean = n ? double(sum) / double(n) : 0;
  return d;
}

std::vector<uint8_t> Encode(const TPgBitmap& b, TPgJPEGEncodeOptions o) {
  TPgMemoryStream m;
  TProgressRec p;
  EXPECT_TRUE(EncodeJPEGStream(m, b, o, p));
  return m.Bytes();
}

TPgBitmap Decode(const std::vector<uint8_t>& s, TPgJPEGDecodeOptions o = {}, bool* aborted = nullptr) {
  TPgBitmap out;
  TPgJPEGDecompressorPtr slot;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  DecodeJPEGStream(s, {}, out, false, slot, o, p);
  EXPECT_FALSE(slot);
  if (aborted) *aborted = abort;
  return out;
}

bool Contains(const std::vector<uint8_t>& s, const char* text) {
  std::string hay(s.begin(), s.end());
  return hay.find(text) != std::string::npos;
}

}  // namespace

namespace {
// Bounds: at quality 95 the mean error stays below 1.5 levels and no sample
// is off by more than 40 (hard edges ring); at 75, below 3 and 80.
struct TJpegCase {
  TPgPixelFormat Format;
  TIOJPEGColorspace Space;
  int Quality;
  double MeanBound;
  int MaxBound;
};
}  // namespace

class JpegRoundTrip : public ::testing::TestWithParam<TJpegCase> {};

TEST_P(JpegRoundTrip, DecodesWithinTheStatedBound) {
  auto c = GetParam();
  TPgBitmap src = MakeImage(61, 47, c.Format);
  TPgJPEGEncodeOptions o;
  o.Quality = c.Quality;
  o.ColorSpace = c.Space;
  o.ChromaSubsampling = 2;  // 1x1, so colour edges do not dominate the bound
  auto stream = Encode(src, o);
  TPgJPEGDecodeOptions d;
  d.NativePixelFormat = c.Format == pg8g;
  d.DataIsRGB = c.Space == ioJPEG_RGB;
  TPgBitmap back = Decode(stream, d);
  auto diff = Compare(src, back);
  EXPECT_LT(diff.Mean, c.MeanBound);
  EXPECT_LE(diff.Max, c.MaxBound);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JpegRoundTrip,
    ::testing::Values(TJpegCase{pg24RGB, ioJPEG_YCbCr, 95, 1.5, 40}, TJpegCase{pg24RGB, ioJPEG_YCbCr, 75, 3, 80},
                      TJpegCase{pg24RGB, ioJPEG_RGB, 95, 1.5, 40}, TJpegCase{pg8g, ioJPEG_GRAYLEV, 95, 1.5, 40},
                      TJpegCase{pg8g, ioJPEG_GRAYLEV, 75, 3, 80}));

TEST(Jpeg, GrayStreamDeliveredAsColourUnlessNativeIsAsked) {
  TPgBitmap src = MakeImage(33, 20, pg8g);
  TPgJPEGEncodeOptions o;
  o.ColorSpace = ioJPEG_GRAYLEV;
  auto stream = Encode(src, o);
  TPgBitmap rgb = Decode(stream);
  ASSERT_EQ(rgb.PixelFormat(), pg24RGB);
  const uint8_t* p = rgb.Scanline(10);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
}

TEST(Jpeg, StripsShareOneDecompressorAndTablesStream) {
  // Three strips written as abbreviated streams with one tables stream, the
  // way JPEG-in-TIFF pages with JPEGTables store them.
  const int w = 40, rows = 16;
  TPgBitmap strips[3] = {MakeImage(w, rows, pg24RGB), MakeImage(w, rows, pg24RGB), MakeImage(w, rows, pg24RGB)};
  jpeg_compress_struct ci{};
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  ci.image_width = w;
  ci.image_height = rows;
  ci.input_components = 3;
  ci.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 90, TRUE);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // Each stream gets a fresh buffer: handed an old one, libjpeg would
  // replace it when it grows without freeing it.
  auto take = [&] {
    std::vector<uint8_t> bytes(mem, mem + size);
    std::free(mem);
    mem = nullptr;
    size = 0;
    return bytes;
  };
  jpeg_mem_dest(&ci, &mem, &size);
  jpeg_write_tables(&ci);
  std::vector<uint8_t> tables = take();
  std::vector<std::vector<uint8_t>> data;
  for (auto& s : strips) {
    jpeg_suppress_tables(&ci, TRUE);
    jpeg_mem_dest(&ci, &mem, &size);
    jpeg_start_compress(&ci, FALSE);
    for (int y = 0; y < rows; ++y) {
      JSAMPROW r = s.Scanline(y);
      jpeg_write_scanlines(&ci, &r, 1);
    }
    jpeg_finish_compress(&ci);
    data.push_back(take());
  }
  jpeg_destroy_compress(&ci);

  TPgJPEGDecompressorPtr slot;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  for (int i = 0; i < 3; ++i) {
    TPgBitmap out;
    bool keep = i < 2;
    // The tables are handed over with the first strip only.
    int lines = DecodeJPEGStream(data[size_t(i)], i == 0 ? std::span<const uint8_t>(tables) : std::span<const uint8_t>(),
                                 out, keep, slot, {}, p);
    EXPECT_EQ(lines, rows);
    EXPECT_EQ(bool(slot), keep);
    EXPECT_LT(Compare(strips[i], out).Mean, 6.0);  // default 2x2 chroma sampling
  }
  EXPECT_FALSE(abort);
}

TEST(Jpeg, CmykStreamHasNoJfifAndRoundTripsInkValues) {
  TPgBitmap src(16, 16, pgCMYK, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) src.Scanline(y)[4 * x + uint8_t(x % 4)] = uint8_t(40 + 10 * y);
  TPgJPEGEncodeOptions o;
  o.ColorSpace = ioJPEG_CMYK;
  o.Quality = 95;
  auto stream = Encode(src, o);
  EXPECT_FALSE(Contains(stream, "JFIF"));
  TPgJPEGDecodeOptions d;
  d.NativePixelFormat = true;
  TPgBitmap back = Decode(stream, d);
  EXPECT_LT(Compare(src, back).Mean, 3.0);
  // Complemented on request (TIFF stores ink amounts).
  d.InvertedCMYK = true;
  TPgBitmap inv = Decode(stream, d);
  EXPECT_NEAR(inv.Scanline(3)[0], 255 - back.Scanline(3)[0], 0);
  // YCbCr streams do carry JFIF.
  EXPECT_TRUE(Contains(Encode(MakeImage(8, 8, pg24RGB), {}), "JFIF"));
}

TEST(Jpeg, DamagedStreamsAbortWithoutEndingTheProcess) {
  bool aborted = false;
  std::vector<uint8_t> garbage(300, 0x37);
  TPgBitmap out = Decode(garbage, {}, &aborted);
  EXPECT_TRUE(aborted);

  auto stream = Encode(MakeImage(64, 64, pg24RGB), {});
  std::vector<uint8_t> headerOnly(stream.begin(), stream.begin() + 200);
  Decode(headerOnly, {}, &aborted);  // libjpeg pads a cut scan; it must not crash
  std::vector<uint8_t> bad = stream;
  for (size_t i = 0; i < 40; ++i) bad[i + 2] = 0xFF;  // destroy the headers
  Decode(bad, {}, &aborted);
  EXPECT_TRUE(aborted);
}

TEST(Jpeg, FrameLargerThanTheStripIsCut) {
  auto stream = Encode(MakeImage(50, 40, pg24RGB), {});
  TPgJPEGFrameInfo info;
  ASSERT_TRUE(ReadJPEGFrameInfo(stream, info));
  EXPECT_EQ(info.Width, 50);
  EXPECT_EQ(info.Height, 40);
  EXPECT_EQ(info.Components, 3);
  TPgJPEGDecodeOptions d;
  d.MaxWidth = 30;
  d.MaxHeight = 16;
  TPgBitmap out = Decode(stream, d);
  EXPECT_EQ(out.Width(), 30);
  EXPECT_EQ(out.Height(), 16);
}

TEST(Jpeg, StreamLengthStopsAtEndOfImage) {
  auto stream = Encode(MakeImage(20, 20, pg24RGB), {});
  std::vector<uint8_t> padded = stream;
  padded.insert(padded.begin(), {1, 2, 3});
  padded.insert(padded.end(), 100, 0xAB);
  TPgMemoryStream m(padded.data(), int64_t(padded.size()));
  m.Seek(3);
  EXPECT_EQ(JPEGStreamLength(m), int64_t(stream.size()));
  EXPECT_EQ(m.Position(), 3);
  // A segment that runs past the end of the data measures beyond it.
  std::vector<uint8_t> cut(stream.begin(), stream.begin() + 30);
  TPgMemoryStream c(cut.data(), int64_t(cut.size()));
  EXPECT_GT(JPEGStreamLength(c), int64_t(cut.size()));
}

TEST(Jpeg, TablesStreamThatCarriesAnImageLendsOnlyItsTables) {
  // A complete stream handed over as the tables: its frame and scan must not
  // stand in for those of the stream that follows.
  auto tables = Encode(MakeImage(32, 16, pg24RGB), {});
  auto stream = Encode(MakeImage(20, 10, pg24RGB), {});
  TPgBitmap out;
  TPgJPEGDecompressorPtr slot;
  bool abort = false;
  TProgressRec p(nullptr, nullptr, &abort);
  EXPECT_EQ(DecodeJPEGStream(stream, tables, out, false, slot, {}, p), 10);
  EXPECT_FALSE(abort);
  TPgBitmap alone = Decode(stream);
  ASSERT_EQ(out.Width(), alone.Width());
  ASSERT_EQ(out.Height(), alone.Height());
  EXPECT_EQ(Compare(alone, out).Max, 0);
}

TEST(Jpeg, MultiScanStreamsAreBoundedInFrameAndScans) {
  // A progressive stream is buffered whole before its first row: a small
  // stream that claims a huge frame, or that repeats a scan endlessly, is
  // refused instead of buffering or walking that frame.
  TPgJPEGEncodeOptions e;
  e.Progressive = true;
  auto stream = Encode(MakeImage(24, 24, pg24RGB), e);
  TPgJPEGDecodeOptions d;
  d.MaxWidth = 24;
  d.MaxHeight = 24;
  bool aborted = false;
  EXPECT_EQ(Decode(stream, d, &aborted).Height(), 24);
  EXPECT_FALSE(aborted);

  auto find = [&](uint8_t m, bool last) {
    size_t at = stream.size();
    for (size_t i = 2; i + 1 < stream.size(); ++i)
      if (stream[i] == 0xFF && stream[i + 1] == m && (last || at == stream.size())) at = i;
    return at;
  };
  auto huge = stream;
  size_t sof = find(0xC2, false);
  ASSERT_LT(sof, stream.size());
  for (size_t i : {sof + 5, sof + 7}) huge[i] = 60000 >> 8, huge[i + 1] = 60000 & 0xFF;
  Decode(huge, d, &aborted);
  EXPECT_TRUE(aborted);

  size_t lastScan = find(0xDA, true);
  auto repeated = stream;
  repeated.resize(stream.size() - 2);  // without EOI
  for (int i = 0; i < 150; ++i) repeated.insert(repeated.end(), stream.begin() + long(lastScan), stream.end() - 2);
  repeated.insert(repeated.end(), {0xFF, 0xD9});
  aborted = false;
  Decode(repeated, d, &aborted);
  EXPECT_TRUE(aborted);
}

namespace {
// libjpeg straight on the bytes given, without our copy of the stream.
struct TRefErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

int ReferenceDecode(const std::vector<uint8_t>& s, std::vector<uint8_t>& pixels, int& w) {
  jpeg_decompress_struct ci{};
  TRefErr err;
  ci.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<TRefErr*>(c->err)->jump, 1); };
  err.pub.output_message = [](j_common_ptr) {};
  volatile int lines = 0;
  jpeg_create_decompress(&ci);
  if (setjmp(err.jump) == 0) {
    jpeg_mem_src(&ci, s.data(), (unsigned long)s.size());
    jpeg_read_header(&ci, TRUE);
    ci.out_color_space = JCS_EXT_BGR;
    ci.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&ci);
    w = int(ci.output_width);
    pixels.assign(size_t(w) * ci.output_height * 3, 0);
    while (ci.output_scanline < ci.output_height) {
      JSAMPROW r = &pixels[size_t(ci.output_scanline) * size_t(w) * 3];
      jpeg_read_scanlines(&ci, &r, 1);
      lines = lines + 1;
    }
  }
  jpeg_destroy_decompress(&ci);
  return lines;
}
}  // namespace

TEST(Jpeg, CutStreamsDecodeAsLibjpegDecodesThemInPlace) {
  // Streams cut anywhere, in the headers or in the scan: the copy we decode
  // from must not change a single decoded pixel or the number of rows.
  for (bool progressive : {false, true}) {
    TPgJPEGEncodeOptions e;
    e.Progressive = progressive;
    auto whole = Encode(MakeImage(64, 48, pg24RGB), e);
    for (size_t cut = 2; cut <= whole.size(); ++cut) {
      std::vector<uint8_t> s(whole.begin(), whole.begin() + long(cut));
      std::vector<uint8_t> ref;
      int w = 0;
      int refLines = ReferenceDecode(s, ref, w);
      TPgBitmap out;
      TPgJPEGDecompressorPtr slot;
      bool abort = false;
      TProgressRec p(nullptr, nullptr, &abort);
      int lines = DecodeJPEGStream(s, {}, out, false, slot, {}, p);
      ASSERT_EQ(lines, refLines) << "cut at " << cut << (progressive ? " (progressive)" : "");
      for (int y = 0; y < lines; ++y)
        ASSERT_EQ(std::memcmp(out.Scanline(y), &ref[size_t(y) * size_t(w) * 3], size_t(w) * 3), 0)
            << "row " << y << ", cut at " << cut;
    }
  }
}

// Formats the compressor does not take are converted a band of rows at a time
// while it runs: the stream is the one the whole converted image gives.
TEST(Jpeg, BandedConversionGivesTheStreamOfTheConvertedImage) {
  struct TCase {
    TPgPixelFormat Format;
    TIOJPEGColorspace Space;
    bool Inverted;
  };
  const TCase cases[] = {{pg1g, ioJPEG_YCbCr, false}, {pg1g, ioJPEG_GRAYLEV, false}, {pg8p, ioJPEG_YCbCr, false},
                         {pg16g, ioJPEG_RGB, false},  {pg24RGB, ioJPEG_CMYK, true},   {pgCMYK, ioJPEG_CMYK, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.Format));
    // 61 rows: bands of 16 and a short last one.
    TPgBitmap source = MakeImage(67, 61, c.Format);
    const bool cmyk = c.Space == ioJPEG_CMYK;
    const TPgPixelFormat want = cmyk ? pgCMYK : c.Space == ioJPEG_GRAYLEV && c.Format == pg1g ? pg8g : pg24RGB;
    TPgBitmap whole(source.Width(), source.Height(), want);
    whole.CopyAndConvertFormat(source);
    if (c.Format == want) whole = source;
    if (c.Inverted)
      for (int y = 0; y < whole.Height(); ++y)
        for (int i = 0; i < whole.Width() * 4; ++i) whole.Scanline(y)[i] = uint8_t(255 - whole.Scanline(y)[i]);
    TPgJPEGEncodeOptions o;
    o.ColorSpace = c.Space;
    o.InvertedCMYK = c.Inverted;
    TPgJPEGEncodeOptions plain = o;
    plain.InvertedCMYK = false;
    EXPECT_EQ(Encode(source, o), Encode(whole, plain));
  }
}
