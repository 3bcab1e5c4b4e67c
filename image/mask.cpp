// TPgMask, a 1-, 8- or 16-bit plane stored bottom row first, and the
// bitmap's import of it.
#include <algorithm>
#include <cstring>

#include "base/limits.h"
#include "image/bitmap.h"

namespace pg {

// Keeps a mask's dimensions, its pixel bytes and a bounding rectangle of the non-zero pixels set
// one by one, and converts such a mask into a gray bitmap or alpha plane. Storage is lazy: sizing
// with a negative fill value records only the geometry, and the first write or non-const Scanline
// call creates zeroed bytes through EnsureBits. Const readers never allocate; they get a null row
// and treat it as all zero. X1 = INT32_MAX with the other three at 0 is the reset state of the
// rectangle.
void TPgMask::AllocateBits(int Width, int Height, int BitsPerPixel, int FillValue, bool ResetSelRect) {
  fBits.clear();
  fBitsPerPixel = BitsPerPixel == 1 || BitsPerPixel == 16 ? BitsPerPixel : 8;
  bool ok = Width > 0 && Height > 0 && CheckImageDimensions(Width, Height, fBitsPerPixel);
  fWidth = ok ? Width : 0;
  fHeight = ok ? Height : 0;
  fRowLen = int(PgRowLen(fWidth, fBitsPerPixel, 32));
  if (ResetSelRect) {
    X1 = INT32_MAX;
    Y1 = X2 = Y2 = 0;
  }
  if (FillValue >= 0) Fill(uint8_t(std::min(FillValue, 255)));
}

void TPgMask::EnsureBits() {
  if (fBits.empty() && fRowLen > 0 && fHeight > 0) fBits.assign(size_t(fRowLen) * size_t(fHeight), 0);
}

uint8_t* TPgMask::Scanline(int Row) {
  EnsureBits();
  // Row 0 is the top row yet sits last in the buffer: with a height of 4 it starts at 3 * fRowLen.
  // Row is not range-checked here, so callers must keep it within 0..fHeight - 1.
  return fBits.empty() ? nullptr : fBits.data() + size_t(fHeight - 1 - Row) * size_t(fRowLen);
}

const uint8_t* TPgMask::Scanline(int Row) const {
  return fBits.empty() ? nullptr : fBits.data() + size_t(fHeight - 1 - Row) * size_t(fRowLen);
}

void TPgMask::SetPixel(int x, int y, uint8_t Alpha) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  uint8_t* row = Scanline(y);
  if (fBitsPerPixel == 1) {
    // The leftmost pixel is the high bit: x = 10 gives byte 1 and bit 0x20.
    auto bit = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = Alpha != 0 ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
  } else if (fBitsPerPixel == 16) {
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 0x80 becomes
    // 0x8080.
    const auto v = uint16_t(Alpha * 257);
    std::memcpy(row + size_t(x) * 2, &v, 2);
  } else {
    row[x] = Alpha;
  }
  // Writing zero never shrinks the rectangle, so it may cover more than the pixels still set.
  if (Alpha == 0) return;
  if (IsEmpty()) {
    X1 = X2 = x;
    Y1 = Y2 = y;
  } else {
    X1 = std::min(X1, x);
    Y1 = std::min(Y1, y);
    X2 = std::max(X2, x);
    Y2 = std::max(Y2, y);
  }
}

uint8_t TPgMask::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return 0;
  const uint8_t* row = Scanline(y);
  if (row == nullptr) return 0;
  if (fBitsPerPixel == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  if (fBitsPerPixel == 16) {
    uint16_t v;
    std::memcpy(&v, row + size_t(x) * 2, 2);
    return PgAlpha16To8(v);
  }
  return row[x];
}

void TPgMask::Fill(uint8_t Alpha) {
  EnsureBits();
  // A 1-bit plane has only "off" and "on": any non-zero value sets every bit;
  // a 16-bit one filled with byte b holds b * 257.
  uint8_t byte = fBitsPerPixel == 1 && Alpha != 0 ? 0xFF : Alpha;
  std::fill(fBits.begin(), fBits.end(), byte);
  Full = byte == 0xFF && !fBits.empty();
}

// Crops or extends without scaling: the top-left overlap is kept and new area reads as zero.
void TPgMask::Resize(int NewWidth, int NewHeight) {
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  if (NewWidth == fWidth && NewHeight == fHeight) return;
  TPgMask next;
  next.AllocateBits(NewWidth, NewHeight, fBitsPerPixel, -1, false);
  if (!fBits.empty() && next.fRowLen > 0) {
    int rows = std::min(fHeight, next.fHeight);
    int cols = std::min(fWidth, next.fWidth);
    for (int y = 0; y < rows; ++y) {
      const uint8_t* s = Scanline(y);
      uint8_t* d = next.Scanline(y);
      if (fBitsPerPixel != 1) {
        std::memcpy(d, s, size_t(cols) * size_t(fBitsPerPixel / 8));
      } else {
        std::memcpy(d, s, size_t(cols / 8));
        // The last partial byte is masked so that pixels beyond the new width do not leak in: for
        // 13 columns one byte is copied whole, then 0xFF00 >> 5 keeps the top 5 bits (0xF8).
        if (cols % 8 != 0) d[cols / 8] = uint8_t(s[cols / 8] & (0xFF00 >> (cols % 8)));
      }
    }
  }
  // Members are taken over one by one so that this mask's own rectangle survives to be clipped
  // below.
  fWidth = next.fWidth;
  fHeight = next.fHeight;
  fRowLen = next.fRowLen;
  fBits = std::move(next.fBits);
  Full = false;
  if (!IsEmpty()) {
    X2 = std::min(X2, fWidth - 1);
    Y2 = std::min(Y2, fHeight - 1);
    // A rectangle wholly outside the new size, or any rectangle once a dimension is 0, goes back
    // to the reset state.
    if (X1 > X2 || Y1 > Y2) {
      X1 = INT32_MAX;
      Y1 = X2 = Y2 = 0;
    }
  }
}

void TPgMask::FreeBits() {
  fBits.clear();
  fBits.shrink_to_fit();
  fWidth = fHeight = fRowLen = 0;
  X1 = INT32_MAX;
  Y1 = X2 = Y2 = 0;
  Full = false;
}

// --- TPgBitmap import ---

void TPgBitmap::CopyFromTPgMask(const TPgMask* Source) {
  // No mask means fully opaque; the bitmap keeps its current size and format.
  if (Source == nullptr) {
    Fill(255);
    return;
  }
  const bool bits = Source->BitsPerPixel() == 1, words = Source->BitsPerPixel() == 16;
  // An alpha plane is always pg8g: a 1-bit mask becomes 0 and 255, a 16-bit
  // one PgAlpha16To8 of its values (SetAlphaFromMask keeps them).
  const TPgPixelFormat format = bits && !fIsAlpha ? pg1g : words && !fIsAlpha ? pg16g : pg8g;
  if (!Allocate(Source->Width(), Source->Height(), format)) return;
  const int w = Source->Width();
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* s = Source->Scanline(y);
    uint8_t* d = Scanline(y);
    if (s == nullptr) {
      std::memset(d, 0, size_t(fRowLen));
    } else if (words && format == pg8g) {
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, s + size_t(x) * 2, 2);
        d[x] = PgAlpha16To8(v);
      }
    } else if (!bits || format == pg1g) {
      // Depths match here, so rows copy unchanged; the smaller row length keeps both buffers in
      // bounds.
      std::memcpy(d, s, size_t(std::min(fRowLen, Source->RowLen())));
    } else {
      for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
  }
  SyncFull();
  Changed();
}

void TPgBitmap::SetAlphaFromMask(const TPgMask* Source) {
  if (fIsAlpha) return;
  AlphaChannel()->CopyFromTPgMask(Source);
  if (Source == nullptr || Source->BitsPerPixel() != 16 || (fPixelFormat != pg48RGB && fPixelFormat != pg16g))
    return;
  // An alpha plane always imports as pg8g, so the full 16-bit values go through a separate bitmap,
  // which is handed over only if it really became pg16g.
  auto words = std::make_unique<TPgBitmap>();
  words->fLocation = pgMemory;
  words->CopyFromTPgMask(Source);
  if (words->fPixelFormat == pg16g && !words->IsEmpty()) SetAlpha16(std::move(words));
}

}  // namespace pg
