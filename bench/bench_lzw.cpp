// LZW strip decoding, ours against libtiff's, on A4 pages at 300 dpi
// (2480 x 3508): a document-like RGB page with predictor 2 and a bilevel
// page, both written by libtiff here, and the first page of every LZW file
// in the benchmark data folder (scripts of the shared bench set make them).
// Every strip is decoded in each iteration, by DecodeLZW (plus the
// predictor, row by row) from the raw strips in memory, and by
// TIFFReadEncodedStrip from the memory-mapped file. The file pages are also
// encoded again, by TLZWEncoder and by TIFFWriteEncodedStrip.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tiff/codec/lzw.h"
#include "tiff/codec/predictor.h"

#ifndef PG_BENCHDATA_DIR
// Used when the build does not define the folder. It serves both ways: Write puts the two made
// pages into it, and RegisterFiles scans it for names containing "lzw", leaving out those that
// start with "bench_lzw_" so that the made pages are not measured twice.
#define PG_BENCHDATA_DIR "/tmp"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kW = 2480, kH = 3508;

struct TPageKind {
  const char* Name;
  unsigned Bits, Spp, Predictor;
  uint32_t RowsPerStrip;
};

// With 64 rows to a strip, the 3508 rows make 55 strips, the last holding 3508 - 54 * 64 = 52, so
// a short last strip is decoded too.
constexpr TPageKind kRgb{"rgb", 8, 3, PREDICTOR_HORIZONTAL, 64};
// 1754 is half of 3508, which gives two equal strips.
constexpr TPageKind kBilevel{"bilevel", 1, 1, PREDICTOR_NONE, 1754};

// Rounds up to whole bytes, since a TIFF row starts on a byte: 2480 * 3 * 8 bits give 7440 bytes,
// 2480 bits give 310.
size_t RowBytes(const TPageKind& P) { return (size_t(kW) * P.Spp * P.Bits + 7) / 8; }

// White paper with lines of "text" (short dark strokes), a colour photo-like
// block with noise, and a few flat colour bars.
Bytes RgbPage() {
  Bytes b(size_t(kW) * kH * 3, 255);
  // The fixed seed gives the same page in every run, so figures stay comparable. Adding or
  // dropping one draw shifts the later ones and changes the rest of the page.
  std::mt19937 rng(1);
  for (uint32_t line = 200; line + 40 < kH; line += 60) {
    for (uint32_t x = 150; x + 30 < kW - 150; x += 18 + rng() % 10) {
      const uint32_t w = 4 + rng() % 12, h = 20 + rng() % 18;
      // The gap moves x after the loop has checked its bound. The margin absorbs it: x is at most
      // 2299 + 30 here, and the widest stroke, 15 pixels, still ends before 2480.
      if (rng() % 7 == 0) x += 30;  // word gap
      for (uint32_t y = line; y < line + h; ++y)
        for (uint32_t i = x; i < x + w; ++i) {
          uint8_t* p = &b[(size_t(y) * kW + i) * 3];
          p[0] = p[1] = p[2] = uint8_t(20 + rng() % 8);
        }
    }
  }
  for (uint32_t y = 2200; y < 3000; ++y)
    for (uint32_t x = 300; x < 1800; ++x) {
      uint8_t* p = &b[(size_t(y) * kW + x) * 3];
      // The cast keeps the low 8 bits, so the gradients wrap instead of saturating: at x = 1799, x
      // / 7 is 257, stored as 1 when the noise is 0.
      p[0] = uint8_t(x / 7 + rng() % 6);
      p[1] = uint8_t(y / 5 + rng() % 6);
      p[2] = uint8_t((x + y) / 9 + rng() % 6);
    }
  for (uint32_t y = 3100; y < 3300; ++y)
    for (uint32_t x = 150; x < kW - 150; ++x) {
      uint8_t* p = &b[(size_t(y) * kW + x) * 3];
      // x / 300 runs from 0 to 7, which makes eight bars, the first only 150 pixels wide because x
      // starts at 150. In the last one 40 * 7 = 280 wraps to 24.
      p[0] = uint8_t(40 * (x / 300));
      p[1] = 120;
      p[2] = uint8_t(200 - 20 * (x / 300));
    }
  return b;
}

// Black text strokes on white, 1 = white.
Bytes BilevelPage() {
  const size_t rb = RowBytes(kBilevel);
  Bytes b(rb * kH, 0xFF);
  std::mt19937 rng(2);
  for (uint32_t line = 200; line + 40 < kH; line += 60)
    for (uint32_t x = 150; x + 30 < kW - 150; x += 18 + rng() % 10) {
      const uint32_t w = 3 + rng() % 10, h = 20 + rng() % 18;
      // The leftmost pixel of a byte is its high bit: i = 150 falls in byte 18 with i % 8 = 6, so
      // the mask clears 0x02.
      for (uint32_t y = line; y < line + h; ++y)
        for (uint32_t i = x; i < x + w; ++i) b[y * rb + i / 8] &= uint8_t(~(0x80 >> (i % 8)));
    }
  return b;
}

std::string Write(const TPageKind& P, const Bytes& Pixels) {
  const std::string path = std::string(PG_BENCHDATA_DIR) + "/bench_lzw_" + P.Name + ".tif";
  std::filesystem::create_directories(PG_BENCHDATA_DIR);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, P.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, P.Spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, P.Spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, P.RowsPerStrip);
  // Must come before the predictor: libtiff accepts the PREDICTOR tag only once a codec that uses
  // it has been chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (P.Predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, P.Predictor);
  const size_t rb = RowBytes(P);
  for (uint32_t s = 0; s * P.RowsPerStrip < kH; ++s) {
    const uint32_t rows = std::min(P.RowsPerStrip, kH - s * P.RowsPerStrip);
    TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(Pixels.data()) + size_t(s) * P.RowsPerStrip * rb,
                          tmsize_t(rows * rb));
  }
  // Closing writes out the TIFF directory, so Page can open the path for reading only after this.
  TIFFClose(t);
  return path;
}

struct TPage {
  TPageKind Kind;
  std::string Path;
  Bytes Pixels;
  std::vector<Bytes> Raw;  // the compressed strips
};

// Builds a page on the first call (pixels, file, raw strips read back) and returns the stored one
// afterwards; a non-empty Path marks it as built. The benchmark library may call a function
// several times while it settles the iteration count, and both decoders share the page. Kinds are
// told apart by Spp alone, so another kind would need a static of its own.
TPage& Page(const TPageKind& Kind) {
  static TPage rgb, bilevel;
  TPage& p = Kind.Spp == 3 ? rgb : bilevel;
  if (!p.Path.empty()) return p;
  p.Kind = Kind;
  p.Pixels = Kind.Spp == 3 ? RgbPage() : BilevelPage();
  p.Path = Write(Kind, p.Pixels);
  TIFF* t = TIFFOpen(p.Path.c_str(), "r");
  size_t total = 0;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    Bytes raw(TIFFGetStrileByteCount(t, s));
    // Reads the strip still compressed, so the timed loop of DecodeOurs touches no file.
    TIFFReadRawStrip(t, s, raw.data(), tmsize_t(raw.size()));
    total += raw.size();
    p.Raw.push_back(std::move(raw));
  }
  TIFFClose(t);
  std::fprintf(stderr, "%s page: %zu strips, %zu compressed bytes for %zu\n", Kind.Name, p.Raw.size(), total,
               p.Pixels.size());
  return p;
}

void DecodeOurs(benchmark::State& State, const TPageKind& Kind) {
  TPage& p = Page(Kind);
  const size_t rb = RowBytes(Kind);
  Bytes strip(rb * Kind.RowsPerStrip);
  for (auto _ : State) {
    size_t y = 0;
    for (const Bytes& raw : p.Raw) {
      // Clips the last strip, 52 rows on the RGB page, so that the output span is exact and
      // Produced can be tested for equality.
      const size_t rows = std::min<size_t>(Kind.RowsPerStrip, kH - y);
      const pg::TCodecResult r = pg::DecodeLZW(raw, std::span(strip.data(), rows * rb));
      if (r.Produced != rows * rb) State.SkipWithError("short strip");
      // Horizontal differencing starts afresh on each row, whose first pixel is stored as it is,
      // so rows are undone one at a time.
      if (Kind.Predictor == PREDICTOR_HORIZONTAL)
        for (size_t i = 0; i < rows; ++i)
          pg::UndoHorizontalDifferencing(std::span(strip.data() + i * rb, rb), Kind.Bits, Kind.Spp);
      benchmark::DoNotOptimize(strip.data());
      y += rows;
    }
  }
  // The buffer holds only the last strip by now, so that is what gets compared. For RGB, 3507 % 64
  // = 51 gives start row 3508 - 51 - 1 = 3456 and 52 rows. Taking kH - 1 before the remainder
  // yields a full strip, not zero rows, when the height divides evenly, as for the bilevel page.
  if (std::memcmp(strip.data(), p.Pixels.data() + (kH - (kH - 1) % Kind.RowsPerStrip - 1) * rb,
                  ((kH - 1) % Kind.RowsPerStrip + 1) * rb) != 0)
    State.SkipWithError("decoded pixels differ");
  // Counts decoded bytes, as DecodeLibtiff does, so the two rates compare directly.
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(p.Pixels.size()));
}

void DecodeLibtiff(benchmark::State& State, const TPageKind& Kind) {
  TPage& p = Page(Kind);
  TIFF* t = TIFFOpen(p.Path.c_str(), "r");  // memory-mapped: no copy of the raw strips
  Bytes strip(size_t(TIFFStripSize(t)));
  for (auto _ : State) {
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
      // libtiff undoes the predictor within this call, which is why no separate pass follows as in
      // DecodeOurs.
      if (TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size())) < 0) State.SkipWithError("libtiff");
      benchmark::DoNotOptimize(strip.data());
    }
  }
  TIFFClose(t);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(p.Pixels.size()));
}

// The first page of an LZW file from the benchmark data folder.
struct TFilePage {
  std::string Path;
  uint32_t Height = 0, RowsPerStrip = 0;
  unsigned Bits = 1, Spp = 1, Predictor = 1;
  size_t RowBytes = 0, Total = 0;
  std::vector<Bytes> Raw;
};

// Fills P only for a page the decoders here can take. Height and RowsPerStrip may be set even when
// it returns false, so the caller must drop P then.
bool LoadFilePage(const std::string& Path, TFilePage& P) {
  TIFF* t = TIFFOpen(Path.c_str(), "r");
  if (!t) return false;
  // libtiff writes through these pointers by way of variable arguments, so the compiler does not
  // check the widths: 16 bits for these tags, 32 for the image sizes and rows per strip.
  uint16_t c = 1, bits = 1, spp = 1, pred = 1, planar = 1;
  uint32_t w = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &c);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &pred);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &P.Height);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &P.RowsPerStrip);
  // The arithmetic below assumes strips of whole interleaved rows. Tiles or separate planes would
  // break the row counts, and samples in the other byte order would need a swap that the decoders
  // here do not make.
  const bool ok = c == COMPRESSION_LZW && !TIFFIsTiled(t) && planar == 1 && !TIFFIsByteSwapped(t);
  if (ok) {
    P.Path = Path;
    P.Bits = bits;
    P.Spp = spp;
    P.Predictor = pred;
    // Without the tag libtiff reports the largest 32-bit value, meaning one strip for the whole
    // image. Capping it at the height keeps the strip buffer in DecodeFileOurs to the size of the
    // page.
    P.RowsPerStrip = std::min(P.RowsPerStrip, P.Height);
    P.RowBytes = (size_t(w) * spp * bits + 7) / 8;
    P.Total = P.RowBytes * P.Height;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
      Bytes raw(TIFFGetStrileByteCount(t, s));
      TIFFReadRawStrip(t, s, raw.data(), tmsize_t(raw.size()));
      P.Raw.push_back(std::move(raw));
    }
  }
  TIFFClose(t);
  return ok;
}

// With Predictor false the rows stay differenced; the gap between the two timings is the cost of
// the predictor.
void DecodeFileOurs(benchmark::State& State, const TFilePage* P, bool Predictor) {
  Bytes strip(P->RowBytes * P->RowsPerStrip);
  for (auto _ : State) {
    uint32_t y = 0;
    for (const Bytes& raw : P->Raw) {
      const size_t rows = std::min(P->RowsPerStrip, P->Height - y);
      pg::DecodeLZW(raw, std::span(strip.data(), rows * P->RowBytes));
      if (Predictor && P->Predictor == PREDICTOR_HORIZONTAL)
        for (size_t i = 0; i < rows; ++i)
          pg::UndoHorizontalDifferencing(std::span(strip.data() + i * P->RowBytes, P->RowBytes), P->Bits, P->Spp);
      benchmark::DoNotOptimize(strip.data());
      y += uint32_t(rows);
    }
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(P->Total));
}

void DecodeFileLibtiff(benchmark::State& State, const TFilePage* P) {
  TIFF* t = TIFFOpen(P->Path.c_str(), "r");
  Bytes strip(size_t(TIFFStripSize(t)));
  for (auto _ : State) {
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s)
      TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size()));
    benchmark::DoNotOptimize(strip.data());
  }
  TIFFClose(t);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(P->Total));
}

// Encoding the file page's pixels (decoded once, predictor left applied as
// stored), strip by strip: ours into a reused vector, libtiff's
// TIFFWriteEncodedStrip into a file in /dev/shm (its other work on a strip
// is a copy).
struct TEncodeInput {
  const TFilePage* Page = nullptr;
  std::vector<Bytes> Strips;  // the stored (differenced) bytes of each strip
};

// Decodes the strips of a page once and keeps them for both encoders. The cache is keyed by
// address, so P must stay where it is. References into a std::map survive later insertions, so a
// returned one remains valid.
const TEncodeInput& EncodeInput(const TFilePage* P) {
  static std::map<const TFilePage*, TEncodeInput> cache;
  TEncodeInput& in = cache[P];
  if (in.Page != nullptr) return in;
  in.Page = P;
  uint32_t y = 0;
  for (const Bytes& raw : P->Raw) {
    const size_t rows = std::min(P->RowsPerStrip, P->Height - y);
    Bytes strip(rows * P->RowBytes);
    pg::DecodeLZW(raw, strip);
    in.Strips.push_back(std::move(strip));
    y += uint32_t(rows);
  }
  return in;
}

void EncodeFileOurs(benchmark::State& State, const TFilePage* P) {
  const TEncodeInput& in = EncodeInput(P);
  Bytes out;
  pg::TLZWEncoder enc;
  for (auto _ : State)
    for (const Bytes& strip : in.Strips) {
      // Clearing keeps the vector's capacity, so later strips mostly reuse memory instead of
      // allocating.
      out.clear();
      enc.Encode(strip, out);
      enc.Finish(out);
      benchmark::DoNotOptimize(out.data());
    }
  // The codes must be libtiff's.
  out.clear();
  enc.Encode(in.Strips[0], out);
  enc.Finish(out);
  // Checks the first strip only, outside the timed loop. It can match because the input kept the
  // predictor's differences, the same bytes the file's codes were made from.
  if (out != P->Raw[0]) State.SkipWithError("codes differ from the file's");
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(P->Total));
}

void EncodeFileLibtiff(benchmark::State& State, const TFilePage* P) {
  const TEncodeInput& in = EncodeInput(P);
  const std::string path = "/dev/shm/pg_bench_lzw_encode.tif";
  for (auto _ : State) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // The width is worked back from the row size and may come out larger than the file's: 2481
    // bilevel pixels take 311 bytes, which gives 2488. The bytes per row stay the same, so the
    // strip sizes still fit.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(P->RowBytes * 8 / (P->Bits * P->Spp)));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, P->Height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, P->Bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, P->Spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, P->Spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, P->RowsPerStrip);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The strips hold the stored bytes already: no predictor pass here.
    for (size_t s = 0; s < in.Strips.size(); ++s)
      TIFFWriteEncodedStrip(t, tstrip_t(s), const_cast<uint8_t*>(in.Strips[s].data()), tmsize_t(in.Strips[s].size()));
    TIFFClose(t);
  }
  std::remove(path.c_str());
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(P->Total));
}

void RegisterFiles() {
  // Static because the registered benchmarks keep pointers to these pages and run after this
  // function has returned.
  static std::vector<TFilePage> pages;
  std::error_code ec;
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(PG_BENCHDATA_DIR, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find("lzw") != std::string::npos && name.rfind("bench_lzw_", 0) != 0) paths.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps the order of the results steady.
  std::sort(paths.begin(), paths.end());
  // Needed for correctness, not just speed: a reallocation would leave the &pages.back() pointers
  // already registered dangling. One page at most is added per path, so this capacity suffices.
  pages.reserve(paths.size());
  for (const auto& path : paths) {
    TFilePage p;
    if (!LoadFilePage(path, p)) continue;
    pages.push_back(std::move(p));
    const std::string stem = std::filesystem::path(path).stem().string();
    benchmark::RegisterBenchmark(("DecodeOurs/" + stem).c_str(), DecodeFileOurs, &pages.back(), true)
        ->Unit(benchmark::kMillisecond);
    if (pages.back().Predictor == PREDICTOR_HORIZONTAL)  // the share of the predictor
      benchmark::RegisterBenchmark(("DecodeOursWithoutPredictor/" + stem).c_str(), DecodeFileOurs, &pages.back(),
                                   false)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DecodeLibtiff/" + stem).c_str(), DecodeFileLibtiff, &pages.back())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EncodeOurs/" + stem).c_str(), EncodeFileOurs, &pages.back())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EncodeLibtiff/" + stem).c_str(), EncodeFileLibtiff, &pages.back())
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

BENCHMARK_CAPTURE(DecodeOurs, rgb_predictor2, kRgb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeLibtiff, rgb_predictor2, kRgb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, bilevel, kBilevel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeLibtiff, bilevel, kBilevel)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Comes before RegisterFiles, which already opens files through libtiff. Only warnings are
  // silenced; the error handler stays.
  TIFFSetWarningHandler(nullptr);
  RegisterFiles();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
