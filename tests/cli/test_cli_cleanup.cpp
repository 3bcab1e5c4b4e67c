// pagrove-cli edit's clean-up operations: black and white by the local
// threshold, speckle removal, deskew and the deletion of blank frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "base/stream.h"
#include "image/bitmap.h"
#include "ops/rotate.h"
#include "tests/cli/cli_run.h"
#include "tests/support/latin_page.h"
#include "tiff/directory_index.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_writer.h"

namespace {

// Each test draws its pages in code, writes them as a TIFF through AddPage or the same writer,
// saves that with SaveAs, runs pagrove-cli on the file and checks the exit code, the printed text
// or the pages it wrote. Pages go into one memory stream in order, page 0 first, and reach the
// disk only when the document is complete. The drawings are regular, so the size, blankness or
// exact pixels of a result can be stated beforehand. File names carry the process id, which keeps
// test programs running at the same time apart.
std::string TempPath(const std::string& name) {
  return "/tmp/pg_cli_cleanup_" + std::to_string(::getpid()) + "_" + name;
}

// Adds Page as page N of the TIFF in S at 150 dpi, with Compression.
void AddPage(pg::TPgMemoryStream& S, int N, pg::TPgBitmap& Page, pg::TIOTIFFCompression Compression) {
  pg::TIOParams params;
  params.UpdateBitDepth(Page.PixelFormat(), pg::ioTIFF);
  params.TIFF_Compression = Compression;
  params.UpdateDpi(150, 150);
  params.SetImageIndex(N);
  bool aborting = false;
  pg::TProgressRec progress(nullptr, nullptr, &aborting);
  // The writer gets the stream from its start for every page, and N > 0 tells it that earlier
  // pages are already there. Pages therefore have to be added in order from 0.
  S.Seek(0);
  pg::WriteTIFFPage(S, N > 0, &Page, progress, params);
}

// The TIFF in S as the file Name of the test's temporary folder.
std::string SaveAs(pg::TPgMemoryStream& S, const std::string& Name) {
  const std::string path = TempPath(Name);
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its path is handed to a program that reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(S.Bytes().data()), std::streamsize(S.Bytes().size()));
  return path;
}

// Three grey pages at 150 dpi: lines of text under a lighting gradient, a
// blank page with noise and dust, a page with only its number.
std::string ScanDocument() {
  pg::TPgMemoryStream s;
  // A fixed seed gives the same noise on every run, so the blank page cannot drift across a
  // threshold from one run to the next.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 5);
  const int W = 600, H = 800;
  for (int n = 0; n < 3; ++n) {
    pg::TPgBitmap b;
    b.Allocate(W, H, pg::pg8g);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Page 0 darkens from 235 at the left edge to about 115 at the right. Ink is a quarter of
        // the paper around it, so it falls from about 59 to 29 along the same line.
        const double paper = n == 0 ? 235 - 120.0 * x / W : 225;
        bool ink = false;
        if (n == 0) ink = y > 60 && y < H - 60 && (y % 24) < 12 && x > 50 && x < W - 50 && (x % 9) < 2;
        // The page number is one small mark of 40 pixels: columns 304 and 305 over rows 731 to
        // 743, and rows 741 and 742 across columns 301 to 309. It must survive despeckling and
        // keep its page from counting as blank.
        if (n == 2) ink = y > H - 70 && y < H - 56 && x > W / 2 && x < W / 2 + 10 && (x % 8 < 2 || y % 13 < 2);
        // The condition holds where 7x + 13y is 0, 5003 or 10006. No two such points touch, so
        // each speck is a single pixel.
        if (n == 1 && (x * 7 + y * 13) % 5003 == 0) ink = true;  // dust
        // Without the clamp, noise that lifts a value to 256 would wrap to 0 and put a black dot
        // on the paper.
        b.Scanline(y)[x] = uint8_t(std::clamp(std::lround((ink ? paper * 0.25 : paper) + noise(rng)), 0L, 255L));
      }
    AddPage(s, n, b, pg::ioTIFF_DEFLATE);
  }
  return SaveAs(s, "scan.tif");
}

TEST(CliCleanUp, BinarizeDespeckleAndDeleteBlankFrames) {
  const std::string in = ScanDocument(), out = TempPath("out.tif");
  // The two --binarize options together cover all three frames, which --despeckle needs because it
  // rejects a grey frame.
  pgtest::TCliRun r = pgtest::RunCli("edit " + in + " " + out + " --binarize 0-1 --binarize 2 --despeckle all --delete-blank");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("deleted blank frame 1 "), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("frame 0 "), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("frame 2 "), std::string::npos) << r.Out;
  pgtest::TCliRun info = pgtest::RunCli("info " + out);
  EXPECT_EQ(std::count(info.Out.begin(), info.Out.end(), '\n'), 2) << info.Out;
  EXPECT_EQ(info.Out.find("format=pg8g"), std::string::npos) << info.Out;
  // Page 1 of the output is the former frame 2, moved up by the deletion. The input was Deflate,
  // so G4 here shows that the compression changed along with the bit depth.
  EXPECT_NE(info.Out.find("page=1 width=600 height=800 format=pg1g bits=1 samples=1 compression=ioTIFF_G4FAX"),
            std::string::npos)
      << info.Out;
  std::remove(out.c_str());

  struct TBad { const char* Args; const char* Says; };
  const TBad bad[] = {
      {"--despeckle 0", "--despeckle: frame 0 is not black and white"},
      {"--binarize 0:otsu", "unknown method 'otsu'"},
      {"--binarize 3", "no frame 3"},
      {"--deskew first", "--deskew: "},
      {"--despeckle all:0", "bad size '0'"},
      {"--binarize 2-1", "--binarize: "},
      {"--remove-border 0:cut", "unknown mode 'cut' (fill, crop)"},
  };
  // The input is still the grey document, which is why despeckling frame 0 fails here although it
  // worked above after --binarize.
  for (const TBad& b : bad) {
    pgtest::TCliRun e = pgtest::RunCli("edit " + in + " " + out + " " + b.Args);
    EXPECT_EQ(e.Exit, 2) << b.Args;
    EXPECT_NE(e.Err.find(b.Says), std::string::npos) << b.Args << ": " << e.Err;
  }
  std::remove(in.c_str());
}


// Two black-and-white pages at 150 dpi with a black band down the left and
// a block of text lines at x 100..499, y 100..699.
std::string BorderDocument() {
  pg::TPgMemoryStream s;
  for (int n = 0; n < 2; ++n) {
    pg::TPgBitmap b(600, 800, pg::pg1g, 1);
    // Lines are 8 rows high every 20 rows and marks 6 pixels wide every 10, so the last black row
    // of the block is 687 and the last black column 495, not 699 and 499.
    for (int y = 0; y < 800; ++y)
      for (int x = 0; x < 600; ++x)
        if (x < 30 || (y >= 100 && y < 700 && x >= 100 && x < 500 && y % 20 < 8 && x % 10 < 6))
          b.SetPixels_pg1g(x, y, false);
    AddPage(s, n, b, pg::ioTIFF_G4FAX);
  }
  return SaveAs(s, "border.tif");
}

TEST(CliCleanUp, RemoveBorderFillsOrCrops) {
  const std::string in = BorderDocument(), out = TempPath("border_out.tif");
  // Filling keeps the page size. Cropping leaves 396 + 2 * 15 = 426 by 588 + 2 * 15 = 618, which
  // holds only if the black band at x 0..29 is not taken as content.
  pgtest::TCliRun r = pgtest::RunCli("edit " + in + " " + out + " --remove-border 0 --remove-border 1:crop");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  pgtest::TCliRun info = pgtest::RunCli("info " + out);
  EXPECT_NE(info.Out.find("page=0 width=600 height=800 format=pg1g"), std::string::npos) << info.Out;
  // The text's box, 100..495 x 100..687, and 15 pixels around it.
  EXPECT_NE(info.Out.find("page=1 width=426 height=618 format=pg1g"), std::string::npos) << info.Out;
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(CliCleanUp, InfoBlankScoresEveryPage) {
  const std::string in = ScanDocument();
  pgtest::TCliRun j = pgtest::RunCli("info " + in + " --blank --json");
  ASSERT_EQ(j.Exit, 0) << j.Err;
  // Text, noise and dust, a page number alone.
  const bool blank[] = {false, true, false};
  size_t at = 0;
  for (int n = 0; n < 3; ++n) {
    // The search goes on from the previous match, so the pages must be listed in ascending order.
    at = j.Out.find("\"page\":" + std::to_string(n) + ",", at);
    ASSERT_NE(at, std::string::npos) << j.Out;
    const size_t end = j.Out.find('\n', at);
    const std::string line = j.Out.substr(at, end - at);
    EXPECT_NE(line.find("\"tiled\":0,\"ink\":"), std::string::npos) << line;
    // The closing brace in the pattern also requires blank to be the last key of the page's
    // record.
    EXPECT_NE(line.find(std::string(",\"blank\":") + (blank[n] ? "true}" : "false}")), std::string::npos) << line;
  }
  pgtest::TCliRun t = pgtest::RunCli("info " + in + " --pages 1 --blank");
  ASSERT_EQ(t.Exit, 0) << t.Err;
  EXPECT_NE(t.Out.find("tiled=0 ink=0 blank=1\n"), std::string::npos) << t.Out;
  // Without --blank nothing is decoded and the keys stay as they were.
  EXPECT_EQ(pgtest::RunCli("info " + in + " --json").Out.find("\"ink\""), std::string::npos);
  std::remove(in.c_str());
}

TEST(CliCleanUp, OrientSetsTurnedFramesUpright) {
  // A page of text on its side and the same page upside down.
  const pg::TPgBitmap upright = pgtest::LatinPage(600, 800, 5);
  pg::TPgMemoryStream s;
  for (int n = 0; n < 2; ++n) {
    // The rotation works in place, so it gets a copy; upright is needed unchanged for the
    // comparison below.
    pg::TPgBitmap b(upright);
    pg::PgRotateBitmap(b, n == 0 ? 90 : 180, pg::pgrFast, 0, {}, nullptr);
    pg::TIOParams params;
    params.UpdateBitDepth(pg::pg1g, pg::ioTIFF);
    params.TIFF_Compression = pg::ioTIFF_G4FAX;
    params.SetImageIndex(n);
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    s.Seek(0);
    pg::WriteTIFFPage(s, n > 0, &b, progress, params);
  }
  const std::string in = SaveAs(s, "turned.tif"), out = TempPath("upright.tif");
  pgtest::TCliRun r = pgtest::RunCli("edit " + in + " " + out + " --orient all");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  pg::TPgFileStream f(out, pg::TPgFileStream::Mode::Read);
  for (int n = 0; n < 2; ++n) {
    pg::TTIFFPageRequest req;
    req.Page = n;
    pg::TTIFFPageRead page;
    f.Seek(0);
    pg::TIFFReadPage(f, req, page);
    ASSERT_TRUE(page.Ok) << page.Reason;
    // The size shows that the page on its side was turned back, and keeps the pixel loop within
    // both bitmaps. An upside-down page has the same size, so only the pixels can tell it.
    ASSERT_EQ(page.Bitmap.Width(), 600) << n;
    ASSERT_EQ(page.Bitmap.Height(), 800) << n;
    bool same = true;
    for (int y = 0; y < 800 && same; ++y)
      for (int x = 0; x < 600 && same; ++x) same = page.Bitmap.Pixels_pg1g(x, y) == upright.Pixels_pg1g(x, y);
    EXPECT_TRUE(same) << "page " << n;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
