// Parameter records of stored pages read in slot order: read ahead in
// batches that share one check of the file, they are the records a read of
// each page alone gives, and a file changed on disk before a batch fails
// every record of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../image/bitmap_test_util.h"
#include "../support/test_support.h"
#include "io/frame_list.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/tiff_page.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

// Every real TIFF of the test data, its records asked for in page order
// (the batched read): the records of an eager read of the file, and of each
// page read alone.
TEST(StoredParams, ReadInOrderGiveTheRecordsOfAnEagerRead) {
  int pages = 0;
  for (const auto& e : fs::directory_iterator(pgtest::TestData("tiff"))) {
    if (!e.is_regular_file() || e.file_size() > (2 << 20)) continue;
    const std::string file = e.path().string();
    TPgMultiIO lazy, eager;
    if (!lazy.LoadFromFile(file, ioTIFF)) continue;
    TPgFileStream f(file, TPgFileStream::Mode::Read);
    eager.LoadFromStream(f, ioTIFF);
    TPgCustomMultiBitmap& frames = *lazy.PgMBitmap();
    for (int i = 0; i < frames.Count(); ++i) {
      const TIOParams& inOrder = *frames.GetParams(i);
      if (i < eager.PgMBitmap()->Count()) {
        EXPECT_TRUE(inOrder.SameValues(*eager.PgMBitmap()->GetParams(i))) << file << " page " << i;
      }
      TIOParams alone;
      frames.StoredPage(i)->ReadParams(alone);
      EXPECT_TRUE(inOrder.SameValues(alone)) << file << " page " << i;
      EXPECT_EQ(inOrder.ImageIndex(), i);
      EXPECT_EQ(inOrder.Filename, file);
      ++pages;
    }
  }
  EXPECT_GT(pages, 150);
}

class StoredParamsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-params-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
    fFile = (fDir / "doc.tif").string();
    MakeFile();
  }
  void TearDown() override { fs::remove_all(fDir); }

  // kPages LZW pages, page i 64 + i pixels wide.
  void MakeFile() {
    fs::remove(fFile);
    TPgImageIO io;
    io.Params().TIFF_Compression = ioTIFF_LZW;
    for (int i = 0; i < kPages; ++i) {
      TPgBitmap& b = *io.Bitmap();
      b.Allocate(64 + i, 48, pg24RGB, 0);
      pgtest::FillPattern(b, uint32_t(i + 1));
      io.Params().SetImageIndex(i);
      if (i == 0) {
        io.SaveToFileTIFF(fFile);
      } else {
        io.InsertToFileTIFF(fFile);
      }
    }
  }

  static constexpr int kPages = 12;
  fs::path fDir;
  std::string fFile;
};

// A record asked for on its own reads that page alone; asked for in order,
// the pages after it come along.
TEST_F(StoredParamsFile, OnlyRecordsAskedForInOrderAreReadAhead) {
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(fFile, false));
  TIOMultiParams& list = mio.PgMBitmap()->ParamsList;
  EXPECT_EQ(list.Params(5)->Width(), 69);
  EXPECT_FALSE(list.HasParams(4));
  EXPECT_FALSE(list.HasParams(6));
  EXPECT_EQ(list.Params(6)->Width(), 70);
  EXPECT_TRUE(list.HasParams(7));
  EXPECT_EQ(list.Params(7)->Width(), 71);
  EXPECT_EQ(list.Params(7)->ImageIndex(), 7);
  EXPECT_FALSE(list.HasParams(0));
}

// The file changed after some records were read: the records read before
// keep their values, and every record of a later batch, read before the
// check that finds the change, holds nothing read from the file.
TEST_F(StoredParamsFile, ChangedSourceFailsEveryRecordOfTheBatch) {
  for (pgtest::TFileChange c : pgtest::kFileChanges) {
    MakeFile();
    TPgMultiIO mio;
    ASSERT_TRUE(mio.LoadFromFile(fFile, false));
    TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(frames.GetParams(i)->Width(), 64 + i);  // batches of 1 and 2
    ASSERT_TRUE(pgtest::ChangeFileOnDisk(fFile, c)) << int(c);
    const TIOParams& asked = *frames.GetParams(3);  // pages 3 .. 6 in one batch
    ASSERT_TRUE(frames.ParamsList.HasParams(6)) << int(c);
    for (int i = 3; i < 7; ++i) {
      const TIOParams& p = *frames.GetParams(i);
      EXPECT_EQ(p.Width(), 0) << int(c) << " page " << i;
      EXPECT_EQ(p.TIFF_Compression, TIOParams().TIFF_Compression) << int(c) << " page " << i;
      EXPECT_EQ(p.ImageIndex(), i);
      EXPECT_EQ(p.Filename, fFile);
    }
    EXPECT_EQ(asked.Width(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames.GetParams(i)->Width(), 64 + i) << int(c);
    TIOParams alone;
    std::string error;
    EXPECT_FALSE(frames.StoredPage(8)->ReadParams(alone, error)) << int(c);
    EXPECT_EQ(error, fFile + ": changed on disk since it was opened") << int(c);
    EXPECT_EQ(alone.Width(), 0) << int(c);
  }
}

}  // namespace
