// The passes of the rotations on raw rows: the three-shear rotation, the
// inverse-mapping rotations (nearest pixel, bilinear, bicubic) and the
// nearest-pixel rotation of bilevel images about their centre. Callers hand
// in row tables (TPgHeldRows, TPgRaster) and allocate the destination.
#pragma once

#include <cstdint>

#include "base/progress.h"
#include "image/pgtypes.h"

namespace pg::ops {

// --- three shears -----------------------------------------------------------

/// Sizes and offsets of the three-shear rotation of a W x H image by a
/// residual angle of -45..45 degrees (not 0). Positive angles turn
/// counter-clockwise.
struct TPgShearPlan {
  double T = 0;           ///< |tan(angle / 2)|: the horizontal shears
  double S = 0;           ///< |sin(angle)|: the vertical shear
  bool Positive = true;   ///< angle > 0
  int W = 0, H = 0;       ///< size before the shears
  int W1 = 0;             ///< width after the first shear
  int H2Full = 0;         ///< height of the vertical shear before the cut
  int O2 = 0, O3 = 0;     ///< offsets taken off the second and third shears
  int H2 = 0;             ///< height after the cut (the final height)
  int W3 = 0;             ///< final width
};

/// False when the result would exceed the image limits.
bool PlanShears(int W, int H, double Degrees, TPgShearPlan& Plan);

/// Writes the SrcLen pixels of a line, Channels bytes each and SrcStep bytes
/// apart, into a line of DstLen pixels DstStep bytes apart, shifted by Offset
/// pixels. The fraction of the offset blends each pixel with its predecessor
/// with 12-bit weights (the predecessor of the first pixel, and the pixel
/// after the last, is Bg); pixels shifted outside the line are dropped and
/// the other destination pixels are left as they are.
void ShearLine(const uint8_t* Src, int64_t SrcStep, int SrcLen, uint8_t* Dst, int64_t DstStep, int DstLen,
               double Offset, const uint8_t* Bg, int Channels);

/// The rotation itself: Src (Plan.W x Plan.H) into Dst (Plan.W3 x Plan.H2),
/// Channels (1 or 3) bytes per pixel; every Dst pixel is written. Throws
/// std::bad_alloc when the work buffers cannot be had.
void ShearRotate(const uint8_t* const* Src, uint8_t* const* Dst, const TPgShearPlan& Plan, int Channels,
                 const uint8_t* Bg, TProgressRec* Progress);

// --- inverse mapping ----------------------------------------------------------

/// Destination pixel (x', y') reads the source at
///   u = (x' - DCx) cos - (y' - DCy) sin + Cx,  v = (x' - DCx) sin + (y' - DCy) cos + Cy.
struct TPgInverseMap {
  int SrcW = 0, SrcH = 0, DstW = 0, DstH = 0;
  double Cos = 1, Sin = 0;
  double Cx = 0, Cy = 0, DCx = 0, DCy = 0;
};

/// The map of the nearest-pixel rotation: W' = Round(|W cos| + |H sin|),
/// H' likewise, centres at (size - 1) / 2. False when too large.
bool MapNearest(int W, int H, double Degrees, TPgInverseMap& Map);
/// The map of the interpolating rotation: the bounding box of the turned
/// pixel centres (0, 0) .. (W - 1, H - 1), Round(max - min + 1).
bool MapInterpolated(int W, int H, double Degrees, TPgInverseMap& Map);

/// Nearest-pixel rotation of pixels of PixelBytes bytes (1, 2, 3, 4 or 6), or
/// of bits when PixelBytes is 0. Destination pixels whose source falls
/// outside keep what Dst held (the caller fills it with the background).
void RotateNearest(const uint8_t* const* Src, uint8_t* const* Dst, const TPgInverseMap& Map, int PixelBytes,
                   TProgressRec* Progress);

/// Bilinear (result truncated) or bicubic (cubic convolution with a = -1,
/// rounded and clamped) rotation of Channels-byte pixels (1, 3 or 4); neighbours
/// outside the source count as Bg. Every Dst pixel is written.
void RotateInterpolated(const uint8_t* const* Src, uint8_t* const* Dst, const TPgInverseMap& Map, int Channels,
                        bool Bicubic, const uint8_t* Bg, TProgressRec* Progress);

// --- bilevel images about their centre ----------------------------------------

/// Geometry of the nearest-pixel rotation of bilevel images: cosine and sine
/// of -angle truncated to four decimals, W' = Trunc(|W cos| + |H sin|) (at
/// least 1), centres at size / 2 - 0.5.
bool MapAboutCentre(int W, int H, double Degrees, TPgInverseMap& Map);

/// Each destination pixel takes the source pixel at the rounded
/// inverse-rotated position; positions outside keep what Dst held. Bits when
/// Bits is true (pg1g rows), else bytes (its 8-bit counterpart).
void RotateAboutCentre(const uint8_t* const* Src, uint8_t* const* Dst, const TPgInverseMap& Map, bool Bits,
                       TProgressRec* Progress);

}  // namespace pg::ops
