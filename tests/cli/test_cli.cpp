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

#include "tests/support/test_support.h"

namespace {

struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string TempPath(const char* name) {
  return "/tmp/pg_cli_test_" + std::to_string(::getpid()) + "_" + name;
}

TRun Cli(const std::string& args) {
  std::string out = TempPath("out"), err = TempPath("err");
  std::string cmd = std::string(PG_CLI_PATH) + " " + args + " >" + out + " 2>" + err;
  int status = std::system(cmd.c_str());
  TRun r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = Slurp(out);
  r.Err = Slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

std::string Tiff(const std::string& name) { return "'" + pgtest::TestData("tiff/" + name) + "'"; }

int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

TEST(CliInfo, OneLinePerPage) {
  TRun r = Cli("info " + Tiff("pillow_multipage.tiff"));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "page=0 width=10 height=10 format=pg24RGB bits=1 samples=1 compression=ioTIFF_UNCOMPRESSED "
            "photometric=ioTIFF_RGBPALETTE planar=1 tiled=0\n"
            "page=1 width=10 height=10 format=pg24RGB bits=1 samples=1 compression=ioTIFF_UNCOMPRESSED "
            "photometric=ioTIFF_RGBPALETTE planar=1 tiled=0\n"
            "page=2 width=20 height=20 format=pg24RGB bits=1 samples=1 compression=ioTIFF_UNCOMPRESSED "
            "photometric=ioTIFF_RGBPALETTE planar=1 tiled=0\n");
  TRun g4 = Cli("info " + Tiff("golang_bw-gopher_ccittGroup4.tiff"));
  EXPECT_NE(g4.Out.find("format=pg1g bits=1 samples=1 compression=ioTIFF_G4FAX"), std::string::npos);
  TRun tiled = Cli("info " + Tiff("libtiff_minisblack-2c-8b-alpha.tiff"));
  EXPECT_NE(tiled.Out.find("samples=2 compression=ioTIFF_PACKBITS photometric=ioTIFF_BLACKISZERO planar=2 tiled=0"),
            std::string::npos);
}

TEST(CliInfo, NonTiffAndMissingFilesFailWithOneLine) {
  for (const std::string& file : {pgtest::TestData("README.md"), std::string("/nonexistent/x.tif")}) {
    TRun r = Cli("info '" + file + "'");
    EXPECT_NE(r.Exit, 0);
    EXPECT_EQ(Lines(r.Err), 1) << r.Err;
    EXPECT_TRUE(r.Out.empty());
  }
  EXPECT_NE(Cli("info").Exit, 0);
}

TEST(CliCheck, ReportsEveryPage) {
  TRun ok = Cli("check " + Tiff("pillow_g4-multi.tiff"));
  EXPECT_EQ(ok.Exit, 0);
  EXPECT_EQ(ok.Out, "page=0 ok\npage=1 ok\npage=2 ok\n");
  TRun bad = Cli("check " + Tiff("libtiff_logluv-3c-16b.tiff"));
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_EQ(bad.Out, "page=0 failed: unsupported compression 34676\n");
  TRun junk = Cli("check " + Tiff("pillow_seek_too_large.tif"));
  EXPECT_NE(junk.Exit, 0);
  EXPECT_EQ(Lines(junk.Err), 1);
}

TEST(CliRgba, WritesRgbaRowsWithAlpha) {
  std::string out = TempPath("page.rgba");
  TRun r = Cli("rgba " + Tiff("golang_tiled-rgba8.tiff") + " 0 " + out);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  std::string bytes = Slurp(out);
  std::remove(out.c_str());
  ASSERT_EQ(bytes.size(), 15u * 15u * 4u);
  // The first pixel is opaque black, the second opaque white.
  EXPECT_EQ(std::string(bytes.data(), 8), std::string("\0\0\0\xff\xff\xff\xff\xff", 8));

  std::string bw = TempPath("bw.rgba");
  ASSERT_EQ(Cli("rgba " + Tiff("golang_bw-uncompressed.tiff") + " 0 " + bw).Exit, 0);
  EXPECT_EQ(Slurp(bw).size(), 153u * 55u * 4u);
  std::remove(bw.c_str());
}

TEST(CliRgba, BadPageOrUndecodablePageFails) {
  std::string out = TempPath("none.rgba");
  EXPECT_NE(Cli("rgba " + Tiff("golang_tiled-rgba8.tiff") + " 1 " + out).Exit, 0);
  EXPECT_NE(Cli("rgba " + Tiff("golang_tiled-rgba8.tiff") + " x " + out).Exit, 0);
  EXPECT_NE(Cli("rgba " + Tiff("libtiff_logluv-3c-16b.tiff") + " 0 " + out).Exit, 0);
  EXPECT_NE(Cli("rgba " + Tiff("golang_tiled-rgba8.tiff")).Exit, 0);
  std::ifstream f(out);
  EXPECT_FALSE(f.good());  // nothing written on failure
}

TEST(CliHelp, EveryCommandHasHelp) {
  for (const char* cmd : {"info", "check", "rgba"}) {
    TRun r = Cli(std::string(cmd) + " --help");
    EXPECT_EQ(r.Exit, 0) << cmd;
    EXPECT_NE(r.Out.find("Usage: pagrove-cli"), std::string::npos) << cmd;
  }
}

}  // namespace
