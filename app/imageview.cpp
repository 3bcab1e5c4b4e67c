#include "app/imageview.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/displayimage.h"
#include "app/viewgeometry.h"

namespace pg {

namespace {
constexpr int kScrollStep = 20;
constexpr double kWheelZoomFactor = 1.25;  // one wheel notch
}  // namespace

TPgImageView::TPgImageView(QWidget* Parent)
    : QAbstractScrollArea(Parent),
      fBitmap(std::make_unique<TPgBitmap>()),
      fProc(std::make_unique<TPgImageProc>(fBitmap.get())),
      fIO(std::make_unique<TPgImageIO>()) {
  fIO->SetAttachedPgBitmap(fBitmap.get());
  setFrameShape(QFrame::NoFrame);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setBackgroundRole(QPalette::Dark);
  horizontalScrollBar()->setSingleStep(kScrollStep);
  verticalScrollBar()->setSingleStep(kScrollStep);
}

// The processor and the component point at fBitmap: they go first.
TPgImageView::~TPgImageView() {
  fIO.reset();
  fProc.reset();
}

void TPgImageView::Update() {
  const QSize before = fImageSize;
  // Top row first, so that the display image can lie over the bitmap's own
  // rows (the rows of one block are turned in place).
  if (fBitmap->Origin() != pgboTOPLEFT) fBitmap->SetOrigin(pgboTOPLEFT);
  fImageSize = fBitmap->IsEmpty() ? QSize() : QSize(fBitmap->Width(), fBitmap->Height());
  fHasAlpha = PgShowsAlpha(*fBitmap);
  fImage = PgSharedDisplayImage(*fBitmap);
  fImageShared = !fImage.isNull();
  fShrunk = QImage();
  fStandIn = QImage();
  // A new page size is fitted again; the same page keeps the zoom the user
  // chose (the window re-reads the image after every slider move).
  if (fAutoShrink && fImageSize != before) ApplyAutoShrink();
  UpdateScrollBars();
  viewport()->update();
  ViewChanged();
}

void TPgImageView::ShowStandIn(const QImage& Picture, QSize PageSize) {
  const QSize before = fImageSize;
  fBitmap->FreeImage(true);
  fImage = QImage();
  fImageShared = false;
  fShrunk = QImage();
  fHasAlpha = false;
  fStandIn = Picture;
  fImageSize = Picture.isNull() ? QSize() : PageSize;
  if (fAutoShrink && fImageSize != before) ApplyAutoShrink();
  UpdateScrollBars();
  viewport()->update();
  ViewChanged();
}

// Zoom counts device pixels: at 100 % one image pixel is one pixel of the
// screen, also where a logical pixel is several of them.
qreal TPgImageView::Ratio() const { return std::max<qreal>(devicePixelRatioF(), 1.0); }
int TPgImageView::DeviceWidth() const { return PgZoomedLength(fImageSize.width(), fZoom); }
int TPgImageView::DeviceHeight() const { return PgZoomedLength(fImageSize.height(), fZoom); }
int TPgImageView::ContentWidth() const { return int(std::ceil(DeviceWidth() / Ratio())); }
int TPgImageView::ContentHeight() const { return int(std::ceil(DeviceHeight() / Ratio())); }

QPoint TPgImageView::ScrollPosition() const {
  return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void TPgImageView::SetZoom(double Percent) {
  ZoomAbout(Percent, QPoint(viewport()->width() / 2, viewport()->height() / 2));
}

void TPgImageView::ZoomAbout(double Percent, QPoint At) {
  if (std::isnan(Percent)) return;
  Percent = std::clamp(Percent, 0.0, kPgMaxZoom);
  if (Percent == fZoom) return;
  const QSize view = viewport()->size();
  // In logical pixels: the image as long as it is at 100 %.
  const int iw = int(std::lround(fImageSize.width() / Ratio())), ih = int(std::lround(fImageSize.height() / Ratio()));
  const int x = PgScrollForZoomAbout(horizontalScrollBar()->value(), At.x(), iw, view.width(), fZoom, Percent);
  const int y = PgScrollForZoomAbout(verticalScrollBar()->value(), At.y(), ih, view.height(), fZoom, Percent);
  fZoom = Percent;
  fShrunk = QImage();
  fInScrollUpdate = true;  // one notification for the whole change
  UpdateScrollBars();
  horizontalScrollBar()->setValue(x);
  verticalScrollBar()->setValue(y);
  fInScrollUpdate = false;
  viewport()->update();
  ViewChanged();
}

void TPgImageView::SetAutoShrink(bool Value) {
  fAutoShrink = Value;
  if (fAutoShrink) ApplyAutoShrink();
}

void TPgImageView::ApplyAutoShrink() {
  const QSize view = viewport()->size() * Ratio();
  SetZoom(PgFitZoom(fImageSize.width(), fImageSize.height(), view.width(), view.height(), false, 0));
}

void TPgImageView::Fit(bool StretchSmall, int Cropping) {
  if (fImageSize.isEmpty()) return;
  const QSize view = viewport()->size() * Ratio();
  SetZoom(PgFitZoom(fImageSize.width(), fImageSize.height(), view.width(), view.height(), StretchSmall, Cropping));
}

void TPgImageView::SetGesturesZoomEnabled(bool Value) {
  fZoomEnabled = Value;
  if (Value)
    viewport()->grabGesture(Qt::PinchGesture);
  else
    viewport()->ungrabGesture(Qt::PinchGesture);
}

void TPgImageView::UpdateScrollBars() {
  const QSize view = viewport()->size();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setPageStep(std::max(1, view.width()));
  v->setPageStep(std::max(1, view.height()));
  h->setRange(0, std::max(0, ContentWidth() - view.width()));
  v->setRange(0, std::max(0, ContentHeight() - view.height()));
}

// The display image for zooms from 100 % on: the bitmap's own rows where
// a QImage format shares their layout, else a converted copy, made when
// first needed. Rows the bitmap gave up since Update() are not read.
const QImage& TPgImageView::FullImage() {
  if (fImageShared && (fBitmap->IsEmpty() || fImage.constBits() != fBitmap->Scanline(0) ||
                       fImage.size() != QSize(fBitmap->Width(), fBitmap->Height()))) {
    fImage = QImage();
    fImageShared = false;
  }
  if (fImage.isNull() && !fBitmap->IsEmpty()) {
    fImage = PgSharedDisplayImage(*fBitmap);
    fImageShared = !fImage.isNull();
    if (!fImageShared) fImage = PgDisplayImageWithAlpha(*fBitmap);
  }
  return fImage;
}

// The part Area (device pixels of the zoomed image) at the current zoom,
// reduced from the bitmap by area averaging. It covers the area and a
// quarter of the view around it, and is kept while what is painted lies in
// it: a page that fits the view is reduced once per zoom, a larger one again
// after a scroll of a quarter of the view.
const QImage& TPgImageView::ShrunkImage(const QRect& Area) {
  if (!fShrunk.isNull() && fShrunkArea.contains(Area)) return fShrunk;
  const QSize view = viewport()->size() * Ratio();
  const int dw = DeviceWidth(), dh = DeviceHeight();
  const QRect region =
      Area.adjusted(-view.width() / 4, -view.height() / 4, view.width() / 4, view.height() / 4) & QRect(0, 0, dw, dh);
  const double kx = double(fImageSize.width()) / dw, ky = double(fImageSize.height()) / dh;
  fShrunk = PgReducedImage(*fBitmap, QRectF(region.x() * kx, region.y() * ky, region.width() * kx, region.height() * ky),
                           region.size());
  fShrunkArea = region;
  return fShrunk;
}

void TPgImageView::paintEvent(QPaintEvent* Event) {
  QPainter painter(viewport());
  painter.fillRect(Event->rect(), palette().color(QPalette::Dark));
  const int cw = ContentWidth(), ch = ContentHeight();
  if (fImageSize.isEmpty() || (fBitmap->IsEmpty() && fStandIn.isNull()) || cw <= 0 || ch <= 0) return;
  const qreal r = Ratio();
  const QSize view = viewport()->size();
  const QPoint origin(PgCentreOffset(cw, view.width()) - horizontalScrollBar()->value(),
                      PgCentreOffset(ch, view.height()) - verticalScrollBar()->value());
  // The part of the zoomed image that needs painting, in its own (logical) coordinates.
  const QRect visible = Event->rect().translated(-origin) & QRect(0, 0, cw, ch);
  if (visible.isEmpty()) return;
  if (!fStandIn.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setClipRect(visible.translated(origin));
    painter.drawImage(QRectF(origin.x(), origin.y(), cw, ch), fStandIn);
    return;
  }
  if (fHasAlpha) PgDrawCheckerboard(painter, visible.translated(origin));
  if (fZoom < 100.0) {
    // Shrinking: the reduced part, device pixel for device pixel.
    const QRect area = QRectF(visible.x() * r, visible.y() * r, visible.width() * r, visible.height() * r).toAlignedRect() &
                       QRect(0, 0, DeviceWidth(), DeviceHeight());
    const QImage& shrunk = ShrunkImage(area);
    if (shrunk.isNull()) return;
    const QRectF source(visible.x() * r - fShrunkArea.x(), visible.y() * r - fShrunkArea.y(), visible.width() * r,
                        visible.height() * r);
    painter.drawImage(QRectF(visible.translated(origin)), shrunk, source);
    return;
  }
  // Enlarging: the image pixels under the visible part, scaled without
  // smoothing so that single pixels stay sharp.
  const double scale = fZoom / 100.0 / r;  // logical pixels per image pixel
  const int x0 = std::max(0, int(std::floor(visible.left() / scale)));
  const int y0 = std::max(0, int(std::floor(visible.top() / scale)));
  const int x1 = std::min(fImageSize.width(), int(std::ceil((visible.right() + 1) / scale)));
  const int y1 = std::min(fImageSize.height(), int(std::ceil((visible.bottom() + 1) / scale)));
  if (x1 <= x0 || y1 <= y0) return;
  const QRect source(x0, y0, x1 - x0, y1 - y0);
  const QRectF target(x0 * scale + origin.x(), y0 * scale + origin.y(), source.width() * scale,
                      source.height() * scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QImage& full = FullImage();
  if (full.isNull()) return;
  painter.drawImage(target, full, QRectF(source));
}

void TPgImageView::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBars();
  if (fAutoShrink) ApplyAutoShrink();
}

void TPgImageView::scrollContentsBy(int /*Dx*/, int /*Dy*/) {
  viewport()->update();
  if (!fInScrollUpdate) ViewChanged();
}

void TPgImageView::ViewChanged() {
  if (OnViewChange) OnViewChange(this);
}

void TPgImageView::PanBy(QPoint Delta) {
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - Delta.x());
  verticalScrollBar()->setValue(verticalScrollBar()->value() - Delta.y());
}

void TPgImageView::mousePressEvent(QMouseEvent* Event) {
  if (fPanEnabled && Event->button() == Qt::LeftButton) {
    fPanning = true;
    fPanFrom = Event->position().toPoint();
    viewport()->setCursor(Qt::ClosedHandCursor);
    Event->accept();
    return;
  }
  QAbstractScrollArea::mousePressEvent(Event);
}

void TPgImageView::mouseMoveEvent(QMouseEvent* Event) {
  if (fPanning) {
    const QPoint at = Event->position().toPoint();
    PanBy(at - fPanFrom);
    fPanFrom = at;
    Event->accept();
    return;
  }
  QAbstractScrollArea::mouseMoveEvent(Event);
}

void TPgImageView::mouseReleaseEvent(QMouseEvent* Event) {
  if (fPanning && Event->button() == Qt::LeftButton) {
    fPanning = false;
    viewport()->unsetCursor();
    Event->accept();
    return;
  }
  QAbstractScrollArea::mouseReleaseEvent(Event);
}

void TPgImageView::wheelEvent(QWheelEvent* Event) {
  if (fZoomEnabled && (Event->modifiers() & Qt::ControlModifier)) {
    const double notches = Event->angleDelta().y() / 120.0;
    if (notches != 0) {
      fAutoShrink = false;
      ZoomAbout(fZoom * std::pow(kWheelZoomFactor, notches), Event->position().toPoint());
      if (OnUserZoom) OnUserZoom(this);
    }
    Event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(Event);
}

bool TPgImageView::GestureEvent(QEvent* Event) {
  if (!fZoomEnabled) return false;
  if (Event->type() == QEvent::NativeGesture) {
    auto* native = static_cast<QNativeGestureEvent*>(Event);
    if (native->gestureType() != Qt::ZoomNativeGesture) return false;
    fAutoShrink = false;
    ZoomAbout(fZoom * (1.0 + native->value()), native->position().toPoint());
    if (OnUserZoom) OnUserZoom(this);
    return true;
  }
  auto* gesture = static_cast<QGestureEvent*>(Event);
  auto* pinch = static_cast<QPinchGesture*>(gesture->gesture(Qt::PinchGesture));
  if (pinch == nullptr) return false;
  if (pinch->state() == Qt::GestureStarted) fPinchStartZoom = fZoom;
  const QPoint centre = viewport()->mapFromGlobal(pinch->centerPoint().toPoint());
  fAutoShrink = false;
  ZoomAbout(fPinchStartZoom * pinch->totalScaleFactor(), centre);
  if (OnUserZoom) OnUserZoom(this);
  gesture->accept(pinch);
  return true;
}

bool TPgImageView::viewportEvent(QEvent* Event) {
  if ((Event->type() == QEvent::Gesture || Event->type() == QEvent::NativeGesture) && GestureEvent(Event))
    return true;
  return QAbstractScrollArea::viewportEvent(Event);
}

}  // namespace pg
