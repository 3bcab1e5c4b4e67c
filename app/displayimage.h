// The QImage a view paints from, built once from a bitmap of any pixel format.
#pragma once

#include <QImage>

#include "image/bitmap.h"

namespace pg {

/// The pixels of Bitmap as a QImage, row by row: pg1g as a two-colour
/// image (bit 1 white), pg8p indexed with its palette, pg8g as grey,
/// pg24RGB as is, every other format through the row conversion to 24-bit
/// colour. The alpha plane is not shown. An empty bitmap gives a null image.
QImage PgDisplayImage(const TPgBitmap& Bitmap);

}  // namespace pg
