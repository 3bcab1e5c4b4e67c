// The arithmetic of the image view, kept apart from the widget: zoomed
// sizes, fitting, scroll clamping and zooming about a point. Zoom is in
// percent; positions are in device pixels of the zoomed image.
#pragma once

namespace pg {

/// Largest zoom the view accepts, in percent.
inline constexpr double kPgMaxZoom = 10000.0;

/// Size of Length image pixels at Zoom percent: rounded, at least 1 for a
/// non-empty length at a positive zoom.
int PgZoomedLength(int Length, double Zoom);

/// The zoom that fits an ImageW x ImageH image into ViewW x ViewH. Cropping
/// (0..100, clamped) moves from fitting the whole image (0) towards filling
/// the view and cutting the overflow (100). Without StretchSmall an image
/// that fits already keeps 100. An empty image or view gives 100.
double PgFitZoom(int ImageW, int ImageH, int ViewW, int ViewH, bool StretchSmall, int Cropping);

/// Scroll position kept within 0 .. Content - View (0 when the content fits).
int PgClampScroll(int Scroll, int Content, int View);

/// Offset at which content narrower than the view is centred (0 otherwise).
int PgCentreOffset(int Content, int View);

/// Scroll position after a zoom change from OldZoom to NewZoom that keeps
/// the image point under view position Pos where it is. ImageLength is the
/// image's length on this axis, View the viewport's.
int PgScrollForZoomAbout(int OldScroll, int Pos, int ImageLength, int View, double OldZoom, double NewZoom);

}  // namespace pg

namespace pg {


}  // namespace pg
