// The separable filtered method: a horizontal pass of every source row into
// a work image of the result's width, split over worker threads in bands of
// rows, then a vertical pass of the work image into the result, a result
// row at a time.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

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
  const int cpus = int(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, std::min(s.ImageProcMaxThreads, cpus));
}

namespace {

constexpr int kChunkRows = 16;

/// Runs Pass(y0, y1) over rows [0, H) in Threads bands, the first band on
/// the caller's thread, which alone reports progress (Done rows of Total
/// units). A worker that cannot start leaves its band to the caller.
template <typename TPass>
void RunBands(int H, int Threads, TPass&& Pass, TProgressRec* Progress, int64_t Total) {
  std::atomic<int64_t> done{0};
  std::atomic<bool> failed{false};
  auto band = [&](int y0, int y1, bool report) {
    try {
      for (int y = y0; y < y1 && !failed.load(std::memory_order_relaxed); y += kChunkRows) {
        const int e = std::min(y1, y + kChunkRows);
        Pass(y, e);
        done += e - y;
        if (report && Progress) Progress->Report(100.0 * double(done.load()) / double(Total));
      }
    } catch (...) {
      failed = true;
    }
  };
  const int per = H / Threads;
  std::vector<std::thread> pool;
  std::vector<std::pair<int, int>> left;  // bands no thread took
  for (int t = 1; t < Threads; ++t) {
    const int y0 = t * per, y1 = t == Threads - 1 ? H : (t + 1) * per;
    try {
      pool.emplace_back(band, y0, y1, false);
    } catch (const std::system_error&) {
      left.emplace_back(y0, y1);
    }
  }
  band(0, Threads > 1 ? per : H, true);
  for (const auto& b : left) band(b.first, b.second, true);
  for (auto& th : pool) th.join();
  if (failed) throw std::bad_alloc();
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
