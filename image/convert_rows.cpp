// Colour-space formulas, the per-pixel row kernels of the conversion matrix
// and the built-in row conversion hook of the codecs.
//
// A kernel is Load (one source pixel into a small pixel value) followed by
// Store (that value into one destination pixel), both inlined into one typed
// loop per (source, target) pair. Pixel values compute their gray and 16-bit
// forms on demand, so a kernel pays only for what its target needs.
#include "image/convert_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/rounding.h"
#include "base/settings.h"
#include "image/convert.h"

namespace pg {

// Converts rows of pixels between formats, for the bitmap conversion and for the codecs' hook.
// TPgRowConverter picks a kernel by pixel format and PgDefaultConvertColorFunction by colour
// space; both draw on the static table behind PgDirectRowKernel. Bits, palette indexes and
// windowed grays have few distinct values, so the converter computes their results once into a
// lookup table of its own and passes its address to the kernel in TPgRowParams::Table. The gray
// coefficients travel in the same struct, which spares the kernels a settings lookup per pixel.
static_assert(std::endian::native == std::endian::little,
              "pg16g and pg48RGB words are stored little-endian, as the host's");

// ---------------------------------------------------------------------------
// Formulas

uint8_t PgGray8(uint8_t r, uint8_t g, uint8_t b) {
  // Reads the settings on each call; the row kernels call PgGray8Coef with the coefficients from
  // TPgRowParams instead.
  const auto& s = PgGlobalSettings();
  return PgGray8Coef(r, g, b, s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef);
}

uint16_t PgGray16(uint16_t r, uint16_t g, uint16_t b) {
  // The weights add up to 1000, so equal channels keep their value. The largest sum, 65535 * 1000
  // = 65535000, fits 32 bits.
  return uint16_t((212u * r + 713u * g + 75u * b) / 1000u);
}

// The weights as integers over a common denominator: white is exactly 1.0.
float PgGrayF(uint8_t r, uint8_t g, uint8_t b) {
  // The weights add up to 10000, and 10000 * 255 = 2550000 is the divisor. That is below 2^24, so
  // the sum converts to float without rounding.
  return float(2126u * r + 7152u * g + 722u * b) / 2550000.0f;
}

float PgGrayF16(uint16_t r, uint16_t g, uint16_t b) {
  // White sums to 10000 * 65535 = 655350000, which fits 32 unsigned bits but not the 24-bit
  // precision of a float; the division is therefore done in double and rounded to float once.
  return float(double(2126u * r + 7152u * g + 722u * b) / 655350000.0);
}

int PgGray8Rounded(uint8_t r, uint8_t g, uint8_t b) {
  const auto& s = PgGlobalSettings();
  const int sum = r * s.RedToGrayCoef + g * s.GreenToGrayCoef + b * s.BlueToGrayCoef;
  int q = sum / 100;
  const int rem = sum % 100;
  // A sum of 250 is a tie at 2 and stays 2, while 350 is a tie at 3 and becomes 4. A negative sum
  // leaves a remainder of zero or less, so it is not rounded up and the clamp below makes it 0.
  if (rem > 50 || (rem == 50 && (q & 1) != 0)) ++q;  // half to even
  return std::clamp(q, 0, 255);
}

TCMYK PgRGB2CMYK(TRGB c) {
  const int k = std::max({c.r, c.g, c.b});
  // Black would divide by zero below.
  if (k == 0) return TCMYK{255, 255, 255, 0};
  // No channel exceeds k, so the quotients stay within 255. R, G, B = 200, 100, 50 gives k = 200,
  // c = 255, m = 127, y = 63; PgCMYK2RGB turns that into 200, 99, 49, so truncation can cost a
  // step on a round trip.
  return TCMYK{uint8_t(c.r * 255 / k), uint8_t(c.g * 255 / k), uint8_t(c.b * 255 / k), uint8_t(k)};
}

TRGB PgCMYK2RGB(TCMYK c) {
  // TRGB is filled blue first: y yields blue, m green and c red. The products are computed as int,
  // so 255 * 255 does not overflow.
  return TRGB{uint8_t(c.k * c.y / 255), uint8_t(c.k * c.m / 255), uint8_t(c.k * c.c / 255)};
}

namespace {

// sRGB companding of the 256 byte values, computed once.
const std::array<double, 256>& LinearSRGB() {
  // A function-local static is initialized on first use, and C++ makes that initialization
  // thread-safe.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

// The cube root applies above the threshold; the straight line below it keeps the slope finite
// near black.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

double LabFInverse(double f) {
  const double f3 = f * f * f;
  // The branch is chosen by the cube, which is the t that LabF compared, so both directions switch
  // at the same threshold.
  return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
}

// Truncation toward zero that does not lose a step to rounding noise: white
// computes L* * 2.55 as 254.99999999999997, which must store as 255.
int TruncTolerant(double v) { return int(std::trunc(v + (v >= 0 ? 1e-7 : -1e-7))); }

uint8_t CompandToByte(double c) {
  // Colours outside sRGB arrive here as negative or above 1. Negative ones take the linear branch,
  // so pow never sees a negative base, and the clamp below brings both kinds into range.
  c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  const double v = PgRoundEven(c * 255.0);  // the default rounding mode: half to even
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

}  // namespace

TCIELab PgRGB2CIELab(TRGB c) {
  const auto& lin = LinearSRGB();
  const double r = lin[c.r], g = lin[c.g], b = lin[c.b];
  // X and Z are divided by the reference white so that neutral colours give nearly equal LabF
  // values and a and b come out near 0. Y needs no division because its weights add up to 1.
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double fy = LabF(y);
  const double L = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
  const double A = 500.0 * (LabF(x) - fy);
  const double B = 200.0 * (fy - LabF(z));
  // L* runs from 0 to 100 and is stretched to a full byte, while a and b are stored unscaled and
  // so are limited to the range of int8_t.
  return TCIELab{uint8_t(std::clamp(TruncTolerant(L * 2.55), 0, 255)),
                 int8_t(std::clamp(TruncTolerant(A), -128, 127)),
                 int8_t(std::clamp(TruncTolerant(B), -128, 127))};
}

TRGB PgCIELab2RGB(TCIELab c) {
  // 100 / 255 undoes the 2.55 scale of PgRGB2CIELab: a stored 255 gives L* = 100 and fy = 1.
  const double L = c.l * 0.39215686275;
  const double fy = (L + 16.0) / 116.0;
  const double fx = fy + c.a / 500.0;
  const double fz = fy - c.b / 200.0;
  const double x = LabFInverse(fx) * 0.95047;
  const double y = LabFInverse(fy);
  const double z = LabFInverse(fz) * 1.08883;
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double b = 0.0557 * x - 0.2040 * y + 1.0570 * z;
  // Blue comes first, in the member order of TRGB.
  return TRGB{CompandToByte(b), CompandToByte(g), CompandToByte(r)};
}

TRGB PgYCbCr2RGB(uint8_t y, uint8_t cb, uint8_t cr) {
  // 128 is the neutral chroma value. With y = 100, cb = 128, cr = 228 the offsets are 0 and 100:
  // red is 240.2, stored as 240, green 28.586, stored as 28, and blue 100.
  const double Cb = cb - 128.0, Cr = cr - 128.0;
  // The clamp must come before the cast, since converting an out-of-range double to uint8_t is
  // undefined.
  auto clampTrunc = [](double v) { return uint8_t(std::clamp(std::trunc(v), 0.0, 255.0)); };
  return TRGB{clampTrunc(y + 1.772 * Cb), clampTrunc(y - 0.34414 * Cb - 0.71414 * Cr),
              clampTrunc(y + 1.402 * Cr)};
}

// Takes a snapshot of the coefficients: TPgRowConverter takes one in its constructor, the codec
// hook a new one for each row it passes to a kernel.
TPgRowParams PgRowParamsFromSettings() {
  TPgRowParams p;
  PgGlobalSettings().GetColorToGrayCoefficients(p.CoefR, p.CoefG, p.CoefB);
  return p;
}

// ---------------------------------------------------------------------------
// Pixel values

namespace {

// Copying through memcpy allows a word at an odd address and avoids reading bytes through a
// uint16_t pointer.
inline uint16_t Load16(const uint8_t* s) {
  uint16_t v;
  std::memcpy(&v, s, 2);
  return v;
}
inline void Store16(uint8_t* d, uint16_t v) { std::memcpy(d, &v, 2); }

/// A pixel of 8-bit colour.
struct PxRgb8 {
  uint8_t r, g, b;
  uint8_t R8() const { return r; }
  uint8_t G8() const { return g; }
  uint8_t B8() const { return b; }
  // Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212 and 255 becomes 65535.
  // Taking the high byte later gives the original value back.
  uint16_t R16() const { return uint16_t(r * 257); }
  uint16_t G16() const { return uint16_t(g * 257); }
  uint16_t B16() const { return uint16_t(b * 257); }
  uint8_t Gray8(const TPgRowParams& p) const { return PgGray8Coef(r, g, b, p.CoefR, p.CoefG, p.CoefB); }
  uint16_t Gray16() const { return PgGray16(R16(), G16(), B16()); }
  float GrayF() const { return PgGrayF(r, g, b); }
};

/// A pixel of 16-bit colour; its 8-bit form is the high byte of each word.
struct PxRgb16 {
  uint16_t r, g, b;
  uint8_t R8() const { return uint8_t(r >> 8); }
  uint8_t G8() const { return uint8_t(g >> 8); }
  uint8_t B8() const { return uint8_t(b >> 8); }
  uint16_t R16() const { return r; }
  uint16_t G16() const { return g; }
  uint16_t B16() const { return b; }
  uint8_t Gray8(const TPgRowParams& p) const { return PgGray8Coef(R8(), G8(), B8(), p.CoefR, p.CoefG, p.CoefB); }
  uint16_t Gray16() const { return PgGray16(r, g, b); }
  float GrayF() const { return PgGrayF16(r, g, b); }
};

/// A gray pixel in its three scales; a gray target takes the matching
/// scale directly, a colour target the same value in every channel.
struct PxGray {
  uint8_t g8;
  uint16_t g16;
  float gf;
  uint8_t R8() const { return g8; }
  uint8_t G8() const { return g8; }
  uint8_t B8() const { return g8; }
  uint16_t R16() const { return g16; }
  uint16_t G16() const { return g16; }
  uint16_t B16() const { return g16; }
  // The coefficients are ignored on purpose: a gray has no channels to weigh, so coefficients that
  // do not add up to 100 cannot shift it.
  uint8_t Gray8(const TPgRowParams&) const { return g8; }
  uint16_t Gray16() const { return g16; }
  float GrayF() const { return gf; }
};

// --- sources ---
struct Src8g {
  static constexpr int kBytes = 1;
  static PxGray Load(const uint8_t* s) { return {s[0], uint16_t(s[0] * 257), float(s[0]) / 255.0f}; }
};
struct Src16g {
  static constexpr int kBytes = 2;
  static PxGray Load(const uint8_t* s) {
    const uint16_t w = Load16(s);
    // The 8-bit form is the high byte, truncated: 0x12FF gives 0x12.
    return {uint8_t(w >> 8), w, float(w) / 65535.0f};
  }
};
struct Src32f {
  static constexpr int kBytes = 4;
  static PxGray Load(const uint8_t* s) {
    float f;
    std::memcpy(&f, s, 4);
    // The integer scales are saturated and truncated, so 1.5 gives 255 and 65535, and 0.5 gives
    // 127; gf keeps the value as read.
    return {PgFloatTo8(f), PgFloatTo16(f), f};
  }
};
struct Src24 {
  static constexpr int kBytes = 3;
  // Bytes are stored blue, green, red; the braces fill r, g, b, hence the reversed indexes.
  static PxRgb8 Load(const uint8_t* s) { return {s[2], s[1], s[0]}; }
};
struct Src32RGB {
  static constexpr int kBytes = 4;
  // The fourth byte is not carried by PxRgb8. When it holds alpha, CopyAlpha in convert.cpp moves
  // it separately.
  static PxRgb8 Load(const uint8_t* s) { return {s[2], s[1], s[0]}; }
};
struct Src48 {
  static constexpr int kBytes = 6;
  // Unlike the 24-bit and 32-bit formats, the words are stored red first.
  static PxRgb16 Load(const uint8_t* s) { return {Load16(s), Load16(s + 2), Load16(s + 4)}; }
};
struct SrcCMYK {
  static constexpr int kBytes = 4;
  static PxRgb8 Load(const uint8_t* s) {
    // CMYK is reduced to 8-bit RGB on loading, so even 16-bit and float targets receive values
    // derived from 8 bits per channel.
    const TRGB c = PgCMYK2RGB(TCMYK{s[0], s[1], s[2], s[3]});
    return {c.r, c.g, c.b};
  }
};
struct SrcLab {
  static constexpr int kBytes = 3;
  static PxRgb8 Load(const uint8_t* s) {
    // l is unsigned but a and b are signed: a byte of 246 must be read as -10. DstLab writes them
    // with the opposite cast.
    const TRGB c = PgCIELab2RGB(TCIELab{s[0], int8_t(s[1]), int8_t(s[2])});
    return {c.r, c.g, c.b};
  }
};

// --- targets ---
struct Dst8g {
  static constexpr int kBytes = 1;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams& P) { d[0] = p.Gray8(P); }
};
struct Dst16g {
  static constexpr int kBytes = 2;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams&) { Store16(d, p.Gray16()); }
};
struct Dst32f {
  static constexpr int kBytes = 4;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams&) {
    const float f = p.GrayF();
    std::memcpy(d, &f, 4);
  }
};
struct Dst24 {
  static constexpr int kBytes = 3;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams&) {
    d[0] = p.B8();
    d[1] = p.G8();
    d[2] = p.R8();
  }
};
struct Dst32RGB {
  static constexpr int kBytes = 4;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams&) {
    d[0] = p.B8();
    d[1] = p.G8();
    d[2] = p.R8();
    // Written for every pixel because no pixel value carries alpha; otherwise the byte would keep
    // whatever the row held before.
    d[3] = 255;
  }
};
struct Dst48 {
  static constexpr int kBytes = 6;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams&) {
    Store16(d, p.R16());
    Store16(d + 2, p.G16());
    Store16(d + 4, p.B16());
  }
};
struct DstCMYK {
  static constexpr int kBytes = 4;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams&) {
    // PgRGB2CMYK works on bytes, so 16-bit and float sources are cut to 8 bits per channel first.
    const TCMYK c = PgRGB2CMYK(TRGB{p.B8(), p.G8(), p.R8()});
    d[0] = c.c;
    d[1] = c.m;
    d[2] = c.y;
    d[3] = c.k;
  }
};
struct DstLab {
  static constexpr int kBytes = 3;
  template <class Px>
  static void Store(uint8_t* d, const Px& p, const TPgRowParams&) {
    const TCIELab c = PgRGB2CIELab(TRGB{p.B8(), p.G8(), p.R8()});
    d[0] = c.l;
    d[1] = uint8_t(c.a);
    d[2] = uint8_t(c.b);
  }
};

template <class L, class S>
void PixelKernel(const uint8_t* src, uint8_t* dst, int width, const TPgRowParams& p) {
  // Load returns its pixel by value before Store writes, so a row may be converted in place when
  // the target pixel is no wider than the source pixel. A wider target would overwrite source
  // pixels not yet read.
  for (int x = 0; x < width; ++x, src += L::kBytes, dst += S::kBytes) S::Store(dst, L::Load(src), p);
}

// --- table-driven and copying kernels ---

/// One byte per source pixel indexes a table of N-byte target pixels (pg8p
/// sources, the 8-bit gray window).
template <int N>
void ByteTableKernel(const uint8_t* src, uint8_t* dst, int width, const TPgRowParams& p) {
  // Table must hold 256 * N bytes, as every byte value is a possible index. With N = 3, index 5
  // copies bytes 15 to 17.
  for (int x = 0; x < width; ++x, dst += N) std::memcpy(dst, p.Table + src[x] * N, N);
}

/// pg1g sources: each source byte indexes eight ready-made target pixels.
template <int N>
void BitTableKernel(const uint8_t* src, uint8_t* dst, int width, const TPgRowParams& p) {
  const int whole = width / 8;
  for (int i = 0; i < whole; ++i, dst += 8 * N) std::memcpy(dst, p.Table + src[i] * (8 * N), 8 * N);
  // For width 20, two whole bytes give 16 pixels and the third supplies the last 4. When the width
  // is a multiple of 8, src[whole] lies behind the row and must not be read.
  if (const int rest = width % 8) std::memcpy(dst, p.Table + src[whole] * (8 * N), size_t(rest) * N);
}

/// pg16g through the 16-bit gray window: a 65536-entry table of grays.
void Window16Kernel(const uint8_t* src, uint8_t* dst, int width, const TPgRowParams& p) {
  for (int x = 0; x < width; ++x, src += 2, dst += 3) dst[0] = dst[1] = dst[2] = p.Table[Load16(src)];
}

template <int N>
void CopyKernel(const uint8_t* src, uint8_t* dst, int width, const TPgRowParams&) {
  // memcpy requires that source and target rows do not overlap.
  std::memcpy(dst, src, size_t(width) * N);
}

void CopyBitsKernel(const uint8_t* src, uint8_t* dst, int width, const TPgRowParams&) {
  // The bit count is rounded up to bytes: 9 pixels copy 2 bytes, including the unused bits of the
  // last one.
  std::memcpy(dst, src, (size_t(width) + 7) / 8);
}

TPgRowKernel CopyKernelFor(TPgPixelFormat f) {
  // Chosen by pixel size alone, so formats of equal width share one kernel.
  switch (kPixelFormatBits[f]) {
    case 1: return &CopyBitsKernel;
    case 8: return &CopyKernel<1>;
    case 16: return &CopyKernel<2>;
    case 24: return &CopyKernel<3>;
    case 32: return &CopyKernel<4>;
    case 48: return &CopyKernel<6>;
    default: return nullptr;
  }
}

// --- the direct table ---

template <class L>
TPgRowKernel ForTarget(TPgPixelFormat dst) {
  switch (dst) {
    case pg8g: return &PixelKernel<L, Dst8g>;
    case pg16g: return &PixelKernel<L, Dst16g>;
    case pg24RGB: return &PixelKernel<L, Dst24>;
    case pg32f: return &PixelKernel<L, Dst32f>;
    case pgCMYK: return &PixelKernel<L, DstCMYK>;
    case pg48RGB: return &PixelKernel<L, Dst48>;
    case pgCIELab: return &PixelKernel<L, DstLab>;
    case pg32RGB: return &PixelKernel<L, Dst32RGB>;
    // pg1g and pg8p end here: they need dithering or a palette, which a function of a single pixel
    // cannot provide.
    default: return nullptr;
  }
}

TPgRowKernel ForPair(TPgPixelFormat src, TPgPixelFormat dst) {
  // Equal formats have no entry, so callers must copy such rows themselves; the table builders
  // below do so for pg8g and pg24RGB.
  if (src == dst) return nullptr;
  switch (src) {
    case pg8g: return ForTarget<Src8g>(dst);
    case pg16g: return ForTarget<Src16g>(dst);
    case pg24RGB: return ForTarget<Src24>(dst);
    case pg32f: return ForTarget<Src32f>(dst);
    case pgCMYK: return ForTarget<SrcCMYK>(dst);
    case pg48RGB: return ForTarget<Src48>(dst);
    case pgCIELab: return ForTarget<SrcLab>(dst);
    case pg32RGB: return ForTarget<Src32RGB>(dst);
    // pg1g and pg8p sources have no direct kernel because they are read through the converter's
    // tables.
    default: return nullptr;
  }
}

using TKernelTable = std::array<std::array<TPgRowKernel, kPixelFormatCount>, kPixelFormatCount>;

const TKernelTable& KernelTable() {
  static const TKernelTable table = [] {
    TKernelTable t{};
    for (int s = 0; s < kPixelFormatCount; ++s)
      for (int d = 0; d < kPixelFormatCount; ++d) t[s][d] = ForPair(TPgPixelFormat(s), TPgPixelFormat(d));
    return t;
  }();
  return table;
}

// Guards the array lookups indexed by format, so it must be checked before KernelTable or
// kPixelFormatBits is used.
bool ValidFormat(TPgPixelFormat f) { return f > pgNull && f < kPixelFormatCount; }

// A one-bit format would give 0, so pg1g must not reach the table builders as a target.
int PixelBytes(TPgPixelFormat f) { return kPixelFormatBits[f] / 8; }

template <int N>
struct KernelsOfSize {
  static constexpr TPgRowKernel kByteTable = &ByteTableKernel<N>;
  static constexpr TPgRowKernel kBitTable = &BitTableKernel<N>;
};

/// The table-driven kernel for N-byte target pixels.
TPgRowKernel TableKernel(int n, bool bits) {
  switch (n) {
    case 1: return bits ? KernelsOfSize<1>::kBitTable : KernelsOfSize<1>::kByteTable;
    case 2: return bits ? KernelsOfSize<2>::kBitTable : KernelsOfSize<2>::kByteTable;
    case 3: return bits ? KernelsOfSize<3>::kBitTable : KernelsOfSize<3>::kByteTable;
    case 4: return bits ? KernelsOfSize<4>::kBitTable : KernelsOfSize<4>::kByteTable;
    case 6: return bits ? KernelsOfSize<6>::kBitTable : KernelsOfSize<6>::kByteTable;
    default: return nullptr;
  }
}

double WindowValue(double v, const TPgGrayWindow& w) {
  const double span = w.White - w.Black;
  double r;
  if (w.Rounded) {
    if (v <= w.Black) return 0;
    if (v > w.White) return 255;
    r = std::floor((v - w.Black) / span * 255.0 + 0.5);
  } else {
    // Rounding is the difference between the two modes: with a window of 0 to 200, a value of 101
    // scales to 128.775, which is 129 when rounded and 128 here.
    r = std::trunc((std::min(std::max(v, w.Black), w.White) - w.Black) / span * 255.0);
  }
  return std::clamp(r, 0.0, 255.0);
}

}  // namespace

TPgRowKernel PgDirectRowKernel(TPgPixelFormat Src, TPgPixelFormat Dst) {
  if (!ValidFormat(Src) || !ValidFormat(Dst)) return nullptr;
  return KernelTable()[Src][Dst];
}

// ---------------------------------------------------------------------------
// TPgRowConverter

TPgRowConverter::TPgRowConverter(TPgPixelFormat Src, TPgPixelFormat Dst, const TRGB* Palette,
                                 const TPgGrayWindow& Window)
    : fParams(PgRowParamsFromSettings()) {
  if (!ValidFormat(Src) || !ValidFormat(Dst)) return;
  // The order of the tests matters. Equal formats are copied first, so a window never alters a
  // gray to gray copy, and pg1g and pg8p sources are taken out before the targets are examined.
  if (Src == Dst) {
    fKernel = CopyKernelFor(Src);
  } else if (Src == pg1g) {
    if (Dst != pg1g) BuildBitTable(Dst);
  } else if (Src == pg8p) {
    // Without a palette the indexes have no colour, so no kernel is set; ConvertRows checks
    // Valid() for such pairs.
    if (Palette != nullptr && Dst != pg1g) BuildPaletteTable(Dst, Palette);
  } else if (Dst == pg8p) {
    // The gray value itself becomes the palette index. This relies on the gray ramp that
    // ConvertToPalette stores, where entry i is gray i.
    if (Src == pg8g) fKernel = &CopyKernel<1>;
    else if (Src == pg16g || Src == pg32f) fKernel = PgDirectRowKernel(Src, pg8g);
  } else if (Dst == pg24RGB && (Src == pg8g || Src == pg16g) && Window.Active()) {
    BuildWindowTable(Src, Window);
  } else {
    fKernel = PgDirectRowKernel(Src, Dst);
  }
}

void TPgRowConverter::BuildBitTable(TPgPixelFormat Dst) {
  const int n = Dst == pg8p ? 1 : PixelBytes(Dst);
  // Black and white as target pixels: the two grays 0 and 255 converted.
  uint8_t pair[2 * 6] = {};
  if (Dst == pg8p) {
    // Index 0 is black and 1 is white, matching the two entries ConvertToPalette sets for pg1g
    // sources.
    pair[0] = 0;
    pair[1] = 1;
  } else {
    const uint8_t grays[2] = {0, 255};
    // pg8g to pg8g has no direct kernel, so the grays are copied.
    if (Dst == pg8g) std::memcpy(pair, grays, 2);
    else PgDirectRowKernel(pg8g, Dst)(grays, pair, 2, fParams);
  }
  fTable.resize(size_t(256) * 8 * n);
  for (int byte = 0; byte < 256; ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      // The highest bit is the leftmost pixel: byte 0xA0 expands to white, black, white and five
      // blacks.
      const int white = (byte >> (7 - bit)) & 1;
      std::memcpy(&fTable[(size_t(byte) * 8 + bit) * n], pair + white * n, n);
    }
  // Set after the resize, which may move the storage.
  fParams.Table = fTable.data();
  fKernel = TableKernel(n, true);
}

void TPgRowConverter::BuildPaletteTable(TPgPixelFormat Dst, const TRGB* Palette) {
  if (Dst == pg8p) return;
  const int n = PixelBytes(Dst);
  fTable.resize(size_t(256) * n);
  const auto* row = reinterpret_cast<const uint8_t*>(Palette);  // TRGB is a packed pg24RGB pixel
  // The palette is converted as if it were a row of 256 pixels, so it must have 256 entries even
  // when the image uses fewer. The pg24RGB target is copied because that pair has no direct
  // kernel.
  if (Dst == pg24RGB) std::memcpy(fTable.data(), row, 256 * 3);
  else PgDirectRowKernel(pg24RGB, Dst)(row, fTable.data(), 256, fParams);
  fParams.Table = fTable.data();
  fKernel = TableKernel(n, false);
}

void TPgRowConverter::BuildWindowTable(TPgPixelFormat Src, const TPgGrayWindow& Window) {
  if (Src == pg8g) {
    fTable.resize(256 * 3);
    for (int v = 0; v < 256; ++v) {
      const uint8_t g = uint8_t(WindowValue(v, Window));
      // The 8-bit table holds finished 3-byte pixels, so the general byte kernel can serve it.
      fTable[v * 3] = fTable[v * 3 + 1] = fTable[v * 3 + 2] = g;
    }
    fKernel = &ByteTableKernel<3>;
  } else {
    // One gray per entry keeps this table at 64 KiB instead of 192; Window16Kernel writes the gray
    // to all three channels.
    fTable.resize(65536);
    for (int v = 0; v < 65536; ++v) fTable[v] = uint8_t(WindowValue(v, Window));
    fKernel = &Window16Kernel;
  }
  fParams.Table = fTable.data();
}

// ---------------------------------------------------------------------------
// The built-in row conversion hook. No colour-management engine is linked, so
// EnableCMS and the profiles of IOParams change nothing: the formulas apply.

namespace {

void SwapRBPlain(const uint8_t* s, uint8_t* d, int width) {
  for (int x = 0; x < width; ++x, s += 3, d += 3) {
    // All three bytes are read before the first write, so S and D may be the same row.
    const uint8_t r = s[0], g = s[1], b = s[2];
    d[0] = b;
    d[1] = g;
    d[2] = r;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels per 16-byte load: the shuffle exchanges red and blue in bytes
// 0..11 and keeps bytes 12..15 as they were, so the 16-byte store rewrites
// the next pixel's bytes unchanged (the row may be converted in place). The
// loop stops while 16 bytes remain, so no access passes the row.
__attribute__((target("ssse3"))) void SwapRBSsse3(const uint8_t* s, uint8_t* d, int width) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  int x = 0;
  // Six pixels are 18 bytes, enough for a 16-byte access, while five are just 15. Width 10 runs at
  // x = 0 and 4 and leaves 2 pixels. At least two pixels follow each step, so the four bytes
  // stored unswapped behind it are always rewritten by the next step or the tail.
  for (; x + 6 <= width; x += 4, s += 12, d += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, mask));
  }
  SwapRBPlain(s, d, width - x);
}
#endif

void SwapRB(const uint8_t* s, uint8_t* d, int width) {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is asked once; the target attribute on SwapRBSsse3 lets the build include it
  // without requiring SSSE3 everywhere.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    SwapRBSsse3(s, d, width);
    return;
  }
#endif
  SwapRBPlain(s, d, width);
}

}  // namespace

void PgSwapRedBlueRow(const uint8_t* S, uint8_t* D, int Width) { SwapRB(S, D, Width); }

namespace {

// Ink values complemented into the stored form of pgCMYK; the input row is
// left as it was.
void CMYK6ToBGR(const uint8_t* s, uint8_t* d, int width) {
  for (int x = 0; x < width; ++x, s += 6, d += 3) {
    // Input pixels are 6 bytes wide, of which the first four are used. Zero ink becomes 255 in all
    // four, which gives white. The casts drop the high bits that ~ sets after promotion to int.
    const TRGB c = PgCMYK2RGB(TCMYK{uint8_t(~s[0]), uint8_t(~s[1]), uint8_t(~s[2]), uint8_t(~s[3])});
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  }
}

void RGB48BigEndianToBGR(const uint8_t* s, uint8_t* d, int width) {
  for (int x = 0; x < width; ++x, s += 6, d += 3) {
    // In big-endian words the first byte is the high one, so taking bytes 4, 2 and 0 truncates
    // each channel to 8 bits just as PxRgb16 does.
    d[0] = s[4];
    d[1] = s[2];
    d[2] = s[0];
  }
}

void YCbCrToBGR(const uint8_t* s, uint8_t* d, int width) {
  for (int x = 0; x < width; ++x, s += 3, d += 3) {
    const TRGB c = PgYCbCr2RGB(s[0], s[1], s[2]);
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  }
}

void BGRToGray16(const uint8_t* s, uint8_t* d, int width, const TPgRowParams& p) {
  for (int x = 0; x < width; ++x, s += 3, d += 2)
    Store16(d, uint16_t(PgGray8Coef(s[2], s[1], s[0], p.CoefR, p.CoefG, p.CoefB) << 8));
}

/// The pixel-format kernel behind a hook pair, nullptr when the pair has none.
TPgRowKernel HookKernel(TPgCMSColorSpace in, TPgCMSColorSpace out) {
  if (out == pgcmsBGR) {
    switch (in) {
      case pgcmsBGR: return &CopyKernel<3>;
      case pgcmsCMYK: return PgDirectRowKernel(pgCMYK, pg24RGB);
      case pgcmsCIELab: return PgDirectRowKernel(pgCIELab, pg24RGB);
      case pgcmsGray8: return PgDirectRowKernel(pg8g, pg24RGB);
      case pgcmsGray16: return PgDirectRowKernel(pg16g, pg24RGB);
      case pgcmsRGB48: return PgDirectRowKernel(pg48RGB, pg24RGB);
      default: return nullptr;
    }
  }
  // One side of every pair must be BGR; there is no route between two other colour spaces.
  if (in != pgcmsBGR) return nullptr;
  switch (out) {
    case pgcmsCMYK: return PgDirectRowKernel(pg24RGB, pgCMYK);
    case pgcmsCIELab: return PgDirectRowKernel(pg24RGB, pgCIELab);
    case pgcmsGray8: return PgDirectRowKernel(pg24RGB, pg8g);
    case pgcmsGray16: return &BGRToGray16;
    default: return nullptr;
  }
}

}  // namespace

void PgDefaultConvertColorFunction(void* InputScanline, TPgCMSColorSpace InputColorSpace,
                                   void* OutputScanline, TPgCMSColorSpace OutputColorSpace,
                                   int ImageWidth, TIOParams* /*IOParams*/) {
  // Widths of zero or less must stop here, because the copying kernel would turn a negative one
  // into a huge size_t.
  if (InputScanline == nullptr || OutputScanline == nullptr || ImageWidth <= 0) return;
  const auto* s = static_cast<const uint8_t*>(InputScanline);
  auto* d = static_cast<uint8_t*>(OutputScanline);
  if (const TPgRowKernel k = HookKernel(InputColorSpace, OutputColorSpace)) {
    k(s, d, ImageWidth, PgRowParamsFromSettings());
    return;
  }
  // A null kernel is not yet a failure: four further inputs are handled below, all with BGR
  // output.
  if (OutputColorSpace != pgcmsBGR) return;
  switch (InputColorSpace) {
    case pgcmsRGB: SwapRB(s, d, ImageWidth); break;
    case pgcmsCMYK6: CMYK6ToBGR(s, d, ImageWidth); break;
    case pgcmsRGB48_SE: RGB48BigEndianToBGR(s, d, ImageWidth); break;
    case pgcmsYCBCR: YCbCrToBGR(s, d, ImageWidth); break;
    default: break;  // pairs without a conversion leave the output untouched
  }
}

}  // namespace pg
