/*
 * Draws the pages as a grid or column of thumbnails and keeps the document's selection equal to
 * the view's. Changes by the user and by SelectFrames both end in SelectionToDocument, which
 * writes to the document and then emits SelectionChanged; fSyncing holds it back while
 * SelectFrames is halfway. The delegate owns the thumbnail size, and UpdateThumbSize passes it to
 * the model with the screen's pixel ratio. Drops are only translated into rows or file names with
 * a target row and emitted through the model's signals.
 */
#include "app/thumbview.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QWindow>

#include "app/displayimage.h"
#include "ops/cleanup.h"

namespace pg {

// ---- delegate -----------------------------------------------------------------

void TPgThumbDelegate::SetStyle(QSize Thumb, bool SoftShadow, bool Dark) {
  // At least 16 pixels each way, so a tiny or negative size still leaves a box to draw in.
  fThumb = Thumb.expandedTo(QSize(16, 16));
  fShadow = SoftShadow;
  fDark = Dark;
}

QSize TPgThumbDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex&) const {
  // Thumbnail, margins and one caption line: 150 x 100 with a font 16 pixels high gives 162 x 132.
  // It does not depend on the row, which the view's uniform item sizes rely on.
  return {fThumb.width() + 2 * kMargin, fThumb.height() + 2 * kMargin + Option.fontMetrics.height() + 4};
}

void TPgThumbDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const QRect cell = Option.rect;
  const QPalette& pal = Option.palette;
  const bool selected = Option.state & QStyle::State_Selected;
  if (selected) Painter->fillRect(cell.adjusted(2, 2, -2, -2), pal.color(QPalette::Highlight).lighter(150));
  const QRect box(cell.left() + (cell.width() - fThumb.width()) / 2, cell.top() + kMargin, fThumb.width(),
                  fThumb.height());
  const QImage thumb = Index.data(Qt::DecorationRole).value<QImage>();
  QRectF shown = box.adjusted(box.width() / 4, 0, -box.width() / 4 - 1, -1);
  if (!thumb.isNull()) {
    // A thumbnail for a dense screen has more pixels than the space it takes; centring by raw
    // pixels would make it too large for the box.
    const QSizeF size = thumb.deviceIndependentSize();
    shown = QRectF(box.left() + (box.width() - size.width()) / 2, box.top() + (box.height() - size.height()) / 2,
                   size.width(), size.height());
    // Painted before the image, so only a strip of 3 pixels shows at the right and bottom.
    if (fShadow) Painter->fillRect(shown.translated(3, 3), QColor(0, 0, 0, 60));
    Painter->drawImage(shown, thumb);
  } else {
    // Not made yet: an outline where it will be.
    Painter->setPen(pal.color(QPalette::Mid));
    Painter->drawRect(shown);
  }
  // A page without a score yet gives an invalid value and gets no mark, so unknown is not shown as
  // blank.
  if (const QVariant score = Index.data(TPgPageModel::kBlankScoreRole);
      score.isValid() && score.toDouble() < kPgBlankThreshold)
    DrawBlankMark(Painter, shown);
  // The focused cell is framed even when it is not selected, as after Ctrl and a click on a
  // selected page; selected cells are framed only while the view is active.
  if (Option.state & QStyle::State_HasFocus || (selected && (Option.state & QStyle::State_Active))) {
    Painter->setPen(QPen(pal.color(QPalette::Highlight), 2));
    Painter->drawRect(cell.adjusted(2, 2, -3, -3));
  }
  Painter->setPen(fDark ? QColor(Qt::white) : pal.color(QPalette::ButtonText));
  const QRect text(cell.left(), box.bottom() + 2, cell.width(), cell.bottom() - box.bottom() - 2);
  Painter->drawText(text, Qt::AlignHCenter | Qt::AlignTop, Index.data(Qt::DisplayRole).toString());
}

// A label in the thumbnail's top right corner, drawn as shapes and text so
// that it is sharp at any device pixel ratio.
void TPgThumbDelegate::DrawBlankMark(QPainter* Painter, const QRectF& Thumb) const {
  // The painter is shared with the cells drawn next, so the bold font, brush and antialiasing must
  // not leak out.
  Painter->save();
  QFont font = Painter->font();
  font.setBold(true);
  Painter->setFont(font);
  const QFontMetricsF metrics(font);
  const QString text = tr("blank");
  const QSizeF size(metrics.horizontalAdvance(text) + 8, metrics.height() + 2);
  const QRectF mark(Thumb.right() - size.width() - 3, Thumb.top() + 3, size.width(), size.height());
  Painter->setRenderHint(QPainter::Antialiasing);
  Painter->setPen(Qt::NoPen);
  Painter->setBrush(QColor::fromRgb(kBlankMarkColour));
  Painter->drawRoundedRect(mark, 3, 3);
  Painter->setPen(Qt::white);
  Painter->drawText(mark, Qt::AlignCenter, text);
  Painter->restore();
}

// ---- view ---------------------------------------------------------------------

TPgThumbView::TPgThumbView(TPgPageModel* Model, QWidget* Parent)
    : QListView(Parent), fModel(Model), fDelegate(new TPgThumbDelegate(this)) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setUniformItemSizes(true);  // Qt then asks only the rows on screen for their data
  // One pass: with uniform sizes it costs little even for thousands of
  // pages, and a row scrolled to right after a change is already placed
  // (a batched layout scrolls only as far as its batches have reached).
  setLayoutMode(QListView::SinglePass);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  // setMovement with Static switches off dragging and drops on the viewport, so this and the next
  // call have to come after it.
  setDragEnabled(true);
  SetDropsAccepted(true);
  setDropIndicatorShown(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setItemDelegate(fDelegate);
  setModel(fModel);
  setFocusPolicy(Qt::StrongFocus);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  setPalette(pal);
  // The selection model exists only once setModel has run. Both signals are needed, since the
  // current page can change without the selection and the reverse; one click may therefore report
  // twice.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionToDocument(); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionToDocument(); });
  // A new document has no selection in the view yet.
  connect(fModel, &QAbstractItemModel::modelReset, this, [this] { SelectionToDocument(); });
  SetModernStyling(true, 150, 100, true, false);
}

TPgThumbView::~TPgThumbView() = default;

void TPgThumbView::SetModernStyling(bool AutoGridWidth, int ThumbWidth, int ThumbHeight, bool SoftShadow,
                                    bool DarkColors) {
  fDelegate->SetStyle(QSize(ThumbWidth, ThumbHeight), SoftShadow, DarkColors);
  setWrapping(AutoGridWidth);
  setFlow(AutoGridWidth ? QListView::LeftToRight : QListView::TopToBottom);
  QPalette pal = palette();
  if (DarkColors) pal.setColor(QPalette::Base, QColor(45, 45, 48));
  setPalette(pal);
  // Reads the size back from the delegate, so SetStyle must have run before.
  UpdateThumbSize();
  scheduleDelayedItemsLayout();
}

void TPgThumbView::UpdateThumbSize() {
  // The native window may not exist before the first show; the widget's own ratio serves until
  // then.
  const qreal ratio = window() != nullptr && window()->windowHandle() != nullptr
                          ? window()->windowHandle()->devicePixelRatio()
                          : devicePixelRatioF();
  fModel->SetThumbSize(fDelegate->ThumbSize(), ratio);
}

void TPgThumbView::showEvent(QShowEvent* Event) {
  QListView::showEvent(Event);
  // Thumbnails are made for the screen the window is on.
  if (QWindow* w = window()->windowHandle(); w != nullptr && !fWatchingScreen) {
    // The view can be shown many times, and each further connection would run the update once more
    // per screen change.
    fWatchingScreen = true;
    connect(w, &QWindow::screenChanged, this, [this] { UpdateThumbSize(); });
  }
  // Repeated on every show, because the ratio used at construction may have been a guess without a
  // window.
  UpdateThumbSize();
}

void TPgThumbView::SelectionToDocument() {
  if (fSyncing) return;
  std::vector<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row());
  const QModelIndex current = selectionModel()->currentIndex();
  // The current index may lie on a page that is not selected. With rows 2, 5 and 7 selected, Ctrl
  // and a click on 5 leaves 5 current but unselected, so the highest remaining row, 7, is taken.
  // An empty selection gives -1.
  int cur = current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
  if (cur < 0 && !rows.empty()) cur = *std::max_element(rows.begin(), rows.end());
  Document().SetSelection(rows, cur);
  emit SelectionChanged();
}

void TPgThumbView::SelectFrames(const std::vector<int>& Rows, int Current) {
  QItemSelection selection;
  for (int r : Rows)
    if (r >= 0 && r < fModel->rowCount()) selection.select(fModel->index(r), fModel->index(r));
  // Moving the current index and replacing the selection each raise signals. Without the flag the
  // document would receive the new current page with the old selection.
  fSyncing = true;
  if (Current >= 0 && Current < fModel->rowCount()) {
    // Current joins the selection even when Rows lacks it; otherwise SelectionToDocument would
    // choose another page.
    selection.select(fModel->index(Current), fModel->index(Current));
    selectionModel()->setCurrentIndex(fModel->index(Current), QItemSelectionModel::NoUpdate);
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  fSyncing = false;
  if (Current >= 0 && Current < fModel->rowCount()) scrollTo(fModel->index(Current));
  // The one report for the whole change, sent even if the selection ended up as it was.
  SelectionToDocument();
}

// Drops land on the viewport (the widget under the pointer).
void TPgThumbView::SetDropsAccepted(bool Value) {
  setAcceptDrops(Value);
  viewport()->setAcceptDrops(Value);
}

int TPgThumbView::DropRow(QPoint Pos) const {
  const QModelIndex at = indexAt(Pos);
  // A drop on no thumbnail, such as the space behind the last one, appends.
  if (!at.isValid()) return fModel->rowCount();
  const QRect r = visualRect(at);
  const bool after = flow() == QListView::LeftToRight ? Pos.x() >= r.center().x() : Pos.y() >= r.center().y();
  // The half of the thumbnail under the pointer decides: the left half of row 3 gives 3, the right
  // half gives 4. In a single column the upper and lower halves count.
  return at.row() + (after ? 1 : 0);
}

bool TPgThumbView::Acceptable(const QMimeData* Data) const {
  // Any URL passes here; only the drop itself sorts out those that are not local files, so it can
  // still be ignored.
  return !fModel->DraggedRows(Data).isEmpty() || (Data != nullptr && Data->hasUrls());
}

void TPgThumbView::dragEnterEvent(QDragEnterEvent* Event) {
  if (!Acceptable(Event->mimeData())) return Event->ignore();
  Event->acceptProposedAction();
}

// The base class of an icon-mode view would move the dragged items about
// freely; here only the drop position matters.
void TPgThumbView::dragMoveEvent(QDragMoveEvent* Event) {
  if (!Acceptable(Event->mimeData())) return Event->ignore();
  Event->acceptProposedAction();
}

void TPgThumbView::dropEvent(QDropEvent* Event) {
  const QMimeData* mime = Event->mimeData();
  // Counted with the dragged frames still in the list; whoever moves them has to allow for the
  // rows that drop out before it.
  const int before = DropRow(Event->position().toPoint());
  const QList<int> rows = fModel->DraggedRows(mime);
  QStringList files;
  if (rows.isEmpty() && mime != nullptr)
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) files << url.toLocalFile();
  if (rows.isEmpty() && files.isEmpty()) return Event->ignore();
  // Copy, not move: the drag's source must not remove anything afterwards;
  // the frames are moved by the window's command.
  Event->setDropAction(Qt::CopyAction);
  Event->accept();
  if (!rows.isEmpty()) emit fModel->FramesDropped(rows, before);
  else emit fModel->FilesDropped(files, before);
}

}  // namespace pg
