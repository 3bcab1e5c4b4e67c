// YCbCr to RGB as TIFF 6.0 section 21 defines it: codes mapped from the
// page's ReferenceBlackWhite range, then the luma coefficients. The steps
// are libtiff's fixed-point ones, so that the two agree to the level; used
// by uncompressed-style YCbCr pages and by old-style JPEG pages.
#pragma once

#include <cstdint>
#include <vector>

namespace pg {

/// The conversion of one page: 5 x 256 entries (luma as a level, red from
/// Cr, blue from Cb, as levels; green from Cb and from Cr in 16.16 fixed
/// point, rounding included).
class TYCbCrToRGB {
 public:
  TYCbCrToRGB() = default;
  /// Coefficients: luma weights of red, green and blue (a green weight of 0
  /// takes the defaults 0.299, 0.587, 0.114). ReferenceBlackWhite: black
  /// and white codes of Y, Cb and Cr.
  TYCbCrToRGB(const double (&Coefficients)[3], const double (&ReferenceBlackWhite)[6]);

  bool Empty() const { return fTable.empty(); }
  /// Width pixels of Y, Cb, Cr (the first three of Stride samples each)
  /// into R, G, B bytes.
  void Row(const uint8_t* YCbCr, int Stride, uint8_t* RGB, int Width) const;

 private:
  std::vector<int32_t> fTable;
};

}  // namespace pg
