// The page colour conversions: CIE L*a*b* against the page's white, and
// YCbCr through ReferenceBlackWhite.
#include <gtest/gtest.h>

#include <vector>

#include "tiff/lab.h"
#include "tiff/ycbcr.h"

using namespace pg;

namespace {

std::vector<uint8_t> Lab(const TLabToRGB& c, std::vector<uint8_t> in) {
  std::vector<uint8_t> out(in.size());
  c.Row(in.data(), 3, out.data(), int(in.size() / 3));
  return out;
}

// White, black and a neutral grey stay neutral whatever white the page
// names (D65, D50 or none), through the adaptation to D65.
TEST(LabToRGB, NeutralsStayNeutralForAnyWhite) {
  const double whites[][2] = {{0.3127, 0.3290}, {0.3457, 0.3585}, {0, 0}};
  for (const auto& w : whites) {
    TLabToRGB c(w);
    std::vector<uint8_t> px = Lab(c, {255, 0, 0, 0, 0, 0, 128, 0, 0});
    EXPECT_EQ(px, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, px[6], px[6], px[6]})) << w[0];
    EXPECT_NEAR(px[6], 119, 1);  // L* 50.2: sRGB 119
  }
  // Pure a* and b* go where they should: +a* red, -a* green, +b* yellow.
  TLabToRGB d65(whites[0]);
  std::vector<uint8_t> px = Lab(d65, {140, 60, 0, 140, uint8_t(-60), 0, 200, 0, 80});
  EXPECT_GT(px[0], px[1]);
  EXPECT_GT(px[4], px[3]);
  EXPECT_LT(px[8], px[6]);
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
