// Kernels, contribution windows and the two passes of the separable filtered
// resampling. Both passes are integer multiply-adds over precomputed 8-bit
// fixed-point weights; the SSE2 forms pair two taps per pmaddwd and divide by
// the weight sum through a float reciprocal that is exact in the range where
// it is used (see Quotient4).
#include "ops/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/rounding.h"
#include "ops/imageproc_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define PG_RESAMPLE_SSE2 1
#endif

namespace pg::ops {

namespace {

double Sinc(double x) {
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double Triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}
double Hermite(double x) {
  x = std::fabs(x);
  return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}
double Bell(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0;
}
double BSpline(double x) {
  x = std::fabs(x);
  if (x < 1) return x * x * x / 2 - x * x + 2.0 / 3.0;
  if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
  return 0;
}
double Lanczos3(double x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0; }
double Mitchell(double x) {
  x = std::fabs(x);
  if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3.0) / 6;
  if (x < 2) return (-7.0 / 3.0 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3.0) / 6;
  return 0;
}
double Box(double x) { return (x > -0.5 && x <= 0.5) ? 1 : 0; }
double Linear(double x) {
  if (x >= -1 && x < 0) return 1 + x;
  if (x >= 0 && x < 1) return 1 - x;
  return 0;
}

// Indexed by the filter's ordinal, rfTriangle (1) .. rfLinear (8).
constexpr TPgKernel kKernels[] = {
    {Triangle, 1.0}, {Hermite, 1.0}, {Bell, 1.5}, {BSpline, 2.0},
    {Lanczos3, 3.0}, {Mitchell, 2.0}, {Box, 1.0}, {Linear, 1.0},
};
static_assert(rfTriangle == 1 && rfLinear == 8 && std::size(kKernels) == 8);

int Mirror(int64_t j, int n) {
  if (j < 0) j = -j;
  if (j >= n) j = 2 * int64_t(n) - 1 - j;
  return int(std::clamp<int64_t>(j, 0, n - 1));
}

/// Weights of a strong reduction would round to nothing at 8 bits (a 1000:1
/// reduction gives Round(k * 0.256), zero everywhere, and a black result).
/// Past a reduction of 4 they are scaled by a power of two that keeps the
/// kernel's peak at 64..128; the result divides by the weight sum, so the
/// scale cancels. Capped so that 255 x the sum of the weights stays in 32 bits.
double WeightScale(double Scale) {
  if (Scale >= 0.25) return 1;
  double m = 1;
  while (m < 4096 && m * 2 * Scale <= 0.5) m *= 2;
  return m;
}

/// Collects the (mirrored) taps of one result pixel into a dense window.
void AddPixel(TPgContribs& c, const std::vector<std::pair<int, int>>& taps) {
  int lo = c.SrcLen, hi = -1;
  for (const auto& t : taps) {
    lo = std::min(lo, t.first);
    hi = std::max(hi, t.first);
  }
  if (hi < 0) lo = hi = 0;  // no non-zero weight: a window of zeros
  lo &= ~1;                 // even start, even length: taps go in pairs
  int len = hi - lo + 1;
  len += len & 1;
  const size_t off = c.Weight.size();
  c.Weight.resize(off + size_t(len), 0);
  for (const auto& t : taps) {
    int16_t& w = c.Weight[off + size_t(t.first - lo)];
    w = int16_t(std::clamp(int32_t(w) + t.second, -32768, 32767));
  }
  int32_t sum = 0;
  for (int k = 0; k < len; ++k) sum += c.Weight[off + size_t(k)];
  c.Start.push_back(lo);
  c.Len.push_back(len);
  c.Offset.push_back(int32_t(off));
  c.Divisor.push_back(sum == 0 ? 256 : sum);
}

/// The float reciprocal gives the exact truncated quotient for a divisor of
/// 1..8192 and sums below 2^23 (the error of two roundings stays below the
/// 0.5 / d margin that the + 0.5 keeps from the next integer up to 256).
bool FastDivisor(int32_t d) { return d > 0 && d <= 8192; }

}  // namespace

void LayOutPairs(TPgContribs& c) {
  for (int i = 0; i < c.DstLen; ++i) c.MaxPairs = std::max(c.MaxPairs, c.Len[size_t(i)] / 2);
  c.PairWeight.assign(size_t(c.DstLen) * size_t(c.MaxPairs), 0);
  c.Reciprocal.resize(size_t(c.DstLen));
  for (int i = 0; i < c.DstLen; ++i) {
    const int16_t* w = c.Weight.data() + c.Offset[size_t(i)];
    for (int t = 0; t < c.Len[size_t(i)] / 2; ++t)
      c.PairWeight[size_t(i) * size_t(c.MaxPairs) + size_t(t)] =
          int32_t(uint32_t(uint16_t(w[2 * t])) | uint32_t(uint16_t(w[2 * t + 1])) << 16);
    const int32_t d = c.Divisor[size_t(i)];
    c.Reciprocal[size_t(i)] = FastDivisor(d) ? 1.0f / float(d) : 0.0f;
    c.ScratchPairs = std::max(c.ScratchPairs, c.Start[size_t(i)] / 2 + c.MaxPairs);
  }
}

const TPgKernel* KernelOf(TResampleFilter Filter) {
  if (Filter < rfTriangle || Filter > rfLinear) return nullptr;
  return &kKernels[Filter - rfTriangle];
}

TPgContribs BuildContribs(int SrcLen, int DstLen, const TPgKernel& K) {
  TPgContribs c;
  c.SrcLen = SrcLen;
  c.DstLen = DstLen;
  const double s = (SrcLen == 1 || DstLen == 1) ? double(DstLen) / SrcLen : double(DstLen - 1) / (SrcLen - 1);
  const bool shrink = s < 1;
  const double width = shrink ? K.Support / s : K.Support;
  const double scale = shrink ? s * 256 * WeightScale(s) : 256;
  c.Start.reserve(size_t(DstLen));
  std::vector<std::pair<int, int>> taps;
  for (int i = 0; i < DstLen; ++i) {
    const double centre = i / s;
    taps.clear();
    const auto j0 = int64_t(std::floor(centre - width)), j1 = int64_t(std::ceil(centre + width));
    for (int64_t j = j0; j <= j1; ++j) {
      const double x = shrink ? (centre - double(j)) * s : centre - double(j);
      const int w = int(PgRoundEven(K.Fn(x) * scale));
      if (w != 0) taps.emplace_back(Mirror(j, SrcLen), w);
    }
    AddPixel(c, taps);
  }
  LayOutPairs(c);
  return c;
}

// --- plain forms ----------------------------------------------------------------

namespace {

void RowsPlain8(const uint8_t* src, uint8_t* dst, int channels, const TPgContribs& c, int i0, int i1) {
  for (int i = i0; i < i1; ++i) {
    const int start = c.Start[size_t(i)];
    const int n = std::min(c.Len[size_t(i)], c.SrcLen - start);
    const int16_t* w = c.Weight.data() + c.Offset[size_t(i)];
    for (int k = 0; k < channels; ++k) {
      const uint8_t* p = src + size_t(start) * size_t(channels) + size_t(k);
      int64_t sum = 0;
      for (int t = 0; t < n; ++t) sum += int64_t(w[t]) * p[size_t(t) * size_t(channels)];
      dst[size_t(i) * size_t(channels) + size_t(k)] = uint8_t(NormalizeRounded(sum, c.Divisor[size_t(i)], 255));
    }
  }
}

void ColumnPlain8(const uint8_t* const* rows, int x0, int x1, int y, const TPgContribs& c, uint8_t* out) {
  const int start = c.Start[size_t(y)];
  const int n = std::min(c.Len[size_t(y)], c.SrcLen - start);
  const int16_t* w = c.Weight.data() + c.Offset[size_t(y)];
  const int32_t d = c.Divisor[size_t(y)];
  for (int x = x0; x < x1; ++x) {
    int64_t sum = 0;
    for (int t = 0; t < n; ++t) sum += int64_t(w[t]) * rows[start + t][x];
    out[x] = uint8_t(Normalize(sum, d, 255));
  }
}

}  // namespace

#if PG_RESAMPLE_SSE2
namespace {

/// Four sums divided by the divisor (reciprocal Rcp), clamped at 0.
inline __m128i Quotient4(__m128i sum, __m128 rcp) {
  __m128 f = _mm_max_ps(_mm_cvtepi32_ps(sum), _mm_setzero_ps());
  f = _mm_mul_ps(_mm_add_ps(f, _mm_set1_ps(0.5f)), rcp);
  return _mm_cvttps_epi32(f);
}

/// Pairs of neighbouring 24-bit pixels as 16-bit lanes b0 b1 g0 g1 r0 r1 x x,
/// so that one pmaddwd with the weights (w0, w1) gives the three channel sums
/// of two taps. Pair p covers pixels 2p and 2p + 1; a pixel past the row is 0.
void BuildPairs3(const uint8_t* src, int srcLen, __m128i* pairs) {
  const int npairs = (srcLen + 1) / 2;
  const __m128i zero = _mm_setzero_si128();
  int p = 0;
  for (; 6 * p + 8 <= 3 * srcLen; ++p) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 6 * p));
    const __m128i b = _mm_srli_epi64(a, 24);  // the second pixel under the first
    _mm_storeu_si128(pairs + p, _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero));
  }
  for (; p < npairs; ++p) {
    alignas(16) int16_t lane[8] = {};
    for (int k = 0; k < 3; ++k) {
      lane[2 * k] = src[6 * p + k];
      lane[2 * k + 1] = 2 * p + 1 < srcLen ? src[6 * p + 3 + k] : 0;
    }
    std::memcpy(&pairs[p], lane, sizeof(lane));
  }
}

/// One row through windows of NP pairs (NP 0: c.MaxPairs, counted at run
/// time). Two accumulators keep the adds of neighbouring taps independent.
template <int NP>
void RowsFast3T(const uint8_t* src, uint8_t* dst, const TPgContribs& c, const __m128i* pairs) {
  const int n = NP > 0 ? NP : c.MaxPairs;
  const int32_t* weights = c.PairWeight.data();
  for (int i = 0; i < c.DstLen; ++i, weights += n) {
    const float rcp = c.Reciprocal[size_t(i)];
    if (rcp == 0) {
      RowsPlain8(src, dst, 3, c, i, i + 1);
      continue;
    }
    const __m128i* p = pairs + c.Start[size_t(i)] / 2;
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    int t = 0;
    for (; t + 1 < n; t += 2) {
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_loadu_si128(p + t), _mm_set1_epi32(weights[t])));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_loadu_si128(p + t + 1), _mm_set1_epi32(weights[t + 1])));
    }
    if (t < n) acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_loadu_si128(p + t), _mm_set1_epi32(weights[t])));
    const __m128i half = _mm_set1_epi32(c.Divisor[size_t(i)] / 2);  // rounded, as NormalizeRounded
    const __m128i q = Quotient4(_mm_add_epi32(_mm_add_epi32(acc0, acc1), half), _mm_set1_ps(rcp));
    const __m128i q8 = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
    const int32_t word = _mm_cvtsi128_si32(q8);
    std::memcpy(dst + 3 * size_t(i), &word, 4);  // the fourth byte is overwritten next, or lands in the spare byte
  }
}

void RowsFast3(const uint8_t* src, uint8_t* dst, const TPgContribs& c, __m128i* pairs) {
  BuildPairs3(src, c.SrcLen, pairs);
  // Padded windows may reach past the source: those pairs weigh nothing but must be readable.
  for (int p = (c.SrcLen + 1) / 2; p < c.ScratchPairs; ++p) _mm_storeu_si128(pairs + p, _mm_setzero_si128());
  switch (c.MaxPairs) {
    case 1: RowsFast3T<1>(src, dst, c, pairs); break;
    case 2: RowsFast3T<2>(src, dst, c, pairs); break;
    case 3: RowsFast3T<3>(src, dst, c, pairs); break;
    case 4: RowsFast3T<4>(src, dst, c, pairs); break;
    case 5: RowsFast3T<5>(src, dst, c, pairs); break;
    case 6: RowsFast3T<6>(src, dst, c, pairs); break;
    case 7: RowsFast3T<7>(src, dst, c, pairs); break;
    case 8: RowsFast3T<8>(src, dst, c, pairs); break;
    case 10: RowsFast3T<10>(src, dst, c, pairs); break;
    case 13: RowsFast3T<13>(src, dst, c, pairs); break;
    default: RowsFast3T<0>(src, dst, c, pairs); break;
  }
}

void ColumnFast8(const uint8_t* const* rows, int rowBytes, int y, const TPgContribs& c, uint8_t* out) {
  const int start = c.Start[size_t(y)];
  const int n = c.Len[size_t(y)] / 2;
  const int16_t* w = c.Weight.data() + c.Offset[size_t(y)];
  const __m128 rcp = _mm_set1_ps(1.0f / float(c.Divisor[size_t(y)]));
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= rowBytes; x += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int t = 0; t < n; ++t) {
      const int r0 = start + 2 * t;
      // A zero-weight tap past the last row reads the row before it instead.
      const int r1 = r0 + 1 < c.SrcLen ? r0 + 1 : r0;
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r0] + x));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r1] + x));
      int32_t wp;
      std::memcpy(&wp, w + 2 * t, 4);
      const __m128i wv = _mm_set1_epi32(wp);
      const __m128i lo = _mm_unpacklo_epi8(u, v), hi = _mm_unpackhi_epi8(u, v);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wv));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wv));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wv));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wv));
    }
    const __m128i q01 = _mm_packs_epi32(Quotient4(a0, rcp), Quotient4(a1, rcp));
    const __m128i q23 = _mm_packs_epi32(Quotient4(a2, rcp), Quotient4(a3, rcp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q01, q23));
  }
  ColumnPlain8(rows, x, rowBytes, y, c, out);
}

}  // namespace
#endif

bool HaveFastFilters() {
#if PG_RESAMPLE_SSE2
  return true;
#else
  return false;
#endif
}

void FilterRow8(const uint8_t* Src, uint8_t* Dst, int Channels, const TPgContribs& C, TPgFilterScratch& Scratch,
                bool AllowFast) {
#if PG_RESAMPLE_SSE2
  if (AllowFast && Channels == 3) {
    const size_t lanes = size_t(std::max((C.SrcLen + 1) / 2, C.ScratchPairs) + 1) * 8;
    if (Scratch.Pairs.size() < lanes) Scratch.Pairs.resize(lanes);
    RowsFast3(Src, Dst, C, reinterpret_cast<__m128i*>(Scratch.Pairs.data()));
    return;
  }
#else
  (void)AllowFast;
  (void)Scratch;
#endif
  RowsPlain8(Src, Dst, Channels, C, 0, C.DstLen);
}

void FilterColumn8(const uint8_t* const* Rows, int RowBytes, int Y, const TPgContribs& C, uint8_t* Out,
                   bool AllowFast) {
#if PG_RESAMPLE_SSE2
  if (AllowFast && FastDivisor(C.Divisor[size_t(Y)])) {
    ColumnFast8(Rows, RowBytes, Y, C, Out);
    return;
  }
#else
  (void)AllowFast;
#endif
  ColumnPlain8(Rows, 0, RowBytes, Y, C, Out);
}

void FilterRow16(const uint8_t* Src, uint8_t* Dst, const TPgContribs& C) {
  {
    uint8_t* out = Dst;
    for (int i = 0; i < C.DstLen; ++i) {
      const int start = C.Start[size_t(i)];
      const int n = std::min(C.Len[size_t(i)], C.SrcLen - start);
      const int16_t* w = C.Weight.data() + C.Offset[size_t(i)];
      int64_t sum = 0;
      for (int t = 0; t < n; ++t) {
        uint16_t v;
        std::memcpy(&v, Src + 2 * size_t(start + t), 2);
        sum += int64_t(w[t]) * v;
      }
      const auto v = uint16_t(NormalizeRounded(sum, C.Divisor[size_t(i)], 65535));
      std::memcpy(out + 2 * size_t(i), &v, 2);
    }
  }
}

void FilterColumn16(const uint8_t* const* Rows, int RowSamples, int Y, const TPgContribs& C, uint8_t* Out) {
  const int start = C.Start[size_t(Y)];
  const int n = std::min(C.Len[size_t(Y)], C.SrcLen - start);
  const int16_t* w = C.Weight.data() + C.Offset[size_t(Y)];
  for (int x = 0; x < RowSamples; ++x) {
    int64_t sum = 0;
    for (int t = 0; t < n; ++t) {
      uint16_t v;
      std::memcpy(&v, Rows[start + t] + 2 * size_t(x), 2);
      sum += int64_t(w[t]) * v;
    }
    const auto v = uint16_t(Normalize(sum, C.Divisor[size_t(Y)], 65535));
    std::memcpy(Out + 2 * size_t(x), &v, 2);
  }
}

}  // namespace pg::ops
