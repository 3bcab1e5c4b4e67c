// Process-wide settings read by the image model, the codecs and the
// operations. One object for the process; nothing in the system changes the
// defaults, but tests and fuzz builds may.
#pragma once

#include <cstdint>

namespace pg {

class TIOParams;

enum TResampleFilter : int32_t {
  rfNone = 0, rfTriangle = 1, rfHermite = 2, rfBell = 3, rfBSpline = 4, rfLanczos3 = 5,
  rfMitchell = 6, rfNearest = 7, rfLinear = 8, rfFastLinear = 9, rfBilinear = 10, rfBicubic = 11,
  rfProjectBW = 12, rfProjectWB = 13, rfWICNearestNeighbor = 14, rfWICLinear = 15,
  rfWICCubic = 16, rfWICFant = 17, rfWICCubicHQ = 18,
};
static_assert(rfNone == 0 && rfMitchell == 6 && rfBicubic == 11 && rfWICCubicHQ == 18);

enum TPgAntialiasMode : int32_t { pgrNone = 0, pgrFast = 1, pgrBilinear = 2, pgrBicubic = 3 };
static_assert(pgrNone == 0 && pgrBicubic == 3);

enum TPgEXIFMakerNotesHandling : int32_t {
  pgmhDiscard = 0, pgmhDecodeOrDiscardRaw = 1, pgmhDecodeOrMaintainRaw = 2,
  pgmhDecodeAndSaveRaw = 3, pgmhMaintainRawOnly = 4,
};

/// Row colour spaces of the conversion hook.
enum TPgCMSColorSpace : int32_t {
  pgcmsRGB = 0, pgcmsBGR = 1, pgcmsCMYK = 2, pgcmsCMYK6 = 3, pgcmsCIELab = 4, pgcmsGray8 = 5,
  pgcmsGray16 = 6, pgcmsRGB48 = 7, pgcmsRGB48_SE = 8, pgcmsYCBCR = 9,
};
static_assert(pgcmsRGB == 0 && pgcmsYCBCR == 9);

/// Converts Width pixels of one row between two colour spaces. The input row
/// may be modified in place for some pairs (pgcmsCMYK6).
using TPgConvertColorFunction = void (*)(void* InputScanline, TPgCMSColorSpace InputColorSpace,
                                         void* OutputScanline, TPgCMSColorSpace OutputColorSpace,
                                         int ImageWidth, TIOParams* IOParams);


enum TIOJPEGDCTMethod : int32_t { ioJPEG_ISLOW = 0, ioJPEG_IFAST = 1, ioJPEG_FLOAT = 2 };
enum TIOJPEGScale : int32_t {
  ioJPEG_AUTOCALC = 0, ioJPEG_FULLSIZE = 1, ioJPEG_HALF = 2, ioJPEG_QUARTER = 3, ioJPEG_EIGHTH = 4,
};

/// Defaults that new parameter records take from the process.
struct TIOParamDefaults {
  int32_t JPEG_Quality = 80;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  bool EnableAdjustOrientation = false;
  bool RAW_HalfSize = true;
  bool RAW_AutoAdjustColors = false;
  bool PSD_LoadLayers = false;
  bool DICOM_WindowCenterOffset = false;
};

struct TPgGlobalSettings {
  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  bool AutoSetBitDepth = false;
  int32_t ObjectsTIFFTag = 40101;
  int32_t RedToGrayCoef = 21;
  int32_t GreenToGrayCoef = 71;
  int32_t BlueToGrayCoef = 8;
  int64_t DefMinFileSize = -1;  ///< -1: physical memory / 1.1
  /// Bytes of decoded or edited frames a document keeps in memory; 0 or
  /// less: a sixteenth of the physical memory, at least 64 MiB.
  int64_t FrameCacheBytes = 0;
  /// Dots per inch at which a PDF page that is not one stored image (text,
  /// vector drawing, several images) is rendered into a frame.
  int32_t PdfRenderDpi = 300;
  bool AutoFragmentBitmap = true;
  bool AutoLocateOnDisk = true;
  TPgAntialiasMode DefaultRotateAntiAlias = pgrFast;
  TResampleFilter DefaultResampleFilter = rfFastLinear;
  int32_t ColorReductionAlgorithm = -1;
  int32_t ColorReductionQuality = -1;
  bool EnableCMS = false;
  bool UseCMYKProfile = true;
  int32_t ImageProcMaxThreads = 4;
  int64_t ImageProcThreadsMinSize = 65536;
  bool UseRelativeStreams = false;
  TPgEXIFMakerNotesHandling EXIFMakerNotesHandling = pgmhDecodeOrDiscardRaw;
  /// nullptr: the built-in conversion (PgConvertColorHook, image/convert_rows.h).
  TPgConvertColorFunction ConvertColorFunction = nullptr;
  TIOParamDefaults IOParamDefaults;

  /// Largest pixel buffer (width x height x bits / 8, in bytes) any image may
  /// declare; checked before every allocation that a file's header drives.
  int64_t MaxImageBytes = int64_t(16) << 30;
  /// Largest size a classic TIFF is written to (its offsets are 32-bit);
  /// tests lower it to reach the limit without writing 4 GiB.
  int64_t ClassicTIFFLimit = int64_t(0xFFFFFFFF);

  void GetColorToGrayCoefficients(int32_t& r, int32_t& g, int32_t& b) const {
    r = RedToGrayCoef;
    g = GreenToGrayCoef;
    b = BlueToGrayCoef;
  }
};

/// The process-wide settings object.
TPgGlobalSettings& PgGlobalSettings();

}  // namespace pg
