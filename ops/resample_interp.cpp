// The dedicated interpolations of the resampling (fast linear, bilinear,
// bicubic) on 8- and 16-bit samples. Per-column positions and weights are
// computed once per image; rows are blended with integer arithmetic.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/rounding.h"
#include "ops/imageproc_rows.h"
#include "ops/resample_passes.h"

namespace pg::ops {

namespace {

/// Linear taps of one axis: result position x blends I0[x] and I1[x] with
/// weight W[x] (of Scale) on I1.
struct TLinearAxis {
  std::vector<int32_t> I0, I1, W;
  int Scale = 256;
};

TLinearAxis FastLinearAxis(int SrcLen, int DstLen) {
  TLinearAxis a;
  a.Scale = 256;
  const int64_t step = DstLen > 1 ? (int64_t(SrcLen - 1) << 16) / (DstLen - 1) : 0;
  for (int x = 0; x < DstLen; ++x) {
    const int64_t pos = x * step;
    const int i0 = int(std::min<int64_t>(pos >> 16, SrcLen - 1));
    a.I0.push_back(i0);
    a.I1.push_back(std::min(i0 + 1, SrcLen - 1));
    a.W.push_back(int32_t(((pos & 0xFFFF) + 128) >> 8));  // the fraction rounded to 0..256
  }
  return a;
}

double CentreOf(int x, int SrcLen, int DstLen) {
  return std::clamp((x + 0.5) * SrcLen / DstLen - 0.5, 0.0, double(SrcLen - 1));
}

/// Weight bits of the bilinear and bicubic routines: enough for 8-bit
/// samples at 11 and 12 bits; 16-bit samples get 16.
int WeightBits(int SampleBytes, int Bits8) { return SampleBytes == 2 ? 16 : Bits8; }

TLinearAxis BilinearAxis(int SrcLen, int DstLen, int Bits) {
  TLinearAxis a;
  a.Scale = 1 << Bits;
  for (int x = 0; x < DstLen; ++x) {
    const double u = CentreOf(x, SrcLen, DstLen);
    const int i0 = int(std::floor(u));
    a.I0.push_back(i0);
    a.I1.push_back(std::min(i0 + 1, SrcLen - 1));
    a.W.push_back(int32_t(PgRoundEven((u - i0) * a.Scale)));
  }
  return a;
}

template <typename T>
inline int64_t Sample(const uint8_t* row, int64_t index) {
  T v;
  std::memcpy(&v, row + index * int64_t(sizeof(T)), sizeof(T));
  return v;
}

template <typename T>
inline void Store(uint8_t* row, int64_t index, int64_t v) {
  const T t = T(v);
  std::memcpy(row + index * int64_t(sizeof(T)), &t, sizeof(T));
}

template <typename T>
void LinearAll(const TPgSourceRows& src, int ch, uint8_t* const* dst, int w, int h, bool fast, TProgressRec* prog) {
  const int bits = WeightBits(int(sizeof(T)), 11);
  const TLinearAxis ax = fast ? FastLinearAxis(src.Width(), w) : BilinearAxis(src.Width(), w, bits);
  const TLinearAxis ay = fast ? FastLinearAxis(src.Height(), h) : BilinearAxis(src.Height(), h, bits);
  const int64_t s = ax.Scale, s2 = s * s;
  std::vector<uint8_t> b0(src.RowBytes()), b1(src.RowBytes());
  if (prog) prog->Begin(h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = src.Row(ay.I0[size_t(y)], b0.data());
    const uint8_t* r1 = src.Row(ay.I1[size_t(y)], b1.data());
    const int64_t wy = ay.W[size_t(y)];
    for (int x = 0; x < w; ++x) {
      const int64_t i0 = int64_t(ax.I0[size_t(x)]) * ch, i1 = int64_t(ax.I1[size_t(x)]) * ch;
      const int64_t wx = ax.W[size_t(x)];
      for (int k = 0; k < ch; ++k) {
        const int64_t top = Sample<T>(r0, i0 + k) * (s - wx) + Sample<T>(r0, i1 + k) * wx;
        const int64_t bottom = Sample<T>(r1, i0 + k) * (s - wx) + Sample<T>(r1, i1 + k) * wx;
        Store<T>(dst[y], int64_t(x) * ch + k, (top * (s - wy) + bottom * wy + s2 / 2) / s2);
      }
    }
    if (prog) prog->Step();
  }
}

/// Cubic taps of one axis: four clamped source indices and fixed-point
/// weights of Bits bits that sum to exactly 1 << Bits.
struct TCubicAxis {
  std::vector<std::array<int32_t, 4>> I, W;
};

TCubicAxis CubicAxis(int SrcLen, int DstLen, int Bits) {
  TCubicAxis a;
  const int one = 1 << Bits;
  constexpr double A = -0.5;
  for (int x = 0; x < DstLen; ++x) {
    const double u = CentreOf(x, SrcLen, DstLen);
    const int i0 = int(std::floor(u));
    const double t = u - i0;
    const double d[4] = {1 + t, t, 1 - t, 2 - t};
    std::array<int32_t, 4> idx{}, wt{};
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
      const double z = d[k];
      const double f = z <= 1 ? ((A + 2) * z - (A + 3)) * z * z + 1 : ((A * z - 5 * A) * z + 8 * A) * z - 4 * A;
      idx[size_t(k)] = std::clamp(i0 - 1 + k, 0, SrcLen - 1);
      wt[size_t(k)] = int32_t(PgRoundEven(f * one));
      sum += wt[size_t(k)];
    }
    wt[1] += one - sum;  // the rounding remainder goes to the nearer centre tap
    a.I.push_back(idx);
    a.W.push_back(wt);
  }
  return a;
}

template <typename T>
void CubicAll(const TPgSourceRows& src, int ch, uint8_t* const* dst, int w, int h, TProgressRec* prog) {
  const int bits = WeightBits(int(sizeof(T)), 12);
  const TCubicAxis ax = CubicAxis(src.Width(), w, bits), ay = CubicAxis(src.Height(), h, bits);
  const int64_t maxv = (int64_t(1) << (8 * sizeof(T))) - 1;
  const size_t lanes = size_t(w) * size_t(ch);
  // The horizontally filtered source rows most recently used (4 cover a row).
  std::array<std::vector<int64_t>, 4> cache;
  std::array<int, 4> tag = {-1, -1, -1, -1};
  for (auto& c : cache) c.resize(lanes);
  std::vector<uint8_t> buf(src.RowBytes());
  auto filtered = [&](int r) -> const int64_t* {
    const size_t slot = size_t(r & 3);
    if (tag[slot] == r) return cache[slot].data();
    const uint8_t* row = src.Row(r, buf.data());
    int64_t* out = cache[slot].data();
    for (int x = 0; x < w; ++x) {
      const auto& I = ax.I[size_t(x)];
      const auto& W = ax.W[size_t(x)];
      for (int k = 0; k < ch; ++k) {
        int64_t acc = 0;
        for (int t = 0; t < 4; ++t) acc += W[size_t(t)] * Sample<T>(row, int64_t(I[size_t(t)]) * ch + k);
        out[size_t(x) * size_t(ch) + size_t(k)] = acc;
      }
    }
    tag[slot] = r;
    return out;
  };
  if (prog) prog->Begin(h);
  for (int y = 0; y < h; ++y) {
    const auto& I = ay.I[size_t(y)];
    const auto& W = ay.W[size_t(y)];
    // Distinct rows map to distinct slots only when they are consecutive;
    // clamped taps repeat a row, which the tag check serves from the cache.
    const int64_t* rows[4];
    for (int t = 0; t < 4; ++t) rows[t] = filtered(I[size_t(t)]);
    for (size_t i = 0; i < lanes; ++i) {
      int64_t acc = 0;
      for (int t = 0; t < 4; ++t) acc += int64_t(W[size_t(t)]) * rows[t][i];
      Store<T>(dst[y], int64_t(i), std::clamp<int64_t>((acc + (int64_t(1) << (2 * bits - 1))) >> (2 * bits), 0, maxv));
    }
    if (prog) prog->Step();
  }
}

}  // namespace

void ResampleInterp(const TPgSourceRows& Src, int Channels, int SampleBytes, uint8_t* const* Dst, int DstW,
                    int DstH, TPgInterp Kind, TProgressRec* Progress) {
  const bool wide = SampleBytes == 2;
  switch (Kind) {
    case TPgInterp::FastLinear:
    case TPgInterp::Bilinear: {
      const bool fast = Kind == TPgInterp::FastLinear;
      if (wide) LinearAll<uint16_t>(Src, Channels, Dst, DstW, DstH, fast, Progress);
      else LinearAll<uint8_t>(Src, Channels, Dst, DstW, DstH, fast, Progress);
      break;
    }
    case TPgInterp::Bicubic:
      if (wide) CubicAll<uint16_t>(Src, Channels, Dst, DstW, DstH, Progress);
      else CubicAll<uint8_t>(Src, Channels, Dst, DstW, DstH, Progress);
      break;
  }
}

}  // namespace pg::ops
