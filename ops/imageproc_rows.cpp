/*
 * Holds a bitmap's rows for a pass, packs a colour into one pixel's bytes, repeats such a pixel
 * along a row and sets up result bitmaps. EncodeColor and FillRow share TPgPixelBytes, so both
 * must be given the same Format. A result bitmap gets its storage settings first, then its
 * allocation, and only then can its rows be held, because the holder reads the height once, at
 * construction.
 */
#include "ops/imageproc_rows.h"

#include "image/convert.h"

namespace pg::ops {

TPgHeldRows::TPgHeldRows(TPgBitmap& Bmp) : fBmp(Bmp) {
  const int h = Bmp.Height();
  fRows.resize(size_t(h));
  for (int y = 0; y < h; ++y) fRows[size_t(y)] = Bmp.GetRow(y);
}

TPgHeldRows::~TPgHeldRows() {
  // Counts the stored rows, not Bmp.Height(), so each GetRow is matched by one FreeRow; the bitmap
  // must outlive the holder.
  for (int y = 0; y < int(fRows.size()); ++y) fBmp.FreeRow(y);
}

namespace {

template <typename T>
void Put(TPgPixelBytes& p, const T& v) {
  static_assert(sizeof(T) <= sizeof(p.Bytes));
  std::memcpy(p.Bytes, &v, sizeof(T));
  p.Count = int(sizeof(T));
}

uint8_t NearestPaletteIndex(const TRGB* Palette, TRGB c) {
  if (Palette == nullptr) return 0;
  int best = 0;
  int bestDist = INT32_MAX;
  for (int i = 0; i < 256; ++i) {
    const int dr = int(Palette[i].r) - c.r, dg = int(Palette[i].g) - c.g, db = int(Palette[i].b) - c.b;
    const int d = dr * dr + dg * dg + db * db;
    // The strict comparison gives ties to the lowest index.
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return uint8_t(best);
}

}  // namespace

TPgPixelBytes EncodeColor(TPgPixelFormat Format, TColor Color, const TRGB* Palette, bool AlphaInPixels) {
  TPgPixelBytes p;
  const TRGB c = TColor2TRGB(Color);
  const uint8_t gray = PgGray8(c.r, c.g, c.b);
  switch (Format) {
    case pg1g:
      // Yellow (255, 255, 0) therefore becomes black.
      p.Bit = c.r != 0 && c.g != 0 && c.b != 0;
      p.Bytes[0] = p.Bit ? 0xFF : 0x00;
      p.Count = 1;
      break;
    case pg8p: Put(p, NearestPaletteIndex(Palette, c)); break;
    case pg8g: Put(p, gray); break;
    // Multiplying by 257 maps 0..255 exactly onto 0..65535: 255 * 257 = 65535.
    case pg16g: Put(p, uint16_t(gray * 257)); break;
    case pg24RGB: Put(p, c); break;
    case pg32f: Put(p, float(gray) / 255.0f); break;
    case pgCMYK: Put(p, PgRGB2CMYK(c)); break;
    case pg48RGB: Put(p, TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)}); break;
    case pgCIELab: Put(p, PgRGB2CIELab(c)); break;
    case pg32RGB: Put(p, TRGBA{c.b, c.g, c.r, uint8_t(AlphaInPixels ? 0 : 255)}); break;
    // Count stays 0 here, so FillRow would write nothing.
    default: break;
  }
  return p;
}

void FillRow(uint8_t* Row, int Width, TPgPixelFormat Format, const TPgPixelBytes& Pixel) {
  if (Width <= 0) return;
  if (Format == pg1g) {
    // Whole bytes are set, padding bits included: a width of 10 fills 2 bytes.
    std::memset(Row, Pixel.Bit ? 0xFF : 0x00, (size_t(Width) + 7) / 8);
    return;
  }
  const size_t n = size_t(Pixel.Count);
  if (n == 1) {
    std::memset(Row, Pixel.Bytes[0], size_t(Width));
    return;
  }
  for (int x = 0; x < Width; ++x) std::memcpy(Row + size_t(x) * n, Pixel.Bytes, n);
}

void PrepareLike(TPgBitmap& Dest, const TPgBitmap& Like) {
  Dest.SetMinFileSize(Like.MinFileSize());
  Dest.SetLocation(Like.Location());
  Dest.SetOrigin(Like.Origin());
}

bool AllocateLike(TPgBitmap& Dest, int Width, int Height, TPgPixelFormat Format, const TPgBitmap* PaletteFrom) {
  if (!Dest.Allocate(Width, Height, Format)) return false;
  // Indices keep their meaning only when both sides are pg8p.
  if (Format == pg8p && PaletteFrom != nullptr && PaletteFrom->PixelFormat() == pg8p) {
    for (int i = 0; i < 256; ++i) Dest.SetPalette(i, PaletteFrom->Palette(i));
    Dest.SetPaletteUsed(PaletteFrom->PaletteUsed());
  }
  return true;
}

}  // namespace pg::ops
