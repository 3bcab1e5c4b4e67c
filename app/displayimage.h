// The QImage a view paints from, built once from a bitmap of any pixel format.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include "image/bitmap.h"

namespace pg {

/// The pixels of Bitmap as a QImage, row by row: pg1g as a two-colour
/// image (bit 1 white), pg8p indexed with its palette, pg8g as grey,
/// pg24RGB as is, every other format through the row conversion to 24-bit
/// colour. The alpha plane is not shown. An empty bitmap gives a null image.
QImage PgDisplayImage(const TPgBitmap& Bitmap);

/// PgDisplayImage with the alpha plane, when the bitmap has one, as the
/// image's alpha (QImage::Format_ARGB32); the same as PgDisplayImage otherwise.
QImage PgDisplayImageWithAlpha(const TPgBitmap& Bitmap);

/// Fills Area with the light and dark grey squares shown under transparent
/// parts of a page.
void PgDrawCheckerboard(QPainter& Painter, const QRect& Area);

}  // namespace pg
