// Printing a document's pages: one page a sheet at its physical size (its
// pixels over its resolution), shrunk to the printable area when larger
// and centred, the sheet turned to the page's shape. The page's image goes
// to the printer as its pixels are (a black-and-white page stays one bit a
// pixel and is not smoothed); the printer's engine places it. Painting on a
// QPrinter may run on any one thread at a time, so a print runs as a job.
#pragma once

#include <QPageLayout>
#include <QRectF>
#include <functional>
#include <string>
#include <vector>

class QPrinter;

namespace pg {

class TPgCustomMultiBitmap;

/// The rectangle of Area (device pixels at Resolution dots per inch) a page
/// of Width x Height pixels at DpiX x DpiY takes: its physical size,
/// shrunk with its aspect kept when it is larger than Area, centred. A
/// resolution of 0 counts as 72 dpi.
QRectF PgPrintPlacement(int Width, int Height, double DpiX, double DpiY, const QRectF& Area, double Resolution);
/// Landscape for a page wider than tall at its physical size, else portrait.
QPageLayout::Orientation PgPrintOrientation(int Width, int Height, double DpiX, double DpiY);

/// The frames a print of Count frames covers by Printer's range: every
/// frame, the selected ones (Selected), the current one (Current) or the
/// pages From .. To of the range (numbered from 1, clamped to the document).
std::vector<int> PgPrintRows(const QPrinter& Printer, int Count, const std::vector<int>& Selected, int Current);

/// Prints frames Rows of Frames on Printer, one a sheet. Step is called
/// after each sheet with the sheets done and their number, and returning
/// false aborts the print. False with Reason set when a page cannot be
/// read or the printer cannot be painted on, or when stopped ("cancelled").
bool PgPrintFrames(QPrinter& Printer, TPgCustomMultiBitmap& Frames, const std::vector<int>& Rows,
                   std::string& Reason, const std::function<bool(int Done, int Total)>& Step = {});

}  // namespace pg
