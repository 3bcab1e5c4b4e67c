// Pieces shared by the BMP reader and writer: little-endian access and the
// RLE row decoder.
#pragma once

#include <cstdint>
#include <functional>

#include "base/progress.h"
#include "image/pgtypes.h"

namespace pg::bmp {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

/// Where decoded RLE pixels go: rows of width pixels, either one palette
/// index per byte (native) or the index's lut colour as a TRGB.
struct TRLETarget {
  int width = 0;
  int height = 0;
  int bitCount = 8;  ///< 8 (RLE8) or 4 (RLE4)
  bool native = false;
  const TRGB* lut = nullptr;  ///< 256 entries
  /// Bitmap row of the k-th stored row (0 <= k < height).
  std::function<uint8_t*(int64_t k)> row;
  TProgressRec* progress = nullptr;
};

/// Decodes Size bytes of RLE data from the first stored row. Pixels never
/// land outside the image: a run past a row's end goes on in the next row,
/// pixels past the last row's end are dropped; a row change past the last
/// row, the end-of-bitmap unit and the end of the data end decoding.
/// Returns false only when Progress reported an abort.
bool DecodeRLE(const uint8_t* Data, int64_t Size, const TRLETarget& Target);

}  // namespace pg::bmp
