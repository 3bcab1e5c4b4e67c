// TForm1's commands: the handlers behind the window's actions (the table in
// app/mainwindow.h), the open and save jobs, the questions about unsaved
// work, drops and zoom. The window itself is built in app/mainwindow.cpp.
#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPaintEngine>
#include <QPrinter>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStringList>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

#include "app/documentjob.h"
#include "app/failuretext.h"
#include "app/imageview.h"
#include "app/pathshorten_qt.h"
#include "app/printing.h"
#include "app/propertiespanel.h"
#include "app/undocommands.h"
#include "app/viewgeometry.h"
#include "base/rounding.h"
#include "io/document_file.h"
#include "io/multiio.h"
#include "io/pdf_source.h"
#include "io/registry.h"

namespace pg {

namespace {

constexpr double kZoomStep = 1.25;
// The most sheets a print preview shows (each is kept as a picture of its page).
constexpr int kPreviewSheets = 50;

QString Native(const std::string& Text) { return QString::fromStdString(Text); }

// A job's progress goes to its bar (and to Tap, when set); its Cancel stops
// the document work at the next page.
TPgDocumentHooks JobHooks(TPgDocumentJob& Job, const std::function<void(int)>& Tap) {
  TPgDocumentHooks hooks;
  hooks.OnProgress = [&Job, Tap](int Percent) {
    Job.SetProgress(Percent);
    if (Tap) Tap(Percent);
  };
  hooks.Cancelled = [&Job] { return Job.Cancelled(); };
  hooks.Commit = [&Job] { return Job.Commit(); };
  return hooks;
}

}  // namespace

// ---- handlers -------------------------------------------------------------------

void TForm1::FormCreate() {
  fAFilename.clear();
  fImageView->SetGesturesPanEnabled(true);
  fImageView->SetGesturesZoomEnabled(true);
  fImageView->SetLegacyBitmap(true);
  if (TPgThumbView* list = ThumbList()) list->SetModernStyling(true, 150, 100, true, false);
}

void TForm1::ShowSelectedFrame() {
  const int s = Document().SelectedImage();
  TPgBitmap& shown = fImageView->PgBitmap();
  if (s < 0 || !Document().Frames().HasImage(s)) {
    fViewWanted = fViewShown = kPgNoVImage;
    shown.Allocate(0, 0, pg24RGB);
    fImageView->Update();
    ViewShowsPage(-1);
    return;
  }
  const TPgVImage image = Document().Frames().GetImageInfo(s)->image;
  TPgVirtualImageList& store = Document().Frames().Store();
  fViewWanted = image;
  if (store.ImageIsMapped(image) || !store.ImageSource(image)) {
    // In memory or in the document's own store: a copy, no decode. The
    // view's copy leaves the frame as it is.
    Document().CopyToPgBitmap(s, shown);
    fViewShown = image;
    fImageView->Update();
    ViewShowsPage(s);
  } else if (fViewShown != image) {
    // The page is decoded on a worker; the view keeps what it shows until
    // it has come (ShowDecodedPage). With no page shown, or one far from
    // this one (a jump), the page's thumbnail stands in for it, scaled up.
    fModel->RequestPage(image, false);
    const bool jump = fViewShown == kPgNoVImage || fViewShownRow < 0 || std::abs(fViewShownRow - s) > 1;
    const QImage thumb = jump ? fModel->ReadyThumbnail(s) : QImage();
    if (!thumb.isNull()) {
      fImageView->ShowStandIn(thumb, QSize(store.ImageWidth(image), store.ImageHeight(image)));
      fViewShown = kPgNoVImage;
      ViewShowsPage(-1);
    }
  }
  // The neighbours are decoded ahead, for the next step either way.
  for (int n : {s + 1, s - 1})
    if (const TPgImageInfo* info = Document().Frames().GetImageInfo(n)) fModel->RequestPage(info->image, true);
}

void TForm1::ShowDecodedPage(TPgVImage Image, const std::shared_ptr<TPgBitmap>& Page, const TPgFailure& Why) {
  if (Image != fViewWanted) return;
  fViewShown = Image;
  TPgBitmap& shown = fImageView->PgBitmap();
  if (Page) {
    // The decoded page moves into the view (the view's own listeners stay).
    auto changed = shown.OnChanged;
    auto progress = shown.OnProgress;
    Page->SwitchTo(shown);
    shown.OnChanged = std::move(changed);
    shown.OnProgress = std::move(progress);
    // Its decode tells whether the page is damaged.
    SelectedText(Document().SelectedImage());
    if (!Busy()) fProperties->ShowPage(Document());
  } else {
    shown.Allocate(0, 0, pg24RGB);
    fStatusBar1->showMessage(tr("Cannot show page %1: %2.")
                                 .arg(Document().SelectedImage() + 1)
                                 .arg(Native(Why.Text())),
                             5000);
  }
  fImageView->Update();
  ViewShowsPage(Page ? Document().SelectedImage() : -1);
}

// The view's page is a decoded page too: it counts against the bound of the
// document's cache, which keeps that much less.
void TForm1::ViewShowsPage(int Row) {
  fViewShownRow = Row;
  const TPgBitmap& shown = fImageView->PgBitmap();
  int64_t bytes = shown.IsEmpty() ? 0 : int64_t(shown.RowLen()) * shown.Height();
  if (const TPgBitmap* alpha = shown.AlphaChannelOpt(); alpha != nullptr && !alpha->IsEmpty())
    bytes += int64_t(alpha->RowLen()) * alpha->Height();
  Document().Frames().Store().SetBytesHeldOutside(bytes);
}

void TForm1::WaitForPage() {
  while (fViewWanted != fViewShown) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QApplication::processEvents();
}

bool TForm1::AskExistingFile(QString& FileName) {
  if (!fDialogs->OpenFile(this, FileName)) return false;
  const std::string problem = PgOpenProblem(FileName.toStdString());
  if (problem.empty()) return true;
  ShowError(tr("Cannot open %1: %2.").arg(FileName, Native(problem)));
  return false;
}

bool TForm1::MaybeSave(const std::function<void()>& AfterSave) {
  if (!Modified()) return true;
  switch (fDialogs->AskUnsaved(this, fAFilename)) {
    case TPgUnsavedAnswer::Discard: return true;
    case TPgUnsavedAnswer::Cancel: return false;
    case TPgUnsavedAnswer::Save: break;
  }
  if (!fAFilename.isEmpty()) {
    StartSave(fAFilename, TPgSaveAsCompression::KeepEach, AfterSave);
    return false;
  }
  QString name;
  TPgSaveAsCompression rule = TPgSaveAsCompression::KeepEach;
  if (fDialogs->SaveFile(this, name, rule, FileFormatsWriting(Document().ImageCount()))) {
    Document().MIO().SavePdfA = rule == TPgSaveAsCompression::PdfA;
    StartSave(name, rule, AfterSave);
  }
  return false;
}

void TForm1::StartJob(TPgDocumentJob* Job) {
  fJob = Job;
  fProgress->setValue(0);
  fProgress->show();
  fCancelButton->show();
  connect(Job, &TPgDocumentJob::ProgressChanged, fProgress, &QProgressBar::setValue);
  Job->Start();
  UpdateActions();
}

void TForm1::JobEnded() {
  if (fJob) fJob->deleteLater();
  fJob = nullptr;
  fProgress->hide();
  fCancelButton->hide();
  UpdateActions();
  FocusList();
  if (fCloseAfterJob) {
    fCloseAfterJob = false;
    close();
  }
}

void TForm1::OpenDocument(const QString& FileName, bool AskFirst, const QString& Password) {
  if (Busy()) return;
  if (AskFirst) {
    const auto open = [this, FileName, Password] { OpenDocument(FileName, false, Password); };
    if (MaybeSave(open)) open();
    return;
  }
  const std::string file = FileName.toStdString();
  if (const TPgFailure refusal = PgOpenRefusal(file))
    return ShowError(tr("Cannot open %1: %2.").arg(FileName, PgOpenFailureText(refusal)));
  fLoading = std::make_unique<TPgThumbList>();
  fLoading->DontSelectOnAdd = true;
  TPgThumbList* doc = fLoading.get();
  auto reason = std::make_shared<TPgFailure>();
  auto* job = new TPgDocumentJob(
      [doc, file, reason, password = Password.toStdString(), tap = OnJobProgress](TPgDocumentJob& Job) {
        TPgDocumentHooks hooks = JobHooks(Job, tap);
        hooks.Password = password;
        return PgOpenDocument(*doc, file, *reason, hooks);
      },
      this);
  // Page 0 is shown as soon as it is in, while the rest loads.
  doc->OnImageLoaded = [this, doc, job](int Index) {
    if (Index != 0) return;
    auto first = std::make_shared<TPgBitmap>();
    doc->CopyToPgBitmap(0, *first);
    QMetaObject::invokeMethod(
        this,
        [this, first, job] {
          if (fJob != job) return;
          fImageView->PgBitmap().Assign(*first);
          fImageView->Update();
          FitNewDocument();
        },
        Qt::QueuedConnection);
  };
  connect(job, &TPgDocumentJob::Finished, this, [this, job, FileName, Password, reason](bool Ok) {
    if (fJob != job) return;
    fLoading->OnImageLoaded = nullptr;
    // A file whose chain of pages breaks opens only when the user takes the
    // pages before the break; the document then stays marked incomplete.
    bool declined = false;
    if (const TPgChainBreak& broken = fLoading->MIO().ChainBreak(); Ok && broken) {
      declined = !fDialogs->Confirm(
          this,
          tr("%1 is damaged or cut off: %2, and whatever pages follow cannot be read. Open the pages that can "
             "be read?")
              .arg(FileName, Native(broken.Text())),
          tr("Open"));
      Ok = !declined;
    }
    if (Ok) {
      fUndo->clear();
      fStatusBar1->clearMessage();  // what was said of the document before
      fModel->SetDocument(std::move(fLoading));
      fAFilename = FileName;
      SetCaption();
      SelectFrames({0}, 0);
      SetPathTexts();
      FramesText(Document().ImageCount());
      FitNewDocument();
      AddRecentFile(FileName);
    } else if (job->Cancelled() || declined) {
      fStatusBar1->showMessage(tr("Open of %1 cancelled.").arg(FileName), 5000);
    } else if (QString given; reason->Kind == TPgFailureKind::Password &&
                              fDialogs->AskPassword(this, FileName, !Password.isEmpty(), given)) {
      // An encrypted file: opened again with the password given, once this
      // job is done with.
      QMetaObject::invokeMethod(this, [this, FileName, given] { OpenDocument(FileName, false, given); },
                                Qt::QueuedConnection);
    } else if (reason->Kind == TPgFailureKind::Password) {
      fStatusBar1->showMessage(tr("Open of %1 cancelled.").arg(FileName), 5000);
    } else {
      ShowError(tr("Cannot open %1: %2.").arg(FileName, PgOpenFailureText(*reason)));
    }
    fLoading.reset();
    JobEnded();
    if (!Ok) ShowSelectedFrame();  // the early page 0 goes: the previous document stays
  });
  StartJob(job);
}

void TForm1::FitNewDocument() {
  // A page larger than the view is shrunk to it, a smaller one grown to it.
  if (fAutoFit1->isChecked()) return;
  if (!fFitNewPages) return fImageView->SetZoom(100);
  fImageView->Fit(true, 0);
  fFit1->setChecked(true);
  fFittedSize = fImageView->ImageSize();
}

void TForm1::StartSave(const QString& FileName, TPgSaveAsCompression Rule, const std::function<void()>& Then) {
  if (Busy()) return;
  const std::string file = FileName.toStdString();
  if (const TPgFailure refusal = PgSaveRefusal(Document(), file))
    return ShowError(tr("Cannot save %1: %2.").arg(FileName, PgSaveFailureText(refusal)));
  // Over the file a document holds only in part, a save drops whatever lay
  // past the break of its chain of pages: the user decides.
  const std::string incomplete = Document().Frames().IncompleteFile;
  std::error_code same;
  const bool over = !incomplete.empty() && std::filesystem::equivalent(incomplete, file, same);
  if (over && !fDialogs->Confirm(this,
                                 tr("%1 was opened incomplete: its chain of pages breaks after the pages it "
                                    "gave. Saving over it keeps only the pages of this document and drops "
                                    "whatever lay past the break. Save anyway?")
                                     .arg(FileName),
                                 tr("Save")))
    return;
  PgApplySaveAsRule(Document().Frames(), Document().SelectedImage(), Rule);
  if (Rule == TPgSaveAsCompression::BigTIFF) Document().MIO().SaveBigTIFF = true;
  TPgThumbList* doc = &Document();
  auto reason = std::make_shared<TPgFailure>();
  auto* job = new TPgDocumentJob(
      [doc, file, reason, tap = OnJobProgress](TPgDocumentJob& Job) {
        return PgSaveDocument(*doc, file, *reason, JobHooks(Job, tap));
      },
      this);
  connect(job, &TPgDocumentJob::Finished, this, [this, job, FileName, reason, Then, over](bool Ok) {
    if (fJob != job) return;
    if (Ok) {
      // The file now holds the document whole.
      if (over) Document().Frames().IncompleteFile.clear();
      fAFilename = FileName;
      fUndo->setClean();
      SetCaption();
      SetPathTexts();
      AddRecentFile(FileName);
      // A cancel that came while the file was already replacing the old
      // one did not stop the save: the file on disk is the new one. What
      // the save dropped that no command asked for stays in view.
      QStringList dropped;
      for (const std::string& w : Document().MIO().Warnings()) dropped << Native(w);
      QString saved = job->CancelRefused()
                          ? tr("Saved %1: the save could no longer be cancelled, the file was already "
                               "being replaced.").arg(FileName)
                          : tr("Saved %1.").arg(FileName);
      if (dropped.isEmpty())
        fStatusBar1->showMessage(saved, 5000);
      else
        fStatusBar1->showMessage(saved.chopped(1) + "; " + dropped.join(QStringLiteral("; ")) + ".");
    } else if (job->Cancelled()) {
      fStatusBar1->showMessage(tr("Save of %1 cancelled; the file is unchanged.").arg(FileName), 5000);
    } else {
      ShowError(tr("Cannot save %1: %2.").arg(FileName, PgSaveFailureText(*reason)));
    }
    JobEnded();
    if (Ok && Then) Then();
  });
  StartJob(job);
}

void TForm1::Open1Click() {
  if (Busy()) return;
  const auto open = [this] {
    QString name = fAFilename;
    if (AskExistingFile(name)) OpenDocument(name);
  };
  if (MaybeSave(open)) open();
}

void TForm1::Save1Click() {
  if (Busy()) return;
  if (fAFilename.isEmpty()) return SaveAs1Click();
  // The file holds the document as it is: nothing is written (a document
  // holding a file only in part still asks before a save over it).
  if (!Modified() && Document().Frames().IncompleteFile.empty())
    return fStatusBar1->showMessage(tr("No changes to save."), 5000);
  StartSave(fAFilename, TPgSaveAsCompression::KeepEach, nullptr);
}

void TForm1::SaveAs1Click() {
  if (Busy()) return;
  QString name = fAFilename;
  TPgSaveAsCompression rule = TPgSaveAsCompression::KeepEach;
  if (!fDialogs->SaveFile(this, name, rule, FileFormatsWriting(Document().ImageCount()))) return;
  // An archival PDF stays one through the document's later saves; another
  // choice of Save As ends that.
  Document().MIO().SavePdfA = rule == TPgSaveAsCompression::PdfA;
  StartSave(name, rule, nullptr);
}

void TForm1::ExportSelected1Click() {
  const std::vector<int> rows = Document().SelectedFrames();
  if (Busy() || rows.empty()) return;
  // Offered beside the document: NAME-pages.tif.
  QString name;
  if (!fAFilename.isEmpty()) {
    const QFileInfo info(fAFilename);
    name = info.dir().filePath(info.completeBaseName() + QStringLiteral("-pages.") +
                               (info.suffix().isEmpty() ? QStringLiteral("tif") : info.suffix()));
  }
  std::vector<const TPgFileFormatInfo*> types;
  for (const TPgFileFormatInfo* t : FileFormatsWriting(int32_t(rows.size())))
    if (t->FileType == ioTIFF || t->FileType == ioPDF) types.push_back(t);
  if (!fDialogs->ExportFile(this, name, types)) return FocusList();
  // The document's pages are read from its file while they are copied.
  std::error_code same;
  if (!fAFilename.isEmpty() && std::filesystem::equivalent(name.toStdString(), fAFilename.toStdString(), same))
    return ShowError(
        tr("Cannot export to %1: it is the document's own file (Save writes the whole document).").arg(name));
  TPgThumbList* doc = &Document();
  const std::string file = name.toStdString();
  auto reason = std::make_shared<TPgFailure>();
  auto* job = new TPgDocumentJob(
      [doc, rows, file, reason, tap = OnJobProgress](TPgDocumentJob& Job) {
        return PgExportFrames(*doc, rows, file, *reason, JobHooks(Job, tap));
      },
      this);
  connect(job, &TPgDocumentJob::Finished, this, [this, job, name, reason, count = rows.size()](bool Ok) {
    if (fJob != job) return;
    if (Ok)
      fStatusBar1->showMessage(count == 1 ? tr("Exported 1 page to %1.").arg(name)
                                          : tr("Exported %1 pages to %2.").arg(count).arg(name),
                               5000);
    else if (job->Cancelled())
      fStatusBar1->showMessage(tr("Export to %1 cancelled.").arg(name), 5000);
    else
      ShowError(tr("Cannot export to %1: %2.").arg(name, PgSaveFailureText(*reason)));
    JobEnded();
  });
  StartJob(job);
}

namespace {

std::shared_ptr<QPrinter> NewPrinter(const QString& Document) {
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setDocName(Document.isEmpty() ? QStringLiteral("Pagrove") : QFileInfo(Document).fileName());
  return printer;
}

}  // namespace

void TForm1::Print1Click() {
  if (Busy() || Document().ImageCount() == 0) return;
  const std::shared_ptr<QPrinter> printer = NewPrinter(fAFilename);
  if (!fDialogs->AskPrint(this, *printer, Document().ImageCount(), !Document().SelectedFrames().empty()))
    return FocusList();
  StartPrint(printer);
}

void TForm1::PrintPreview1Click() {
  if (Busy() || Document().ImageCount() == 0) return;
  const std::shared_ptr<QPrinter> printer = NewPrinter(fAFilename);
  // The selected pages when several are, else the document, up to the
  // preview's bound.
  std::vector<int> rows = Document().SelectedFrames();
  if (rows.size() < 2) rows = PgPrintRows(*printer, Document().ImageCount(), {}, -1);
  if (rows.size() > size_t(kPreviewSheets)) {
    rows.resize(size_t(kPreviewSheets));
    fStatusBar1->showMessage(tr("The preview shows the first %1 pages.").arg(kPreviewSheets), 5000);
  }
  bool print = false;
  fDialogs->PreviewPrint(this, *printer, [&](QPrinter& Target) {
    // The preview's engine records pictures of the sheets here; a print
    // from the preview runs as a job once the preview has closed.
    if (Target.paintEngine() == nullptr || Target.paintEngine()->type() != QPaintEngine::Picture) {
      print = true;
      return;
    }
    TPgWaitCursor wait;
    std::string reason;
    PgPrintFrames(Target, Document().Frames(), rows, reason);
  });
  if (print)
    StartPrint(printer);
  else
    FocusList();
}

void TForm1::StartPrint(const std::shared_ptr<QPrinter>& Printer) {
  const std::vector<int> rows =
      PgPrintRows(*Printer, Document().ImageCount(), Document().SelectedFrames(), Document().SelectedImage());
  if (Busy() || rows.empty()) return;
  // The pages are decoded and painted on the printer on the job's thread.
  TPgCustomMultiBitmap* frames = &Document().Frames();
  auto reason = std::make_shared<std::string>();
  auto* job = new TPgDocumentJob(
      [Printer, frames, rows, reason, tap = OnJobProgress](TPgDocumentJob& Job) {
        return PgPrintFrames(*Printer, *frames, rows, *reason, [&](int Done, int Total) {
          const int percent = Done * 100 / std::max(Total, 1);
          if (percent != Job.Progress()) {
            Job.SetProgress(percent);
            if (tap) tap(percent);
          }
          return !Job.Cancelled();
        });
      },
      this);
  const QString where = Printer->outputFileName().isEmpty() ? Printer->printerName() : Printer->outputFileName();
  connect(job, &TPgDocumentJob::Finished, this, [this, job, reason, where, count = rows.size()](bool Ok) {
    if (fJob != job) return;
    if (Ok)
      fStatusBar1->showMessage(count == 1 ? tr("Printed 1 page to %1.").arg(where)
                                          : tr("Printed %1 pages to %2.").arg(count).arg(where),
                               5000);
    else if (job->Cancelled())
      fStatusBar1->showMessage(tr("Print cancelled."), 5000);
    else
      ShowError(tr("Cannot print to %1: %2.").arg(where, Native(*reason)));
    JobEnded();
  });
  StartJob(job);
}

void TForm1::ReadFrames(const QStringList& Files, const QString& Range, const QString& FailText,
                        const std::function<void(std::vector<TPgFrame>, const QStringList&)>& Then,
                        const QString& Password) {
  // The files are read (and their pages decoded once, to refuse a page that
  // cannot be read) on the job's thread; Then gets the frames made, in the
  // order of Files, and the file of each. A cancel drops them.
  struct TRead {
    std::vector<TPgFrame> Frames;
    QStringList Files;
    std::vector<std::pair<QString, std::string>> Failed;
  };
  auto read = std::make_shared<TRead>();
  TPgCustomMultiBitmap* frames = &Document().Frames();
  auto* job = new TPgDocumentJob(
      [frames, Files, range = Range.toStdString(), password = Password.toStdString(), read,
       tap = OnJobProgress](TPgDocumentJob& Job) {
        for (qsizetype i = 0; i < Files.size(); ++i) {
          if (Job.Cancelled()) return false;
          const auto step = [&](int Done, int Total) {
            const int percent = int((i * 100 + int64_t(Done) * 100 / std::max(Total, 1)) / Files.size());
            if (percent != Job.Progress()) {
              Job.SetProgress(percent);
              if (tap) tap(percent);
            }
            return !Job.Cancelled();
          };
          std::vector<TPgFrame> made;
          std::string reason;
          bool usage = false;
          if (PgFramesFromFile(*frames, Files[i].toStdString(), range, 1, made, reason, usage, step, password)) {
            for (TPgFrame& frame : made) {
              read->Frames.push_back(std::move(frame));
              read->Files << Files[i];
            }
          } else if (Job.Cancelled()) {
            return false;
          } else {
            read->Failed.emplace_back(Files[i], reason);
          }
        }
        return true;
      },
      this);
  connect(job, &TPgDocumentJob::Finished, this, [this, job, read, FailText, Then](bool Ok) {
    if (fJob != job) return;
    JobEnded();
    if (!Ok) {
      for (TPgFrame& frame : read->Frames) Document().Frames().DiscardFrame(frame);
      fStatusBar1->showMessage(tr("Cancelled; the document is unchanged."), 5000);
      return;
    }
    for (const auto& [file, reason] : read->Failed) ShowError(FailText.arg(file, Native(reason)));
    Then(std::move(read->Frames), read->Files);
  });
  StartJob(job);
}

void TForm1::AddFiles(const QStringList& Files, int Before, const QString& Range, const QString& Text,
                      const QString& Password) {
  if (Busy() || Files.isEmpty()) return;
  ReadFrames(Files, Range, tr("Cannot add %1: %2."),
             [this, Before, Text](std::vector<TPgFrame> Frames, const QStringList& Read) {
               if (Frames.empty()) return;
               std::vector<int> rows;
               int at = std::clamp(Before, 0, Document().ImageCount());
               for (size_t i = 0; i < Frames.size(); ++i) rows.push_back(at++);
               const QString what = Frames.size() == 1 ? QFileInfo(Read.front()).fileName()
                                                       : tr("%1 pages").arg(Frames.size());
               Push(new TPgInsertFramesCommand((Text.isEmpty() ? tr("Add %1") : Text).arg(what), *fModel, rows,
                                               std::move(Frames),
                                               [this](const std::vector<int>& R, int C) { SelectFrames(R, C); }));
             },
             Password);
}

void TForm1::InsertAsked(const QString& Title, const QString& Text, int Before) {
  QString name, range;
  if (!fDialogs->InsertFile(this, Title, name, range)) return FocusList();
  if (const std::string problem = PgOpenProblem(name.toStdString()); !problem.empty())
    return ShowError(tr("Cannot open %1: %2.").arg(name, Native(problem)));
  // An encrypted PDF: its password asked for until it opens, or cancelled.
  QString password;
  if (DetectFileType(name.toStdString(), pgdmPlain) == ioPDF) {
    for (bool wrong = false;; wrong = true) {
      TPgPdfOpenOptions options;
      options.Password = password.toStdString();
      TPgFailure failure;
      if (TPgPdfSource::Open(name.toStdString(), options, failure) || failure.Kind != TPgFailureKind::Password) break;
      if (!fDialogs->AskPassword(this, name, wrong, password)) return FocusList();
    }
  }
  AddFiles({name}, Before, range, Text, password);
}

void TForm1::Add1Click() {
  if (Busy()) return;
  // After the selected page, else at the end.
  const int s = Document().SelectedImage();
  InsertAsked(tr("Add"), tr("Add %1"), s >= 0 ? s + 1 : Document().ImageCount());
}

void TForm1::InsertFile1Click() {
  if (Busy()) return;
  // Before the selected page, else at the start.
  InsertAsked(tr("Insert File"), tr("Insert %1"), std::max(Document().SelectedImage(), 0));
}

void TForm1::Replace1Click() {
  const int s = Document().SelectedImage();
  if (Busy() || s < 0) return;
  QString name;
  if (!AskExistingFile(name)) return;
  ReadFrames({name}, QStringLiteral("1"), tr("Cannot replace with %1: %2."), [this, s](std::vector<TPgFrame> Frames, const QStringList&) {
    if (Frames.empty() || s >= Document().ImageCount()) return;
    Frames.resize(1);
    Push(new TPgExchangeFramesCommand(tr("Replace frame %1").arg(s + 1), *fModel, {s}, std::move(Frames),
                                      [this](const std::vector<int>& R, int C) { SelectFrames(R, C); }));
  });
}

void TForm1::Delete1Click() {
  const std::vector<int> rows = Document().SelectedFrames();
  if (Busy() || rows.empty()) return;
  Push(new TPgRemoveFramesCommand(rows.size() == 1 ? tr("Delete frame %1").arg(rows.front() + 1)
                                                   : tr("Delete %1 frames").arg(rows.size()),
                                  *fModel, rows, [this](const std::vector<int>& R, int C) { SelectFrames(R, C); }));
}

void TForm1::MoveFrames(const QList<int>& Rows, int Before) {
  if (Busy() || Rows.isEmpty()) return;
  Push(new TPgMoveFramesCommand(tr("Move frames"), *fModel, std::vector<int>(Rows.begin(), Rows.end()), Before,
                                [this](const std::vector<int>& R, int C) { SelectFrames(R, C); }));
}

void TForm1::MoveSelected(int Step) {
  const std::vector<int> rows = Document().SelectedFrames();
  if (Busy() || rows.empty()) return;
  // The group goes one place past its neighbour on that side.
  const int before = Step < 0 ? rows.front() - 1 : rows.back() + 2;
  if (before < 0 || before > Document().ImageCount()) return;
  MoveFrames(QList<int>(rows.begin(), rows.end()), before);
}

void TForm1::EditSelected(const QString& Text, const std::function<bool(TPgBitmap&, TIOParams&)>& Edit) {
  TPgCustomMultiBitmap* frames = &Document().Frames();
  ExchangeSelected(Text, [frames, Edit](int Row) { return PgEditedFrame(*frames, Row, Edit); });
}

void TForm1::ExchangeSelected(const QString& Text, const std::function<TPgFrame(int Row)>& Make) {
  const std::vector<int> rows = Document().SelectedFrames();
  if (Busy() || rows.empty()) return;
  // The new frames are made on the job's thread, the pages' decodes with
  // them; the document changes only when all are made (one undo step), and
  // a cancel drops what was made, leaving the document as it was.
  struct TMade {
    std::vector<int> Rows;
    std::vector<TPgFrame> Frames;
  };
  auto made = std::make_shared<TMade>();
  auto* job = new TPgDocumentJob(
      [rows, Make, made, tap = OnJobProgress](TPgDocumentJob& Job) {
        for (size_t i = 0; i < rows.size(); ++i) {
          if (Job.Cancelled()) return false;
          if (TPgFrame frame = Make(rows[i])) {
            made->Rows.push_back(rows[i]);
            made->Frames.push_back(std::move(frame));
          }
          const int percent = int((i + 1) * 100 / rows.size());
          if (percent != Job.Progress()) {
            Job.SetProgress(percent);
            if (tap) tap(percent);
          }
        }
        return true;
      },
      this);
  connect(job, &TPgDocumentJob::Finished, this, [this, job, Text, made, total = rows.size()](bool Ok) {
    if (fJob != job) return;
    if (Ok) {
      if (made->Frames.size() < total)
        ShowError(tr("%1 of %2 pages could not be changed.").arg(total - made->Frames.size()).arg(total));
      if (!made->Frames.empty())
        Push(new TPgExchangeFramesCommand(Text, *fModel, std::move(made->Rows), std::move(made->Frames),
                                          [this](const std::vector<int>& R, int C) { SelectFrames(R, C); }));
    } else {
      for (TPgFrame& frame : made->Frames) Document().Frames().DiscardFrame(frame);
      fStatusBar1->showMessage(job->Cancelled() ? tr("%1 cancelled; the document is unchanged.").arg(Text)
                                                : tr("%1 failed; the document is unchanged.").arg(Text),
                               5000);
    }
    JobEnded();
  });
  StartJob(job);
}

void TForm1::Rotate1Click() {
  TPgCustomMultiBitmap* frames = &Document().Frames();
  ExchangeSelected(tr("Rotate"), [frames](int Row) { return PgTurnedFrame(*frames, Row, 1); });
}

void TForm1::Resample1Click() {
  const int s = Document().SelectedImage();
  if (Busy() || s < 0) return;
  TPgResampleRequest request;
  if (const TPgImageInfo* info = Document().Frames().GetImageInfo(s)) {
    request.PageWidth = info->ImageOriginalWidth;
    request.PageHeight = info->ImageOriginalHeight;
  }
  if (!fDialogs->AskResample(this, request)) return FocusList();
  EditSelected(tr("Resample"), [request](TPgBitmap& Image, TIOParams& Params) {
    int w = 0, h = 0;
    PgResampleSize(Image.Width(), Image.Height(), request.Width, request.Height, request.KeepAspect, w, h);
    return PgResamplePage(Image, Params, w, h, request.Filter);
  });
}

void TForm1::SetDepth(TPgPageDepth Depth, TPgDitherMethod Dither) {
  EditSelected(tr("Change depth"), [Depth, Dither](TPgBitmap& Image, TIOParams& Params) {
    return PgSetPageDepth(Image, Params, Depth, Dither);
  });
}

void TForm1::N32Bit1Click() { SetDepth(TPgPageDepth::Bits32, pgThreshold); }
void TForm1::N24Bit1Click() { SetDepth(TPgPageDepth::Bits24, pgThreshold); }
void TForm1::N8Bit1Click() { SetDepth(TPgPageDepth::Bits8, pgThreshold); }
void TForm1::N4Bit1Click() { SetDepth(TPgPageDepth::Bits4, pgThreshold); }
void TForm1::N1Bit1Click(TPgDitherMethod Dither) { SetDepth(TPgPageDepth::Bits1, Dither); }

void TForm1::SetCompression(TIOTIFFCompression Compression, int JPEGQuality) {
  // A stored page keeps its pixels undecoded: the change is the record's.
  TPgCustomMultiBitmap* frames = &Document().Frames();
  ExchangeSelected(tr("Set compression"), [frames, Compression, JPEGQuality](int Row) {
    return PgCompressedFrame(*frames, Row, Compression, JPEGQuality);
  });
}

void TForm1::EditFramesAsJob(const QString& Text, const std::vector<int>& Rows, const TPgPageEdit& Edit) {
  if (Busy() || Rows.empty()) return;
  // The pages are edited on the page pool from the job's thread, their new
  // frames made in page order; the document changes only once all are made.
  struct TMade {
    std::vector<TPgFrame> Frames;
    int Failed = -1;
    TPgFailure Why;
  };
  auto made = std::make_shared<TMade>();
  TPgCustomMultiBitmap* frames = &Document().Frames();
  auto* job = new TPgDocumentJob(
      [frames, Rows, Edit, made, tap = OnJobProgress](TPgDocumentJob& Job) {
        const auto done = [&](int Done) {
          const int percent = int(int64_t(Done) * 100 / int64_t(Rows.size()));
          if (percent != Job.Progress()) {
            Job.SetProgress(percent);
            if (tap) tap(percent);
          }
          return !Job.Cancelled();
        };
        return PgEditFrames(*frames, Rows, Edit, made->Frames, made->Failed, &made->Why, done);
      },
      this);
  connect(job, &TPgDocumentJob::Finished, this, [this, job, Text, Rows, made](bool Ok) {
    if (fJob != job) return;
    JobEnded();
    if (Ok) {
      Push(new TPgExchangeFramesCommand(Text, *fModel, Rows, std::move(made->Frames),
                                        [this](const std::vector<int>& R, int C) { SelectFrames(R, C); }));
    } else if (made->Failed >= 0) {
      const int page = Rows[size_t(made->Failed)] + 1;
      ShowError(made->Why ? tr("%1: page %2 cannot be read: %3. The document is unchanged.")
                                .arg(Text)
                                .arg(page)
                                .arg(Native(made->Why.Text()))
                          : tr("%1: page %2 cannot be changed. The document is unchanged.").arg(Text).arg(page));
    } else {
      fStatusBar1->showMessage(tr("%1 cancelled; the document is unchanged.").arg(Text), 5000);
    }
  });
  StartJob(job);
}

void TForm1::CleanUp1Click() {
  const int s = Document().SelectedImage();
  const std::vector<int> rows = Document().SelectedFrames();
  if (Busy() || s < 0 || rows.empty()) return;
  TPgCleanupRequest request;
  request.Pages = int(rows.size());
  // The preview reads the selected page on the dialog's thread; the
  // document does not change while the dialog is open.
  TPgCustomMultiBitmap* frames = &Document().Frames();
  auto params = std::make_shared<TIOParams>();
  if (const TIOParams* p = frames->GetParams(s)) params->Assign(*p);
  request.LoadPage = [frames, s, params](TPgBitmap& Page, TIOParams& Params) {
    frames->CopyToPgBitmap(s, Page);
    Params.Assign(*params);
    return !Page.IsEmpty();
  };
  request.Steps = fCleanupSteps;
  if (!fDialogs->AskCleanup(this, request) || !request.Steps.Any()) return FocusList();
  fCleanupSteps = request.Steps;
  EditFramesAsJob(tr("Clean up"), rows, [steps = request.Steps](TPgBitmap& Image, TIOParams& Params) {
    return PgCleanUpPage(Image, Params, steps);
  });
}

void TForm1::SelectBlankPages() {
  if (Busy() || Document().ImageCount() == 0) return;
  const auto select = [this] {
    std::vector<int> blank;
    for (int i = 0; i < Document().ImageCount(); ++i)
      if (fModel->IsBlank(i)) blank.push_back(i);
    if (blank.empty()) return fStatusBar1->showMessage(tr("No page is blank."), 5000);
    SelectFrames(blank, blank.front());
    fStatusBar1->showMessage(blank.size() == 1 ? tr("1 blank page selected.")
                                               : tr("%1 blank pages selected.").arg(blank.size()),
                             5000);
  };
  // Pages whose thumbnail has not been made have no score yet: those are
  // scored on the page pool, as a job.
  std::vector<int> unknown;
  for (int i = 0; i < Document().ImageCount(); ++i)
    if (fModel->BlankScore(i) < 0) unknown.push_back(i);
  if (unknown.empty()) return select();
  auto scores = std::make_shared<std::vector<double>>();
  TPgCustomMultiBitmap* frames = &Document().Frames();
  auto* job = new TPgDocumentJob(
      [frames, unknown, scores, tap = OnJobProgress](TPgDocumentJob& Job) {
        *scores = PgFrameBlankScores(*frames, unknown, [&](int Done) {
          const int percent = int(int64_t(Done) * 100 / int64_t(unknown.size()));
          if (percent != Job.Progress()) {
            Job.SetProgress(percent);
            if (tap) tap(percent);
          }
          return !Job.Cancelled();
        });
        return !Job.Cancelled();
      },
      this);
  connect(job, &TPgDocumentJob::Finished, this, [this, job, unknown, scores, select](bool Ok) {
    if (fJob != job) return;
    // Scores made before a cancel are kept; the document did not change.
    for (size_t k = 0; k < scores->size(); ++k) fModel->SetBlankScore(unknown[k], (*scores)[k]);
    JobEnded();
    if (!Ok) return fStatusBar1->showMessage(tr("Select Blank Pages cancelled."), 5000);
    select();
  });
  StartJob(job);
}

void TForm1::Close1Click() { close(); }

void TForm1::closeEvent(QCloseEvent* Event) {
  if (Busy()) {
    // The open or save stops first (a cancelled save leaves the file as it
    // was); the window closes when it has.
    Event->ignore();
    fCloseAfterJob = true;
    fJob->Cancel();
    return;
  }
  if (!fCloseApproved && !MaybeSave([this] {
        // After the save: closing again (not from inside this event).
        fCloseApproved = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
      })) {
    Event->ignore();
    return;
  }
  fModel->WaitForThumbnails();
  SaveSettings();
  Event->accept();
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
  if (!Busy() && Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

// Files dropped outside the page list: the first one is opened.
void TForm1::dropEvent(QDropEvent* Event) {
  for (const QUrl& url : Event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    Event->acceptProposedAction();
    const QString file = url.toLocalFile();
    QMetaObject::invokeMethod(this, [this, file] { OpenDocument(file, true); }, Qt::QueuedConnection);
    return;
  }
}

void TForm1::Fit1Click() {
  fFitNewPages = fFit1->isChecked();
  if (fFit1->isChecked()) {
    fImageView->Fit(true, 0);
    fFittedSize = fImageView->ImageSize();
  } else {
    fAutoFit1->setChecked(false);
    fImageView->SetAutoShrink(false);
    fImageView->SetZoom(100);
  }
  fFit1->update();
}

void TForm1::AutoFit1Click() {
  fImageView->SetAutoShrink(fAutoFit1->isChecked());
  if (fImageView->AutoShrink()) {
    fImageView->Fit(true, 0);
    fFittedSize = fImageView->ImageSize();
  } else {
    fImageView->SetZoom(100);
  }
  fFit1->setChecked(fImageView->AutoShrink());
  fAutoFit1->update();
}

void TForm1::ZoomedByHand() {
  // The zoom is the user's now: neither box holds.
  fFit1->setChecked(false);
  fAutoFit1->setChecked(false);
  fImageView->SetAutoShrink(false);
}

void TForm1::ZoomIn() {
  ZoomedByHand();
  fImageView->SetZoom(std::max(1.0, fImageView->Zoom() * kZoomStep));
}

void TForm1::ZoomOut() {
  ZoomedByHand();
  fImageView->SetZoom(fImageView->Zoom() / kZoomStep);
}

void TForm1::TrackBarZoom1Change() {
  const int p = fTrackBarZoom1->value();
  if (!fSliderFollowsView) ZoomedByHand();
  fImageView->SetZoom(p);
  fImageView->Update();
  fPanels[3]->setText(tr("Zoom: %1%").arg(p));
  fStatusBar1->update();
  fLabelZoom1->setText(QStringLiteral("%1%").arg(p));
  fLabelZoom1->update();
}

void TForm1::PgImageView1ViewChange() {
  // While Fit holds, a page of another size is fitted as it comes.
  const QSize shown = fImageView->ImageSize();
  if (fFit1->isChecked() && !fImageView->AutoShrink() && !shown.isEmpty() && shown != fFittedSize) {
    fFittedSize = shown;
    fImageView->Fit(true, 0);
  }
  // The slider keeps its value within its range; a real change runs
  // TrackBarZoom1Change, which sets the view to that whole number.
  const bool follows = fSliderFollowsView;
  fSliderFollowsView = true;
  fTrackBarZoom1->setValue(PgRoundHalfEven(fImageView->Zoom()));
  fSliderFollowsView = follows;
}

}  // namespace pg
