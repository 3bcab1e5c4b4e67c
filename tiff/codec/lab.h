// CIE L*a*b* (8-bit: L* as 0..255 for 0..100, a* and b* signed) to RGB for
// display, by libtiff's display model (TIFFCIELabToRGBInit with its sRGB
// display, as its RGBA reader uses it): L*a*b* -> XYZ against the page's
// white point (D50 when the page names none, as Adobe's TIFF note and
// libtiff take it), the sRGB primaries' matrix with no chromatic
// adaptation, luminances clipped to 1..100 and a pure 2.4 gamma in 1,500
// steps. This is what every reader built on libtiff shows; the standard
// conversion (with adaptation and the sRGB curve) is up to 75 levels away
// on real pages, mostly in the shadows and where a D50 white meets the
// D65 primaries. Single-precision arithmetic, as libtiff's.
#pragma once

#include <array>
#include <cstdint>

namespace pg {

class TLabToRGB {
 public:
  TLabToRGB() = default;
  /// WhitePoint: the white's chromaticity x, y; D50 when y is not above 0.
  explicit TLabToRGB(const double (&WhitePoint)[2]);

  bool Empty() const { return !fReady; }
  /// Width pixels of L*, a*, b* (the first three of Stride bytes each) into
  /// R, G, B bytes.
  void Row(const uint8_t* Lab, int Stride, uint8_t* RGB, int Width) const;

  static constexpr int kRange = 1500;  ///< steps of the luminance-to-level tables

 private:
  bool fReady = false;
  float fWhite[3] = {};                    // X0, Y0, Z0 of the page white (Y0 = 100)
  std::array<float, kRange + 1> fLevel{};  // luminance step -> level 0..255
};

}  // namespace pg
