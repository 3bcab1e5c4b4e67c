// Resampling: the size rules, the column map of rfNone, the kernel filters
// against a double-precision reference, the fast passes against the plain
// ones, threads, projections, the dedicated interpolations, alpha, and the
// processor's Resample, ResampleTo and ConvertToBWThreshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <thread>

#include "base/exception.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "image/ioparams.h"
#include "ops/imageproc.h"
#include "ops/imageproc_rows.h"
#include "ops/resample.h"
#include "ops/resample_kernels.h"
#include "ops/resample_passes.h"
#include "tests/ops/ops_test_util.h"

namespace {

using namespace pg;
using namespace pgtest_ops;

/// Restores the thread settings a test changes.
struct TThreadSettings {
  // The copy is taken when the object is built, so a test must declare it before its first change
  // to the settings. The destructor puts the copy back even when a failed ASSERT leaves the test
  // early. It covers PgGlobalSettings() only, not the count given to PgSetThreadCount.
  TPgGlobalSettings saved = PgGlobalSettings();
  ~TThreadSettings() { PgGlobalSettings() = saved; }
};

// A refused resample is recorded as a failure, but the bitmap is still returned, because the fatal
// ASSERT forms cannot be used in a function that returns a value. Callers then check whatever is
// in it.
TPgBitmap Resampled(const TPgBitmap& src, int w, int h, TResampleFilter f) {
  TPgBitmap out;
  EXPECT_TRUE(PgResampleInto(src, out, w, h, f));
  return out;
}

/// Sample k of pixel x of row y, 8- or 16-bit.
double SampleAt(const TPgBitmap& b, int x, int y, int k, int channels) {
  // Samples are taken as interleaved, so sample k of pixel x is number x * channels + k. With 3
  // channels, pixel 2 and k = 1 that is sample 7, at byte 7 in 8-bit rows and byte 14 in 16-bit
  // ones.
  const uint8_t* row = b.Scanline(y);
  if (b.PixelFormat() == pg16g || b.PixelFormat() == pg48RGB) {
    uint16_t v;
    // Copying the two bytes avoids reading a byte row through a uint16_t pointer, which would need
    // the right alignment and break the aliasing rules.
    std::memcpy(&v, row + 2 * (size_t(x) * channels + k), 2);
    return v;
  }
  return row[size_t(x) * channels + k];
}

// Each difference is cut to an int, so 1.9 would count as 1. The references used here round or
// floor their values to whole numbers, so nothing is lost by that.
int MaxDiff(const TPgBitmap& got, int channels, const std::function<double(int, int, int)>& want) {
  int worst = 0;
  for (int y = 0; y < got.Height(); ++y)
    for (int x = 0; x < got.Width(); ++x)
      for (int k = 0; k < channels; ++k)
        worst = std::max(worst, int(std::fabs(SampleAt(got, x, y, k, channels) - want(x, y, k))));
  return worst;
}

// --- size rules -------------------------------------------------------------------

struct TSizeCase {
  // W and H are the source size, w and h the request. ExpW and ExpH are compared only when Ok is
  // true, so refused cases just carry zeros.
  int W, H, w, h;
  bool Aspect;
  bool Ok;
  int ExpW, ExpH;
};

class ResampleSizeRules : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(ResampleSizeRules, ResolveTheRequestedSize) {
  const TSizeCase c = GetParam();
  int w = c.w, h = c.h;
  // The call rewrites w and h in place, which is why they are local copies and are compared only
  // afterwards.
  ASSERT_EQ(PgResampleSize(c.W, c.H, w, h, c.Aspect), c.Ok);
  if (c.Ok) {
    EXPECT_EQ(w, c.ExpW);
    EXPECT_EQ(h, c.ExpH);
  }
}

// A side of -1 follows the other by the source's ratio and is cut, not rounded: 800 * 500 / 600 =
// 666.67 gives 666. A side of 0 keeps the source's, and -5 counts as 5. With Aspect the smaller
// ratio wins: 1000x300 gives min(1.25, 0.5), so 400x300. For a height of 2000000000 the width
// would be 2666666666, more than a 32-bit int holds, and the request is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleSizeRules,
    ::testing::Values(TSizeCase{800, 600, -1, 500, false, true, 666, 500},
                      TSizeCase{800, 600, 400, -1, false, true, 400, 300},
                      TSizeCase{800, 600, 0, 300, false, true, 800, 300},
                      TSizeCase{800, 600, -1, 0, false, true, 800, 600},  // -1 follows the kept height
                      TSizeCase{800, 600, 0, -1, false, true, 800, 600},
                      TSizeCase{800, 600, -1, -1, false, false, 0, 0},
                      TSizeCase{800, 600, -5, 7, false, true, 5, 7},
                      TSizeCase{800, 600, -1, 1, false, true, 1, 1},
                      TSizeCase{800, 600, 400, 400, true, true, 400, 300},
                      TSizeCase{800, 600, 1000, 300, true, true, 400, 300},
                      TSizeCase{800, 600, -1, 300, true, true, 400, 300},
                      // 800 x 2e9 overflows 32 bits; the product is taken in 64.
                      TSizeCase{800, 600, -1, 2000000, false, true, 2666666, 2000000},
                      TSizeCase{800, 600, -1, 2000000000, false, false, 0, 0},
                      TSizeCase{0, 600, 10, 10, false, false, 0, 0}));

// --- rfNone ---------------------------------------------------------------------------

class ResampleNearestFormats : public ::testing::TestWithParam<TPgPixelFormat> {};

TEST_P(ResampleNearestFormats, ResultPixelsFollowTheIndexMap) {
  const TPgPixelFormat f = GetParam();
  const auto src = RandomBitmap(1001, 700, f, 21);
  TPgBitmap b(*src);
  b.Resample(2048, 1536, rfNone);
  ASSERT_EQ(b.Width(), 2048);
  ASSERT_EQ(b.Height(), 1536);
  ASSERT_EQ(b.PixelFormat(), f);
  // The expected source index is the ratio times the result index, cut to an int. The last column
  // gives 1001 / 2048 * 2047 = 1000.51, so 1000, the last source column; the min guards the upper
  // end against rounding.
  const double rx = 1001.0 / 2048, ry = 700.0 / 1536;
  for (int y = 0; y < 1536; y += 7)
    for (int x = 0; x < 2048; ++x) {
      const int sx = std::min(1000, int(rx * x)), sy = std::min(699, int(ry * y));
      ASSERT_EQ(PixelAt(b, x, y), PixelAt(*src, sx, sy)) << x << "," << y;
    }
  // Palette indices stand for the same colours only if the palette came along unchanged, so it is
  // compared entry by entry.
  if (f == pg8p) {
    for (int i = 0; i < 256; ++i) EXPECT_EQ(b.Palette(i), src->Palette(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ResampleNearestFormats,
                         ::testing::Values(pg1g, pg8p, pg8g, pg16g, pg24RGB, pg32f, pgCMYK, pg48RGB, pg32RGB));

// At exact factors of two the index map has no fractions to cut: doubling takes column 3 from
// column 1 (3 * 0.5 = 1.5), and halving takes it from column 6.
TEST(ResampleNearest, DoublesOrKeepsEvenPixels) {
  const auto small = RandomBitmap(1024, 768, pg24RGB, 22);
  const TPgBitmap up = Resampled(*small, 2048, 1536, rfNone);
  for (int y = 0; y < 1536; y += 5)
    for (int x = 0; x < 2048; x += 3) ASSERT_EQ(up.Pixels_pg24RGB(x, y), small->Pixels_pg24RGB(x / 2, y / 2));
  const auto large = RandomBitmap(4096, 3072, pg24RGB, 23);
  const TPgBitmap down = Resampled(*large, 2048, 1536, rfNone);
  for (int y = 0; y < 1536; y += 5)
    for (int x = 0; x < 2048; x += 3) ASSERT_EQ(down.Pixels_pg24RGB(x, y), large->Pixels_pg24RGB(2 * x, 2 * y));
  // The last entry must stay inside the source: 1000 / 2048 * 2047 = 999.51, cut to 999.
  EXPECT_EQ(ops::NearestMap(1000, 2048)[2047], 999);
}

// --- kernel filters ------------------------------------------------------------------

/// The separable method in double precision from its formulas: the same
/// 8-bit weights and mirrored taps, but no integer quantization in between.
struct TRefContribs {
  // One list for each result position, holding pairs of source index and weight. An index can
  // occur twice when mirroring folds two taps onto the same sample; Apply simply adds both.
  std::vector<std::vector<std::pair<int, double>>> Taps;
};

TRefContribs RefContribs(int n, int m, TResampleFilter f) {
  const ops::TPgKernel& k = *ops::KernelOf(f);
  // The scale maps first sample to first and last to last: 37 to 19 gives 18 / 36 = 0.5, so result
  // 18 sits at source 36. With one sample on either side that formula would divide by zero or give
  // a scale of 0, so the plain ratio is used instead.
  const double s = (n == 1 || m == 1) ? double(m) / n : double(m - 1) / (n - 1);
  TRefContribs r;
  for (int i = 0; i < m; ++i) {
    // When reducing, the kernel is stretched by 1 / s so that it covers all the source samples a
    // result pixel stands for. At s = 0.5 a support of 3 reaches 6 source samples each way.
    const double c = i / s, width = s < 1 ? k.Support / s : k.Support;
    std::vector<std::pair<int, double>> taps;
    for (int j = int(std::floor(c - width)); j <= int(std::ceil(c + width)); ++j) {
      // Weights are in units of 1/256. The extra factor s when reducing makes up for the larger
      // number of taps, so their sum stays near 256.
      const double w = std::nearbyint(s < 1 ? k.Fn((c - j) * s) * s * 256 : k.Fn(c - j) * 256);
      // The two ends fold differently. On the left, sample 0 is the pivot and is not repeated: -2
      // becomes 2. On the right, the last sample is repeated: with n = 37, index 37 becomes 36 and
      // 38 becomes 35.
      int jj = j < 0 ? -j : j;
      if (jj >= n) jj = 2 * n - 1 - jj;
      // A kernel wider than the source can still fall outside after one fold, hence the clamp.
      // With n = 1, tap -3 becomes 3, then 2 - 1 - 3 = -2, and ends at 0.
      if (w != 0) taps.emplace_back(std::clamp(jj, 0, n - 1), w);
    }
    r.Taps.push_back(taps);
  }
  return r;
}

// Dividing by the actual sum of the rounded weights keeps a flat area flat: weights adding up to
// 254 still turn 255 into 255. A sum of 0, as with an empty list, divides by 256 instead of by
// zero.
double Apply(const std::vector<std::pair<int, double>>& taps, const std::function<double(int)>& v) {
  double sum = 0, wsum = 0;
  for (const auto& t : taps) {
    sum += t.second * v(t.first);
    wsum += t.second;
  }
  return sum / (wsum == 0 ? 256 : wsum);
}

// Rows are filtered first, into a buffer of the result's width and the source's height, and
// clamped to 0..255 there; columns are then filtered from that buffer when a sample is asked for.
// The clamp between the passes is part of the reference: overshoot of the first pass does not
// reach the second.
std::function<double(int, int, int)> RefKernel(const TPgBitmap& src, int w, int h, TResampleFilter f, int ch) {
  const TRefContribs cx = RefContribs(src.Width(), w, f), cy = RefContribs(src.Height(), h, f);
  // Shared ownership keeps the buffer alive inside the returned function after this one has ended,
  // and copies of that function share it instead of copying all the samples.
  auto work = std::make_shared<std::vector<double>>(size_t(w) * src.Height() * ch);
  for (int y = 0; y < src.Height(); ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < ch; ++k)
        (*work)[(size_t(y) * w + x) * ch + k] =
            std::clamp(Apply(cx.Taps[size_t(x)], [&](int j) { return SampleAt(src, j, y, k, ch); }), 0.0, 255.0);
  // Everything used here is captured by value and the source is no longer read, so the result does
  // not depend on the bitmap's lifetime. The final value is floored, not rounded.
  return [=](int x, int y, int k) {
    const double v = Apply(cy.Taps[size_t(y)], [&](int j) { return (*work)[(size_t(j) * w + x) * ch + k]; });
    return std::floor(std::clamp(v, 0.0, 255.0));
  };
}

class ResampleKernels : public ::testing::TestWithParam<TResampleFilter> {};

TEST_P(ResampleKernels, WithinOneLevelOfTheDoubleReference) {
  const TResampleFilter f = GetParam();
  for (const TPgPixelFormat format : {pg24RGB, pg8g}) {
    const int ch = format == pg24RGB ? 3 : 1;
    const auto src = RandomBitmap(37, 23, format, 31);
    // The sizes cover reducing both ways, enlarging both ways, and reducing the width while
    // enlarging the height, so both branches of the scale rule run, also mixed in one image.
    for (const auto& size : {std::pair{19, 12}, std::pair{80, 50}, std::pair{10, 60}}) {
      const TPgBitmap out = Resampled(*src, size.first, size.second, f);
      ASSERT_EQ(out.PixelFormat(), format);
      EXPECT_LE(MaxDiff(out, ch, RefKernel(*src, size.first, size.second, f, ch)), 1)
          << PixelFormatName(format) << " " << size.first << "x" << size.second;
    }
  }
}

TEST_P(ResampleKernels, SameBytesWithOneAndFourThreadsAndFastOrPlainPasses) {
  TThreadSettings restore;
  PgGlobalSettings().ImageProcThreadsMinSize = 1000;
  const auto src = RandomBitmap(301, 211, pg24RGB, 32);
  PgGlobalSettings().ImageProcMaxThreads = 1;
  const TPgBitmap one = Resampled(*src, 150, 300, GetParam());
  PgGlobalSettings().ImageProcMaxThreads = 4;
  const TPgBitmap four = Resampled(*src, 150, 300, GetParam());
  EXPECT_TRUE(SamePixels(one, four));
  TPgBitmap plain(150, 300, pg24RGB);
  {
    // The inner block ends the life of the row holder before the bitmap is compared. The pass is
    // called directly because the choice of plain passes, its last argument, is not offered by
    // PgResampleInto. Since plain is compared with the one-thread result, which equals the
    // four-thread one, all three agree.
    ops::TPgHeldRows rows(plain);
    ops::ResampleKernel8(ops::TPgSourceRows(*src, pg24RGB), 3, rows.Rows(), 150, 300, *ops::KernelOf(GetParam()), 1,
                         nullptr, false);
  }
  EXPECT_TRUE(SamePixels(one, plain));
}

/// Threads of this process now.
int LiveThreads() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

// Every thread a resample starts comes from the parallel-for, bounded by
// the process's thread count (--threads, PG_THREADS) as well as by the
// settings' ImageProcMaxThreads: counted as started, and as alive while the
// caller reports progress.
TEST(ResampleThreads, TheThreadCountBoundsTheThreadsStarted) {
  TThreadSettings restore;
  PgGlobalSettings().ImageProcThreadsMinSize = 1000;
  // Set above both counts tried below, so that the process's thread count is the tighter of the
  // two limits.
  PgGlobalSettings().ImageProcMaxThreads = 8;
  const auto src = RandomBitmap(1200, 1600, pg24RGB, 35);
  // A thread started and ended first, so that a thread the runtime starts
  // once along with the first (a sanitizer's) is there before the count.
  PgParallelFor(2, 2, [](int64_t) {});
  for (int threads : {1, 3}) {
    PgSetThreadCount(threads);
    // Both starting values are read after the count is set and right before the resample, so
    // threads started or still alive from earlier work are not charged to it.
    const int64_t before = PgThreadsStarted();
    const int alone = LiveThreads();
    int most = alone;
    // Threads that have ended by the time the call returns can no longer be counted, so the live
    // count is sampled from the progress callback while the work is under way.
    TProgressRec progress([&](void*, int) { most = std::max(most, LiveThreads()); }, nullptr, nullptr);
    TPgBitmap out;
    ASSERT_TRUE(PgResampleInto(*src, out, 600, 2000, rfLanczos3, &progress));
    // The caller's own thread counts as one of the allowed ones: with 3 at most 2 may be added,
    // with 1 none.
    EXPECT_LE(most - alone, threads - 1) << threads;
    const int64_t started = PgThreadsStarted() - before;
    EXPECT_LE(started, threads - 1) << threads;
    // Without a lower bound the test would also pass if the image were never split, and the limits
    // above would prove nothing.
    if (threads > 1) {
      EXPECT_GT(started, 0);
    }
  }
  // The restore object does not cover this count, so it is put to 0 here for the tests that
  // follow.
  PgSetThreadCount(0);
}

// The checks run in a child process, where failed expectations would not be recorded in the
// parent. They are therefore folded into the exit code: 0 only if the resample succeeded, no
// thread was started or seen alive, and the count reads 1.
TEST(ResampleThreads, PgThreadsOneStartsNoThread) {
  // This style runs the test binary again for the child instead of only forking, so a thread count
  // the parent has already read is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, which reads PG_THREADS at its first look.
  EXPECT_EXIT(
      {
        ::setenv("PG_THREADS", "1", 1);
        PgGlobalSettings().ImageProcThreadsMinSize = 1000;
        const auto src = RandomBitmap(1200, 1600, pg24RGB, 36);
        const int64_t before = PgThreadsStarted();
        const int alone = LiveThreads();
        int most = alone;
        TProgressRec progress([&](void*, int) { most = std::max(most, LiveThreads()); }, nullptr, nullptr);
        TPgBitmap out;
        const bool ok = PgResampleInto(*src, out, 600, 2000, rfLanczos3, &progress);
        std::_Exit(ok && PgThreadsStarted() == before && most == alone && PgThreadCount() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A source whose row 300 cannot be read.
class TUnreadableRow : public TPgBitmap {
 public:
  // Off at first so that Allocate can set up the bitmap; the test switches it on just before
  // resampling.
  bool Broken = false;
  uint8_t* GetScanline(int Row) const override {
    if (Broken && Row == 300) throw EPgException("row 300 cannot be read");
    return TPgBitmap::GetScanline(Row);
  }
};

// An exception that leaves a thread's function would end the process, so a failure in a worker has
// to be carried to the caller. The type and the text must both survive, with one thread and with
// four, and the target must be left empty instead of partly filled.
TEST(ResampleThreads, AFailingRowComesBackAsItsOwnErrorOnAnyThreadCount) {
  TThreadSettings restore;
  PgGlobalSettings().ImageProcThreadsMinSize = 1000;
  PgGlobalSettings().ImageProcMaxThreads = 4;
  TUnreadableRow src;
  ASSERT_TRUE(src.Allocate(400, 640, pg24RGB, 0));
  src.Broken = true;
  for (int threads : {1, 4}) {
    PgSetThreadCount(threads);
    TPgBitmap out;
    try {
      PgResampleInto(src, out, 200, 320, rfLanczos3);
      // Reached only if nothing was thrown.
      ADD_FAILURE() << "no error on " << threads;
    } catch (const EPgException& e) {
      EXPECT_STREQ(e.what(), "row 300 cannot be read");
    }
    EXPECT_TRUE(out.IsEmpty());
  }
  PgSetThreadCount(0);
}

// Each filter listed must have a kernel, because the tests dereference KernelOf without a check.
INSTANTIATE_TEST_SUITE_P(Filters, ResampleKernels,
                         ::testing::Values(rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell,
                                           rfNearest, rfLinear));

TEST(ResampleKernelPasses, FastFormsGiveThePlainBytesForAnyWeights) {
  std::mt19937 rng(33);
  ops::TPgContribs c;
  c.SrcLen = 41;
  c.DstLen = 29;
  for (int i = 0; i < c.DstLen; ++i) {
    // Starts are even, from 0 to 18, and lengths even, from 2 to 20, so the weights can be taken
    // two at a time.
    const int start = int(rng() % 20) & ~1, len = 2 + 2 * int(rng() % 10);
    c.Start.push_back(start);
    c.Len.push_back(std::min(len, (c.SrcLen - start + 1) & ~1));
    // The offset is where this position's weights begin in the shared list, so it must be stored
    // before they are appended. If the first run has 6 weights, the second starts at 6.
    c.Offset.push_back(int32_t(c.Weight.size()));
    int sum = 0;
    for (int k = 0; k < c.Len.back(); ++k) {
      const bool past = start + k >= c.SrcLen;
      // Weights run from -200 to 499. The negative ones drive sums below 0 and above 255, so the
      // two forms must also agree on clamping.
      c.Weight.push_back(past ? 0 : int16_t(int(rng() % 700) - 200));
      sum += c.Weight.back();
    }
    // The same rule as in Apply: a sum of 0 is replaced by 256.
    c.Divisor.push_back(sum == 0 ? 256 : sum);
  }
  // Needs the finished starts, lengths and weights, so it comes after the loop and before the
  // first filter call.
  ops::LayOutPairs(c);
  std::vector<uint8_t> src(3 * 41);
  for (auto& v : src) v = uint8_t(rng());
  std::vector<uint8_t> fast(3 * 29 + 1), plain(3 * 29 + 1);
  ops::TPgFilterScratch scratch;
  ops::FilterRow8(src.data(), fast.data(), 3, c, scratch, true);
  ops::FilterRow8(src.data(), plain.data(), 3, c, scratch, false);
  // The buffers are one byte longer than the 87 bytes of result, and that last byte is left out of
  // the comparison.
  EXPECT_TRUE(std::equal(fast.begin(), fast.end() - 1, plain.begin()));
  // Columns: 41 rows of 37 bytes (two 16-byte blocks and a tail).
  std::vector<std::vector<uint8_t>> rows(41, std::vector<uint8_t>(37));
  // The pointers refer to storage inside rows, which has its full size already and must not be
  // resized while they are in use.
  std::vector<const uint8_t*> ptrs;
  for (auto& r : rows) {
    for (auto& v : r) v = uint8_t(rng());
    ptrs.push_back(r.data());
  }
  // The same table now serves the other direction: y picks the result row, and the source indices
  // name rows instead of pixels.
  for (int y = 0; y < c.DstLen; ++y) {
    std::vector<uint8_t> a(37), b(37);
    ops::FilterColumn8(ptrs.data(), 37, y, c, a.data(), true);
    ops::FilterColumn8(ptrs.data(), 37, y, c, b.data(), false);
    EXPECT_EQ(a, b) << y;
  }
}

// The scale here is 1 / 2999, so in the reference even a kernel value of 1 would become 256 / 2999
// = 0.085 and round to 0. No taps would remain and Apply would return 0, black. The test therefore
// asks for a brightness of at least 254 instead of using the reference.
TEST(ResampleKernels, StrongReductionKeepsTheImageBright) {
  TPgBitmap white(3000, 3000, pg8g, 255);
  const TPgBitmap out = Resampled(white, 2, 2, rfLanczos3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_GE(out.Pixels_pg8(x, y), 254);
}

TEST(ResampleKernels, SixteenBitGrayKeepsItsFormat) {
  const auto src = RandomBitmap(30, 20, pg16g, 34);
  const TPgBitmap out = Resampled(*src, 15, 40, rfMitchell);
  ASSERT_EQ(out.PixelFormat(), pg16g);
  // The two passes of RefKernel again, but with the 16-bit limit at both clamps. The row pass is
  // recomputed for every tap instead of buffered, which is affordable at this size. One level of
  // tolerance here is one of 65535.
  const TRefContribs cx = RefContribs(30, 15, rfMitchell), cy = RefContribs(20, 40, rfMitchell);
  const int diff = MaxDiff(out, 1, [&](int x, int y, int) {
    return std::floor(std::clamp(Apply(cy.Taps[size_t(y)], [&](int r) {
      return std::clamp(Apply(cx.Taps[size_t(x)], [&](int j) { return SampleAt(*src, j, r, 0, 1); }), 0.0, 65535.0);
    }), 0.0, 65535.0));
  });
  EXPECT_LE(diff, 1);
}

// --- dedicated interpolations -----------------------------------------------------------

double KeysWeight(double z) {
  const double a = -0.5;
  z = std::fabs(z);
  if (z <= 1) return ((a + 2) * z - (a + 3)) * z * z + 1;
  if (z < 2) return ((a * z - 5 * a) * z + 8 * a) * z - 4 * a;
  return 0;
}

TEST(ResampleInterpolation, BilinearBicubicAndFastLinearMatchTheirFormulas) {
  for (const TPgPixelFormat f : {pg24RGB, pg8g, pg48RGB, pg16g, pg32RGB}) {
    const int ch = kPixelFormatChannels[f] == 4 ? 4 : kPixelFormatChannels[f];
    // Only the bicubic check needs this limit: its negative weights can overshoot the sample
    // range, while a bilinear mix stays between its four samples.
    const double maxv = (f == pg48RGB || f == pg16g) ? 65535 : 255;
    const auto src = RandomBitmap(23, 17, f, 41);
    for (const auto& size : {std::pair{11, 30}, std::pair{50, 9}}) {
      const int w = size.first, h = size.second;
      // Maps pixel centres to pixel centres. From 23 to 11, pixel 0 lies at 0.5 * 23 / 11 - 0.5 =
      // 0.545. From 23 to 50 it would lie at -0.27 and is clamped to 0, so the border sample is
      // held.
      auto centre = [](int x, int n, int m) { return std::clamp((x + 0.5) * n / m - 0.5, 0.0, n - 1.0); };
      const TPgBitmap bl = Resampled(*src, w, h, rfBilinear);
      EXPECT_LE(MaxDiff(bl, ch, [&](int x, int y, int k) {
                  const double u = centre(x, 23, w), v = centre(y, 17, h);
                  // At the last sample there is no right or lower neighbour. The index is held
                  // there, and the fraction is 0, so the neighbour carries no weight.
                  const int x0 = int(u), y0 = int(v), x1 = std::min(x0 + 1, 22), y1 = std::min(y0 + 1, 16);
                  const double fx = u - x0, fy = v - y0;
                  return std::nearbyint(
                      (SampleAt(*src, x0, y0, k, ch) * (1 - fx) + SampleAt(*src, x1, y0, k, ch) * fx) * (1 - fy) +
                      (SampleAt(*src, x0, y1, k, ch) * (1 - fx) + SampleAt(*src, x1, y1, k, ch) * fx) * fy);
                }),
                1)
          << PixelFormatName(f);
      const TPgBitmap bc = Resampled(*src, w, h, rfBicubic);
      EXPECT_LE(MaxDiff(bc, ch, [&](int x, int y, int k) {
                  const double u = centre(x, 23, w), v = centre(y, 17, h);
                  const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
                  double acc = 0;
                  // Four by four samples around the position. Distances use the unclamped index
                  // and only the read is clamped, so the border sample is repeated with the
                  // weights of the places it stands in for.
                  for (int j = -1; j <= 2; ++j)
                    for (int i = -1; i <= 2; ++i)
                      acc += KeysWeight(u - (x0 + i)) * KeysWeight(v - (y0 + j)) *
                             SampleAt(*src, std::clamp(x0 + i, 0, 22), std::clamp(y0 + j, 0, 16), k, ch);
                  return std::clamp(std::nearbyint(acc), 0.0, maxv);
                }),
                1)
          << PixelFormatName(f);
      if (f != pg24RGB && f != pg8g) continue;
      const TPgBitmap fl = Resampled(*src, w, h, rfFastLinear);
      EXPECT_LE(MaxDiff(fl, ch, [&](int x, int y, int k) {
                  // This filter maps end to end, not centre to centre: from 23 to 11, pixel 5
                  // reads at 11 and pixel 10 at 22. The formula needs w and h above 1.
                  const double u = x * 22.0 / (w - 1), v = y * 16.0 / (h - 1);
                  const int x0 = int(u), y0 = int(v), x1 = std::min(x0 + 1, 22), y1 = std::min(y0 + 1, 16);
                  const double fx = u - x0, fy = v - y0;
                  return std::nearbyint(
                      (SampleAt(*src, x0, y0, k, ch) * (1 - fx) + SampleAt(*src, x1, y0, k, ch) * fx) * (1 - fy) +
                      (SampleAt(*src, x0, y1, k, ch) * (1 - fx) + SampleAt(*src, x1, y1, k, ch) * fx) * fy);
                }),
                1)
          << PixelFormatName(f);
    }
  }
}

// --- formats, projections, filters mapped, alpha ------------------------------------------

struct TFormatCase {
  TPgPixelFormat From;
  TResampleFilter Filter;
  TPgPixelFormat To;
};

class ResampleResultFormat : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(ResampleResultFormat, FollowsTheFilter) {
  const TFormatCase c = GetParam();
  const auto src = RandomBitmap(20, 10, c.From, 51);
  const TPgBitmap out = Resampled(*src, 13, 7, c.Filter);
  EXPECT_EQ(out.PixelFormat(), c.To);
  EXPECT_EQ(out.Width(), 13);
}

// Filters that copy pixels keep the format. Mixing palette indices would give unrelated colours,
// and one bit cannot hold a mean, so the smoothing filters turn pg8p and pg1g into pg24RGB. The
// kernel filters keep pg8g and pg16g but bring pg48RGB down to pg24RGB, while bicubic keeps it.
// The projections end in pg1g.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleResultFormat,
    ::testing::Values(TFormatCase{pg8p, rfNone, pg8p}, TFormatCase{pg8p, rfLanczos3, pg24RGB},
                      TFormatCase{pg1g, rfNone, pg1g}, TFormatCase{pg1g, rfProjectBW, pg1g},
                      TFormatCase{pg1g, rfTriangle, pg24RGB}, TFormatCase{pg1g, rfBicubic, pg24RGB},
                      TFormatCase{pg1g, rfWICLinear, pg24RGB}, TFormatCase{pg1g, rfWICNearestNeighbor, pg1g},
                      TFormatCase{pg24RGB, rfProjectWB, pg1g}, TFormatCase{pg8g, rfLanczos3, pg8g},
                      TFormatCase{pg16g, rfBell, pg16g}, TFormatCase{pg8g, rfFastLinear, pg8g},
                      TFormatCase{pg48RGB, rfBicubic, pg48RGB}, TFormatCase{pg48RGB, rfHermite, pg24RGB},
                      TFormatCase{pgCMYK, rfBilinear, pg24RGB}, TFormatCase{pg32f, rfFastLinear, pg24RGB},
                      TFormatCase{pg32RGB, rfBilinear, pg32RGB}, TFormatCase{pg32RGB, rfMitchell, pg24RGB}));

TEST(ResampleFilters, PlatformScalersRunTheMatchingBuiltInMethod) {
  const std::pair<TResampleFilter, TResampleFilter> table[] = {{rfWICNearestNeighbor, rfNone},
                                                               {rfWICLinear, rfBilinear},
                                                               {rfWICCubic, rfBicubic},
                                                               {rfWICFant, rfBilinear},
                                                               {rfWICCubicHQ, rfBicubic}};
  const auto src = RandomBitmap(31, 19, pg24RGB, 52);
  for (const auto& [platform, builtin] : table) {
    EXPECT_EQ(PgEffectiveFilter(platform), builtin);
    EXPECT_TRUE(SamePixels(Resampled(*src, 17, 40, platform), Resampled(*src, 17, 40, builtin)));
  }
  // A value outside the enumeration falls back to rfNone.
  EXPECT_EQ(PgEffectiveFilter(TResampleFilter(77)), rfNone);
}

TEST(ResampleProjection, ThinLinesOfTheWinningColourSurvive) {
  for (const bool bits : {true, false}) {
    for (const bool blackWins : {true, false}) {
      const TPgPixelFormat f = bits ? pg1g : pg24RGB;
      // The background is the losing colour, so each winning pixel in the result must come from
      // one of the two lines.
      TPgBitmap src(400, 400, f, blackWins ? 0xFFFFFF : 0);
      for (int i = 0; i < 400; ++i) {
        src.SetPixels(i, 201, blackWins ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
        src.SetPixels(37, i, blackWins ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
      }
      const TPgBitmap out = Resampled(src, 100, 100, blackWins ? rfProjectBW : rfProjectWB);
      ASSERT_EQ(out.PixelFormat(), pg1g);
      int row = 0, col = 0, other = 0;
      for (int i = 0; i < 100; ++i) {
        // A set bit is white. When black wins, a black pixel gives false != true and counts; when
        // white wins, a white one gives true != false. So each sum counts pixels of the winning
        // colour.
        row += out.Pixels_pg1g(i, 51) != blackWins;
        col += out.Pixels_pg1g(10, i) != blackWins;  // column 37 lies in 36..40, result column 10
        // Row 80 is away from the horizontal line, so only the crossing with the vertical one is
        // skipped.
        other += out.Pixels_pg1g(i, 80) != blackWins && i != 10;
      }
      EXPECT_EQ(row, 100);
      EXPECT_EQ(col, 100);
      EXPECT_EQ(other, 0);
    }
  }
}

// The plane is split into a 0 half and a 255 half, and the checked pixels lie at the outer edges,
// out of reach of the step even for the widest kernel used. That way one exact expectation fits
// every filter. With rfProjectBW the image itself becomes one bit, but the plane must stay gray.
TEST(ResampleAlpha, PlaneIsScaledAlongsideAndStaysGray) {
  for (const TResampleFilter f : {rfNone, rfLanczos3, rfBilinear, rfProjectBW, rfFastLinear}) {
    TPgBitmap b(40, 30, pg24RGB, 0);
    TPgBitmap* a = b.AlphaChannel();
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) a->SetPixels_pg8(x, y, x < 20 ? 0 : 255);
    b.Resample(20, 60, f);
    ASSERT_NE(b.AlphaChannelOpt(), nullptr);
    const TPgBitmap& p = *b.AlphaChannelOpt();
    EXPECT_EQ(p.PixelFormat(), pg8g);
    EXPECT_EQ(p.Width(), 20);
    EXPECT_EQ(p.Height(), 60);
    EXPECT_EQ(p.Pixels_pg8(0, 30), 0) << f;
    EXPECT_EQ(p.Pixels_pg8(19, 30), 255) << f;
  }
}

// A source of one pixel is where (m - 1) / (n - 1) would divide by zero and where every neighbour
// lies outside the image.
TEST(ResampleEdges, OnePixelSourceFillsTheResult) {
  TPgBitmap one(1, 1, TRGB{10, 20, 30});
  for (const TResampleFilter f : {rfNone, rfLanczos3, rfBilinear, rfBicubic, rfFastLinear, rfHermite}) {
    const TPgBitmap out = Resampled(one, 5, 4, f);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(out.Pixels_pg24RGB(x, y), (TRGB{10, 20, 30})) << f;
  }
}

TEST(ResampleEdges, BitmapResampleHonoursShrinkOnlyAndKeepsTheResolution) {
  auto b = RandomBitmap(80, 60, pg24RGB, 53);
  b->Params().SetDpi(150);
  // The height would shrink but the width would grow from 80 to 100, and that is enough for the
  // shrink-only flag to leave the width alone.
  b->Resample(100, 50, rfLanczos3, true);
  EXPECT_EQ(b->Width(), 80);
  b->Resample(40, 30, rfLanczos3, true);
  EXPECT_EQ(b->Width(), 40);
  EXPECT_EQ(b->Height(), 30);
  EXPECT_EQ(b->Params().DpiX(), 150);
}

TEST(ResampleEdges, ResultsKeepTheImagesKindOfStorage) {
  TPgBitmap b;
  b.SetLocation(pgTBitmap);
  ASSERT_TRUE(b.Allocate(60, 40, pg24RGB));
  b.Resample(30, 20, rfLanczos3);
  EXPECT_EQ(b.Location(), pgTBitmap);
  b.Rotate(30, pgrBilinear, 0);
  EXPECT_EQ(b.Location(), pgTBitmap);
  EXPECT_FALSE(b.IsEmpty());
}

// --- the processor -----------------------------------------------------------------------

TEST(ImageProcResample, ScalesNotifiesAndReportsOnTheCallersThread) {
  TThreadSettings restore;
  PgGlobalSettings().ImageProcThreadsMinSize = 1000;
  PgGlobalSettings().ImageProcMaxThreads = 4;
  auto img = RandomBitmap(640, 480, pg24RGB, 61);
  TPgImageProc proc(img.get());
  const auto caller = std::this_thread::get_id();
  std::vector<int> seen;
  int finished = 0;
  proc.OnProgress = [&](void*, int p) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(proc.ProgressTask(), pgtResampling);
    // The vector needs no lock as long as the callback stays on the calling thread, which is what
    // the first check in it confirms.
    seen.push_back(p);
  };
  proc.OnFinishWork = [&](void*) { ++finished; };
  proc.Resample(-1, 300, rfLanczos3);
  EXPECT_EQ(img->Width(), 400);
  EXPECT_EQ(img->Height(), 300);
  ASSERT_FALSE(seen.empty());
  // Strictly rising: a percentage may be skipped but not repeated, and the last one must be
  // exactly 100.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(proc.ProgressTask(), pgtUnknown);
}

TEST(ImageProcResample, CurrentSizeAndEmptyImagesChangeAndReportNothing) {
  auto img = RandomBitmap(64, 32, pg8g, 62);
  // Cleared after the image has been filled, so that a set flag at the end can only come from the
  // calls below.
  img->Modified = false;
  TPgImageProc proc(img.get());
  int calls = 0;
  proc.OnProgress = [&](void*, int) { ++calls; };
  proc.OnFinishWork = [&](void*) { ++calls; };
  // The height of 0 keeps 32, so the request equals the current size. A scale of 0.0 is likewise
  // ignored.
  proc.Resample(64, 0, rfLanczos3);
  proc.Resample(0, 0);
  proc.Resample(0.0);
  TPgImageProc empty;
  empty.Resample(100, 100);
  EXPECT_FALSE(img->Modified);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(empty.PgBitmap().IsEmpty());
}

TEST(ImageProcResample, ScaleByRoundsAndNeverAsksForZero) {
  auto img = RandomBitmap(801, 600, pg24RGB, 63);
  TPgImageProc proc(img.get());
  proc.Resample(0.5, rfTriangle);
  EXPECT_EQ(img->Width(), 400);  // Round(400.5) to even
  EXPECT_EQ(img->Height(), 300);
  // 400 * 0.0001 = 0.04 would round to 0, so each side is held at 1.
  proc.Resample(0.0001, rfNone);
  EXPECT_EQ(img->Width(), 1);
  EXPECT_EQ(img->Height(), 1);
}

TEST(ImageProcResample, ResampleToLeavesTheSourceAlone) {
  const auto img = RandomBitmap(100, 80, pg8p, 64);
  TPgBitmap copy(*img);
  TPgImageProc proc(&copy);
  TPgBitmap target;
  // The height follows the width: 80 * 50 / 100 = 40. The processor works on a copy, so that its
  // image can be compared with the untouched original afterwards.
  proc.ResampleTo(target, 50, -1, rfNone, false);
  EXPECT_TRUE(SamePixels(copy, *img));
  EXPECT_EQ(target.Width(), 50);
  EXPECT_EQ(target.Height(), 40);
  EXPECT_EQ(target.PixelFormat(), pg8p);
  EXPECT_EQ(target.Palette(9), img->Palette(9));
}

TEST(ImageProcThreshold, ConvertsToOneBitAndReturnsTheThreshold) {
  TPgBitmap img(256, 2, pg8g);
  for (int x = 0; x < 256; ++x) img.SetPixels_pg8(x, 0, uint8_t(x)), img.SetPixels_pg8(x, 1, uint8_t(x));
  TPgImageProc proc(&img);
  EXPECT_EQ(proc.ConvertToBWThreshold(100), 100);
  ASSERT_EQ(img.PixelFormat(), pg1g);
  // The threshold itself belongs to the white side: 99 gives a clear bit and 100 a set one.
  EXPECT_FALSE(img.Pixels_pg1g(99, 0));
  EXPECT_TRUE(img.Pixels_pg1g(100, 1));
}

}  // namespace
