// The rules of the page commands the editor and pagrove-cli edit share, the
// frame moves undo relies on, and saving a document with its failure reasons.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include "image/bilevel.h"
#include "io/document_file.h"
#include "io/imageio.h"
#include "io/page_cleanup.h"
#include "io/page_commands.h"
#include "io/registry.h"
#include "ops/rotate.h"
#include "tests/support/test_support.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

// Checks pages built in memory: a call changes a bitmap together with its TIOParams, and the test
// then compares pixels, size, resolution and storage fields with worked-out values. Stripes paints
// the test pictures in most of the tests, and the two case tables feed the parameterised tests for
// target size and depth. The depth and save tests go through a real TIFF in the temp folder, named
// after the process id so that parallel runs do not collide, and remove it at the end. The frame
// test follows four frames of different width through take, put, move and exchange.
struct SizeCase {
  int W, H, BoxW, BoxH;
  bool Keep;
  int NewW, NewH;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase; without it a failing case is printed as raw bytes.
void PrintTo(const SizeCase& C, std::ostream* Os) {
  *Os << C.W << "x" << C.H << " in " << C.BoxW << "x" << C.BoxH << (C.Keep ? " keep" : "");
}
class ResampleSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Paints in 24-bit colour first and converts last, so that pages of different formats start from
// the same picture. Red steps by 7 per column and green by 11 per row, which tells columns and
// rows apart; the values wrap at 256, so column 39 has red 273 - 256 = 17.
TPgBitmap Stripes(TPgPixelFormat Format, int W, int H) {
  TPgBitmap b;
  b.Allocate(W, H, pg24RGB, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) b.SetPixels(x, y, TRGB{uint8_t(x * 7), uint8_t(y * 11), uint8_t((x + y) * 3)});
  if (Format != pg24RGB) b.SetPixelFormat(Format);
  return b;
}

}  // namespace

TEST_P(ResampleSizeTest, FitsTheBox) {
  const SizeCase& c = GetParam();
  int w = 0, h = 0;
  PgResampleSize(c.W, c.H, c.BoxW, c.BoxH, c.Keep, w, h);
  EXPECT_EQ(w, c.NewW);
  EXPECT_EQ(h, c.NewH);
}

// With Keep the smaller of the two scales wins: 2480x3508 gives min(0.826, 0.438), so the width
// becomes 2480 * 0.43786 = 1086 rounded. 100x10 grows by 20.48 to a height of 204.8, rounded to
// 205. The last row shows that zero and negative input still ends at 1x1.
INSTANTIATE_TEST_SUITE_P(Cases, ResampleSizeTest,
                         ::testing::Values(SizeCase{2480, 3508, 2048, 1536, false, 2048, 1536},
                                           SizeCase{2480, 3508, 2048, 1536, true, 1086, 1536},  // A4 stays portrait
                                           SizeCase{4000, 3000, 2048, 1536, true, 2048, 1536},
                                           SizeCase{100, 10, 2048, 1536, true, 2048, 205},      // small pages grow
                                           SizeCase{1, 5000, 10, 10, true, 1, 10},              // never below 1
                                           SizeCase{0, 0, 0, -3, true, 1, 1}));

TEST(PageRulesTest, RotateTurnsPixelsAndResolution) {
  TPgBitmap b = Stripes(pg24RGB, 7, 3);
  const TPgBitmap original = Stripes(pg24RGB, 7, 3);
  TIOParams p;
  // Unequal resolutions make the swap visible; with equal ones a quarter turn that forgot them
  // would pass.
  p.UpdateDpi(200, 100);
  PgRotatePage(b, p, 1);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 7);
  EXPECT_EQ(p.DpiX(), 100);
  EXPECT_EQ(p.DpiY(), 200);
  // Counter-clockwise: the top-right pixel comes to the top left.
  EXPECT_EQ(b.Pixels(0, 0).r, original.Pixels(6, 0).r);
  // One and three quarter turns make a full turn, so size, resolution and pixels must be back
  // where they began.
  PgRotatePage(b, p, 3);
  EXPECT_EQ(b.Width(), 7);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(b.Pixels(x, y).g, original.Pixels(x, y).g);
  EXPECT_EQ(p.DpiX(), 200);
}

// The page as Orientation O shows it (TIFF's eight ways of placing the
// stored rows).
TPgBitmap Shown(const TPgBitmap& S, int O) {
  const int w = S.Width(), h = S.Height();
  const bool across = O >= 5;
  TPgBitmap d(across ? h : w, across ? w : h, pg8g);
  for (int y = 0; y < d.Height(); ++y)
    for (int x = 0; x < d.Width(); ++x) {
      const int sx[9] = {0, x, w - 1 - x, w - 1 - x, x, y, y, w - 1 - y, w - 1 - y};
      const int sy[9] = {0, y, y, h - 1 - y, h - 1 - y, x, h - 1 - x, h - 1 - x, x};
      d.SetPixels_pg8(x, y, S.Pixels_pg8(sx[O], sy[O]));
    }
  return d;
}

bool SamePixels(const TPgBitmap& A, const TPgBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x)
      if (A.Pixels_pg8(x, y) != B.Pixels_pg8(x, y)) return false;
  return true;
}

// A turned page shows turned wherever Orientation is honoured: the value
// the record gets shows the turned rows as the old one, turned, showed the
// old rows.
TEST(PageRulesTest, RotateTurnsTheOrientationWithThePage) {
  TPgBitmap stored(7, 3, pg8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) stored.SetPixels_pg8(x, y, uint8_t(1 + x + 7 * y));
  for (int turns : {1, 2, 3}) {
    for (int o = 1; o <= 8; ++o) {
      TPgBitmap rows(stored), shown = Shown(stored, o);
      TIOParams p, ignored;
      p.SetTIFF_Orientation(o);
      PgRotatePage(rows, p, turns);
      PgRotatePage(shown, ignored, turns);
      EXPECT_TRUE(SamePixels(Shown(rows, p.TIFF_Orientation()), shown))
          << "orientation " << o << ", " << turns << " turns: " << p.TIFF_Orientation();
      EXPECT_EQ(p.TIFF_Edits, kPgEditGeometry);
    }
  }
}

TEST(PageRulesTest, RotateTurnsA16BitAlphaWithThePixels) {
  // Red equals the 16-bit alpha at every pixel, low bytes of every kind.
  TPgBitmap b(7, 3, pg48RGB);
  auto words = std::make_unique<TPgBitmap>(7, 3, pg16g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      // Runs from 1 to 6 * 9001 + 2 * 263 + 1 = 54533, so it fits 16 bits, is nowhere zero and
      // differs at each of the 21 pixels; a misplaced alpha value cannot match by chance.
      const auto v = uint16_t(x * 9001 + y * 263 + 1);
      b.SetPixels_pg48RGB(x, y, TRGB48{v, 0, 0});
      words->SetPixels_pg16g(x, y, v);
    }
  ASSERT_TRUE(b.SetAlpha16(std::move(words)));
  TIOParams p;
  // The turns add up on the same bitmap: it is 3x7 after the first round, still 3x7 after the half
  // turn, and 7x3 again after the last. The row buffer is therefore sized anew in each round.
  for (int turns : {1, 2, 3}) {
    PgRotatePage(b, p, turns);
    ASSERT_NE(b.Alpha16Opt(), nullptr) << turns;
    std::vector<uint16_t> row(size_t(b.Width()));
    for (int y = 0; y < b.Height(); ++y) {
      b.Alpha16Row(y, row.data());
      for (int x = 0; x < b.Width(); ++x) ASSERT_EQ(row[size_t(x)], b.Pixels_pg48RGB(x, y).r) << turns;
    }
  }
}

TEST(PageRulesTest, ResampleKeepsThePrintedSizeAndOneBitPages) {
  TPgBitmap b;
  b.Allocate(300, 200, pg1g, 1);
  for (int x = 0; x < 150; ++x)
    for (int y = 0; y < 200; ++y) b.SetPixels(x, y, TRGB{0, 0, 0});
  TIOParams p;
  p.UpdateDpi(300, 300);
  // The resolution follows the pixel count on each axis: 300 * 150 / 300 = 150 and 300 * 50 / 200
  // = 75, so the page still prints 1 inch by 2/3 inch.
  ASSERT_TRUE(PgResamplePage(b, p, 150, 50, rfLanczos3));
  EXPECT_EQ(b.PixelFormat(), pg1g);  // a filtered one-bit page is thresholded back
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 75);
  // The black half now ends at column 75; columns 10 and 140 lie far enough from that edge for the
  // filter not to blur them.
  EXPECT_EQ(b.Pixels(10, 25).r, 0);
  EXPECT_EQ(b.Pixels(140, 25).r, 255);
  EXPECT_FALSE(PgResamplePage(b, p, 0, 10, rfNone));
}

// From and Depth are the input, the rest is the expected result. Format is the bitmap in memory
// and can be wider than the file: 4-bit pages are held as pg8p but stored with 4 bits, and 32-bit
// pages stay pg24RGB with the alpha plane as fourth sample.
struct DepthCase {
  const char* Name;
  TPgPixelFormat From;
  TPgPageDepth Depth;
  TPgPixelFormat Format;
  int Bits, Samples;
};
void PrintTo(const DepthCase& C, std::ostream* Os) { *Os << C.Name; }
class PageDepthTest : public ::testing::TestWithParam<DepthCase> {};

// The page shows the depth, and a save stores it.
TEST_P(PageDepthTest, ShowsAndStoresTheDepth) {
  const DepthCase& c = GetParam();
  TPgBitmap b = Stripes(c.From, 40, 30);
  if (c.Depth == TPgPageDepth::Bits32)
    for (int x = 0; x < 40; ++x) b.SetAlpha(x, 0, 0);  // a transparent row: the alpha plane is stored
  TIOParams p;
  p.TIFF_Compression = ioTIFF_JPEG;
  ASSERT_TRUE(PgSetPageDepth(b, p, c.Depth, pgDithering));
  EXPECT_EQ(b.PixelFormat(), c.Format);
  EXPECT_EQ(p.BitsPerSample, c.Bits);
  EXPECT_EQ(p.SamplesPerPixel, c.Samples);
  // Black and white is stored as fax Group 4 (JPEG before); JPEG gives way at every other
  // depth but 24 bits.
  EXPECT_EQ(p.TIFF_Compression, c.Depth == TPgPageDepth::Bits24 ? ioTIFF_JPEG
                                : c.Depth == TPgPageDepth::Bits1 ? ioTIFF_G4FAX
                                                                 : ioTIFF_LZW);
  const std::string file = (fs::temp_directory_path() / ("pg-depth-" + std::to_string(::getpid()) + ".tif")).string();
  TPgImageIO io;
  io.SetAttachedPgBitmap(&b);
  io.Params().Assign(p);
  io.SaveToFileTIFF(file);
  TPgImageIO back;
  ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
  EXPECT_EQ(back.Params().BitsPerSample, c.Bits);
  EXPECT_EQ(back.Params().SamplesPerPixel, c.Samples);
  fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Depths, PageDepthTest,
                         ::testing::Values(DepthCase{"colour_to_1", pg24RGB, TPgPageDepth::Bits1, pg1g, 1, 1},
                                           DepthCase{"colour_to_4", pg24RGB, TPgPageDepth::Bits4, pg8p, 4, 1},
                                           DepthCase{"colour_to_8", pg24RGB, TPgPageDepth::Bits8, pg8p, 8, 1},
                                           DepthCase{"grey_to_8", pg8g, TPgPageDepth::Bits8, pg8g, 8, 1},
                                           DepthCase{"grey_to_24", pg8g, TPgPageDepth::Bits24, pg24RGB, 8, 3},
                                           DepthCase{"colour_to_32", pg24RGB, TPgPageDepth::Bits32, pg24RGB, 8, 4}));

TEST(PageRulesTest, CompressionRules) {
  EXPECT_TRUE(PgCompressionFits(ioTIFF_G4FAX, pg1g));
  EXPECT_FALSE(PgCompressionFits(ioTIFF_G4FAX, pg24RGB));
  EXPECT_TRUE(PgCompressionFits(ioTIFF_JPEG, pg24RGB));
  TIOParams p;
  PgSetPageCompression(p, ioTIFF_JPEG, 55);
  EXPECT_EQ(p.TIFF_JPEGQuality, 55);
  PgSetPageCompression(p, ioTIFF_G3FAX2D);
  EXPECT_EQ(p.BitsPerSample, 1);
  // The round trip also demands that no two listed compressions share a name, since the lookup
  // could return just one of them.
  for (TIOTIFFCompression c : PgPageCompressions()) EXPECT_EQ(PgCompressionByName(PgCompressionName(c)), c);
}

// The clean-up steps in their order: a border goes first, despeckle acts on
// the page once it is black and white and leaves a grey page that stays
// grey as it is.
struct CleanupCase {
  const char* Name;
  bool Bilevel;  // the page as scanned
  bool Border;
  TPgBorderMode Mode;
  bool Binarize, Despeckle;
  TPgPixelFormat Format;  // after
  bool SpeckGone;
  bool Cut;  // the page cut to its ink
};
void PrintTo(const CleanupCase& C, std::ostream* Os) { *Os << C.Name; }
class CleanupStepsTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanupStepsTest, StepsRunInOrder) {
  const CleanupCase& c = GetParam();
  // A grey (or bilevel) page at 300 dpi: a bar of text, a two-pixel speck
  // and, when asked for, a black border along its edges.
  constexpr int kW = 400, kH = 300;
  TPgBitmap page;
  page.Allocate(kW, kH, pg8g, 220);
  const auto ink = [&](int X0, int Y0, int X1, int Y1) {
    for (int y = Y0; y < Y1; ++y)
      for (int x = X0; x < X1; ++x) page.SetPixels_pg8(x, y, 30);
  };
  ink(100, 140, 300, 152);
  ink(200, 200, 202, 201);
  if (c.Border) {
    ink(0, 0, kW, 16);
    ink(0, kH - 16, kW, kH);
    ink(0, 0, 16, kH);
    ink(kW - 16, 0, kW, kH);
  }
  if (c.Bilevel) {
    TPgBitmap bw;
    PgConvertToBWThreshold(page, bw, 128);
    page.Assign(bw);
  }
  TIOParams params;
  params.UpdateDpi(300, 300);
  TPgCleanupSteps steps;
  steps.RemoveBorder = c.Border;
  steps.BorderMode = c.Mode;
  steps.Binarize = c.Binarize;
  steps.Despeckle = c.Despeckle;
  steps.Method = TPgBinarizeMethod::Threshold;
  ASSERT_TRUE(PgCleanUpPage(page, params, steps));
  ASSERT_EQ(page.PixelFormat(), c.Format);
  EXPECT_EQ(page.Width() < kW, c.Cut);
  const auto dark = [&](int X, int Y) { return page.Pixels(X, Y).g < 128; };
  const int dx = (kW - page.Width()) / 2, dy = (kH - page.Height()) / 2;  // the ink is in the middle
  EXPECT_TRUE(dark(200 - dx, 146 - dy));  // the text stays
  EXPECT_FALSE(dark(0, 0));
  EXPECT_FALSE(dark(page.Width() - 1, page.Height() - 1));
  if (!c.Cut) {
    EXPECT_EQ(!dark(200, 200), c.SpeckGone);
  }
  TPgBitmap empty;
  EXPECT_FALSE(PgCleanUpPage(empty, params, steps));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CleanupStepsTest,
    ::testing::Values(
        CleanupCase{"despeckle_grey", false, false, TPgBorderMode::Fill, false, true, pg8g, false, false},
        CleanupCase{"binarize", false, false, TPgBorderMode::Fill, true, false, pg1g, false, false},
        CleanupCase{"binarize_despeckle", false, false, TPgBorderMode::Fill, true, true, pg1g, true, false},
        CleanupCase{"border_fill_despeckle", true, true, TPgBorderMode::Fill, false, true, pg1g, true, false},
        CleanupCase{"border_crop", true, true, TPgBorderMode::Crop, false, false, pg1g, false, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A page on its side or upside down, crooked or not, comes out upright and
// straight.
struct OrientCase {
  int QuarterTurns;
  double Skew;  // degrees
};
void PrintTo(const OrientCase& C, std::ostream* Os) { *Os << C.QuarterTurns << " turns, skew " << C.Skew; }
class CleanupOrientTest : public ::testing::TestWithParam<OrientCase> {};

TEST_P(CleanupOrientTest, UprightAndStraight) {
  const std::string file = pgtest::TestData("tiff/pillow_pport_g4.tif");  // a page of Latin text
  if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
  TPgImageIO io;
  ASSERT_EQ(io.LoadFromFileTIFF(file), 1);
  TPgBitmap page;
  page.Assign(*io.Bitmap());
  TIOParams params;
  params.Assign(io.Params());
  const bool portrait = page.Height() > page.Width();
  PgRotatePage(page, params, GetParam().QuarterTurns);
  if (GetParam().Skew != 0) PgRotateBitmap(page, GetParam().Skew, pgrFast, 536870911, {}, nullptr);
  TPgCleanupSteps steps;
  steps.Orient = steps.Deskew = true;
  ASSERT_TRUE(PgCleanUpPage(page, params, steps));
  EXPECT_EQ(page.Height() > page.Width(), portrait);
  const TPgOrientation o = PgDetectOrientation(page);
  EXPECT_EQ(o.QuarterTurns, 0);
  EXPECT_GE(o.Confidence, kPgOrientMinConfidence);
  EXPECT_LT(std::fabs(PgDetectSkew(page).Angle), 0.15);
}

INSTANTIATE_TEST_SUITE_P(Pages, CleanupOrientTest,
                         ::testing::Values(OrientCase{1, 0}, OrientCase{2, 0}, OrientCase{1, 3}, OrientCase{3, -2.5},
                                           OrientCase{2, 4}));

TEST(FrameMovesTest, TakenFramesComeBackAsTheyWere) {
  TPgThumbList doc;
  // Frame i is 10 + i pixels wide at 100 + i dpi, so width and resolution identify a frame
  // wherever it moves.
  for (int i = 0; i < 4; ++i) {
    TPgBitmap b = Stripes(pg24RGB, 10 + i, 5);
    TIOParams p;
    p.UpdateDpi(100 + i, 100 + i);
    doc.PutFrame(i, doc.Frames().MakeFrame(b, p));
  }
  doc.SetSelection({1, 3}, 3);
  TPgFrame f = doc.TakeFrame(1);
  EXPECT_EQ(doc.ImageCount(), 3);
  EXPECT_EQ(doc.SelectedFrames(), (std::vector<int>{2}));  // frame 3 moved down
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Params->DpiX(), 101);
  // The widths now run 11, 10, 12, 13: inserting at 0 pushes the selected frame from 2 back to 3.
  // The move below then gives 13, 11, 10, 12, and the selection goes with the frame.
  doc.PutFrame(0, std::move(f));
  TPgBitmap b;
  doc.CopyToPgBitmap(0, b);
  EXPECT_EQ(b.Width(), 11);
  EXPECT_EQ(doc.Frames().GetParams(0)->DpiX(), 101);
  EXPECT_EQ(doc.SelectedFrames(), (std::vector<int>{3}));
  doc.MoveFrame(3, 0);
  doc.CopyToPgBitmap(0, b);
  EXPECT_EQ(b.Width(), 13);
  EXPECT_EQ(doc.SelectedImage(), 0);
  // An edited frame is a new frame; the old one stays until exchanged.
  TPgFrame turned = PgEditedFrame(doc.Frames(), 0, [](TPgBitmap& I, TIOParams& P) {
    PgRotatePage(I, P, 1);
    return true;
  });
  doc.CopyToPgBitmap(0, b);
  EXPECT_EQ(b.Width(), 13);
  // The exchange hands back the replaced frame, which is what an undo step has to keep; the turned
  // page is 5 wide because its height was 5.
  TPgFrame old = doc.ExchangeFrame(0, std::move(turned));
  doc.CopyToPgBitmap(0, b);
  EXPECT_EQ(b.Width(), 5);
  doc.ExchangeFrame(0, std::move(old));
  doc.CopyToPgBitmap(0, b);
  EXPECT_EQ(b.Width(), 13);
}

// A document is saved as the type its name asks for when that type holds
// it: one page as BMP; a type with no writer (PDF) or too few pages (BMP
// for two) is refused before anything is written, never written as TIFF.
TEST(DocumentFileTest, SaveAsTheNamedTypeOrRefuseIt) {
  const fs::path dir = fs::temp_directory_path() / ("pg-savetype-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TPgThumbList doc;
  for (int i = 0; i < 2; ++i) {
    TPgBitmap b = Stripes(pg24RGB, 30, 20);
    doc.PutFrame(i, doc.Frames().MakeFrame(b, TIOParams()));
  }
  std::string reason;
  const std::string pdf = (dir / "doc.gif").string(), bmp = (dir / "doc.bmp").string();
  EXPECT_FALSE(PgSaveDocument(doc, pdf, reason));
  EXPECT_EQ(reason, "this system does not write GIF Image files");
  EXPECT_FALSE(PgSaveDocument(doc, bmp, reason));
  EXPECT_EQ(reason, "a Windows Bitmap file holds one page");
  EXPECT_FALSE(fs::exists(pdf) || fs::exists(bmp));
  doc.TakeFrame(1);
  ASSERT_TRUE(PgSaveDocument(doc, bmp, reason)) << reason;
  EXPECT_EQ(DetectFileType(bmp), ioBMP);
  EXPECT_EQ(doc.Frames().Filename, bmp);
  TPgImageIO io;
  ASSERT_TRUE(io.LoadFromFile(bmp));
  EXPECT_EQ(io.Bitmap()->Width(), 30);
  fs::remove_all(dir);
}

TEST(DocumentFileTest, CancelledSaveLeavesTheFile) {
  const std::string file = (fs::temp_directory_path() / ("pg-cancel-" + std::to_string(::getpid()) + ".tif")).string();
  TPgThumbList doc;
  for (int i = 0; i < 5; ++i) {
    TPgBitmap b = Stripes(pg24RGB, 30, 20);
    doc.PutFrame(i, doc.Frames().MakeFrame(b, TIOParams()));
  }
  std::string reason;
  ASSERT_TRUE(PgSaveDocument(doc, file, reason));
  const auto before = pgtest::ReadFileBytes(file);
  doc.TakeFrame(0);
  TPgDocumentHooks hooks;
  hooks.Cancelled = [] { return true; };
  EXPECT_FALSE(PgSaveDocument(doc, file, reason, hooks));
  EXPECT_EQ(reason, "cancelled");
  EXPECT_EQ(pgtest::ReadFileBytes(file), before);
  EXPECT_EQ(PgSaveProblem(doc, file + ".jpg"), "this system does not write JPEG Image files");
  TPgThumbList empty;
  EXPECT_EQ(PgSaveProblem(empty, file), "the document has no page");
  fs::remove(file);
}
