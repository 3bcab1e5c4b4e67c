// TPgCleanupDialog: Page > Clean Up. The clean-up steps as check boxes
// (border removal, filled or cropped; orientation; deskew; black and white
// by one of two methods; despeckle with a size)
// beside the selected page before and after them. The page is read and the
// steps are run on a thread of the dialog's own, again at each change of a
// box; the dialog stays responsive, and a preview overtaken by a later
// change is dropped.
#pragma once

#include <QDialog>
#include <QImage>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

#include "io/page_cleanup.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QSpinBox;

namespace pg {

/// What the clean-up dialog asks for, and the page its preview shows.
struct TPgCleanupRequest {
  int Pages = 0;  ///< how many pages the steps will be applied to
  /// Gives the preview's page: a copy of the selected page and its record.
  /// Called once, on the dialog's worker thread, never on the window's.
  std::function<bool(TPgBitmap& Page, TIOParams& Params)> LoadPage;
  TPgCleanupSteps Steps;
};

class TPgCleanupDialog : public QDialog {
  Q_OBJECT

 public:
  /// The box each preview image is fitted in, in device-independent pixels.
  static constexpr int kPreviewWidth = 300, kPreviewHeight = 400;

  TPgCleanupDialog(const TPgCleanupRequest& Request, QWidget* Parent = nullptr);
  ~TPgCleanupDialog() override;

  /// The steps as the boxes now give them.
  TPgCleanupSteps Steps() const;
  /// True from a change of a box until its preview has come.
  bool PreviewPending() const { return fShownGeneration != fGeneration; }
  /// The page after the steps of the preview shown (null before the first,
  /// or when the page could not be read).
  std::shared_ptr<const TPgBitmap> AfterPage() const { return fAfterPage; }
  /// The steps the preview shown was made with.
  const TPgCleanupSteps& PreviewSteps() const { return fPreviewSteps; }

 signals:
  /// A preview has come and is shown.
  void PreviewShown();

 private:
  struct TSource;
  void StepsChanged();
  void ShowPreview(int Generation, const TPgCleanupSteps& Steps, const QImage& Before, const QImage& After,
                   std::shared_ptr<const TPgBitmap> Page, const QString& Problem);

  TPgCleanupRequest fRequest;
  std::shared_ptr<TSource> fSource;  // the page, read once on the worker
  QCheckBox* fBorder;
  QComboBox* fBorderMode;
  QCheckBox* fOrient;
  QCheckBox* fDeskew;
  QCheckBox* fBinarize;
  QComboBox* fMethod;
  QCheckBox* fDespeckle;
  QSpinBox* fSpeckleSize;
  QLabel* fBefore;
  QLabel* fAfter;
  QLabel* fStatus;
  QDialogButtonBox* fButtons;
  int fGeneration = 0;
  int fShownGeneration = -1;
  std::shared_ptr<std::atomic<int>> fWanted;  // the generation the worker should make
  std::shared_ptr<const TPgBitmap> fAfterPage;
  TPgCleanupSteps fPreviewSteps;
  QThreadPool fPool;  // last: its destructor's wait comes before the rest goes
};

}  // namespace pg
