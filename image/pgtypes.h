// Basic value types shared by every layer: pixel formats, colour records and
// the small enumerations that travel between the image model, the codecs and
// the operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/data_access.h"

namespace pg {

/// Pixel formats. The ordinals are stored in files and compared in code.
enum TPgPixelFormat : int32_t {
  pgNull = 0,
  pg1g = 1,      ///< 1 bit, MSB first, 1 = white
  pg8p = 2,      ///< palette index
  pg8g = 3,      ///< 8-bit gray
  pg16g = 4,     ///< 16-bit gray, little-endian
  pg24RGB = 5,   ///< bytes blue, green, red
  pg32f = 6,     ///< IEEE float gray, 0..1
  pgCMYK = 7,    ///< bytes c, m, y, k holding 255 - ink
  pg48RGB = 8,   ///< words red, green, blue
  pgCIELab = 9,  ///< l unsigned, a and b signed
  pg32RGB = 10,  ///< bytes blue, green, red, alpha
};
static_assert(pgNull == 0 && pg1g == 1 && pg8p == 2 && pg8g == 3 && pg16g == 4 && pg24RGB == 5 &&
              pg32f == 6 && pgCMYK == 7 && pg48RGB == 8 && pgCIELab == 9 && pg32RGB == 10);
inline constexpr int kPixelFormatCount = 11;

/// Bits per pixel and channels per pixel, indexed by the ordinal.
inline constexpr int kPixelFormatBits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int kPixelFormatChannels[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

/// The name of a pixel format as written in code ("pg24RGB"), "?" when out of range.
const char* PixelFormatName(TPgPixelFormat f);

enum TPgBitmapOrigin : int32_t { pgboBOTTOMLEFT = 0, pgboTOPLEFT = 1 };
enum TPgLocation : int32_t { pgMemory = 0, pgFile = 1, pgTBitmap = 2 };
enum TPgAlphaLocation : int32_t { iaAlphaChannel = 0, iaRGBA = 1 };
enum TPgDitherMethod : int32_t { pgOrdered = 0, pgThreshold = 1, pgDithering = 2 };

#pragma pack(push, 1)
struct TRGB {
  uint8_t b, g, r;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGBA {
  uint8_t b, g, r, a;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
struct TRGB48 {
  uint16_t r, g, b;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
struct TCMYK {
  uint8_t c, m, y, k;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
struct TCIELab {
  uint8_t l;
  int8_t a, b;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)

static_assert(sizeof(TRGB) == 3 && offsetof(TRGB, b) == 0 && offsetof(TRGB, g) == 1 && offsetof(TRGB, r) == 2);
static_assert(sizeof(TRGBA) == 4 && offsetof(TRGBA, b) == 0 && offsetof(TRGBA, a) == 3);
static_assert(sizeof(TRGB48) == 6 && offsetof(TRGB48, r) == 0 && offsetof(TRGB48, g) == 2 &&
              offsetof(TRGB48, b) == 4);
static_assert(sizeof(TCMYK) == 4 && offsetof(TCMYK, c) == 0 && offsetof(TCMYK, k) == 3);
static_assert(sizeof(TCIELab) == 3 && offsetof(TCIELab, l) == 0 && offsetof(TCIELab, a) == 1 &&
              offsetof(TCIELab, b) == 2);

/// 32-bit colour: red in bits 0..7, green 8..15, blue 16..23. -1 as a
/// background colour means "the component's own background".
using TColor = int32_t;
inline constexpr TColor CreateRGB(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16));
}
inline constexpr TRGB TColor2TRGB(TColor c) {
  return TRGB{uint8_t(uint32_t(c) >> 16), uint8_t(uint32_t(c) >> 8), uint8_t(c)};
}
inline constexpr TColor TRGB2TColor(TRGB c) { return CreateRGB(c.r, c.g, c.b); }

inline constexpr TRGB CreateTRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

/// Image file types. A distinct type rather than a plain integer, so that an
/// overload on it cannot be picked by a bool or an int by accident.
struct TIOFileType {
  int32_t Value = 0;
  constexpr TIOFileType() = default;
  constexpr explicit TIOFileType(int32_t v) : Value(v) {}
  friend constexpr bool operator==(TIOFileType, TIOFileType) = default;
};
inline constexpr TIOFileType ioUnknown{0};
inline constexpr TIOFileType ioTIFF{1};
inline constexpr TIOFileType ioGIF{2};
inline constexpr TIOFileType ioJPEG{3};
inline constexpr TIOFileType ioPCX{4};
inline constexpr TIOFileType ioBMP{5};
inline constexpr TIOFileType ioICO{6};
inline constexpr TIOFileType ioCUR{7};
inline constexpr TIOFileType ioPNG{8};
inline constexpr TIOFileType ioWMF{9};
inline constexpr TIOFileType ioEMF{10};
inline constexpr TIOFileType ioTGA{11};
inline constexpr TIOFileType ioPXM{12};
inline constexpr TIOFileType ioJP2{13};
inline constexpr TIOFileType ioJ2K{14};
inline constexpr TIOFileType ioAVI{15};
inline constexpr TIOFileType ioWBMP{16};
inline constexpr TIOFileType ioPS{17};
inline constexpr TIOFileType ioPDF{18};
inline constexpr TIOFileType ioDCX{19};
inline constexpr TIOFileType ioRAW{20};
inline constexpr TIOFileType ioBMPRAW{21};
inline constexpr TIOFileType ioWMV{22};
inline constexpr TIOFileType ioMPEG{23};
inline constexpr TIOFileType ioPSD{24};
inline constexpr TIOFileType ioPGV{25};
inline constexpr TIOFileType ioLYR{26};
inline constexpr TIOFileType ioALL{27};
inline constexpr TIOFileType ioDICOM{28};
inline constexpr TIOFileType ioHDP{29};
inline constexpr TIOFileType ioSVG{31};
inline constexpr TIOFileType ioDDS{32};
inline constexpr TIOFileType ioHEIF{33};
inline constexpr TIOFileType ioWEBP{34};
inline constexpr TIOFileType ioWIC{99};
inline constexpr TIOFileType ioARCHIVE{8292};

/// Integer rectangle with inclusive right and bottom.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

}  // namespace pg
