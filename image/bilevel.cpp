// One-bit conversions. Every method works on rows of 8-bit gray produced by
// the row converter of the source format, so the source is never changed.
#include "image/bilevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/convert.h"
#include "image/convert_rows.h"

namespace pg {

namespace {

/// The 8 x 8 Bayer matrix, M[x mod 8][y mod 8].
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

/// Source rows as 8-bit gray or 24-bit colour, with the scratch row.
class TRowSource {
 public:
  TRowSource(const TPgBitmap& src, TPgPixelFormat as) : fSrc(src) {
    const TRGB* palette = nullptr;
    if (src.PixelFormat() == pg8p) {
      src.CopyPaletteTo(fPalette.data());
      palette = fPalette.data();
    }
    fConv = std::make_unique<TPgRowConverter>(src.PixelFormat(), as, palette);
    if (src.PixelFormat() != as) fRow.resize(size_t(src.Width()) * (as == pg8g ? 1 : 3) + 8);
  }
  bool Valid() const { return fConv->Valid(); }
  /// Row y in the requested form; valid until the next call.
  const uint8_t* Row(int y) {
    const uint8_t* s = fSrc.Scanline(y);
    if (fRow.empty()) return s;
    fConv->Convert(s, fRow.data(), fSrc.Width());
    return fRow.data();
  }

 private:
  const TPgBitmap& fSrc;
  std::array<TRGB, 256> fPalette{};
  std::unique_ptr<TPgRowConverter> fConv;
  std::vector<uint8_t> fRow;
};

/// Packs Width decisions white(x) into a pg1g row and clears the padding.
template <class White>
void PackRow(uint8_t* dst, int width, int rowLen, White white) {
  std::memset(dst, 0, size_t(rowLen));
  for (int x = 0; x < width; ++x)
    if (white(x)) dst[x >> 3] |= uint8_t(0x80u >> (x & 7));
}

bool EnsureBilevel(const TPgBitmap& src, TPgBitmap& dst) {
  if (dst.PixelFormat() == pg1g && dst.Width() == src.Width() && dst.Height() == src.Height()) return true;
  return dst.Allocate(src.Width(), src.Height(), pg1g);
}

void CopyRows(const TPgBitmap& src, TPgBitmap& dst) {
  const size_t n = size_t(std::min(src.RowLen(), dst.RowLen()));
  for (int y = 0; y < src.Height(); ++y) std::memcpy(dst.Scanline(y), src.Scanline(y), n);
}

std::array<uint64_t, 256> GrayHistogram(const TPgBitmap& src) {
  std::array<uint64_t, 256> h{};
  TRowSource rows(src, pg8g);
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* g = rows.Row(y);
    for (int x = 0; x < src.Width(); ++x) ++h[g[x]];
  }
  return h;
}

}  // namespace

int PgMeanThreshold(const TPgBitmap& Source) {
  const int w = Source.Width(), h = Source.Height();
  if (w <= 0 || h <= 0) return 128;
  int32_t cr, cg, cb;
  PgGlobalSettings().GetColorToGrayCoefficients(cr, cg, cb);
  TRowSource rows(Source, pg24RGB);
  uint64_t total[3] = {0, 0, 0};
  // Whether every pixel has the gray of the first one; the gray is computed
  // only when the colour changes, and not at all once the answer is no.
  bool oneGray = true;
  const uint8_t* first = rows.Row(0);
  const int firstGray = PgGray8Coef(first[2], first[1], first[0], cr, cg, cb);
  TRGB last{first[0], first[1], first[2]};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = rows.Row(y);
    const uint8_t* p = row;
    uint64_t sum[3] = {0, 0, 0};
    for (int x = 0; x < w; ++x, p += 3) {
      sum[0] += p[2];
      sum[1] += p[1];
      sum[2] += p[0];
    }
    if (oneGray) {
      p = row;
      for (int x = 0; x < w && oneGray; ++x, p += 3) {
        if (p[0] == last.b && p[1] == last.g && p[2] == last.r) continue;
        last = TRGB{p[0], p[1], p[2]};
        oneGray = PgGray8Coef(p[2], p[1], p[0], cr, cg, cb) == firstGray;
      }
    }
    for (int c = 0; c < 3; ++c) total[c] += sum[c] / uint64_t(w);
  }
  // One gray everywhere: a mean threshold would turn every pixel white.
  if (oneGray) return 128;
  return PgGray8Coef(uint32_t(total[0] / h), uint32_t(total[1] / h), uint32_t(total[2] / h), cr, cg, cb);
}

int PgMaxEntropyThreshold(const std::array<uint64_t, 256>& Histogram) {
  double n = 0;
  for (uint64_t v : Histogram) n += double(v);
  if (n <= 0) return -1;
  std::array<double, 256> p{};
  double H = 0;
  for (int i = 0; i < 256; ++i) {
    p[i] = double(Histogram[i]) / n;
    if (p[i] > 0) H -= p[i] * std::log(p[i]);
  }
  double P = 0, Hb = 0, best = 0;
  int bestT = -1;
  for (int t = 1; t < 256; ++t) {
    const double q = p[t - 1];
    P += q;
    if (q > 0) Hb -= q * std::log(q);
    if (!(P > 0 && P < 1)) continue;
    const double score = std::log(P - P * P) + Hb / P + (H - Hb) / (1 - P);
    if (score > best) {
      best = score;
      bestT = t;
    }
  }
  return bestT;
}

int PgConvertToBWThreshold(const TPgBitmap& Source, TPgBitmap& Dest1Bit, int Threshold,
                           TProgressRec* Progress) {
  if (Source.IsEmpty() || &Source == &Dest1Bit || !EnsureBilevel(Source, Dest1Bit)) return Threshold;
  if (Source.PixelFormat() == pg1g) {
    CopyRows(Source, Dest1Bit);
    Dest1Bit.Changed();
    return Threshold;
  }
  if (Threshold == kPgThresholdMaxEntropy) Threshold = PgMaxEntropyThreshold(GrayHistogram(Source));
  if (Threshold < 0) Threshold = PgMeanThreshold(Source);
  TRowSource rows(Source, pg8g);
  if (!rows.Valid()) return Threshold;
  if (Progress != nullptr) Progress->Begin(Source.Height());
  const int w = Source.Width(), t = Threshold;
  for (int y = 0; y < Source.Height(); ++y) {
    if (Progress != nullptr && Progress->IsAborting()) break;
    const uint8_t* g = rows.Row(y);
    PackRow(Dest1Bit.Scanline(y), w, Dest1Bit.RowLen(), [&](int x) { return g[x] >= t; });
    if (Progress != nullptr) Progress->Step();
  }
  Dest1Bit.Changed();
  return Threshold;
}

namespace {

// White when the gray lies above the cell's level 4 M + 2: a uniform gray g
// lights about g / 4 of the 64 cells, 0 lights none and 255 all of them.
void OrderedDither(const TPgBitmap& src, TPgBitmap& dst) {
  TRowSource rows(src, pg8g);
  if (!rows.Valid()) return;
  for (int y = 0; y < src.Height(); ++y) {
    int level[8];
    for (int i = 0; i < 8; ++i) level[i] = 4 * kBayer[i][y & 7] + 2;
    const uint8_t* g = rows.Row(y);
    PackRow(dst.Scanline(y), src.Width(), dst.RowLen(), [&](int x) { return g[x] > level[x & 7]; });
  }
}

// Floyd-Steinberg at threshold 128 with serpentine scanning (even rows left to
// right, odd rows right to left). Errors are kept in sixteenths; the last of
// the four shares takes the remainder so that no error is lost to rounding.
void FloydSteinberg(const TPgBitmap& src, TPgBitmap& dst) {
  TRowSource rows(src, pg8g);
  if (!rows.Valid()) return;
  const int w = src.Width();
  std::vector<int32_t> cur(size_t(w) + 2, 0), next(size_t(w) + 2, 0);  // index x + 1
  std::vector<uint8_t> white(static_cast<size_t>(w));
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* g = rows.Row(y);
    const int dir = (y & 1) ? -1 : 1;
    std::fill(next.begin(), next.end(), 0);
    for (int i = 0; i < w; ++i) {
      const int x = dir > 0 ? i : w - 1 - i;
      const int32_t v16 = g[x] * 16 + cur[x + 1];
      const bool on = v16 >= 128 * 16;
      white[x] = on;
      const int32_t e = v16 - (on ? 255 * 16 : 0);
      const int32_t ahead = (e * 7) / 16, behindBelow = (e * 3) / 16, below = (e * 5) / 16;
      cur[x + 1 + dir] += ahead;
      next[x + 1 - dir] += behindBelow;
      next[x + 1] += below;
      next[x + 1 + dir] += e - ahead - behindBelow - below;
    }
    std::swap(cur, next);
    PackRow(dst.Scanline(y), w, dst.RowLen(), [&](int x) { return white[x] != 0; });
  }
}

void InvertRows(TPgBaseBitmap& bmp) {
  const size_t n = size_t(bmp.RowLen());
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* p = bmp.Scanline(y);
    PgInvertBits(p, p, n);
  }
}

enum class TColorCount { One, Two, More };

/// The two-colour test: fills dst with 0 where the pixel is colour A (the
/// first met) and 1 elsewhere, stopping at a third colour.
TColorCount TwoColourScan(const TPgBitmap& src, TPgBitmap& dst, TRGB& a, TRGB& b) {
  TRowSource rows(src, pg24RGB);
  if (!rows.Valid()) return TColorCount::More;
  const int w = src.Width();
  int found = 0;
  for (int y = 0; y < src.Height(); ++y) {
    const auto* p = reinterpret_cast<const TRGB*>(rows.Row(y));
    if (found == 0) {
      a = p[0];
      found = 1;
    }
    for (int x = 0; x < w; ++x) {
      if (p[x] == a || (found == 2 && p[x] == b)) continue;
      if (found == 2) return TColorCount::More;
      b = p[x];
      found = 2;
    }
    PackRow(dst.Scanline(y), w, dst.RowLen(), [&](int x) { return !(p[x] == a); });
  }
  return found == 1 ? TColorCount::One : TColorCount::Two;
}

}  // namespace

void PgConvertTo1Bit(const TPgBitmap& Source, TPgBitmap& Dest, TPgDitherMethod Method) {
  if (Source.IsEmpty() || !EnsureBilevel(Source, Dest)) return;
  switch (Method) {
    case pgOrdered: OrderedDither(Source, Dest); break;
    case pgDithering: FloydSteinberg(Source, Dest); break;
    default: PgConvertToBWThreshold(Source, Dest, kPgThresholdMean, nullptr); break;
  }
}

std::unique_ptr<TPgBitmap> ConvertToBilevel(const TPgBitmap& Source, TRGB& Dark, TRGB& Light,
                                            bool KeepSettings) {
  auto result = std::make_unique<TPgBitmap>();
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  Dark = black;
  Light = white;
  if (Source.IsEmpty() || !result->Allocate(Source.Width(), Source.Height(), pg1g)) return result;
  TRGB a{}, b{};
  switch (TwoColourScan(Source, *result, a, b)) {
    case TColorCount::Two:
      if (PgGray8Rounded(b.r, b.g, b.b) < PgGray8Rounded(a.r, a.g, a.b)) {
        InvertRows(*result);
        std::swap(a, b);
      }
      Dark = a;
      Light = b;
      break;
    case TColorCount::One:
      // All bits are 0 now; a light colour makes the page white instead.
      if (PgGray8Rounded(a.r, a.g, a.b) >= 128) {
        InvertRows(*result);
        Light = a;
      } else {
        Dark = a;
      }
      break;
    case TColorCount::More:
      result->DefaultDitherMethod = KeepSettings ? Source.DefaultDitherMethod : pgThreshold;
      result->CopyAndConvertFormat(Source);
      break;
  }
  result->Changed();
  return result;
}

void PgInvertBits(const uint8_t* Src, uint8_t* Dst, size_t Bytes) {
  // The byte loop is not vectorised, and this is a quarter of a bilevel
  // LZW page's read.
  size_t i = 0;
  for (; i + 8 <= Bytes; i += 8) {
    uint64_t v;
    std::memcpy(&v, Src + i, 8);
    v = ~v;
    std::memcpy(Dst + i, &v, 8);
  }
  for (; i < Bytes; ++i) Dst[i] = uint8_t(~Src[i]);
}

void PgInvert1Bit(TPgBaseBitmap& Bmp) {
  if (Bmp.PixelFormat() != pg1g) return;
  InvertRows(Bmp);
}

}  // namespace pg
