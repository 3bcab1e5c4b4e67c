// pagrove-cli rgba on every BMP file of the shared collection against
// ImageMagick's 8-bit RGBA (convert F[0] -depth 8 rgba:-): at least 95 % of
// the files ImageMagick reads give its pixels, and each file that does not
// is named here with the reason (tests/formats/test_bmp_reference.cpp holds
// the same list for the reader).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Keys are bare file names without a folder. The test uses just the presence of a key; the reason
// is for the reader. A listed file must differ and an unlisted one must match, so an entry has to
// go once its file gives equal pixels.
const std::map<std::string, std::string>& Named() {
  static const std::map<std::string, std::string> m = {
      {"pillow_clipboard.dib", "three masks after a 40-byte header define no alpha; ImageMagick takes the fourth byte"},
      {"pillow_rgb32bf-abgr.bmp", "alpha 0 in every pixel: loaded opaque; ImageMagick shows nothing"},
      {"bmpsuite_q-pal8os2v2.bmp", "ImageMagick reads the 64-byte OS/2 header's palette with four-byte entries"},
      {"bmpsuite_q-pal8os2v2-sz.bmp", "as q/pal8os2v2.bmp"},
      {"bmpsuite_x-ba-bm.bmp", "an OS/2 bitmap array: ImageMagick shifts the colours of its first file"},
  };
  return m;
}

// A command ended by a signal counts as failed, as does any exit code other than 0.
bool Succeeds(const std::string& Command) {
  const int status = std::system(Command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CliRgbaBmp, GivesImageMagicksPixelsForAtLeast95Percent) {
  const fs::path dir = fs::temp_directory_path() / ("pg_cli_bmp_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string magick = (dir / "magick.rgba").string(), ours = (dir / "ours.rgba").string();
  int read = 0, equal = 0;
  for (const auto& e : fs::directory_iterator(pgtest::TestData("bmp"))) {
    const std::string file = e.path().string(), name = e.path().filename().string();
    // Without this, a file ImageMagick cannot read would be compared with the pixels of the file
    // before it.
    fs::remove(magick);
    // ImageMagick warns (exit 1) on some complete images: the output decides.
    Succeeds("convert '" + file + "[0]' -depth 8 rgba:'" + magick + "' 2>/dev/null");
    // Files without ImageMagick output are left out of both counts and so do not affect the
    // percentage.
    if (!fs::exists(magick) || fs::file_size(magick) == 0) continue;
    ++read;
    // Our output is not removed between files; the exit code is tested first, so old pixels are
    // not read after a failed run.
    const bool same = Succeeds(std::string(PG_CLI_PATH) + " rgba '" + file + "' 0 '" + ours + "' 2>/dev/null") &&
                      pgtest::ReadFileBytes(ours) == pgtest::ReadFileBytes(magick);
    if (same) ++equal;
    // Fails both ways: an unlisted file that differs gives false against true, a listed file that
    // matches gives true against false.
    EXPECT_EQ(same, Named().count(name) == 0) << name << (same ? ": named but equal" : ": differs, not named");
  }
  fs::remove_all(dir);
  RecordProperty("read_by_imagemagick", read);
  RecordProperty("equal", equal);
  // With no file read, the next check would compare 0 with 0 and pass.
  ASSERT_GT(read, 0);
  // Multiplying avoids the rounding of an integer division: of 90 files read, 86 equal pass (8600
  // against 8550) and 85 do not (8500).
  EXPECT_GE(equal * 100, read * 95) << equal << " of " << read;
}

}  // namespace

namespace {

// Returns stdout and stderr together, and the exit code through Exit, or -1 when the program did
// not exit normally. Callers check Exit in a later statement, once the call has set it.
std::string Output(const std::string& Args, int& Exit) {
  const std::string out = (fs::temp_directory_path() / ("pg_cli_bmp_out_" + std::to_string(::getpid()))).string();
  // The order of the redirections matters: stderr is joined to stdout after stdout already points
  // to the file.
  const int status = std::system((std::string(PG_CLI_PATH) + " " + Args + " >" + out + " 2>&1").c_str());
  Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto bytes = pgtest::ReadFileBytes(out);
  fs::remove(out);
  return std::string(bytes.begin(), bytes.end());
}

// info and check read BMP as a single-page type: page 0 only.
TEST(CliBmp, InfoAndCheckHavePageZeroOnly) {
  const std::string rle = "'" + pgtest::TestData("bmp/bmpsuite_g-pal4rle.bmp") + "'";
  // Kept without quotes because the path also appears in an expected message; the commands add the
  // quotes.
  const std::string bad = pgtest::TestData("bmp/bmpsuite_b-badbitcount.bmp");
  int exit = -1;
  EXPECT_EQ(Output("info " + rle, exit),
            "page=0 width=127 height=64 format=pg24RGB bits=4 samples=1 compression=ioBMP_RLE photometric=- "
            "planar=- tiled=-\n");
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(Output("check " + rle, exit), "page=0 ok\n");
  EXPECT_EQ(exit, 0);
  // The same unreadable file is a failed page with exit code 1 for check, but an input error with
  // exit code 3 for info.
  EXPECT_EQ(Output("check '" + bad + "'", exit), "page=0 failed: unsupported bit count or compression\n");
  EXPECT_EQ(exit, 1);
  EXPECT_EQ(Output("info '" + bad + "'", exit),
            "pagrove-cli: info: " + bad + ": unsupported bit count or compression\n");
  EXPECT_EQ(exit, 3);
  const std::string none = (fs::temp_directory_path() / ("pg_cli_bmp_none_" + std::to_string(::getpid()))).string();
  EXPECT_NE(Output("rgba " + rle + " 1 " + none, exit).find("has 1 page(s); no page 1"), std::string::npos);
  EXPECT_EQ(exit, 2);
  EXPECT_FALSE(fs::exists(none));
}

}  // namespace
