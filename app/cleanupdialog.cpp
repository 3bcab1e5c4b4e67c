/*
 * Shows the clean-up steps as controls beside a before and an after picture, and makes those
 * pictures on a worker thread. A change of a control raises the generation number, stores it where
 * the worker can see it, and queues a job holding its own copy of the steps. The job loads the
 * page if no earlier job has, runs the steps and posts the result back to the dialog's thread,
 * where ShowPreview drops a result whose generation is no longer the latest. The loaded page is
 * shared by the jobs through TSource, which is why the pool must keep to one thread.
 */
#include "app/cleanupdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <mutex>

#include "app/pagemodel.h"

namespace pg {

// The page of the preview, read by the first preview made and kept for the
// later ones (only the worker touches it).
struct TPgCleanupDialog::TSource {
  // The load is not tried again after it has returned false: Ok then stays false, and later
  // previews report the page as unreadable.
  std::once_flag Once;
  TPgBitmap Page;
  TIOParams Params;
  bool Ok = false;
};

TPgCleanupDialog::TPgCleanupDialog(const TPgCleanupRequest& Request, QWidget* Parent)
    : QDialog(Parent),
      fRequest(Request),
      fSource(std::make_shared<TSource>()),
      fBorder(new QCheckBox(tr("Remove bo&rder:"), this)),
      fBorderMode(new QComboBox(this)),
      fOrient(new QCheckBox(tr("&Orientation: set pages upright that are on their side or upside down"), this)),
      fDeskew(new QCheckBox(tr("&Deskew: straighten crooked pages (up to 15 degrees)"), this)),
      fBinarize(new QCheckBox(tr("&Black and white:"), this)),
      fMethod(new QComboBox(this)),
      fDespeckle(new QCheckBox(tr("Des&peckle: remove black specks up to"), this)),
      fSpeckleSize(new QSpinBox(this)),
      fBefore(new QLabel(this)),
      fAfter(new QLabel(this)),
      fStatus(new QLabel(this)),
      fButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      fWanted(std::make_shared<std::atomic<int>>(0)) {
  setObjectName(QStringLiteral("CleanupDialog"));
  setWindowTitle(tr("Clean Up"));
  fBorder->setObjectName(QStringLiteral("CleanupBorder"));
  fBorderMode->setObjectName(QStringLiteral("CleanupBorderMode"));
  fOrient->setObjectName(QStringLiteral("CleanupOrient"));
  fDeskew->setObjectName(QStringLiteral("CleanupDeskew"));
  fBinarize->setObjectName(QStringLiteral("CleanupBinarize"));
  fMethod->setObjectName(QStringLiteral("CleanupMethod"));
  fDespeckle->setObjectName(QStringLiteral("CleanupDespeckle"));
  fSpeckleSize->setObjectName(QStringLiteral("CleanupSpeckleSize"));
  fBefore->setObjectName(QStringLiteral("CleanupBefore"));
  fAfter->setObjectName(QStringLiteral("CleanupAfter"));
  fStatus->setObjectName(QStringLiteral("CleanupStatus"));
  // With one thread the jobs run one after another in the order queued, so Page and Params need no
  // lock.
  fPool.setMaxThreadCount(1);

  // The enum value travels as the item's data, and Steps() reads that instead of the row number,
  // so rows can be reordered without changing their meaning.
  fBorderMode->addItem(tr("fill with the paper's colour"), int(TPgBorderMode::Fill));
  fBorderMode->addItem(tr("crop to the content and a margin"), int(TPgBorderMode::Crop));
  fMethod->addItem(tr("adaptive (keeps text under uneven light)"), int(TPgBinarizeMethod::Sauvola));
  fMethod->addItem(tr("one threshold for the page"), int(TPgBinarizeMethod::Threshold));
  // 0 is the size for the page's resolution.
  fSpeckleSize->setRange(0, 10000);
  // Shown in place of the number at the range's minimum, which is 0 here.
  fSpeckleSize->setSpecialValueText(tr("automatic"));
  fSpeckleSize->setSuffix(tr(" pixels"));

  // The controls are filled before their signals are connected; otherwise these lines would queue
  // a preview for each value that differs from the control's default.
  const TPgCleanupSteps& s = Request.Steps;
  fBorder->setChecked(s.RemoveBorder);
  fBorderMode->setCurrentIndex(fBorderMode->findData(int(s.BorderMode)));
  fOrient->setChecked(s.Orient);
  fDeskew->setChecked(s.Deskew);
  fBinarize->setChecked(s.Binarize);
  fMethod->setCurrentIndex(fMethod->findData(int(s.Method)));
  fDespeckle->setChecked(s.Despeckle);
  // Must follow setRange: a spin box starts with the range 0 to 99 and would cut a larger size
  // down to 99.
  fSpeckleSize->setValue(s.SpeckleSize);

  // In the order the steps run.
  auto* steps = new QGridLayout;
  steps->addWidget(fBorder, 0, 0);
  steps->addWidget(fBorderMode, 0, 1);
  steps->addWidget(fOrient, 1, 0, 1, 2);
  steps->addWidget(fDeskew, 2, 0, 1, 2);
  steps->addWidget(fBinarize, 3, 0);
  steps->addWidget(fMethod, 3, 1);
  steps->addWidget(fDespeckle, 4, 0);
  steps->addWidget(fSpeckleSize, 4, 1);
  auto* note = new QLabel(tr("Despeckle acts on black-and-white pages."), this);
  note->setEnabled(false);
  steps->addWidget(note, 5, 0, 1, 2);

  auto* previews = new QGridLayout;
  previews->addWidget(new QLabel(tr("Before"), this), 0, 0, Qt::AlignHCenter);
  previews->addWidget(new QLabel(tr("After"), this), 0, 1, Qt::AlignHCenter);
  for (QLabel* l : {fBefore, fAfter}) {
    // A fixed size keeps the layout still when a picture arrives or is cleared.
    l->setFixedSize(kPreviewWidth, kPreviewHeight);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameShape(QFrame::StyledPanel);
  }
  previews->addWidget(fBefore, 1, 0);
  previews->addWidget(fAfter, 1, 1);

  auto* column = new QVBoxLayout(this);
  column->addLayout(steps);
  column->addLayout(previews);
  column->addWidget(fStatus);
  column->addWidget(fButtons);
  fButtons->button(QDialogButtonBox::Ok)->setText(Request.Pages == 1 ? tr("Clean up 1 page")
                                                                      : tr("Clean up %1 pages").arg(Request.Pages));
  connect(fButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(fButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (QCheckBox* box : {fBorder, fOrient, fDeskew, fBinarize, fDespeckle})
    connect(box, &QCheckBox::toggled, this, &TPgCleanupDialog::StepsChanged);
  for (QComboBox* box : {fBorderMode, fMethod})
    connect(box, &QComboBox::currentIndexChanged, this, &TPgCleanupDialog::StepsChanged);
  connect(fSpeckleSize, &QSpinBox::valueChanged, this, &TPgCleanupDialog::StepsChanged);
  // Sets the enabled states for the initial steps and queues the first preview.
  StepsChanged();
}

// A job captures this, so none may outlive the dialog. Jobs still waiting are discarded; one
// already running is not interrupted, so closing can take as long as that preview.
TPgCleanupDialog::~TPgCleanupDialog() {
  fPool.clear();
  fPool.waitForDone();
}

// Reads the disabled controls too: the method chosen is returned even while black and white is
// off.
TPgCleanupSteps TPgCleanupDialog::Steps() const {
  TPgCleanupSteps s;
  s.RemoveBorder = fBorder->isChecked();
  s.BorderMode = TPgBorderMode(fBorderMode->currentData().toInt());
  s.Orient = fOrient->isChecked();
  s.Deskew = fDeskew->isChecked();
  s.Binarize = fBinarize->isChecked();
  s.Method = TPgBinarizeMethod(fMethod->currentData().toInt());
  s.Despeckle = fDespeckle->isChecked();
  s.SpeckleSize = fSpeckleSize->value();
  return s;
}

void TPgCleanupDialog::StepsChanged() {
  const TPgCleanupSteps steps = Steps();
  fBorderMode->setEnabled(steps.RemoveBorder);
  fMethod->setEnabled(steps.Binarize);
  fSpeckleSize->setEnabled(steps.Despeckle);
  fButtons->button(QDialogButtonBox::Ok)->setEnabled(steps.Any());
  fStatus->setText(tr("Making the preview..."));
  // fGeneration belongs to the dialog's thread; the worker compares against the atomic copy. The
  // first call gives 1 while fShownGeneration is still -1, so a preview counts as pending from the
  // start.
  const int generation = ++fGeneration;
  *fWanted = generation;
  // Made for the screen the dialog is on.
  const qreal ratio = devicePixelRatioF();
  // Thumbnails are made in physical pixels: at a ratio of 1.5 the 300 x 400 box becomes 450 x 600.
  const int w = int(kPreviewWidth * ratio), h = int(kPreviewHeight * ratio);
  // The before picture does not depend on the steps, so it is asked for until one has arrived.
  const bool wantBefore = fBefore->pixmap().isNull();
  // The job works on captured copies and never reads the dialog's fields; this serves as the
  // target of the posted call.
  fPool.start([this, source = fSource, load = fRequest.LoadPage, wanted = fWanted, generation, steps, w, h, ratio,
               wantBefore] {
    // If changes 2, 3 and 4 come while job 1 runs, jobs 2 and 3 return here and job 4 does the
    // work.
    if (*wanted != generation) return;  // a later change is queued
    // A request without a LoadPage function ends as an unreadable page as well.
    std::call_once(source->Once, [&] { source->Ok = load && load(source->Page, source->Params) && !source->Page.IsEmpty(); });
    QImage before, after;
    std::shared_ptr<TPgBitmap> page;
    QString problem;
    if (!source->Ok) {
      problem = tr("The page cannot be read.");
    } else {
      if (wantBefore) before = PgMakeThumbnail(source->Page, w, h);
      page = std::make_shared<TPgBitmap>();
      // The steps run on this page and these params, not on the source, so one preview's result
      // never becomes the next one's input.
      page->Assign(source->Page);
      TIOParams params;
      params.Assign(source->Params);
      if (PgCleanUpPage(*page, params, steps)) {
        after = PgMakeThumbnail(*page, w, h);
      } else {
        // Leaves AfterPage() null for steps that failed, not just for an unreadable page.
        page.reset();
        problem = tr("These steps cannot be applied to the page.");
      }
    }
    // Tells Qt that the pixels are physical, so a 450 x 600 image at 1.5 is drawn 300 x 400.
    before.setDevicePixelRatio(ratio);
    after.setDevicePixelRatio(ratio);
    // Widgets and pixmaps belong to the dialog's thread, so the result is queued to it.
    QMetaObject::invokeMethod(
        this,
        [this, generation, steps, before, after, page, problem] {
          ShowPreview(generation, steps, before, after, page, problem);
        },
        Qt::QueuedConnection);
  });
}

void TPgCleanupDialog::ShowPreview(int Generation, const TPgCleanupSteps& Steps, const QImage& Before,
                                   const QImage& After, std::shared_ptr<const TPgBitmap> Page,
                                   const QString& Problem) {
  // Comes before the generation check: an overtaken job's before picture is still right.
  if (!Before.isNull()) fBefore->setPixmap(QPixmap::fromImage(Before));
  if (Generation != fGeneration) return;  // overtaken by a later change
  // Ends PreviewPending(). The fields, pictures and status are set before the signal goes out, so
  // a slot connected to it sees the finished state.
  fShownGeneration = Generation;
  fPreviewSteps = Steps;
  fAfterPage = std::move(Page);
  // A null image means failure; the previous result is removed so that it does not stand beside
  // the problem text.
  if (After.isNull()) fAfter->clear();
  else fAfter->setPixmap(QPixmap::fromImage(After));
  fStatus->setText(!Problem.isEmpty() ? Problem
                   : fRequest.Pages > 1 ? tr("The selected page shown; the steps apply to all %1 selected pages.").arg(fRequest.Pages)
                                        : QString());
  emit PreviewShown();
}

}  // namespace pg
