// CIE L*a*b* (8-bit: L* as 0..255 for 0..100, a* and b* signed) to sRGB:
// L*a*b* -> XYZ against the page's white point (D65 when the page names
// none), Bradford adaptation to D65 when the white differs, the sRGB
// primaries and the sRGB transfer curve. Colours outside sRGB are clipped
// in linear light.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pg {

class TLabToRGB {
 public:
  TLabToRGB() = default;
  /// WhitePoint: the white's chromaticity x, y (y must be above 0).
  explicit TLabToRGB(const double (&WhitePoint)[2]);

  bool Empty() const { return fCompand.empty(); }
  /// Width pixels of L*, a*, b* (the first three of Stride bytes each) into
  /// R, G, B bytes.
  void Row(const uint8_t* Lab, int Stride, uint8_t* RGB, int Width) const;

 private:
  std::array<double, 9> fMatrix{};  // XYZ (page white) -> linear sRGB
  double fWhite[3] = {};           // the page white's X, Y, Z
  std::vector<uint8_t> fCompand;   // linear 0..1 in kSteps steps -> sRGB byte
};

}  // namespace pg
