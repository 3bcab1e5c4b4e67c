#include "tiff/lab.h"

#include <algorithm>
#include <cmath>

namespace pg {

namespace {

constexpr int kSteps = 1 << 16;
constexpr double kD65[2] = {0.3127, 0.3290};

using TMat = std::array<double, 9>;

TMat Mul(const TMat& a, const TMat& b) {
  TMat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[size_t(i * 3 + j)] += a[size_t(i * 3 + k)] * b[size_t(k * 3 + j)];
  return r;
}

void Apply(const TMat& m, const double* v, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = m[size_t(i * 3)] * v[0] + m[size_t(i * 3 + 1)] * v[1] + m[size_t(i * 3 + 2)] * v[2];
}

// Bradford cone response and its inverse.
constexpr TMat kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr TMat kBradfordInverse = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                   0.0492912, -0.0085287, 0.0400428, 0.9684867};
// XYZ (D65) to linear sRGB.
constexpr TMat kToSRGB = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                          0.0415560, 0.0556434,  -0.2040259, 1.0572252};

void WhiteXYZ(const double (&xy)[2], double* XYZ) {
  XYZ[0] = xy[0] / xy[1];
  XYZ[1] = 1.0;
  XYZ[2] = (1.0 - xy[0] - xy[1]) / xy[1];
}

double FInverse(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

}  // namespace

TLabToRGB::TLabToRGB(const double (&WhitePoint)[2]) {
  double wp[2] = {WhitePoint[0], WhitePoint[1]};
  if (!(wp[1] > 0.0) || !(wp[0] >= 0.0) || wp[0] + wp[1] > 1.0) wp[0] = kD65[0], wp[1] = kD65[1];
  WhiteXYZ({wp[0], wp[1]}, fWhite);
  double d65[3];
  WhiteXYZ(kD65, d65);
  // Von Kries scaling in the Bradford cone space, from the page's white to
  // D65 (the identity when they are the same).
  double src[3], dst[3];
  Apply(kBradford, fWhite, src);
  Apply(kBradford, d65, dst);
  TMat scale{};
  for (int i = 0; i < 3; ++i) scale[size_t(i * 4)] = src[i] != 0 ? dst[i] / src[i] : 1.0;
  fMatrix = Mul(kToSRGB, Mul(kBradfordInverse, Mul(scale, kBradford)));
  fCompand.resize(kSteps + 1);
  for (int i = 0; i <= kSteps; ++i) {
    double c = double(i) / kSteps;
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    fCompand[size_t(i)] = uint8_t(std::clamp(std::lround(c * 255.0), 0L, 255L));
  }
}

void TLabToRGB::Row(const uint8_t* Lab, int Stride, uint8_t* RGB, int Width) const {
  for (int x = 0; x < Width; ++x, Lab += Stride, RGB += 3) {
    const double L = Lab[0] * (100.0 / 255.0);
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + int8_t(Lab[1]) / 500.0, fz = fy - int8_t(Lab[2]) / 200.0;
    const double xyz[3] = {fWhite[0] * FInverse(fx), fWhite[1] * FInverse(fy), fWhite[2] * FInverse(fz)};
    double lin[3];
    Apply(fMatrix, xyz, lin);
    for (int i = 0; i < 3; ++i)
      RGB[i] = fCompand[size_t(std::lround(std::clamp(lin[i], 0.0, 1.0) * kSteps))];
  }
}

}  // namespace pg
