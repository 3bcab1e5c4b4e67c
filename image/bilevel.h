// Reduction to one bit per pixel: the threshold conversion (explicit, mean or
// maximum-entropy threshold), ordered dither, Floyd-Steinberg error
// diffusion, the two-colour-preserving bilevel conversion and the inversion
// of a one-bit image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/progress.h"
#include "image/pgtypes.h"

namespace pg {

class TPgBaseBitmap;
class TPgBitmap;

/// Threshold values with a meaning of their own.
inline constexpr int kPgThresholdMean = -1;        ///< gray8 of the image's mean colour
inline constexpr int kPgThresholdMaxEntropy = -2;  ///< maximum entropy of the gray histogram

/// Converts Source (any format, unchanged) into Dest1Bit, allocated as pg1g
/// of Source's size when it is not one already: a pixel is white when its
/// 8-bit gray is >= the threshold. Threshold -1 takes gray8 of the mean
/// colour (128 for an image whose pixels all have one gray, so that a plain
/// black page stays black and a plain white one white); -2 the
/// maximum-entropy threshold (the mean when no threshold scores above 0).
/// A pg1g source is copied. Progress is reported per row; a set abort flag
/// stops the conversion. Returns the threshold used.
int PgConvertToBWThreshold(const TPgBitmap& Source, TPgBitmap& Dest1Bit, int Threshold,
                           TProgressRec* Progress = nullptr);

/// The threshold -1 would use for Source.
int PgMeanThreshold(const TPgBitmap& Source);
/// Kapur-Sahoo-Wong maximum-entropy threshold of a 256-bin gray histogram:
/// the first t in 1..255 with the highest positive score, -1 when none.
int PgMaxEntropyThreshold(const std::array<uint64_t, 256>& Histogram);

/// Fills Dest (pg1g, Source's size) from Source by Method: pgOrdered (8 x 8
/// Bayer matrix), pgThreshold (mean threshold), pgDithering (Floyd-Steinberg
/// error diffusion at 128, serpentine). Source is unchanged.
void PgConvertTo1Bit(const TPgBitmap& Source, TPgBitmap& Dest, TPgDitherMethod Method);

/// A new pg1g image of Source's size. An image of exactly two colours maps
/// its darker colour (by rounded gray8; the first met on equal grays) to 0
/// and the lighter to 1, returned in Dark and Light. An image of one colour
/// becomes black when its gray is below 128, else white, and that colour is
/// returned in Dark (black) or Light (white) with the other black or white.
/// Any other image is converted by Source's DefaultDitherMethod when
/// KeepSettings, else by the mean threshold; Dark and Light are then black
/// and white. Source is unchanged. An allocation failure gives an empty bitmap.
std::unique_ptr<TPgBitmap> ConvertToBilevel(const TPgBitmap& Source, TRGB& Dark, TRGB& Light,
                                            bool KeepSettings);

/// Complements every byte of every row of a pg1g image (padding included);
/// other formats are left as they are.
void PgInvert1Bit(TPgBaseBitmap& Bmp);

/// Complements Bytes bytes of a one-bit row from Src into Dst (the same
/// row or one that does not overlap it), eight bytes at a time: the one
/// inversion of bilevel rows, for the reader, the writer and PgInvert1Bit.
void PgInvertBits(const uint8_t* Src, uint8_t* Dst, size_t Bytes);

}  // namespace pg
