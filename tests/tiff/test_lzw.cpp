// LZW: known code streams, both flavours against a plain reference coder,
// round trips through our encoder, truncated and corrupt input, stream sinks,
// and every LZW strip of the sample files against libtiff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/stream.h"
#include "tests/support/test_support.h"
#include "tiff/codec/lzw.h"
#include "tiff/codec/predictor.h"
#include "tests/support/test_streams.h"

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define PG_HAVE_LIBTIFF 1
#endif

using namespace pg;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kClear = 256, kEnd = 257;

// Packs (code, width) pairs most or least significant bit first.
Bytes Pack(const std::vector<std::pair<unsigned, unsigned>>& Codes, bool MsbFirst) {
  Bytes out;
  uint64_t acc = 0;
  unsigned n = 0;
  for (auto [code, width] : Codes) {
    if (MsbFirst) {
      acc = (acc << width) | code;
      n += width;
      while (n >= 8) out.push_back(uint8_t(acc >> (n -= 8)));
    } else {
      acc |= uint64_t(code) << n;
      n += width;
      for (; n >= 8; n -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    }
  }
  if (n > 0) out.push_back(MsbFirst ? uint8_t(acc << (8 - n)) : uint8_t(acc));
  return out;
}

// 9-bit codes, the common case of short hand-made streams.
Bytes Pack9(const std::vector<unsigned>& Codes, bool MsbFirst = true) {
  std::vector<std::pair<unsigned, unsigned>> c;
  for (unsigned v : Codes) c.emplace_back(v, 9);
  return Pack(c, MsbFirst);
}

// A plain map-based LZW coder, independent of the one under test, that can
// also write streams our encoder never writes.
struct TRefOptions {
  bool Old = false;            // least significant bit first, no early change
  bool LeadingClear = true;
  bool ClearWhenFull = true;   // else the table stops growing at 4096
};

Bytes RefEncode(const Bytes& Data, TRefOptions O) {
  std::vector<std::pair<unsigned, unsigned>> codes;
  std::map<std::pair<unsigned, uint8_t>, unsigned> dict;
  unsigned next = 258;     // the coder's next entry
  unsigned decNext = 258;  // the decoder's next entry, which sets the width
  bool first = true;
  auto width = [&] {
    const unsigned early = O.Old ? 0 : 1;
    for (unsigned w = 9; w < 12; ++w)
      if (decNext + early < (1u << w)) return w;
    return 12u;
  };
  auto emit = [&](unsigned c) {
    codes.emplace_back(c, width());
    if (c == kClear) {
      decNext = 258;
      first = true;
    } else {
      if (!first && decNext < 4096) ++decNext;
      first = false;
    }
  };
  if (O.LeadingClear) emit(kClear);
  if (!Data.empty()) {
    unsigned prefix = Data[0];
    for (size_t i = 1; i < Data.size(); ++i) {
      auto it = dict.find({prefix, Data[i]});
      if (it != dict.end()) {
        prefix = it->second;
        continue;
      }
      emit(prefix);
      if (next < 4096) dict[{prefix, Data[i]}] = next++;
      if (O.ClearWhenFull && next == 4096) {
        emit(kClear);
        dict.clear();
        next = 258;
      }
      prefix = Data[i];
    }
    emit(prefix);
  }
  emit(kEnd);
  return Pack(codes, !O.Old);
}

Bytes Random(size_t N, uint32_t Seed, int Range = 256) {
  std::mt19937 rng(Seed);
  Bytes b(N);
  for (auto& v : b) v = uint8_t(rng() % Range);
  return b;
}

// Text-like data: repeated words with variations, so that strings grow long
// and the table fills several times.
Bytes Varied(size_t N, uint32_t Seed) {
  std::mt19937 rng(Seed);
  Bytes b;
  while (b.size() < N) {
    const unsigned len = 1 + static_cast<unsigned>(rng() % 12);
    const uint8_t base = uint8_t('a' + rng() % 8);
    for (unsigned i = 0; i < len; ++i) b.push_back(uint8_t(base + i % 3));
    if (rng() % 5 == 0) b.push_back(uint8_t(rng()));
  }
  b.resize(N);
  return b;
}

Bytes Runs(size_t N) {
  Bytes b;
  for (unsigned k = 0; b.size() < N; ++k) b.insert(b.end(), 1 + (k * 37) % 300, uint8_t(k * 11));
  b.resize(N);
  return b;
}

struct TDecoded {
  TCodecResult R;
  Bytes Out;
};

// Decodes into an output of exactly OutSize bytes, so that ASan sees any
// write past it.
TDecoded Decode(const Bytes& In, size_t OutSize, TLZWFlavour F = TLZWFlavour::Auto) {
  TDecoded d;
  d.Out.assign(OutSize, 0xEE);
  d.R = DecodeLZW(In, d.Out, F);
  return d;
}

Bytes Head(const Bytes& B, size_t N) { return Bytes(B.begin(), B.begin() + std::min(N, B.size())); }

// A plain decoder, a string per entry, bit by bit, with the contract of
// DecodeLZW: it stops when the output is full (keeping what fits of the
// last string), at the end code, when the input runs out, or at a code that
// names no entry yet; a full table stops growing.
TDecoded RefDecode(const Bytes& In, size_t OutSize, bool Old) {
  TDecoded d;
  std::vector<Bytes> dict(258);
  for (unsigned c = 0; c < 256; ++c) dict[c] = Bytes{uint8_t(c)};
  size_t bit = 0;
  unsigned width = 9;
  Bytes prev;
  auto take = [&](unsigned& code) {
    if (bit + width > In.size() * 8) return false;
    code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) {
      const unsigned v = Old ? (In[bit / 8] >> (bit % 8)) & 1 : (In[bit / 8] >> (7 - bit % 8)) & 1;
      code = Old ? code | (v << i) : (code << 1) | v;
    }
    return true;
  };
  while (d.Out.size() < OutSize) {
    unsigned code = 0;
    if (!take(code)) {
      d.R.Status = TCodecStatus::InputEnded;
      break;
    }
    if (code == kClear) {
      dict.resize(258);
      width = 9;
      prev.clear();
      continue;
    }
    if (code == kEnd) break;
    Bytes s;
    if (code < dict.size()) {
      s = dict[code];
    } else if (code == dict.size() && !prev.empty()) {
      s = prev;
      s.push_back(prev[0]);
    } else {
      d.R.Status = TCodecStatus::Corrupt;
      break;
    }
    const size_t room = OutSize - d.Out.size();
    d.Out.insert(d.Out.end(), s.begin(), s.begin() + long(std::min(room, s.size())));
    if (s.size() > room) break;
    if (!prev.empty() && dict.size() < 4096) {
      Bytes e = prev;
      e.push_back(s[0]);
      dict.push_back(e);
      if (dict.size() + (Old ? 0 : 1) == (1u << width) && width < 12) ++width;
    }
    prev = s;
  }
  d.R.Produced = d.Out.size();
  d.R.Consumed = (bit + 7) / 8;
  return d;
}

}  // namespace

TEST(LZWDecode, KnownStreams) {
  struct TCase {
    const char* Name;
    std::vector<unsigned> Codes;
    Bytes Expected;
  } cases[] = {
      {"string then its repeat", {kClear, 65, 66, 258, kEnd}, {65, 66, 65, 66}},
      {"code equal to the next free code", {kClear, 65, 258, kEnd}, {65, 65, 65}},
      {"no leading clear", {65, 66, 258, kEnd}, {65, 66, 65, 66}},
      {"no leading clear, next free code", {65, 258, 258, kEnd}, {65, 65, 65, 65, 65}},
      {"clear twice", {kClear, kClear, 67, kEnd}, {67}},
      {"clear then end", {kClear, kEnd}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes in = Pack9(c.Codes);
    TDecoded d = Decode(in, 64);
    EXPECT_EQ(d.R.Status, TCodecStatus::Ok);
    EXPECT_EQ(Head(d.Out, d.R.Produced), c.Expected);
    EXPECT_EQ(d.R.Consumed, in.size());
  }
}

TEST(LZWDecode, CodeNamingNoEntryEndsWithCorruptKeepingOutput) {
  struct TCase {
    const char* Name;
    std::vector<unsigned> Codes;
    Bytes Kept;
  } cases[] = {
      {"beyond the next free code", {kClear, 65, 66, 300, 65}, {65, 66}},
      {"one past the next free code", {kClear, 65, 66, 260, 65}, {65, 66}},
      {"table code right after clear", {kClear, 258, 65}, {}},
      {"next free code right after clear", {kClear, 65, 66, kClear, 258}, {65, 66}},
      {"table code as the very first", {300}, {}},
  };
  for (const auto& c : cases) {
    for (bool old : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (old ? " (old style)" : ""));
      TDecoded d = Decode(Pack9(c.Codes, !old), 64, old ? TLZWFlavour::Old : TLZWFlavour::TIFF6);
      EXPECT_EQ(d.R.Status, TCodecStatus::Corrupt);
      EXPECT_EQ(Head(d.Out, d.R.Produced), c.Kept);
    }
  }
}

TEST(LZWDecode, OldStyleIsRecognisedByItsFirstBytes) {
  const Bytes old = Pack9({kClear, 65, 66, 258, kEnd}, false);
  ASSERT_EQ(old[0], 0);
  EXPECT_TRUE(IsOldStyleLZW(old));
  EXPECT_FALSE(IsOldStyleLZW(Pack9({kClear, 65, 66, 258, kEnd}, true)));
  EXPECT_FALSE(IsOldStyleLZW(Bytes{0}));
  TDecoded d = Decode(old, 16);
  EXPECT_EQ(d.R.Status, TCodecStatus::Ok);
  EXPECT_EQ(Head(d.Out, d.R.Produced), (Bytes{65, 66, 65, 66}));
}

// Both flavours decode streams of every width, with and without a leading
// Clear, with Clear codes at a full table or a table that stops growing.
struct TLzwRefCase {
  const char* Name;
  Bytes Data;
  TRefOptions Options;
};

class LZWReference : public testing::TestWithParam<TLzwRefCase> {};

TEST_P(LZWReference, DecodesTheReferenceCoder) {
  const TLzwRefCase& c = GetParam();
  const Bytes in = RefEncode(c.Data, c.Options);
  TDecoded d = Decode(in, c.Data.size() + 10);
  EXPECT_EQ(d.R.Status, TCodecStatus::Ok);
  EXPECT_EQ(d.R.Consumed, in.size());
  ASSERT_EQ(d.R.Produced, c.Data.size());
  EXPECT_TRUE(Head(d.Out, d.R.Produced) == c.Data);
}

INSTANTIATE_TEST_SUITE_P(
    Flavours, LZWReference,
    testing::Values(TLzwRefCase{"new_varied", Varied(60000, 1), {}},
                    TLzwRefCase{"new_random", Random(30000, 2), {}},
                    TLzwRefCase{"new_runs", Runs(50000), {}},
                    TLzwRefCase{"new_noLeadingClear", Varied(20000, 3), {.LeadingClear = false}},
                    TLzwRefCase{"new_tableStopsGrowing", Random(40000, 4, 16), {.ClearWhenFull = false}},
                    TLzwRefCase{"old_varied", Varied(60000, 5), {.Old = true}},
                    TLzwRefCase{"old_random", Random(30000, 6), {.Old = true}},
                    TLzwRefCase{"old_tableStopsGrowing", Random(40000, 7, 16), {.Old = true, .ClearWhenFull = false}}),
    [](const testing::TestParamInfo<TLzwRefCase>& i) { return std::string(i.param.Name); });

TEST(LZWEncode, WritesTheExpectedCodes) {
  Bytes out;
  EncodeLZW(Bytes{65, 66, 65, 66}, out);
  EXPECT_EQ(out, Pack9({kClear, 65, 66, 258, kEnd}));
  out.clear();
  EncodeLZW(Bytes{65, 65, 65}, out);
  EXPECT_EQ(out, Pack9({kClear, 65, 258, kEnd}));
  out.clear();
  EncodeLZW(Bytes{}, out);
  EXPECT_EQ(out, Pack9({kClear, kEnd}));
}

// pg24RGB rows coded as they are stored give the codes of the same rows
// packed as RGB with horizontal differencing: smooth rows that fill and
// clear the table, a noisy one, one pixel, and an empty row.
TEST(LZWEncode, DifferencedBGRRowsGiveThePackedRowsCodes) {
  const size_t widths[] = {700, 700, 1, 0, 333, 2480};
  std::vector<Bytes> rows;
  uint32_t seed = 30;
  for (size_t w : widths) rows.push_back(seed % 2 ? Random(w * 3, seed) : Varied(w * 3, seed)), ++seed;
  for (int i = 0; i < 40; ++i) rows.push_back(Varied(2480 * 3, seed++));  // about 300 KB: clears
  TLZWEncoder packed, direct;
  Bytes want, got;
  for (const Bytes& bgr : rows) {
    Bytes rgb(bgr.size());
    for (size_t x = 0; x + 2 < bgr.size(); x += 3) rgb[x] = bgr[x + 2], rgb[x + 1] = bgr[x + 1], rgb[x + 2] = bgr[x];
    ASSERT_EQ(ApplyHorizontalDifferencing(rgb, 8, 3, std::endian::little), TCodecStatus::Ok);
    packed.Encode(rgb, want);
    direct.EncodeDifferencedBGR(bgr, got);
  }
  packed.Finish(want);
  direct.Finish(got);
  EXPECT_TRUE(got == want);
  EXPECT_GT(want.size(), size_t(10000));
}

struct TLzwRoundTrip {
  const char* Name;
  Bytes Data;
};

class LZWRoundTrip : public testing::TestWithParam<TLzwRoundTrip> {};

TEST_P(LZWRoundTrip, DecodesToTheSameBytes) {
  const Bytes& data = GetParam().Data;
  Bytes enc;
  EncodeLZW(data, enc);
  TDecoded d = Decode(enc, data.size());
  EXPECT_EQ(d.R.Status, TCodecStatus::Ok);
  ASSERT_EQ(d.R.Produced, data.size());
  EXPECT_TRUE(d.Out == data);
  // With room to spare the decoder reads up to the end code.
  d = Decode(enc, data.size() + 100);
  EXPECT_EQ(d.R.Status, TCodecStatus::Ok);
  EXPECT_EQ(d.R.Produced, data.size());
  EXPECT_EQ(d.R.Consumed, enc.size());

  // Fed as rows of 1000 bytes, the encoder writes the same code stream.
  TLZWEncoder rows;
  Bytes enc2;
  for (size_t i = 0; i < data.size(); i += 1000)
    rows.Encode(std::span(data).subspan(i, std::min<size_t>(1000, data.size() - i)), enc2);
  rows.Finish(enc2);
  EXPECT_TRUE(enc2 == enc);
}

INSTANTIATE_TEST_SUITE_P(
    Data, LZWRoundTrip,
    testing::Values(TLzwRoundTrip{"empty", {}}, TLzwRoundTrip{"oneByte", {0x5A}},
                    TLzwRoundTrip{"allSame100k", Bytes(100000, 7)},
                    TLzwRoundTrip{"runs", Runs(30000)},
                    TLzwRoundTrip{"varied5000", Varied(5000, 8)},    // widths 10, 11, 12
                    TLzwRoundTrip{"noise10000", Random(10000, 9)},   // the table fills
                    TLzwRoundTrip{"mixed100k", Varied(100000, 10)},
                    TLzwRoundTrip{"random100k", Random(100000, 11)}),
    [](const testing::TestParamInfo<TLzwRoundTrip>& i) { return std::string(i.param.Name); });

TEST(LZWDecode, StopsAtTheEndOfASmallerOutput) {
  const Bytes data = Varied(20000, 12);
  Bytes enc;
  EncodeLZW(data, enc);
  for (size_t n : {0, 1, 2, 17, 999, 12345, 19999}) {
    TDecoded d = Decode(enc, n);
    EXPECT_EQ(d.R.Status, TCodecStatus::Ok);
    ASSERT_EQ(d.R.Produced, n);
    EXPECT_TRUE(d.Out == Head(data, n));
  }
}

TEST(LZWDecode, TruncatedInputKeepsWhatDecoded) {
  const Bytes data = Varied(20000, 13);
  Bytes enc;
  EncodeLZW(data, enc);
  for (size_t cut : {size_t(0), size_t(1), size_t(5), enc.size() / 3, enc.size() - 3}) {
    TDecoded d = Decode(Head(enc, cut), data.size());
    EXPECT_EQ(d.R.Status, TCodecStatus::InputEnded) << cut;
    EXPECT_LE(d.R.Consumed, cut);
    // Every whole code in the bytes given is decoded: about 8/12 x bits.
    EXPECT_GE(d.R.Produced + 16, cut > 3 ? (cut - 3) * 8 / 12 : 0);
    EXPECT_TRUE(Head(d.Out, d.R.Produced) == Head(data, d.R.Produced));
  }
}

// Damaged streams of both flavours, with and without a full table, into
// outputs of several sizes: the same bytes, status and counts as the plain
// decoder, and nothing outside the buffers.
TEST(LZWDecode, DamagedStreamsDecodeAsThePlainDecoderDoes) {
  const Bytes plain[] = {Varied(20000, 14), Random(12000, 16, 16), Runs(15000)};
  Bytes enc[3];
  EncodeLZW(plain[0], enc[0]);
  enc[1] = RefEncode(plain[1], {.ClearWhenFull = false});
  enc[2] = RefEncode(plain[2], {.Old = true});
  std::mt19937 rng(15);
  int corrupt = 0;
  for (int i = 0; i < 600; ++i) {
    const int k = i % 3;
    Bytes bad = enc[k];
    for (int j = 0; j < 1 + i % 4; ++j) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
    bad = Head(bad, bad.size() - size_t(i % 7));
    const bool old = (k == 2) != (i % 11 == 0);  // now and then the other flavour
    const size_t outSize = plain[k].size() + 64 - size_t(rng() % 2000);
    TDecoded d = Decode(bad, outSize, old ? TLZWFlavour::Old : TLZWFlavour::TIFF6);
    TDecoded want = RefDecode(bad, outSize, old);
    ASSERT_EQ(d.R.Status, want.R.Status) << i;
    ASSERT_EQ(d.R.Produced, want.R.Produced) << i;
    ASSERT_EQ(d.R.Consumed, want.R.Consumed) << i;
    ASSERT_TRUE(Head(d.Out, d.R.Produced) == want.Out) << i;
    corrupt += d.R.Status == TCodecStatus::Corrupt;
  }
  EXPECT_GT(corrupt, 50);
}

TEST(LZWEncode, StreamSinkWritesTheSameBytesAndReportsShortWrites) {
  const Bytes data = Random(200000, 16);
  Bytes expected;
  EncodeLZW(data, expected);

  TPgMemoryStream good;
  TLZWEncoder enc;
  size_t written = 0;
  for (size_t i = 0; i < data.size(); i += 5000) {
    TCodecResult r = enc.Encode(std::span(data).subspan(i, 5000), good);
    ASSERT_TRUE(r.ok());
    written += r.Produced;
  }
  TCodecResult r = enc.Finish(good);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(written + r.Produced, expected.size());
  EXPECT_TRUE(good.Bytes() == expected);

  pgtest::TBudgetStream shortStream(100000);
  TCodecStatus last = TCodecStatus::Ok;
  for (size_t i = 0; i < data.size() && last == TCodecStatus::Ok; i += 5000)
    last = enc.Encode(std::span(data).subspan(i, 5000), shortStream).Status;
  EXPECT_EQ(last, TCodecStatus::WriteFailed);
  EXPECT_EQ(enc.Encode(std::span(data).subspan(0, 10), shortStream).Status, TCodecStatus::WriteFailed);
  EXPECT_EQ(enc.Finish(shortStream).Status, TCodecStatus::WriteFailed);

  // The encoder is ready for the next strip afterwards.
  TPgMemoryStream again;
  EXPECT_TRUE(enc.Encode(data, again).ok());
  EXPECT_TRUE(enc.Finish(again).ok());
  EXPECT_TRUE(again.Bytes() == expected);
}

#ifdef PG_HAVE_LIBTIFF
namespace {

struct TTiffQuiet {
  TTiffQuiet() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
};

uint16_t Field16(TIFF* T, ttag_t Tag, uint16_t Default) {
  uint16_t v = Default;
  if (!TIFFGetFieldDefaulted(T, Tag, &v)) v = Default;
  return v;
}

void SwapSamples(Bytes& B, unsigned BytesPerSample) {
  if (BytesPerSample < 2) return;
  for (size_t i = 0; i + BytesPerSample <= B.size(); i += BytesPerSample)
    std::reverse(B.begin() + i, B.begin() + i + BytesPerSample);
}

// Decodes one raw strip or tile the way the page reader does: bit reversal
// for FillOrder 2, LZW, the predictor row by row, and host byte order. Gives
// the bytes libtiff's encoded read gives.
Bytes DecodeLikeLibtiff(TIFF* T, Bytes Raw, size_t Size, size_t RowBytes, TCodecResult& R) {
  if (Field16(T, TIFFTAG_FILLORDER, 1) == 2) ReverseBitsInPlace(Raw);
  Bytes out(Size);
  R = DecodeLZW(Raw, out);
  const unsigned bits = Field16(T, TIFFTAG_BITSPERSAMPLE, 1);
  const unsigned predictor = Field16(T, TIFFTAG_PREDICTOR, 1);
  const bool planar = Field16(T, TIFFTAG_PLANARCONFIG, 1) == PLANARCONFIG_SEPARATE;
  const unsigned spp = planar ? 1 : Field16(T, TIFFTAG_SAMPLESPERPIXEL, 1);
  const std::endian order = TIFFIsBigEndian(T) ? std::endian::big : std::endian::little;
  std::vector<uint8_t> scratch;
  for (size_t row = 0; RowBytes > 0 && row + RowBytes <= out.size(); row += RowBytes) {
    std::span<uint8_t> line(out.data() + row, RowBytes);
    if (predictor == 2) {
      EXPECT_EQ(UndoHorizontalDifferencing(line, bits, spp, order), TCodecStatus::Ok);
    } else if (predictor == 3) {
      EXPECT_EQ(UndoFloatPredictor(line, bits, spp, scratch), TCodecStatus::Ok);
    }
  }
  if (predictor != 3 && bits >= 16 && order != std::endian::native) SwapSamples(out, bits / 8);
  return out;
}

}  // namespace

TEST(LZWEncode, LibtiffDecodesLongStripsWithFullTables) {
  TTiffQuiet quiet;
  constexpr uint32_t kW = 1000, kH = 300;
  const Bytes pixels = [] {
    Bytes b = Random(kW * kH / 2, 17);
    const Bytes v = Varied(kW * kH / 2, 18);
    b.insert(b.end(), v.begin(), v.end());
    return b;
  }();
  Bytes coded;
  EncodeLZW(pixels, coded);
  const std::string path = testing::TempDir() + "pg_lzw_long.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  ASSERT_EQ(TIFFWriteRawStrip(t, 0, coded.data(), tmsize_t(coded.size())), tmsize_t(coded.size()));
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(t);
  Bytes back(pixels.size());
  EXPECT_EQ(TIFFReadEncodedStrip(t, 0, back.data(), tmsize_t(back.size())), tmsize_t(back.size()));
  TIFFClose(t);
  EXPECT_TRUE(back == pixels);
  std::remove(path.c_str());
}

TEST(LZWDecode, EveryStripOfTheSampleFilesMatchesLibtiff) {
  TTiffQuiet quiet;
  int files = 0, blocks = 0, oldStyle = 0;
  for (const auto& e : std::filesystem::directory_iterator(pgtest::TestData("tiff"))) {
    TIFF* t = TIFFOpen(e.path().c_str(), "r");
    if (!t) continue;
    do {
      if (Field16(t, TIFFTAG_COMPRESSION, 1) != COMPRESSION_LZW) continue;
      SCOPED_TRACE(e.path().filename().string());
      ++files;
      const bool tiled = TIFFIsTiled(t);
      const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
      uint32_t width = 0;
      TIFFGetField(t, tiled ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, &width);
      const unsigned bits = Field16(t, TIFFTAG_BITSPERSAMPLE, 1);
      const bool planar = Field16(t, TIFFTAG_PLANARCONFIG, 1) == PLANARCONFIG_SEPARATE;
      const unsigned spp = planar ? 1 : Field16(t, TIFFTAG_SAMPLESPERPIXEL, 1);
      const size_t rowBytes = (size_t(width) * spp * bits + 7) / 8;
      const size_t blockSize = tiled ? size_t(TIFFTileSize(t)) : size_t(TIFFStripSize(t));
      for (uint32_t i = 0; i < count && i < 400; ++i) {
        Bytes ref(blockSize), raw;
        const tmsize_t n = tiled ? TIFFReadEncodedTile(t, i, ref.data(), tmsize_t(ref.size()))
                                 : TIFFReadEncodedStrip(t, i, ref.data(), tmsize_t(ref.size()));
        const uint64_t rawSize = TIFFGetStrileByteCount(t, i);
        if (rawSize == 0 || rawSize > (64u << 20)) continue;
        raw.resize(rawSize);
        const tmsize_t m = tiled ? TIFFReadRawTile(t, i, raw.data(), tmsize_t(raw.size()))
                                 : TIFFReadRawStrip(t, i, raw.data(), tmsize_t(raw.size()));
        if (m <= 0) continue;
        raw.resize(size_t(m));
        TCodecResult r;
        Bytes ours = DecodeLikeLibtiff(t, raw, n > 0 ? size_t(n) : blockSize, rowBytes, r);
        if (n <= 0) continue;  // libtiff refuses the block; ours just must not crash
        ++blocks;
        oldStyle += IsOldStyleLZW(raw);
        EXPECT_EQ(r.Produced, size_t(n)) << "block " << i << ": " << CodecStatusText(r.Status);
        ref.resize(size_t(n));
        EXPECT_TRUE(ours == ref) << "block " << i;
      }
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
  }
  EXPECT_GE(files, 15);
  EXPECT_GT(blocks, 100);
  EXPECT_GT(oldStyle, 10);  // quad-lzw-compat.tiff
  std::printf("compared %d blocks (%d old style) of %d LZW pages\n", blocks, oldStyle, files);
}
#endif  // PG_HAVE_LIBTIFF

// The codes of text-like, noisy and run-length data long enough to fill and
// clear the table many times, pinned by size and FNV-1a hash: a faster
// coder must write the same bytes.
TEST(LZWEncode, CodesStayTheSame) {
  struct TPin {
    Bytes Data;
    size_t Size;
    uint64_t Hash;
  };
  const TPin pins[] = {{Varied(200000, 21), 49359, 0x34df0b75fb066e1cull},
                       {Random(200000, 22, 8), 90732, 0xf9398a2c1a248f55ull},
                       {Runs(200000), 30510, 0x2b6f301f17eb037eull}};
  for (const TPin& p : pins) {
    Bytes ours;
    EncodeLZW(p.Data, ours);
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : ours) h = (h ^ b) * 1099511628211ull;
    EXPECT_EQ(ours.size(), p.Size);
    EXPECT_EQ(h, p.Hash);
  }
}
