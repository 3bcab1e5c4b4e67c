// On-disk records of the TIFF container (header, directory entries) and the
// numbers that name tags and field types. Layouts are those of TIFF 6.0 with
// the BigTIFF extension (version 43, 64-bit offsets, 20-byte entries).
#pragma once

#include <cstdint>

namespace pg {

/// Byte order marks and versions of the header.
constexpr uint16_t kTIFFLittleEndian = 0x4949;  ///< "II"
constexpr uint16_t kTIFFBigEndian = 0x4D4D;     ///< "MM"
constexpr uint16_t kTIFFVersionClassic = 42;
constexpr uint16_t kTIFFVersionBig = 43;

#pragma pack(push, 1)
/// The classic header as stored at the start of the TIFF data (8 bytes).
struct TTIFFHeader {
  uint16_t Id = kTIFFLittleEndian;  ///< byte order mark
  uint16_t Ver = kTIFFVersionClassic;
  uint32_t PosIFD = 0;              ///< offset of the first directory
};

/// A classic directory entry (12 bytes). DataPos holds the value itself when
/// count x item size is at most 4 bytes (in its first bytes), else the offset
/// of the value.
struct TTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  int32_t DataNum = 0;   ///< number of items, not bytes
  uint32_t DataPos = 0;
};

/// A BigTIFF directory entry (20 bytes); the value is inline up to 8 bytes.
struct TBigTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  int64_t DataNum = 0;
  int64_t DataPos = 0;
};
#pragma pack(pop)

static_assert(sizeof(TTIFFHeader) == 8);
static_assert(sizeof(TTIFFTAG) == 12);
static_assert(sizeof(TBigTIFFTAG) == 20);

/// One TransferFunction entry.
struct TTIFFColor {
  uint16_t R = 0, G = 0, B = 0;
};

/// Field type codes of directory entries.
namespace tifftype {
constexpr uint16_t Byte = 1;
constexpr uint16_t Ascii = 2;
constexpr uint16_t Short = 3;
constexpr uint16_t Long = 4;
constexpr uint16_t Rational = 5;
constexpr uint16_t SByte = 6;
constexpr uint16_t Undefined = 7;
constexpr uint16_t SShort = 8;
constexpr uint16_t SLong = 9;
constexpr uint16_t SRational = 10;
constexpr uint16_t Float = 11;
constexpr uint16_t Double = 12;
constexpr uint16_t IFD = 13;
constexpr uint16_t Long8 = 16;
constexpr uint16_t SLong8 = 17;
constexpr uint16_t IFD8 = 18;
}  // namespace tifftype

/// Size in bytes of one item of a field type; 0 for codes outside 1..18
/// (codes 14 and 15 have no standard meaning and count as 1 byte).
constexpr int TIFFTypeSize(uint16_t DataType) {
  switch (DataType) {
    case 1: case 2: case 6: case 7: case 14: case 15: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

/// True for the field types whose items are signed integers (SBYTE, SSHORT,
/// SLONG, SLONG8; SRATIONAL is split into two signed halves instead).
constexpr bool TIFFTypeIsSigned(uint16_t DataType) {
  return DataType == tifftype::SByte || DataType == tifftype::SShort || DataType == tifftype::SLong ||
         DataType == tifftype::SLong8;
}

/// PhotometricInterpretation values (tag 262).
namespace photometric {
constexpr uint16_t WhiteIsZero = 0;
constexpr uint16_t BlackIsZero = 1;
constexpr uint16_t RGB = 2;
constexpr uint16_t Palette = 3;
constexpr uint16_t TransparencyMask = 4;
constexpr uint16_t Separated = 5;  ///< CMYK
constexpr uint16_t YCbCr = 6;
constexpr uint16_t CIELab = 8;
constexpr uint16_t ICCLab = 9;
constexpr uint16_t ITULab = 10;
constexpr uint16_t LogL = 32844;
constexpr uint16_t LogLuv = 32845;
}  // namespace photometric

/// Tag numbers used by the reader and the writer.
namespace tifftag {
constexpr uint16_t NewSubfileType = 254;
constexpr uint16_t SubfileType = 255;
constexpr uint16_t ImageWidth = 256;
constexpr uint16_t ImageLength = 257;
constexpr uint16_t BitsPerSample = 258;
constexpr uint16_t Compression = 259;
constexpr uint16_t PhotometricInterpretation = 262;
constexpr uint16_t Threshholding = 263;
constexpr uint16_t FillOrder = 266;
constexpr uint16_t DocumentName = 269;
constexpr uint16_t ImageDescription = 270;
constexpr uint16_t Make = 271;
constexpr uint16_t Model = 272;
constexpr uint16_t StripOffsets = 273;
constexpr uint16_t Orientation = 274;
constexpr uint16_t SamplesPerPixel = 277;
constexpr uint16_t RowsPerStrip = 278;
constexpr uint16_t StripByteCounts = 279;
constexpr uint16_t MinSampleValue = 280;
constexpr uint16_t MaxSampleValue = 281;
constexpr uint16_t XResolution = 282;
constexpr uint16_t YResolution = 283;
constexpr uint16_t PlanarConfiguration = 284;
constexpr uint16_t PageName = 285;
constexpr uint16_t XPosition = 286;
constexpr uint16_t YPosition = 287;
constexpr uint16_t T4Options = 292;
constexpr uint16_t T6Options = 293;
constexpr uint16_t ResolutionUnit = 296;
constexpr uint16_t PageNumber = 297;
constexpr uint16_t TransferFunction = 301;
constexpr uint16_t Software = 305;
constexpr uint16_t DateTime = 306;
constexpr uint16_t Artist = 315;
constexpr uint16_t HostComputer = 316;
constexpr uint16_t Predictor = 317;
constexpr uint16_t WhitePoint = 318;
constexpr uint16_t PrimaryChromaticities = 319;
constexpr uint16_t ColorMap = 320;
constexpr uint16_t TileWidth = 322;
constexpr uint16_t TileLength = 323;
constexpr uint16_t TileOffsets = 324;
constexpr uint16_t TileByteCounts = 325;
constexpr uint16_t CleanFaxData = 327;
constexpr uint16_t SubIFDs = 330;
constexpr uint16_t InkSet = 332;
constexpr uint16_t ExtraSamples = 338;
constexpr uint16_t SampleFormat = 339;
constexpr uint16_t JPEGTables = 347;
constexpr uint16_t JPEGProc = 512;
constexpr uint16_t JPEGInterchangeFormat = 513;
constexpr uint16_t JPEGInterchangeFormatLength = 514;
constexpr uint16_t JPEGRestartInterval = 515;
constexpr uint16_t JPEGLosslessPredictors = 517;
constexpr uint16_t JPEGPointTransforms = 518;
constexpr uint16_t JPEGQTables = 519;
constexpr uint16_t JPEGDCTables = 520;
constexpr uint16_t JPEGACTables = 521;
constexpr uint16_t YCbCrCoefficients = 529;
constexpr uint16_t YCbCrSubSampling = 530;
constexpr uint16_t YCbCrPositioning = 531;
constexpr uint16_t ReferenceBlackWhite = 532;
constexpr uint16_t XMP = 700;
constexpr uint16_t Rating = 18246;
constexpr uint16_t ImagingAnnotations = 32932;
constexpr uint16_t Copyright = 33432;
constexpr uint16_t IPTC = 33723;
constexpr uint16_t PhotoshopImageResources = 34377;
constexpr uint16_t ExifIFD = 34665;
constexpr uint16_t ICCProfile = 34675;
constexpr uint16_t GPSIFD = 34853;
constexpr uint16_t PhotoshopImageSourceData = 37724;
constexpr uint16_t XPTitle = 40091;
constexpr uint16_t XPComment = 40092;
constexpr uint16_t XPAuthor = 40093;
constexpr uint16_t XPKeywords = 40094;
constexpr uint16_t XPSubject = 40095;
constexpr uint16_t InteropIFD = 40965;
}  // namespace tifftag

}  // namespace pg
