// TPgPageModel: the document's frames as a Qt list model. Row i is frame i;
// its caption is "Frame i+1" and its decoration the frame's thumbnail,
// made on worker threads when a row is first painted and kept per stored
// image (so a frame that moves keeps its thumbnail, and an undo finds the
// old one again). Every change of the frame list goes through the model's
// frame moves, which send the row signals the views need.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QSize>
#include <QThreadPool>
#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/thumblist.h"

namespace pg {

class TPgPageModel : public QAbstractListModel {
  Q_OBJECT

 public:
  /// Mime type of frames dragged inside one list.
  static constexpr const char* kFramesMimeType = "application/x-pagrove-frames";

  explicit TPgPageModel(QObject* Parent = nullptr);
  ~TPgPageModel() override;

  /// The document; replaced as a whole by SetDocument (the model resets).
  TPgThumbList& Document() { return *fDoc; }
  void SetDocument(std::unique_ptr<TPgThumbList> Doc);

  /// Thumbnail box in device-independent pixels and the device pixel ratio
  /// thumbnails are made for.
  QSize ThumbSize() const { return fThumbSize; }
  void SetThumbSize(QSize Size, qreal DevicePixelRatio);
  /// The thumbnail of a row when it is ready; a null image otherwise (then
  /// it is asked for, and dataChanged tells when it has come).
  QImage Thumbnail(int Row);
  /// The thumbnail of a row when it is ready, without asking for it.
  QImage ReadyThumbnail(int Row) const;
  /// Waits until no thumbnail is being made (tests, and before the document
  /// goes away).
  void WaitForThumbnails();
  /// Thumbnails made so far (each at most once per stored image and size).
  int ThumbnailsMade() const { return fMade; }

  /// The role of a row's blank score: the share of ink on the page
  /// (PgBlankScore, blank below kPgBlankThreshold), a double; no value
  /// until it is known. A row painted with its thumbnail is scored on a
  /// worker after every thumbnail and page asked for, or a score is given
  /// (SetBlankScore); scores are kept per stored image: one follows its
  /// page when rows move, and an edited page is scored anew.
  static constexpr int kBlankScoreRole = Qt::UserRole + 1;
  /// The row's blank score, -1 while it is not known.
  double BlankScore(int Row) const;
  /// True when the row's score is known and below kPgBlankThreshold.
  bool IsBlank(int Row) const;
  void SetBlankScore(int Row, double Score);

  /// Decodes Image on a worker, ahead of every thumbnail: for the view
  /// (PageDecoded follows on this thread, unless another page was asked for
  /// the view meanwhile), or with Ahead only into the document's cache, for
  /// a page the view is likely to ask for next.
  void RequestPage(TPgVImage Image, bool Ahead);
  /// Called on the worker before a page for the view is decoded (tests
  /// slow the decode down with it).
  std::function<void(TPgVImage Image)> OnPageDecode;

  // --- frame moves, with row signals ---
  TPgFrame TakeFrame(int Row);
  void PutFrame(int Row, TPgFrame Frame);
  TPgFrame ExchangeFrame(int Row, TPgFrame Frame);
  /// The frames at Rows (ascending) taken out, and put in at Rows (each
  /// counted after the frames before it are in): one row signal per run of
  /// neighbouring rows, so that thousands of rows go in and out at once.
  std::vector<TPgFrame> TakeFrames(const std::vector<int>& Rows);
  void PutFrames(const std::vector<int>& Rows, std::vector<TPgFrame> Frames);
  /// The document changed in a way the model did not see (a load into it).
  void Reload();

  // --- QAbstractListModel ---
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& Indexes) const override;
  bool canDropMimeData(const QMimeData* Data, Qt::DropAction Action, int Row, int Column,
                       const QModelIndex& Parent) const override;
  bool dropMimeData(const QMimeData* Data, Qt::DropAction Action, int Row, int Column,
                    const QModelIndex& Parent) override;

  /// Rows of a drag made by this model (empty for other data).
  QList<int> DraggedRows(const QMimeData* Data) const;

 signals:
  /// Frames of this list dropped before row Before (rows in ascending order).
  void FramesDropped(const QList<int>& Rows, int Before);
  /// Files dropped before row Before.
  void FilesDropped(const QStringList& Files, int Before);
  /// The page RequestPage decoded for the view: Page null, Why saying why,
  /// when it could not be had.
  /// The page is the receiver's to keep (to move into a view).
  void PageDecoded(TPgVImage Image, std::shared_ptr<TPgBitmap> Page, const TPgFailure& Why);

 private:
  void RequestThumbnail(int Row, TPgVImage Image) const;
  /// The bytes of pages the thumbnail and score workers may hold at once: a
  /// quarter of the document's cache bound.
  int64_t GateLimit() const;
  void RequestBlankScore(int Row, TPgVImage Image) const;
  void ThumbnailReady(TPgVImage Image, int RowHint, const QImage& Thumb, int Generation);
  void BlankScoreReady(TPgVImage Image, int RowHint, double Score, int Document);
  int RowOf(TPgVImage Image, int RowHint) const;
  void ForgetThumbnails();

  std::unique_ptr<TPgThumbList> fDoc;
  QSize fThumbSize{150, 100};
  qreal fRatio = 1.0;
  int fGeneration = 0;  // thumbnails of an older size or document are dropped
  int fDocument = 0;    // scores of an older document are dropped
  int fMade = 0;
  mutable QThreadPool fPool;       // pages for the view and ahead of it
  mutable QThreadPool fThumbPool;  // thumbnails and blank scores
  mutable int fPriority = 0;
  std::atomic<TPgVImage> fViewPage{kPgNoVImage};  // the page the view waits for
  mutable std::unordered_set<TPgVImage> fPending;
  std::unordered_map<TPgVImage, QImage> fThumbs;
  std::deque<TPgVImage> fOrder;  // oldest thumbnail first, for the cap
  std::unordered_map<TPgVImage, double> fBlankScores;
  mutable std::unordered_set<TPgVImage> fScoring;  // scores asked for, not come yet
};

/// The thumbnail of an image for a box of BoxW x BoxH pixels: sampled down
/// cheaply to four times the box, then shrunk smoothly; alpha over a
/// checkerboard. Safe to call from any thread.
QImage PgMakeThumbnail(const TPgBitmap& Bitmap, int BoxW, int BoxH);

}  // namespace pg
