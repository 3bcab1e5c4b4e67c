// What the window says and does when a document's file is not what it
// seems: a save cancelled while its file is already replacing the old one
// (it is saved, and says so), and a file whose chain of pages breaks (the
// question before it opens, the incomplete mark, the question before a
// save over it).
#include <gtest/gtest.h>

#include <QStatusBar>
#include <QUndoStack>
#include <atomic>
#include <filesystem>

#include "base/safesave.h"
#include "io/multiio.h"
#include "io/registry.h"
#include "tests/app/app_fixture.h"
#include "tests/support/broken_chain.h"
#include "tests/support/test_support.h"
#include "tiff/directory_index.h"

using namespace pg;
using namespace pgtest;

namespace {

int PagesOf(const QString& File) {
  TPgFileStream f(File.toStdString(), TPgFileStream::Mode::Read);
  TPgTiffDirectoryIndex index;
  return f.IsOpen() && index.Build(f) && !index.Break() ? index.PageCount() : -1;
}

QString Message(TForm1& Form) { return Form.findChild<QStatusBar*>()->currentMessage(); }

using DocumentFaultsTest = WindowTest;

// Esc while the saved file is being renamed over the old one: the save goes
// on, the document is saved (no "*"), and the message says that the cancel
// came too late, not that the file is unchanged.
TEST_F(DocumentFaultsTest, ASaveCancelledDuringItsRenameIsSavedAndSaysSo) {
  const QString doc = OpenThreePages();
  fForm->Delete1Click();
  ASSERT_TRUE(fForm->Modified());
  bool cancelAsked = false;
  PgSetSafeSaveRenameHook([&] {
    // On the saving thread, between the commit and the rename: the user
    // presses Esc in the window and the window handles it.
    QMetaObject::invokeMethod(
        fForm.get(),
        [&] {
          cancelAsked = true;
          fForm->CancelJob();
        },
        Qt::BlockingQueuedConnection);
  });
  fForm->Save1Click();
  fForm->WaitForJob();
  PgSetSafeSaveRenameHook(nullptr);
  ASSERT_TRUE(cancelAsked);
  EXPECT_EQ(PagesOf(doc), 2);
  EXPECT_FALSE(fForm->Modified());
  EXPECT_FALSE(fForm->isWindowModified());
  EXPECT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join("\n").toStdString();
  EXPECT_TRUE(Message(*fForm).contains("could no longer be cancelled")) << Message(*fForm).toStdString();
  EXPECT_FALSE(Message(*fForm).contains("unchanged"));
}

// A cancel before the commit still cancels: the file stays as it was.
TEST_F(DocumentFaultsTest, ASaveCancelledBeforeItsCommitLeavesTheFile) {
  const QString doc = OpenThreePages();
  fForm->Delete1Click();
  std::atomic<bool> cancelled{false};
  fForm->OnJobProgress = [&](int) {
    if (!cancelled.exchange(true))
      QMetaObject::invokeMethod(fForm.get(), [&] { fForm->CancelJob(); }, Qt::BlockingQueuedConnection);
  };
  fForm->Save1Click();
  fForm->WaitForJob();
  EXPECT_EQ(PagesOf(doc), 3);
  EXPECT_TRUE(fForm->Modified());
  EXPECT_TRUE(Message(*fForm).contains("cancelled; the file is unchanged")) << Message(*fForm).toStdString();
}

// A file cut off after 4 of its 6 pages: the window asks before it opens
// it, declining keeps the document that was open, taking it opens the 4
// pages marked incomplete, and a save over the file asks first.
TEST_F(DocumentFaultsTest, AFileWhoseChainBreaksOpensOnlyWhenAskedAndAsksBeforeASaveOverIt) {
  const QString first = OpenThreePages();
  const QString cut = Path("cut.tif");
  ASSERT_TRUE(WriteBrokenChain(cut.toStdString(), 6, 4, TChainCut::InsideDir));

  Open(cut);  // no answer: declined
  ASSERT_EQ(fDialogs->Questions.size(), 1);
  EXPECT_TRUE(fDialogs->Questions[0].contains("breaks after 4 pages")) << fDialogs->Questions[0].toStdString();
  EXPECT_EQ(fForm->AFilename(), first);
  EXPECT_EQ(Doc().ImageCount(), 3);

  fDialogs->Confirms = {true};
  Open(cut);
  ASSERT_EQ(fDialogs->Questions.size(), 2);
  EXPECT_EQ(fForm->AFilename(), cut);
  EXPECT_EQ(Doc().ImageCount(), 4);
  EXPECT_TRUE(fDialogs->Errors.isEmpty());
  EXPECT_TRUE(fForm->windowTitle().contains("(incomplete)")) << fForm->windowTitle().toStdString();

  // Save over the cut file: asked, declined, the file as it was.
  const auto cutBytes = ReadFileBytes(cut.toStdString());
  fForm->Rotate1Click();
  fForm->WaitForJob();
  fForm->Save1Click();
  fForm->WaitForJob();
  ASSERT_EQ(fDialogs->Questions.size(), 3);
  EXPECT_TRUE(fDialogs->Questions[2].contains("Save anyway")) << fDialogs->Questions[2].toStdString();
  EXPECT_EQ(ReadFileBytes(cut.toStdString()), cutBytes);

  // Save As elsewhere asks nothing; the document's file then is whole.
  const QString whole = Path("whole.tif");
  fDialogs->Names = {whole};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->Questions.size(), 3);
  EXPECT_EQ(PagesOf(whole), 4);
  EXPECT_FALSE(fForm->windowTitle().contains("(incomplete)"));

  // Back over the cut file, taken: it now holds the 4 pages, and the mark goes.
  fDialogs->Names = {cut};
  fDialogs->Confirms = {true};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->Questions.size(), 4);
  EXPECT_EQ(PagesOf(cut), 4);
  EXPECT_TRUE(Doc().Frames().IncompleteFile.empty());
  fForm->Rotate1Click();
  fForm->WaitForJob();
  fForm->Save1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->Questions.size(), 4);
}

}  // namespace

namespace {

// Save As offers the types that can hold the document (TIFF and PDF; BMP
// for one page), and a name of a type that cannot be written is refused with its
// reason, the document's name and the files as they were.
TEST_F(DocumentFaultsTest, SaveAsOffersTheTypesThatHoldTheDocumentAndRefusesTheOthers) {
  const QString doc = OpenThreePages();
  const QString pdf = Path("doc.gif");
  fDialogs->Names = {pdf};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->OfferedTypes, (QStringList{"TIFF Image", "Adobe PDF"}));
  ASSERT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_TRUE(fDialogs->Errors[0].contains("this system does not write GIF Image files"))
      << fDialogs->Errors[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(pdf.toStdString()));
  EXPECT_EQ(fForm->AFilename(), doc);

  fForm->SelectFrames({0, 1}, 0);
  fForm->Delete1Click();
  ASSERT_EQ(Doc().ImageCount(), 1);
  const QString bmp = Path("page.bmp");
  fDialogs->Names = {bmp};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->OfferedTypes, (QStringList{"TIFF Image", "Windows Bitmap", "Adobe PDF"}));
  EXPECT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_EQ(DetectFileType(bmp.toStdString()), ioBMP);
  EXPECT_EQ(fForm->AFilename(), bmp);
  EXPECT_FALSE(fForm->Modified());
}

}  // namespace
