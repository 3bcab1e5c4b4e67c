#include "app/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

#include "io/registry.h"

namespace pg {

namespace {

// "Name (*.a *.b)" for one registry entry, with lower-case extensions.
QString EntryFilter(const TPgFileFormatInfo& Info, QStringList& AllPatterns) {
  QStringList patterns;
  for (const std::string& ext : Info.ExtensionList())
    if (!ext.empty()) patterns << QStringLiteral("*.") + QString::fromStdString(ext).toLower();
  AllPatterns << patterns;
  return QString::fromStdString(Info.FullName) + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// Every readable type of the file-type registry, the editor's own first.
QString OpenFilter() {
  QStringList filters, all;
  for (const auto& entry : TPgFileFormatRegistry::Instance().Entries())
    if (entry->ReadFunction && !entry->ExtensionList().empty()) filters << EntryFilter(*entry, all);
  if (!all.isEmpty()) {
    filters.prepend(QObject::tr("All images (") + all.join(u' ') + u')');
    QStringList own;
    for (TIOFileType t : {ioTIFF, ioBMP})
      if (const TPgFileFormatInfo* e = FileFormatInfoByType(t)) EntryFilter(*e, own);
    if (!own.isEmpty()) filters.prepend(QObject::tr("TIFF and BMP documents (") + own.join(u' ') + u')');
  }
  filters << QObject::tr("All files (*)");
  return filters.join(QStringLiteral(";;"));
}

// The types that can hold the document: a multi-page type offered twice
// (pages as they are, or the selected page as a fax Group 4 page), TIFF
// also as BigTIFF, and a single-page one once.
QStringList SaveFilters(const std::vector<const TPgFileFormatInfo*>& Types, QString& KeepEach) {
  QStringList keep, fax, big, unused;
  for (const TPgFileFormatInfo* entry : Types) {
    const QString f = EntryFilter(*entry, unused);
    if (entry->WritablePages <= 1) {
      keep << f;
      continue;
    }
    const qsizetype open = f.indexOf(u'(');
    keep << f.left(open) + QObject::tr("- keep each page's compression ") + f.mid(open);
    fax << f.left(open) + QObject::tr("- selected page as fax Group 4 ") + f.mid(open);
    if (entry->FileType == ioTIFF) big << f.left(open) + QObject::tr("- BigTIFF, beyond 4 GiB ") + f.mid(open);
  }
  KeepEach = keep.isEmpty() ? QString() : keep.front();
  return keep + fax + big;
}

}  // namespace

bool TPgQtDialogs::OpenFile(QWidget* Parent, QString& FileName) {
  const QString name = QFileDialog::getOpenFileName(Parent, QObject::tr("Open"), FileName, OpenFilter());
  if (name.isEmpty()) return false;
  FileName = name;
  return true;
}

bool TPgQtDialogs::SaveFile(QWidget* Parent, QString& FileName, TPgSaveAsCompression& Rule,
                            const std::vector<const TPgFileFormatInfo*>& Types) {
  QString keepEach;
  const QStringList filters = SaveFilters(Types, keepEach);
  QString selected = keepEach;
  const QString name =
      QFileDialog::getSaveFileName(Parent, QObject::tr("Save As"), FileName, filters.join(QStringLiteral(";;")),
                                   &selected);
  if (name.isEmpty()) return false;
  FileName = name;
  Rule = selected.contains(QObject::tr("fax Group 4")) ? TPgSaveAsCompression::SelectedAsFax
         : selected.contains(QObject::tr("BigTIFF, beyond 4 GiB")) ? TPgSaveAsCompression::BigTIFF
                                                                  : TPgSaveAsCompression::KeepEach;
  return true;
}

TPgUnsavedAnswer TPgQtDialogs::AskUnsaved(QWidget* Parent, const QString& Document) {
  QMessageBox box(QMessageBox::Warning, QObject::tr("Pagrove"),
                  Document.isEmpty() ? QObject::tr("The document has unsaved changes.")
                                     : QObject::tr("%1 has unsaved changes.").arg(Document),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, Parent);
  box.setInformativeText(QObject::tr("Do you want to save them?"));
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save: return TPgUnsavedAnswer::Save;
    case QMessageBox::Discard: return TPgUnsavedAnswer::Discard;
    default: return TPgUnsavedAnswer::Cancel;
  }
}

bool TPgQtDialogs::AskResample(QWidget* Parent, TPgResampleRequest& Request) {
  TPgResampleDialog dialog(Request, Parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  Request = dialog.Request();
  return true;
}

void TPgQtDialogs::ShowError(QWidget* Parent, const QString& Text) {
  QMessageBox::critical(Parent, QObject::tr("Pagrove"), Text);
}

bool TPgQtDialogs::Confirm(QWidget* Parent, const QString& Text, const QString& Action) {
  QMessageBox box(QMessageBox::Warning, QObject::tr("Pagrove"), Text, QMessageBox::Cancel, Parent);
  QPushButton* go = box.addButton(Action, QMessageBox::AcceptRole);
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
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
    box->setRange(1, 65535);
    box->setSuffix(tr(" px"));
  }
  fWidth->setValue(Request.Width);
  fHeight->setValue(Request.Height);
  fKeepAspect->setChecked(Request.KeepAspect);
  for (const auto& [filter, name] : PgResampleFilters()) {
    fFilter->addItem(QString::fromStdString(name), int(filter));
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
  connect(fWidth, &QSpinBox::valueChanged, this, &TPgResampleDialog::ShowResult);
  connect(fHeight, &QSpinBox::valueChanged, this, &TPgResampleDialog::ShowResult);
  connect(fKeepAspect, &QCheckBox::toggled, this, &TPgResampleDialog::ShowResult);
  ShowResult();
}

TPgResampleRequest TPgResampleDialog::Request() const {
  TPgResampleRequest r = fRequest;
  r.Width = fWidth->value();
  r.Height = fHeight->value();
  r.KeepAspect = fKeepAspect->isChecked();
  r.Filter = TResampleFilter(fFilter->currentData().toInt());
  return r;
}

void TPgResampleDialog::ShowResult() {
  const TPgResampleRequest r = Request();
  int w = 0, h = 0;
  PgResampleSize(r.PageWidth, r.PageHeight, r.Width, r.Height, r.KeepAspect, w, h);
  fResult->setText(tr("%1 x %2 pixels").arg(w).arg(h));
}

}  // namespace pg
