// Small helpers shared by the rotation and resampling passes: rows held for a
// whole pass, packed work buffers, colours encoded in a pixel format and the
// rounding rules of the operations.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/bitmap.h"

namespace pg::ops {

/// The rows of a bitmap, held with GetRow for the life of the holder and given
/// back with FreeRow: passes that read rows in any order (rotations, column
/// shears) need every row address to stay valid at once.
class TPgHeldRows {
 public:
  explicit TPgHeldRows(TPgBitmap& Bmp);
  ~TPgHeldRows();
  TPgHeldRows(const TPgHeldRows&) = delete;
  TPgHeldRows& operator=(const TPgHeldRows&) = delete;

  uint8_t* Row(int y) const { return fRows[size_t(y)]; }
  uint8_t* const* Rows() const { return fRows.data(); }
  int Count() const { return int(fRows.size()); }

 private:
  TPgBitmap& fBmp;
  std::vector<uint8_t*> fRows;
};

/// A packed work image: Height rows of Width pixels of PixelBytes bytes, rows
/// Stride bytes apart. Owned by the pass that uses it.
struct TPgRaster {
  int Width = 0;
  int Height = 0;
  int PixelBytes = 0;
  size_t Stride = 0;
  std::vector<uint8_t> Data;

  /// Throws std::bad_alloc when the buffer cannot be had.
  void Allocate(int W, int H, int Bytes) {
    Width = W;
    Height = H;
    PixelBytes = Bytes;
    Stride = size_t(W) * size_t(Bytes);
    Data.assign(Stride * size_t(H), 0);
  }
  uint8_t* Row(int y) { return Data.data() + Stride * size_t(y); }
  const uint8_t* Row(int y) const { return Data.data() + Stride * size_t(y); }
  /// Row pointers, for the passes that take a row table.
  std::vector<uint8_t*> RowTable() {
    std::vector<uint8_t*> rows(static_cast<size_t>(Height));
    for (int y = 0; y < Height; ++y) rows[size_t(y)] = Row(y);
    return rows;
  }
};

/// One pixel's bytes in some pixel format (at most 6 bytes: pg48RGB).
struct TPgPixelBytes {
  uint8_t Bytes[8] = {};
  int Count = 0;
  /// pg1g only: the bit value (1 = white).
  bool Bit = false;
};

/// TColor (red in the low byte) encoded in Format as the rotations fill
/// uncovered areas: pg1g white only when all three channels are non-zero;
/// pg8p the nearest palette entry of Palette (256 entries); pg32RGB with the
/// alpha byte 0 when AlphaInPixels (uncovered means transparent) else 255;
/// every other format through the bitmap's own colour conversion.
TPgPixelBytes EncodeColor(TPgPixelFormat Format, TColor Color, const TRGB* Palette, bool AlphaInPixels);

/// Fills Width pixels of Row (a packed row of Pixel.Count-byte pixels, or
/// bits for pg1g) with Pixel.
void FillRow(uint8_t* Row, int Width, TPgPixelFormat Format, const TPgPixelBytes& Pixel);

/// Makes the empty bitmap Dest take storage decisions as Like does (its
/// location, file-size threshold and row order), so that a result built in
/// Dest and handed to Like keeps Like's kind of storage.
void PrepareLike(TPgBitmap& Dest, const TPgBitmap& Like);

/// Allocates Dest as Width x Height in Format (palette copied from PaletteFrom
/// for pg8p) with the storage rules of a new bitmap. False on failure.
bool AllocateLike(TPgBitmap& Dest, int Width, int Height, TPgPixelFormat Format, const TPgBitmap* PaletteFrom);

}  // namespace pg::ops
