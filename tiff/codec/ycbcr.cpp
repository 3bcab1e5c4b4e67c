#include "tiff/codec/ycbcr.h"

#include <algorithm>
#include <cmath>

namespace pg {

TYCbCrToRGB::TYCbCrToRGB(const double (&Coefficients)[3], const double (&ReferenceBlackWhite)[6]) {
  constexpr double kOne = 65536.0;
  double lr = Coefficients[0], lg = Coefficients[1], lb = Coefficients[2];
  if (!(lg > 0.0)) lr = 0.299, lg = 0.587, lb = 0.114;
  const double* rbw = ReferenceBlackWhite;
  auto fix = [&](double v) { return int64_t(std::lround(std::clamp(v, -2.0, 2.0) * kOne)); };
  const int64_t dCrR = fix(2 - 2 * lr), dCbB = fix(2 - 2 * lb);
  const int64_t dCrG = -fix(lr * (2 - 2 * lr) / lg), dCbG = -fix(lb * (2 - 2 * lb) / lg);
  // Code c of a component whose black and white codes are Black and White,
  // as a level of Range (the black code counts whole, as libtiff takes it);
  // limited so that a hostile range cannot overflow the sums below.
  auto level = [](int c, double Black, double White, double Range) {
    double span = White - Black != 0 ? White - Black : 1;
    double v = (c - std::trunc(Black)) * Range / span;
    return int64_t(std::clamp(std::isfinite(v) ? v : 0.0, -4096.0, 4096.0));
  };
  fTable.resize(5 * 256);
  int32_t* t = fTable.data();
  for (int i = 0; i < 256; ++i) {
    int64_t cr = level(i - 128, rbw[4] - 128, rbw[5] - 128, 127);
    int64_t cb = level(i - 128, rbw[2] - 128, rbw[3] - 128, 127);
    t[i] = int32_t(level(i, rbw[0], rbw[1], 255));
    t[256 + i] = int32_t((dCrR * cr + (1 << 15)) >> 16);
    t[512 + i] = int32_t((dCbB * cb + (1 << 15)) >> 16);
    t[768 + i] = int32_t(dCbG * cb + (1 << 15));
    t[1024 + i] = int32_t(dCrG * cr);
  }
}

void TYCbCrToRGB::Row(const uint8_t* YCbCr, int Stride, uint8_t* RGB, int Width) const {
  const int32_t* t = fTable.data();
  auto clamp = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
  for (int x = 0; x < Width; ++x, YCbCr += Stride, RGB += 3) {
    const int32_t y = t[YCbCr[0]];
    const uint8_t cb = YCbCr[1], cr = YCbCr[2];
    RGB[0] = clamp(y + t[256 + cr]);
    RGB[1] = clamp(y + int32_t((int64_t(t[768 + cb]) + t[1024 + cr]) >> 16));
    RGB[2] = clamp(y + t[512 + cb]);
  }
}

}  // namespace pg
