// Our decoding of every file of the shared BMP collection against
// ImageMagick's. Files ImageMagick refuses, and the collection's "bad"
// files, must fail cleanly or decode without a sanitizer report; every other
// difference from ImageMagick is named in kAllowances with its reason.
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

// Bit-field channels shorter than 8 bits keep their low bits 0 here (a
// 5-bit 31 is 248), where ImageMagick scales them to full range.
constexpr TAllowance kShortChannels{TAllow::Tolerance, 7, "", "5-bit channels: low bits stay 0"};
// Channels of 9 to 11 bits: we drop the low bits, ImageMagick rounds.
constexpr TAllowance kLongChannels{TAllow::Tolerance, 1, "", "long channels truncated, not rounded"};
constexpr TAllowance kHoles{TAllow::Holes, 0, "", "skipped pixels stay 0"};
constexpr TAllowance kNoAlpha16{TAllow::IgnoreAlpha, 7, "", "16-bit pixels carry no transparency here; short channels"};

const std::map<std::string, TAllowance>& Allowances() {
  static const std::map<std::string, TAllowance> m = {
      {"bmpsuite_g-rgb16-565.bmp", kShortChannels},
      {"bmpsuite_g-rgb16-565pal.bmp", kShortChannels},
      {"bmpsuite_g-rgb16.bmp", kShortChannels},
      {"bmpsuite_g-rgb16bfdef.bmp", kShortChannels},
      {"bmpsuite_q-rgb16faketrns.bmp", kShortChannels},
      {"tm_bmp-blauesglas_16.bmp", kShortChannels},
      {"tm_bmp-blauesglas_16_bitmask565.bmp", kShortChannels},
      {"bmpsuite_q-rgb16-3103.bmp", kLongChannels},
      {"bmpsuite_q-rgb32-111110.bmp", kLongChannels},
      {"bmpsuite_q-rgb32-7187.bmp", kLongChannels},
      {"bmpsuite_q-rgba32-1010102.bmp", kLongChannels},
      {"bmpsuite_q-rgba32-61754.bmp", kLongChannels},
      {"bmpsuite_q-rgba32-81284.bmp", kLongChannels},
      {"bmpsuite_q-pal4rletrns.bmp", kHoles},
      {"bmpsuite_q-pal8rletrns.bmp", kHoles},
      {"tm_bmp-blauesglas_4.rle", kHoles},
      {"tm_bmp-blauesglas_8.rle", kHoles},
      {"bmpsuite_q-rgba16-1924.bmp", kNoAlpha16},
      {"bmpsuite_q-rgba16-4444.bmp", kNoAlpha16},
      {"bmpsuite_q-rgba16-5551.bmp", kNoAlpha16},
      {"pillow_clipboard.dib",
       {TAllow::IgnoreAlpha, 0, "", "three masks after a 40-byte header carry no alpha; ImageMagick takes the fourth byte"}},
      {"pillow_rgb32bf-abgr.bmp",
       {TAllow::IgnoreAlpha, 0, "", "alpha 0 in every pixel means no transparency: the image loads opaque"}},
      {"bmpsuite_q-pal8os2v2.bmp",
       {TAllow::SameAs, 0, "bmpsuite_g-pal8.bmp", "ImageMagick reads the 64-byte header's palette wrongly"}},
      {"bmpsuite_q-pal4rlecut.bmp", kHoles},
      {"bmpsuite_q-pal8rlecut.bmp", kHoles},
      {"bmpsuite_q-pal8os2v2-sz.bmp",
       {TAllow::SameAs, 0, "bmpsuite_g-pal8.bmp", "ImageMagick reads the 64-byte header's palette wrongly"}},
      {"bmpsuite_x-ba-bm.bmp", {TAllow::Refused, 0, "", "an OS/2 bitmap array (signature BA) is not read"}},
      {"bmpsuite_q-pal1p1.bmp",
       {TAllow::Different, 0, "", "bits beyond the one-entry palette are black; ImageMagick repeats the entry"}},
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
  const bool bad = name.rfind("bmpsuite_b-", 0) == 0;
  if (!magick || bad) {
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
