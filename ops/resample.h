// Resampling of a bitmap to a new size: the size rules, nearest pixel
// (rfNone), the separable kernel filters, the one-bit projections and the
// dedicated fast-linear, bilinear and bicubic interpolations.
// TPgBitmap::Resample reaches this through TPgBitmap::ResampleHook
// (ops/register.cpp).
#pragma once

#include "image/bitmap.h"

namespace pg {

/// Resolves a requested size for a W x H source: -1 for one side keeps the
/// aspect ratio from the other (whose 0 means its current size), 0 keeps the
/// current size, other negative values count by their magnitude, and a
/// result below 1 becomes 1 (all in 64-bit arithmetic). With
/// MaintainAspectRatio (only when both requested sides are positive) the
/// result is the largest size of the source's proportions that fits. False
/// when both sides are negative, the source is empty or the result does not
/// fit a bitmap.
bool PgResampleSize(int W, int H, int& NewWidth, int& NewHeight, bool MaintainAspectRatio);

/// The filter that runs for Filter: the platform scalers map onto the
/// built-in methods (one table), values out of range onto rfNone.
TResampleFilter PgEffectiveFilter(TResampleFilter Filter);

/// Scales Source into Dest at NewWidth x NewHeight (both positive), Source
/// unchanged. Dest is allocated in Source's format, except that the kernel
/// filters, rfFastLinear and (for formats without a dedicated routine) the
/// interpolations give pg24RGB, and the projections pg1g; gray sources keep
/// their format. pg8p keeps its palette with rfNone. An alpha plane is
/// scaled alongside by the gray method of the same filter. False, with Dest
/// empty, when the result cannot be allocated; an exception from reading
/// the source's rows comes back as it was thrown (Dest empty), on any number
/// of threads.
bool PgResampleInto(const TPgBitmap& Source, TPgBitmap& Dest, int NewWidth, int NewHeight, TResampleFilter Filter,
                    TProgressRec* Progress = nullptr);

/// Resamples Bmp in place after the size rules; with ShrinkOnly only when
/// both new sides are smaller than the current ones. Nothing happens (and
/// false is returned) for an empty image or an unchanged size; otherwise the
/// new pixels replace the old ones (an allocation failure leaves the image
/// empty), Changed is called and the result is true.
bool PgResampleBitmap(TPgBitmap& Bmp, int NewWidth, int NewHeight, TResampleFilter Filter, bool MaintainAspectRatio,
                      bool ShrinkOnly, TProgressRec* Progress = nullptr);

}  // namespace pg
