// Fax codec against libtiff on the 200-page Group 4 document of the benchmark
// inputs (bench_bw_a4_200p_g4.tif, A4 at 300 dpi): decoding every page's
// strips, and encoding every page as Group 4, both in memory. Prints the
// ratios libtiff time / our time at the end.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tiff/ccitt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A TIFF file held in memory, for libtiff's client I/O.
struct TMemFile {
  Bytes Data;
  toff_t Pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<TMemFile*>(h);
  tmsize_t left = f->Pos < f->Data.size() ? tmsize_t(f->Data.size() - f->Pos) : 0;
  n = std::min(n, left);
  std::memcpy(buf, f->Data.data() + f->Pos, size_t(n));
  f->Pos += toff_t(n);
  return n;
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<TMemFile*>(h);
  if (f->Pos + toff_t(n) > f->Data.size()) f->Data.resize(size_t(f->Pos + toff_t(n)));
  std::memcpy(f->Data.data() + f->Pos, buf, size_t(n));
  f->Pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<TMemFile*>(h);
  f->Pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->Pos + off : f->Data.size() + off;
  return f->Pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->Data.size(); }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMem(TMemFile& f, const char* mode) {
  f.Pos = 0;
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

void SetG4Tags(TIFF* t, int w, int h) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
}

struct TPage {
  int Width = 0, Height = 0;
  Bytes Strip;        // the page's single G4 strip
  TMemFile OneStrip;  // the same strip in a one-page TIFF, for libtiff's decoder
  TIFF* Tif = nullptr;
  Bytes Pixels;       // pg1g, set bit = white
  Bytes RawPixels;    // as libtiff takes them: set bit = black
};

struct TDocument {
  std::vector<TPage> Pages;
  size_t StripBytes = 0;
  bool Ok = false;
};

// Reads the document's pages, wraps each strip in a one-page TIFF in memory
// and decodes it once with libtiff (the input of the encoders), checking
// that our decoder agrees.
TDocument Load() {
  TDocument doc;
  const std::string path = std::string(PG_BENCHDATA_DIR) + "/bench_bw_a4_200p_g4.tif";
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return doc;
  do {
    TPage p;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    if (TIFFNumberOfStrips(t) != 1) continue;
    p.Width = int(w);
    p.Height = int(h);
    p.Strip.resize(size_t(TIFFGetStrileByteCount(t, 0)));
    TIFFReadRawStrip(t, 0, p.Strip.data(), tmsize_t(p.Strip.size()));
    doc.StripBytes += p.Strip.size();
    doc.Pages.push_back(std::move(p));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);

  for (TPage& p : doc.Pages) {
    TIFF* o = OpenMem(p.OneStrip, "w");
    SetG4Tags(o, p.Width, p.Height);
    TIFFWriteRawStrip(o, 0, p.Strip.data(), tmsize_t(p.Strip.size()));
    TIFFClose(o);
    p.Tif = OpenMem(p.OneStrip, "r");
    const size_t rb = size_t(p.Width + 7) / 8;
    p.RawPixels.resize(rb * p.Height);
    if (TIFFReadEncodedStrip(p.Tif, 0, p.RawPixels.data(), tmsize_t(p.RawPixels.size())) < 0) return doc;
    p.Pixels.resize(p.RawPixels.size());
    pg::TFaxParams params;
    if (!pg::FaxDecode(params, p.Strip, p.Pixels.data(), ptrdiff_t(rb), p.Width, p.Height).ok()) return doc;
    for (size_t k = 0; k < rb * p.Height; ++k) {
      uint8_t mask = (k % rb == rb - 1 && p.Width % 8) ? uint8_t(0xFF << (8 - p.Width % 8)) : 0xFF;
      if ((uint8_t(~p.RawPixels[k]) & mask) != p.Pixels[k]) return doc;
    }
  }
  doc.Ok = true;
  return doc;
}

TDocument& Doc() {
  static TDocument doc = Load();
  return doc;
}

bool Ready(benchmark::State& state) {
  if (Doc().Ok && !Doc().Pages.empty()) return true;
  state.SkipWithError("bench_bw_a4_200p_g4.tif missing or unreadable (run make_bench_inputs.sh)");
  return false;
}

void Count(benchmark::State& state) {
  state.counters["pages"] = double(Doc().Pages.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Doc().StripBytes));
}

void BM_Decode_Ours(benchmark::State& state) {
  if (!Ready(state)) return;
  pg::TFaxDecoder decoder;
  pg::TFaxParams params;
  Bytes out;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      const int rb = (p.Width + 7) / 8;
      out.resize(size_t(rb) * p.Height);
      pg::TCodecResult r = decoder.Decode(params, p.Strip, out.data(), rb, p.Width, p.Height);
      benchmark::DoNotOptimize(r);
    }
    benchmark::ClobberMemory();
  }
  Count(state);
}

void BM_Decode_LibTiff(benchmark::State& state) {
  if (!Ready(state)) return;
  Bytes out;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      out.resize(p.RawPixels.size());
      tmsize_t n = TIFFReadEncodedStrip(p.Tif, 0, out.data(), tmsize_t(out.size()));
      benchmark::DoNotOptimize(n);
    }
    benchmark::ClobberMemory();
  }
  Count(state);
}

void BM_Encode_Ours(benchmark::State& state) {
  if (!Ready(state)) return;
  pg::TFaxCoderState coder;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      const uint8_t* row = p.Pixels.data();
      const int rb = (p.Width + 7) / 8;
      coder.Reset();
      for (int y = 0; y < p.Height; ++y, row += rb) pg::FaxEncodeG4(row, p.Width, 1, coder);
      pg::FaxEncodeG4(nullptr, p.Width, 1, coder);
      benchmark::DoNotOptimize(coder.Bytes().data());
    }
  }
  Count(state);
}

void BM_Encode_LibTiff(benchmark::State& state) {
  if (!Ready(state)) return;
  TMemFile f;
  f.Data.reserve(1 << 20);
  Bytes rows;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      f.Data.clear();
      rows = p.RawPixels;  // libtiff may scribble on the buffer it is given
      TIFF* o = OpenMem(f, "w");
      SetG4Tags(o, p.Width, p.Height);
      TIFFWriteEncodedStrip(o, 0, rows.data(), tmsize_t(rows.size()));
      TIFFClose(o);
      benchmark::DoNotOptimize(f.Data.data());
    }
  }
  Count(state);
}

BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode_LibTiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Encode_LibTiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the time of every run so that main can print the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) Times[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.Times;
  const double pages = double(Doc().Pages.size());
  for (const char* what : {"Decode", "Encode"}) {
    const std::string ours = std::string("BM_") + what + "_Ours", lib = std::string("BM_") + what + "_LibTiff";
    if (t.count(ours) && t.count(lib) && t[ours] > 0)
      std::printf("%s: ours %.2f ms/page, libtiff %.2f ms/page, libtiff / ours = %.2fx\n", what, t[ours] / pages,
                  t[lib] / pages, t[lib] / t[ours]);
  }
  benchmark::Shutdown();
  return 0;
}
