// TPgThumbView: the thumbnail list, a QListView in icon mode over the page
// model with a delegate that draws each thumbnail with a soft shadow and its
// caption, and a mark on the pages known to be blank. The view's selection is the document's: every change of it is
// handed to the document and announced by SelectionChanged. Frames dragged
// inside the list and files dropped on it come out as signals; the window
// turns them into undoable commands.
#pragma once

#include <QListView>
#include <QStyledItemDelegate>
#include <vector>

#include "app/pagemodel.h"

namespace pg {

class TPgThumbDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TPgThumbDelegate(QObject* Parent = nullptr) : QStyledItemDelegate(Parent) {}
  void SetStyle(QSize Thumb, bool SoftShadow, bool Dark);
  QSize ThumbSize() const { return fThumb; }
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

  static constexpr int kMargin = 6;
  /// The fill of the mark on the thumbnail of a blank page.
  static constexpr QRgb kBlankMarkColour = 0xffd65c00;

 private:
  void DrawBlankMark(QPainter* Painter, const QRectF& Thumb) const;

  QSize fThumb{150, 100};
  bool fShadow = true;
  bool fDark = false;
};

class TPgThumbView : public QListView {
  Q_OBJECT

 public:
  /// Shows Model (not owned: the window keeps the document).
  explicit TPgThumbView(TPgPageModel* Model, QWidget* Parent = nullptr);
  ~TPgThumbView() override;

  TPgPageModel& Model() const { return *fModel; }
  TPgThumbList& Document() const { return fModel->Document(); }

  /// Thumbnail size and grid: with AutoGridWidth the columns follow the
  /// width, else one column. Shadow and dark colours only change the look.
  void SetModernStyling(bool AutoGridWidth, int ThumbWidth, int ThumbHeight, bool SoftShadow, bool DarkColors);
  int ThumbWidth() const { return fDelegate->ThumbSize().width(); }
  int ThumbHeight() const { return fDelegate->ThumbSize().height(); }
  /// The rectangle of frame Index in viewport coordinates.
  QRect FrameRect(int Index) const { return visualRect(fModel->index(Index)); }
  /// Selects exactly Rows, Current the current (selected) frame, and
  /// scrolls to it.
  void SelectFrames(const std::vector<int>& Rows, int Current);
  /// Frames and files may be dropped on the list.
  void SetDropsAccepted(bool Value);
  /// The row frames dropped at Pos go before.
  int DropRow(QPoint Pos) const;

 signals:
  /// The selected frame or the selection changed (by the user or a command).
  void SelectionChanged();

 protected:
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dragMoveEvent(QDragMoveEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  void SelectionToDocument();
  void UpdateThumbSize();
  bool Acceptable(const QMimeData* Data) const;

  TPgPageModel* fModel;  // not owned
  TPgThumbDelegate* fDelegate;
  bool fSyncing = false;
  bool fWatchingScreen = false;
};

}  // namespace pg
