// Colour-space formulas shared by the conversion matrix, the pixel accessors
// and the codecs.
#pragma once

#include <cstdint>

#include "image/pgtypes.h"

namespace pg {

/// (R * RedToGrayCoef + G * GreenToGrayCoef + B * BlueToGrayCoef) div 100.
uint8_t PgGray8(uint8_t r, uint8_t g, uint8_t b);
/// (212 R + 713 G + 75 B) div 1000 on 16-bit channels.
uint16_t PgGray16(uint16_t r, uint16_t g, uint16_t b);
/// (0.2126 R + 0.7152 G + 0.0722 B) / 255 on 8-bit channels.
float PgGrayF(uint8_t r, uint8_t g, uint8_t b);
/// (0.2126 R + 0.7152 G + 0.0722 B) / 65535 on 16-bit channels (16-bit white is 1.0).
float PgGrayF16(uint16_t r, uint16_t g, uint16_t b);

/// Gray8 with explicit coefficients, clamped to 0..255 (coefficients summing
/// to more than 100 cannot wrap around).
inline uint8_t PgGray8Coef(uint32_t r, uint32_t g, uint32_t b, int32_t cr, int32_t cg, int32_t cb) {
  const int32_t v = (int32_t(r) * cr + int32_t(g) * cg + int32_t(b) * cb) / 100;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/// Gray8 with the global coefficients, rounded half to even instead of
/// truncated (the two-colour test of the bilevel conversion compares these).
int PgGray8Rounded(uint8_t r, uint8_t g, uint8_t b);

/// Float gray to 8 or 16 bits: Trunc(f * 255) (or * 65535), saturated, so
/// that values above 1 give white and negative values (and NaN) black.
inline uint8_t PgFloatTo8(float f) {
  if (!(f > 0.0f)) return 0;
  const float v = f * 255.0f;
  return v >= 255.0f ? uint8_t(255) : uint8_t(v);
}
inline uint16_t PgFloatTo16(float f) {
  if (!(f > 0.0f)) return 0;
  const float v = f * 65535.0f;
  return v >= 65535.0f ? uint16_t(65535) : uint16_t(v);
}

/// RGB -> CMYK by the formulas (bytes hold 255 - ink): k = max(R, G, B),
/// c = R * 255 div k ... ; black gives 255, 255, 255, 0.
/// Width 3-byte pixels with their first and third bytes exchanged (blue,
/// green, red to red, green, blue and back); S and D may be the same row.
void PgSwapRedBlueRow(const uint8_t* S, uint8_t* D, int Width);

TCMYK PgRGB2CMYK(TRGB c);
/// CMYK -> RGB: R = k * c div 255 ...
TRGB PgCMYK2RGB(TCMYK c);
/// sRGB -> CIE L*a*b* (D65): l = Trunc(L* * 2.55), a = Trunc(a*), b = Trunc(b*).
TCIELab PgRGB2CIELab(TRGB c);
/// CIE L*a*b* -> sRGB, each channel rounded and clamped to 0..255.
TRGB PgCIELab2RGB(TCIELab c);
/// YCbCr (JPEG full range) -> RGB, each channel truncated and clamped.
TRGB PgYCbCr2RGB(uint8_t y, uint8_t cb, uint8_t cr);

}  // namespace pg
