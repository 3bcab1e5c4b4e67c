// Our decoding of every file of the shared BMP collection against
// ImageMagick's. Files ImageMagick refuses must fail cleanly or decode
// without a sanitizer report; the others (the collection's "bad" files
// among them) give ImageMagick's pixels, and every difference is named in
// Allowances() with its reason.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/formats/bmp_test_util.h"
#include "tests/support/test_support.h"

namespace {

enum class TAllow {
  Exact,        // every channel equal
  Tolerance,    // colour channels within `tolerance`
  IgnoreAlpha,  // colours within `tolerance`; the alpha differs as stated
  Holes,        // pixels an RLE delta or early end skips stay 0 here (ImageMagick paints them)
  SameAs,       // ImageMagick misreads the file: compare with its decoding of `other`
  Different,    // size checked only; the pixels differ as stated
  Refused,      // we refuse an encoding we do not decode
};

struct TAllowance {
  TAllow kind = TAllow::Exact;
  int tolerance = 0;
  const char* other = "";
  const char* why = "";
};

// The files whose pixels differ from ImageMagick's, each with the reason.
// Everything else (bit fields of every width, alpha in 16 and 32 bits, RLE
// with deltas, runs across rows and early ends, OS/2 headers, coloured
// 1-bit palettes, a DIB without file header) gives ImageMagick's pixels
// exactly: bit fields are scaled as it scales them (a 5-bit channel's high
// bits repeat into the low ones, wider fields are cut), and pixels an RLE
// delta skips get palette entry 0, one of the renderings the BMP Suite's
// notes name for those undefined pixels.
const std::map<std::string, TAllowance>& Allowances() {
  static const std::map<std::string, TAllowance> m = {
      {"pillow_clipboard.dib",
       {TAllow::IgnoreAlpha, 0, "",
        "a 40-byte header with three masks defines no alpha; ImageMagick takes the unused fourth byte as alpha"}},
      {"pillow_rgb32bf-abgr.bmp",
       {TAllow::IgnoreAlpha, 0, "",
        "alpha 0 in every pixel means the alpha bytes are unused: the image loads opaque, not invisible "
        "(ImageMagick shows nothing)"}},
      {"bmpsuite_q-pal8os2v2.bmp",
       {TAllow::SameAs, 0, "bmpsuite_g-pal8.bmp",
        "ImageMagick reads the palette of the 64-byte OS/2 header as four-byte entries; the suite's notes "
        "give three-byte ones, the picture of g/pal8.bmp"}},
      {"bmpsuite_q-pal8os2v2-sz.bmp",
       {TAllow::SameAs, 0, "bmpsuite_g-pal8.bmp", "as q/pal8os2v2.bmp"}},
      {"bmpsuite_x-ba-bm.bmp",
       {TAllow::SameAs, 0, "bmpsuite_g-pal8os2.bmp",
        "an OS/2 bitmap array whose first file is g/pal8os2.bmp's picture; ImageMagick reads it with its "
        "colours shifted (and warns that length and file size differ)"}},
  };
  return m;
}

std::vector<std::string> BmpFiles() {
  std::vector<std::string> names;
  const std::string dir = pgtest::TestData("bmp");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class BmpReference : public ::testing::TestWithParam<std::string> {};

TEST_P(BmpReference, DecodesLikeImageMagick) {
  const std::string name = GetParam();
  const std::string path = pgtest::TestData("bmp/" + name);
  const auto bytes = pgtest::ReadFileBytes(path);
  const bool dib = name.size() > 4 && name.substr(name.size() - 4) == ".dib";
  auto ours = bmptest::ReadBytes(bytes, false, dib);
  auto it = Allowances().find(name);
  const TAllowance allow = it != Allowances().end() ? it->second : TAllowance{};
  int w = 0, h = 0;
  std::vector<uint8_t> ref;
  const std::string refPath = allow.kind == TAllow::SameAs ? pgtest::TestData(std::string("bmp/") + allow.other) : path;
  const bool magick = bmptest::MagickRGBA(refPath, w, h, ref);
  if (!magick) {
    // Only a clean outcome is asked for: either result, no sanitizer report.
    if (ours->ok) (void)bmptest::ToRGBA(*ours);
    return;
  }
  if (allow.kind == TAllow::Refused) {
    EXPECT_FALSE(ours->ok) << allow.why;
    return;
  }
  ASSERT_TRUE(ours->ok) << name;
  ASSERT_EQ(ours->bitmap.Width(), w);
  ASSERT_EQ(ours->bitmap.Height(), h);
  if (allow.kind == TAllow::Different) return;
  const auto rgba = bmptest::ToRGBA(*ours);
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < rgba.size(); ++i) {
    if ((i & 3) == 3 && allow.kind == TAllow::IgnoreAlpha) continue;
    const uint8_t* px = &rgba[i & ~size_t(3)];
    if (allow.kind == TAllow::Holes && px[0] == 0 && px[1] == 0 && px[2] == 0) continue;
    int d = std::abs(int(rgba[i]) - int(ref[i]));
    if (d > worst) {
      worst = d;
      worstAt = i;
    }
  }
  EXPECT_LE(worst, allow.tolerance)
      << name << " pixel " << worstAt / 4 << " channel " << worstAt % 4 << " ours " << int(rgba[worstAt])
      << " magick " << int(ref[worstAt]);
}

INSTANTIATE_TEST_SUITE_P(Files, BmpReference, ::testing::ValuesIn(BmpFiles()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string s = i.param;
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

}  // namespace
