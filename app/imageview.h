// TPgImageView: a scrolling, zooming view of one bitmap. The view owns its
// bitmap, an image processor and an input/output component working on it.
// Update() turns the bitmap into a display image once; painting then draws
// only the visible part at the current zoom.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <functional>
#include <memory>

#include "image/bitmap.h"
#include "io/imageio.h"
#include "ops/imageproc.h"

namespace pg {

class TPgImageView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TPgImageView(QWidget* Parent = nullptr);
  ~TPgImageView() override;

  /// The view's own image; call Update() after changing it.
  TPgBitmap& PgBitmap() { return *fBitmap; }
  /// Re-reads the bitmap into the display image and repaints.
  void Update();

  /// Zoom in percent (100 shows one image pixel per device pixel, also on
  /// a screen of several device pixels per logical pixel).
  double Zoom() const { return fZoom; }
  /// Clamped to 0 .. kPgMaxZoom; a value that is not a number is ignored.
  /// The centre of the visible part stays where it is.
  void SetZoom(double Percent);
  /// When on, an image larger than the view is shrunk to fit it when it is
  /// switched on, when Update() brings an image of another size and when the
  /// view is resized; smaller images show at 100 %.
  bool AutoShrink() const { return fAutoShrink; }
  void SetAutoShrink(bool Value);
  /// Zooms so that the image fits the view (see PgFitZoom).
  void Fit(bool StretchSmall = true, int Cropping = 0);

  /// Dragging with the left button pans; Ctrl+wheel and pinching zoom.
  bool GesturesPanEnabled() const { return fPanEnabled; }
  void SetGesturesPanEnabled(bool Value) { fPanEnabled = Value; }
  bool GesturesZoomEnabled() const { return fZoomEnabled; }
  void SetGesturesZoomEnabled(bool Value);

  /// Kept for the window's settings; the display path does not depend on it.
  bool LegacyBitmap() const { return fLegacyBitmap; }
  void SetLegacyBitmap(bool Value) { fLegacyBitmap = Value; }

  /// A processor working on the view's own bitmap.
  TPgImageProc& Proc() { return *fProc; }
  /// An input/output component loading into and saving from the view's bitmap.
  TPgImageIO& IO() { return *fIO; }

  /// Called after every change of zoom, scroll position or image.
  std::function<void(TPgImageView* Sender)> OnViewChange;
  /// Called after the user zoomed with the wheel or a pinch (the zoom is
  /// then the user's: AutoShrink is off).
  std::function<void(TPgImageView* Sender)> OnUserZoom;

  /// The display image built by the last Update().
  const QImage& DisplayImage() const { return fImage; }
  /// Scroll position in logical pixels of the zoomed image.
  QPoint ScrollPosition() const;
  /// Zooms to Percent keeping the image point under the viewport position At.
  void ZoomAbout(double Percent, QPoint At);

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  bool viewportEvent(QEvent* Event) override;

 private:
  qreal Ratio() const;
  int DeviceWidth() const;
  int DeviceHeight() const;
  int ContentWidth() const;
  int ContentHeight() const;
  const QImage& SmoothSource();
  void UpdateScrollBars();
  void ApplyAutoShrink();
  /// The whole image at the current zoom, smoothly scaled, for zooms below
  /// 100 % (built on first paint after a change, then reused).
  const QImage& ShrunkImage();
  void ViewChanged();
  void PanBy(QPoint Delta);
  bool GestureEvent(QEvent* Event);

  std::unique_ptr<TPgBitmap> fBitmap;
  std::unique_ptr<TPgImageProc> fProc;
  std::unique_ptr<TPgImageIO> fIO;
  QImage fImage;
  QImage fShrunk;
  QImage fSmoothSource;  // fImage in a format Qt smooths
  double fZoom = 100.0;
  bool fAutoShrink = false;
  bool fPanEnabled = false;
  bool fZoomEnabled = false;
  bool fLegacyBitmap = false;
  bool fPanning = false;
  bool fInScrollUpdate = false;
  QPoint fPanFrom;
  double fPinchStartZoom = 100.0;
};

}  // namespace pg
