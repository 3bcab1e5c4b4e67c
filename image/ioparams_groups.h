// The plain-value field groups of TIOParams. Each group is an aggregate with
// its defaults written beside the fields; TIOParams inherits them so that the
// fields read flat (Params.TIFF_Compression), and resets or copies a whole
// group at once, so that a field added here is defaulted and copied without
// further code. Fields kept in step with others (image index and count,
// orientation, size, resolution, quality, thumbnail and orientation switches)
// are not here: they live behind setters in TIOParams.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/ioparams_enums.h"
#include "image/ioparams_meta.h"
#include "image/pgtypes.h"

namespace pg {

/// General fields without side effects.
struct TIOGeneralGroup {
  std::string Filename;  ///< UTF-8; file last read from or written to
  TIOFileType FileType = ioUnknown;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t OriginalWidth = 0;   ///< size in the file before scaling on load
  int32_t OriginalHeight = 0;
  int32_t LoadToWidth = 0;     ///< requested size for scaled loading
  int32_t LoadToHeight = 0;
  bool AutoScaleImport = false;
  bool NativePixelFormat = false;
  bool GetMetaData = true;
  bool IsResource = false;
  bool Lossless = false;
  friend bool operator==(const TIOGeneralGroup&, const TIOGeneralGroup&) = default;
};

struct TIOTIFFGroup {
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  int32_t TIFF_SubIndex = -1;  ///< SubIFD to read instead of the page; -1 none
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int32_t TIFF_PlanarConf = 1;  ///< 1 chunky, 2 planar
  int32_t TIFF_NewSubfileType = 0;
  int32_t TIFF_XPos = 0;
  int32_t TIFF_YPos = 0;
  int32_t TIFF_GetTile = -1;  ///< single tile to read; -1 the whole image
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  int32_t TIFF_PageNumber = -1;  ///< -1: absent
  int32_t TIFF_PageCount = -1;
  bool TIFF_EnableAdjustOrientation = false;
  int32_t TIFF_JPEGQuality = 80;
  TIOJPEGColorspace TIFF_JPEGColorSpace = ioJPEG_YCbCr;
  int32_t TIFF_FillOrder = 1;      ///< 1 MSB first, 2 LSB first
  int32_t TIFF_ZIPCompression = 1; ///< 0 fastest, 1 default, 2 maximum
  int32_t TIFF_ZSTDLevel = 9;      ///< Zstandard level, 1 (fastest) to 22 (smallest)
  int32_t TIFF_StripCount = 0;     ///< 0: the writer chooses
  /// Predictor: 0 the writer's own rule (LZW colour of 8-bit samples), 1
  /// none, 2 horizontal differencing on any LZW or Deflate page of 8- or
  /// 16-bit samples that is not a palette. A reader sets 2 for a page that
  /// has it, 0 otherwise.
  int32_t TIFF_Predictor = 0;
  /// SampleFormat of the page read: 1 unsigned, 2 signed, 3 floating point.
  /// A grey page of 8 or 16 bits marked signed is written back signed.
  int32_t TIFF_SampleFormat = 1;
  /// The page's alpha was associated (ExtraSamples 1): the reader divided
  /// it out, and an 8-bit page is written back associated.
  bool TIFF_AssociatedAlpha = false;
  /// The page stores an alpha sample (the reader found one, or the page was
  /// made 32-bit): a save that encodes the page keeps one, opaque or not.
  bool TIFF_AlphaSample = false;
  /// Samples of the page read that its image does not hold (extra samples
  /// beyond its colour and alpha): a save that encodes the page again stores
  /// it without them, and says so.
  int32_t TIFF_SamplesNotHeld = 0;
  TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
  bool TIFF_BigTIFF = false;
  bool TIFF_Normalize32fImages = true;
  std::vector<uint8_t> TIFF_PhotoshopImageResources;  ///< raw tag 34377
  /// The page's other tags as read (those the record has no field for).
  TPgKeptTags TIFF_KeptTags;
  /// What was changed of the page since it was read (kPgEdit* bits): the
  /// writer drops what that made false of the tags.
  uint32_t TIFF_Edits = 0;
  friend bool operator==(const TIOTIFFGroup&, const TIOTIFFGroup&) = default;
};

struct TIOGIFGroup {
  std::string GIF_Version = "GIF89a";
  int32_t GIF_XPos = 0;
  int32_t GIF_YPos = 0;
  int32_t GIF_DelayTime = 0;  ///< hundredths of a second
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor{0, 0, 0};
  bool GIF_Interlaced = false;
  int32_t GIF_WinWidth = 0;   ///< logical screen size
  int32_t GIF_WinHeight = 0;
  TRGB GIF_Background{0, 0, 0};
  int32_t GIF_Ratio = 0;      ///< pixel aspect ratio byte
  std::vector<std::string> GIF_Comments;
  TIOGIFAction GIF_Action = TIOGIFAction::DontRemove;
  int32_t GIF_LoopCount = -1;  ///< -1: no looping extension
  friend bool operator==(const TIOGIFGroup&, const TIOGIFGroup&) = default;
};

struct TIOJPEGGroup {
  TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
  int32_t JPEG_Quality = 80;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  /// Luminance sampling for YCbCr: 0 2x1, 1 2x2, 2 1x1.
  int32_t JPEG_CromaSubsampling = 1;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;  ///< smoothing factor 0..100
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;
  int32_t JPEG_WarningTot = 0;   ///< warnings of the last decode
  int32_t JPEG_WarningCode = 0;
  TIOMarkerList JPEG_MarkerList;
  friend bool operator==(const TIOJPEGGroup&, const TIOJPEGGroup&) = default;
};

struct TIOJ2000Group {
  TIOJ2000ColorSpace J2000_ColorSpace = TIOJ2000ColorSpace::RGB;
  double J2000_Rate = 1.0;  ///< compression rate, 1 lossless
  TIOJ2000ScalableBy J2000_ScalableBy = TIOJ2000ScalableBy::Rate;
  int32_t J2000_SubSamplingH = 1;
  int32_t J2000_SubSamplingV = 1;
  int32_t J2000_Reduce = 0;  ///< resolution levels discarded on load
  int32_t J2000_Quality = 0; ///< 0: use the rate
  friend bool operator==(const TIOJ2000Group&, const TIOJ2000Group&) = default;
};

struct TIOPCXGroup {
  int32_t PCX_Version = 5;
  TIOPCXCompression PCX_Compression = TIOPCXCompression::RLE;
  friend bool operator==(const TIOPCXGroup&, const TIOPCXGroup&) = default;
};

struct TIOBMPGroup {
  TIOBMPVersion BMP_Version = ioBMP_BM3;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  bool BMP_HandleTransparency = false;
  friend bool operator==(const TIOBMPGroup&, const TIOBMPGroup&) = default;
};

struct TIOICOSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TIOICOSize&, const TIOICOSize&) = default;
};

struct TIOICOGroup {
  TIOICOFormat ICO_Format = TIOICOFormat::BMP;
  std::vector<TIOICOSize> ICO_Sizes;    ///< images to write; empty: the image's own size
  std::vector<int32_t> ICO_BitCount;    ///< bits per pixel of each image written
  TRGB ICO_Background{255, 255, 255};
  int32_t CUR_XHotSpot = 0;
  int32_t CUR_YHotSpot = 0;
  TRGB CUR_Background{255, 255, 255};
  friend bool operator==(const TIOICOGroup&, const TIOICOGroup&) = default;
};

struct TIOPNGGroup {
  bool PNG_Interlaced = false;
  TRGB PNG_Background{0, 0, 0};
  int32_t PNG_Filter = 0;       ///< set of filter bits; 0 lets the writer choose
  int32_t PNG_Compression = 5;  ///< zlib level 0..9
  double PNG_Gamma = 0;         ///< 0: none stored
  std::vector<std::string> PNG_TextKeys;
  std::vector<std::string> PNG_TextValues;
  std::vector<std::string> PNG_Chunks;  ///< unknown chunks kept raw
  friend bool operator==(const TIOPNGGroup&, const TIOPNGGroup&) = default;
};

/// DICOM fields besides the tag list (which TIOParams owns on first use).
struct TIODICOMGroup {
  double DICOM_WindowCenter = 0;
  double DICOM_WindowWidth = 0;
  double DICOM_RescaleIntercept = 0;
  double DICOM_RescaleSlope = 1.0;
  bool DICOM_WindowCenterOffset = false;
  TIODicomRange DICOM_Range = TIODicomRange::Auto;
  TIODicomCompression DICOM_Compression = TIODicomCompression::Uncompressed;
  int32_t DICOM_JPEGQuality = 80;
  double DICOM_J2000Rate = 1.0;
  friend bool operator==(const TIODICOMGroup&, const TIODICOMGroup&) = default;
};

struct TIOTGAGroup {
  int32_t TGA_XPos = 0;
  int32_t TGA_YPos = 0;
  bool TGA_Compressed = true;
  std::string TGA_Descriptor;
  std::string TGA_Author;
  std::string TGA_Date;
  std::string TGA_ImageName;
  TRGB TGA_Background{0, 0, 0};
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;
  friend bool operator==(const TIOTGAGroup&, const TIOTGAGroup&) = default;
};

struct TIOPXMGroup {
  std::vector<std::string> PXM_Comments;
  friend bool operator==(const TIOPXMGroup&, const TIOPXMGroup&) = default;
};

/// EXIF and GPS fields. -1 (and -1000 for the signed APEX values) marks an
/// absent value, as the TIFF reader and writer expect; EXIF_Orientation lives
/// in TIOParams because it is one value with TIFF_Orientation.
struct TIOEXIFGroup {
  bool EXIF_HasEXIFData = false;
  std::vector<int32_t> EXIF_Tags;  ///< tag numbers found when the page was read
  TPgEXIFMakerNote EXIF_MakerNote;

  // page directory
  std::string EXIF_ImageDescription;
  std::string EXIF_Make;
  std::string EXIF_Model;
  double EXIF_XResolution = 0;
  double EXIF_YResolution = 0;
  int32_t EXIF_ResolutionUnit = 2;  ///< 2 inch, 3 centimetre
  std::string EXIF_Software;
  std::string EXIF_Artist;
  std::string EXIF_DateTime;
  std::string EXIF_Copyright;
  int32_t EXIF_XPRating = -1;
  std::u16string EXIF_XPTitle;
  std::u16string EXIF_XPComment;
  std::u16string EXIF_XPAuthor;
  std::u16string EXIF_XPKeywords;
  std::u16string EXIF_XPSubject;
  std::array<double, 2> EXIF_WhitePoint{-1, -1};
  std::array<double, 6> EXIF_PrimaryChromaticities{-1, -1, -1, -1, -1, -1};
  std::array<double, 3> EXIF_YCbCrCoefficients{-1, -1, -1};
  std::array<double, 6> EXIF_ReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
  int32_t EXIF_YCbCrPositioning = -1;
  std::array<int32_t, 4> EXIF_SubjectArea{-1, -1, -1, -1};

  // EXIF sub-directory
  double EXIF_ExposureTime = -1;
  double EXIF_FNumber = -1;
  double EXIF_ShutterSpeedValue = -1;
  double EXIF_ApertureValue = -1;
  double EXIF_SubjectDistance = -1;
  double EXIF_FocalLength = -1;
  double EXIF_FocalPlaneXResolution = -1;
  double EXIF_FocalPlaneYResolution = -1;
  double EXIF_ExposureIndex = -1;
  double EXIF_Gamma = -1;
  double EXIF_BrightnessValue = -1000;
  double EXIF_ExposureBiasValue = -1000;
  double EXIF_MaxApertureValue = -1000;
  double EXIF_CompressedBitsPerPixel = 0;
  double EXIF_DigitalZoomRatio = -1;
  int32_t EXIF_ExposureProgram = -1;
  int32_t EXIF_MeteringMode = -1;
  int32_t EXIF_LightSource = -1;
  int32_t EXIF_Flash = -1;
  int32_t EXIF_ColorSpace = -1;
  int32_t EXIF_FocalPlaneResolutionUnit = -1;
  int32_t EXIF_SensingMethod = -1;
  int32_t EXIF_FileSource = -1;
  int32_t EXIF_SceneType = -1;
  int32_t EXIF_ExposureMode = -1;
  int32_t EXIF_WhiteBalance = -1;
  int32_t EXIF_FocalLengthIn35mmFilm = -1;
  int32_t EXIF_SceneCaptureType = -1;
  int32_t EXIF_GainControl = -1;
  int32_t EXIF_Contrast = -1;
  int32_t EXIF_Saturation = -1;
  int32_t EXIF_Sharpness = -1;
  int32_t EXIF_SubjectDistanceRange = -1;
  int32_t EXIF_SubjectLocationX = -1;
  int32_t EXIF_SubjectLocationY = -1;
  std::array<int32_t, 2> EXIF_ISOSpeedRatings{0, 0};
  int32_t EXIF_ExifImageWidth = 0;
  int32_t EXIF_ExifImageHeight = 0;
  std::string EXIF_ExifVersion;
  std::string EXIF_DateTimeOriginal;
  std::string EXIF_DateTimeDigitized;
  std::string EXIF_SubsecTime;
  std::string EXIF_SubsecTimeOriginal;
  std::string EXIF_SubsecTimeDigitized;
  std::string EXIF_FlashPixVersion;
  std::string EXIF_RelatedSoundFile;
  std::string EXIF_ImageUniqueID;
  std::string EXIF_CameraOwnerName;
  std::string EXIF_BodySerialNumber;
  std::string EXIF_LensMake;
  std::string EXIF_LensModel;
  std::string EXIF_LensSerialNumber;
  std::string EXIF_UserCommentCode;  ///< 8 bytes; empty means "UNICODE\0"
  std::u16string EXIF_UserComment;

  // interoperability directory
  std::string EXIF_InteropIndex;
  std::string EXIF_InteropVersion;

  // GPS directory
  std::string EXIF_GPSVersionID;  ///< "2.2.0.0"; empty: no GPS data
  std::string EXIF_GPSLatitudeRef;
  double EXIF_GPSLatitudeDegrees = 0;
  double EXIF_GPSLatitudeMinutes = 0;
  double EXIF_GPSLatitudeSeconds = 0;
  std::string EXIF_GPSLongitudeRef;
  double EXIF_GPSLongitudeDegrees = 0;
  double EXIF_GPSLongitudeMinutes = 0;
  double EXIF_GPSLongitudeSeconds = 0;
  std::string EXIF_GPSAltitudeRef;
  double EXIF_GPSAltitude = 0;
  double EXIF_GPSTimeStampHour = 0;
  double EXIF_GPSTimeStampMinute = 0;
  double EXIF_GPSTimeStampSecond = 0;
  std::string EXIF_GPSSatellites;
  std::string EXIF_GPSStatus;
  std::string EXIF_GPSMeasureMode;
  double EXIF_GPSDOP = 0;
  std::string EXIF_GPSSpeedRef;
  double EXIF_GPSSpeed = 0;
  std::string EXIF_GPSTrackRef;
  double EXIF_GPSTrack = 0;
  std::string EXIF_GPSImgDirectionRef;
  double EXIF_GPSImgDirection = 0;
  std::string EXIF_GPSMapDatum;
  std::string EXIF_GPSDestLatitudeRef;
  double EXIF_GPSDestLatitudeDegrees = 0;
  double EXIF_GPSDestLatitudeMinutes = 0;
  double EXIF_GPSDestLatitudeSeconds = 0;
  std::string EXIF_GPSDestLongitudeRef;
  double EXIF_GPSDestLongitudeDegrees = 0;
  double EXIF_GPSDestLongitudeMinutes = 0;
  double EXIF_GPSDestLongitudeSeconds = 0;
  std::string EXIF_GPSDestBearingRef;
  double EXIF_GPSDestBearing = 0;
  std::string EXIF_GPSDestDistanceRef;
  double EXIF_GPSDestDistance = 0;
  std::string EXIF_GPSDateStamp;
  friend bool operator==(const TIOEXIFGroup&, const TIOEXIFGroup&) = default;
};

/// Frame counts and delays of video and media files (the counts follow
/// ImageCount).
struct TIOMediaGroup {
  int32_t AVI_FrameCount = 0;
  int32_t AVI_FrameDelayTime = 0;  ///< milliseconds
  int32_t MediaFile_FrameCount = 0;
  int32_t MediaFile_FrameDelayTime = 0;
  friend bool operator==(const TIOMediaGroup&, const TIOMediaGroup&) = default;
};

/// PostScript and PDF output (paper sizes in points, margins in inches).
struct TIOPSPDFGroup {
  int32_t PS_PaperWidth = 595;
  int32_t PS_PaperHeight = 842;
  TIOPSCompression PS_Compression = TIOPSCompression::Uncompressed;
  std::string PS_Title;
  int32_t PDF_PaperWidth = 595;
  int32_t PDF_PaperHeight = 842;
  double PDF_PageMargin = 0;
  int32_t PDF_ImageOptions = 0;  ///< set of option bits
  TIOPSCompression PDF_Compression = TIOPSCompression::Uncompressed;
  std::string PDF_Title;
  std::string PDF_Author;
  std::string PDF_Subject;
  std::string PDF_Keywords;
  std::string PDF_Creator;
  std::string PDF_Producer;
  friend bool operator==(const TIOPSPDFGroup&, const TIOPSPDFGroup&) = default;
};

struct TIORAWGroup {
  bool RAW_HalfSize = true;
  double RAW_Gamma = 0.6;
  double RAW_Bright = 1.0;
  double RAW_RedScale = 1.0;
  double RAW_BlueScale = 1.0;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  bool RAW_FourColorRGB = false;
  bool RAW_AutoAdjustColors = false;
  bool RAW_GetExifThumbnail = false;
  std::string RAW_Camera;  ///< camera name found in the file
  std::string RAW_ExtraParams;
  friend bool operator==(const TIORAWGroup&, const TIORAWGroup&) = default;
};

/// Headerless raw pixel data.
struct TIOBMPRAWGroup {
  TIOBMPRAWChannelOrder BMPRAW_ChannelOrder = TIOBMPRAWChannelOrder::RGB;
  TIOBMPRAWPlanes BMPRAW_Planes = TIOBMPRAWPlanes::Interleaved;
  int32_t BMPRAW_RowAlign = 8;  ///< bits
  int32_t BMPRAW_HeaderSize = 0;
  TIOBMPRAWDataFormat BMPRAW_DataFormat = TIOBMPRAWDataFormat::Binary;
  friend bool operator==(const TIOBMPRAWGroup&, const TIOBMPRAWGroup&) = default;
};

/// Layered documents (Photoshop files and our own layer files).
struct TIOLayerGroup {
  bool PSD_LoadLayers = false;
  bool PSD_ReplaceLayers = true;
  bool PSD_HasPremultipliedAlpha = false;
  bool PSD_LargeDocumentFormat = false;
  bool PSD_GetThumbnail = false;
  int32_t PGN_Compression = 0;  ///< codec of the layer images; 0 lossless
  std::string PGN_Description;
  friend bool operator==(const TIOLayerGroup&, const TIOLayerGroup&) = default;
};

struct TIOOtherGroup {
  TIOFileType SVG_ImageCompression = ioPNG;  ///< format of embedded raster images
  TIOWICCodecInfo WIC_CodecInfo;
  std::string XMP_Info;  ///< raw XMP packet, 8-bit
  friend bool operator==(const TIOOtherGroup&, const TIOOtherGroup&) = default;
};

}  // namespace pg
