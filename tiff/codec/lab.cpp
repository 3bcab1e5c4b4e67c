#include "tiff/codec/lab.h"

#include <algorithm>
#include <cmath>

namespace pg {

namespace {

// libtiff's sRGB display: XYZ -> luminance of the three guns (percent).
constexpr float kMatrix[9] = {3.2410F, -1.5374F, -0.4986F, -0.9692F, 1.8760F, 0.0416F, 0.0556F, -0.2040F, 1.0570F};
constexpr float kBlack = 1.0F;    // residual light of a black pixel
constexpr float kWhite = 100.0F;  // light of the reference white
constexpr double kGamma = 2.4;

// D50 as libtiff's TIFFGetFieldDefaulted gives it.
constexpr float kD50X = 96.4250F, kD50Y = 100.0F, kD50Z = 82.4680F;

// f^-1 of CIE L*a*b* in libtiff's constants, against one white component.
float Inverse(float t, float White) { return t < 0.2069F ? White * (t - 0.13793F) / 7.787F : White * t * t * t; }

}  // namespace

TLabToRGB::TLabToRGB(const double (&WhitePoint)[2]) {
  float x = float(WhitePoint[0]), y = float(WhitePoint[1]);
  if (!(y > 0.0F)) {
    x = kD50X / (kD50X + kD50Y + kD50Z);
    y = kD50Y / (kD50X + kD50Y + kD50Z);
  }
  fWhite[1] = 100.0F;
  fWhite[0] = x / y * fWhite[1];
  fWhite[2] = (1.0F - x - y) / y * fWhite[1];
  for (int i = 0; i <= kRange; ++i) fLevel[size_t(i)] = 255.0F * float(std::pow(double(i) / kRange, 1.0 / kGamma));
  fReady = true;
}

void TLabToRGB::Row(const uint8_t* Lab, int Stride, uint8_t* RGB, int Width) const {
  const float step = (kWhite - kBlack) / float(kRange);
  for (int x = 0; x < Width; ++x, Lab += Stride, RGB += 3) {
    const float L = float(Lab[0] * 257) * 100.0F / 65535.0F;
    float Y, cby;
    if (L < 8.856F) {
      Y = L * fWhite[1] / 903.292F;
      cby = 7.787F * (Y / fWhite[1]) + 16.0F / 116.0F;
    } else {
      cby = (L + 16.0F) / 116.0F;
      Y = fWhite[1] * cby * cby * cby;
    }
    const float X = Inverse(float(int8_t(Lab[1])) / 500.0F + cby, fWhite[0]);
    const float Z = Inverse(cby - float(int8_t(Lab[2])) / 200.0F, fWhite[2]);
    for (int c = 0; c < 3; ++c) {
      const float* m = kMatrix + c * 3;
      const float lum = std::clamp(m[0] * X + m[1] * Y + m[2] * Z, kBlack, kWhite);
      const int i = std::min(kRange, int((lum - kBlack) / step));
      RGB[c] = uint8_t(std::min(255.0, double(fLevel[size_t(i)]) + 0.5));
    }
  }
}

}  // namespace pg
