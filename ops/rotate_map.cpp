// Rotations by inverse mapping: every destination pixel looks up the source
// position it came from. The per-column terms of the mapping are computed
// once per image; each row adds its own terms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/limits.h"
#include "base/rounding.h"
#include "ops/imageproc_rows.h"
#include "ops/rotate_kernels.h"

namespace pg::ops {

namespace {

// The standard library's cosine and sine take radians, while the map functions receive degrees.
double Radians(double Degrees) { return Degrees * std::numbers::pi / 180.0; }

// Gives the map its target size from sizes the callers have already rounded or truncated.
// Non-finite values and values above INT32_MAX must be turned away before the casts, because
// converting them to int is undefined. A size below 1 becomes 1, so a thin image still gets a row
// and a column. The last check allows for 48 bits a pixel, the widest pixel (6 bytes) that
// RotateNearest copies.
bool SetSize(TPgInverseMap& m, double w, double h) {
  if (!std::isfinite(w) || !std::isfinite(h) || w > INT32_MAX || h > INT32_MAX) return false;
  m.DstW = std::max(1, int(w));
  m.DstH = std::max(1, int(h));
  return CheckImageDimensions(m.DstW, m.DstH, 48);
}

/// Per-column terms (x' - DCx) cos and (x' - DCx) sin of a map.
struct TColumnTerms {
  std::vector<double> U, V;
  explicit TColumnTerms(const TPgInverseMap& m) : U(size_t(m.DstW)), V(size_t(m.DstW)) {
    for (int x = 0; x < m.DstW; ++x) {
      // The mapping splits into a column part and a row part, so the loops need two additions per
      // pixel: u = U[x] + ru and v = V[x] + rv, with ru and rv fixed for a row.
      U[size_t(x)] = (x - m.DCx) * m.Cos;
      V[size_t(x)] = (x - m.DCx) * m.Sin;
    }
  }
};

template <int N>
void NearestRow(const uint8_t* const* src, uint8_t* dst, const TPgInverseMap& m, const TColumnTerms& col,
                double ru, double rv) {
  for (int x = 0; x < m.DstW; ++x) {
    const double u = PgRoundEven(col.U[size_t(x)] + ru);
    const double v = PgRoundEven(col.V[size_t(x)] + rv);
    // The test follows the rounding, so a position up to half a pixel outside still counts: u =
    // -0.4 rounds to zero and takes column 0. Skipped pixels keep the background that the caller
    // filled in.
    if (u < 0 || v < 0 || u >= m.SrcW || v >= m.SrcH) continue;
    if constexpr (N == 0) {
      const int iu = int(u);
      const bool bit = (src[int(v)][iu >> 3] & (0x80 >> (iu & 7))) != 0;
      // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under mask 0x20. A zero bit
      // has to be cleared explicitly, since the background fill may have set it.
      const uint8_t mask = uint8_t(0x80 >> (x & 7));
      dst[x >> 3] = bit ? uint8_t(dst[x >> 3] | mask) : uint8_t(dst[x >> 3] & ~mask);
    } else {
      std::memcpy(dst + size_t(x) * N, src[int(v)] + size_t(u) * N, N);
    }
  }
}

template <int N>
void NearestAll(const uint8_t* const* src, uint8_t* const* dst, const TPgInverseMap& m, TProgressRec* progress) {
  const TColumnTerms col(m);
  if (progress) progress->Begin(m.DstH);
  for (int y = 0; y < m.DstH; ++y) {
    const double dy = y - m.DCy;
    // The row's share of the map: the vertical distance from the target's centre, turned, plus the
    // source's centre. NearestRow adds the column terms to it.
    NearestRow<N>(src, dst[y], m, col, -dy * m.Sin + m.Cx, dy * m.Cos + m.Cy);
    if (progress) progress->Step();
  }
}

/// Cubic convolution weights (a = -1) for the four neighbours of fraction t.
void CubicWeights(double t, double w[4]) {
  const double t2 = t * t, t3 = t2 * t;
  // The four weights sum to 1 for any t, so flat areas keep their value. t = 0 gives 0, 1, 0, 0,
  // the pixel itself; t = 0.5 gives -0.125, 0.625, 0.625, -0.125.
  w[0] = -t * (1 - t) * (1 - t);
  w[1] = 1 - 2 * t2 + t3;
  w[2] = t + t2 - t3;
  w[3] = -t2 * (1 - t);
}

template <int N>
struct TSampler {
  const uint8_t* const* Src;
  int W, H;
  const uint8_t* Bg;
  const uint8_t* At(int x, int y) const {
    // Positions outside the source share the one background pixel, so Bg must hold N bytes, and
    // the samplers can ask for neighbours across an edge without tests of their own.
    return (x < 0 || y < 0 || x >= W || y >= H) ? Bg : Src[y] + size_t(x) * N;
  }
};

template <int N>
void BilinearPixel(const TSampler<N>& s, double u, double v, uint8_t* out) {
  // Floor keeps the fractions in 0..1 left of and above the image too: u = -0.25 gives x0 = -1 and
  // fx = 0.75, a quarter background and three quarters column 0. Truncation would give x0 = 0 and
  // a negative fraction.
  const double fu = std::floor(u), fv = std::floor(v);
  const int x0 = int(fu), y0 = int(fv);
  const double fx = u - fu, fy = v - fv;
  const uint8_t *p00 = s.At(x0, y0), *p10 = s.At(x0 + 1, y0);
  const uint8_t *p01 = s.At(x0, y0 + 1), *p11 = s.At(x0 + 1, y0 + 1);
  for (int k = 0; k < N; ++k) {
    // Lerps rather than the four-product form, so that equal neighbours give
    // exactly their value and truncation cannot take one level off.
    const double a = p00[k] + (p10[k] - p00[k]) * fx;
    const double b = p01[k] + (p11[k] - p01[k]) * fx;
    out[k] = uint8_t(std::clamp(a + (b - a) * fy, 0.0, 255.0));
  }
}

template <int N>
void BicubicPixel(const TSampler<N>& s, double u, double v, uint8_t* out) {
  const double fu = std::floor(u), fv = std::floor(v);
  const int x0 = int(fu), y0 = int(fv);
  double wx[4], wy[4];
  CubicWeights(u - fu, wx);
  CubicWeights(v - fv, wy);
  // Sums stay in floating point until the end because the outer weights are negative and partial
  // sums can leave 0..255.
  double acc[N] = {};
  for (int j = 0; j < 4; ++j) {
    double row[N] = {};
    for (int i = 0; i < 4; ++i) {
      // The 4 x 4 neighbours run from one before the floor position to two after it, matching the
      // order of the weights.
      const uint8_t* p = s.At(x0 - 1 + i, y0 - 1 + j);
      for (int k = 0; k < N; ++k) row[k] += wx[i] * p[k];
    }
    for (int k = 0; k < N; ++k) acc[k] += wy[j] * row[k];
  }
  // The cubic overshoots at edges: samples 0, 255, 255, 0 at fraction 0.5 give 318.75, which the
  // clamp brings back to 255 before the cast to a byte.
  for (int k = 0; k < N; ++k) out[k] = uint8_t(std::clamp(PgRoundEven(acc[k]), 0.0, 255.0));
}

template <int N>
void InterpolatedAll(const uint8_t* const* src, uint8_t* const* dst, const TPgInverseMap& m, bool bicubic,
                     const uint8_t* bg, TProgressRec* progress) {
  const TColumnTerms col(m);
  const TSampler<N> s{src, m.SrcW, m.SrcH, bg};
  if (progress) progress->Begin(m.DstH);
  for (int y = 0; y < m.DstH; ++y) {
    const double dy = y - m.DCy;
    const double ru = -dy * m.Sin + m.Cx, rv = dy * m.Cos + m.Cy;
    uint8_t* out = dst[y];
    for (int x = 0; x < m.DstW; ++x, out += N) {
      const double u = col.U[size_t(x)] + ru, v = col.V[size_t(x)] + rv;
      // Far outside: every neighbour is background.
      if (u < -3 || v < -3 || u > m.SrcW + 2 || v > m.SrcH + 2) {
        // Beyond these margins even the bicubic neighbourhood misses the source, and weights
        // summing to 1 would give Bg anyway. Nearer the border the samplers run and blend the edge
        // into the background.
        std::memcpy(out, bg, N);
      } else if (bicubic) {
        BicubicPixel<N>(s, u, v, out);
      } else {
        BilinearPixel<N>(s, u, v, out);
      }
    }
    if (progress) progress->Step();
  }
}

// A map of a W x H source turned by Degrees about its centre, before the
// target's size is known.
void StartMap(int W, int H, double Degrees, TPgInverseMap& m) {
  const double a = Radians(Degrees);
  // Clears what the caller's map held; the target's size and centre stay 0 until the caller sets
  // them.
  m = TPgInverseMap{};
  m.SrcW = W;
  m.SrcH = H;
  m.Cos = std::cos(a);
  m.Sin = std::sin(a);
  m.Cx = (W - 1) / 2.0;
  m.Cy = (H - 1) / 2.0;
}

}  // namespace

bool MapNearest(int W, int H, double Degrees, TPgInverseMap& m) {
  StartMap(W, H, Degrees, m);
  const double c = std::fabs(m.Cos), s = std::fabs(m.Sin);
  // The target's centre depends on the size settled here, so it is set afterwards. On false the
  // map is unfinished and must not be used.
  if (!SetSize(m, PgRoundEven(W * c + H * s), PgRoundEven(W * s + H * c))) return false;
  m.DCx = (m.DstW - 1) / 2.0;
  m.DCy = (m.DstH - 1) / 2.0;
  return true;
}

bool MapInterpolated(int W, int H, double Degrees, TPgInverseMap& m) {
  StartMap(W, H, Degrees, m);
  // Corners of the pixel-centre rectangle turned about its centre (forward
  // map of a counter-clockwise turn with rows counted downwards).
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  for (const double x : {0.0, double(W - 1)}) {
    for (const double y : {0.0, double(H - 1)}) {
      const double dx = x - m.Cx, dy = y - m.Cy;
      // This is the inverse of the lookup in TPgInverseMap, so the sine terms have the opposite
      // signs.
      const double tx = dx * m.Cos + dy * m.Sin, ty = -dx * m.Sin + dy * m.Cos;
      minX = std::min(minX, tx);
      maxX = std::max(maxX, tx);
      minY = std::min(minY, ty);
      maxY = std::max(maxY, ty);
    }
  }
  // The 1 turns a distance between pixel centres into a count of pixels. A 10 x 2 source at 30
  // degrees spans about 8.29 x 5.37 and becomes 9 x 6, where MapNearest gives 10 x 7.
  if (!SetSize(m, PgRoundEven(maxX - minX + 1), PgRoundEven(maxY - minY + 1))) return false;
  m.DCx = (m.DstW - 1) / 2.0;
  m.DCy = (m.DstH - 1) / 2.0;
  return true;
}

bool MapAboutCentre(int W, int H, double Degrees, TPgInverseMap& m) {
  const double a = -Radians(Degrees);
  m = TPgInverseMap{};
  m.SrcW = W;
  m.SrcH = H;
  // Truncation goes towards zero, so opposite angles get factors of equal size: 45 degrees gives
  // 0.7071 for both. The size below uses these shortened factors as well, keeping it consistent
  // with the lookup.
  const double c = std::trunc(std::cos(a) * 10000) / 10000;
  const double s = std::trunc(std::sin(a) * 10000) / 10000;
  // The map is written for the angle itself: sin(angle) = -sin(-angle).
  m.Cos = c;
  m.Sin = -s;
  if (!SetSize(m, std::trunc(std::fabs(W * c) + std::fabs(H * s)), std::trunc(std::fabs(W * s) + std::fabs(H * c))))
    return false;
  m.Cx = W / 2.0 - 0.5;
  m.Cy = H / 2.0 - 0.5;
  m.DCx = m.DstW / 2.0 - 0.5;
  m.DCy = m.DstH / 2.0 - 0.5;
  return true;
}

void RotateNearest(const uint8_t* const* Src, uint8_t* const* Dst, const TPgInverseMap& Map, int PixelBytes,
                   TProgressRec* Progress) {
  switch (PixelBytes) {
    case 0: NearestAll<0>(Src, Dst, Map, Progress); break;
    case 1: NearestAll<1>(Src, Dst, Map, Progress); break;
    case 2: NearestAll<2>(Src, Dst, Map, Progress); break;
    case 3: NearestAll<3>(Src, Dst, Map, Progress); break;
    case 4: NearestAll<4>(Src, Dst, Map, Progress); break;
    case 6: NearestAll<6>(Src, Dst, Map, Progress); break;
    // Other pixel sizes leave Dst untouched and report no progress.
    default: break;
  }
}

void RotateInterpolated(const uint8_t* const* Src, uint8_t* const* Dst, const TPgInverseMap& Map, int Channels,
                        bool Bicubic, const uint8_t* Bg, TProgressRec* Progress) {
  if (Channels == 3) InterpolatedAll<3>(Src, Dst, Map, Bicubic, Bg, Progress);
  else if (Channels == 4) InterpolatedAll<4>(Src, Dst, Map, Bicubic, Bg, Progress);
  else InterpolatedAll<1>(Src, Dst, Map, Bicubic, Bg, Progress);
}

void RotateAboutCentre(const uint8_t* const* Src, uint8_t* const* Dst, const TPgInverseMap& m, bool Bits,
                       TProgressRec* Progress) {
  const TColumnTerms col(m);
  if (Progress) Progress->Begin(m.DstH);
  for (int y = 0; y < m.DstH; ++y) {
    const double dy = y - m.DCy;
    const double ru = -dy * m.Sin + m.Cx, rv = dy * m.Cos + m.Cy;
    uint8_t* out = Dst[y];
    for (int x = 0; x < m.DstW; ++x) {
      // Rounded: with pixel centres at size / 2 - 0.5, truncating would move
      // the image by up to a pixel and make straight lines jitter.
      const double u = PgRoundEven(col.U[size_t(x)] + ru), v = PgRoundEven(col.V[size_t(x)] + rv);
      if (u < 0 || v < 0 || u >= m.SrcW || v >= m.SrcH) continue;
      const int iu = int(u), iv = int(v);
      if (Bits) {
        const bool bit = (Src[iv][iu >> 3] & (0x80 >> (iu & 7))) != 0;
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        out[x >> 3] = bit ? uint8_t(out[x >> 3] | mask) : uint8_t(out[x >> 3] & ~mask);
      } else {
        out[x] = Src[iv][iu];
      }
    }
    if (Progress) Progress->Step();
  }
}

}  // namespace pg::ops
