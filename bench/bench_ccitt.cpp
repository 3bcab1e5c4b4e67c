// Fax codec against libtiff on the 200-page Group 4 document of the benchmark
// inputs (bench_bw_a4_200p_g4.tif, A4 at 300 dpi): decoding every page's
// strip, and encoding every page, all in memory; in Group 4 (the document's
// own strips) and in Group 3 2D, Group 3 1D and Modified Huffman (strips
// libtiff codes from the same pages at start-up). Prints the ratios libtiff
// time / our time at the end.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tiff/codec/ccitt.h"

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

// The four fax codings; the Group 4 strips are the document's own, the
// others libtiff makes from its pixels when the benchmark starts.
struct TScheme {
  const char* Name;
  int Compression;
  uint32_t T4Options;
};
constexpr TScheme kSchemes[] = {{"G4", 4, 0}, {"G3_2D", 3, 1}, {"G3_1D", 3, 0}, {"MH", 2, 0}};
constexpr int kSchemeCount = 4;

void SetFaxTags(TIFF* t, const TScheme& s, int w, int h) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.Compression);
  if (s.Compression == 3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, s.T4Options);
}

pg::TFaxParams Params(const TScheme& s) {
  pg::TFaxParams p;
  p.Compression = s.Compression;
  p.T4Options = s.T4Options;
  return p;
}

// One page in one coding: its strip, and the strip in a one-page TIFF held
// in memory for libtiff's decoder.
struct TCoded {
  Bytes Strip;
  TMemFile File;
  TIFF* Tif = nullptr;
};

struct TPage {
  int Width = 0, Height = 0;
  TCoded Coded[kSchemeCount];
  Bytes Pixels;     // pg1g, set bit = white
  Bytes RawPixels;  // as libtiff takes them: set bit = black
};

struct TDocument {
  std::vector<TPage> Pages;
  size_t StripBytes[kSchemeCount] = {};
  bool Ok = false;
};

// Our decoding of a page's strip in one coding equals the page's pixels.
bool DecodesToPixels(const TPage& p, const TScheme& s) {
  const size_t rb = size_t(p.Width + 7) / 8;
  Bytes out(p.Pixels.size());
  return pg::FaxDecode(Params(s), p.Coded[&s - kSchemes].Strip, out.data(), ptrdiff_t(rb), p.Width, p.Height).ok() &&
         out == p.Pixels;
}

// Reads the document's Group 4 strips, has libtiff decode each one (giving
// the pixels the encoders start from) and code it in the other schemes, and
// checks that our decoder agrees with every strip.
bool Prepare(TPage& p) {
  const size_t rb = size_t(p.Width + 7) / 8;
  p.RawPixels.resize(rb * p.Height);
  for (int k = 0; k < kSchemeCount; ++k) {
    TCoded& c = p.Coded[k];
    TIFF* o = OpenMem(c.File, "w");
    SetFaxTags(o, kSchemes[k], p.Width, p.Height);
    if (k == 0) {
      TIFFWriteRawStrip(o, 0, c.Strip.data(), tmsize_t(c.Strip.size()));
    } else {
      Bytes rows = p.RawPixels;
      TIFFWriteEncodedStrip(o, 0, rows.data(), tmsize_t(rows.size()));
    }
    TIFFClose(o);
    c.Tif = OpenMem(c.File, "r");
    if (k == 0) {
      if (TIFFReadEncodedStrip(c.Tif, 0, p.RawPixels.data(), tmsize_t(p.RawPixels.size())) < 0) return false;
      p.Pixels = p.RawPixels;
      for (size_t i = 0; i < p.Pixels.size(); ++i) {
        const bool last = i % rb == rb - 1 && p.Width % 8;
        p.Pixels[i] = uint8_t(~p.Pixels[i] & (last ? 0xFF << (8 - p.Width % 8) : 0xFF));
      }
    } else {
      c.Strip.resize(size_t(TIFFGetStrileByteCount(c.Tif, 0)));
      TIFFReadRawStrip(c.Tif, 0, c.Strip.data(), tmsize_t(c.Strip.size()));
    }
    if (!DecodesToPixels(p, kSchemes[k])) return false;
  }
  return true;
}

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
    Bytes& strip = p.Coded[0].Strip;
    strip.resize(size_t(TIFFGetStrileByteCount(t, 0)));
    TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
    doc.Pages.push_back(std::move(p));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  for (TPage& p : doc.Pages) {
    if (!Prepare(p)) return doc;
    for (int k = 0; k < kSchemeCount; ++k) doc.StripBytes[k] += p.Coded[k].Strip.size();
  }
  doc.Ok = !doc.Pages.empty();
  return doc;
}

TDocument& Doc() {
  static TDocument doc = Load();
  return doc;
}

bool Ready(benchmark::State& state) {
  if (Doc().Ok) return true;
  state.SkipWithError("bench_bw_a4_200p_g4.tif missing or unreadable (run make_bench_inputs.sh)");
  return false;
}

void Count(benchmark::State& state, int scheme) {
  state.counters["pages"] = double(Doc().Pages.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Doc().StripBytes[scheme]));
  state.SetLabel(kSchemes[scheme].Name);
}

void BM_Decode_Ours(benchmark::State& state) {
  if (!Ready(state)) return;
  const int k = int(state.range(0));
  const pg::TFaxParams params = Params(kSchemes[k]);
  pg::TFaxDecoder decoder;
  Bytes out;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      const int rb = (p.Width + 7) / 8;
      out.resize(size_t(rb) * p.Height);
      pg::TCodecResult r = decoder.Decode(params, p.Coded[k].Strip, out.data(), rb, p.Width, p.Height);
      benchmark::DoNotOptimize(r);
    }
    benchmark::ClobberMemory();
  }
  Count(state, k);
}

void BM_Decode_LibTiff(benchmark::State& state) {
  if (!Ready(state)) return;
  const int k = int(state.range(0));
  Bytes out;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      out.resize(p.RawPixels.size());
      tmsize_t n = TIFFReadEncodedStrip(p.Coded[k].Tif, 0, out.data(), tmsize_t(out.size()));
      benchmark::DoNotOptimize(n);
    }
    benchmark::ClobberMemory();
  }
  Count(state, k);
}

void BM_Encode_Ours(benchmark::State& state) {
  if (!Ready(state)) return;
  const int k = int(state.range(0));
  void (*encode)(const uint8_t*, int, int, pg::TFaxCoderState&) =
      k == 0 ? pg::FaxEncodeG4 : k == 1 ? pg::FaxEncodeG3_2D : k == 2 ? pg::FaxEncodeG3_1D : pg::FaxEncodeMH;
  pg::TFaxCoderState coder;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      const uint8_t* row = p.Pixels.data();
      const int rb = (p.Width + 7) / 8;
      coder.Reset();
      for (int y = 0; y < p.Height; ++y, row += rb) encode(row, p.Width, 1, coder);
      encode(nullptr, p.Width, 1, coder);
      benchmark::DoNotOptimize(coder.Bytes().data());
    }
  }
  Count(state, k);
}

void BM_Encode_LibTiff(benchmark::State& state) {
  if (!Ready(state)) return;
  const int k = int(state.range(0));
  TMemFile f;
  f.Data.reserve(1 << 21);
  Bytes rows;
  for (auto _ : state) {
    for (TPage& p : Doc().Pages) {
      f.Data.clear();
      rows = p.RawPixels;  // libtiff may scribble on the buffer it is given
      TIFF* o = OpenMem(f, "w");
      SetFaxTags(o, kSchemes[k], p.Width, p.Height);
      TIFFWriteEncodedStrip(o, 0, rows.data(), tmsize_t(rows.size()));
      TIFFClose(o);
      benchmark::DoNotOptimize(f.Data.data());
    }
  }
  Count(state, k);
}

// Argument: the coding, an index into kSchemes (0 G4, 1 G3 2D, 2 G3 1D, 3 MH).
// Three repetitions each: the ratios use the fastest, which on a shared
// machine is the one least disturbed by other work.
#define PG_FAX_BENCH(fn) \
  BENCHMARK(fn)->DenseRange(0, kSchemeCount - 1)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)
PG_FAX_BENCH(BM_Decode_Ours);
PG_FAX_BENCH(BM_Decode_LibTiff);
PG_FAX_BENCH(BM_Encode_Ours);
PG_FAX_BENCH(BM_Encode_LibTiff);

// Keeps the time of every run so that main can print the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  TRatioReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> Times;  // the fastest repetition of each
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) {
        const std::string key = r.run_name.function_name + "/" + r.run_name.args;
        const double time = r.GetAdjustedRealTime();
        if (!Times.count(key) || time < Times[key]) Times[key] = time;
      }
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
    for (int k = 0; k < kSchemeCount; ++k) {
      const std::string arg = "/" + std::to_string(k);
      const std::string ours = std::string("BM_") + what + "_Ours" + arg;
      const std::string lib = std::string("BM_") + what + "_LibTiff" + arg;
      if (t.count(ours) && t.count(lib) && t[ours] > 0)
        std::printf("%s %-6s: ours %.2f ms/page, libtiff %.2f ms/page (fastest runs), libtiff / ours = %.2fx\n", what,
                    kSchemes[k].Name, t[ours] / pages, t[lib] / pages, t[lib] / t[ours]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
