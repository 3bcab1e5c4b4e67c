// Whole documents in and out of the editor: Add and Insert File with a page
// range, files dropped on the page list. Every page that comes in is a
// stored page of its file: a save copies it as it is stored (tags and raw
// strips as libtiff reads them in the source).
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QUndoStack>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/tiff/page_copy_util.h"

using namespace pg;
using namespace pgtest;

namespace {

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

}  // namespace
