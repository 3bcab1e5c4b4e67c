// The separable filtered method: a horizontal pass of every source row into
// a work image of the result's width, split in chunks of rows over the
// parallel-for's threads (bounded by PgThreadCount()), then a vertical pass
// of the work image into the result, a result row at a time.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "base/parallel.h"
#include "base/settings.h"
#include "ops/resample_passes.h"

namespace pg::ops {

TPgSourceRows::TPgSourceRows(const TPgBitmap& Src, TPgPixelFormat Work)
    : fSrc(Src), fWork(Work), fRowBytes(size_t(PgRowLen(Src.Width(), kPixelFormatBits[Work], 32))) {
  if (Work == Src.PixelFormat()) return;
  fPalette.assign(256, TRGB{0, 0, 0});
  if (Src.PixelFormat() == pg8p) Src.CopyPaletteTo(fPalette.data());
  TPgGrayWindow window;
  if (Src.BlackValue != Src.WhiteValue) window = TPgGrayWindow{Src.BlackValue, Src.WhiteValue, false};
  fConverter = std::make_unique<TPgRowConverter>(Src.PixelFormat(), Work, fPalette.data(), window);
  if (!fConverter->Valid()) fConverter.reset();
}

const uint8_t* TPgSourceRows::Row(int y, uint8_t* Buffer) const {
  const uint8_t* row = fSrc.Scanline(y);
  if (!fConverter) return row;
  fConverter->Convert(row, Buffer, fSrc.Width());
  return Buffer;
}

int FilterThreads(int64_t W, int64_t H, bool SourceInFile) {
  const TPgGlobalSettings& s = PgGlobalSettings();
  if (SourceInFile || W * H < s.ImageProcThreadsMinSize) return 1;
  return std::max(1, std::min(s.ImageProcMaxThreads, PgThreadCount()));
}

namespace {

constexpr int kChunkRows = 16;

/// Runs Pass(y0, y1) over rows [0, H) in chunks of rows on at most Threads
/// threads of the parallel-for (the caller's among them, which alone
/// reports progress: Done rows of Total units). An exception from a pass
/// stops the others and comes back to the caller as it was thrown.
template <typename TPass>
void RunBands(int H, int Threads, TPass&& Pass, TProgressRec* Progress, int64_t Total) {
  std::atomic<int64_t> done{0};
  const std::thread::id caller = std::this_thread::get_id();
  const int64_t chunks = (int64_t(H) + kChunkRows - 1) / kChunkRows;
  PgParallelFor(chunks, Threads, [&](int64_t c) {
    const int y = int(c) * kChunkRows, e = std::min(H, y + kChunkRows);
    Pass(y, e);
    const int64_t rows = done.fetch_add(e - y) + (e - y);
    if (Progress && std::this_thread::get_id() == caller) Progress->Report(100.0 * double(rows) / double(Total));
  });
}

/// Work image rows: one spare byte each for the word stores of the fast pass.
struct TWork {
  size_t Stride = 0;
  std::vector<uint8_t> Data;
  std::vector<const uint8_t*> Rows;
  TWork(size_t RowBytes, int H) : Stride(RowBytes + 1), Data(Stride * size_t(H)), Rows(size_t(H)) {
    for (int y = 0; y < H; ++y) Rows[size_t(y)] = Data.data() + Stride * size_t(y);
  }
  uint8_t* Row(int y) { return Data.data() + Stride * size_t(y); }
};

}  // namespace

void ResampleKernel8(const TPgSourceRows& Src, int Channels, uint8_t* const* Dst, int DstW, int DstH,
                     const TPgKernel& Kernel, int Threads, TProgressRec* Progress, bool AllowFast) {
  const int W = Src.Width(), H = Src.Height();
  const TPgContribs cols = BuildContribs(W, DstW, Kernel);
  const TPgContribs rows = BuildContribs(H, DstH, Kernel);
  const size_t rowBytes = size_t(DstW) * size_t(Channels);
  TWork work(rowBytes, H);
  const int64_t total = int64_t(H) + DstH;
  if (Progress) Progress->Begin(total);
  RunBands(
      H, std::max(1, Threads),
      [&](int y0, int y1) {
        TPgFilterScratch scratch;  // per chunk of rows: no state shared between threads
        std::vector<uint8_t> buffer(Src.Converts() ? Src.RowBytes() : 0);
        for (int y = y0; y < y1; ++y)
          FilterRow8(Src.Row(y, buffer.data()), work.Row(y), Channels, cols, scratch, AllowFast);
      },
      Progress, total);
  for (int y = 0; y < DstH; ++y) {
    FilterColumn8(work.Rows.data(), int(rowBytes), y, rows, Dst[y], AllowFast);
    if (Progress) Progress->Report(100.0 * double(H + y + 1) / double(total));
  }
}

void ResampleKernel16(const TPgSourceRows& Src, uint8_t* const* Dst, int DstW, int DstH, const TPgKernel& Kernel,
                      int Threads, TProgressRec* Progress) {
  const int W = Src.Width(), H = Src.Height();
  const TPgContribs cols = BuildContribs(W, DstW, Kernel);
  const TPgContribs rows = BuildContribs(H, DstH, Kernel);
  TWork work(size_t(DstW) * 2, H);
  const int64_t total = int64_t(H) + DstH;
  if (Progress) Progress->Begin(total);
  RunBands(
      H, std::max(1, Threads),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) FilterRow16(Src.Row(y, nullptr), work.Row(y), cols);
      },
      Progress, total);
  for (int y = 0; y < DstH; ++y) {
    FilterColumn16(work.Rows.data(), DstW, y, rows, Dst[y]);
    if (Progress) Progress->Report(100.0 * double(H + y + 1) / double(total));
  }
}

}  // namespace pg::ops
