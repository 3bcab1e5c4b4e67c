// Row kernels of the pixel-format conversion: every pair of formats whose
// result depends only on the pixels of the row itself. The kernel is picked
// once per conversion from a table indexed by (source, target) format and
// then run over every row.
#pragma once

#include <cstdint>
#include <vector>

#include "base/settings.h"
#include "image/pgtypes.h"

namespace pg {

/// Inputs of a kernel gathered once before the first row.
struct TPgRowParams {
  int32_t CoefR = 21, CoefG = 71, CoefB = 8;  ///< gray8 coefficients
  const uint8_t* Table = nullptr;             ///< lookup of the table-driven kernels
};

/// Converts Width pixels from Src to Dst (the rows never overlap).
using TPgRowKernel = void (*)(const uint8_t* Src, uint8_t* Dst, int Width, const TPgRowParams& P);

/// A display window for gray sources going to pg24RGB: samples at or below
/// Black give 0, above White 255, the rest are stretched linearly. Rounded
/// selects Floor(x * 255 + 0.5) (the destination's own window), otherwise
/// Trunc(x * 255) after clamping (the source's window).
struct TPgGrayWindow {
  double Black = 0;
  double White = 0;
  bool Rounded = true;
  bool Active() const { return Black != White; }
};

/// The row conversion between two pixel formats.
///
/// Supported: every source format other than pgNull into pg8g, pg16g,
/// pg24RGB, pg32f, pgCMYK, pg48RGB, pgCIELab and pg32RGB (the "via pg24RGB"
/// pairs are computed pixel by pixel through the 24-bit colour, which gives
/// the same bytes without converting the source image); into pg8p from pg1g
/// (index 0 or 1) and from the gray formats (index = 8-bit gray); and each
/// format into itself (a copy). Conversions to pg1g and from colour formats
/// to pg8p need the whole image and live in bilevel.cpp and convert.cpp.
class TPgRowConverter {
 public:
  /// Palette: the 256-entry palette of a pg8p source. Window: applied only
  /// when Dst is pg24RGB and Src pg8g or pg16g.
  TPgRowConverter(TPgPixelFormat Src, TPgPixelFormat Dst, const TRGB* Palette = nullptr,
                  const TPgGrayWindow& Window = {});
  /// False for a pair this class does not convert.
  bool Valid() const { return fKernel != nullptr; }
  void Convert(const uint8_t* Src, uint8_t* Dst, int Width) const {
    fKernel(Src, Dst, Width, fParams);
  }

 private:
  void BuildBitTable(TPgPixelFormat Dst);
  void BuildPaletteTable(TPgPixelFormat Dst, const TRGB* Palette);
  void BuildWindowTable(TPgPixelFormat Src, const TPgGrayWindow& Window);

  TPgRowKernel fKernel = nullptr;
  TPgRowParams fParams;
  std::vector<uint8_t> fTable;
};

/// The kernel of a pair from the direct table, nullptr when the pair is not
/// a plain per-pixel kernel (pg1g or pg8p involved, or the same format).
TPgRowKernel PgDirectRowKernel(TPgPixelFormat Src, TPgPixelFormat Dst);

/// Row parameters with the global gray coefficients.
TPgRowParams PgRowParamsFromSettings();

/// The built-in row conversion between colour spaces.
void PgDefaultConvertColorFunction(void* InputScanline, TPgCMSColorSpace InputColorSpace,
                                   void* OutputScanline, TPgCMSColorSpace OutputColorSpace,
                                   int ImageWidth, TIOParams* IOParams);

/// The row conversion in effect: the settings' hook, else the built-in one.
inline TPgConvertColorFunction PgConvertColorHook() {
  TPgConvertColorFunction f = PgGlobalSettings().ConvertColorFunction;
  return f ? f : &PgDefaultConvertColorFunction;
}

}  // namespace pg
