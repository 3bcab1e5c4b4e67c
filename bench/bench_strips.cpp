// JPEG and Deflate strip decoding, ours against libtiff's, on the colour A4
// documents of the benchmark data folder (2480 x 3508 pixels per page):
//   bench_color_a4_<M>p_jpeg.tif        JPEG strips with a JPEGTables tag;
//   bench_color_a4_<M>p_deflate_pred2.tif  the pages of the LZW document
//       bench_color_a4_<M>p_lzw_pred2.tif written again by libtiff with
//       Adobe Deflate and predictor 2 (same strips), made here when missing.
// Every strip of every page is decoded in each iteration: ours from the raw
// strips in memory (DecodeJPEGStream with the tables and one decompressor
// kept across a page's strips, pg24RGB out; InflateStrip plus the
// predictor), libtiff's by TIFFReadEncodedStrip from the memory-mapped file
// (JPEGCOLORMODE_RGB; Deflate both through libdeflate, libtiff's default
// here, and through zlib). Before timing, both decoders' pixels are compared
// strip by strip; they must be identical. At the end the ratios libtiff
// time / our time are printed.
//
// The data folder is PG_BENCHDATA_DIR (environment first, then the build's).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "tiff/codec/deflate.h"
#include "tiff/codec/jpeg.h"
#include "tiff/codec/predictor.h"

#ifndef PG_BENCHDATA_DIR
#define PG_BENCHDATA_DIR "/tmp"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

std::string DataDir() {
  const char* e = std::getenv("PG_BENCHDATA_DIR");
  return e && *e ? e : PG_BENCHDATA_DIR;
}

// The first file (by name) of the data folder named bench_color_a4_*Suffix.
std::string FindInput(const std::string& Suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DataDir(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("bench_color_a4_", 0) == 0 && name.size() > Suffix.size() &&
        name.compare(name.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
      found.push_back(e.path().string());
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? std::string() : found.front();
}

struct TStripPage {
  uint32_t Width = 0, Height = 0, RowsPerStrip = 0;
  uint16_t Photometric = 0, Predictor = 1, Bits = 8, Spp = 1;
  Bytes Tables;
  std::vector<Bytes> Raw;
  size_t RowBytes() const { return (size_t(Width) * Spp * Bits + 7) / 8; }
};

struct TDoc {
  std::string Path;
  std::vector<TStripPage> Pages;
  size_t PixelBytes = 0, RawBytes = 0;
};

bool LoadDoc(const std::string& Path, TDoc& Doc) {
  TIFF* t = TIFFOpen(Path.c_str(), "r");
  if (!t) return false;
  Doc.Path = Path;
  do {
    TStripPage p;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.Width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.Height);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &p.RowsPerStrip);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &p.Photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &p.Predictor);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.Bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.Spp);
    p.RowsPerStrip = std::min(p.RowsPerStrip, p.Height);
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &count, &tables) && tables)
      p.Tables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
      Bytes raw(TIFFGetStrileByteCount(t, s));
      TIFFReadRawStrip(t, s, raw.data(), tmsize_t(raw.size()));
      Doc.RawBytes += raw.size();
      p.Raw.push_back(std::move(raw));
    }
    Doc.PixelBytes += size_t(p.Width) * p.Height * 3;
    Doc.Pages.push_back(std::move(p));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return !Doc.Pages.empty();
}

// Writes the pages of the LZW document again with Deflate and predictor 2,
// strip for strip, through a temporary name.
bool WriteDeflateCopy(const std::string& LzwPath, const std::string& Out) {
  TIFF* in = TIFFOpen(LzwPath.c_str(), "r");
  if (!in) return false;
  const std::string tmp = Out + ".part";
  TIFF* out = TIFFOpen(tmp.c_str(), "w");
  bool ok = out != nullptr;
  for (bool more = ok; more && ok; more = TIFFReadDirectory(in)) {
    uint32_t w = 0, h = 0, rps = 0;
    uint16_t bits = 8, spp = 1, photometric = 0, planar = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rps);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    Bytes strip(size_t(TIFFStripSize(in)));
    for (uint32_t s = 0; ok && s < TIFFNumberOfStrips(in); ++s) {
      const tmsize_t n = TIFFReadEncodedStrip(in, s, strip.data(), tmsize_t(strip.size()));
      ok = n > 0 && TIFFWriteEncodedStrip(out, s, strip.data(), n) == n;
    }
    ok = ok && TIFFWriteDirectory(out);
  }
  if (out) TIFFClose(out);
  TIFFClose(in);
  std::error_code ec;
  if (ok) fs::rename(tmp, Out, ec);
  else fs::remove(tmp, ec);
  return ok && !ec;
}

// ---- ours

struct TJpegState {
  pg::TPgBitmap Strip;
  pg::TPgJPEGDecompressorPtr Slot;
};

// Decodes strip S of a JPEG page the way the page reader does: the
// decompressor is kept until the strip that ends the page.
bool DecodeJpegStripOurs(const TStripPage& P, uint32_t S, TJpegState& St) {
  bool abort = false;
  pg::TProgressRec progress(nullptr, nullptr, &abort);
  const uint32_t y = S * P.RowsPerStrip, rows = std::min(P.RowsPerStrip, P.Height - y);
  pg::TPgJPEGDecodeOptions o;
  o.DataIsRGB = P.Photometric == PHOTOMETRIC_RGB;
  o.InvertedCMYK = P.Photometric == PHOTOMETRIC_SEPARATED;
  o.MaxWidth = int(P.Width);
  o.MaxHeight = int(rows);
  const bool keep = y + rows < P.Height;
  const int lines = pg::DecodeJPEGStream(P.Raw[S], P.Tables, St.Strip, keep, St.Slot, o, progress);
  return !abort && lines == int(rows);
}

bool DecodeDeflateStripOurs(const TStripPage& P, uint32_t S, Bytes& Strip) {
  const size_t rb = P.RowBytes();
  const uint32_t rows = std::min(P.RowsPerStrip, P.Height - S * P.RowsPerStrip);
  const pg::TCodecResult r = pg::InflateStrip(P.Raw[S], std::span(Strip.data(), rows * rb));
  if (P.Predictor == PREDICTOR_HORIZONTAL)
    for (size_t i = 0; i < rows; ++i)
      pg::UndoHorizontalDifferencing(std::span(Strip.data() + i * rb, rb), P.Bits, P.Spp);
  return r.ok() && r.Produced == rows * rb;
}

// ---- the comparison before timing

// Our pg24RGB rows hold blue, green, red; libtiff's RGB rows red, green, blue.
bool SameJpegStrip(const pg::TPgBitmap& Ours, const uint8_t* Theirs, uint32_t Rows, uint32_t Width) {
  if (Ours.Width() != int(Width) || Ours.Height() != int(Rows)) return false;
  for (uint32_t y = 0; y < Rows; ++y) {
    const uint8_t* a = Ours.Scanline(int(y));
    const uint8_t* b = Theirs + size_t(y) * Width * 3;
    for (uint32_t x = 0; x < Width; ++x, a += 3, b += 3)
      if (a[0] != b[2] || a[1] != b[1] || a[2] != b[0]) return false;
  }
  return true;
}

bool CompareDecoders(const TDoc& Doc, bool Jpeg) {
  TIFF* t = TIFFOpen(Doc.Path.c_str(), "r");
  if (!t) return false;
  bool same = true;
  for (size_t pg = 0; pg < Doc.Pages.size() && same; ++pg) {
    const TStripPage& p = Doc.Pages[pg];
    TIFFSetDirectory(t, tdir_t(pg));
    if (Jpeg) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    Bytes theirs(size_t(TIFFStripSize(t))), ours(p.RowBytes() * p.RowsPerStrip);
    TJpegState st;
    for (uint32_t s = 0; s < p.Raw.size() && same; ++s) {
      const uint32_t rows = std::min(p.RowsPerStrip, p.Height - s * p.RowsPerStrip);
      same = TIFFReadEncodedStrip(t, s, theirs.data(), tmsize_t(theirs.size())) > 0;
      if (Jpeg)
        same = same && DecodeJpegStripOurs(p, s, st) && SameJpegStrip(st.Strip, theirs.data(), rows, p.Width);
      else
        same = same && DecodeDeflateStripOurs(p, s, ours) &&
               std::memcmp(ours.data(), theirs.data(), rows * p.RowBytes()) == 0;
      if (!same) std::fprintf(stderr, "%s: page %zu strip %u differs\n", Doc.Path.c_str(), pg, s);
    }
  }
  TIFFClose(t);
  return same;
}

// ---- the timed loops

void JpegOurs(benchmark::State& State, const TDoc* Doc) {
  TJpegState st;
  for (auto _ : State)
    for (const TStripPage& p : Doc->Pages)
      for (uint32_t s = 0; s < p.Raw.size(); ++s) {
        if (!DecodeJpegStripOurs(p, s, st)) State.SkipWithError("strip failed");
        benchmark::DoNotOptimize(st.Strip.Scanline(0));
      }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc->PixelBytes));
}

void DeflateOurs(benchmark::State& State, const TDoc* Doc) {
  Bytes strip;
  for (const TStripPage& p : Doc->Pages) strip.resize(std::max(strip.size(), p.RowBytes() * p.RowsPerStrip));
  for (auto _ : State)
    for (const TStripPage& p : Doc->Pages)
      for (uint32_t s = 0; s < p.Raw.size(); ++s) {
        if (!DecodeDeflateStripOurs(p, s, strip)) State.SkipWithError("strip failed");
        benchmark::DoNotOptimize(strip.data());
      }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc->PixelBytes));
}

// Debian's libtiff inflates through libdeflate when it can, as our
// InflateStrip does; ZlibOnly makes it use zlib.
void Libtiff(benchmark::State& State, const TDoc* Doc, bool Jpeg, bool ZlibOnly) {
  TIFF* t = TIFFOpen(Doc->Path.c_str(), "r");  // memory-mapped: no copy of the raw strips
  Bytes strip;
  for (auto _ : State)
    for (size_t pg = 0; pg < Doc->Pages.size(); ++pg) {
      // One page: its directory stays current; several: each is read again
      // (a few dozen tags, next to millions of pixels).
      if (Doc->Pages.size() > 1 || strip.empty()) {
        TIFFSetDirectory(t, tdir_t(pg));
        if (Jpeg) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (ZlibOnly) TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
        strip.resize(std::max(strip.size(), size_t(TIFFStripSize(t))));
      }
      for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        if (TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size())) < 0) State.SkipWithError("libtiff");
        benchmark::DoNotOptimize(strip.data());
      }
    }
  TIFFClose(t);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc->PixelBytes));
}

// ---- the ratios

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs)
      if (!r.error_occurred) fCpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(Runs);
  }
  // Benchmarks are named Kind/file/ours, Kind/file/libtiff and (Deflate)
  // Kind/file/libtiff_zlib; with repetitions the fastest of each is
  // compared (CPU time: on a shared machine the least disturbed repetition
  // is the best estimate).
  void PrintRatios() const {
    auto isMin = [](const std::string& n) { return n.size() > 4 && n.compare(n.size() - 4, 4, "_min") == 0; };
    bool repeated = false;
    for (const auto& entry : fCpu) repeated = repeated || isMin(entry.first);
    for (const auto& [name, ours] : fCpu) {
      const size_t cut = name.rfind("/ours");
      if (cut == std::string::npos || isMin(name) != repeated || ours <= 0) continue;
      for (const char* rival : {"/libtiff", "/libtiff_zlib"}) {
        auto it = fCpu.find(name.substr(0, cut) + rival + name.substr(cut + 5));
        if (it != fCpu.end())
          std::printf("ratio %-50s %s/ours = %.3f\n", name.substr(0, cut).c_str(), rival + 1, it->second / ours);
      }
    }
  }

 private:
  std::map<std::string, double> fCpu;
};

// Each benchmark runs this many times (interleave them with
// --benchmark_enable_random_interleaving=true).
constexpr int kRepetitions = 10;

void Register(const std::string& Kind, const TDoc& Doc, bool Jpeg) {
  const std::string stem = fs::path(Doc.Path).stem().string();
  std::fprintf(stderr, "%s: %zu pages, %zu compressed bytes for %zu pixel bytes\n", stem.c_str(), Doc.Pages.size(),
               Doc.RawBytes, Doc.PixelBytes);
  if (!CompareDecoders(Doc, Jpeg)) {
    std::fprintf(stderr, "%s: the decoders disagree; not timed\n", stem.c_str());
    return;
  }
  const std::string base = Kind + "/" + stem;
  auto setUp = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
  };
  if (Jpeg) setUp(benchmark::RegisterBenchmark((base + "/ours").c_str(), JpegOurs, &Doc));
  else setUp(benchmark::RegisterBenchmark((base + "/ours").c_str(), DeflateOurs, &Doc));
  setUp(benchmark::RegisterBenchmark((base + "/libtiff").c_str(), Libtiff, &Doc, Jpeg, false));
  if (!Jpeg) setUp(benchmark::RegisterBenchmark((base + "/libtiff_zlib").c_str(), Libtiff, &Doc, Jpeg, true));
}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  static TDoc jpeg, deflate;
  const std::string jpegPath = FindInput("_jpeg.tif"), lzwPath = FindInput("_lzw_pred2.tif");
  if (!jpegPath.empty() && LoadDoc(jpegPath, jpeg)) Register("Jpeg", jpeg, true);
  else std::fprintf(stderr, "no bench_color_a4_*_jpeg.tif in %s\n", DataDir().c_str());
  if (!lzwPath.empty()) {
    std::string deflatePath = lzwPath;
    deflatePath.replace(deflatePath.rfind("_lzw_pred2.tif"), 14, "_deflate_pred2.tif");
    if (!fs::exists(deflatePath) && !WriteDeflateCopy(lzwPath, deflatePath))
      std::fprintf(stderr, "could not write %s\n", deflatePath.c_str());
    if (LoadDoc(deflatePath, deflate)) Register("Deflate", deflate, false);
  } else {
    std::fprintf(stderr, "no bench_color_a4_*_lzw_pred2.tif in %s\n", DataDir().c_str());
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
