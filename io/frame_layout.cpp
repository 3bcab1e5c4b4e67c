/*
 * Works out how many bytes each part of a stored image takes, and moves images between that block
 * form and a bitmap. A layout comes first: the other steps take row lengths and part offsets from
 * it, and an empty one means the image cannot be stored. Comparing and filling both walk the block
 * in its stored order, rows, palette, then alpha, and turn the row order round, since block rows
 * run from the bottom up.
 */
#include "io/frame_layout.h"

#include "base/limits.h"

namespace pg::frame_layout {

// A 24-bit image 5 wide and 3 high with alpha has rows of 15 bytes padded to 16, so Rows is 48;
// alpha rows pad to 8, so Alpha is 3 x 8 + 1 = 25 and Total 73.
std::optional<TLayout> LayoutOf(int Width, int Height, int BitCount, TPgPixelFormat Format, bool HasAlpha) {
  // The range test must come first, as Format then indexes kPixelFormatBits.
  if (Format <= pgNull || Format >= kPixelFormatCount || BitCount != kPixelFormatBits[Format]) return {};
  if (!CheckImageDimensions(Width, Height, BitCount)) return {};
  TLayout l;
  l.RowLen = PgRowLen(Width, BitCount, 32);
  auto rows = CheckedMul(l.RowLen, Height);
  if (!rows) return {};
  l.Rows = *rows;
  l.Palette = Format == pg8p ? kPaletteBytes : 0;
  if (HasAlpha) {
    l.AlphaRowLen = PgRowLen(Width, 8, 32);
    if (Format == pg48RGB || Format == pg16g) l.Alpha16RowLen = PgRowLen(Width, 16, 32);
    auto a = CheckedMul(l.AlphaRowLen + l.Alpha16RowLen, Height);
    if (!a) return {};
    l.Alpha = *a + 1;
  }
  auto total = CheckedAdd(l.Rows, l.Palette);
  if (total) total = CheckedAdd(*total, l.Alpha);
  if (!total) return {};
  l.Total = *total;
  return l;
}

bool HoldsRGBA(const TPgBitmap& Bmp) { return Bmp.PixelFormat() == pg32RGB && Bmp.AlphaLocation() == iaRGBA; }

bool StoresAlpha(const TPgBitmap& Bmp) {
  const TPgBitmap* a = Bmp.AlphaChannelOpt();
  return (a != nullptr && !a->IsEmpty()) || HoldsRGBA(Bmp);
}

std::optional<TLayout> LayoutOf(const TPgBitmap& Bmp) {
  if (Bmp.IsEmpty()) return {};
  return LayoutOf(Bmp.Width(), Bmp.Height(), Bmp.BitCount(), Bmp.PixelFormat(), StoresAlpha(Bmp));
}

// Null unless one block copy would give the stored form exactly, padding included; callers then go
// row by row.
const uint8_t* BottomUpBuffer(const TPgBitmap& Bmp, int64_t RowLen) {
  if (Bmp.Location() != pgMemory || Bmp.Origin() != pgboBOTTOMLEFT || Bmp.FragmentCount() != 1) return nullptr;
  if (Bmp.RowLen() != RowLen) return nullptr;
  return Bmp.PixelBuffer();
}

bool SameAsBlock(const TPgBitmap& Bmp, const uint8_t* Block, const TLayout& L) {
  auto mine = LayoutOf(Bmp);
  if (!mine || mine->Total != L.Total || mine->RowLen != L.RowLen || mine->Rows != L.Rows || mine->Alpha != L.Alpha ||
      mine->Palette != L.Palette)
    return false;
  // Only bytes that carry pixels are compared, so differing row padding does not make two equal
  // images differ.
  const size_t used = size_t((int64_t(Bmp.Width()) * Bmp.BitCount() + 7) / 8);
  const int h = Bmp.Height();
  for (int y = 0; y < h; ++y)
    if (std::memcmp(Bmp.Scanline(y), Block + int64_t(h - 1 - y) * L.RowLen, used) != 0) return false;
  // Palette and alpha go through the same writers as a store, so their bytes, the opaque flag
  // included, compare directly. The sink checks no bounds: tail must hold exactly Palette + Alpha
  // bytes.
  std::vector<uint8_t> tail(size_t(L.Total - L.Rows));
  TBlockSink sink(tail.data());
  if (L.Palette > 0) PutPalette(Bmp, sink);
  if (L.Alpha > 0) PutAlpha(Bmp, L, sink);
  return tail.empty() || std::memcmp(tail.data(), Block + L.Rows, tail.size()) == 0;
}

bool FillBitmap(const uint8_t* Block, const TLayout& L, int Width, int Height, TPgPixelFormat Format,
                TPgBitmap& Bmp) {
  if (!Bmp.AllocateForOverwrite(Width, Height, Format)) return false;
  if (uint8_t* whole = const_cast<uint8_t*>(BottomUpBuffer(Bmp, L.RowLen))) {
    std::memcpy(whole, Block, size_t(L.Rows));
  } else {
    size_t used = size_t(std::min<int64_t>(Bmp.RowLen(), L.RowLen));
    for (int y = 0; y < Height; ++y) std::memcpy(Bmp.Scanline(y), Block + int64_t(Height - 1 - y) * L.RowLen, used);
  }
  const uint8_t* p = Block + L.Rows;
  if (L.Palette > 0 && Bmp.PaletteBuffer() != nullptr && Bmp.PaletteLength() >= 256)
    std::memcpy(Bmp.PaletteBuffer(), p, size_t(kPaletteBytes));
  p += L.Palette;
  if (L.Alpha == 0) {
    Bmp.RemoveAlphaChannel();
    return true;
  }
  TPgBitmap* plane = Bmp.AlphaChannel();
  // On this failure Bmp already holds the new rows and palette.
  if (plane == nullptr || plane->IsEmpty()) return false;
  const bool full = p[0] != 0;
  ++p;
  for (int y = 0; y < Height; ++y)
    std::memcpy(plane->Scanline(y), p + int64_t(Height - 1 - y) * L.AlphaRowLen, size_t(Width));
  plane->SetFull(full);
  if (L.Alpha16RowLen == 0) return true;
  // p is already past the flag byte, so this lands on the first 16-bit row.
  p += L.AlphaRowLen * Height;
  auto words = std::make_unique<TPgBitmap>();
  if (!words->Allocate(Width, Height, pg16g)) return false;
  for (int y = 0; y < Height; ++y)
    std::memcpy(words->Scanline(y), p + int64_t(Height - 1 - y) * L.Alpha16RowLen, size_t(Width) * 2);
  if (!Bmp.SetAlpha16(std::move(words))) return false;
  Bmp.AlphaChannelOpt()->SetFull(full);
  return true;
}

}  // namespace pg::frame_layout
