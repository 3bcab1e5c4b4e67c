/*
 * Asks the window's questions with modal Qt dialogs and turns the file-type registry into the
 * filter texts those dialogs show. Answers go back through the caller's references, and a
 * cancelled question about a file, number, password or set of options returns before writing them.
 * For Save As, PgSaveFilters writes the compression choice into the filter text, PgSaveDialog
 * shows the list, and SaveFile reads the choice back from the text selected, so the wording in the
 * two places belongs together. The resample dialog at the end recomputes its result line whenever
 * a field changes.
 */
#include "app/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QStringList>
#include <QTreeView>
#include <algorithm>

#include "io/registry.h"

namespace pg {

namespace {

// The Save As dialog's room beside its type list (labels, buttons, margins)
// and its least height.
constexpr int kFileDialogChrome = 260, kFileDialogHeight = 460;

// "Name (*.a *.b)" for one registry entry, with lower-case extensions;
// First, when one of them, leads (Qt's save dialog gives a name the first
// extension of the type chosen).
QString EntryFilter(const TPgFileFormatInfo& Info, QStringList& AllPatterns, const QString& First = {}) {
  // Patterns are lower case here so that the search for First below can ignore the case in which
  // the file name was written.
  QStringList patterns;
  for (const std::string& ext : Info.ExtensionList())
    if (!ext.empty()) patterns << QStringLiteral("*.") + QString::fromStdString(ext).toLower();
  // Written as the name has it (NAME.TIF stays NAME.TIF).
  if (const qsizetype at = First.isEmpty() ? -1 : patterns.indexOf(QStringLiteral("*.") + First.toLower()); at >= 0) {
    // With the patterns *.tif *.tiff and First "TIFF", the match is at 1 and the list becomes
    // *.TIFF *.tif. A First that is not among the type's extensions changes nothing.
    patterns.removeAt(at);
    patterns.prepend(QStringLiteral("*.") + First);
  }
  // Appended, not assigned: OpenFilter gathers the patterns of many types in one list, while the
  // save filters pass a fresh list to test one type.
  AllPatterns << patterns;
  return QString::fromStdString(Info.FullName) + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// Every readable type of the file-type registry, the editor's own first.
QString OpenFilter() {
  // Types without a read function or without extensions are left out. The finished order is TIFF
  // and BMP documents, all images, the single types, all files.
  QStringList filters, all;
  for (const auto& entry : TPgFileFormatRegistry::Instance().Entries())
    if (entry->ReadFunction && !entry->ExtensionList().empty()) filters << EntryFilter(*entry, all);
  // Both groups are prepended, so the one added last stands on top, and Qt's dialog starts with
  // the first filter.
  if (!all.isEmpty()) {
    filters.prepend(QObject::tr("All images (") + all.join(u' ') + u')');
    // Just the patterns are wanted here; the text EntryFilter returns is dropped.
    QStringList own;
    for (TIOFileType t : {ioTIFF, ioBMP})
      if (const TPgFileFormatInfo* e = FileFormatInfoByType(t)) EntryFilter(*e, own);
    if (!own.isEmpty()) filters.prepend(QObject::tr("TIFF and BMP documents (") + own.join(u' ') + u')');
  }
  filters << QObject::tr("All files (*)");
  // Qt expects two semicolons between the filters of one string.
  return filters.join(QStringLiteral(";;"));
}

}  // namespace

// Builds four groups and joins them at the end, so the plain choices come before the special ones.
// A type that holds several pages gets a keep entry and a fax entry, with a further one for TIFF
// or PDF; a type of at most one page gets a single entry without a compression label.
QStringList PgSaveFilters(const std::vector<const TPgFileFormatInfo*>& Types, const QString& FileName,
                          QString& Selected) {
  // The text after the last dot, in the case the name has it; empty for a name without an
  // extension.
  const QString suffix = QFileInfo(FileName).suffix();
  QStringList keep, fax, big, archive;
  QString own;  // the keep-each filter of the file's own type
  for (const TPgFileFormatInfo* entry : Types) {
    QStringList patterns;
    const QString f = EntryFilter(*entry, patterns, suffix);
    // An exact comparison is enough: EntryFilter has already put the suffix in as written, so
    // NAME.TIF finds *.TIF.
    const bool ownType = !suffix.isEmpty() && patterns.contains(QStringLiteral("*.") + suffix);
    if (entry->WritablePages <= 1) {
      keep << f;
      // The first matching type wins when several share an extension.
      if (ownType && own.isEmpty()) own = f;
      continue;
    }
    // The label goes between the name and the patterns: "Name (*.a)" splits at 5 and becomes "Name
    // - keep each page's compression (*.a)". The bracketed part must stay whole, since Qt takes
    // the patterns from it.
    const qsizetype open = f.indexOf(u'(');
    keep << f.left(open) + QObject::tr("- keep each page's compression ") + f.mid(open);
    // The file's own type is preselected in its keep variant, so accepting the suggestion does not
    // change the pages' compression rule.
    if (ownType && own.isEmpty()) own = keep.back();
    fax << f.left(open) + QObject::tr("- selected page as fax Group 4 ") + f.mid(open);
    if (entry->FileType == ioTIFF) big << f.left(open) + QObject::tr("- BigTIFF, beyond 4 GiB ") + f.mid(open);
    if (entry->FileType == ioPDF) archive << f.left(open) + QObject::tr("- PDF/A-2b, for archiving ") + f.mid(open);
  }
  // Without a type for the suffix the first keep entry is chosen; with no types at all Selected is
  // empty.
  Selected = !own.isEmpty() ? own : keep.isEmpty() ? QString() : keep.front();
  return keep + fax + big + archive;
}

bool TPgQtDialogs::OpenFile(QWidget* Parent, QString& FileName) {
  // FileName is also the dialog's starting point. Qt returns an empty string when the user
  // cancels.
  const QString name = QFileDialog::getOpenFileName(Parent, QObject::tr("Open"), FileName, OpenFilter());
  if (name.isEmpty()) return false;
  FileName = name;
  return true;
}

bool TPgQtDialogs::InsertFile(QWidget* Parent, const QString& Title, QString& FileName, QString& Pages) {
  // Qt's own file dialog, so that the page field can sit under the file
  // name and type rows.
  QFileDialog dialog(Parent, Title, FileName, OpenFilter());
  dialog.setObjectName(QStringLiteral("InsertFileDialog"));
  // A native dialog has no Qt layout to add a row to.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  auto* pages = new QLineEdit(Pages, &dialog);
  pages->setObjectName(QStringLiteral("InsertPages"));
  pages->setPlaceholderText(QObject::tr("all pages, or 1-5,9,12- (pages counted from 1)"));
  pages->setToolTip(
      QObject::tr("The pages of the file to take, numbered from 1 as the page list shows them: "
                  "single pages and spans separated by commas, 12- to the last page. Empty: every page."));
  // The validator limits the characters, not their order: "5-1" or "9999" can be entered, so the
  // range still has to be parsed and checked against the file by the caller.
  pages->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,-]*")), pages));
  auto* label = new QLabel(QObject::tr("&Pages:"), &dialog);
  label->setBuddy(pages);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    // Rows count from 0, so rowCount() is the index of the first free row below the existing ones.
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(pages, row, 1);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().front();
  // An empty text is a valid answer and stands for all pages.
  Pages = pages->text().trimmed();
  return !FileName.isEmpty();
}

// Builds the dialog without running it; the caller owns it and calls exec.
std::unique_ptr<QFileDialog> PgSaveDialog(QWidget* Parent, const QString& FileName,
                                          const std::vector<const TPgFileFormatInfo*>& Types) {
  QString selected;
  const QStringList filters = PgSaveFilters(Types, FileName, selected);
  auto dialog = std::make_unique<QFileDialog>(Parent, QObject::tr("Save As"), FileName);
  dialog->setObjectName(QStringLiteral("SaveAsDialog"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // The order matters: setting the filters selects the first one, so the wanted filter is chosen
  // after that, and the file name is set last so that a change of filter cannot alter its
  // extension.
  dialog->setNameFilters(filters);
  dialog->selectNameFilter(selected);
  dialog->selectFile(FileName);
  // Wide enough for the longest type and the file list's columns.
  int longest = 0;
  // The type list shows the whole filter text, so it is measured in the dialog's own font.
  for (const QString& f : filters) longest = std::max(longest, dialog->fontMetrics().horizontalAdvance(f));
  // A longest text of 500 pixels asks for at least 760 x 460; a larger size hint wins.
  QSize size = dialog->sizeHint().expandedTo(QSize(longest + kFileDialogChrome, kFileDialogHeight));
  // Applied last, so that the screen's free area limits the size even when the texts ask for more.
  if (const QScreen* screen = Parent != nullptr ? Parent->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size());
  dialog->resize(size);
  // Qt's own dialog: the file list's columns as wide as their texts.
  if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    // Column 0, the name, takes the room left over. The last column must stop stretching, or it
    // would share that room. A native dialog has no such tree view and skips this block.
    for (int c = 1; c < list->header()->count(); ++c) list->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setStretchLastSection(false);
  }
  return dialog;
}

bool TPgQtDialogs::SaveFile(QWidget* Parent, QString& FileName, TPgSaveAsCompression& Rule,
                            const std::vector<const TPgFileFormatInfo*>& Types) {
  const std::unique_ptr<QFileDialog> dialog = PgSaveDialog(Parent, FileName, Types);
  // The filter and name can still be read after exec, because the dialog object lives until this
  // method returns.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  const QString name = dialog->selectedFiles().front();
  if (name.isEmpty()) return false;
  const QString selected = dialog->selectedNameFilter();
  FileName = name;
  // Looks for the phrases PgSaveFilters put into the filter; a change of wording there, or in its
  // translation, has to be matched here. Entries of single-page types hold none of these phrases
  // and give KeepEach.
  Rule = selected.contains(QObject::tr("fax Group 4")) ? TPgSaveAsCompression::SelectedAsFax
         : selected.contains(QObject::tr("BigTIFF, beyond 4 GiB")) ? TPgSaveAsCompression::BigTIFF
         : selected.contains(QObject::tr("PDF/A-2b, for archiving")) ? TPgSaveAsCompression::PdfA
                                                                    : TPgSaveAsCompression::KeepEach;
  return true;
}

// Like Save As, but with one plain entry per type and no compression choice, so the filter tells
// just the type.
bool TPgQtDialogs::ExportFile(QWidget* Parent, QString& FileName,
                              const std::vector<const TPgFileFormatInfo*>& Types) {
  QStringList filters;
  QString selected;
  const QString suffix = QFileInfo(FileName).suffix();
  for (const TPgFileFormatInfo* entry : Types) {
    QStringList patterns;
    filters << EntryFilter(*entry, patterns, suffix);
    // The first type that lists the suggested name's extension is preselected; without one Qt's
    // default, the first filter, stays.
    if (selected.isEmpty() && !suffix.isEmpty() && patterns.contains(QStringLiteral("*.") + suffix))
      selected = filters.back();
  }
  QFileDialog dialog(Parent, QObject::tr("Export Selected Pages"), FileName);
  dialog.setObjectName(QStringLiteral("ExportDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(filters);
  if (!selected.isEmpty()) dialog.selectNameFilter(selected);
  dialog.selectFile(FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  QString name = dialog.selectedFiles().front();
  if (name.isEmpty()) return false;
  // A name without an extension takes the chosen type's.
  if (QFileInfo(name).suffix().isEmpty()) {
    // From "Name (*.pdf)" the text after the star is ".pdf)", and removing the bracket leaves
    // ".pdf". From "Name (*.TIF *.tiff)" the cut at the first space gives ".TIF". The "All files"
    // kind of pattern has no "*." and would add nothing.
    const QString filter = dialog.selectedNameFilter();
    const qsizetype star = filter.indexOf(QStringLiteral("*."));
    if (star >= 0) name += filter.mid(star + 1).section(u' ', 0, 0).remove(u')');
  }
  FileName = name;
  return true;
}

TPgUnsavedAnswer TPgQtDialogs::AskUnsaved(QWidget* Parent, const QString& Document) {
  QMessageBox box(QMessageBox::Warning, QObject::tr("Pagrove"),
                  Document.isEmpty() ? QObject::tr("The document has unsaved changes.")
                                     : QObject::tr("%1 has unsaved changes.").arg(Document),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, Parent);
  box.setInformativeText(QObject::tr("Do you want to save them?"));
  // Enter saves, so a hasty key press does not discard work.
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save: return TPgUnsavedAnswer::Save;
    case QMessageBox::Discard: return TPgUnsavedAnswer::Discard;
    // Escape and closing the box end here too, so neither counts as consent to lose the changes.
    default: return TPgUnsavedAnswer::Cancel;
  }
}

bool TPgQtDialogs::AskResample(QWidget* Parent, TPgResampleRequest& Request) {
  TPgResampleDialog dialog(Request, Parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The whole request is replaced at once, after OK; a cancel leaves the caller's values alone.
  Request = dialog.Request();
  return true;
}

bool TPgQtDialogs::AskPageNumber(QWidget* Parent, int Count, int& Page) {
  bool ok = false;
  // An empty document is treated as having one page, which keeps the lower bound from exceeding
  // the upper one, as std::clamp requires. With Count 5, a Page of 12 is offered as 5 and a Page
  // of 0 as 1.
  const int page = QInputDialog::getInt(Parent, QObject::tr("Go to Page"), QObject::tr("Page (1 to %1):").arg(Count),
                                        std::clamp(Page, 1, std::max(Count, 1)), 1, std::max(Count, 1), 1, &ok);
  // The flag is needed because getInt returns a number after a cancel as well.
  if (!ok) return false;
  Page = page;
  return true;
}

bool TPgQtDialogs::AskPassword(QWidget* Parent, const QString& FileName, bool Wrong, QString& Password) {
  // Tells a cancel from an empty password that was confirmed; the text alone is empty in both
  // cases.
  bool ok = false;
  const QString text = (Wrong ? QObject::tr("The password is wrong.\n") : QString()) +
                       QObject::tr("%1 is encrypted. Password:").arg(QFileInfo(FileName).fileName());
  const QString given =
      QInputDialog::getText(Parent, QObject::tr("Password"), text, QLineEdit::Password, QString(), &ok);
  if (!ok) return false;
  Password = given;
  return true;
}

// Hands back the chosen steps and nothing else: the preview's page goes with the dialog, so the
// caller has to run the steps on the document. Returning destroys the dialog, which waits for a
// preview still being made.
bool TPgQtDialogs::AskCleanup(QWidget* Parent, TPgCleanupRequest& Request) {
  TPgCleanupDialog dialog(Request, Parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  Request.Steps = dialog.Steps();
  return true;
}

bool TPgQtDialogs::AskPrint(QWidget* Parent, QPrinter& Printer, int Pages, bool Selection) {
  // The dialog works on the caller's printer directly, so there is nothing to copy back after OK.
  QPrintDialog dialog(&Printer, Parent);
  dialog.setObjectName(QStringLiteral("PrintDialog"));
  dialog.setWindowTitle(QObject::tr("Print"));
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
  // The selection choice is offered just when the page list has one.
  dialog.setOption(QAbstractPrintDialog::PrintSelection, Selection);
  // Page numbers start at 1; the lower limit on the maximum keeps the range valid for a document
  // of no pages.
  dialog.setMinMax(1, std::max(Pages, 1));
  return dialog.exec() == QDialog::Accepted;
}

void TPgQtDialogs::PreviewPrint(QWidget* Parent, QPrinter& Printer, const std::function<void(QPrinter&)>& Paint) {
  QPrintPreviewDialog dialog(&Printer, Parent);
  dialog.setObjectName(QStringLiteral("PrintPreviewDialog"));
  dialog.setWindowTitle(QObject::tr("Print Preview"));
  // Qt emits this again when the preview has to be redrawn, for example after a change of paper or
  // orientation, so Paint must draw the complete output on each call. Capturing it by reference
  // works because exec blocks until the preview closes.
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&Paint](QPrinter* P) { Paint(*P); });
  // Three quarters of the free screen area: 1920 x 1080 gives 1440 x 810.
  if (const QScreen* screen = Parent != nullptr ? Parent->screen() : QGuiApplication::primaryScreen())
    dialog.resize(screen->availableGeometry().size() * 3 / 4);
  dialog.exec();
}

void TPgQtDialogs::ShowError(QWidget* Parent, const QString& Text) {
  QMessageBox::critical(Parent, QObject::tr("Pagrove"), Text);
}

bool TPgQtDialogs::Confirm(QWidget* Parent, const QString& Text, const QString& Action) {
  QMessageBox box(QMessageBox::Warning, QObject::tr("Pagrove"), Text, QMessageBox::Cancel, Parent);
  QPushButton* go = box.addButton(Action, QMessageBox::AcceptRole);
  // Enter declines; going on takes a deliberate choice of the action button.
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
  // A button added with its own text has no standard button code to compare, so the pointer
  // decides. Escape counts as Cancel and gives false.
  return box.clickedButton() == go;
}

// ---- resample dialog ----------------------------------------------------------------

TPgResampleDialog::TPgResampleDialog(const TPgResampleRequest& Request, QWidget* Parent)
    : QDialog(Parent),
      fRequest(Request),
      fWidth(new QSpinBox(this)),
      fHeight(new QSpinBox(this)),
      fKeepAspect(new QCheckBox(tr("Keep aspect ratio"), this)),
      fFilter(new QComboBox(this)),
      fResult(new QLabel(this)) {
  setObjectName(QStringLiteral("ResampleDialog"));
  setWindowTitle(tr("Resample"));
  fWidth->setObjectName(QStringLiteral("ResampleWidth"));
  fHeight->setObjectName(QStringLiteral("ResampleHeight"));
  fKeepAspect->setObjectName(QStringLiteral("ResampleKeepAspect"));
  fFilter->setObjectName(QStringLiteral("ResampleFilter"));
  fResult->setObjectName(QStringLiteral("ResampleResult"));
  for (QSpinBox* box : {fWidth, fHeight}) {
    // Set before the values: a spin box's default maximum of 99 would cut a width of 2048 down to
    // 99.
    box->setRange(1, 65535);
    box->setSuffix(tr(" px"));
  }
  fWidth->setValue(Request.Width);
  fHeight->setValue(Request.Height);
  fKeepAspect->setChecked(Request.KeepAspect);
  for (const auto& [filter, name] : PgResampleFilters()) {
    fFilter->addItem(QString::fromStdString(name), int(filter));
    // The item just added is the last one, so its index is count() - 1. The filter value is kept
    // as item data for Request() to read.
    if (filter == Request.Filter) fFilter->setCurrentIndex(fFilter->count() - 1);
  }
  auto* form = new QFormLayout(this);
  form->addRow(tr("&Width:"), fWidth);
  form->addRow(tr("&Height:"), fHeight);
  form->addRow(QString(), fKeepAspect);
  form->addRow(tr("&Filter:"), fFilter);
  form->addRow(tr("Result:"), fResult);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Connected after the fields are filled, so the result is computed once, by the call below, and
  // not for half-set values.
  connect(fWidth, &QSpinBox::valueChanged, this, &TPgResampleDialog::ShowResult);
  connect(fHeight, &QSpinBox::valueChanged, this, &TPgResampleDialog::ShowResult);
  connect(fKeepAspect, &QCheckBox::toggled, this, &TPgResampleDialog::ShowResult);
  ShowResult();
}

// Starts from the original request, so the page's own size, which has no field here, is carried
// through.
TPgResampleRequest TPgResampleDialog::Request() const {
  TPgResampleRequest r = fRequest;
  r.Width = fWidth->value();
  r.Height = fHeight->value();
  r.KeepAspect = fKeepAspect->isChecked();
  r.Filter = TResampleFilter(fFilter->currentData().toInt());
  return r;
}

// Goes through Request(), so the size shown is computed from the same values the caller receives
// after OK.
void TPgResampleDialog::ShowResult() {
  const TPgResampleRequest r = Request();
  int w = 0, h = 0;
  PgResampleSize(r.PageWidth, r.PageHeight, r.Width, r.Height, r.KeepAspect, w, h);
  fResult->setText(tr("%1 x %2 pixels").arg(w).arg(h));
}

}  // namespace pg
