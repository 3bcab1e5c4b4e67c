// The window's document commands with answered dialogs: Open of a
// multi-page TIFF, Add, Delete, Rotate, Resample, Save As with a fax page
// for the selected black-and-white frame, and Save.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <deque>
#include <filesystem>

#include "app/imageview.h"
#include "app/mainwindow.h"
#include "io/imageio.h"
#include "io/multiio.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

// Answers the dialogs from a queue of names; an empty queue cancels.
class TFakeDialogs : public IPgFileDialogs {
 public:
  std::deque<QString> Answers;
  bool OpenFile(QWidget*, QString& FileName) override { return Next(FileName); }
  bool SaveFile(QWidget*, QString& FileName) override { return Next(FileName); }

 private:
  bool Next(QString& FileName) {
    if (Answers.empty()) return false;
    FileName = Answers.front();
    Answers.pop_front();
    return true;
  }
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-commands-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
    auto dialogs = std::make_unique<TFakeDialogs>();
    fDialogs = dialogs.get();
    fForm = std::make_unique<TForm1>(nullptr, std::move(dialogs));
    fForm->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    fForm.reset();
    fs::remove_all(fDir);
  }
  QString Path(const char* Name) const { return QString::fromStdString((fDir / Name).string()); }
  QString Panel(int I) const { return fForm->StatusPanel(I)->text(); }
  TPgThumbView& List() { return *fForm->ThumbList(); }

  // Pages: colour, black and white, colour (LZW).
  QString MakeDocument() {
    std::string p = Path("doc.tif").toStdString();
    TPgImageIO io;
    for (int i = 0; i < 3; ++i) {
      TPgBitmap& b = *io.Bitmap();
      if (i == 1) {
        b.Allocate(64, 48, pg1g, 1);
        io.Params().BitsPerSample = 1;
        io.Params().SamplesPerPixel = 1;
      } else {
        b.Allocate(64, 48, pg24RGB, double(0x204060 + i));
        io.Params().BitsPerSample = 8;
        io.Params().SamplesPerPixel = 3;
      }
      io.Params().TIFF_Compression = ioTIFF_LZW;
      io.Params().SetImageIndex(i);
      if (i == 0) io.SaveToFileTIFF(p);
      else io.InsertToFileTIFF(p);
    }
    return QString::fromStdString(p);
  }

  fs::path fDir;
  TFakeDialogs* fDialogs = nullptr;
  std::unique_ptr<TForm1> fForm;
};

TIOTIFFCompression PageCompression(const QString& File, int Page) {
  TPgImageIO io;
  io.Params().SetImageIndex(Page);
  io.LoadFromFileTIFF(File.toStdString());
  return io.Params().TIFF_Compression;
}

}  // namespace

TEST_F(CommandsTest, OpenShowsTheFirstFrameAndTheTexts) {
  QString doc = MakeDocument();
  fDialogs->Answers = {doc};
  fForm->Open1Click();
  EXPECT_EQ(fForm->windowTitle(), "Pagrove- " + doc);
  EXPECT_EQ(List().ImageCount(), 3);
  EXPECT_EQ(List().SelectedImage(), 0);
  EXPECT_EQ(Panel(2), "Selected: 1");
  EXPECT_EQ(Panel(3), "Frames: 3");
  EXPECT_EQ(Panel(1), "doc.tif");
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 64);
  List().grab();
  EXPECT_EQ(List().ImageBottomText(2), "Frame 3");

  // A missing file or a cancelled dialog changes nothing.
  fDialogs->Answers = {Path("missing.tif")};
  fForm->Open1Click();
  fForm->Open1Click();
  EXPECT_EQ(List().ImageCount(), 3);
}

TEST_F(CommandsTest, EditingCommandsAndSaveAsWithAFaxPage) {
  QString doc = MakeDocument();
  fDialogs->Answers = {doc};
  fForm->Open1Click();

  // Add: the first page of a file becomes a new, selected last frame.
  fDialogs->Answers = {doc};
  fForm->Add1Click();
  EXPECT_EQ(List().ImageCount(), 4);
  EXPECT_EQ(List().SelectedImage(), 3);
  EXPECT_EQ(Panel(3), "Frames: 4");
  // Delete with the last frame selected: the new last frame is selected.
  fForm->Delete1Click();
  EXPECT_EQ(List().ImageCount(), 3);
  EXPECT_EQ(List().SelectedImage(), 2);
  EXPECT_EQ(Panel(2), "Selected: 3");

  // Rotate turns the selected frame in the store.
  fForm->Rotate1Click();
  TPgBitmap turned;
  List().CopyToPgBitmap(2, turned);
  EXPECT_EQ(turned.Width(), 48);
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 48);

  // Resample: the frame takes the view's image at 2048 x 1536.
  List().SetSelectedImage(0);
  fForm->ShowSelectedFrame();
  fForm->Resample1Click();
  TPgBitmap big;
  List().CopyToPgBitmap(0, big);
  EXPECT_EQ(big.Width(), 2048);
  EXPECT_EQ(big.Height(), 1536);

  // Save As with the black-and-white frame selected: that page is fax G4,
  // the others keep LZW; the caption names the new file.
  List().SetSelectedImage(1);
  QString copy = Path("copy.tif");
  fDialogs->Answers = {copy};
  fForm->SaveAs1Click();
  EXPECT_EQ(fForm->windowTitle(), "Pagrove- " + copy);
  EXPECT_EQ(PageCompression(copy, 0), ioTIFF_LZW);
  EXPECT_EQ(PageCompression(copy, 1), ioTIFF_G4FAX);
  EXPECT_EQ(PageCompression(copy, 2), ioTIFF_LZW);

  // Save writes the document back to the same name.
  auto before = fs::last_write_time(copy.toStdString());
  List().SetSelectedImage(2);
  fForm->Rotate1Click();
  fForm->Save1Click();
  EXPECT_GE(fs::last_write_time(copy.toStdString()), before);
  TPgImageIO check;
  check.Params().SetImageIndex(2);
  ASSERT_EQ(check.LoadFromFileTIFF(copy.toStdString()), 3);
  EXPECT_EQ(check.Bitmap()->Width(), 64);  // turned twice
}
