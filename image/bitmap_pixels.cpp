// TPgBitmap: typed pixel accessors, Fill, SyncFull and Normalize.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image/bitmap.h"
#include "image/convert.h"

namespace pg {

namespace {

// Copying through memcpy works at any address and breaks no aliasing rule, which a pointer cast to
// T would not guarantee in a byte row.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
void Store(uint8_t* p, const T& v) {
  std::memcpy(p, &v, sizeof(T));
}

// Trunc(v) kept modulo 2^32 as the conversions do; non-finite and absurd
// values give 0 instead of undefined behaviour.
int64_t TruncInt(double v) {
  // The bound lies just below 2^63 (about 9.22e18), so the cast that follows stays within int64_t.
  if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) return 0;
  return int64_t(v);
}

// An empty range counts as a match; SyncFull relies on this for a pg1g row narrower than 8 pixels,
// where the partial-byte test alone decides.
bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  return std::all_of(p, p + n, [value](uint8_t b) { return b == value; });
}

}  // namespace

// --- typed accessors ---

bool TPgBitmap::Pixels_pg1g(int x, int y) const { return (Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1; }

// The leftmost pixel is the highest bit: x = 10 gives byte 1 and mask 0x20.
void TPgBitmap::SetPixels_pg1g(int x, int y, bool Value) {
  uint8_t* p = Scanline(y) + (x >> 3);
  uint8_t mask = uint8_t(0x80 >> (x & 7));
  if (Value) {
    *p |= mask;
  } else {
    *p &= uint8_t(~mask);
    // The setters only ever clear fFull. One pixel set to full says nothing about the others, so
    // raising the flag again takes SyncFull, Fill or SetFull.
    fFull = false;
  }
}

uint8_t TPgBitmap::Pixels_pg8(int x, int y) const { return Scanline(y)[x]; }

void TPgBitmap::SetPixels_pg8(int x, int y, uint8_t Value) {
  Scanline(y)[x] = Value;
  if (Value != 255) fFull = false;
}

// The offset is computed in 64 bits so that a large x cannot overflow int.
uint16_t TPgBitmap::Pixels_pg16g(int x, int y) const { return Load<uint16_t>(Scanline(y) + int64_t(x) * 2); }

void TPgBitmap::SetPixels_pg16g(int x, int y, uint16_t Value) {
  Store(Scanline(y) + int64_t(x) * 2, Value);
  if (Value != 65535) fFull = false;
}

TRGB TPgBitmap::Pixels_pg24RGB(int x, int y) const { return *PPixels_pg24RGB(x, y); }

void TPgBitmap::SetPixels_pg24RGB(int x, int y, TRGB Value) {
  *PPixels_pg24RGB(x, y) = Value;
  if (!(Value == TRGB{255, 255, 255})) fFull = false;
}

uint32_t TPgBitmap::Pixels_pg32RGB(int x, int y) const { return Load<uint32_t>(Scanline(y) + int64_t(x) * 4); }

void TPgBitmap::SetPixels_pg32RGB(int x, int y, uint32_t Value) {
  Store(Scanline(y) + int64_t(x) * 4, Value);
  if (Value != 0xFFFFFFFFu) fFull = false;
}

float TPgBitmap::Pixels_pg32f(int x, int y) const { return Load<float>(Scanline(y) + int64_t(x) * 4); }

void TPgBitmap::SetPixels_pg32f(int x, int y, float Value) {
  Store(Scanline(y) + int64_t(x) * 4, Value);
  // Written as a negated comparison so that NaN, which fails every comparison, clears the flag
  // too.
  if (!(Value >= 1.0f)) fFull = false;
}

TCMYK TPgBitmap::Pixels_pgCMYK(int x, int y) const { return Load<TCMYK>(Scanline(y) + int64_t(x) * 4); }

void TPgBitmap::SetPixels_pgCMYK(int x, int y, TCMYK Value) {
  Store(Scanline(y) + int64_t(x) * 4, Value);
  if (!(Value == TCMYK{255, 255, 255, 255})) fFull = false;
}

TCIELab TPgBitmap::Pixels_pgCIELab(int x, int y) const { return Load<TCIELab>(Scanline(y) + int64_t(x) * 3); }

void TPgBitmap::SetPixels_pgCIELab(int x, int y, TCIELab Value) {
  Store(Scanline(y) + int64_t(x) * 3, Value);
  // As a signed byte -1 is 0xFF, so this is the same "every byte 0xFF" test that Fill and SyncFull
  // apply.
  if (!(Value == TCIELab{255, -1, -1})) fFull = false;
}

TRGB48 TPgBitmap::Pixels_pg48RGB(int x, int y) const { return *PPixels_pg48RGB(x, y); }

void TPgBitmap::SetPixels_pg48RGB(int x, int y, TRGB48 Value) {
  *PPixels_pg48RGB(x, y) = Value;
  if (!(Value == TRGB48{65535, 65535, 65535})) fFull = false;
}

// Writes through the returned pointer bypass fFull; a caller that stores anything but white must
// clear the flag or call SyncFull.
TRGB* TPgBitmap::PPixels_pg24RGB(int x, int y) const {
  return reinterpret_cast<TRGB*>(Scanline(y) + int64_t(x) * 3);
}

TRGBA* TPgBitmap::PPixels_pg32RGB(int x, int y) const {
  return reinterpret_cast<TRGBA*>(Scanline(y) + int64_t(x) * 4);
}

TRGB48* TPgBitmap::PPixels_pg48RGB(int x, int y) const {
  return reinterpret_cast<TRGB48*>(Scanline(y) + int64_t(x) * 6);
}

// --- any format as a colour ---

TRGB TPgBitmap::Pixels(int x, int y) const {
  switch (fPixelFormat) {
    case pg1g: return Pixels_pg1g(x, y) ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    case pg8p: return GetPalette(Pixels_pg8(x, y));
    case pg8g: {
      uint8_t v = Pixels_pg8(x, y);
      return TRGB{v, v, v};
    }
    case pg16g: {
      // The high byte undoes the multiplication by 257 in SetPixels: 0xAB is stored as 0xABAB and
      // reads back as 0xAB.
      auto v = uint8_t(Pixels_pg16g(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case pg24RGB: return Pixels_pg24RGB(x, y);
    case pg32f: {
      // The fraction is cut, not rounded, and nothing is clamped: 0.5 gives 127, while 1.5 gives
      // 382, which wraps to 126.
      auto v = uint8_t(TruncInt(double(Pixels_pg32f(x, y)) * 255));
      return TRGB{v, v, v};
    }
    case pgCMYK: return PgCMYK2RGB(Pixels_pgCMYK(x, y));
    case pg48RGB: {
      TRGB48 c = Pixels_pg48RGB(x, y);
      return CreateTRGB(uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8));
    }
    case pgCIELab: return PgCIELab2RGB(Pixels_pgCIELab(x, y));
    case pg32RGB: {
      const TRGBA* p = PPixels_pg32RGB(x, y);
      // TRGB is initialised blue first, and the alpha byte is left out of the result.
      return TRGB{p->b, p->g, p->r};
    }
    default: return TRGB{0, 0, 0};
  }
}

void TPgBitmap::SetPixels(int x, int y, TRGB Value) {
  switch (fPixelFormat) {
    // There is no brightness threshold: any colour other than pure black sets the bit.
    case pg1g: SetPixels_pg1g(x, y, Value.r != 0 || Value.g != 0 || Value.b != 0); break;
    case pg8g: SetPixels_pg8(x, y, PgGray8(Value.r, Value.g, Value.b)); break;
    case pg16g: SetPixels_pg16g(x, y, uint16_t(PgGray8(Value.r, Value.g, Value.b) * 257)); break;
    case pg24RGB: SetPixels_pg24RGB(x, y, Value); break;
    case pg32f: SetPixels_pg32f(x, y, float(PgGray8(Value.r, Value.g, Value.b)) / 255.0f); break;
    case pgCMYK: SetPixels_pgCMYK(x, y, PgRGB2CMYK(Value)); break;
    case pg48RGB:
      SetPixels_pg48RGB(x, y, TRGB48{uint16_t(Value.r * 257), uint16_t(Value.g * 257), uint16_t(Value.b * 257)});
      break;
    case pgCIELab: SetPixels_pgCIELab(x, y, PgRGB2CIELab(Value)); break;
    case pg32RGB:
      // Blue goes in the lowest byte and alpha becomes 255, whatever the pixel held before.
      SetPixels_pg32RGB(x, y, uint32_t(Value.b) | uint32_t(Value.g) << 8 | uint32_t(Value.r) << 16 | 0xFF000000u);
      break;
    default: break;  // pg8p: a colour has no index
  }
}

// --- filling ---

void TPgBitmap::Fill(double Value) {
  if (IsEmpty()) return;
  // The integer form serves every format but pg32f, which stores Value itself. Negative values
  // wrap, so -1 becomes 0xFFFFFFFF and fills pg8g with 255.
  const auto c = uint32_t(TruncInt(Value));
  const TRGB rgb = TColor2TRGB(TColor(c));
  uint8_t pixel[6] = {};
  switch (fPixelFormat) {
    // One byte covers eight pixels, so any non-zero value sets them all.
    case pg1g: pixel[0] = c != 0 ? 0xFF : 0x00; break;
    case pg8p:
    case pg8g: pixel[0] = uint8_t(c); break;
    case pg16g: Store(pixel, uint16_t(c)); break;
    case pg24RGB: Store(pixel, rgb); break;
    case pg32f: Store(pixel, float(Value)); break;
    case pgCMYK: Store(pixel, PgRGB2CMYK(rgb)); break;
    case pg48RGB: Store(pixel, TRGB48{uint16_t(rgb.r * 257), uint16_t(rgb.g * 257), uint16_t(rgb.b * 257)}); break;
    case pgCIELab: Store(pixel, PgRGB2CIELab(rgb)); break;
    // The top byte of the value is the alpha, so 0xFFFFFF fills with alpha 0 and 0xFFFFFFFF with
    // alpha 255.
    case pg32RGB: Store(pixel, TRGBA{rgb.b, rgb.g, rgb.r, uint8_t(c >> 24)}); break;
    default: return;
  }
  // For pg1g the division would give 0, and the loop that builds the row would never advance.
  const size_t bpp = fPixelFormat == pg1g ? 1 : size_t(fBitCount / 8);
  std::vector<uint8_t> row(static_cast<size_t>(fRowLen));
  // The pattern runs on into the row padding as long as a whole pixel fits, and the remainder
  // stays 0: a 16-byte pg24RGB row takes five pixels and one zero byte.
  for (size_t i = 0; i + bpp <= row.size(); i += bpp) std::memcpy(row.data() + i, pixel, bpp);
  for (int y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), row.data(), row.size());
  // All pixels are equal now, so testing one replaces a scan of the image.
  fFull = fPixelFormat == pg32f ? float(Value) >= 1.0f : AllBytes(pixel, bpp, 0xFF);
  Changed();
}

void TPgBitmap::FillWhite() {
  switch (fPixelFormat) {
    case pg32f: Fill(1.0); break;
    case pg16g: Fill(65535); break;
    // The general 0xFFFFFF would leave the alpha byte 0 here.
    case pg32RGB: Fill(double(0xFFFFFFFFu)); break;
    default: Fill(0xFFFFFF); break;
  }
}

void TPgBitmap::SyncFull() {
  // An image without pixels is never full; the loop would not run to find that out.
  bool full = !IsEmpty();
  // Only pixel bits are tested, since padding may hold zeros even in a white image.
  const int64_t pixelBits = int64_t(fWidth) * fBitCount;
  for (int y = 0; y < fHeight && full; ++y) {
    const uint8_t* row = Scanline(y);
    if (fPixelFormat == pg32f) {
      for (int x = 0; x < fWidth && full; ++x) full = Load<float>(row + int64_t(x) * 4) >= 1.0f;
    } else {
      full = AllBytes(row, size_t(pixelBits / 8), 0xFF);
      int rest = int(pixelBits % 8);  // pg1g: bits of the last, partial byte
      if (full && rest != 0) {
        // Selects the leading bits of the byte: with rest = 3, 0xFF00 >> 3 is 0x1FE0, cut to 0xE0.
        auto mask = uint8_t(0xFF00 >> rest);
        full = (row[pixelBits / 8] & mask) == mask;
      }
    }
  }
  fFull = full;
}

void TPgBitmap::Normalize() {
  if (fPixelFormat != pg32f || IsEmpty()) return;
  // The range of the finite samples: NaN (no data) and infinities would
  // make every other sample 0 or NaN. They keep their places and convert as
  // always (NaN and -inf to 0, +inf to full).
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = Scanline(y);
    for (int x = 0; x < fWidth; ++x) {
      float v = Load<float>(row + int64_t(x) * 4);
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Without a finite sample lo stays above hi, and a constant image has lo == hi, which would
  // divide by zero. Both return untouched, as does an image already spanning 0 to 1, and Changed
  // is not called.
  if (lo >= hi || (lo == 0.0f && hi == 1.0f)) return;
  const double range = double(hi) - double(lo);  // in double: finite floats may span more than FLT_MAX
  // Maps lo to 0 and hi to 1 linearly: with a range of -2 to 6, a sample of 0 becomes 2 / 8 =
  // 0.25.
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* row = Scanline(y);
    for (int x = 0; x < fWidth; ++x)
      Store(row + int64_t(x) * 4, float((double(Load<float>(row + int64_t(x) * 4)) - lo) / range));
  }
  Changed();
}

}  // namespace pg
