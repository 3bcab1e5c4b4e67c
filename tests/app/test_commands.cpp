// The window's document commands with answered dialogs: Open, Add, Delete,
// Rotate, Resample, Save As with a fax page for the selected black-and-white
// frame and Save; failures shown and harmless; unsaved work asked about.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QUndoStack>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>

#include "app/imageview.h"
#include "io/multiio.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tiff/container_fixture.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_file_writer.h"

using namespace pg;
using namespace pgtest;
namespace fs = std::filesystem;

namespace {

TIOTIFFCompression PageCompression(const QString& File, int Page) {
  TPgImageIO io;
  io.Params().SetImageIndex(Page);
  io.LoadFromFileTIFF(File.toStdString());
  return io.Params().TIFF_Compression;
}

int PageCount(const QString& File) {
  TPgImageIO io;
  return io.LoadFromFileTIFF(File.toStdString());
}

using CommandsTest = WindowTest;

}  // namespace

TEST_F(CommandsTest, OpenShowsTheFirstFrameAndTheTexts) {
  QString doc = OpenThreePages();
  EXPECT_EQ(fForm->windowTitle(), "Pagrove- " + doc + "[*]");
  EXPECT_FALSE(fForm->isWindowModified());
  EXPECT_EQ(Doc().ImageCount(), 3);
  EXPECT_EQ(Doc().SelectedImage(), 0);
  EXPECT_EQ(Panel(2), "Selected: 1");
  EXPECT_EQ(Panel(3), "Frames: 3");
  EXPECT_EQ(Panel(1), "doc.tif");
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 64);
  EXPECT_EQ(fForm->Model().index(2).data().toString(), "Frame 3");
  // Viewing pages does not make the document modified.
  fForm->SelectFrames({2}, 2);
  EXPECT_FALSE(fForm->Modified());

  // A cancelled dialog changes nothing.
  fForm->Open1Click();
  EXPECT_EQ(Doc().ImageCount(), 3);
  EXPECT_TRUE(fDialogs->Errors.isEmpty());
}

struct BadFileCase {
  const char* Name;
  const char* Reason;  // part of the message
  std::string (*Make)(const fs::path& Dir);
};
void PrintTo(const BadFileCase& C, std::ostream* Os) { *Os << C.Name; }

class FailedOpenTest : public WindowTest, public ::testing::WithParamInterface<BadFileCase> {};

// The previous document, its caption and the bad file on disk all stay as
// they were; the message names the file and the reason.
TEST_P(FailedOpenTest, KeepsThePreviousDocumentAndTheFile) {
  const QString doc = OpenThreePages();
  const QString caption = fForm->windowTitle();
  const std::string bad = GetParam().Make(fDir);
  const auto before = ReadFileBytes(bad);
  Open(QString::fromStdString(bad));
  ASSERT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_TRUE(fDialogs->Errors[0].contains(QString::fromStdString(bad))) << fDialogs->Errors[0].toStdString();
  EXPECT_TRUE(fDialogs->Errors[0].contains(GetParam().Reason)) << fDialogs->Errors[0].toStdString();
  EXPECT_EQ(fForm->windowTitle(), caption);
  EXPECT_EQ(fForm->AFilename(), doc);
  EXPECT_EQ(Doc().ImageCount(), 3);
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 64);
  // Save still goes to the document's own file; the bad one is untouched.
  fForm->Save1Click();
  fForm->WaitForJob();
  EXPECT_EQ(ReadFileBytes(bad), before);
  EXPECT_EQ(PageCount(doc), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailedOpenTest,
    ::testing::Values(
        BadFileCase{"text_named_tif", "not an image file",
                    [](const fs::path& D) {
                      std::ofstream((D / "notes.tif").string()) << "meeting notes, not an image\n";
                      return (D / "notes.tif").string();
                    }},
        BadFileCase{"truncated_tiff", "damaged",
                    [](const fs::path& D) {
                      const std::string p = (D / "cut.tif").string();
                      WriteDocument(p, {false, false});
                      fs::resize_file(p, 40);
                      return p;
                    }},
        BadFileCase{"missing", "no such file", [](const fs::path& D) { return (D / "missing.tif").string(); }},
        BadFileCase{"empty", "empty", [](const fs::path& D) {
                      std::ofstream((D / "empty.tif").string());
                      return (D / "empty.tif").string();
                    }}));

struct BadTargetCase {
  const char* Name;
  std::string (*Target)(const fs::path& Dir);
};
void PrintTo(const BadTargetCase& C, std::ostream* Os) { *Os << C.Name; }

class FailedSaveTest : public WindowTest, public ::testing::WithParamInterface<BadTargetCase> {};

// The message names the file; the name, the caption and the modified mark
// stay, and the next Save still goes to the document's own file.
TEST_P(FailedSaveTest, KeepsTheNameAndTheCaption) {
  const QString doc = OpenThreePages();
  fForm->Rotate1Click();
  fForm->WaitForJob();
  const QString caption = fForm->windowTitle();
  const QString target = QString::fromStdString(GetParam().Target(fDir));
  if (QString(GetParam().Name) == "read_only_folder" && ::geteuid() == 0)
    GTEST_SKIP() << "the administrator writes in read-only folders";
  fDialogs->Names = {target};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  ASSERT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_TRUE(fDialogs->Errors[0].contains(target)) << fDialogs->Errors[0].toStdString();
  EXPECT_EQ(fForm->windowTitle(), caption);
  EXPECT_EQ(fForm->AFilename(), doc);
  EXPECT_TRUE(fForm->Modified());
  EXPECT_FALSE(fs::exists(target.toStdString()));
  fForm->Save1Click();
  fForm->WaitForJob();
  EXPECT_FALSE(fForm->Modified());
  EXPECT_EQ(fDialogs->Errors.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FailedSaveTest,
    ::testing::Values(
        BadTargetCase{"missing_folder", [](const fs::path& D) { return (D / "gone" / "copy.tif").string(); }},
        // Not writable even for the administrator: the write itself fails.
        BadTargetCase{"system_folder", [](const fs::path&) { return std::string("/proc/pagrove-copy.tif"); }},
        BadTargetCase{"read_only_folder", [](const fs::path& D) {
                        fs::create_directories(D / "locked");
                        fs::permissions(D / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                        return (D / "locked" / "copy.tif").string();
                      }}));

TEST_F(CommandsTest, SaveIsRefusedWithoutPages) {
  const QString doc = OpenThreePages();
  const auto before = ReadFileBytes(doc.toStdString());
  fForm->SelectFrames({0, 1, 2}, 2);
  fForm->Delete1Click();
  ASSERT_EQ(Doc().ImageCount(), 0);
  EXPECT_FALSE(fForm->findChild<QAction*>("ActionSave")->isEnabled());
  fForm->Save1Click();
  fForm->WaitForJob();
  ASSERT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_TRUE(fDialogs->Errors[0].contains("no page"));
  EXPECT_EQ(ReadFileBytes(doc.toStdString()), before);
}

TEST_F(CommandsTest, EditingCommandsAndSaveAsWithAFaxPage) {
  QString doc = OpenThreePages();

  // Add: the first page of a file goes in after the selected page.
  fDialogs->Names = {doc};
  fDialogs->PageRanges = {QStringLiteral("1")};
  fForm->Add1Click();
  fForm->WaitForJob();
  EXPECT_EQ(Doc().ImageCount(), 4);
  EXPECT_EQ(Doc().SelectedImage(), 1);
  EXPECT_EQ(Panel(3), "Frames: 4");
  EXPECT_TRUE(fForm->isWindowModified());
  // Delete with the last frame selected: the new last frame is selected.
  fForm->SelectFrames({3}, 3);
  fForm->Delete1Click();
  EXPECT_EQ(Doc().ImageCount(), 3);
  EXPECT_EQ(Doc().SelectedImage(), 2);
  EXPECT_EQ(Panel(2), "Selected: 3");

  // Rotate turns the selected frame, and its resolution with it.
  fForm->Rotate1Click();
  fForm->WaitForJob();
  EXPECT_EQ(PageState(Doc(), 2).Width, 48);
  EXPECT_EQ(PageState(Doc(), 2).DpiX, 100);
  fForm->WaitForPage();
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 48);

  // Resample with the dialog's answer; the printed size stays.
  fForm->SelectFrames({0}, 0);
  fDialogs->Resamples = {TPgResampleRequest{0, 0, 128, 96, false, rfNone}};
  fForm->Resample1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->LastResampleAsked.Width, 2048);
  EXPECT_EQ(fDialogs->LastResampleAsked.Height, 1536);
  EXPECT_EQ(fDialogs->LastResampleAsked.PageWidth, 64);
  TPageState big = PageState(Doc(), 0);
  EXPECT_EQ(big.Width, 128);
  EXPECT_EQ(big.Height, 96);
  EXPECT_EQ(big.DpiX, 400);
  EXPECT_EQ(big.DpiY, 200);

  // Save As with the black-and-white frame (the added page went in at 1)
  // selected and the fax rule: that page is fax G4, the others keep LZW;
  // the caption names the new file.
  fForm->SelectFrames({2}, 2);
  QString copy = Path("copy.tif");
  fDialogs->Names = {copy};
  fDialogs->Rules = {TPgSaveAsCompression::SelectedAsFax};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fForm->windowTitle(), "Pagrove- " + copy + "[*]");
  EXPECT_FALSE(fForm->isWindowModified());
  EXPECT_EQ(PageCompression(copy, 0), ioTIFF_LZW);
  EXPECT_EQ(PageCompression(copy, 1), ioTIFF_LZW);
  EXPECT_EQ(PageCompression(copy, 2), ioTIFF_G4FAX);

  // The default rule keeps every page's compression.
  fDialogs->Names = {Path("kept.tif")};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  EXPECT_EQ(PageCompression(Path("kept.tif"), 1), ioTIFF_LZW);
  EXPECT_EQ(PageCompression(Path("kept.tif"), 2), ioTIFF_G4FAX);  // frame 2's record asks for it since

  // Save writes the document back to its name.
  fForm->SelectFrames({2}, 2);
  fForm->Rotate1Click();
  fForm->WaitForJob();
  fForm->Save1Click();
  fForm->WaitForJob();
  TPgImageIO check;
  check.Params().SetImageIndex(2);
  ASSERT_EQ(check.LoadFromFileTIFF(Path("kept.tif").toStdString()), 3);
  EXPECT_EQ(check.Bitmap()->Width(), 64);  // turned twice
  EXPECT_EQ(check.Params().TIFF_Compression, ioTIFF_G4FAX);
}

// Save As's BigTIFF choice writes a BigTIFF with every page as it was
// (stored pages copied), and the document's later saves stay BigTIFF.
TEST_F(CommandsTest, SaveAsBigTIFFWritesABigTIFF) {
  OpenThreePages();
  const auto isBig = [](const QString& File) {
    const std::vector<unsigned char> b = ReadFileBytes(File.toStdString());
    return b.size() > 8 && b[2] == 43;
  };
  const QString big = Path("big.tif");
  fDialogs->Names = {big};
  fDialogs->Rules = {TPgSaveAsCompression::BigTIFF};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  EXPECT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join("; ").toStdString();
  EXPECT_TRUE(isBig(big));
  EXPECT_EQ(PageCompression(big, 1), ioTIFF_LZW);
  fForm->SelectFrames({0}, 0);
  fForm->Rotate1Click();
  fForm->WaitForJob();
  fForm->Save1Click();
  fForm->WaitForJob();
  EXPECT_TRUE(isBig(big));
  TPgImageIO check;
  ASSERT_EQ(check.LoadFromFileTIFF(big.toStdString()), 3);
}

TEST_F(CommandsTest, DepthCommandsStoreTheirDepth) {
  const QString doc = OpenThreePages();
  struct Step {
    void (TForm1::*Command)();
    int Bits, Samples;
  };
  const Step steps[] = {{&TForm1::N8Bit1Click, 8, 1}, {&TForm1::N4Bit1Click, 4, 1}, {&TForm1::N24Bit1Click, 8, 3}};
  for (const Step& s : steps) {
    fForm->SelectFrames({0}, 0);
    (fForm.get()->*s.Command)();
    fForm->WaitForJob();
    const QString out = Path("depth.tif");
    fDialogs->Names = {out};
    fForm->SaveAs1Click();
    fForm->WaitForJob();
    TPgImageIO io;
    ASSERT_EQ(io.LoadFromFileTIFF(out.toStdString()), 3);
    EXPECT_EQ(io.Params().BitsPerSample, s.Bits);
    EXPECT_EQ(io.Params().SamplesPerPixel, s.Samples);
  }
  fForm->SelectFrames({0, 2}, 2);
  fForm->N1Bit1Click(pgDithering);
  fForm->WaitForJob();
  EXPECT_EQ(PageState(Doc(), 0).Format, int(pg1g));
  EXPECT_EQ(PageState(Doc(), 2).Format, int(pg1g));
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().PixelFormat(), pg1g);
}

// A page saved without samples of its source says so beside "Saved", and
// the message stays until the next one.
TEST_F(CommandsTest, ASaveThatDropsSamplesSaysWhich) {
  const QString doc = Path("five.tif");
  pgtest::WriteFiveSamplePage(doc.toStdString());
  Open(doc);
  ASSERT_EQ(Doc().ImageCount(), 1);
  fForm->Rotate1Click();
  fForm->WaitForJob();
  fForm->Save1Click();
  fForm->WaitForJob();
  ASSERT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join("\n").toStdString();
  EXPECT_EQ(fForm->findChild<QStatusBar*>("StatusBar1")->currentMessage(),
            "Saved " + doc +
                "; page 0: 4 extra samples of the stored page not kept (an image holds its colour and one alpha "
                "sample).");
}

struct AnswerCase {
  TPgUnsavedAnswer Answer;
  bool Closed;
  bool Saved;
};
void PrintTo(const AnswerCase& C, std::ostream* Os) { *Os << int(C.Answer); }

class ClosePromptTest : public WindowTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ClosePromptTest, AnswersDecide) {
  const QString doc = OpenThreePages();
  fForm->Rotate1Click();
  fForm->WaitForJob();
  fDialogs->Answers = {GetParam().Answer};
  fForm->close();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->UnsavedQuestions, 1);
  EXPECT_EQ(!fForm->isVisible(), GetParam().Closed);
  TPgImageIO io;
  io.LoadFromFileTIFF(doc.toStdString());
  EXPECT_EQ(io.Bitmap()->Width(), GetParam().Saved ? 48 : 64);
  EXPECT_EQ(fForm->Modified(), !GetParam().Saved);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClosePromptTest,
                         ::testing::Values(AnswerCase{TPgUnsavedAnswer::Save, true, true},
                                           AnswerCase{TPgUnsavedAnswer::Discard, true, false},
                                           AnswerCase{TPgUnsavedAnswer::Cancel, false, false}));

TEST_F(CommandsTest, EveryWayOutAsksAboutUnsavedWork) {
  const QString doc = OpenThreePages();
  // Unmodified: nothing is asked.
  fForm->findChild<QAbstractButton*>("Close2")->click();
  EXPECT_EQ(fDialogs->UnsavedQuestions, 0);
  EXPECT_FALSE(fForm->isVisible());
  fForm->show();
  fForm->Delete1Click();
  for (const char* button : {"Close1", "Close2"}) fForm->findChild<QAbstractButton*>(button)->click();
  EXPECT_EQ(fDialogs->UnsavedQuestions, 2);
  EXPECT_TRUE(fForm->isVisible());
  // Open asks too; Cancel keeps the edited document.
  fDialogs->Names = {doc};
  fForm->Open1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->UnsavedQuestions, 3);
  EXPECT_EQ(Doc().ImageCount(), 2);
  // Discard opens the file again.
  fDialogs->Answers = {TPgUnsavedAnswer::Discard};
  fDialogs->Names = {doc};
  fForm->Open1Click();
  fForm->WaitForJob();
  EXPECT_EQ(Doc().ImageCount(), 3);
  EXPECT_FALSE(fForm->Modified());
}

TEST_F(CommandsTest, ProgressAndCancelDuringALongOpen) {
  const QString first = OpenThreePages();
  const QString big = Path("big.tif");
  if (!WriteFaxPages(big.toStdString(), 5000)) WriteDocument(big.toStdString(), std::vector<bool>(400, false), 256, 256);
  QProgressBar* bar = fForm->ProgressBar();
  // The work waits at its first progress past 0 until the window has shown
  // it and the user has cancelled (or a few seconds have passed).
  std::atomic<bool> cancelled{false};
  fForm->OnJobProgress = [&](int Percent) {
    if (Percent <= 0 || Percent >= 100) return;
    for (int i = 0; i < 500 && !cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  std::vector<int> seen;
  QObject::connect(bar, &QProgressBar::valueChanged, fForm.get(), [&](int V) {
    seen.push_back(V);
    if (V > 0 && V < 100 && !cancelled) {
      fForm->CancelJob();
      cancelled = true;
    }
  });
  fDialogs->Names = {big};
  fForm->Open1Click();
  ASSERT_TRUE(fForm->Busy());
  EXPECT_TRUE(bar->isVisible());
  // Commands that change the document wait.
  EXPECT_FALSE(fForm->findChild<QAction*>("ActionOpen")->isEnabled());
  EXPECT_FALSE(fForm->findChild<QAction*>("Rotate2")->isEnabled());
  fForm->WaitForJob();
  // Progress came while the pages were being read.
  const auto shown = std::find_if(seen.begin(), seen.end(), [](int V) { return V > 0; });
  ASSERT_NE(shown, seen.end());
  EXPECT_LT(*shown, 100);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(fDialogs->Errors.isEmpty());
  EXPECT_EQ(fForm->AFilename(), first);
  EXPECT_EQ(Doc().ImageCount(), 3);
  EXPECT_TRUE(fForm->findChild<QAction*>("ActionOpen")->isEnabled());
}

// Save on a document the file already holds writes nothing and says so; the
// status bar's message of one document does not stay when another opens.
TEST_F(CommandsTest, SaveOfAnUnchangedDocumentWritesNothing) {
  const QString doc = OpenThreePages();
  struct stat before {};
  ASSERT_EQ(::stat(doc.toLocal8Bit().constData(), &before), 0);
  fForm->Save1Click();
  fForm->WaitForJob();
  struct stat after {};
  ASSERT_EQ(::stat(doc.toLocal8Bit().constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // a save renames a new file over it
  EXPECT_TRUE(fForm->statusBar()->currentMessage().contains("No changes")) << fForm->statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(fDialogs->Errors.empty());

  fForm->Rotate1Click();
  fForm->WaitForJob();
  fForm->Save1Click();
  fForm->WaitForJob();
  ASSERT_TRUE(fForm->statusBar()->currentMessage().startsWith("Saved"));
  const QString other = Path("other.tif");
  WriteDocument(other.toStdString(), {true});
  Open(other);
  EXPECT_EQ(fForm->AFilename(), other);
  EXPECT_TRUE(fForm->statusBar()->currentMessage().isEmpty()) << fForm->statusBar()->currentMessage().toStdString();
}
