#include "app/thumbview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "app/displayimage.h"

namespace pg {

TPgThumbView::TPgThumbView(QWidget* Parent) : QAbstractScrollArea(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fTextHeight = fontMetrics().height() + 4;
  OnThumbnailChanged = [this](int Index) { DropThumbnail(Index); };
  OnRepaint = [this] {
    UpdateScrollBars();
    Refresh();
  };
  OnSelectionChanged = [this](int Index) {
    if (Index >= 0) EnsureVisible(Index);
  };
}

TPgThumbView::~TPgThumbView() = default;

void TPgThumbView::SetModernStyling(bool AutoGridWidth, int ThumbWidth, int ThumbHeight, bool SoftShadow,
                                    bool DarkColors) {
  fAutoGrid = AutoGridWidth;
  fThumbW = std::max(ThumbWidth, 16);
  fThumbH = std::max(ThumbHeight, 16);
  fShadow = SoftShadow;
  fDark = DarkColors;
  fThumbs.clear();
  UpdateScrollBars();
  Refresh();
}

void TPgThumbView::Refresh() {
  if (!fPainting) viewport()->update();
}

void TPgThumbView::DropThumbnail(int Index) {
  TPgImageInfo* info = Frames().GetImageInfo(Index);
  if (Index < 0) fThumbs.clear();
  else if (info != nullptr) fThumbs.erase(info->image);
  if (!fPainting) Refresh();
}

int TPgThumbView::Columns() const {
  if (!fAutoGrid) return 1;
  return std::max(1, viewport()->width() / CellWidth());
}

QRect TPgThumbView::FrameRect(int Index) const {
  int cols = Columns();
  int row = Index / cols, col = Index % cols;
  int left = (viewport()->width() - cols * CellWidth()) / 2;
  return QRect(std::max(left, 0) + col * CellWidth(), row * CellHeight() - verticalScrollBar()->value(),
               CellWidth(), CellHeight());
}

int TPgThumbView::FrameAt(QPoint At) const {
  for (int i = 0; i < ImageCount(); ++i)
    if (FrameRect(i).contains(At)) return i;
  return -1;
}

void TPgThumbView::UpdateScrollBars() {
  int rows = (ImageCount() + Columns() - 1) / Columns();
  int total = rows * CellHeight();
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(CellHeight() / 4);
}

void TPgThumbView::EnsureVisible(int Index) {
  QRect r = FrameRect(Index);
  QScrollBar* bar = verticalScrollBar();
  if (r.top() < 0) bar->setValue(bar->value() + r.top());
  else if (r.bottom() > viewport()->height()) bar->setValue(bar->value() + r.bottom() - viewport()->height());
}

// A frame's thumbnail: its image shrunk to fit the thumbnail box.
const QImage& TPgThumbView::Thumbnail(int Index) {
  static const QImage kNone;
  TPgImageInfo* info = Frames().GetImageInfo(Index);
  if (info == nullptr || info->image == kPgNoVImage) return kNone;
  auto it = fThumbs.find(info->image);
  if (it != fThumbs.end()) return it->second;
  if (fThumbs.size() > size_t(2 * ImageCount() + 16)) {
    // Forget the thumbnails of images that are gone.
    std::map<TPgVImage, QImage> kept;
    for (int i = 0; i < ImageCount(); ++i) {
      auto k = fThumbs.find(Frames().GetImageInfo(i)->image);
      if (k != fThumbs.end()) kept.insert(*k);
    }
    fThumbs.swap(kept);
  }
  QImage thumb;
  TPgBitmap bitmap;
  CopyToPgBitmap(Index, bitmap);
  // A large page is first sampled down to four times the thumbnail (cheap,
  // no filter), then shrunk smoothly: a fraction of the work of smoothing
  // the whole page, and the same look at thumbnail size.
  double scale = std::min(4.0 * fThumbW / std::max(bitmap.Width(), 1), 4.0 * fThumbH / std::max(bitmap.Height(), 1));
  if (scale < 1.0)
    bitmap.Resample(std::max(1, int(bitmap.Width() * scale)), std::max(1, int(bitmap.Height() * scale)), rfNone);
  QImage full = PgDisplayImage(bitmap);
  if (!full.isNull()) {
    thumb = full.width() > fThumbW || full.height() > fThumbH
                ? full.scaled(fThumbW, fThumbH, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : full;
    thumb = thumb.convertToFormat(QImage::Format_RGB32);
  }
  return fThumbs[info->image] = thumb;
}

void TPgThumbView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  QColor face = fDark ? QColor(45, 45, 48) : palette().color(QPalette::Button);
  painter.fillRect(viewport()->rect(), face);
  if (PaintLocked()) return;
  fPainting = true;
  for (int i = 0; i < ImageCount(); ++i) {
    QRect cell = FrameRect(i);
    if (cell.bottom() < 0 || cell.top() > viewport()->height()) continue;
    if (OnImageDraw) OnImageDraw(i);
    bool selected = std::find(MultiSelectedImages().begin(), MultiSelectedImages().end(), i) !=
                    MultiSelectedImages().end();
    QRect box(cell.left() + kMargin, cell.top() + kMargin, fThumbW, fThumbH);
    if (selected) painter.fillRect(cell.adjusted(2, 2, -2, -2), palette().color(QPalette::Highlight).lighter(150));
    const QImage& thumb = Thumbnail(i);
    if (!thumb.isNull()) {
      QRect at(box.left() + (fThumbW - thumb.width()) / 2, box.top() + (fThumbH - thumb.height()) / 2,
               thumb.width(), thumb.height());
      if (fShadow) painter.fillRect(at.translated(3, 3), QColor(0, 0, 0, 60));
      painter.drawImage(at, thumb);
    }
    if (i == SelectedImage()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
      painter.drawRect(cell.adjusted(2, 2, -3, -3));
    }
    painter.setPen(fDark ? Qt::white : palette().color(QPalette::ButtonText));
    QRect text(cell.left(), box.bottom() + 2, cell.width(), fTextHeight);
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(ImageBottomText(i)));
  }
  fPainting = false;
}

void TPgThumbView::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBars();
}

void TPgThumbView::mousePressEvent(QMouseEvent* Event) {
  int i = FrameAt(Event->position().toPoint());
  if (Event->button() == Qt::LeftButton || Event->button() == Qt::RightButton) {
    if (i >= 0 && MultiSelect && (Event->modifiers() & Qt::ControlModifier)) {
      bool on = std::find(MultiSelectedImages().begin(), MultiSelectedImages().end(), i) ==
                MultiSelectedImages().end();
      SetMultiSelected(i, on);
    } else if (i >= 0 && MultiSelect && (Event->modifiers() & Qt::ShiftModifier) && SelectedImage() >= 0) {
      int from = SelectedImage();
      int step = i >= from ? 1 : -1;
      for (int k = from; k != i + step; k += step) SetMultiSelected(k, true);
    } else if (i >= 0) {
      if (!(Event->button() == Qt::RightButton &&
            std::find(MultiSelectedImages().begin(), MultiSelectedImages().end(), i) != MultiSelectedImages().end()))
        SetSelectedImage(i);
    }
  }
  if (OnAfterEvent) OnAfterEvent(pgaeMouseDown);
  QAbstractScrollArea::mousePressEvent(Event);
}

void TPgThumbView::mouseReleaseEvent(QMouseEvent* Event) {
  if (OnAfterEvent) OnAfterEvent(pgaeMouseUp);
  QAbstractScrollArea::mouseReleaseEvent(Event);
}

void TPgThumbView::keyPressEvent(QKeyEvent* Event) {
  int s = SelectedImage(), n = ImageCount(), cols = Columns();
  int next = s;
  switch (Event->key()) {
    case Qt::Key_Left: next = s - 1; break;
    case Qt::Key_Right: next = s + 1; break;
    case Qt::Key_Up: next = s - cols; break;
    case Qt::Key_Down: next = s + cols; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = n - 1; break;
    case Qt::Key_PageUp: next = s - cols * std::max(1, viewport()->height() / CellHeight()); break;
    case Qt::Key_PageDown: next = s + cols * std::max(1, viewport()->height() / CellHeight()); break;
    default: QAbstractScrollArea::keyPressEvent(Event); break;
  }
  if (n > 0 && next != s) SetSelectedImage(std::clamp(next, 0, n - 1));
  if (OnAfterEvent) OnAfterEvent(pgaeKeyDown);
}

void TPgThumbView::keyReleaseEvent(QKeyEvent* Event) {
  if (OnAfterEvent) OnAfterEvent(pgaeKeyUp);
  QAbstractScrollArea::keyReleaseEvent(Event);
}

}  // namespace pg
