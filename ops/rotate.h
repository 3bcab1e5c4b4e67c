// Rotation of a bitmap by any angle: exact quarter turns, the fast
// three-shear method, bilinear and bicubic resampling, nearest pixel, and the
// bilevel rotation about the centre. TPgBitmap::RotateEx reaches this through
// TPgBitmap::RotateHook (ops/register.cpp).
#pragma once

#include "image/bitmap.h"

namespace pg {

/// Rotates Bmp in place by Angle degrees, counter-clockwise for positive
/// angles. The method follows AntiAliasMode and the pixel format:
/// pg24RGB and pg1g use the fast method for pgrFast and for whole multiples
/// of 90 degrees, pg24RGB the bilinear or bicubic resampling otherwise (pg1g
/// always rotates about its centre); pgrNone and every other format the
/// nearest pixel. Uncovered areas take BackgroundColor converted to the pixel
/// format (536870911: white, and transparent through an alpha plane); the
/// alpha plane is rotated alongside with 0 in the uncovered areas. An angle
/// of exactly 0, or an empty bitmap, changes nothing; an allocation failure
/// leaves the bitmap empty. Progress goes to OnProgress with Sender, each
/// integer percentage once.
void PgRotateBitmap(TPgBitmap& Bmp, double Angle, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor,
                    const TPgProgressEvent& OnProgress, void* Sender);

}  // namespace pg
