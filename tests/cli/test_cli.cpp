// pagrove-cli info, check and rgba: the main path of each, their --help, and
// the errors (non-TIFF input, missing file, bad page, undecodable page).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/cli/cli_run.h"
#include "tests/support/test_support.h"
#include "tests/tiff/container_fixture.h"

namespace {

using pgtest::Slurp;

// The process id in the name keeps test processes that run at the same time apart. Within one
// process the same name gives the same path, so each test removes what it wrote.
std::string TempPath(const char* name) {
  return "/tmp/pg_cli_test_" + std::to_string(::getpid()) + "_" + name;
}

using TRun = pgtest::TCliRun;

// RunCli reuses two output names per process, so calls must follow one another and not overlap.
TRun Cli(const std::string& args) { return pgtest::RunCli(args); }

// Returns a shell word and not a plain path: the single quotes keep blanks in the data folder
// together, but the result cannot be opened as a file.
std::string Tiff(const std::string& name) { return "'" + pgtest::TestData("tiff/" + name) + "'"; }

// Counts newline characters, so a last line without one is not counted; a result of 1 means one
// finished line.
int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

TEST(CliInfo, OneLinePerPage) {
  TRun r = Cli("info " + Tiff("pillow_multipage.tiff"));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // The whole output is compared, so field order and spacing count too. The format field is not
  // derived from bits and samples alone: these 1-bit palette pages are reported as pg24RGB.
  EXPECT_EQ(r.Out,
            "page=0 width=10 height=10 format=pg24RGB bits=1 samples=1 compression=ioTIFF_UNCOMPRESSED "
            "photometric=ioTIFF_RGBPALETTE planar=1 tiled=0\n"
            "page=1 width=10 height=10 format=pg24RGB bits=1 samples=1 compression=ioTIFF_UNCOMPRESSED "
            "photometric=ioTIFF_RGBPALETTE planar=1 tiled=0\n"
            "page=2 width=20 height=20 format=pg24RGB bits=1 samples=1 compression=ioTIFF_UNCOMPRESSED "
            "photometric=ioTIFF_RGBPALETTE planar=1 tiled=0\n");
  TRun g4 = Cli("info " + Tiff("golang_bw-gopher_ccittGroup4.tiff"));
  EXPECT_NE(g4.Out.find("format=pg1g bits=1 samples=1 compression=ioTIFF_G4FAX"), std::string::npos);
  // This page keeps its two samples in separate planes (planar=2) and is not tiled.
  TRun tiled = Cli("info " + Tiff("libtiff_minisblack-2c-8b-alpha.tiff"));
  EXPECT_NE(tiled.Out.find("samples=2 compression=ioTIFF_PACKBITS photometric=ioTIFF_BLACKISZERO planar=2 tiled=0"),
            std::string::npos);
}

TEST(CliInfo, NonTiffAndMissingFilesFailWithOneLine) {
  for (const std::string& file : {pgtest::TestData("README.md"), std::string("/nonexistent/x.tif")}) {
    TRun r = Cli("info '" + file + "'");
    EXPECT_NE(r.Exit, 0);
    // The reason must fit on one stderr line, and stdout stays empty so that a script reading it
    // gets no partial result.
    EXPECT_EQ(Lines(r.Err), 1) << r.Err;
    EXPECT_TRUE(r.Out.empty());
  }
  EXPECT_NE(Cli("info").Exit, 0);
}

TEST(CliCheck, ReportsEveryPage) {
  TRun ok = Cli("check " + Tiff("pillow_g4-multi.tiff"));
  EXPECT_EQ(ok.Exit, 0);
  EXPECT_EQ(ok.Out, "page=0 ok\npage=1 ok\npage=2 ok\n");
  // A page that cannot be decoded is a result of check, so its line goes to stdout and the exit
  // code is 1. The file below fails with a single line on stderr instead.
  TRun bad = Cli("check " + Tiff("libtiff_logluv-3c-16b.tiff"));
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_EQ(bad.Out, "page=0 failed: unsupported compression 34676 (SGI LogLuv high-dynamic-range data)\n");
  TRun junk = Cli("check " + Tiff("pillow_seek_too_large.tif"));
  EXPECT_NE(junk.Exit, 0);
  EXPECT_EQ(Lines(junk.Err), 1);
}

// A page whose data is damaged decodes as far as it goes: check names it
// and says why, with an exit code of its own.
TEST(CliCheck, DamagedPagesAreNamedWithTheirOwnExitCode) {
  TRun r = Cli("check " + Tiff("pillow_crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif"));
  EXPECT_EQ(r.Exit, 5) << r.Err;
  EXPECT_EQ(r.Out, "page=0 damaged: strip 0: corrupt Group 4 data, repaired\n");
  // A page that did not decode, and a chain of pages that breaks, weigh
  // more than a damaged page.
  TRun cut = Cli("check " + Tiff("pillow_crash-2020-10-test.tif"));
  EXPECT_EQ(cut.Exit, 3) << cut.Err;
  EXPECT_EQ(cut.Out, "page=0 damaged: strips 2 to 1535 have no offsets (and 2 more)\npage=1 failed: image has no pixels\n");
}

// Converting a damaged page decodes it as far as its data goes, and warns.
TEST(CliCheck, ADamagedPageConvertedIsNamedInAWarning) {
  const std::string out = TempPath("damaged.tif");
  TRun r = Cli("convert " + Tiff("pillow_crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif") + " " + out +
               " --compression lzw");
  std::remove(out.c_str());
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("page 0: the source page is damaged, converted as far as its data goes (strip 0: corrupt "
                       "Group 4 data, repaired)"),
            std::string::npos)
      << r.Err;
}

TEST(CliRgba, WritesRgbaRowsWithAlpha) {
  std::string out = TempPath("page.rgba");
  TRun r = Cli("rgba " + Tiff("golang_tiled-rgba8.tiff") + " 0 " + out);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  std::string bytes = Slurp(out);
  std::remove(out.c_str());
  // 15 x 15 pixels of 4 bytes make 900 bytes, so there is neither a header nor row padding. The
  // assertion stops the test before eight bytes are read from a shorter buffer; the comparison
  // below passes the length 8 because its literal contains zero bytes.
  ASSERT_EQ(bytes.size(), 15u * 15u * 4u);
  // The first pixel is opaque black, the second opaque white.
  EXPECT_EQ(std::string(bytes.data(), 8), std::string("\0\0\0\xff\xff\xff\xff\xff", 8));

  std::string bw = TempPath("bw.rgba");
  ASSERT_EQ(Cli("rgba " + Tiff("golang_bw-uncompressed.tiff") + " 0 " + bw).Exit, 0);
  // The bilevel page is widened to four bytes per pixel: 153 x 55 x 4 = 33660.
  EXPECT_EQ(Slurp(bw).size(), 153u * 55u * 4u);
  std::remove(bw.c_str());
}

TEST(CliRgba, BadPageOrUndecodablePageFails) {
  std::string out = TempPath("none.rgba");
  // Pages count from 0, so page 1 is already past the end of this file. The next calls give a page
  // that is no number, a page that exists but cannot be decoded, and no page or output at all.
  EXPECT_NE(Cli("rgba " + Tiff("golang_tiled-rgba8.tiff") + " 1 " + out).Exit, 0);
  EXPECT_NE(Cli("rgba " + Tiff("golang_tiled-rgba8.tiff") + " x " + out).Exit, 0);
  EXPECT_NE(Cli("rgba " + Tiff("libtiff_logluv-3c-16b.tiff") + " 0 " + out).Exit, 0);
  EXPECT_NE(Cli("rgba " + Tiff("golang_tiled-rgba8.tiff")).Exit, 0);
  // The three calls above that name an output share this path, so one look covers them.
  std::ifstream f(out);
  EXPECT_FALSE(f.good());  // nothing written on failure
}

TEST(CliHelp, EveryCommandHasHelp) {
  for (const char* cmd : {"info", "check", "rgba", "convert", "edit"}) {
    TRun r = Cli(std::string(cmd) + " --help");
    EXPECT_EQ(r.Exit, 0) << cmd;
    EXPECT_NE(r.Out.find("Usage: pagrove-cli"), std::string::npos) << cmd;
  }
}

// convert: every page to TIFF with a compression, one page to BMP, and
// the errors (several pages to a single-page type, bad names and pages).
TEST(CliConvert, PagesTypesAndCompressions) {
  std::string out = TempPath("conv.tif"), bmp = TempPath("conv.bmp");
  std::string in = Tiff("golang_bw-uncompressed.tiff");
  ASSERT_EQ(Cli("convert " + in + " " + out + " --compression g4").Exit, 0);
  TRun info = Cli("info " + out);
  EXPECT_NE(info.Out.find("compression=ioTIFF_G4FAX"), std::string::npos) << info.Out;
  // Input and output are the same file here, so the old page must survive until the new file is
  // saved.
  ASSERT_EQ(Cli("edit " + out + " " + out + " --append " + in).Exit, 0);  // two pages now
  EXPECT_EQ(Lines(Cli("info " + out).Out), 2);
  EXPECT_NE(Cli("convert " + out + " " + bmp).Exit, 0);  // several pages: --page needed
  // Page 1 is the one appended above; page 2, tried below, is the first number out of range.
  ASSERT_EQ(Cli("convert " + out + " " + bmp + " --page 1").Exit, 0);
  EXPECT_EQ(Slurp(bmp).substr(0, 2), "BM");
  EXPECT_NE(Cli("convert " + out + " " + bmp + " --page 2").Exit, 0);
  EXPECT_NE(Cli("convert " + out + " " + out + " --compression zip").Exit, 0);
  EXPECT_NE(Cli("convert " + out + " " + TempPath("x.png")).Exit, 0);
  EXPECT_NE(Cli("convert " + TempPath("missing.tif") + " " + out).Exit, 0);
  std::remove(out.c_str());
  std::remove(bmp.c_str());
}

// edit: the operations in order, then one save; a bad frame or file fails
// and writes nothing.
TEST(CliEdit, OperationsApplyInOrder) {
  std::string in = Tiff("golang_bw-uncompressed.tiff");  // 153 x 55, one page
  std::string out = TempPath("edit.tif");
  // Each frame number refers to the list as the earlier operations left it. Append and insert give
  // three 153 x 55 frames; rotating frame 0 makes it 55 x 153, resampling makes frame 2 40 x 30,
  // and deleting frame 1 moves the resampled frame to page 1.
  TRun r = Cli("edit " + in + " " + out + " --append " + in + " --insert 0:" + in + " --rotate 0 --resample 2:40x30:lanczos3 --compression 1:lzw --delete 1");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  TRun info = Cli("info " + out);
  ASSERT_EQ(Lines(info.Out), 2) << info.Out;
  EXPECT_NE(info.Out.find("page=0 width=55 height=153"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("page=1 width=40 height=30"), std::string::npos) << info.Out;
  std::string none = TempPath("none.tif");
  EXPECT_NE(Cli("edit " + in + " " + none + " --delete 3").Exit, 0);
  EXPECT_NE(Cli("edit " + in + " " + none + " --replace 0:" + TempPath("missing.tif")).Exit, 0);
  // The size lacks its height, so the operation is refused.
  EXPECT_NE(Cli("edit " + in + " " + none + " --resample 0:10").Exit, 0);
  EXPECT_NE(Cli("edit " + in + " " + none + " --frobnicate 0").Exit, 0);
  EXPECT_FALSE(std::ifstream(none).good());
  std::remove(out.c_str());
}

// --bigtiff: convert (copied and encoded pages) and edit write a BigTIFF
// that holds the same pages.
TEST(CliConvert, BigTIFFOnRequest) {
  const std::string in = Tiff("golang_bw-uncompressed.tiff");
  const std::string out = TempPath("big.tif");
  for (const std::string& args : {"convert " + in + " " + out + " --bigtiff",
                                  "convert " + in + " " + out + " --compression lzw --bigtiff",
                                  "edit " + in + " " + out + " --bigtiff --rotate 0"}) {
    SCOPED_TRACE(args);
    const TRun r = Cli(args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(int(Slurp(out)[2]), 43);
    const TRun info = Cli("info " + out);
    EXPECT_EQ(Lines(info.Out), 1) << info.Out;
  }
  EXPECT_NE(Cli("convert " + in + " " + TempPath("big.bmp") + " --bigtiff").Exit, 0);
  std::remove(out.c_str());
}

// --pdfa: convert and edit write a PDF whose XMP says PDF/A-2b; without it
// the XMP says nothing of PDF/A.
TEST(CliConvert, PdfAOnRequest) {
  const std::string in = Tiff("golang_bw-uncompressed.tiff");
  const std::string out = TempPath("archive.pdf");
  const struct {
    std::string Args;
    bool Archival;
  } cases[] = {{"convert " + in + " " + out + " --pdfa", true},
               {"edit " + in + " " + out + " --rotate 0 --pdfa", true},
               {"convert " + in + " " + out, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun r = Cli(c.Args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::string pdf = Slurp(out);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf.find("<x:xmpmeta"), std::string::npos);
    EXPECT_EQ(pdf.find("<pdfaid:part>2</pdfaid:part>") != std::string::npos, c.Archival);
  }
  std::remove(out.c_str());
}


// A page saved without samples of its source says so: a warning line, exit
// 0; copied as stored it keeps them and says nothing.
TEST(CliEdit, SamplesNotKeptAreWarnedOf) {
  const std::string in = TempPath("five.tif"), out = TempPath("five-out.tif");
  pgtest::WriteFiveSamplePage(in);
  ASSERT_NE(Cli("info " + in).Out.find("samples=5"), std::string::npos);
  const std::string warning =
      "warning: " + out + ": page 0: 4 extra samples of the stored page not kept (an image holds its colour and one "
      "alpha sample)\n";
  for (const std::string& command : {"edit " + in + " " + out + " --rotate 0", "convert " + in + " " + out +
                                                                                    " --compression lzw"}) {
    TRun r = Cli(command);
    EXPECT_EQ(r.Exit, 0) << command << ": " << r.Err;
    EXPECT_EQ(r.Err, warning) << command;
  }
  TRun copy = Cli("edit " + in + " " + out);
  EXPECT_EQ(copy.Exit, 0);
  EXPECT_EQ(copy.Err, "");
  EXPECT_NE(Cli("info " + out).Out.find("samples=5"), std::string::npos);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
