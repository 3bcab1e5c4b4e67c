// Rotation and resampling of an A4 page at 300 dpi (2480 x 3508), each
// beside its peer in the same run:
// - a quarter turn of a pg1g and of a pg24RGB page beside a plain memcpy of
//   the same bytes (goal: within 3x the copy);
// - rfNone to 2048 x 1536;
// - a Lanczos3 reduction to half size beside ImageMagick (-filter Lanczos
//   -resize 50%, with a read-only baseline) and libvips (vips resize 0.5
//   --kernel lanczos3, with vips avg reading the same input as its
//   baseline), one thread each, and
//   ours and ImageMagick also with their default threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "bench/bench_util.h"
#include "image/bitmap.h"
#include "ops/resample.h"
#include "ops/rotate.h"

using namespace pg;

namespace {

// Both sizes are also handed to the external commands, since the raw file has no header to carry
// them.
constexpr int kW = 2480, kH = 3508;

/// A document-like colour page: white paper, rows of dark strokes and a
/// photo-like region with gradients and noise.
TPgBitmap MakePage() {
  TPgBitmap page(kW, kH, TRGB{255, 255, 255});
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same page in every
  // run.
  uint32_t seed = 2024;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low 8 bits, which repeat with short periods in a generator that wraps at a power
    // of two.
    return (seed >> 8) % n;
  };
  for (int line = 250; line + 40 < kH - 250; line += 58) {
    // Leaves out the lines that would run into the photo region, rows 1400 to 2299: the line at
    // 1352 ends at 1392 and is drawn, those from 1410 to 2280 are skipped, and 2338 is drawn
    // again.
    if (line + 40 > 1400 && line < 2300) continue;
    for (int x = 250; x < kW - 260; x += 9 + int(rnd(7))) {
      if (rnd(9) == 0) x += 30;  // word gaps
      // About one stroke in four is the full 40 rows high; the others start 12 rows lower, like
      // letters with and without ascenders.
      for (int y = line + (rnd(4) == 0 ? 0 : 12); y < line + 40; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(page.Scanline(y));
        row[x] = row[x + 1] = row[x + 2] = TRGB{40, 25, 20};
        row[x + 3] = TRGB{160, 160, 160};
      }
    }
  }
  for (int y = 1400; y < 2300; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(page.Scanline(y));
    for (int x = 300; x < 2180; ++x) {
      // One n from -8 to 8 serves all three channels of a pixel, so the noise changes brightness,
      // not hue. The clamp matters at the edges: on row 1400 the last channel is 0 + n and could
      // go below zero.
      const int n = int(rnd(17)) - 8;
      auto c = [&](int v) { return uint8_t(std::clamp(v + n, 0, 255)); };
      row[x] = TRGB{c((x - 300) * 200 / 1880 + 30), c(128 + (x ^ y) % 60), c((y - 1400) * 255 / 900)};
    }
  }
  return page;
}

TPgBitmap& ColourPage() {
  // Built on first use and shared by the whole program, so callers must leave the pixels as they
  // are.
  static TPgBitmap page = MakePage();
  return page;
}

/// The colour page thresholded to one bit (dark strokes black).
TPgBitmap& BilevelPage() {
  static TPgBitmap page = [] {
    // The loop below only clears bits, so light pixels keep the value the bitmap is created with
    // here.
    TPgBitmap b(kW, kH, pg1g, 1);
    for (int y = 0; y < kH; ++y) {
      const uint8_t* s = ColourPage().Scanline(y);
      uint8_t* d = b.Scanline(y);
      // Thresholds the middle byte of each pixel: strokes (25) turn black, their grey edge (160)
      // does not. At x = 250 the bit is 0x20 of byte 31.
      for (int x = 0; x < kW; ++x)
        if (s[3 * x + 1] < 128) d[x >> 3] = uint8_t(d[x >> 3] & ~(0x80 >> (x & 7)));
    }
    return b;
  }();
  return page;
}

std::string TempFile(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void WriteRaw(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  // Exactly 7440 bytes a row, so the file has no padding between rows, whatever the bitmap's row
  // length is.
  std::vector<uint8_t> row(size_t(kW) * 3);
  for (int y = 0; y < kH; ++y) {
    const uint8_t* s = ColourPage().Scanline(y);
    for (int x = 0; x < kW; ++x) {
      // Swaps the first and third bytes, because the readers of the raw file expect red first.
      row[3 * x] = s[3 * x + 2];
      row[3 * x + 1] = s[3 * x + 1];
      row[3 * x + 2] = s[3 * x];
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
}

// --- quarter turns against a copy of the same bytes ----------------------------------

void BM_Rotate90(benchmark::State& state, TPgPixelFormat f) {
  // A copy, since the turn works on b itself and the shared page must stay upright for the other
  // benchmarks.
  TPgBitmap b(f == pg1g ? BilevelPage() : ColourPage());
  for (auto _ : state) {
    // b is not reset between iterations, so each turn starts from the previous result.
    PgRotateBitmap(b, 90, pgrFast, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

void BM_Memcpy(benchmark::State& state, TPgPixelFormat f) {
  const TPgBitmap& b = f == pg1g ? BilevelPage() : ColourPage();
  const size_t n = size_t(b.RowLen()) * size_t(b.Height());
  // Filling both buffers here touches their memory before timing starts, so page faults stay out
  // of this figure.
  std::vector<uint8_t> src(n, 1), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

/// The copy into a new buffer each time, as a turn must build its result in
/// new storage (the page faults of fresh memory included).
void BM_MemcpyFresh(benchmark::State& state, TPgPixelFormat f) {
  const TPgBitmap& b = f == pg1g ? BilevelPage() : ColourPage();
  const size_t n = size_t(b.RowLen()) * size_t(b.Height());
  std::vector<uint8_t> src(n, 1);
  for (auto _ : state) {
    // Plain new leaves the bytes uninitialised, so memcpy is the first to touch them.
    // std::make_unique would zero the buffer first and add a second pass over it.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[n]);
    std::memcpy(dst.get(), src.data(), n);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
}

// --- resampling ------------------------------------------------------------------------

void BM_Resample(benchmark::State& state, int w, int h, TResampleFilter f, int threads) {
  // The thread limit is global to the process, so the settings are saved and put back after the
  // loop; otherwise later benchmarks would inherit it.
  TPgGlobalSettings saved = PgGlobalSettings();
  PgGlobalSettings().ImageProcMaxThreads = threads;
  for (auto _ : state) {
    TPgBitmap out;
    PgResampleInto(ColourPage(), out, w, h, f);
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  PgGlobalSettings() = saved;
}

// Times a whole process, shell and start-up included, which is why the summary subtracts a
// baseline command. A nonzero exit status ends the run with an error.
void BM_Command(benchmark::State& state, std::string cmd) {
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("command failed");
      break;
    }
}

using pgbench::TCollector;

void PrintSummary(const TCollector& c) {
  // Gives 0 instead of dividing when the divisor is zero or negative.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\nquarter turn / memcpy of the same bytes: pg1g %.2f, pg24RGB %.2f (goal <= 3); "
              "/ memcpy into new memory: pg1g %.2f, pg24RGB %.2f\n",
              ratio(c.Get("Rotate90/pg1g"), c.Get("Memcpy/pg1g")),
              ratio(c.Get("Rotate90/pg24RGB"), c.Get("Memcpy/pg24RGB")),
              ratio(c.Get("Rotate90/pg1g"), c.Get("MemcpyFresh/pg1g")),
              ratio(c.Get("Rotate90/pg24RGB"), c.Get("MemcpyFresh/pg24RGB")));
  // The names here must match those registered in main; rename both together.
  const double ours1 = c.Get("Lanczos3Half/ours/threads:1"), oursN = c.Get("Lanczos3Half/ours/threads:4");
  // Taking off the baseline removes start-up and reading: 900 ms less 300 ms leaves 600 ms, and
  // against 200 ms of ours the ratio printed is 3.00, above 1 where ours is faster.
  const double im1 = c.Get("Lanczos3Half/ImageMagick/threads:1") - c.Get("ImageMagickBaseline/threads:1");
  const double imN = c.Get("Lanczos3Half/ImageMagick/threads:default") - c.Get("ImageMagickBaseline/threads:default");
  const double vips = c.Get("Lanczos3Half/vips/threads:1") - c.Get("VipsBaseline/threads:1");
  std::printf("Lanczos3 to half size (ms, baselines subtracted): ours %.1f (1 thread) %.1f (up to 4), "
              "ImageMagick %.1f (1 thread) %.1f (default), vips %.1f (1 thread)\n",
              ours1, oursN, im1, imN, vips);
  std::printf("ImageMagick / ours: %.2f (1 thread each), %.2f (default threads); vips / ours (1 thread): %.2f\n",
              ratio(im1, ours1), ratio(imN, oursN), ratio(vips, ours1));
}

void Register(const char* name, void (*fn)(benchmark::State&, TPgPixelFormat), TPgPixelFormat f) {
  // Wall time, because CPU time would miss work done outside the main thread.
  benchmark::RegisterBenchmark(name, fn, f)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register("Rotate90/pg1g", BM_Rotate90, pg1g);
  Register("Memcpy/pg1g", BM_Memcpy, pg1g);
  Register("MemcpyFresh/pg1g", BM_MemcpyFresh, pg1g);
  Register("Rotate90/pg24RGB", BM_Rotate90, pg24RGB);
  Register("Memcpy/pg24RGB", BM_Memcpy, pg24RGB);
  Register("MemcpyFresh/pg24RGB", BM_MemcpyFresh, pg24RGB);
  benchmark::RegisterBenchmark("NoneTo2048x1536", BM_Resample, 2048, 1536, rfNone, 1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(1.0);
  for (const int threads : {1, 4})
    benchmark::RegisterBenchmark(("Lanczos3Half/ours/threads:" + std::to_string(threads)).c_str(), BM_Resample,
                                 kW / 2, kH / 2, rfLanczos3, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);

  const std::string raw = TempFile("pagrove_bench_ops.rgb"), vin = TempFile("pagrove_bench_ops.v"),
                    vout = TempFile("pagrove_bench_ops_out.v");
  // The raw file must exist before the vips load below and until the ImageMagick runs are over.
  WriteRaw(raw);
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  const std::string imIn = "convert -size " + size + " -depth 8 rgb:" + raw;
  // Without a convert command nothing is registered for it, and the other benchmarks still run.
  if (std::system("command -v convert >/dev/null 2>&1") == 0) {
    for (const std::string limit : {"1", "default"}) {
      const std::string env = limit == "1" ? "MAGICK_THREAD_LIMIT=1 " : "";
      auto reg = [&](const std::string& name, const std::string& args) {
        benchmark::RegisterBenchmark((name + "/threads:" + limit).c_str(), BM_Command,
                                     env + imIn + args + " null: 2>/dev/null")
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
      };
      reg("ImageMagickBaseline", "");
      reg("Lanczos3Half/ImageMagick", " -filter Lanczos -resize 50%");
    }
  }
  // Converts the raw file once to vips' own format, outside the timing; the 3 is the number of
  // bands. If this fails, the vips benchmarks are left out.
  const std::string load = "vips rawload " + raw + " " + vin + " " + std::to_string(kW) + " " +
                           std::to_string(kH) + " 3 >/dev/null 2>&1";
  if (std::system(load.c_str()) == 0) {
    auto reg = [&](const std::string& name, const std::string& args) {
      benchmark::RegisterBenchmark((name + "/threads:1").c_str(), BM_Command,
                                   "VIPS_CONCURRENCY=1 vips " + args + " 2>/dev/null")
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(5);
    };
    // The baseline reads every source pixel (avg) but writes nothing.
    reg("VipsBaseline", "avg " + vin + " >/dev/null");
    reg("Lanczos3Half/vips", "resize " + vin + " " + vout + " 0.5 --kernel lanczos3");
  }

  TCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintSummary(collector);
  // Only after the runs, which read these files. Removing one that was never made, such as the
  // output without vips, is not an error.
  for (const auto& p : {raw, vin, vout}) std::filesystem::remove(p);
  benchmark::Shutdown();
  return 0;
}
