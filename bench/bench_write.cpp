// Whole documents written page by page through our TIFF page writer and
// through libtiff in the same run. The pages come from the benchmark
// documents, read once with our reader; each is written back with its own
// record (the compression it was read with), as a save of the editor does:
// the stream is rewound and every further page is added to the file. libtiff
// writes the same pages with the tags our file ended up with (compression,
// photometric, predictor, rows per strip, JPEG quality), from strip buffers
// already in its sample layout, which it does not have to convert. Both
// write to files in /dev/shm. The ratio printed is libtiff's time over ours.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_writer.h"


namespace {

namespace fs = std::filesystem;
using namespace pgbench;

struct TPage {
  pg::TPgBitmap Bitmap;
  pg::TIOParams Params;
};

// Every page of a document through our reader.
std::vector<std::unique_ptr<TPage>> ReadPages(const std::string& Path) {
  std::vector<std::unique_ptr<TPage>> out;
  pg::TPgFileStream s(Path, pg::TPgFileStream::Mode::Read);
  int pages = 1;
  for (int i = 0; i < pages && s.IsOpen(); ++i) {
    auto p = std::make_unique<TPage>();
    p->Params.SetImageIndex(i);
    std::unique_ptr<pg::TPgMask> alpha;
    pg::TTIFFPageRequest request;
    request.Page = i;
    pg::TTIFFReaderContext ctx;
    s.Seek(0);
    if (!ctx.ReadPage(s, request, p->Params, &p->Bitmap, alpha)) break;
    pages = ctx.PageCount();
    out.push_back(std::move(p));
  }
  return out;
}

// Ours: page n added to the file the stream holds, as the editor saves.
void WriteOurs(const std::vector<std::unique_ptr<TPage>>& Pages, const std::string& Out) {
  pg::TPgFileStream s(Out, pg::TPgFileStream::Mode::Create);
  bool abort = false;
  pg::TProgressRec progress(nullptr, nullptr, &abort);
  for (size_t n = 0; n < Pages.size(); ++n) {
    pg::TIOParams p(Pages[n]->Params);
    p.SetImageIndex(int(n));
    s.Seek(0);
    pg::WriteTIFFPage(s, n > 0, &Pages[n]->Bitmap, progress, p);
  }
}

// One page as libtiff is to write it: its tags and its strips' samples.
struct TLibtiffPage {
  uint32_t W = 0, H = 0, RowsPerStrip = 0;
  uint16_t Bps = 8, Spp = 1, Photometric = 1, Compression = 1, Predictor = 1, Planar = 1;
  uint16_t SubH = 2, SubV = 2;
  int Quality = 75;
  std::vector<std::vector<uint8_t>> Strips;
};

// The pages of our file, decoded by libtiff into the samples it writes.
std::vector<TLibtiffPage> LibtiffPages(const std::string& File, int Quality) {
  std::vector<TLibtiffPage> out;
  TIFF* t = TIFFOpen(File.c_str(), "r");
  if (!t) return out;
  do {
    TLibtiffPage p;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.W);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.H);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &p.RowsPerStrip);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.Bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.Spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.Photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.Compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &p.Predictor);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.Planar);
    if (p.Compression == COMPRESSION_JPEG) {
      TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &p.SubH, &p.SubV);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      p.Quality = Quality;
    }
    tmsize_t size = TIFFStripSize(t);
    for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
      std::vector<uint8_t> strip(static_cast<size_t>(size));
      tmsize_t got = TIFFReadEncodedStrip(t, i, strip.data(), size);
      strip.resize(size_t(std::max<tmsize_t>(got, 0)));
      p.Strips.push_back(std::move(strip));
    }
    out.push_back(std::move(p));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return out;
}

// Debian's libtiff deflates whole strips through libdeflate unless ZlibOnly.
void WriteLibtiff(const std::vector<TLibtiffPage>& Pages, const std::string& Out, bool ZlibOnly = true) {
  TIFF* t = TIFFOpen(Out.c_str(), "w");
  if (!t) return;
  for (const TLibtiffPage& p : Pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.Bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.Spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.Planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.Compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.Photometric);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.RowsPerStrip);
    if (p.Predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, p.Predictor);
    if ((p.Compression == COMPRESSION_ADOBE_DEFLATE || p.Compression == COMPRESSION_DEFLATE) && ZlibOnly)
      TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    if (p.Compression == COMPRESSION_JPEG) {
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, p.SubH, p.SubV);
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, p.Quality);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    for (size_t i = 0; i < p.Strips.size(); ++i)
      TIFFWriteEncodedStrip(t, tstrip_t(i), const_cast<uint8_t*>(p.Strips[i].data()), tmsize_t(p.Strips[i].size()));
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

void PrintRatios() {
  const int rounds = Rounds(5);
  const std::string ours = "/dev/shm/pg_bench_write_ours.tif", theirs = "/dev/shm/pg_bench_write_libtiff.tif";
  std::printf("\nWhole-document page writes, libtiff time / our time (median of %d interleaved runs):\n", rounds);
  TIFFSetWarningHandler(nullptr);
  for (const TDoc& d : kDocs) {
    if (!Wanted(d)) continue;
    std::string path = FindDoc(d.Prefix, d.Suffix);
    if (path.empty()) {
      std::printf("  %-22s (missing)\n", d.Name);
      continue;
    }
    auto pages = ReadPages(path);
    if (pages.empty()) continue;
    WriteOurs(pages, ours);
    auto lt = LibtiffPages(ours, pages[0]->Params.TIFF_JPEGQuality);
    const bool deflate = std::string(d.Suffix).find("deflate") != std::string::npos;
    std::vector<double> a, b, c;
    double theirsMB = 0, libdeflateMB = 0;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      if (r % 2 == 0) WriteOurs(pages, ours);
      auto t1 = Clock::now();
      WriteLibtiff(lt, theirs);
      auto t2 = Clock::now();
      theirsMB = double(fs::file_size(theirs)) / 1e6;
      if (deflate) WriteLibtiff(lt, theirs, false);
      auto t3 = Clock::now();
      if (deflate) libdeflateMB = double(fs::file_size(theirs)) / 1e6;
      if (r % 2 == 1) WriteOurs(pages, ours);
      auto t4 = Clock::now();
      a.push_back(r % 2 == 0 ? Ms(t0, t1) : Ms(t3, t4));
      b.push_back(Ms(t1, t2));
      c.push_back(Ms(t2, t3));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::sort(c.begin(), c.end());
    size_t m = size_t(rounds / 2);
    std::printf("  %-22s %3zu pages  ours %8.1f ms  libtiff %8.1f ms  ratio %.2f   (files %.1f / %.1f MB)", d.Name,
                pages.size(), a[m], b[m], b[m] / a[m], double(fs::file_size(ours)) / 1e6, theirsMB);
    if (deflate) std::printf("   (through libdeflate: %.1f ms, ratio %.2f, %.1f MB)", c[m], c[m] / a[m], libdeflateMB);
    std::printf("\n");
  }
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PrintRatios();
  return 0;
}
