/*
 * Converts TIFF compression and photometric enumerators to and from tag values, and gives
 * printable names for these and the JPEG colour spaces. Writing and naming index constant tables
 * by ordinal after a range check, while reading uses a switch or a cast. The two directions are
 * not inverse: tag 50001 reads as ioTIFF_WEBP, which maps back to 5, LZW.
 */
#include "image/ioparams_enums.h"

namespace pg {

namespace {

// Compression tag written for each ordinal of TIOTIFFCompression. ZIP and
// Deflate both write the Adobe code 32946; the old code 8 is only read.
constexpr int kCompressionTag[kTIFFCompressionCount] = {1, 2, 3, 3, 4, 5, 6, 7, 32773, 32946, 32946, 1, 50000, 5, 5};
// Ordinal and tag agree up to 6; ordinal 7, ioTIFF_CIELAB, maps to 8.
constexpr int kPhotometTag[kTIFFPhotometCount] = {0, 1, 2, 3, 4, 5, 6, 8};

// Entries must stay in ordinal order; a missing trailing one would compile and leave a null
// pointer.
constexpr const char* kCompressionName[kTIFFCompressionCount] = {
    "ioTIFF_UNCOMPRESSED", "ioTIFF_CCITT1D", "ioTIFF_G3FAX1D", "ioTIFF_G3FAX2D",
    "ioTIFF_G4FAX",        "ioTIFF_LZW",     "ioTIFF_OLDJPEG", "ioTIFF_JPEG",
    "ioTIFF_PACKBITS",     "ioTIFF_ZIP",     "ioTIFF_DEFLATE", "ioTIFF_UNKNOWN",
    "ioTIFF_ZSTD",         "ioTIFF_WEBP",    "ioTIFF_LZMA",
};
constexpr const char* kPhotometName[kTIFFPhotometCount] = {
    "ioTIFF_WHITEISZERO", "ioTIFF_BLACKISZERO", "ioTIFF_RGB",   "ioTIFF_RGBPALETTE",
    "ioTIFF_TRANSPMASK",  "ioTIFF_CMYK",        "ioTIFF_YCBCR", "ioTIFF_CIELAB",
};
constexpr const char* kJPEGColorspaceName[5] = {"ioJPEG_RGB", "ioJPEG_GRAYLEV", "ioJPEG_YCbCr",
                                                "ioJPEG_CMYK", "ioJPEG_YCbCrK"};

}  // namespace

TIOTIFFCompression TIFFCompressionFromTag(int Tag, uint32_t T4Options) {
  switch (Tag) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    // Only bit 0 counts: options 5 give G3FAX2D, options 4 give G3FAX1D.
    case 3: return (T4Options & 1u) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 8: return ioTIFF_DEFLATE;
    case 32773: return ioTIFF_PACKBITS;
    case 32946: return ioTIFF_ZIP;
    case 50000: return ioTIFF_ZSTD;
    case 50001: return ioTIFF_WEBP;
    case 34925: return ioTIFF_LZMA;
    default: return ioTIFF_UNKNOWN;
  }
}

int TIFFCompressionToTag(TIOTIFFCompression Compression) {
  if (Compression < 0 || Compression >= kTIFFCompressionCount) return 1;
  return kCompressionTag[Compression];
}

uint32_t TIFFCompressionT4Options(TIOTIFFCompression Compression) {
  // Both Group 3 variants write tag 3, so this bit alone tells them apart on reading.
  return Compression == ioTIFF_G3FAX2D ? 1u : 0u;
}

TIOTIFFPhotometInterpret TIFFPhotometFromTag(int Tag) {
  // Tag 7 must stay out of this cast, or it would become ioTIFF_CIELAB, whose ordinal is 7.
  if (Tag >= 1 && Tag <= 6) return TIOTIFFPhotometInterpret(Tag);
  if (Tag == 8) return ioTIFF_CIELAB;
  return ioTIFF_WHITEISZERO;
}

int TIFFPhotometToTag(TIOTIFFPhotometInterpret Photometric) {
  if (Photometric < 0 || Photometric >= kTIFFPhotometCount) return 0;
  return kPhotometTag[Photometric];
}

const char* TIFFCompressionName(TIOTIFFCompression Compression) {
  if (Compression < 0 || Compression >= kTIFFCompressionCount) return "?";
  return kCompressionName[Compression];
}

const char* TIFFPhotometName(TIOTIFFPhotometInterpret Photometric) {
  if (Photometric < 0 || Photometric >= kTIFFPhotometCount) return "?";
  return kPhotometName[Photometric];
}

const char* JPEGColorspaceName(TIOJPEGColorspace ColorSpace) {
  // The bound is the last enumerator, so adding one means changing this test and the name table
  // together.
  if (ColorSpace < 0 || ColorSpace > ioJPEG_YCbCrK) return "?";
  return kJPEGColorspaceName[ColorSpace];
}

}  // namespace pg
