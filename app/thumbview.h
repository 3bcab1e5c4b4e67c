// TPgThumbView: the thumbnail list of the document's frames. The frame
// operations and the selection are TPgThumbList's; this widget lays the
// thumbnails out in a grid, draws them (each made once from its frame and
// kept until the frame changes), and turns clicks and keys into selection.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <functional>
#include <map>

#include "io/thumblist.h"

namespace pg {

/// What happened in the list just before OnAfterEvent.
enum TPgAfterEvent : int {
  pgaeMouseDown = 0,
  pgaeMouseUp = 1,
  pgaeKeyDown = 2,
  pgaeKeyUp = 3,
};

class TPgThumbView : public QAbstractScrollArea, public TPgThumbList {
  Q_OBJECT

 public:
  explicit TPgThumbView(QWidget* Parent = nullptr);
  ~TPgThumbView() override;

  /// Thumbnail size and grid: with AutoGridWidth the columns follow the
  /// width. Shadow and dark colours only change the look.
  void SetModernStyling(bool AutoGridWidth, int ThumbWidth, int ThumbHeight, bool SoftShadow, bool DarkColors);
  int ThumbWidth() const { return fThumbW; }
  int ThumbHeight() const { return fThumbH; }
  /// Redraws the list (thumbnails kept).
  void Refresh();
  /// The frame under a point of the viewport, -1 when none.
  int FrameAt(QPoint At) const;
  /// The rectangle of frame Index in viewport coordinates.
  QRect FrameRect(int Index) const;
  /// The thumbnail of a frame, made when missing.
  const QImage& Thumbnail(int Index);

  /// Called before a frame's thumbnail is drawn.
  std::function<void(int Index)> OnImageDraw;
  /// Called after a mouse or key event has been handled.
  std::function<void(TPgAfterEvent Event)> OnAfterEvent;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void keyReleaseEvent(QKeyEvent* Event) override;

 private:
  int Columns() const;
  int CellWidth() const { return fThumbW + 2 * kMargin; }
  int CellHeight() const { return fThumbH + 2 * kMargin + fTextHeight; }
  void UpdateScrollBars();
  void EnsureVisible(int Index);
  void DropThumbnail(int Index);

  static constexpr int kMargin = 6;
  int fThumbW = 150, fThumbH = 100;
  int fTextHeight = 18;
  bool fAutoGrid = true;
  bool fShadow = true;
  bool fDark = false;
  bool fPainting = false;
  // Kept by stored image, so that frames moving to other indexes keep theirs.
  std::map<TPgVImage, QImage> fThumbs;
};

}  // namespace pg
