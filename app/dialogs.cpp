#include "app/dialogs.h"

#include <QFileDialog>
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

// The filters follow the file-type registry: every readable type for opening,
// the types with a multi-page writer for saving.
QString RegistryFilter(bool ForSave) {
  QStringList filters, all;
  for (const auto& entry : TPgFileFormatRegistry::Instance().Entries()) {
    const bool usable = ForSave ? MultiPageWritable(entry->FileType) : bool(entry->ReadFunction);
    if (usable && !entry->ExtensionList().empty()) filters << EntryFilter(*entry, all);
  }
  if (!ForSave && !all.isEmpty()) {
    filters.prepend(QStringLiteral("All images (") + all.join(u' ') + u')');
    // First, and so the default: the types this editor reads itself.
    QStringList own;
    for (TIOFileType t : {ioTIFF, ioBMP})
      if (const TPgFileFormatInfo* e = FileFormatInfoByType(t)) {
        EntryFilter(*e, own);
      }
    if (!own.isEmpty()) filters.prepend(QStringLiteral("TIFF and BMP documents (") + own.join(u' ') + u')');
  }
  filters << QStringLiteral("All files (*)");
  return filters.join(QStringLiteral(";;"));
}

}  // namespace

bool TPgQtFileDialogs::OpenFile(QWidget* Parent, QString& FileName) {
  const QString name = QFileDialog::getOpenFileName(Parent, QString(), FileName, RegistryFilter(false));
  if (name.isEmpty()) return false;
  FileName = name;
  return true;
}

bool TPgQtFileDialogs::SaveFile(QWidget* Parent, QString& FileName) {
  const QString name = QFileDialog::getSaveFileName(Parent, QString(), FileName, RegistryFilter(true));
  if (name.isEmpty()) return false;
  FileName = name;
  return true;
}

}  // namespace pg
