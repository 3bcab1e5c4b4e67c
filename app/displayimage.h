// The QImage a view paints from, built once from a bitmap of any pixel
// format or laid over the bitmap's own rows; reductions of a bitmap (or of a
// part of it) by area averaging, straight from its rows.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QSize>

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

/// True when Bitmap has an alpha plane the display images show.
bool PgShowsAlpha(const TPgBitmap& Bitmap);

/// A QImage over Bitmap's own rows, no pixel copied, where a QImage format
/// has the bitmap's row layout (pg1g, pg8p, pg8g and pg24RGB without a
/// shown alpha plane, every row in one block, top row first); a null image
/// otherwise. It is valid while the bitmap keeps those rows.
QImage PgSharedDisplayImage(const TPgBitmap& Bitmap);

/// The part Source (in image pixels) of Bitmap reduced to Size by area
/// averaging: each pixel of the result is the mean of the part of the
/// bitmap it covers, one-bit pages turning grey where strokes are thinner
/// than a pixel. QImage::Format_RGB32, or Format_ARGB32_Premultiplied when
/// the bitmap shows alpha. Reads the bitmap's rows one at a time: no copy of
/// the bitmap is made. Null for an empty bitmap, size or part.
QImage PgReducedImage(const TPgBitmap& Bitmap, const QRectF& Source, QSize Size);

/// Fills Area with the light and dark grey squares shown under transparent
/// parts of a page.
void PgDrawCheckerboard(QPainter& Painter, const QRect& Area);

}  // namespace pg
