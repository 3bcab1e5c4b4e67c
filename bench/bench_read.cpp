// Whole documents read page by page through our TIFF page reader and through
// libtiff in the same run: every page of the benchmark documents (bilevel
// G4 and LZW, colour LZW with predictor 2, JPEG, and the Deflate version
// bench_strips writes). Ours decodes each page into a TPgBitmap from the file
// bytes in memory; libtiff decodes every strip of the page with
// TIFFReadEncodedStrip from the memory-mapped file (JPEG pages in RGB mode)
// into a page buffer of its own. Both produce every page's decoded samples
// in memory; neither counts the file read. The ratio printed is libtiff's
// time over ours; libtiff decoding into one reused strip buffer (which never
// leaves the cache) is printed beside it, and ours on every core (the pages
// on the page pool, as pagrove-cli check reads them).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/page_pool.h"
#include "bench/bench_util.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/directory_index.h"
#include "tiff/read/tiff_reader.h"


namespace {

namespace fs = std::filesystem;
using namespace pgbench;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> v(fs::file_size(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    if (std::fread(v.data(), 1, v.size(), f) != v.size()) v.clear();
    std::fclose(f);
  }
  return v;
}

// Reads every page with our reader; returns the page count read.
int ReadOurs(const std::vector<uint8_t>& file) {
  pg::TPgMemoryStream s(file.data(), int64_t(file.size()));
  int pages = 1;
  for (int i = 0; i < pages; ++i) {
    pg::TPgBitmap bmp;
    pg::TIOParams params;
    std::unique_ptr<pg::TPgMask> alpha;
    pg::TTIFFPageRequest request;
    request.Page = i;
    request.TranslateBase = false;
    pg::TTIFFReaderContext ctx;
    s.Seek(0);
    if (!ctx.ReadPage(s, request, params, &bmp, alpha)) {
      std::fprintf(stderr, "our reader failed on page %d\n", i);
      return i;
    }
    pages = ctx.PageCount();
    benchmark::DoNotOptimize(bmp.Scanline(0));
  }
  return pages;
}

// Reads every page on the page pool, as pagrove-cli check does: the pages
// found by one walk of the directory chain, each worker reading through a
// view of its own on the same bytes. Returns the page count read.
int ReadOursOnEveryCore(const std::vector<uint8_t>& file) {
  pg::TPgMemoryStream whole(file.data(), int64_t(file.size()));
  pg::TPgTiffDirectoryIndex dirs;
  if (!dirs.Build(whole)) return 0;
  const int32_t pages = dirs.PageCount();
  std::atomic<int> failed{0};
  auto read = [&](int64_t i, int) {
    pg::TPgMemoryStream view(file.data(), int64_t(file.size()));
    pg::TTIFFPageRequest request;
    request.Page = int32_t(i);
    request.TranslateBase = false;
    request.DirectoryIndex = &dirs;
    pg::TTIFFPageRead r;
    pg::TIFFReadPage(view, request, r);
    if (!r.Ok) failed.fetch_add(1);
    benchmark::DoNotOptimize(r.Bitmap.Scanline(0));
  };
  pg::PgRunPages(pages, {}, nullptr, read, [](int64_t) { return true; });
  if (failed.load() != 0) std::fprintf(stderr, "our reader failed on %d pages\n", failed.load());
  return pages;
}

// Debian's libtiff inflates through libdeflate when it can; with ZlibOnly
// it uses zlib (our reader inflates whole strips through libdeflate). With WholePage every page is
// decoded into a page buffer of its own, as ours is (each strip at its
// place); otherwise every strip goes into one reused strip buffer, which
// stays in the cache.
int ReadLibtiff(const std::string& path, std::vector<uint8_t>& buf, bool ZlibOnly = true, bool WholePage = true) {
  TIFF* t = TIFFOpen(path.c_str(), "rm");
  if (!t) return 0;
  int pages = 0;
  do {
    uint16_t comp = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    if (comp == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if ((comp == COMPRESSION_ADOBE_DEFLATE || comp == COMPRESSION_DEFLATE) && ZlibOnly)
      TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    tmsize_t size = TIFFStripSize(t);
    tstrip_t n = TIFFNumberOfStrips(t);
    if (WholePage) {
      std::unique_ptr<uint8_t[]> page(new uint8_t[size_t(size) * n]);
      for (tstrip_t i = 0; i < n; ++i) TIFFReadEncodedStrip(t, i, page.get() + size_t(size) * i, size);
      benchmark::DoNotOptimize(page.get());
    } else {
      if (buf.size() < size_t(size)) buf.resize(size_t(size));
      for (tstrip_t i = 0; i < n; ++i) TIFFReadEncodedStrip(t, i, buf.data(), size);
    }
    ++pages;
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

void BM_Ours(benchmark::State& state, const TDoc* doc) {
  std::string path = FindDoc(doc->Prefix, doc->Suffix);
  if (path.empty()) {
    state.SkipWithError("document missing: run make_bench_inputs.sh (and bench_strips for Deflate)");
    return;
  }
  auto file = ReadAll(path);
  int pages = 0;
  for (auto _ : state) pages = ReadOurs(file);
  state.counters["pages"] = pages;
}

void BM_Libtiff(benchmark::State& state, const TDoc* doc) {
  std::string path = FindDoc(doc->Prefix, doc->Suffix);
  if (path.empty()) {
    state.SkipWithError("document missing");
    return;
  }
  TIFFSetWarningHandler(nullptr);
  std::vector<uint8_t> buf;
  int pages = 0;
  for (auto _ : state) pages = ReadLibtiff(path, buf);
  state.counters["pages"] = pages;
}

// Prints libtiff/ours for each document from interleaved runs (medians).
// Which side goes first alternates from round to round, so that neither
// always finds the caches and the clock in the state the other left.
void PrintRatios() {
  const int rounds = Rounds(9);
  std::printf("\nWhole-document page reads, libtiff time / our time (median of %d interleaved runs):\n", rounds);
  for (const TDoc& d : kDocs) {
    if (!Wanted(d)) continue;
    std::string path = FindDoc(d.Prefix, d.Suffix);
    if (path.empty()) {
      std::printf("  %-22s (missing)\n", d.Name);
      continue;
    }
    auto file = ReadAll(path);
    std::vector<uint8_t> buf;
    TIFFSetWarningHandler(nullptr);
    bool deflate = std::string(d.Suffix).find("deflate") != std::string::npos;
    std::vector<double> ours, everyCore, theirs, viaLibdeflate, stripBuffer;
    int pages = 0;
    for (int r = 0; r < rounds; ++r) {
      auto timeOurs = [&] {
        auto t0 = Clock::now();
        pages = ReadOurs(file);
        ours.push_back(Ms(t0, Clock::now()));
      };
      if (r % 2 == 0) timeOurs();
      auto t1 = Clock::now();
      ReadLibtiff(path, buf);
      auto t2 = Clock::now();
      if (deflate) ReadLibtiff(path, buf, false);
      auto t3 = Clock::now();
      ReadLibtiff(path, buf, true, false);
      auto t4 = Clock::now();
      if (r % 2 == 1) timeOurs();
      auto t5 = Clock::now();
      ReadOursOnEveryCore(file);
      everyCore.push_back(Ms(t5, Clock::now()));
      stripBuffer.push_back(Ms(t3, t4));
      theirs.push_back(Ms(t1, t2));
      viaLibdeflate.push_back(Ms(t2, t3));
    }
    for (auto* v : {&ours, &everyCore, &theirs, &viaLibdeflate, &stripBuffer}) std::sort(v->begin(), v->end());
    size_t m = size_t(rounds / 2);
    std::printf("  %-22s %3d pages  ours %8.1f ms  libtiff %8.1f ms  ratio %.2f", d.Name, pages, ours[m], theirs[m],
                theirs[m] / ours[m]);
    std::printf("   all threads %7.1f ms, ratio %.2f", everyCore[m], theirs[m] / everyCore[m]);
    std::printf("   (into one strip buffer: %.1f ms, ratio %.2f)", stripBuffer[m], stripBuffer[m] / ours[m]);
    if (deflate)
      std::printf("   (through libdeflate: %.1f ms, ratio %.2f)", viaLibdeflate[m], viaLibdeflate[m] / ours[m]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const TDoc& d : kDocs) {
    benchmark::RegisterBenchmark((std::string("read/") + d.Name + "/ours").c_str(), BM_Ours, &d)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("read/") + d.Name + "/libtiff").c_str(), BM_Libtiff, &d)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
