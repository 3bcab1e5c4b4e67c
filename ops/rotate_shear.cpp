// Rotation by three shears (A. Paeth, "A fast algorithm for general raster
// rotation"): a horizontal shear by tan(a/2), a vertical shear by sin(a) and
// a horizontal shear by tan(a/2) again. Each shear moves whole lines by a
// fractional offset, so a pass is one blend of two neighbours per pixel in
// 12-bit fixed point.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/limits.h"
#include "base/rounding.h"
#include "ops/imageproc_rows.h"
#include "ops/rotate_kernels.h"

namespace pg::ops {

namespace {

bool FitsInt(double v) { return std::isfinite(v) && v >= 1 && v <= double(INT32_MAX); }

template <int N>
void ShearLineT(const uint8_t* src, int64_t sstep, int slen, uint8_t* dst, int64_t dstep, int dlen,
                double offset, const uint8_t* bg) {
  if (slen <= 0 || dlen <= 0) return;
  // Floor, not truncation: a negative offset must still blend forwards with
  // a weight in 0..1, or the pixels next to the edge would be extrapolated.
  const double whole = std::floor(offset);
  if (whole >= double(dlen) || whole + slen < -1) return;
  const int64_t n = int64_t(whole);
  const int b = int((offset - whole) * 4096.0);
  const int c = 4096 - b;
  const int64_t first = std::max<int64_t>(0, -n);
  const int64_t last = std::min<int64_t>(slen, int64_t(dlen) - n);  // exclusive
  int prev[N];
  for (int k = 0; k < N; ++k) prev[k] = first > 0 ? src[(first - 1) * sstep + k] : bg[k];
  const uint8_t* s = src + first * sstep;
  uint8_t* d = dst + (n + first) * dstep;
  for (int64_t i = first; i < last; ++i, s += sstep, d += dstep) {
    for (int k = 0; k < N; ++k) {
      const int cur = s[k];
      d[k] = uint8_t((prev[k] * b + cur * c + 2048) >> 12);
      prev[k] = cur;
    }
  }
  // The last source pixel fades into the background on the pixel after it.
  const int64_t tail = n + slen;
  if (b > 0 && tail >= 0 && tail < dlen) {
    const uint8_t* ls = src + int64_t(slen - 1) * sstep;
    uint8_t* td = dst + tail * dstep;
    for (int k = 0; k < N; ++k) td[k] = uint8_t((ls[k] * b + bg[k] * c + 2048) >> 12);
  }
}

void FillPixels(uint8_t* row, int width, int channels, const uint8_t* bg) {
  if (channels == 1) {
    std::memset(row, bg[0], size_t(width));
    return;
  }
  for (int x = 0; x < width; ++x) std::memcpy(row + size_t(x) * size_t(channels), bg, size_t(channels));
}

}  // namespace

bool PlanShears(int W, int H, double Degrees, TPgShearPlan& p) {
  const double theta = Degrees * std::numbers::pi / 180.0;
  p = TPgShearPlan{};
  p.W = W;
  p.H = H;
  p.Positive = theta > 0;
  p.T = std::fabs(std::tan(theta / 2));
  p.S = std::fabs(std::sin(theta));
  const double w1 = PgRoundEven(double(H) * p.T + W + 1);
  if (!FitsInt(w1)) return false;
  p.W1 = int(w1);
  const double o2 = PgRoundEven(double(p.W1 - W) * p.S);
  const double h2 = PgRoundEven(double(p.W1) * p.S + H + 1);
  if (!FitsInt(h2)) return false;
  p.O2 = int(o2);
  p.H2Full = int(h2);
  p.O3 = int(PgRoundEven(double(p.H2Full - H - p.O2) * p.T));
  p.H2 = p.H2Full - 2 * p.O2;
  const double w3 = PgRoundEven(double(p.H2) * p.T + p.W1 + 1 - 2.0 * p.O3);
  if (p.H2 < 1 || !FitsInt(w3)) return false;
  p.W3 = int(w3);
  // The two work buffers and the result, 3 bytes a pixel at most.
  return CheckImageDimensions(p.W1, p.H2Full, 24) && CheckImageDimensions(p.W3, p.H2, 24);
}

void ShearLine(const uint8_t* Src, int64_t SrcStep, int SrcLen, uint8_t* Dst, int64_t DstStep, int DstLen,
               double Offset, const uint8_t* Bg, int Channels) {
  if (Channels == 3) ShearLineT<3>(Src, SrcStep, SrcLen, Dst, DstStep, DstLen, Offset, Bg);
  else ShearLineT<1>(Src, SrcStep, SrcLen, Dst, DstStep, DstLen, Offset, Bg);
}

void ShearRotate(const uint8_t* const* Src, uint8_t* const* Dst, const TPgShearPlan& p, int Channels,
                 const uint8_t* Bg, TProgressRec* Progress) {
  const int64_t px = Channels;
  if (Progress) Progress->Begin(int64_t(p.H) + p.W1 + p.H2);
  auto step = [&] {
    if (Progress) Progress->Step();
  };

  TPgRaster first;
  first.Allocate(p.W1, p.H, Channels);
  for (int r = 0; r < p.H; ++r) {
    uint8_t* out = first.Row(r);
    FillPixels(out, p.W1, Channels, Bg);
    const double offset = p.Positive ? r * p.T : (p.H - r) * p.T;
    ShearLine(Src[r], px, p.W, out, px, p.W1, offset, Bg, Channels);
    step();
  }

  TPgRaster second;
  second.Allocate(p.W1, p.H2, Channels);
  for (int r = 0; r < p.H2; ++r) FillPixels(second.Row(r), p.W1, Channels, Bg);
  const auto sstride = int64_t(first.Stride), dstride = int64_t(second.Stride);
  for (int c = 0; c < p.W1; ++c) {
    const double offset = (p.Positive ? (p.W1 - c) * p.S : c * p.S) - p.O2;
    ShearLine(first.Data.data() + c * px, sstride, p.H, second.Data.data() + c * px, dstride, p.H2, offset, Bg,
              Channels);
    step();
  }
  first = TPgRaster{};

  for (int r = 0; r < p.H2; ++r) {
    FillPixels(Dst[r], p.W3, Channels, Bg);
    const double offset = (p.Positive ? r * p.T : (p.H2 - r) * p.T) - p.O3;
    ShearLine(second.Row(r), px, p.W1, Dst[r], px, p.W3, offset, Bg, Channels);
    step();
  }
}

}  // namespace pg::ops
