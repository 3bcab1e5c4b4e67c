/*
 * Turns a bitmap into QImages: laid over its own rows, copied or converted at full size, or
 * reduced by area averaging. The full-size paths choose by pixel format, so that rows whose layout
 * Qt shares are taken as they are while the rest go through a converter. A reduction works out the
 * weights of both axes with Spans, then pulls source rows from TRowReader and sums them one output
 * row at a time, so the bitmap is never expanded as a whole. PgShowsAlpha settles for sharing and
 * reduction alike whether an alpha plane takes part.
 */
#include "app/displayimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <QBrush>

#include "image/convert_rows.h"
#include "tiff/codec/lab.h"

namespace pg {

namespace {

// Copies rows whose layout the QImage format shares with the bitmap.
void CopyRows(const TPgBitmap& Bitmap, QImage& Image, size_t RowBytes) {
  // Row by row, as the two strides may differ: QImage pads its lines to 32 bits. RowBytes counts
  // only the bytes that hold pixels.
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
  // BGR888 because the converter writes pg24RGB, whose bytes lie blue first.
  QImage image(Bitmap.Width(), Bitmap.Height(), QImage::Format_BGR888);
  if (image.isNull()) return {};
  for (int y = 0; y < Bitmap.Height(); ++y) conv.Convert(Bitmap.Scanline(y), image.scanLine(y), Bitmap.Width());
  return image;
}

// A palette page's colours as an indexed image's table of 256 entries.
QList<QRgb> ColourTable(const TPgBitmap& Bitmap) {
  // The table is filled with black first, so an index past a short palette still finds an entry:
  // with 16 colours, 16 to 255 stay black.
  QList<QRgb> colours(256, qRgb(0, 0, 0));
  const int n = std::min(256, Bitmap.PaletteLength());
  for (int i = 0; i < n; ++i) {
    const TRGB c = Bitmap.Palette(i);
    colours[i] = qRgb(c.r, c.g, c.b);
  }
  return colours;
}

// A bitmap's rows, or a span of them, as 32-bit colours with the alpha the
// display images show (opaque without one).
class TRowReader {
 public:
  // Prepares once what Row would otherwise set up for every row. The bitmap is held by reference
  // and must outlive the reader.
  explicit TRowReader(const TPgBitmap& Bitmap)
      : fBitmap(Bitmap), fFormat(Bitmap.PixelFormat()), fAlpha(PgShowsAlpha(Bitmap) ? Bitmap.AlphaChannelOpt() : nullptr) {
    switch (fFormat) {
      case pg1g: case pg8g: case pg24RGB: break;
      case pg8p: {
        const int n = std::min(256, Bitmap.PaletteLength());
        // Entries past the palette's end stay 0. Their colour is black, and in PgReducedImage they
        // add nothing to the colour sums, so they come out black there too.
        for (int i = 0; i < n; ++i) {
          const TRGB c = Bitmap.Palette(i);
          fPalette[size_t(i)] = qRgb(c.r, c.g, c.b);
        }
        break;
      }
      case pgCIELab: {
        const double none[2] = {0, 0};
        fLab = TLabToRGB(none);
        break;
      }
      default: fConverter = std::make_unique<TPgRowConverter>(fFormat, pg24RGB); break;
    }
  }
  // To be checked before Row, which uses the converter without asking again. Formats read directly
  // have no converter and are valid.
  bool Valid() const { return !fConverter || fConverter->Valid(); }

  // Pixels X0 .. X0 + N - 1 of row Y.
  const QRgb* Row(int Y, int X0, int N) {
    // The result lies in fOut, which the next call overwrites, so a caller must finish with one
    // row before asking for another.
    fOut.resize(size_t(N));
    const uint8_t* src = fBitmap.Scanline(Y);
    QRgb* out = fOut.data();
    switch (fFormat) {
      case pg1g:
        for (int i = 0; i < N; ++i) {
          const int x = X0 + i;
          // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
          out[i] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
        }
        break;
      case pg8p:
        for (int i = 0; i < N; ++i) out[i] = fPalette[src[X0 + i]];
        break;
      case pg8g:
        for (int i = 0; i < N; ++i) out[i] = qRgb(src[X0 + i], src[X0 + i], src[X0 + i]);
        break;
      case pg24RGB:
        src += size_t(X0) * 3;
        for (int i = 0; i < N; ++i, src += 3) out[i] = qRgb(src[2], src[1], src[0]);
        break;
      case pgCIELab: {
        fBytes.resize(size_t(N) * 3);
        fLab.Row(src + size_t(X0) * 3, 3, fBytes.data(), N);
        const uint8_t* p = fBytes.data();
        // The Lab conversion writes red first, unlike the blue-first bytes of the other 24-bit
        // cases.
        for (int i = 0; i < N; ++i, p += 3) out[i] = qRgb(p[0], p[1], p[2]);
        break;
      }
      default: {
        // The kernels convert whole rows from their start.
        fBytes.resize(size_t(X0 + N) * 3);
        fConverter->Convert(src, fBytes.data(), X0 + N);
        // Skips the pixels converted only to reach the span: 300 bytes for X0 = 100.
        const uint8_t* p = fBytes.data() + size_t(X0) * 3;
        for (int i = 0; i < N; ++i, p += 3) out[i] = qRgb(p[2], p[1], p[0]);
        break;
      }
    }
    if (fAlpha != nullptr) {
      const uint8_t* a = fAlpha->Scanline(Y) + X0;
      // Only the top byte is replaced; the colours stay unmultiplied, and PgReducedImage does the
      // multiplying.
      for (int i = 0; i < N; ++i) out[i] = (out[i] & 0x00FFFFFFu) | (QRgb(a[i]) << 24);
    }
    return out;
  }

 private:
  const TPgBitmap& fBitmap;
  TPgPixelFormat fFormat;
  const TPgBitmap* fAlpha;
  QRgb fPalette[256] = {};
  TLabToRGB fLab;
  // On the heap: GCC 12 under the sanitizers takes an optional's vectors
  // for uninitialised.
  std::unique_ptr<TPgRowConverter> fConverter;
  std::vector<QRgb> fOut;
  std::vector<uint8_t> fBytes;
};

// How the source pixels First .. First + Count - 1 share one output pixel
// of an area reduction along one axis.
struct TSpan {
  int First = 0;
  int Count = 0;
  size_t Weights = 0;  // index of the first weight
};

// Output pixel i covers [Start + i * Step, Start + (i + 1) * Step) of the
// source axis [0, Length): each source pixel weighs what it has of that.
std::vector<TSpan> Spans(double Start, double Step, int Out, int Length, std::vector<float>& Weights) {
  // Example: Start 0, Step 2.5, Out 4, Length 10. Output pixel 1 covers [2.5, 5), so First is 2,
  // the last source pixel is 4 and the weights are 0.5, 1 and 1. The weights of all spans follow
  // one another in the one vector, and each span keeps the index of its own first.
  std::vector<TSpan> spans(static_cast<size_t>(Out));
  for (int i = 0; i < Out; ++i) {
    double a = std::clamp(Start + i * Step, 0.0, double(Length));
    double b = std::clamp(Start + (i + 1) * Step, 0.0, double(Length));
    // Reached when next to nothing of the range is left, as for an output pixel wholly outside the
    // source, which then takes the nearest edge pixel with weight 1. No span ends up without
    // weight, so the division in PgReducedImage has a divisor above zero.
    if (b - a < 1e-9) {  // less than a pixel (an enlargement): the pixel it lies in
      const int p = std::clamp(int(std::floor(a)), 0, Length - 1);
      a = p;
      b = p + 1;
    }
    TSpan& s = spans[size_t(i)];
    s.First = std::clamp(int(std::floor(a)), 0, Length - 1);
    // The end b is exclusive: b = 5 makes pixel 4 the last, b = 5.2 makes it pixel 5.
    const int last = std::clamp(int(std::ceil(b)) - 1, s.First, Length - 1);
    s.Count = last - s.First + 1;
    s.Weights = Weights.size();
    for (int p = s.First; p <= last; ++p)
      Weights.push_back(float(std::min(b, double(p + 1)) - std::max(a, double(p))));
  }
  return spans;
}

}  // namespace

bool PgShowsAlpha(const TPgBitmap& Bitmap) {
  // A plane of another format or size is ignored, since its bytes are read at the same row and
  // column as the colours.
  const TPgBitmap* alpha = Bitmap.AlphaChannelOpt();
  return alpha != nullptr && alpha->PixelFormat() == pg8g && alpha->Width() == Bitmap.Width() &&
         alpha->Height() == Bitmap.Height();
}

QImage PgSharedDisplayImage(const TPgBitmap& Bitmap) {
  if (Bitmap.IsEmpty() || PgShowsAlpha(Bitmap)) return {};
  QImage::Format format;
  switch (Bitmap.PixelFormat()) {
    case pg1g: format = QImage::Format_Mono; break;
    case pg8p: format = QImage::Format_Indexed8; break;
    case pg8g: format = QImage::Format_Grayscale8; break;
    case pg24RGB: format = QImage::Format_BGR888; break;
    default: return {};
  }
  const int h = Bitmap.Height();
  const qsizetype stride = Bitmap.RowLen();
  const uchar* base = Bitmap.Scanline(0);
  // A QImage over existing memory knows one base and one stride, so row y must start exactly y
  // strides after row 0. Rows stored bottom-up or in separate blocks fail here.
  for (int y = 1; y < h; ++y)
    if (Bitmap.Scanline(y) != base + y * stride) return {};
  // Built over const data, the image neither copies nor owns the rows; writing to it later would
  // make it detach into a copy.
  QImage image(base, Bitmap.Width(), h, stride, format);
  if (format == QImage::Format_Mono) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  if (format == QImage::Format_Indexed8) image.setColorTable(ColourTable(Bitmap));
  return image;
}

QImage PgReducedImage(const TPgBitmap& Bitmap, const QRectF& Source, QSize Size) {
  if (Bitmap.IsEmpty() || Size.isEmpty() || Source.isEmpty()) return {};
  TRowReader reader(Bitmap);
  if (!reader.Valid()) return {};
  const bool alpha = PgShowsAlpha(Bitmap);
  // Premultiplied, because the sums below already carry alpha in their colours and can be stored
  // without dividing it out.
  QImage out(Size, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (out.isNull()) return {};
  const int w = Size.width(), h = Size.height();
  std::vector<float> wx, wy;
  const std::vector<TSpan> xs = Spans(Source.x(), Source.width() / w, w, Bitmap.Width(), wx);
  const std::vector<TSpan> ys = Spans(Source.y(), Source.height() / h, h, Bitmap.Height(), wy);
  // Spans run from left to right, so the first and last of them bound the columns that have to be
  // read.
  const int x0 = xs.front().First, x1 = xs.back().First + xs.back().Count;
  // Sums of premultiplied red, green, blue and of alpha, per output pixel.
  std::vector<float> sum(size_t(w) * 4);
  for (int oy = 0; oy < h; ++oy) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    float area = 0;
    const TSpan& sy = ys[size_t(oy)];
    for (int k = 0; k < sy.Count; ++k) {
      const float fy = wy[sy.Weights + size_t(k)];
      // Shifted back by x0 so that the spans' absolute column numbers index the row directly.
      const QRgb* src = reader.Row(sy.First + k, x0, x1 - x0) - x0;
      for (int ox = 0; ox < w; ++ox) {
        const TSpan& sx = xs[size_t(ox)];
        float r = 0, g = 0, b = 0, a = 0;
        for (int j = 0; j < sx.Count; ++j) {
          const QRgb c = src[sx.First + j];
          // Weighting by alpha keeps the hidden colour of a fully transparent pixel out of the
          // mean.
          const float f = wx[sx.Weights + size_t(j)] * float(qAlpha(c));
          r += f * float(qRed(c));
          g += f * float(qGreen(c));
          b += f * float(qBlue(c));
          a += f;
        }
        float* acc = &sum[size_t(ox) * 4];
        // Scaling a row's horizontal sum by its vertical weight gives each source pixel the
        // product of its two weights, the area it shares with the output pixel.
        acc[0] += fy * r;
        acc[1] += fy * g;
        acc[2] += fy * b;
        acc[3] += fy * a;
      }
      area += fy;
    }
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(oy));
    for (int ox = 0; ox < w; ++ox) {
      const TSpan& sx = xs[size_t(ox)];
      float across = 0;
      for (int j = 0; j < sx.Count; ++j) across += wx[sx.Weights + size_t(j)];
      const float* acc = &sum[size_t(ox) * 4];
      // Example: a black and a white opaque pixel side by side become one. Here area is 1, across
      // 2 and full 510; the red sum is 255 * 255 = 65025, and 65025 / 510 + 0.5 gives level 128.
      const float full = area * across * 255.0f;  // the sum of alpha where all is opaque
      auto level = [&](float V) { return int(std::clamp(V / full + 0.5f, 0.0f, 255.0f)); };
      dst[ox] = qRgba(level(acc[0]), level(acc[1]), level(acc[2]), alpha ? level(acc[3] * 255.0f) : 255);
    }
  }
  return out;
}

QImage PgDisplayImage(const TPgBitmap& Bitmap) {
  if (Bitmap.IsEmpty()) return {};
  const int w = Bitmap.Width(), h = Bitmap.Height();
  QImage image;
  switch (Bitmap.PixelFormat()) {
    case pg1g:
      image = QImage(w, h, QImage::Format_Mono);
      if (image.isNull()) return {};
      image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      // Rounded up to whole bytes: 10 pixels take 2.
      CopyRows(Bitmap, image, size_t(w + 7) / 8);
      return image;
    case pg8p: {
      image = QImage(w, h, QImage::Format_Indexed8);
      if (image.isNull()) return {};
      image.setColorTable(ColourTable(Bitmap));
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
  // ARGB32 is not premultiplied, so the colour bits can stay while the alpha byte alone is
  // exchanged.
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
  // Painted on the first call and kept: 16 by 16 pixels, grey at top left and bottom right.
  static const QImage kTile = [] {
    QImage tile(2 * kSquare, 2 * kSquare, QImage::Format_RGB32);
    tile.fill(QColor(255, 255, 255));
    QPainter p(&tile);
    p.fillRect(0, 0, kSquare, kSquare, QColor(204, 204, 204));
    p.fillRect(kSquare, kSquare, kSquare, kSquare, QColor(204, 204, 204));
    return tile;
  }();
  Painter.save();
  // The pattern starts at Area's corner; save and restore give the caller back its own brush
  // origin.
  Painter.setBrushOrigin(Area.topLeft());
  Painter.fillRect(Area, QBrush(kTile));
  Painter.restore();
}

}  // namespace pg
