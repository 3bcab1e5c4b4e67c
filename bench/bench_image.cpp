// Conversions of an A4 page at 300 dpi (2480 x 3508, pg24RGB; text-like
// strokes and a photo-like region) to pg8g, to pg1g by the mean threshold and
// by ordered dither, to pg8p with 256 colours, and a quarter turn, each beside
// ImageMagick doing the same on the same raw pixels in the same run.
//
// ImageMagick always reads its input, so it is timed twice: with the
// operation and without it (the baseline). Two ratios are printed per
// operation: (IM op - IM baseline) / ours, and IM op / (ours + reading the
// same raw file). ImageMagick runs with one thread, as our code does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "image/bitmap.h"
#include "image/turn.h"

using namespace pg;

namespace {

constexpr int kW = 2480, kH = 3508;

enum class TOp { Gray, Threshold, Ordered, Colors, Rotate };

struct TOpInfo {
  TOp Op;
  const char* Name;
  const char* ImArgs;  // ImageMagick operators doing the same work
};

// The operations on the ImageMagick side: ordered dither of the gray image
// (as ours does), and colour reduction without dithering (ours does not
// dither palettes).
const TOpInfo kOps[] = {
    {TOp::Gray, "Gray", "-colorspace Gray"},
    {TOp::Threshold, "Threshold", "-threshold 50%"},
    {TOp::Ordered, "OrderedDither", "-colorspace Gray -ordered-dither o8x8"},
    {TOp::Colors, "Colors256", "+dither -colors 256"},
    {TOp::Rotate, "Rotate90", "-rotate 90"},
};

/// A deterministic document-like page: white paper, lines of dark
/// "words" made of strokes with soft edges, and a photo-like region with
/// gradients and noise.
TPgBitmap MakePage() {
  TPgBitmap page(kW, kH, TRGB{255, 255, 255});
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const int photoTop = 1400, photoBottom = 2300, photoLeft = 300, photoRight = 2180;
  for (int line = 250; line + 40 < kH - 250; line += 58) {
    if (line + 40 > photoTop && line < photoBottom) continue;
    for (int x = 250; x < kW - 250;) {
      const int word = 40 + int(rnd(180));
      for (int s = x; s < std::min(x + word, kW - 250); s += 9 + int(rnd(6))) {
        const int top = line + (rnd(4) == 0 ? 0 : 12), width = 3 + int(rnd(3));
        for (int y = top; y < line + 40; ++y) {
          TRGB* row = reinterpret_cast<TRGB*>(page.Scanline(y));
          row[s - 1] = TRGB{150, 150, 150};  // soft edges, as in a scan
          for (int i = 0; i < width; ++i) row[s + i] = TRGB{40, 25, 20};
          row[s + width] = TRGB{170, 170, 170};
        }
      }
      x += word + 25;
    }
  }
  for (int y = photoTop; y < photoBottom; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(page.Scanline(y));
    for (int x = photoLeft; x < photoRight; ++x) {
      const int n = int(rnd(17)) - 8;
      auto c = [&](int v) { return uint8_t(std::clamp(v + n, 0, 255)); };
      row[x] = TRGB{c((x - photoLeft) * 200 / (photoRight - photoLeft) + 30), c(128 + (x ^ y) % 60),
                    c((y - photoTop) * 255 / (photoBottom - photoTop))};
    }
  }
  return page;
}

std::string RawPath() { return (std::filesystem::temp_directory_path() / "pagrove_bench_page.rgb").string(); }

void WriteRaw(const TPgBitmap& page, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> row(size_t(kW) * 3);
  for (int y = 0; y < kH; ++y) {
    const uint8_t* s = page.Scanline(y);
    for (int x = 0; x < kW; ++x) {
      row[3 * x] = s[3 * x + 2];
      row[3 * x + 1] = s[3 * x + 1];
      row[3 * x + 2] = s[3 * x];
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
}

/// The raw RGB file read into a pg24RGB bitmap (what ImageMagick's reading does).
TPgBitmap ReadRaw(const std::string& path) {
  TPgBitmap page(kW, kH, pg24RGB);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> row(size_t(kW) * 3);
  for (int y = 0; y < kH && f != nullptr; ++y) {
    if (std::fread(row.data(), 1, row.size(), f) != row.size()) break;
    uint8_t* d = page.Scanline(y);
    for (int x = 0; x < kW; ++x) {
      d[3 * x] = row[3 * x + 2];
      d[3 * x + 1] = row[3 * x + 1];
      d[3 * x + 2] = row[3 * x];
    }
  }
  if (f != nullptr) std::fclose(f);
  return page;
}

TPgBitmap& Page() {
  static TPgBitmap page = MakePage();
  return page;
}

/// One operation on src; only the quarter turn changes src (in place).
void Run(TOp op, TPgBitmap& src) {
  TPgBitmap dst;
  switch (op) {
    case TOp::Gray: dst.Allocate(kW, kH, pg8g); break;
    case TOp::Threshold: dst.Allocate(kW, kH, pg1g); break;
    case TOp::Ordered:
      dst.Allocate(kW, kH, pg1g);
      dst.DefaultDitherMethod = pgOrdered;
      break;
    case TOp::Colors: dst.Allocate(kW, kH, pg8p); break;
    case TOp::Rotate:
      PgRotateQuarter(src, 1);
      benchmark::DoNotOptimize(src.Scanline(0));
      return;
  }
  dst.CopyAndConvertFormat(src);
  benchmark::DoNotOptimize(dst.Scanline(0));
}

void BM_Ours(benchmark::State& state, TOp op) {
  static TPgBitmap turning = Page();  // quarter turns work on their own copy
  TPgBitmap& src = op == TOp::Rotate ? turning : Page();
  for (auto _ : state) Run(op, src);
}

void BM_OursWithRead(benchmark::State& state, TOp op) {
  for (auto _ : state) {
    TPgBitmap page = ReadRaw(RawPath());
    Run(op, page);
  }
}

void BM_ImageMagick(benchmark::State& state, std::string args) {
  const std::string cmd = "MAGICK_THREAD_LIMIT=1 convert -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                          " -depth 8 rgb:" + RawPath() + " " + args + " null: 2>/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ImageMagick failed");
      break;
    }
}

using pgbench::TCollector;

void PrintSummary(const TCollector& c) {
  auto get = [&](const std::string& n) { return c.Get(n); };
  const double base = get("IM/Baseline");
  std::printf("\nImageMagick baseline (read only): %.1f ms\n", base);
  std::printf("%-14s %9s %11s %9s %14s %14s\n", "operation", "ours ms", "ours+read", "IM op ms",
              "(IM-base)/ours", "IM/(ours+read)");
  for (const auto& o : kOps) {
    const double ours = get(std::string("Ours/") + o.Name);
    const double read = get(std::string("OursWithRead/") + o.Name);
    const double im = get(std::string("IM/") + o.Name);
    std::printf("%-14s %9.1f %11.1f %9.1f %14.2f %14.2f\n", o.Name, ours, read, im,
                ours > 0 ? (im - base) / ours : 0.0, read > 0 ? im / read : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  WriteRaw(Page(), RawPath());
  for (const auto& o : kOps) {
    benchmark::RegisterBenchmark((std::string("Ours/") + o.Name).c_str(), BM_Ours, o.Op)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
    benchmark::RegisterBenchmark((std::string("OursWithRead/") + o.Name).c_str(), BM_OursWithRead, o.Op)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  const bool haveIM = std::system("command -v convert >/dev/null 2>&1") == 0;
  if (haveIM) {
    benchmark::RegisterBenchmark("IM/Baseline", BM_ImageMagick, std::string())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    for (const auto& o : kOps)
      benchmark::RegisterBenchmark((std::string("IM/") + o.Name).c_str(), BM_ImageMagick, std::string(o.ImArgs))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(5);
  }
  TCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  if (haveIM) PrintSummary(collector);
  std::filesystem::remove(RawPath());
  benchmark::Shutdown();
  return 0;
}
