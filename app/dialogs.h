// The questions the window asks (file names, unsaved work, resample size)
// and the errors it shows, behind one interface so that tests can answer
// them; TPgQtDialogs asks with Qt's dialogs.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "app/cleanupdialog.h"
#include "image/pgtypes.h"
#include "io/page_commands.h"
#include "io/registry.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QPrinter;
class QSpinBox;
class QWidget;

namespace pg {

/// The answer to "save the changes?".
enum class TPgUnsavedAnswer { Save, Discard, Cancel };

/// What the resample dialog asks for; Width and Height are the box the page
/// is fitted in when KeepAspect is on.
struct TPgResampleRequest {
  int PageWidth = 0, PageHeight = 0;  ///< the selected page, for the preview of the result
  int Width = 2048, Height = 1536;
  bool KeepAspect = true;
  TResampleFilter Filter = rfFastLinear;
};

class IPgDialogs {
 public:
  virtual ~IPgDialogs() = default;
  /// Asks for a file to open; false when the user cancels.
  virtual bool OpenFile(QWidget* Parent, QString& FileName) = 0;
  /// Asks for a file whose pages go into the document (Title names the
  /// command, "Add", "Insert File") and which of them: Pages a range as the
  /// page list numbers pages, from 1 ("1-5,9,12-"), empty for every page;
  /// false when the user cancels.
  virtual bool InsertFile(QWidget* Parent, const QString& Title, QString& FileName, QString& Pages) = 0;
  /// Asks for a name to save under, of one of Types (the file types that
  /// can hold the document, io/registry.h FileFormatsWriting), and how the
  /// pages are compressed; false when the user cancels.
  virtual bool SaveFile(QWidget* Parent, QString& FileName, TPgSaveAsCompression& Rule,
                        const std::vector<const TPgFileFormatInfo*>& Types) = 0;
  /// Asks for the name of a new file the selected pages go to, of one of
  /// Types (TIFF, PDF); false when the user cancels.
  virtual bool ExportFile(QWidget* Parent, QString& FileName, const std::vector<const TPgFileFormatInfo*>& Types) = 0;
  /// Save, discard or keep the unsaved changes of Document.
  virtual TPgUnsavedAnswer AskUnsaved(QWidget* Parent, const QString& Document) = 0;
  /// Asks for the resample size; false when the user cancels.
  virtual bool AskResample(QWidget* Parent, TPgResampleRequest& Request) = 0;
  /// Asks for a page number 1 .. Count, Page the one offered first; false
  /// when the user cancels.
  virtual bool AskPageNumber(QWidget* Parent, int Count, int& Page) = 0;
  /// Asks which clean-up steps to apply (TPgCleanupDialog); false when the
  /// user cancels.
  virtual bool AskCleanup(QWidget* Parent, TPgCleanupRequest& Request) = 0;
  /// The printer dialog for a document of Pages pages (Selection: pages are
  /// selected in the list): Printer set up as the user chose (printer or
  /// file, range or selection, paper); false when the user cancels.
  virtual bool AskPrint(QWidget* Parent, QPrinter& Printer, int Pages, bool Selection) = 0;
  /// The print preview of Printer: Paint draws the sheets on the printer it
  /// is given, for the preview (on the preview's engine) and, when the user
  /// prints from the preview, on Printer itself.
  virtual void PreviewPrint(QWidget* Parent, QPrinter& Printer, const std::function<void(QPrinter&)>& Paint) = 0;
  /// Asks for the password of the encrypted file FileName (Wrong: the last
  /// one given was not it); false when the user cancels.
  virtual bool AskPassword(QWidget* Parent, const QString& FileName, bool Wrong, QString& Password) = 0;
  /// Shows an error (a failed open or save).
  virtual void ShowError(QWidget* Parent, const QString& Text) = 0;
  /// Asks whether to go on with something that needs a decision (Text says
  /// what and why, Action names the step, "Open", "Save"); false when the
  /// user declines.
  virtual bool Confirm(QWidget* Parent, const QString& Text, const QString& Action) = 0;
};

/// The Save As dialog's types for Types (a multi-page type two or three
/// times: each page's compression kept, the selected page as fax Group 4,
/// TIFF as BigTIFF, PDF as PDF/A-2b); each lists FileName's own extension first, as FileName writes
/// it, and Selected is the filter of FileName's type (else the first), so
/// that the name the dialog suggests is the file's own.
QStringList PgSaveFilters(const std::vector<const TPgFileFormatInfo*>& Types, const QString& FileName,
                          QString& Selected);

/// The Save As dialog TPgQtDialogs shows: FileName suggested with its own
/// type chosen (PgSaveFilters), wide enough for the longest type's text.
std::unique_ptr<QFileDialog> PgSaveDialog(QWidget* Parent, const QString& FileName,
                                          const std::vector<const TPgFileFormatInfo*>& Types);

/// The dialog of the Resample command.
class TPgResampleDialog : public QDialog {
  Q_OBJECT

 public:
  TPgResampleDialog(const TPgResampleRequest& Request, QWidget* Parent = nullptr);
  /// The request as the dialog's fields now give it.
  TPgResampleRequest Request() const;

 private:
  void ShowResult();

  TPgResampleRequest fRequest;
  QSpinBox* fWidth;
  QSpinBox* fHeight;
  QCheckBox* fKeepAspect;
  QComboBox* fFilter;
  QLabel* fResult;
};

/// Qt's file dialogs (filters from the file-type registry), message boxes,
/// TPgResampleDialog and TPgCleanupDialog.
class TPgQtDialogs : public IPgDialogs {
 public:
  bool OpenFile(QWidget* Parent, QString& FileName) override;
  bool InsertFile(QWidget* Parent, const QString& Title, QString& FileName, QString& Pages) override;
  bool SaveFile(QWidget* Parent, QString& FileName, TPgSaveAsCompression& Rule,
                const std::vector<const TPgFileFormatInfo*>& Types) override;
  bool ExportFile(QWidget* Parent, QString& FileName, const std::vector<const TPgFileFormatInfo*>& Types) override;
  TPgUnsavedAnswer AskUnsaved(QWidget* Parent, const QString& Document) override;
  bool AskResample(QWidget* Parent, TPgResampleRequest& Request) override;
  bool AskPageNumber(QWidget* Parent, int Count, int& Page) override;
  bool AskCleanup(QWidget* Parent, TPgCleanupRequest& Request) override;
  bool AskPrint(QWidget* Parent, QPrinter& Printer, int Pages, bool Selection) override;
  void PreviewPrint(QWidget* Parent, QPrinter& Printer, const std::function<void(QPrinter&)>& Paint) override;
  bool AskPassword(QWidget* Parent, const QString& FileName, bool Wrong, QString& Password) override;
  void ShowError(QWidget* Parent, const QString& Text) override;
  bool Confirm(QWidget* Parent, const QString& Text, const QString& Action) override;
};

}  // namespace pg
