/*
 * Turns a percent zoom into pixel lengths, scroll limits and centring margins. Nothing is stored
 * between calls, and the zoom-about-a-point function builds on the length, clamp and centring
 * helpers.
 */
#include "app/viewgeometry.h"

#include <algorithm>
#include <cmath>

namespace pg {

int PgZoomedLength(int Length, double Zoom) {
  // The negated test makes a NaN zoom give 0 too.
  if (Length <= 0 || !(Zoom > 0)) return 0;
  const double v = std::round(double(Length) * Zoom / 100.0);
  return int(std::clamp(v, 1.0, 2147483647.0));
}

double PgFitZoom(int ImageW, int ImageH, int ViewW, int ViewH, bool StretchSmall, int Cropping) {
  if (ImageW <= 0 || ImageH <= 0 || ViewW <= 0 || ViewH <= 0) return 100.0;
  const double zx = 100.0 * ViewW / ImageW;
  const double zy = 100.0 * ViewH / ImageH;
  const double crop = std::clamp(Cropping, 0, 100) / 100.0;
  // Cropping slides from the smaller ratio to the larger: a 200 x 100 image in a 100 x 100 view
  // has ratios 50 and 100, so Cropping 50 gives 75.
  double z = std::min(zx, zy) + (std::max(zx, zy) - std::min(zx, zy)) * crop;
  if (!StretchSmall && z > 100.0) z = 100.0;
  return std::min(z, kPgMaxZoom);
}

int PgClampScroll(int Scroll, int Content, int View) {
  return std::clamp(Scroll, 0, std::max(0, Content - View));
}

int PgCentreOffset(int Content, int View) { return Content < View ? (View - Content) / 2 : 0; }

int PgScrollForZoomAbout(int OldScroll, int Pos, int ImageLength, int View, double OldZoom, double NewZoom) {
  const int oldContent = PgZoomedLength(ImageLength, OldZoom);
  const int newContent = PgZoomedLength(ImageLength, NewZoom);
  if (oldContent <= 0 || newContent <= 0) return 0;
  // The image coordinate under Pos, as a fraction of the image.
  const double at = double(OldScroll + Pos - PgCentreOffset(oldContent, View)) / oldContent;
  // For 1000 pixels in a view of 500, scroll 100 and Pos 50, going from 100 to 200 percent gives
  // 0.15 * 2000 - 50 = 250.
  const double scroll = at * newContent - Pos + PgCentreOffset(newContent, View);
  return PgClampScroll(int(std::lround(scroll)), newContent, View);
}

}  // namespace pg

namespace pg {


}  // namespace pg
