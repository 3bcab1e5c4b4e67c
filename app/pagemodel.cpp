#include "app/pagemodel.h"

#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "app/displayimage.h"
#include "base/parallel.h"
#include "ops/cleanup.h"

namespace pg {

namespace {

constexpr size_t kMaxThumbnails = 2048;  // about 120 MB at 150 x 100, device pixel ratio 2
constexpr int kScorePriority = std::numeric_limits<int>::min() / 2;  // plus a running count: the newest first

// The bytes of pages the thumbnail and blank-score workers hold at once: a worker waits until its page fits beside the others' (one always
// may), so that four workers on large colour pages do not hold four pages
// and four scores' work; what they hold counts against the cache's bound.
class TPageBytesGate {
 public:
  void Acquire(int64_t Bytes, int64_t Limit) {
    std::unique_lock<std::mutex> lock(fLock);
    fFree.wait(lock, [&] { return fUsed == 0 || fUsed + Bytes <= Limit; });
    fUsed += Bytes;
  }
  void Release(int64_t Bytes) {
    {
      std::lock_guard<std::mutex> g(fLock);
      fUsed -= Bytes;
    }
    fFree.notify_all();
  }

 private:
  std::mutex fLock;
  std::condition_variable fFree;
  int64_t fUsed = 0;
};

TPageBytesGate& ThumbnailGate() {
  static TPageBytesGate gate;
  return gate;
}

// A worker's pass through the gate, its bytes counted against the cache's
// bound while it holds them.
class TGatePass {
 public:
  TGatePass(TPgVirtualImageList& Store, int64_t Bytes, int64_t Limit) : fStore(Store), fBytes(Bytes) {
    ThumbnailGate().Acquire(fBytes, Limit);
    fStore.ReserveBytes(fBytes);
  }
  ~TGatePass() {
    fStore.UnreserveBytes(fBytes);
    ThumbnailGate().Release(fBytes);
  }
  TGatePass(const TGatePass&) = delete;
  TGatePass& operator=(const TGatePass&) = delete;

 private:
  TPgVirtualImageList& fStore;
  int64_t fBytes;
};

int64_t PageBytes(const TPgVirtualImageList& Store, TPgVImage Image) {
  return int64_t(Store.ImageWidth(Image)) * Store.ImageHeight(Image) * Store.ImageBitCount(Image) / 8;
}

}  // namespace

QImage PgMakeThumbnail(const TPgBitmap& Source, int BoxW, int BoxH) {
  if (Source.IsEmpty() || BoxW < 1 || BoxH < 1) return {};
  // Straight from the page's rows to the box, each pixel the mean of what
  // it covers: thin strokes stay visible as grey, and no copy of the page
  // is made.
  const QSize page(Source.Width(), Source.Height());
  const QSize size = page.width() > BoxW || page.height() > BoxH ? page.scaled(BoxW, BoxH, Qt::KeepAspectRatio) : page;
  QImage thumb = PgReducedImage(Source, QRectF(0, 0, page.width(), page.height()), size.expandedTo(QSize(1, 1)));
  if (thumb.isNull() || !thumb.hasAlphaChannel()) return thumb;
  QImage out(thumb.size(), QImage::Format_RGB32);
  QPainter p(&out);
  PgDrawCheckerboard(p, out.rect());
  p.drawImage(0, 0, thumb);
  return out;
}

TPgPageModel::TPgPageModel(QObject* Parent) : QAbstractListModel(Parent), fDoc(std::make_unique<TPgThumbList>()) {
  fPool.setMaxThreadCount(std::clamp(PgThreadCount() / 2, 1, 4));  // bounded by --threads / PG_THREADS too
  fThumbPool.setMaxThreadCount(fPool.maxThreadCount());
}

TPgPageModel::~TPgPageModel() { WaitForThumbnails(); }

void TPgPageModel::WaitForThumbnails() {
  fThumbPool.clear();
  fPool.clear();
  fThumbPool.waitForDone();
  fPool.waitForDone();
  fPending.clear();
  fScoring.clear();
}

void TPgPageModel::ForgetThumbnails() {
  WaitForThumbnails();
  // Results already posted to the event loop survive the wait; the new number makes ThumbnailReady
  // discard them.
  ++fGeneration;
  fThumbs.clear();
  fOrder.clear();
}

void TPgPageModel::SetDocument(std::unique_ptr<TPgThumbList> Doc) {
  if (!Doc) return;
  beginResetModel();
  ForgetThumbnails();
  ++fDocument;
  fBlankScores.clear();
  fDoc = std::move(Doc);
  endResetModel();
}

void TPgPageModel::Reload() {
  beginResetModel();
  endResetModel();
}

void TPgPageModel::SetThumbSize(QSize Size, qreal DevicePixelRatio) {
  Size = Size.expandedTo(QSize(16, 16));
  if (Size == fThumbSize && DevicePixelRatio == fRatio) return;
  ForgetThumbnails();
  fThumbSize = Size;
  fRatio = DevicePixelRatio > 0 ? DevicePixelRatio : 1.0;
  // The check for rows avoids sending an invalid index range for an empty document.
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

QImage TPgPageModel::Thumbnail(int Row) {
  const TPgImageInfo* info = fDoc->Frames().GetImageInfo(Row);
  if (info == nullptr || info->image == kPgNoVImage) return {};
  auto it = fThumbs.find(info->image);
  // A null image can be cached too, when the store no longer had the image; it is returned as it
  // is and not requested again.
  if (it != fThumbs.end()) return it->second;
  RequestThumbnail(Row, info->image);
  return {};
}

QImage TPgPageModel::ReadyThumbnail(int Row) const {
  const TPgImageInfo* info = fDoc->Frames().GetImageInfo(Row);
  if (info == nullptr || info->image == kPgNoVImage) return {};
  auto it = fThumbs.find(info->image);
  return it != fThumbs.end() ? it->second : QImage();
}

int64_t TPgPageModel::GateLimit() const { return std::max<int64_t>(fDoc->Frames().ImageCacheBytes() / 4, 1); }

// Later requests run first: rows asked for last are the ones on screen now.
void TPgPageModel::RequestThumbnail(int Row, TPgVImage Image) const {
  if (!fPending.insert(Image).second) return;
  TPgVirtualImageList* store = &fDoc->Frames().Store();
  const int w = int(fThumbSize.width() * fRatio), h = int(fThumbSize.height() * fRatio);
  const qreal ratio = fRatio;
  const int generation = fGeneration;
  const int64_t limit = GateLimit();
  // A page decoded for its thumbnail alone is not kept (the pages shown and
  // their neighbours have the cache); one whose blank score is still to be
  // made stays there for it.
  const bool keep = fBlankScores.count(Image) == 0;
  auto* self = const_cast<TPgPageModel*>(this);
  fThumbPool.start(
      [store, Image, Row, w, h, ratio, generation, limit, keep, self] {
        const TGatePass pass(*store, PageBytes(*store, Image), limit);
        TPgBitmap bitmap;
        QImage thumb;
        // The store has its own lock; an image deleted meanwhile is simply
        // not found.
        if (keep ? store->CopyToPgBitmap(Image, bitmap) : store->CopyToPgBitmapUncached(Image, bitmap))
          thumb = PgMakeThumbnail(bitmap, w, h);
        thumb.setDevicePixelRatio(ratio);
        QMetaObject::invokeMethod(
            self, [self, Image, Row, thumb, generation] { self->ThumbnailReady(Image, Row, thumb, generation); },
            Qt::QueuedConnection);
      },
      ++fPriority);
}

// Below every thumbnail, and on their workers, not the pages': a score (tens
// of milliseconds for a fax page, more for a colour one) never holds up what
// the user waits for. The page usually is still in the store's cache from
// its thumbnail.
void TPgPageModel::RequestBlankScore(int Row, TPgVImage Image) const {
  const TIOParams* params = fDoc->Frames().GetParams(Row);
  if (params == nullptr || !fScoring.insert(Image).second) return;
  TPgVirtualImageList* store = &fDoc->Frames().Store();
  const int dpi = params->DpiX(), document = fDocument;
  const int64_t limit = GateLimit();
  auto* self = const_cast<TPgPageModel*>(this);
  fThumbPool.start(
      [store, Image, Row, dpi, document, limit, self] {
        // The page's copy, the score's two copies of it (the page and the
        // page with its border painted) and three bytes a pixel.
        const int64_t pixels = int64_t(store->ImageWidth(Image)) * store->ImageHeight(Image);
        const TGatePass pass(*store, 3 * PageBytes(*store, Image) + 3 * pixels, limit);
        TPgBitmap bitmap;
        double score = -1;
        if (store->CopyToPgBitmap(Image, bitmap) && !bitmap.IsEmpty()) score = PgBlankScore(bitmap, dpi);  // as PgPageBlankScore
        QMetaObject::invokeMethod(
            self, [self, Image, Row, score, document] { self->BlankScoreReady(Image, Row, score, document); },
            Qt::QueuedConnection);
      },
      kScorePriority + ++fPriority);
}

void TPgPageModel::RequestPage(TPgVImage Image, bool Ahead) {
  if (Image == kPgNoVImage) return;
  TPgVirtualImageList* store = &fDoc->Frames().Store();
  if (Ahead) {
    if (store->ImageIsMapped(Image) || !store->ImageSource(Image)) return;
    fPool.start([store, Image] { store->LoadIntoCache(Image); }, std::numeric_limits<int>::max() - 1);
    return;
  }
  fViewPage = Image;
  const int generation = fGeneration;
  auto hook = OnPageDecode;
  fPool.start(
      [this, store, Image, generation, hook] {
        if (fViewPage != Image) return;  // the view moved on
        if (hook) hook(Image);
        auto page = std::make_shared<TPgBitmap>();
        TPgFailure why;
        // Decoded into the cache (the page is likely to be shown again), the
        // view given a copy.
        if (!store->CopyToPgBitmap(Image, *page, &why) || page->IsEmpty()) {
          page.reset();
          if (!why) why = TPgFailure(TPgFailureKind::Damaged, "cannot be read");
        }
        QMetaObject::invokeMethod(
            this,
            [this, Image, page, why, generation] {
              if (generation != fGeneration || fViewPage != Image) return;
              emit PageDecoded(Image, page, why);
            },
            Qt::QueuedConnection);
      },
      std::numeric_limits<int>::max());
}

void TPgPageModel::ThumbnailReady(TPgVImage Image, int RowHint, const QImage& Thumb, int Generation) {
  if (Generation != fGeneration) return;
  fPending.erase(Image);
  ++fMade;
  fThumbs[Image] = Thumb;
  fOrder.push_back(Image);
  while (fOrder.size() > kMaxThumbnails) {
    fThumbs.erase(fOrder.front());
    fOrder.pop_front();
  }
  if (const int row = RowOf(Image, RowHint); row >= 0) emit dataChanged(index(row), index(row), {Qt::DecorationRole});
}

int TPgPageModel::RowOf(TPgVImage Image, int RowHint) const {
  auto matches = [&](int Row) {
    const TPgImageInfo* info = fDoc->Frames().GetImageInfo(Row);
    return info != nullptr && info->image == Image;
  };
  if (matches(RowHint)) return RowHint;
  for (int i = 0; i < rowCount(); ++i)
    if (matches(i)) return i;
  return -1;
}

void TPgPageModel::BlankScoreReady(TPgVImage Image, int RowHint, double Score, int Document) {
  if (Document != fDocument) return;
  fScoring.erase(Image);
  if (Score < 0) return;
  fBlankScores[Image] = Score;
  if (const int row = RowOf(Image, RowHint); row >= 0)
    emit dataChanged(index(row), index(row), {kBlankScoreRole, Qt::ToolTipRole});
}

double TPgPageModel::BlankScore(int Row) const {
  const TPgImageInfo* info = fDoc->Frames().GetImageInfo(Row);
  if (info == nullptr) return -1;
  const auto it = fBlankScores.find(info->image);
  return it != fBlankScores.end() ? it->second : -1;
}

bool TPgPageModel::IsBlank(int Row) const {
  const double score = BlankScore(Row);
  return score >= 0 && score < kPgBlankThreshold;
}

void TPgPageModel::SetBlankScore(int Row, double Score) {
  const TPgImageInfo* info = fDoc->Frames().GetImageInfo(Row);
  if (info == nullptr || info->image == kPgNoVImage || Score < 0) return;
  fBlankScores[info->image] = Score;
  emit dataChanged(index(Row), index(Row), {kBlankScoreRole, Qt::ToolTipRole});
}

// Hands the frame to the caller; a row out of range gives an empty frame and no signals.
TPgFrame TPgPageModel::TakeFrame(int Row) {
  if (Row < 0 || Row >= rowCount()) return {};
  beginRemoveRows(QModelIndex(), Row, Row);
  TPgFrame frame = fDoc->TakeFrame(Row);
  endRemoveRows();
  return frame;
}

void TPgPageModel::PutFrame(int Row, TPgFrame Frame) {
  if (!Frame) return;
  // The row count itself is allowed and appends.
  Row = std::clamp(Row, 0, rowCount());
  beginInsertRows(QModelIndex(), Row, Row);
  fDoc->PutFrame(Row, std::move(Frame));
  endInsertRows();
}

TPgFrame TPgPageModel::ExchangeFrame(int Row, TPgFrame Frame) {
  // A refused exchange returns the caller's own frame, so nothing is lost.
  if (!Frame || Row < 0 || Row >= rowCount()) return Frame;
  TPgFrame old = fDoc->ExchangeFrame(Row, std::move(Frame));
  // No roles are named, so the tooltip's size is refreshed along with the thumbnail.
  emit dataChanged(index(Row), index(Row));
  return old;
}

std::vector<TPgFrame> TPgPageModel::TakeFrames(const std::vector<int>& Rows) {
  std::vector<TPgFrame> frames(Rows.size());
  // Runs from the last one back, so that the rows before stay where they are.
  for (size_t end = Rows.size(); end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && Rows[begin - 1] == Rows[begin] - 1) --begin;
    const int first = Rows[begin], last = Rows[end - 1];
    if (first < 0 || last >= rowCount()) {
      end = begin;
      continue;
    }
    beginRemoveRows(QModelIndex(), first, last);
    for (size_t i = end; i-- > begin;) frames[i] = fDoc->TakeFrame(Rows[i]);
    endRemoveRows();
    end = begin;
  }
  return frames;
}

void TPgPageModel::PutFrames(const std::vector<int>& Rows, std::vector<TPgFrame> Frames) {
  const size_t n = std::min(Rows.size(), Frames.size());
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    while (end < n && Rows[end] == Rows[end - 1] + 1) ++end;
    const int first = std::clamp(Rows[begin], 0, rowCount());
    beginInsertRows(QModelIndex(), first, first + int(end - begin) - 1);
    for (size_t i = begin; i < end; ++i) fDoc->PutFrame(first + int(i - begin), std::move(Frames[i]));
    endInsertRows();
    begin = end;
  }
}

int TPgPageModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : fDoc->ImageCount();
}

QVariant TPgPageModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount()) return {};
  switch (Role) {
    case Qt::DisplayRole: return tr("Frame %1").arg(Index.row() + 1);
    case Qt::DecorationRole: {
      QImage thumb = const_cast<TPgPageModel*>(this)->Thumbnail(Index.row());
      return thumb.isNull() ? QVariant() : QVariant(thumb);
    }
    case Qt::ToolTipRole: {
      const TPgImageInfo* info = fDoc->Frames().GetImageInfo(Index.row());
      if (info == nullptr) return {};
      const QString size = tr("Frame %1: %2 x %3 pixels")
                               .arg(Index.row() + 1)
                               .arg(info->ImageOriginalWidth)
                               .arg(info->ImageOriginalHeight);
      const double score = BlankScore(Index.row());
      if (score < 0) return size;
      return size + u'\n' +
             (IsBlank(Index.row()) ? tr("Blank: ink on %1 % of the page") : tr("Ink on %1 % of the page"))
                 .arg(score * 100, 0, 'f', 4);
    }
    case kBlankScoreRole: {
      // Asked for as a row is painted, once its thumbnail is there.
      const double score = BlankScore(Index.row());
      if (score >= 0) return score;
      const TPgImageInfo* info = fDoc->Frames().GetImageInfo(Index.row());
      if (info == nullptr) return {};
      if (const auto it = fThumbs.find(info->image); it != fThumbs.end() && !it->second.isNull())
        RequestBlankScore(Index.row(), info->image);
      return {};
    }
    default: return {};
  }
}

Qt::ItemFlags TPgPageModel::flags(const QModelIndex& Index) const {
  Qt::ItemFlags f = QAbstractListModel::flags(Index);
  // Only the space outside the items accepts drops, so a drop lands between rows and not on a
  // frame.
  return Index.isValid() ? (f | Qt::ItemIsDragEnabled) : (f | Qt::ItemIsDropEnabled);
}

Qt::DropActions TPgPageModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }
Qt::DropActions TPgPageModel::supportedDragActions() const { return Qt::MoveAction; }

QStringList TPgPageModel::mimeTypes() const {
  return {QString::fromLatin1(kFramesMimeType), QStringLiteral("text/uri-list")};
}

// The rows, after the model's address: frames dragged from another
// window's list are not taken for this one's.
QMimeData* TPgPageModel::mimeData(const QModelIndexList& Indexes) const {
  // Rows 2 and 5 are written as the address in decimal followed by "2 5".
  QStringList parts{QString::number(reinterpret_cast<quintptr>(this))};
  for (const QModelIndex& i : Indexes)
    if (i.isValid()) parts << QString::number(i.row());
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kFramesMimeType), parts.join(u' ').toLatin1());
  return data;
}

QList<int> TPgPageModel::DraggedRows(const QMimeData* Data) const {
  QList<int> rows;
  if (Data == nullptr || !Data->hasFormat(QString::fromLatin1(kFramesMimeType))) return rows;
  const QStringList parts = QString::fromLatin1(Data->data(QString::fromLatin1(kFramesMimeType))).split(u' ');
  if (parts.isEmpty() || parts.front() != QString::number(reinterpret_cast<quintptr>(this))) return rows;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    bool ok = false;
    const int r = parts[i].toInt(&ok);
    // Entries that are not numbers, are out of range or repeat are skipped: "5 2 2" comes out as
    // 2, 5.
    if (ok && r >= 0 && r < rowCount() && !rows.contains(r)) rows << r;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool TPgPageModel::canDropMimeData(const QMimeData* Data, Qt::DropAction, int, int, const QModelIndex&) const {
  return !DraggedRows(Data).isEmpty() || (Data != nullptr && Data->hasUrls());
}

bool TPgPageModel::dropMimeData(const QMimeData* Data, Qt::DropAction, int Row, int, const QModelIndex& Parent) {
  // Qt passes row -1 for a drop on an item or on empty space; the first goes before that item, the
  // second to the end.
  int before = Row >= 0 ? Row : (Parent.isValid() ? Parent.row() : rowCount());
  before = std::clamp(before, 0, rowCount());
  const QList<int> rows = DraggedRows(Data);
  if (!rows.isEmpty()) {
    // The rows are not moved here; that is left to whoever receives the signal. The model does not
    // override removeRows, so a view clearing the dragged rows after a move removes nothing.
    emit FramesDropped(rows, before);
    return true;
  }
  if (Data == nullptr || !Data->hasUrls()) return false;
  QStringList files;
  for (const QUrl& url : Data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  // URLs that are not local files are skipped, and a drop holding nothing else is refused.
  if (files.isEmpty()) return false;
  emit FilesDropped(files, before);
  return true;
}

}  // namespace pg
