// Temporary stand-ins until the conversion code lands; replaced wholesale.
#include "image/bitmap.h"
#include "image/convert.h"
#include "image/settings.h"

namespace pg {
uint8_t PgGray8(uint8_t r, uint8_t g, uint8_t b) {
  const auto& s = PgGlobalSettings();
  return uint8_t((r * s.RedToGrayCoef + g * s.GreenToGrayCoef + b * s.BlueToGrayCoef) / 100);
}
uint16_t PgGray16(uint16_t r, uint16_t g, uint16_t b) { return uint16_t((212u * r + 713u * g + 75u * b) / 1000u); }
float PgGrayF(uint8_t r, uint8_t g, uint8_t b) { return (0.2126f * r + 0.7152f * g + 0.0722f * b) / 255.0f; }
TCMYK PgRGB2CMYK(TRGB) { return TCMYK{255, 255, 255, 255}; }
TRGB PgCMYK2RGB(TCMYK) { return TRGB{0, 0, 0}; }
TCIELab PgRGB2CIELab(TRGB) { return TCIELab{0, 0, 0}; }
TRGB PgCIELab2RGB(TCIELab) { return TRGB{0, 0, 0}; }
TRGB PgYCbCr2RGB(uint8_t, uint8_t, uint8_t) { return TRGB{0, 0, 0}; }
void PgDefaultConvertColorFunction(void*, TPgCMSColorSpace, void*, TPgCMSColorSpace, int, TIOParams*) {}
void TPgBitmap::CopyAndConvertFormat(const TPgBitmap&) {}
}  // namespace pg
