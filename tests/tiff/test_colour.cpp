// The page colour conversions: CIE L*a*b* against the page's white, and
// YCbCr through ReferenceBlackWhite.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#endif

#include "tiff/codec/lab.h"
#include "tiff/codec/ycbcr.h"

using namespace pg;

namespace {

std::vector<uint8_t> Lab(const TLabToRGB& c, std::vector<uint8_t> in) {
  std::vector<uint8_t> out(in.size());
  c.Row(in.data(), 3, out.data(), int(in.size() / 3));
  return out;
}

#if __has_include(<tiffio.h>)
// libtiff's own conversion with the display its RGBA reader uses, for the
// page white given (x, y; none: libtiff's default, D50).
std::vector<uint8_t> LibtiffLab(const float* White, const std::vector<uint8_t>& In) {
  // libtiff's display_sRGB: the primaries' matrix, white at 100 % and code
  // 255, black at 1 %, gamma 2.4.
  // clang-format off
  const TIFFDisplay srgb = {{{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
                            100.0F, 100.0F, 100.0F, 255, 255, 255, 1.0F, 1.0F, 1.0F, 2.4F, 2.4F, 2.4F};
  // clang-format on
  const float x = White ? White[0] : 96.425F / (96.425F + 100.0F + 82.468F);
  const float y = White ? White[1] : 100.0F / (96.425F + 100.0F + 82.468F);
  float ref[3] = {x / y * 100.0F, 100.0F, (1.0F - x - y) / y * 100.0F};
  auto lab = std::make_unique<TIFFCIELabToRGB>();
  TIFFCIELabToRGBInit(lab.get(), &srgb, ref);
  std::vector<uint8_t> out(In.size());
  for (size_t i = 0; i < In.size(); i += 3) {
    float X, Y, Z;
    uint32_t r, g, b;
    TIFFCIELabToXYZ(lab.get(), In[i], int8_t(In[i + 1]), int8_t(In[i + 2]), &X, &Y, &Z);
    TIFFXYZToRGB(lab.get(), X, Y, Z, &r, &g, &b);
    out[i] = uint8_t(r), out[i + 1] = uint8_t(g), out[i + 2] = uint8_t(b);
  }
  return out;
}

// Every L* with a grid of a* and b* (both signs, the ends, the clipped
// corners), for no white, D50 and D65 named: libtiff's levels exactly.
TEST(LabToRGB, GivesLibtiffsLevels) {
  std::vector<uint8_t> in;
  for (int l = 0; l < 256; ++l)
    for (int a = -128; a < 128; a += 9)
      for (int b = -128; b < 128; b += 11)
        in.insert(in.end(), {uint8_t(l), uint8_t(int8_t(a)), uint8_t(int8_t(b))});
  const float d50[2] = {0.3457F, 0.3585F}, d65[2] = {0.3127F, 0.3290F};
  const float* whites[] = {nullptr, d50, d65};
  for (const float* w : whites) {
    const double page[2] = {w ? w[0] : 0.0, w ? w[1] : 0.0};
    const std::vector<uint8_t> ours = Lab(TLabToRGB(page), in), theirs = LibtiffLab(w, in);
    size_t differ = 0;
    for (size_t i = 0; i < ours.size(); ++i) differ += ours[i] != theirs[i];
    EXPECT_EQ(differ, 0u) << (w ? w[0] : 0.0f);
  }
}
#endif

// Pure a* and b* go where they should: +a* red, -a* green, +b* yellow; L*
// 0 and 100 of a neutral are black and (through the D50 white) white.
TEST(LabToRGB, AxesGoWhereTheyShould) {
  const double none[2] = {0, 0};
  std::vector<uint8_t> px =
      Lab(TLabToRGB(none), {140, 60, 0, 140, uint8_t(-60), 0, 200, 0, 80, 0, 0, 0, 255, 0, 0});
  EXPECT_GT(px[0], px[1]);
  EXPECT_GT(px[4], px[3]);
  EXPECT_LT(px[8], px[6]);
  EXPECT_EQ(px[9] + px[10] + px[11], 0);
  EXPECT_EQ(px[12], 255);
}

// ReferenceBlackWhite moves the codes: video range 16-235 makes code 16
// black and 235 white.
TEST(YCbCrToRGB, ReferenceBlackWhiteSetsTheRange) {
  const double coef[3] = {0.299, 0.587, 0.114};
  const double full[6] = {0, 255, 128, 255, 128, 255}, video[6] = {16, 235, 128, 240, 128, 240};
  std::vector<uint8_t> in = {16, 128, 128, 235, 128, 128, 0, 128, 128}, out(9);
  TYCbCrToRGB(coef, video).Row(in.data(), 3, out.data(), 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 0, 0, 0}));
  TYCbCrToRGB(coef, full).Row(in.data(), 3, out.data(), 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{16, 16, 16, 235, 235, 235, 0, 0, 0}));
}

}  // namespace
