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

TCMYK PgRGB2CMYK(TRGB c);
TRGB PgCMYK2RGB(TCMYK c);
TCIELab PgRGB2CIELab(TRGB c);
TRGB PgCIELab2RGB(TCIELab c);
TRGB PgYCbCr2RGB(uint8_t y, uint8_t cb, uint8_t cr);

}  // namespace pg
