// Enumerations of the input/output parameter record and the mapping of the
// TIFF ones to and from the values of the Compression (259) and
// PhotometricInterpretation (262) tags.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/settings.h"  // TIOJPEGDCTMethod, TIOJPEGScale

namespace pg {

/// Compression of a TIFF page. The ordinals are stored with the record.
enum TIOTIFFCompression : int32_t {
  ioTIFF_UNCOMPRESSED = 0,
  ioTIFF_CCITT1D = 1,
  ioTIFF_G3FAX1D = 2,
  ioTIFF_G3FAX2D = 3,
  ioTIFF_G4FAX = 4,
  ioTIFF_LZW = 5,
  ioTIFF_OLDJPEG = 6,
  ioTIFF_JPEG = 7,
  ioTIFF_PACKBITS = 8,
  ioTIFF_ZIP = 9,
  ioTIFF_DEFLATE = 10,
  ioTIFF_UNKNOWN = 11,
  /// Compressions beyond TIFF 6.0 that libtiff reads: Zstandard (written
  /// too, at TIFF_ZSTDLevel) and WebP (read only: a WebP request is
  /// written with LZW).
  ioTIFF_ZSTD = 12,
  ioTIFF_WEBP = 13,
  /// LZMA (xz), read only: an LZMA request is written with LZW.
  ioTIFF_LZMA = 14,
};
static_assert(ioTIFF_UNCOMPRESSED == 0 && ioTIFF_CCITT1D == 1 && ioTIFF_G3FAX1D == 2 &&
              ioTIFF_G3FAX2D == 3 && ioTIFF_G4FAX == 4 && ioTIFF_LZW == 5 && ioTIFF_OLDJPEG == 6 &&
              ioTIFF_JPEG == 7 && ioTIFF_PACKBITS == 8 && ioTIFF_ZIP == 9 && ioTIFF_DEFLATE == 10 &&
              ioTIFF_UNKNOWN == 11 && ioTIFF_ZSTD == 12 && ioTIFF_WEBP == 13 && ioTIFF_LZMA == 14);
inline constexpr int kTIFFCompressionCount = 15;

/// Photometric interpretation of a TIFF page.
enum TIOTIFFPhotometInterpret : int32_t {
  ioTIFF_WHITEISZERO = 0,
  ioTIFF_BLACKISZERO = 1,
  ioTIFF_RGB = 2,
  ioTIFF_RGBPALETTE = 3,
  ioTIFF_TRANSPMASK = 4,
  ioTIFF_CMYK = 5,
  ioTIFF_YCBCR = 6,
  ioTIFF_CIELAB = 7,
};
static_assert(ioTIFF_WHITEISZERO == 0 && ioTIFF_BLACKISZERO == 1 && ioTIFF_RGB == 2 &&
              ioTIFF_RGBPALETTE == 3 && ioTIFF_TRANSPMASK == 4 && ioTIFF_CMYK == 5 &&
              ioTIFF_YCBCR == 6 && ioTIFF_CIELAB == 7);
inline constexpr int kTIFFPhotometCount = 8;

enum TIOJPEGColorspace : int32_t {
  ioJPEG_RGB = 0,
  ioJPEG_GRAYLEV = 1,
  ioJPEG_YCbCr = 2,
  ioJPEG_CMYK = 3,
  ioJPEG_YCbCrK = 4,
};
static_assert(ioJPEG_RGB == 0 && ioJPEG_GRAYLEV == 1 && ioJPEG_YCbCr == 2 && ioJPEG_CMYK == 3 &&
              ioJPEG_YCbCrK == 4);

enum TIOByteOrder : int32_t { ioBigEndian = 0, ioLittleEndian = 1 };
static_assert(ioBigEndian == 0 && ioLittleEndian == 1);

enum TPgDpiAction : int32_t { dpiResetToDefault = 0, dpiCheckValidity = 1 };
static_assert(dpiResetToDefault == 0 && dpiCheckValidity == 1);

enum TIOBMPVersion : int32_t {
  ioBMP_BM = 0,
  ioBMP_BM3 = 1,
  ioBMP_BMOS2V1 = 2,
  ioBMP_BMOS2V2 = 3,
  ioBMP_V3 = 4,
  ioBMP_V4 = 5,
  ioBMP_V5 = 6,
};
static_assert(ioBMP_BM == 0 && ioBMP_BM3 == 1 && ioBMP_BMOS2V1 == 2 && ioBMP_BMOS2V2 == 3 &&
              ioBMP_V3 == 4 && ioBMP_V4 == 5 && ioBMP_V5 == 6);

enum TIOBMPCompression : int32_t { ioBMP_UNCOMPRESSED = 0, ioBMP_RLE = 1 };
static_assert(ioBMP_UNCOMPRESSED == 0 && ioBMP_RLE == 1);

/// Kinds of metadata a record can hold; the ordinal is the bit of the kind
/// in a TPgMetaInfoItems set.
enum TPgMetaInfoItem : int32_t {
  pgrAnnotations = 0,
  pgrDicomTags = 1,
  pgrEXIF = 2,
  pgrICC = 3,
  pgrIPTC = 4,
  pgrJPEGMarkers = 5,
  pgrXMP = 6,
  pgrOtherTextMeta = 7,
  pgrOtherResources = 8,
};
static_assert(pgrAnnotations == 0 && pgrDicomTags == 1 && pgrEXIF == 2 && pgrICC == 3 &&
              pgrIPTC == 4 && pgrJPEGMarkers == 5 && pgrXMP == 6 && pgrOtherTextMeta == 7 &&
              pgrOtherResources == 8);
inline constexpr int kMetaInfoItemCount = 9;

/// A set of TPgMetaInfoItem.
struct TPgMetaInfoItems {
  uint32_t Bits = 0;

  constexpr TPgMetaInfoItems() = default;
  constexpr TPgMetaInfoItems(TPgMetaInfoItem Item) : Bits(1u << Item) {}
  constexpr TPgMetaInfoItems(std::initializer_list<TPgMetaInfoItem> Items) {
    for (TPgMetaInfoItem i : Items) Bits |= 1u << i;
  }
  static constexpr TPgMetaInfoItems All() {
    TPgMetaInfoItems s;
    s.Bits = (1u << kMetaInfoItemCount) - 1;
    return s;
  }
  constexpr bool Contains(TPgMetaInfoItem Item) const { return (Bits >> Item) & 1u; }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr void Include(TPgMetaInfoItem Item) { Bits |= 1u << Item; }
  friend constexpr TPgMetaInfoItems operator|(TPgMetaInfoItems a, TPgMetaInfoItems b) {
    TPgMetaInfoItems s;
    s.Bits = a.Bits | b.Bits;
    return s;
  }
  friend constexpr bool operator==(TPgMetaInfoItems, TPgMetaInfoItems) = default;
};

// --- groups of the other formats (our own, hence scoped) ---

/// What a GIF frame does to the canvas when the next frame is drawn.
enum class TIOGIFAction : int32_t { None = 0, DontRemove = 1, DrawBackground = 2, RestorePrevious = 3 };
enum class TIOJ2000ColorSpace : int32_t { Gray = 0, RGB = 1, YCbCr = 2 };
/// Progression order of a JPEG 2000 code stream.
enum class TIOJ2000ScalableBy : int32_t { Rate = 0, Resolution = 1, Position = 2, Component = 3 };
enum class TIOPCXCompression : int32_t { Uncompressed = 0, RLE = 1 };
/// Storage of one icon image: a bare bitmap or an embedded PNG.
enum class TIOICOFormat : int32_t { BMP = 0, PNG = 1 };
enum class TIODicomCompression : int32_t { Uncompressed = 0, RLE = 1, JPEG = 2, JPEG2000 = 3 };
/// Which sample range a DICOM image is mapped from: its window, its full
/// stored range, or the window when present and else the stored range.
enum class TIODicomRange : int32_t { Auto = 0, Window = 1, Full = 2 };
/// Compression of the image inside PostScript and PDF output.
enum class TIOPSCompression : int32_t { Uncompressed = 0, G4Fax = 1, G3Fax2D = 2, JPEG = 3, Deflate = 4 };
enum class TIOBMPRAWChannelOrder : int32_t { RGB = 0, BGR = 1 };
enum class TIOBMPRAWPlanes : int32_t { Interleaved = 0, Planar = 1 };
enum class TIOBMPRAWDataFormat : int32_t { Binary = 0, TextDecimal = 1, TextHex = 2 };

// --- TIFF tag mapping ---

/// Compression from the Compression tag; T4Options decides between the two
/// Group 3 variants (bit 0 set: two-dimensional coding).
TIOTIFFCompression TIFFCompressionFromTag(int Tag, uint32_t T4Options = 0);
/// The Compression tag value written for a compression (ioTIFF_UNKNOWN and
/// out-of-range values write 1, uncompressed).
int TIFFCompressionToTag(TIOTIFFCompression Compression);
/// The T4Options value written with a compression: 1 for ioTIFF_G3FAX2D,
/// 0 otherwise.
uint32_t TIFFCompressionT4Options(TIOTIFFCompression Compression);

/// Photometric interpretation from the PhotometricInterpretation tag; any
/// value not listed (7, 9, ...) reads as ioTIFF_WHITEISZERO.
TIOTIFFPhotometInterpret TIFFPhotometFromTag(int Tag);
/// The tag value of a photometric interpretation (ioTIFF_CIELAB is 8);
/// out-of-range values give 0.
int TIFFPhotometToTag(TIOTIFFPhotometInterpret Photometric);

/// Enumerator names as written in code ("ioTIFF_LZW", "ioTIFF_RGB"); "?" when
/// out of range.
const char* TIFFCompressionName(TIOTIFFCompression Compression);
const char* TIFFPhotometName(TIOTIFFPhotometInterpret Photometric);
const char* JPEGColorspaceName(TIOJPEGColorspace ColorSpace);

}  // namespace pg
