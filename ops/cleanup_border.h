// The border and punch-hole painting of the scan clean-up, for the blank
// score, which also needs to know where it painted.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"

namespace pg::ops {

/// Paints the page's scanner border (as PgRemoveBorder with Fill does) and
/// its punch holes with the paper's colour. A punch hole is a dark
/// 8-connected area between an eighth and half an inch wide and high,
/// nearly square (a quarter longer one way at most), at least 60 % dark (a
/// disc fills 79 %), whose centre lies within an inch of the page's edge.
/// Painted receives one byte a pixel, 1 where it painted. Returns the
/// pixels painted.
int64_t PaintBorderAndHoles(TPgBitmap& Page, int Dpi, std::vector<uint8_t>& Painted);

}  // namespace pg::ops
