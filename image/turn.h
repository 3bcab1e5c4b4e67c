// Exact quarter turns and mirrors of a bitmap: lossless pixel permutations
// for every pixel format, the alpha plane turned alongside.
#pragma once

#include <cstdint>

#include "image/bitmap.h"

namespace pg {

/// Turns Bmp by QuarterTurnsCCW quarter turns counter-clockwise (negative
/// values turn clockwise; any integer, taken modulo 4). For +90 the
/// destination pixel (x', y') takes the source pixel (W - 1 - y', x'); for
/// -90 it takes (y', H - 1 - x'). Pixel format and palette are kept. Returns
/// false, leaving Bmp as it was, when the turned image cannot be allocated.
bool PgRotateQuarter(TPgBitmap& Bmp, int QuarterTurnsCCW);

/// Mirrors Bmp in place: fdHorizontal reverses every row, fdVertical the
/// order of the rows. The alpha plane is mirrored alongside.
void PgFlip(TPgBitmap& Bmp, TFlipDir Direction);

/// Runs the SIMD kernels where the processor has them (default); false
/// forces the plain reference kernels (tests compare both).
extern bool PgTurnUseSimd;

/// Transposes an 8 x 8 bit matrix held as eight bytes, row 0 in the most
/// significant byte and column 0 in the most significant bit of each byte.
inline uint64_t PgTranspose8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

}  // namespace pg
