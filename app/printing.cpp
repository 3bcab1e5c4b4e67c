/*
 * Prints chosen frames of a document, one to a sheet. PgPrintRows turns the printer's range into
 * frame indices counted from 0, and PgPrintFrames takes each through reading, conversion to an
 * image, orientation, placement and drawing. The painter begins only after the first page has been
 * read and the sheet turned, so an unreadable first page ends the run before a job is opened.
 * Later failures and a stop from Step abort the job.
 */
#include "app/printing.h"

#include <QPainter>
#include <QPrinter>
#include <algorithm>

#include "app/displayimage.h"
#include "io/frame_list.h"

namespace pg {

namespace {

constexpr double kNoResolution = 72;  // dpi of a page that gives none, as a PDF of it has

// Negative values and 0 both become 72, so the divisions by the result never divide by zero.
double Dpi(double Value) { return Value > 0 ? Value : kNoResolution; }

}  // namespace

QRectF PgPrintPlacement(int Width, int Height, double DpiX, double DpiY, const QRectF& Area, double Resolution) {
  // 1700 x 2200 pixels at 200 dpi on a 600 dpi printer become 5100 x 6600 device pixels. In an
  // area of 4800 x 6600 the smaller ratio, 4800 / 5100, wins and gives about 4800 x 6212.
  double w = Width / Dpi(DpiX) * Resolution, h = Height / Dpi(DpiY) * Resolution;
  if (w <= 0 || h <= 0 || Area.isEmpty()) return {};
  if (w > Area.width() || h > Area.height()) {
    const double scale = std::min(Area.width() / w, Area.height() / h);
    w *= scale;
    h *= scale;
  }
  return {Area.center().x() - w / 2, Area.center().y() - h / 2, w, h};
}

QPageLayout::Orientation PgPrintOrientation(int Width, int Height, double DpiX, double DpiY) {
  // Compares inches, not pixels: 1728 x 1100 pixels at 204 x 98 dpi is about 8.5 x 11.2 inches, so
  // portrait. A square page is portrait too.
  return Width / Dpi(DpiX) > Height / Dpi(DpiY) ? QPageLayout::Landscape : QPageLayout::Portrait;
}

std::vector<int> PgPrintRows(const QPrinter& Printer, int Count, const std::vector<int>& Selected, int Current) {
  std::vector<int> rows;
  switch (Printer.printRange()) {
    case QPrinter::Selection: return Selected;
    case QPrinter::CurrentPage:
      if (Current >= 0 && Current < Count) rows.push_back(Current);
      return rows;
    case QPrinter::PageRange:
      if (Printer.fromPage() > 0) {
        // An end page of 0 means up to the last one. Pages 3 to 9 of a document of 5 give rows 2,
        // 3 and 4; a start beyond the end gives no rows.
        const int to = Printer.toPage() > 0 ? std::min(Printer.toPage(), Count) : Count;
        for (int p = Printer.fromPage(); p <= to; ++p) rows.push_back(p - 1);
        return rows;
      }
      break;
    case QPrinter::AllPages: break;
  }
  for (int i = 0; i < Count; ++i) rows.push_back(i);
  return rows;
}

bool PgPrintFrames(QPrinter& Printer, TPgCustomMultiBitmap& Frames, const std::vector<int>& Rows,
                   std::string& Reason, const std::function<bool(int Done, int Total)>& Step) {
  QPainter painter;
  // Abort is passed as true only once the painter has begun, as there is no job to drop before
  // that.
  const auto fail = [&](std::string Why, bool Abort) {
    if (Abort) Printer.abort();
    if (painter.isActive()) painter.end();
    Reason = std::move(Why);
    return false;
  };
  const int total = int(Rows.size());
  for (int k = 0; k < total; ++k) {
    const int f = Rows[size_t(k)];
    TPgBitmap bitmap;
    TPgFailure why;
    if (!Frames.CopyToPgBitmap(f, bitmap, &why) || bitmap.IsEmpty())
      return fail("page " + std::to_string(f + 1) + " cannot be read" + (why ? " (" + why.Reason() + ")" : ""),
                  k > 0);
    const QImage image = PgDisplayImage(bitmap);
    if (image.isNull()) return fail("page " + std::to_string(f + 1) + " cannot be shown", k > 0);
    const TIOParams* params = Frames.GetParams(f);
    const double dpiX = params != nullptr ? params->DpiX() : 0, dpiY = params != nullptr ? params->DpiY() : 0;
    bitmap.Allocate(0, 0, pg24RGB);
    // The sheet takes the page's shape; a new layout applies from the next sheet.
    Printer.setPageOrientation(PgPrintOrientation(image.width(), image.height(), dpiX, dpiY));
    // Beginning the painter opens the first sheet by itself, so newPage is called from the second
    // frame on.
    if (k == 0) {
      if (!painter.begin(&Printer)) return fail("the printer cannot be written to", false);
    } else if (!Printer.newPage()) {
      return fail("the printer refused a new sheet", true);
    }
    const QRectF area(QPointF(0, 0), Printer.pageLayout().paintRectPixels(Printer.resolution()).size());
    const QRectF place = PgPrintPlacement(image.width(), image.height(), dpiX, dpiY, area, Printer.resolution());
    // Black-and-white pages keep their pixels sharp; others may be smoothed
    // where the printer scales them. A PDF printer keeps the pixels as they
    // are (it would code colour pages as JPEG).
    painter.setRenderHint(QPainter::SmoothPixmapTransform, image.depth() > 1);
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.drawImage(place, image);
    if (Step && !Step(k + 1, total)) return fail("cancelled", true);
  }
  // With no rows the painter never began, and the print counts as done.
  if (painter.isActive() && !painter.end()) return fail("the printer could not finish", false);
  return true;
}

}  // namespace pg
