// Row kernels of the TIFF reader: one decoded sample row (samples unpacked
// to whole bytes, host-order words or floats, chunky order) into one bitmap
// row from column X, and its alpha into the mask row. Each kernel is a tight
// loop picked once per page; colour spaces other than RGB go through the
// conversion hook PgConvertColorHook().
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/rounding.h"
#include "base/settings.h"
#include "image/bilevel.h"
#include "image/convert_rows.h"
#include "tiff/read/tiff_reader_impl.h"

namespace pg::tiffread {

namespace {

uint16_t Word(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void PutWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
float Float(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

void Hook(const TRowContext& C, void* In, TPgCMSColorSpace Space, uint8_t* Dst, int X, int W) {
  PgConvertColorHook()(In, Space, Dst + size_t(X) * 3, pgcmsBGR, W, C.Params);
}

// The first N samples of every pixel packed together (Src itself when the
// pixels hold exactly N samples).
uint8_t* Pack(const TRowContext& C, uint8_t* Src, int W, int N) {
  if (C.Samples == N) return Src;
  size_t item = size_t(N) * C.SampleBytes, stride = size_t(C.Samples) * C.SampleBytes;
  C.Scratch.resize(item * size_t(W));
  for (int x = 0; x < W; ++x) std::memcpy(C.Scratch.data() + item * x, Src + stride * x, item);
  return C.Scratch.data();
}

// Alpha of 8-bit samples into the mask row.
void Alpha8(const TRowContext& C, const uint8_t* Src, uint8_t* AlphaRow, int X, int W) {
  if (AlphaRow == nullptr || C.AlphaSample < 0) return;
  const uint8_t* a = Src + C.AlphaSample;
  uint8_t* out = AlphaRow + X;
  for (int x = 0; x < W; ++x, a += C.Samples) out[x] = *a;
}

// Alpha of 16-bit samples: as it is into a 16-bit mask, else its high byte.
void Alpha16(const TRowContext& C, const uint8_t* Src, uint8_t* AlphaRow, int X, int W) {
  if (AlphaRow == nullptr || C.AlphaSample < 0) return;
  const uint8_t* a = Src + size_t(C.AlphaSample) * 2;
  const size_t stride = size_t(C.Samples) * 2;
  if (C.AlphaWords) {
    uint8_t* out = AlphaRow + size_t(X) * 2;
    for (int x = 0; x < W; ++x, a += stride) std::memcpy(out + size_t(x) * 2, a, 2);
    return;
  }
  uint8_t* out = AlphaRow + X;
  for (int x = 0; x < W; ++x, a += stride) out[x] = uint8_t(Word(a) >> 8);
}

// Associated alpha: colours are stored multiplied by alpha; the bitmap keeps
// them unmultiplied (c * max / a, limited to the range).
void Unpremultiply8(const TRowContext& C, uint8_t* Src, int W, int Colours, uint8_t* AlphaRow) {
  if (C.Alpha != TAlphaKind::Associated || AlphaRow == nullptr) return;
  for (int x = 0; x < W; ++x, Src += C.Samples) {
    unsigned a = Src[C.AlphaSample];
    if (a == 255) continue;
    for (int i = 0; i < Colours; ++i)
      Src[i] = a == 0 ? (Src[i] ? 255 : 0) : uint8_t(std::min(255u, Src[i] * 255u / a));
  }
}

void Unpremultiply16(const TRowContext& C, uint8_t* Src, int W, int Colours, uint8_t* AlphaRow) {
  if (C.Alpha != TAlphaKind::Associated || AlphaRow == nullptr) return;
  size_t stride = size_t(C.Samples) * 2;
  for (int x = 0; x < W; ++x, Src += stride) {
    uint32_t a = Word(Src + size_t(C.AlphaSample) * 2);
    if (a == 65535) continue;
    for (int i = 0; i < Colours; ++i) {
      uint32_t v = Word(Src + i * 2);
      PutWord(Src + i * 2, uint16_t(a == 0 ? (v ? 65535 : 0) : std::min(65535u, v * 65535u / a)));
    }
  }
}

uint16_t Gray16Value(const TRowContext& C, const uint8_t* p) {
  uint16_t v = Word(p);
  if (C.SignedGray) v = uint16_t(v + 32768);
  if (C.Complement) v = uint16_t(65535 - v);
  return v;
}

// Gamma of 32-bit float RGB for display: max(v, 0) ^ (256 / 563).
double FloatGamma(float v) {
  if (!(v > 0)) return 0;
  return std::pow(double(v), 256.0 / 563.0);
}

}  // namespace

void KernelBilevel(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t*, int X, int W) {
  uint8_t inv = C.Complement ? 0xFF : 0x00;
  if (X % 8 == 0) {
    uint8_t* d = Dst + X / 8;
    int whole = W / 8, rest = W % 8;
    if (inv == 0) {
      std::memcpy(d, Src, size_t(whole));
    } else {
      PgInvertBits(Src, d, size_t(whole));
    }
    if (rest) {
      uint8_t m = uint8_t(0xFF << (8 - rest));
      d[whole] = uint8_t((d[whole] & ~m) | ((Src[whole] ^ inv) & m));
    }
    return;
  }
  for (int x = 0; x < W; ++x) {
    bool bit = ((Src[x >> 3] ^ inv) >> (7 - (x & 7))) & 1;
    int dx = X + x;
    uint8_t m = uint8_t(0x80 >> (dx & 7));
    Dst[dx >> 3] = bit ? uint8_t(Dst[dx >> 3] | m) : uint8_t(Dst[dx >> 3] & ~m);
  }
}

void KernelPaletteIndex(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                        int W) {
  uint8_t* d = Dst + X;
  for (int x = 0; x < W; ++x) d[x] = Src[size_t(x) * C.Samples];
  Alpha8(C, Src, AlphaRow, X, W);
}

void KernelPaletteRGB(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                      int W) {
  TRGB* d = reinterpret_cast<TRGB*>(Dst) + X;
  for (int x = 0; x < W; ++x) d[x] = C.Palette[Src[size_t(x) * C.Samples]];
  Alpha8(C, Src, AlphaRow, X, W);
}

void KernelGray8(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int W) {
  // Grey with associated alpha is divided out as in every other kernel.
  Unpremultiply8(C, Src, W, 1, AlphaRow);
  uint8_t inv = C.Complement ? 0xFF : 0x00;
  uint8_t* d = Dst + X;
  for (int x = 0; x < W; ++x) d[x] = Src[size_t(x) * C.Samples] ^ inv;
  Alpha8(C, Src, AlphaRow, X, W);
}

// BlackIsZero grey goes through the conversion hook (which may apply a
// colour profile); WhiteIsZero grey is complemented directly.
void KernelGray8RGB(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                    int W) {
  Unpremultiply8(C, Src, W, 1, AlphaRow);
  Alpha8(C, Src, AlphaRow, X, W);
  if (!C.Complement) {
    Hook(C, Pack(C, Src, W, 1), pgcmsGray8, Dst, X, W);
    return;
  }
  uint8_t* d = Dst + size_t(X) * 3;
  for (int x = 0; x < W; ++x, d += 3) d[0] = d[1] = d[2] = uint8_t(255 - Src[size_t(x) * C.Samples]);
}

void KernelGray16(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int W) {
  Unpremultiply16(C, Src, W, 1, AlphaRow);
  uint8_t* d = Dst + size_t(X) * 2;
  for (int x = 0; x < W; ++x) PutWord(d + x * 2, Gray16Value(C, Src + size_t(x) * C.Samples * 2));
  Alpha16(C, Src, AlphaRow, X, W);
}

void KernelGray16RGB(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                     int W) {
  Unpremultiply16(C, Src, W, 1, AlphaRow);
  uint8_t* d = Dst + size_t(X) * 3;
  for (int x = 0; x < W; ++x, d += 3) {
    unsigned v = Gray16Value(C, Src + size_t(x) * C.Samples * 2) >> C.Gray16Shift;
    d[0] = d[1] = d[2] = uint8_t(std::min(v, 255u));
  }
  Alpha16(C, Src, AlphaRow, X, W);
}

void KernelGrayFloat(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t*, int X, int W) {
  float* d = reinterpret_cast<float*>(Dst) + X;
  for (int x = 0; x < W; ++x) {
    float v = Float(Src + size_t(x) * C.Samples * 4);
    d[x] = C.Complement ? 1.0f - v : v;
  }
}

// 32-bit integer grey (signed values centred on mid-grey): the top byte.
void KernelGray32RGB(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                     int W) {
  (void)AlphaRow;
  uint8_t* d = Dst + size_t(X) * 3;
  for (int x = 0; x < W; ++x, d += 3) {
    uint32_t v;
    std::memcpy(&v, Src + size_t(x) * C.Samples * 4, 4);
    if (C.SignedGray) v += 0x80000000u;
    if (C.Complement) v = ~v;
    d[0] = d[1] = d[2] = uint8_t(v >> 24);
  }
}

void KernelRGB8(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int W) {
  Unpremultiply8(C, Src, W, 3, AlphaRow);
  Alpha8(C, Src, AlphaRow, X, W);
  Hook(C, Pack(C, Src, W, 3), pgcmsRGB, Dst, X, W);
}

void KernelRGB16To48(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                     int W) {
  Unpremultiply16(C, Src, W, 3, AlphaRow);
  Alpha16(C, Src, AlphaRow, X, W);
  std::memcpy(Dst + size_t(X) * 6, Pack(C, Src, W, 3), size_t(W) * 6);
}

void KernelRGB16To24(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                     int W) {
  Unpremultiply16(C, Src, W, 3, AlphaRow);
  Alpha16(C, Src, AlphaRow, X, W);
  Hook(C, Pack(C, Src, W, 3), pgcmsRGB48, Dst, X, W);
}

// 17- to 32-bit integer RGB (widened to 32 bits): the top byte of each
// sample, squeezed in place into 8-bit samples, then as 8-bit RGB.
void KernelRGB32To24(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                     int W) {
  const size_t n = size_t(W) * size_t(C.Samples);
  for (size_t k = 0; k < n; ++k) {
    uint32_t v;
    std::memcpy(&v, Src + k * 4, 4);
    Src[k] = uint8_t(v >> 24);
  }
  Unpremultiply8(C, Src, W, 3, AlphaRow);
  Alpha8(C, Src, AlphaRow, X, W);
  uint8_t* packed = Src;
  if (C.Samples != 3) {
    C.Scratch.resize(size_t(W) * 3);
    for (int x = 0; x < W; ++x) std::memcpy(C.Scratch.data() + size_t(x) * 3, Src + size_t(x) * C.Samples, 3);
    packed = C.Scratch.data();
  }
  Hook(C, packed, pgcmsRGB, Dst, X, W);
}

void KernelRGBFloatTo48(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t*, int X, int W) {
  uint8_t* d = Dst + size_t(X) * 6;
  for (int x = 0; x < W; ++x)
    for (int i = 0; i < 3; ++i) {
      double c = std::min(FloatGamma(Float(Src + (size_t(x) * C.Samples + i) * 4)), 1.0);
      PutWord(d + (size_t(x) * 3 + i) * 2, uint16_t(c * 65535));
    }
}

void KernelRGBFloatTo24(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t*, int X, int W) {
  uint8_t* d = Dst + size_t(X) * 3;
  for (int x = 0; x < W; ++x, d += 3)
    for (int i = 0; i < 3; ++i) {
      double c = PgRoundEven(FloatGamma(Float(Src + (size_t(x) * C.Samples + i) * 4)) * 255);
      d[2 - i] = uint8_t(std::clamp(c, 0.0, 255.0));
    }
}

void KernelRGB555(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t*, int X, int W) {
  uint8_t* d = Dst + size_t(X) * 3;
  for (int x = 0; x < W; ++x, d += 3) {
    uint16_t v = Word(Src + size_t(x) * C.Samples * 2);
    d[2] = uint8_t(((v >> 10) & 31) * 8);
    d[1] = uint8_t(((v >> 5) & 31) * 8);
    d[0] = uint8_t((v & 31) * 8);
  }
}

void KernelCMYK8(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int W) {
  uint8_t* d = Dst + size_t(X) * 4;
  for (int x = 0; x < W; ++x)
    for (int i = 0; i < 4; ++i) d[x * 4 + i] = uint8_t(255 - Src[size_t(x) * C.Samples + i]);
  Alpha8(C, Src, AlphaRow, X, W);
}

void KernelCMYK8RGB(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                    int W) {
  Alpha8(C, Src, AlphaRow, X, W);
  std::vector<uint8_t>& s = C.Scratch;
  s.resize(size_t(W) * 4);
  for (int x = 0; x < W; ++x)
    for (int i = 0; i < 4; ++i) s[size_t(x) * 4 + i] = uint8_t(255 - Src[size_t(x) * C.Samples + i]);
  Hook(C, s.data(), pgcmsCMYK, Dst, X, W);
}

void KernelCMYK16(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                  int W) {
  uint8_t* d = Dst + size_t(X) * 4;
  for (int x = 0; x < W; ++x)
    for (int i = 0; i < 4; ++i)
      d[x * 4 + i] = uint8_t(255 - (Word(Src + (size_t(x) * C.Samples + i) * 2) >> 8));
  Alpha16(C, Src, AlphaRow, X, W);
}

void KernelCMYK16RGB(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                     int W) {
  Alpha16(C, Src, AlphaRow, X, W);
  std::vector<uint8_t>& s = C.Scratch;
  s.resize(size_t(W) * 4);
  for (int x = 0; x < W; ++x)
    for (int i = 0; i < 4; ++i)
      s[size_t(x) * 4 + i] = uint8_t(255 - (Word(Src + (size_t(x) * C.Samples + i) * 2) >> 8));
  Hook(C, s.data(), pgcmsCMYK, Dst, X, W);
}

// CIE L*a*b* kept as stored: the pgCIELab bytes are the page's (L* 0..255,
// a* and b* signed), so a page written back keeps every sample.
void KernelLab8Native(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int W) {
  uint8_t* d = Dst + size_t(X) * 3;
  if (C.Samples == 3) {
    std::memcpy(d, Src, size_t(W) * 3);
  } else {
    for (int x = 0; x < W; ++x) std::memcpy(d + size_t(x) * 3, Src + size_t(x) * C.Samples, 3);
  }
  Alpha8(C, Src, AlphaRow, X, W);
}

// CIE L*a*b* to sRGB against the page's white point, then as RGB through
// the conversion hook.
void KernelLab8(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int W) {
  Alpha8(C, Src, AlphaRow, X, W);
  std::vector<uint8_t>& s = C.Scratch;
  s.resize(size_t(W) * 3);
  C.Lab.Row(Src, C.Samples, s.data(), W);
  Hook(C, s.data(), pgcmsRGB, Dst, X, W);
}

// YCbCr samples (Y, Cb, Cr first in each pixel) to RGB through the page's
// tables, then as RGB through the conversion hook.
void KernelYCbCr8(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int W) {
  Alpha8(C, Src, AlphaRow, X, W);
  std::vector<uint8_t>& s = C.Scratch;
  s.resize(size_t(W) * 3);
  C.YCbCr.Row(Src, C.Samples, s.data(), W);
  Hook(C, s.data(), pgcmsRGB, Dst, X, W);
}

}  // namespace pg::tiffread
