// TPgImageView: a scrolling, zooming view of one bitmap. The view owns its
// bitmap, an image processor and an input/output component working on it.
// The view holds one image of the page: the bitmap, whose rows a display
// image lies over where their layout allows (a converted copy otherwise,
// made only for zooms from 100 % on), and below 100 % the visible part of
// the page reduced to the zoom. Painting draws only the visible part.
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

  /// The view's own image; call Update() after changing it (the display
  /// image may lie over its rows).
  TPgBitmap& PgBitmap() { return *fBitmap; }
  /// Takes up the bitmap as it now is (its rows are put top row first) and
  /// repaints.
  void Update();

  /// Shows Picture stretched over a page of PageSize while the page itself
  /// is not there (its thumbnail while it is decoded): the bitmap is
  /// emptied; zoom, fitting and scroll bars are the page's. The next
  /// Update() ends it.
  void ShowStandIn(const QImage& Picture, QSize PageSize);
  /// The picture ShowStandIn shows, null when the view shows its bitmap.
  const QImage& StandIn() const { return fStandIn; }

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

  /// The size of the image the last Update() took up (empty for none).
  QSize ImageSize() const { return fImageSize; }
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
  const QImage& FullImage();
  void UpdateScrollBars();
  void ApplyAutoShrink();
  const QImage& ShrunkImage(const QRect& Area);
  void ViewChanged();
  void PanBy(QPoint Delta);
  bool GestureEvent(QEvent* Event);

  std::unique_ptr<TPgBitmap> fBitmap;
  std::unique_ptr<TPgImageProc> fProc;
  std::unique_ptr<TPgImageIO> fIO;
  QImage fImage;  // over the bitmap's rows (fImageShared) or a converted copy; null until needed
  bool fImageShared = false;
  QSize fImageSize;
  bool fHasAlpha = false;
  QImage fStandIn;
  QImage fShrunk;    // the part fShrunkArea of the page at the zoom
  QRect fShrunkArea;  // device pixels of the zoomed page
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
