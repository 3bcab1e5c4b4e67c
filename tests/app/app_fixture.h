// Shared by the window tests: dialogs answered from queues, a window on
// them in a temporary folder, small documents written by our own writer,
// and a page's contents to compare after undo and redo.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "io/imageio.h"

namespace pgtest {

/// Answers the window's questions from queues; an empty name queue cancels,
/// an empty answer queue cancels the unsaved-work question. Errors shown
/// are kept.
class TFakeDialogs : public pg::IPgDialogs {
 public:
  std::deque<QString> Names;
  std::deque<pg::TPgSaveAsCompression> Rules;
  std::deque<pg::TPgUnsavedAnswer> Answers;
  std::deque<pg::TPgResampleRequest> Resamples;
  QStringList Errors;
  int UnsavedQuestions = 0;
  pg::TPgResampleRequest LastResampleAsked;

  bool OpenFile(QWidget*, QString& FileName) override { return Next(FileName); }
  /// Add and Insert File take their file from Names and their pages from
  /// PageRanges (none: every page); the last title asked with.
  std::deque<QString> PageRanges;
  QString InsertTitle;
  bool InsertFile(QWidget*, const QString& Title, QString& FileName, QString& Range) override {
    InsertTitle = Title;
    Range.clear();
    if (!PageRanges.empty()) {
      Range = PageRanges.front();
      PageRanges.pop_front();
    }
    return Next(FileName);
  }
  /// The names of the types the last Save As offered.
  QStringList OfferedTypes;
  bool SaveFile(QWidget*, QString& FileName, pg::TPgSaveAsCompression& Rule,
                const std::vector<const pg::TPgFileFormatInfo*>& Types) override {
    OfferedTypes.clear();
    for (const pg::TPgFileFormatInfo* t : Types) OfferedTypes << QString::fromStdString(t->FullName);
    if (!Rules.empty()) {
      Rule = Rules.front();
      Rules.pop_front();
    }
    return Next(FileName);
  }
  /// Export Selected Pages takes its name from Names; the name and the
  /// types it was offered.
  QString ExportOffered;
  QStringList ExportTypes;
  bool ExportFile(QWidget*, QString& FileName, const std::vector<const pg::TPgFileFormatInfo*>& Types) override {
    ExportOffered = FileName;
    ExportTypes.clear();
    for (const pg::TPgFileFormatInfo* t : Types) ExportTypes << QString::fromStdString(t->FullName);
    return Next(FileName);
  }
  pg::TPgUnsavedAnswer AskUnsaved(QWidget*, const QString&) override {
    ++UnsavedQuestions;
    if (Answers.empty()) return pg::TPgUnsavedAnswer::Cancel;
    auto a = Answers.front();
    Answers.pop_front();
    return a;
  }
  bool AskResample(QWidget*, pg::TPgResampleRequest& Request) override {
    LastResampleAsked = Request;
    if (Resamples.empty()) return false;
    const pg::TPgResampleRequest r = Resamples.front();
    Resamples.pop_front();
    Request.Width = r.Width;
    Request.Height = r.Height;
    Request.KeepAspect = r.KeepAspect;
    Request.Filter = r.Filter;
    return true;
  }
  /// Page numbers for Go to Page (none cancels); the last count offered.
  std::deque<int> Pages;
  int PagesOffered = 0;
  bool AskPageNumber(QWidget*, int Count, int& Page) override {
    PagesOffered = Count;
    if (Pages.empty()) return false;
    Page = Pages.front();
    Pages.pop_front();
    return true;
  }
  /// Clean-up steps to answer with (none cancels); the last request asked.
  std::deque<pg::TPgCleanupSteps> Cleanups;
  pg::TPgCleanupRequest LastCleanupAsked;
  bool AskCleanup(QWidget*, pg::TPgCleanupRequest& Request) override {
    LastCleanupAsked = Request;
    if (Cleanups.empty()) return false;
    Request.Steps = Cleanups.front();
    Cleanups.pop_front();
    return true;
  }
  /// Print answers with a PDF printer writing PrintFile (empty: cancel) over
  /// PrintRange (From .. To for a page range); what the dialog was offered.
  QString PrintFile;
  QPrinter::PrintRange PrintRange = QPrinter::AllPages;
  int PrintFrom = 0, PrintTo = 0;
  int PrintPagesOffered = 0;
  bool PrintSelectionOffered = false;
  bool AskPrint(QWidget*, QPrinter& Printer, int Count, bool Selection) override {
    PrintPagesOffered = Count;
    PrintSelectionOffered = Selection;
    if (PrintFile.isEmpty()) return false;
    Printer.setOutputFormat(QPrinter::PdfFormat);
    Printer.setOutputFileName(PrintFile);
    Printer.setPrintRange(PrintRange);
    if (PrintFrom > 0) Printer.setFromTo(PrintFrom, PrintTo);
    return true;
  }
  /// The preview is made by Qt's preview widget (its sheet count kept);
  /// with PrintFile set, the preview's Print then prints to it.
  int PreviewSheets = -1;
  void PreviewPrint(QWidget*, QPrinter& Printer, const std::function<void(QPrinter&)>& Paint) override {
    QPrintPreviewWidget preview(&Printer);
    QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, [&Paint](QPrinter* P) { Paint(*P); });
    preview.updatePreview();
    PreviewSheets = preview.pageCount();
    if (PrintFile.isEmpty()) return;
    Printer.setOutputFormat(QPrinter::PdfFormat);
    Printer.setOutputFileName(PrintFile);
    Paint(Printer);
  }
  /// Passwords for encrypted files (none cancels); how often one was asked
  /// for, and whether the last question said the one before was wrong.
  std::deque<QString> Passwords;
  int PasswordQuestions = 0;
  bool LastPasswordWrong = false;
  bool AskPassword(QWidget*, const QString&, bool Wrong, QString& Password) override {
    ++PasswordQuestions;
    LastPasswordWrong = Wrong;
    if (Passwords.empty()) return false;
    Password = Passwords.front();
    Passwords.pop_front();
    return true;
  }
  void ShowError(QWidget*, const QString& Text) override { Errors << Text; }
  /// Questions asked through Confirm, answered from Confirms (no answer
  /// declines).
  QStringList Questions;
  std::deque<bool> Confirms;
  bool Confirm(QWidget*, const QString& Text, const QString&) override {
    Questions << Text;
    if (Confirms.empty()) return false;
    const bool yes = Confirms.front();
    Confirms.pop_front();
    return yes;
  }

 private:
  bool Next(QString& FileName) {
    if (Names.empty()) return false;
    FileName = Names.front();
    Names.pop_front();
    return true;
  }
};

/// One page's pixels and the parameters a save uses, for exact comparison.
struct TPageState {
  int Width = 0, Height = 0;
  int Format = 0;
  std::vector<unsigned char> Pixels;
  int Bits = 0, Samples = 0, Compression = 0, DpiX = 0, DpiY = 0;
  bool operator==(const TPageState&) const = default;
};
TPageState PageState(pg::TPgThumbList& Doc, int Index);
std::vector<TPageState> DocumentState(pg::TPgThumbList& Doc);

/// Writes a TIFF of the given pages (colour pages 64 x 48 LZW unless Bilevel
/// says 1 bit) with our own writer.
void WriteDocument(const std::string& Path, const std::vector<bool>& Bilevel, int Width = 64, int Height = 48);

/// Pages copies of one small fax page (G4), written by libtiff in one pass;
/// false (and nothing written) in builds without libtiff.
bool WriteFaxPages(const std::string& Path, int Pages);

/// Pages colour pages of Width x Height, 8-bit RGB, LZW, each a gradient of
/// its own, written by libtiff in one pass; false in builds without libtiff.
bool WriteColourPages(const std::string& Path, int Pages, int Width, int Height);

/// The resident size of this process in bytes (0 when it cannot be read).
int64_t ResidentBytes();

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  QString Path(const char* Name) const { return QString::fromStdString((fDir / Name).string()); }
  QString Panel(int I) const { return fForm->StatusPanel(I)->text(); }
  pg::TPgThumbList& Doc() { return fForm->Document(); }
  /// A three-page document (colour, black and white, colour) opened.
  QString OpenThreePages();
  void Open(const QString& File);

  std::filesystem::path fDir;
  TFakeDialogs* fDialogs = nullptr;
  std::unique_ptr<pg::TForm1> fForm;
};

}  // namespace pgtest
