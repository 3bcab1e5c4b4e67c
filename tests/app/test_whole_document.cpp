// Whole documents in and out of the editor: Add and Insert File with a page
// range, files dropped on the page list. Every page that comes in is a
// stored page of its file: a save copies it as it is stored (tags and raw
// strips as libtiff reads them in the source).
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSizeF>
#include <QStatusBar>
#include <QUndoStack>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dialogs.h"
#include "io/document_file.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tiff/page_copy_util.h"

using namespace pg;
using namespace pgtest;

namespace {

// Tools' messages are left out: their output is parsed.
std::string ToolOutput(const std::string& Command, int& Status) { return pgtest::Shell(Command, Status, false); }

// An image of a PDF as pdfimages lists it: its page, its pixels and bits,
// and its resolution as placed on the page.
struct TPdfImage {
  int Page = 0, Width = 0, Height = 0, Bits = 0;
  std::string Encoding;      // "image" (Flate or none), "jpeg", "ccitt", ...
  std::string Interpolated;  // "yes" or "no"
  double XPpi = 0, YPpi = 0;
};
std::vector<TPdfImage> PdfImages(const QString& Pdf) {
  int status = 0;
  std::istringstream in(ToolOutput("pdfimages -list '" + Pdf.toStdString() + "'", status));
  std::vector<TPdfImage> images;
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;  // the heading and its rule
    std::istringstream f(line);
    TPdfImage i;
    std::string num, type, color, comp, object, id;
    f >> i.Page >> num >> type >> i.Width >> i.Height >> color >> comp >> i.Bits >> i.Encoding >> i.Interpolated >>
        object >> id >> i.XPpi >> i.YPpi;
    if (f) images.push_back(i);
  }
  return images;
}

// The size in points of the sheets 1 .. Count as pdfinfo gives it.
std::vector<QSizeF> PdfSheets(const QString& Pdf, int Count) {
  int status = 0;
  std::istringstream in(
      ToolOutput("pdfinfo -f 1 -l " + std::to_string(Count) + " '" + Pdf.toStdString() + "'", status));
  std::vector<QSizeF> sheets;
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" size:");
    if (line.rfind("Page", 0) != 0 || at == std::string::npos) continue;
    std::istringstream f(line.substr(at + 6));
    double w = 0, h = 0;
    std::string x;
    f >> w >> x >> h;
    sheets.emplace_back(w, h);
  }
  return sheets;
}

// The /Rotate of pages 1 .. Count as pdfinfo gives it.
std::vector<int> PdfRotations(const QString& Pdf, int Count) {
  int status = 0;
  std::istringstream in(
      ToolOutput("pdfinfo -f 1 -l " + std::to_string(Count) + " '" + Pdf.toStdString() + "'", status));
  std::vector<int> turns;
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" rot:");
    if (line.rfind("Page", 0) == 0 && at != std::string::npos) turns.push_back(std::stoi(line.substr(at + 5)));
  }
  return turns;
}

class WholeDocumentTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
#ifndef PG_HAVE_LIBTIFF
    GTEST_SKIP() << "needs libtiff for the fixtures";
#endif
    FixtureOptions lzw;
    lzw.Pages = 5;
    lzw.Compression = 5;
    fA = Write("a.tif", WriteLibtiffFixture(lzw));
    FixtureOptions jpeg;
    jpeg.Pages = 3;
    jpeg.Compression = 7;
    jpeg.Mode = "wb";  // the other byte order
    fB = Write("b.tif", WriteLibtiffFixture(jpeg));
  }

  QString Write(const char* Name, const std::vector<uint8_t>& Bytes) {
    const QString path = Path(Name);
    FILE* f = std::fopen(path.toStdString().c_str(), "wb");
    std::fwrite(Bytes.data(), 1, Bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // Page Out of After is page In of Before as stored.
  static void ExpectCopied(const QString& Before, int In, const QString& After, int Out) {
    SCOPED_TRACE(QStringLiteral("page %1 from %2 page %3").arg(Out).arg(QFileInfo(Before).fileName()).arg(In).toStdString());
    ExpectSameDirectory(ReadLibtiffDirectory(Before.toStdString(), In), ReadLibtiffDirectory(After.toStdString(), Out));
  }

  QString fA, fB;
};

// Add takes a range (numbered as the list shows pages, from 1) after the
// selected page, Insert File a whole file before it, a drop on the list every
// page of the file; a save then copies each page as its file stores it.
TEST_F(WholeDocumentTest, AddInsertAndDropKeepEveryPageStored) {
  Open(fA);
  ASSERT_EQ(Doc().ImageCount(), 5);
  fDialogs->Names = {fB};
  fDialogs->PageRanges = {QStringLiteral("3,1")};
  fForm->Add1Click();
  fForm->WaitForJob();
  ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join('\n').toStdString();
  ASSERT_EQ(Doc().ImageCount(), 7);
  EXPECT_EQ(Doc().SelectedFrames(), (std::vector<int>{1, 2}));
  EXPECT_EQ(fForm->UndoStack().undoText(), "Add 2 pages");

  fForm->SelectFrames({4}, 4);
  fDialogs->Names = {fB};
  fForm->InsertFile1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->InsertTitle, "Insert File");
  ASSERT_EQ(Doc().ImageCount(), 10);
  EXPECT_EQ(Doc().SelectedFrames(), (std::vector<int>{4, 5, 6}));

  emit fForm->Model().FilesDropped({fB}, 10);
  fForm->WaitForJob();
  ASSERT_EQ(Doc().ImageCount(), 13);
  EXPECT_EQ(fForm->UndoStack().count(), 3);

  const QString out = Path("out.tif");
  fDialogs->Names = {out};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join('\n').toStdString();
  ASSERT_EQ(LibtiffPageCount(out.toStdString()), 13);
  const std::vector<std::pair<const QString*, int>> from = {{&fA, 0}, {&fB, 2}, {&fB, 0}, {&fA, 1}, {&fB, 0},
                                                            {&fB, 1}, {&fB, 2}, {&fA, 2}, {&fA, 3}, {&fA, 4},
                                                            {&fB, 0}, {&fB, 1}, {&fB, 2}};
  for (size_t i = 0; i < from.size(); ++i) ExpectCopied(*from[i].first, from[i].second, out, int(i));
}

// A range that does not fit the file is refused with the reason, in the
// page numbers the user wrote, and the document stays as it was.
TEST_F(WholeDocumentTest, ARangeMistakeIsShownAndChangesNothing) {
  Open(fA);
  const std::pair<const char*, const char*> cases[] = {
      {"4", "no page 4 (the document has 3 pages)"},
      {"0-2", "bad page range '0-2': '0-2' does not start with a page number from 1"},
      {"3-2", "bad page range '3-2': 3 is after 2"},
  };
  for (const auto& [range, reason] : cases) {
    SCOPED_TRACE(range);
    fDialogs->Errors.clear();
    fDialogs->Names = {fB};
    fDialogs->PageRanges = {QString::fromLatin1(range)};
    fForm->Add1Click();
    fForm->WaitForJob();
    ASSERT_EQ(fDialogs->Errors.size(), 1);
    EXPECT_EQ(fDialogs->Errors.front(), QStringLiteral("Cannot add %1: %2.").arg(fB, QString::fromLatin1(reason)));
    EXPECT_EQ(Doc().ImageCount(), 5);
    EXPECT_EQ(fForm->UndoStack().count(), 0);
  }
}

// The selected pages go to a new TIFF (unchanged pages as stored, a turned
// one as it now is) and to a PDF of the same pages; the document keeps its
// file, its pages and its unsaved state. A cancelled export writes nothing.
TEST_F(WholeDocumentTest, ExportSelectedPagesToTIFFAndPDF) {
  Open(fA);
  fForm->SelectFrames({4}, 4);
  fForm->Rotate1Click();
  fForm->WaitForJob();
  const auto before = DocumentState(Doc());
  fForm->SelectFrames({1, 3, 4}, 3);

  const QString tif = Path("pages.tif");
  fDialogs->Names = {tif};
  fForm->ExportSelected1Click();
  fForm->WaitForJob();
  ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join('\n').toStdString();
  EXPECT_EQ(fDialogs->ExportOffered, Path("a-pages.tif"));
  EXPECT_EQ(fDialogs->ExportTypes.size(), 2);
  ASSERT_EQ(LibtiffPageCount(tif.toStdString()), 3);
  ExpectCopied(fA, 1, tif, 0);
  ExpectCopied(fA, 3, tif, 1);
  {
    TPgThumbList exported;
    std::string reason;
    ASSERT_TRUE(PgOpenDocument(exported, tif.toStdString(), reason)) << reason;
    EXPECT_EQ(PageState(exported, 2), before[4]);
  }

  const QString pdf = Path("pages.pdf");
  fDialogs->Names = {pdf};
  fForm->ExportSelected1Click();
  fForm->WaitForJob();
  ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join('\n').toStdString();
  if (HaveTool("pdfimages") && HaveTool("pdfinfo")) {
    // Each page's strips are its images; the turned page keeps its stored
    // strips and is shown turned.
    const TPageState* want[] = {&before[1], &before[3], &before[4]};
    const std::vector<TPdfImage> images = PdfImages(pdf);
    const std::vector<int> turns = PdfRotations(pdf, 3);
    ASSERT_EQ(turns, (std::vector<int>{0, 0, 270}));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const bool turned = turns[size_t(i)] != 0;
      int rows = 0;
      for (const TPdfImage& image : images) {
        if (image.Page != i + 1) continue;
        EXPECT_EQ(image.Width, turned ? want[i]->Height : want[i]->Width);
        rows += image.Height;
      }
      EXPECT_EQ(rows, turned ? want[i]->Width : want[i]->Height);
    }
  }

  EXPECT_EQ(fForm->AFilename(), fA);
  EXPECT_EQ(Doc().Frames().Filename, fA.toStdString());
  EXPECT_TRUE(fForm->Modified());
  EXPECT_EQ(DocumentState(Doc()), before);

  // Held at its first progress and cancelled: no file.
  std::atomic<bool> resume{false};
  fForm->OnJobProgress = [&](int) {
    for (int i = 0; i < 500 && !resume; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  const QString cancelled = Path("cancelled.tif");
  fDialogs->Names = {cancelled};
  fForm->ExportSelected1Click();
  ASSERT_TRUE(fForm->Busy());
  fForm->CancelJob();
  resume = true;
  fForm->WaitForJob();
  fForm->OnJobProgress = nullptr;
  EXPECT_FALSE(std::filesystem::exists(cancelled.toStdString()));
  EXPECT_TRUE(fDialogs->Errors.isEmpty());
}

// Print to a PDF printer: one sheet a page, each page's image as its pixels
// are (a black-and-white page one bit a pixel, not interpolated; no JPEG
// coding) placed at
// the page's resolution, a page larger than the sheet shrunk with its aspect
// kept, the sheet turned to the page's shape; the range and the selection
// choose the pages, and the preview shows the same sheets.
TEST_F(WholeDocumentTest, PrintGivesOneSheetAPageAtItsPhysicalSize) {
  if (!HaveTool("pdfimages") || !HaveTool("pdfinfo")) GTEST_SKIP() << "needs pdfimages and pdfinfo";
  // 200 x 100 dpi: 0.32 x 0.48 in, 3 x 0.48 in, 20 x 2 in.
  WriteDocument(Path("small.tif").toStdString(), {false, true}, 64, 48);
  WriteDocument(Path("wide.tif").toStdString(), {true}, 600, 48);
  WriteDocument(Path("big.tif").toStdString(), {false}, 4000, 200);
  Open(Path("small.tif"));
  for (const char* name : {"wide.tif", "big.tif"}) {
    fForm->SelectFrames({Doc().ImageCount() - 1}, Doc().ImageCount() - 1);
    fDialogs->Names = {Path(name)};
    fForm->Add1Click();
    fForm->WaitForJob();
  }
  ASSERT_EQ(Doc().ImageCount(), 4);
  const int widths[] = {64, 64, 600, 4000}, heights[] = {48, 48, 48, 200}, bits[] = {8, 1, 1, 8};

  struct TCase {
    const char* Name;
    QPrinter::PrintRange Range;
    int From, To;
    std::vector<int> Selected, Pages;
  };
  const TCase cases[] = {
      {"all", QPrinter::AllPages, 0, 0, {0}, {0, 1, 2, 3}},
      {"range", QPrinter::PageRange, 2, 3, {0}, {1, 2}},
      {"selection", QPrinter::Selection, 0, 0, {0, 3}, {0, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fForm->SelectFrames(c.Selected, c.Selected.front());
    const QString pdf = Path(c.Name) + ".pdf";
    fDialogs->PrintFile = pdf;
    fDialogs->PrintRange = c.Range;
    fDialogs->PrintFrom = c.From;
    fDialogs->PrintTo = c.To;
    fForm->Print1Click();
    fForm->WaitForJob();
    ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join('\n').toStdString();
    EXPECT_EQ(fDialogs->PrintPagesOffered, 4);
    const int n = int(c.Pages.size());
    const std::vector<QSizeF> sheets = PdfSheets(pdf, n + 1);
    const std::vector<TPdfImage> images = PdfImages(pdf);
    ASSERT_EQ(int(sheets.size()), n);
    ASSERT_EQ(int(images.size()), n);
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE(k);
      const int p = c.Pages[size_t(k)];
      const TPdfImage& image = images[size_t(k)];
      EXPECT_EQ(image.Page, k + 1);
      EXPECT_EQ(image.Width, widths[p]);
      EXPECT_EQ(image.Height, heights[p]);
      EXPECT_EQ(image.Bits, bits[p]);
      EXPECT_EQ(image.Encoding, "image");  // not coded again as JPEG
      if (bits[p] == 1) {
        EXPECT_EQ(image.Interpolated, "no");
      }
      // Landscape for the wide pages.
      EXPECT_EQ(sheets[size_t(k)].width() > sheets[size_t(k)].height(), p >= 2);
      if (p < 3) {
        EXPECT_NEAR(image.XPpi, 200, 1);
        EXPECT_NEAR(image.YPpi, 100, 1);
      } else {
        EXPECT_GT(image.XPpi, 200);
        EXPECT_NEAR(image.XPpi / image.YPpi, 2, 0.05);
      }
    }
  }

  // The preview shows the document's sheets; its Print prints them as a job.
  fForm->SelectFrames({0}, 0);
  const QString fromPreview = Path("preview.pdf");
  fDialogs->PrintFile = fromPreview;
  fDialogs->PrintRange = QPrinter::AllPages;
  fDialogs->PrintFrom = fDialogs->PrintTo = 0;
  fForm->PrintPreview1Click();
  EXPECT_EQ(fDialogs->PreviewSheets, 4);
  fForm->WaitForJob();
  EXPECT_EQ(PdfImages(fromPreview).size(), 4u);

  // Cancelled while the first sheet is out.
  std::atomic<bool> resume{false};
  fForm->OnJobProgress = [&](int) {
    for (int i = 0; i < 500 && !resume; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  fDialogs->PrintFile = Path("cancelled.pdf");
  fForm->Print1Click();
  ASSERT_TRUE(fForm->Busy());
  fForm->CancelJob();
  resume = true;
  fForm->WaitForJob();
  fForm->OnJobProgress = nullptr;
  EXPECT_EQ(fForm->statusBar()->currentMessage(), "Print cancelled.");
  EXPECT_TRUE(fDialogs->Errors.isEmpty());
}

// Save As PDF, and as PDF/A through its own type in the list: every page
// goes in, the file passes qpdf's check and carries the XMP; the archival one
// says PDF/A-2b, has its sRGB output intent and no LZW (the pages' LZW
// stored with Flate), and stays archival through the next Save.
TEST_F(WholeDocumentTest, SaveAsPdfAndPdfA) {
  for (const char* tool : {"qpdf", "pdfinfo"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Open(fA);
  const auto check = [&](const QString& Pdf, bool Archival) {
    SCOPED_TRACE(Pdf.toStdString());
    ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join('\n').toStdString();
    int status = 0;
    const std::string qpdf = ToolOutput("qpdf --check '" + Pdf.toStdString() + "'", status);
    EXPECT_EQ(status, 0) << qpdf;
    EXPECT_NE(ToolOutput("pdfinfo '" + Pdf.toStdString() + "'", status).find("Pages:           5\n"), std::string::npos);
    const std::string xmp = ToolOutput("pdfinfo -meta '" + Pdf.toStdString() + "'", status);
    EXPECT_NE(xmp.find("<x:xmpmeta"), std::string::npos);
    EXPECT_EQ(xmp.find("<pdfaid:part>2</pdfaid:part>") != std::string::npos, Archival) << xmp;
    const std::vector<unsigned char> bytes = ReadFileBytes(Pdf.toStdString());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("/LZWDecode") == std::string::npos, Archival);
  };
  const QString pdf = Path("doc.pdf"), archive = Path("archive.pdf");
  fDialogs->Names = {pdf};
  fDialogs->Rules = {TPgSaveAsCompression::KeepEach};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  check(pdf, false);
  fDialogs->Names = {archive};
  fDialogs->Rules = {TPgSaveAsCompression::PdfA};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  check(archive, true);
  EXPECT_EQ(fForm->AFilename(), archive);
  fForm->SelectFrames({0}, 0);
  fForm->Rotate1Click();
  fForm->WaitForJob();
  fForm->Save1Click();
  fForm->WaitForJob();
  check(archive, true);
}

// The Save As types: PDF once more as PDF/A-2b, TIFF never.
TEST(SaveFiltersTest, PdfIsOfferedAsPdfAToo) {
  QString selected;
  const QStringList filters = PgSaveFilters(FileFormatsWriting(3), QStringLiteral("/d/NAME.pdf"), selected);
  const QStringList archival = filters.filter(QStringLiteral("PDF/A-2b, for archiving"));
  ASSERT_EQ(archival.size(), 1) << filters.join('\n').toStdString();
  EXPECT_TRUE(archival[0].startsWith(QStringLiteral("Adobe PDF"))) << archival[0].toStdString();
  EXPECT_TRUE(archival[0].contains(QStringLiteral("(*.pdf"))) << archival[0].toStdString();
  EXPECT_TRUE(selected.startsWith(QStringLiteral("Adobe PDF - keep"))) << selected.toStdString();
}

}  // namespace
