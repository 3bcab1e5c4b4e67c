// The frame list, the thumbnail list's frame operations and multi-page
// input/output: insertion, parameters taken over from the frame before,
// shared bitmaps, deletion and the selection, processing the selected
// frame, TIFF documents loaded and saved page by page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "io/frame_list.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/registry.h"
#include "io/thumblist.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

// A 9 x 7 colour page whose blue channel tells it apart.
void Paint(TPgBitmap& B, int Tag, int W = 9, int H = 7) {
  B.Allocate(W, H, pg24RGB, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) B.SetPixels_pg24RGB(x, y, TRGB{uint8_t(Tag), uint8_t(x * 20), uint8_t(y * 30)});
}

int TagOf(const TPgBitmap& B) { return B.Pixels_pg24RGB(0, 0).b; }

class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-frames-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const std::string& Name) const { return (fDir / Name).string(); }

  // A TIFF of LZW pages tagged 10, 20, 30, ...
  std::string MakeTiff(const std::string& Name, int Pages) {
    std::string p = Path(Name);
    TPgImageIO io;
    io.Params().TIFF_Compression = ioTIFF_LZW;
    for (int i = 0; i < Pages; ++i) {
      Paint(*io.Bitmap(), 10 * (i + 1));
      if (i == 0) {
        io.SaveToFileTIFF(p);
      } else {
        io.Params().SetImageIndex(i);
        io.InsertToFileTIFF(p);
      }
    }
    return p;
  }

  // The tags of every page of a TIFF as read by our reader: the page count,
  // each page's compression and tag.
  static std::vector<std::pair<TIOTIFFCompression, int>> Pages(const std::string& File) {
    std::vector<std::pair<TIOTIFFCompression, int>> out;
    TPgImageIO io;
    int count = io.LoadFromFileTIFF(File);
    for (int i = 0; i < count; ++i) {
      io.Params().SetImageIndex(i);
      io.LoadFromFileTIFF(File);
      out.push_back({io.Params().TIFF_Compression,
                     io.Bitmap()->PixelFormat() == pg1g ? -1 : TagOf(*io.Bitmap())});
    }
    return out;
  }

  // Sets the Compression value of page Page of a little-endian classic TIFF.
  static void PatchCompression(const std::string& File, int Page, uint16_t Value) {
    std::fstream f(File, std::ios::in | std::ios::out | std::ios::binary);
    auto u32 = [&](std::streamoff at) {
      uint8_t b[4];
      f.seekg(at);
      f.read(reinterpret_cast<char*>(b), 4);
      return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    };
    auto u16 = [&](std::streamoff at) { return uint16_t(u32(at) & 0xFFFF); };
    uint32_t ifd = u32(4);
    for (int p = 0; p < Page; ++p) ifd = u32(ifd + 2 + 12 * u16(ifd));
    for (int i = 0, n = u16(ifd); i < n; ++i) {
      std::streamoff e = ifd + 2 + 12 * i;
      if (u16(e) == 259) {
        uint8_t v[2] = {uint8_t(Value), uint8_t(Value >> 8)};
        f.seekp(e + 8);
        f.write(reinterpret_cast<char*>(v), 2);
      }
    }
  }

  fs::path fDir;
};

}  // namespace

// ---- the frame list ------------------------------------------------------------

TEST_F(FramesTest, InsertPastTheEndAppendsAndParamsFollowThePreviousFrame) {
  TPgMultiBitmap list;
  for (int i = 0; i < 3; ++i) list.AppendImage();
  list.InsertImage(5);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_TRUE(list.Modified());
  list.GetParams(1)->TIFF_Compression = ioTIFF_G4FAX;
  TIOParams* p2 = list.GetParams(2);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(p2->TIFF_Compression, ioTIFF_G4FAX);
  EXPECT_EQ(p2->FileType, ioUnknown);
  EXPECT_EQ(list.GetParams(4), nullptr);
  EXPECT_EQ(list.GetImageInfo(-1), nullptr);
}

TEST_F(FramesTest, SharedBitmapsAndStoredImages) {
  TPgMultiBitmap list;
  list.AppendImage();
  TPgBitmap page;
  Paint(page, 40);
  list.SetImage(0, &page);
  list.GetParams(0)->TIFF_Compression = ioTIFF_LZW;
  TPgBitmap* a = list.GetTPgBitmap(0);
  TPgBitmap* b = list.GetTPgBitmap(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Params().TIFF_Compression, ioTIFF_LZW);  // a copy of the frame's record
  a->SetPixels_pg24RGB(0, 0, TRGB{41, 0, 0});
  list.ReleaseBitmap(0, false);
  list.SetModified(false);
  list.ReleaseBitmap(0, true);
  EXPECT_TRUE(list.Modified());
  EXPECT_FALSE(list.Store().ImageIsHeld(list.GetImageInfo(0)->image));
  TPgBitmap copy;
  list.CopyToPgBitmap(0, copy);
  EXPECT_EQ(TagOf(copy), 41);

  // Another size: the image and its recorded size change, the record stays.
  TPgBitmap wide;
  Paint(wide, 50, 20, 3);
  list.SetImage(0, &wide);
  EXPECT_EQ(list.GetImageInfo(0)->ImageOriginalWidth, 20);
  EXPECT_EQ(list.GetParams(0)->TIFF_Compression, ioTIFF_LZW);
  list.AppendImage();
  EXPECT_THROW(list.CopyToPgBitmap(1, copy), EPgException);
  EXPECT_THROW(list.CopyToPgBitmap(7, copy), EPgException);
  EXPECT_THROW(list.ReleaseBitmap(7, true), EPgException);
  EXPECT_EQ(list.GetTPgBitmap(1), nullptr);
}

// ---- deletion and the selection --------------------------------------------------

struct TDeleteCase {
  const char* Name;
  int Frames;
  std::vector<int> Select;  // in selection order; the last is the selected frame
  std::vector<int> Remaining;
  int Selected;  // index afterwards
};

class DeleteSelected : public ::testing::TestWithParam<TDeleteCase> {};

TEST_P(DeleteSelected, SelectionMovesAsFramesGo) {
  const TDeleteCase& c = GetParam();
  TPgThumbList view;
  for (int i = 0; i < c.Frames; ++i) {
    int idx = view.AppendImage();
    TPgBitmap b;
    Paint(b, i);
    view.SetImage(idx, &b);
  }
  view.SetSelectedImage(-1);
  for (int s : c.Select) view.SetMultiSelected(s, true);
  view.DeleteSelectedImages();
  ASSERT_EQ(view.ImageCount(), int(c.Remaining.size()));
  for (int i = 0; i < view.ImageCount(); ++i) {
    TPgBitmap b;
    view.CopyToPgBitmap(i, b);
    EXPECT_EQ(TagOf(b), c.Remaining[size_t(i)]) << i;
  }
  EXPECT_EQ(view.SelectedImage(), c.Selected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteSelected,
    ::testing::Values(TDeleteCase{"Middle", 5, {2}, {0, 1, 3, 4}, 2}, TDeleteCase{"Last", 5, {4}, {0, 1, 2, 3}, 3},
                      TDeleteCase{"Only", 1, {0}, {}, -1},
                      TDeleteCase{"TwoOfFive", 5, {1, 3}, {0, 2, 4}, 2}),
    [](const auto& param_info) { return std::string(param_info.param.Name); });

TEST_F(FramesTest, FramesFromFilesAndTheProcessor) {
  std::string tiff = MakeTiff("three.tif", 3);
  TPgThumbList view;
  int i = view.AppendImage();
  EXPECT_EQ(view.SelectedImage(), i);
  ASSERT_TRUE(view.SetImageFromFile(i, tiff, 0, ioUnknown));
  TIOParams* p = view.Frames().GetParams(i);
  EXPECT_EQ(p->FileType, ioTIFF);
  EXPECT_EQ(p->TIFF_Compression, ioTIFF_LZW);
  EXPECT_EQ(view.Frames().GetImageInfo(i)->ImageOriginalWidth, 9);
  EXPECT_EQ(view.Frames().GetImageInfo(i)->Filename, tiff);

  // An unreadable file leaves a placeholder and says so.
  std::string junk = Path("junk.tif");
  std::ofstream(junk) << "not an image";
  int j = view.AppendImage();
  EXPECT_FALSE(view.SetImageFromFile(j, junk, 0, ioUnknown));
  EXPECT_EQ(view.Frames().GetImageInfo(j)->SourceType, pgstDefaultIcon);
  EXPECT_TRUE(view.Frames().HasImage(j));
  EXPECT_FALSE(view.SetImageFromFile(9, tiff, 0, ioUnknown));

  // Rotating the selected frame, then selecting another: the store holds
  // the turned pixels.
  view.SetSelectedImage(0);
  view.Proc().Rotate(90, pgrFast, -1);
  view.SetSelectedImage(1);
  TPgBitmap turned;
  view.CopyToPgBitmap(0, turned);
  EXPECT_EQ(turned.Width(), 7);
  EXPECT_EQ(turned.Height(), 9);
  EXPECT_EQ(view.Frames().GetParams(0)->TIFF_Compression, ioTIFF_LZW);
}

// ---- multi-page documents ------------------------------------------------------------

TEST_F(FramesTest, OpenInsertsPagesInOrderAtTheInsertionPoint) {
  std::string tiff = MakeTiff("three.tif", 3);
  TPgThumbList view;
  TPgMultiIO& mio = view.MIO();
  EXPECT_EQ(&view.MIO(), &mio);
  ASSERT_TRUE(mio.LoadFromFile(tiff, false));
  ASSERT_EQ(view.ImageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    TIOParams* p = mio.Params(i);
    EXPECT_EQ(p->ImageIndex(), i);
    EXPECT_EQ(p->FileType, ioTIFF);
    EXPECT_EQ(p->Filename, tiff);
  }
  EXPECT_FALSE(view.Frames().Modified());
  EXPECT_EQ(view.SelectedImage(), 2);
  EXPECT_EQ(mio.LastFilename, tiff);

  // With frame 1 of 4 selected the pages go in at 2, 3, 4.
  TPgThumbList four;
  for (int k = 0; k < 4; ++k) {
    TPgBitmap b;
    Paint(b, 100 + k);
    four.SetImage(four.AppendImage(), &b);
  }
  four.SetSelectedImage(1);
  ASSERT_TRUE(four.MIO().LoadFromFile(tiff, ioUnknown));
  std::vector<int> tags;
  for (int k = 0; k < four.ImageCount(); ++k) {
    TPgBitmap b;
    four.CopyToPgBitmap(k, b);
    tags.push_back(TagOf(b));
  }
  EXPECT_EQ(tags, (std::vector<int>{100, 101, 10, 20, 30, 102, 103}));
}

TEST_F(FramesTest, MalformedPageEndsAStreamLoadUnlessAllowed) {
  std::string tiff = MakeTiff("bad.tif", 3);
  PatchCompression(tiff, 1, 9999);
  for (bool allow : {false, true}) {
    TPgMultiIO mio;
    mio.AllowMalformedPages = allow;
    TPgFileStream f(tiff, TPgFileStream::Mode::Read);
    EXPECT_EQ(mio.LoadFromStream(f, ioTIFF), allow);
    EXPECT_EQ(mio.Aborting(), !allow);
    EXPECT_EQ(mio.PgMBitmap()->Count(), allow ? 3 : 1);
  }
}

// A file load decodes a page only when its pixels are needed: the document
// keeps every page, and the malformed one fails when it is decoded.
TEST_F(FramesTest, MalformedPageOfAFileFailsWhenDecoded) {
  std::string tiff = MakeTiff("bad.tif", 3);
  PatchCompression(tiff, 1, 9999);
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(tiff, false));
  EXPECT_EQ(mio.PgMBitmap()->Filename, tiff);
  ASSERT_EQ(mio.PgMBitmap()->Count(), 3);
  TPgBitmap page;
  EXPECT_TRUE(mio.PgMBitmap()->CopyToPgBitmap(2, page));
  EXPECT_EQ(TagOf(page), 30);
  EXPECT_FALSE(mio.PgMBitmap()->CopyToPgBitmap(1, page));
  EXPECT_NE(mio.PgMBitmap()->LastError().find("page 1"), std::string::npos) << mio.PgMBitmap()->LastError();
}

TEST_F(FramesTest, ExtensionDecidesUnlessContentIsAsked) {
  // A bitmap named .tif: the TIFF loader fails on it.
  TPgImageIO bmp;
  Paint(*bmp.Bitmap(), 60);
  bmp.SaveToFile(Path("real.bmp"));
  fs::copy_file(Path("real.bmp"), Path("scan.tif"));
  TPgMultiIO mio;
  EXPECT_FALSE(mio.LoadFromFile(Path("scan.tif"), false));
  EXPECT_EQ(mio.PgMBitmap()->Count(), 0);
  EXPECT_TRUE(mio.LoadFromFile(Path("scan.tif"), true));
  ASSERT_EQ(mio.PgMBitmap()->Count(), 1);
  EXPECT_EQ(mio.Params(0)->FileType, ioBMP);
  EXPECT_FALSE(mio.LoadFromFile("", false));
  EXPECT_TRUE(mio.Aborting());
}

TEST_F(FramesTest, SaveChoosesTheTypeAndWritesEachPageWithItsOwnRecord) {
  // An empty list: an empty file.
  TPgMultiIO empty;
  empty.SaveToFile(Path("out.tif"), false);
  ASSERT_TRUE(fs::exists(Path("out.tif")));
  EXPECT_EQ(fs::file_size(Path("out.tif")), 0u);

  std::string in = MakeTiff("in.tif", 3);
  TPgThumbList view;
  TPgMultiIO& mio = view.MIO();
  ASSERT_TRUE(mio.LoadFromFile(in, false));
  // No multi-page writer for BMP: nothing written.
  mio.SaveToFile(Path("out.bmp"), false);
  EXPECT_TRUE(mio.Aborting());
  EXPECT_FALSE(fs::exists(Path("out.bmp")));

  // Frame 1 becomes a black-and-white page asking for fax coding.
  TPgBitmap bw;
  bw.Allocate(16, 8, pg1g, 1);
  view.SetImage(1, &bw);
  mio.Params(1)->TIFF_Compression = ioTIFF_G4FAX;
  mio.Params(1)->BitsPerSample = 1;
  mio.Params(1)->SamplesPerPixel = 1;
  // No extension: the type of the file last loaded.
  mio.SaveToFile(Path("noext"), false);
  EXPECT_FALSE(mio.Aborting());
  auto pages = Pages(Path("noext"));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], (std::pair{ioTIFF_LZW, 10}));
  EXPECT_EQ(pages[1], (std::pair{ioTIFF_G4FAX, -1}));
  EXPECT_EQ(pages[2], (std::pair{ioTIFF_LZW, 30}));
  EXPECT_EQ(view.Frames().Filename, Path("noext"));

  // Saving back over the file that was opened.
  mio.SaveToFile(in, false);
  EXPECT_EQ(Pages(in).size(), 3u);

  // The selected frames only, in the order they were selected.
  view.SetSelectedImage(-1);
  view.SetMultiSelected(2, true);
  view.SetMultiSelected(0, true);
  mio.SaveToFile(Path("sel.tif"), true);
  auto sel = Pages(Path("sel.tif"));
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[0].second, 30);
  EXPECT_EQ(sel[1].second, 10);
}
