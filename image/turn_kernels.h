// Internal to the quarter turns: the plain kernels (turn.cpp) and the SIMD
// kernels (turn_simd.cpp) work on one shared description of a turn.
#pragma once

#include <cstdint>

namespace pg::turn {

/// One quarter turn of a W x H source into an H x W destination, in a form
/// that is the same for both directions: destination row DstByC[c] takes
/// source column c, and its pixel x comes from source row SrcByX[x]. For a
/// counter-clockwise turn SrcByX[x] is source row x and DstByC[c] is
/// destination row W - 1 - c; for a clockwise turn they are source row
/// H - 1 - x and destination row c.
struct TTurnJob {
  const uint8_t* const* SrcByX;  ///< H entries
  uint8_t* const* DstByC;        ///< W entries
  int W, H;
  int64_t SrcRowLen;
};

/// Plain kernel for whole pixels of Bytes bytes: source columns [C0, C1)
/// into destination columns [X0, X1).
void TurnPixelsRef(const TTurnJob& Job, int Bytes, int C0, int C1, int X0, int X1);
/// Plain kernel for one-bit pixels, 8 x 8 blocks: source byte columns
/// [B0, B1) into destination bytes [K0, K1) (destination byte k takes eight
/// source rows).
void TurnBitsRef(const TTurnJob& Job, int B0, int B1, int K0, int K1);

/// Fast kernels for the whole job (they hand their edges to the plain ones);
/// false when this build or processor has none for the case.
bool TurnPixelsFast(const TTurnJob& Job, int Bytes);
bool TurnBitsFast(const TTurnJob& Job);

}  // namespace pg::turn
