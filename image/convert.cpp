// TPgBitmap::CopyAndConvertFormat: the conversion matrix between the pixel
// formats. Row-local pairs run one kernel per row (convert_rows.h); pg1g
// targets go through bilevel.cpp and colour sources into pg8p through the
// quantizer. The source is only read: pairs that pass through pg24RGB do so
// per pixel or in a private 24-bit copy.
#include <algorithm>
#include <array>
#include <cstring>

#include "image/bilevel.h"
#include "image/bitmap.h"
#include "image/convert_rows.h"
#include "image/quantizer.h"

namespace pg {

namespace {

/// The gray window of a gray source going to pg24RGB: the target's own
/// window (rounded, then cleared) wins over the source's (truncated).
TPgGrayWindow WindowFor(const TPgBitmap& src, TPgBitmap& dst) {
  TPgGrayWindow w;
  const TPgPixelFormat f = src.PixelFormat();
  if (dst.PixelFormat() != pg24RGB || (f != pg8g && f != pg16g)) return w;
  if (dst.BlackValue != dst.WhiteValue) {
    w = TPgGrayWindow{dst.BlackValue, dst.WhiteValue, true};
    dst.BlackValue = dst.WhiteValue = 0;
  } else if (src.BlackValue != src.WhiteValue) {
    w = TPgGrayWindow{src.BlackValue, src.WhiteValue, false};
  }
  return w;
}

/// Every row of src through one converter into dst; false when the pair has none.
bool ConvertRows(const TPgBitmap& src, TPgBitmap& dst, const TPgGrayWindow& window = {}) {
  std::array<TRGB, 256> palette{};
  if (src.PixelFormat() == pg8p) src.CopyPaletteTo(palette.data());
  const TPgRowConverter conv(src.PixelFormat(), dst.PixelFormat(), palette.data(), window);
  if (!conv.Valid()) return false;
  for (int y = 0; y < src.Height(); ++y) conv.Convert(src.Scanline(y), dst.Scanline(y), src.Width());
  return true;
}

void SetPalette(TPgBitmap& dst, const TRGB* entries, int count) {
  if (TRGB* p = dst.PaletteBuffer()) std::memcpy(p, entries, size_t(std::min(count, dst.PaletteLength())) * 3);
}

/// A pg24RGB source quantized into dst: NCol = dst's PaletteUsed; palette
/// entries the quantizer leaves unfilled are black.
void Quantize(const TPgBitmap& src24, TPgBitmap& dst) {
  std::array<TRGB, 256> map{};
  TPgQuantizer q(src24, map.data(), dst.PaletteUsed(), false);
  SetPalette(dst, map.data(), 256);
  for (int y = 0; y < src24.Height(); ++y) q.IndexRow(src24.Scanline(y), dst.Scanline(y), src24.Width());
}

void ConvertToPalette(const TPgBitmap& src, TPgBitmap& dst) {
  switch (src.PixelFormat()) {
    case pg1g: {
      const TRGB bw[2] = {{0, 0, 0}, {255, 255, 255}};
      SetPalette(dst, bw, 2);  // the other entries stay as they are
      ConvertRows(src, dst);
      return;
    }
    case pg8g:
    case pg16g:
    case pg32f: {
      std::array<TRGB, 256> ramp;
      for (int i = 0; i < 256; ++i) ramp[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      SetPalette(dst, ramp.data(), 256);
      ConvertRows(src, dst);
      return;
    }
    case pg24RGB:
      Quantize(src, dst);
      return;
    default: {
      // Colour formats are quantized from a private 24-bit copy.
      TPgBitmap rgb;
      if (!rgb.Allocate(src.Width(), src.Height(), pg24RGB) || !ConvertRows(src, rgb)) return;
      Quantize(rgb, dst);
      return;
    }
  }
}

/// The source's transparency into dst's alpha plane: its plane, or the
/// fourth bytes of a pg32RGB source that keeps alpha there.
void CopyAlpha(const TPgBitmap& src, TPgBitmap& dst) {
  if (src.PixelFormat() == pg32RGB && src.AlphaLocation() == iaRGBA) {
    if (dst.PixelFormat() == pg32RGB) return;
    TPgBitmap* a = dst.AlphaChannel();
    for (int y = 0; y < src.Height(); ++y) {
      const uint8_t* s = src.Scanline(y);
      uint8_t* d = a->Scanline(y);
      for (int x = 0; x < src.Width(); ++x) d[x] = s[x * 4 + 3];
    }
    return;
  }
  const TPgBitmap* sa = src.AlphaChannelOpt();
  if (sa == nullptr || sa->IsEmpty()) return;
  TPgBitmap* da = dst.AlphaChannel();
  const int rows = std::min(sa->Height(), da->Height());
  const size_t n = size_t(std::min(sa->RowLen(), da->RowLen()));
  for (int y = 0; y < rows; ++y) std::memcpy(da->Scanline(y), sa->Scanline(y), n);
  da->SetFull(sa->Full());
}

}  // namespace

void TPgBitmap::CopyAndConvertFormat(const TPgBitmap& Source) {
  if (&Source == this || Source.Width() != Width() || Source.Height() != Height()) return;
  const TPgPixelFormat from = Source.PixelFormat(), to = PixelFormat();
  if (from == to || Source.IsEmpty() || IsEmpty()) return;
  if (to == pg1g) {
    PgConvertTo1Bit(Source, *this, DefaultDitherMethod);
  } else if (to == pg8p) {
    ConvertToPalette(Source, *this);
  } else {
    const TPgGrayWindow window = WindowFor(Source, *this);
    ConvertRows(Source, *this, window);
  }
  CopyAlpha(Source, *this);
  Changed();
}

}  // namespace pg
