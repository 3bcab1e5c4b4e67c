#include "app/displayimage.h"

#include <algorithm>
#include <cstring>

#include <QBrush>

#include "image/convert_rows.h"
#include "tiff/codec/lab.h"

namespace pg {

namespace {

// Copies rows whose layout the QImage format shares with the bitmap.
void CopyRows(const TPgBitmap& Bitmap, QImage& Image, size_t RowBytes) {
  for (int y = 0; y < Bitmap.Height(); ++y) std::memcpy(Image.scanLine(y), Bitmap.Scanline(y), RowBytes);
}

// CIE L*a*b* frames are drawn in the colours a read of the page in RGB
// gives (libtiff's display model, tiff/codec/lab.h), against D50: the frame does
// not carry the page's white point.
QImage LabRows(const TPgBitmap& Bitmap) {
  QImage image(Bitmap.Width(), Bitmap.Height(), QImage::Format_RGB888);
  if (image.isNull()) return {};
  const double none[2] = {0, 0};
  const TLabToRGB lab(none);
  for (int y = 0; y < Bitmap.Height(); ++y) lab.Row(Bitmap.Scanline(y), 3, image.scanLine(y), Bitmap.Width());
  return image;
}

QImage ConvertedRows(const TPgBitmap& Bitmap) {
  const TPgRowConverter conv(Bitmap.PixelFormat(), pg24RGB);
  if (!conv.Valid()) return {};
  QImage image(Bitmap.Width(), Bitmap.Height(), QImage::Format_BGR888);
  if (image.isNull()) return {};
  for (int y = 0; y < Bitmap.Height(); ++y) conv.Convert(Bitmap.Scanline(y), image.scanLine(y), Bitmap.Width());
  return image;
}

}  // namespace

QImage PgDisplayImage(const TPgBitmap& Bitmap) {
  if (Bitmap.IsEmpty()) return {};
  const int w = Bitmap.Width(), h = Bitmap.Height();
  QImage image;
  switch (Bitmap.PixelFormat()) {
    case pg1g:
      image = QImage(w, h, QImage::Format_Mono);
      if (image.isNull()) return {};
      image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      CopyRows(Bitmap, image, size_t(w + 7) / 8);
      return image;
    case pg8p: {
      image = QImage(w, h, QImage::Format_Indexed8);
      if (image.isNull()) return {};
      QList<QRgb> colours(256, qRgb(0, 0, 0));
      const int n = std::min(256, Bitmap.PaletteLength());
      for (int i = 0; i < n; ++i) {
        const TRGB c = Bitmap.Palette(i);
        colours[i] = qRgb(c.r, c.g, c.b);
      }
      image.setColorTable(colours);
      CopyRows(Bitmap, image, size_t(w));
      return image;
    }
    case pg8g:
      image = QImage(w, h, QImage::Format_Grayscale8);
      if (image.isNull()) return {};
      CopyRows(Bitmap, image, size_t(w));
      return image;
    case pg24RGB:
      image = QImage(w, h, QImage::Format_BGR888);
      if (image.isNull()) return {};
      CopyRows(Bitmap, image, size_t(w) * 3);
      return image;
    case pgCIELab:
      return LabRows(Bitmap);
    default:
      return ConvertedRows(Bitmap);
  }
}

QImage PgDisplayImageWithAlpha(const TPgBitmap& Bitmap) {
  QImage image = PgDisplayImage(Bitmap);
  const TPgBitmap* alpha = Bitmap.AlphaChannelOpt();
  if (image.isNull() || alpha == nullptr || alpha->PixelFormat() != pg8g || alpha->Width() != image.width() ||
      alpha->Height() != image.height())
    return image;
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < image.width(); ++x) row[x] = (row[x] & 0x00FFFFFFu) | (QRgb(a[x]) << 24);
  }
  return image;
}

void PgDrawCheckerboard(QPainter& Painter, const QRect& Area) {
  constexpr int kSquare = 8;
  static const QImage kTile = [] {
    QImage tile(2 * kSquare, 2 * kSquare, QImage::Format_RGB32);
    tile.fill(QColor(255, 255, 255));
    QPainter p(&tile);
    p.fillRect(0, 0, kSquare, kSquare, QColor(204, 204, 204));
    p.fillRect(kSquare, kSquare, kSquare, kSquare, QColor(204, 204, 204));
    return tile;
  }();
  Painter.save();
  Painter.setBrushOrigin(Area.topLeft());
  Painter.fillRect(Area, QBrush(kTile));
  Painter.restore();
}

}  // namespace pg
