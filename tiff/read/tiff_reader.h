// The TIFF page reader: selects one page's directory, fills a TIOParams
// record from its tags and decodes its strips or tiles into a TPgBitmap (and,
// when the page carries transparency, an 8-bit TPgMask).
//
// Everything in the file is treated as hostile. Geometry is validated before
// anything is allocated, every strip or tile is decoded from a source that
// cannot run past its own byte count (nor past the end of the stream) into
// at most its own rows, and pixels no data covers are filled (white for a
// pg1g page, 0 otherwise). Failures are reported through the progress
// record's abort flag and a false result; the rows decoded before a failure
// stay in the bitmap. A page whose strip or tile data is missing or damaged
// is read as far as the data goes and reported as damaged (Damage()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/directory_index.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_types.h"

namespace pg {

/// The page's directory turned into plain values (tags with their defaults
/// and corrections applied). Field names follow the tags.
struct TTIFFPageHeader {
  int64_t ImageWidth = 0;   ///< the tile size when a single tile is read
  int64_t ImageHeight = 0;
  int64_t StoredWidth = 0;  ///< tags 256 and 257 as stored (the page when one tile is read)
  int64_t StoredHeight = 0;
  int32_t SamplesPerPixel = 1;
  int32_t BitsPerSample = 1;
  int64_t RowsPerStrip = 0;  ///< always 1..ImageHeight after parsing
  int64_t TileWidth = -1;    ///< -1 when the tag is absent
  int64_t TileLength = -1;
  uint16_t PhotometricInterpretation = photometric::RGB;
  bool PhotometricGuessed = false;  ///< the tag is absent (see ParsePageHeader)
  uint16_t PlanarConfiguration = 1;
  uint16_t Orientation = 1;
  uint16_t Compression = 1;
  int16_t SampleFormat = 1;  ///< 1 unsigned, 2 signed, 3 floating point
  std::vector<int64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TRGB> ColorMap;  ///< 2^BitsPerSample entries, or empty
  std::vector<TTIFFColor> TransferFunction;  ///< read and kept, not applied
  int32_t Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  uint32_t T4Options = 0;
  uint32_t T6Options = 0;
  int32_t FillOrder = 1;
  std::string Software;
  int32_t YCbCrSubSampling[2] = {2, 2};
  /// Tags 529 and 532 (YCbCr and CIE L*a*b* colour), defaults when absent:
  /// luma coefficients of red, green and blue; black and white codes of
  /// each component; the white point's chromaticity (0, 0 when absent or
  /// unusable, which the L*a*b* conversion takes as D50).
  double YCbCrCoefficients[3] = {0.299, 0.587, 0.114};
  double ReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
  double WhitePoint[2] = {0, 0};
  int64_t JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0,
          JPEGRestartInterval = 0;
  int64_t JPEGLosslessPredictors[7] = {}, JPEGPointTransforms[7] = {}, JPEGQTables[7] = {},
          JPEGDCTables[7] = {}, JPEGACTables[7] = {};
  bool LittleEndian = true;
  int32_t ExtraSamples = 0;       ///< first value of tag 338
  int32_t ExtraSamplesCount = 0;  ///< number of values of tag 338, at most 10
  int32_t ExtraSamplesVal[10] = {};

  bool IsTiled() const { return TileWidth >= 1 || TileLength >= 1; }
};

/// A page read whose data is damaged but not lost: strips or tiles missing,
/// lying past the end of the file, cut short, or corrupt (fax data the
/// decoder repaired, other data decoded up to the damage). The read keeps
/// every row the data gave (the others keep their fill) and succeeds; this
/// says that it did so and why.
struct TTIFFPageDamage {
  bool Damaged = false;
  /// The first damage met ("strip 3: corrupt Deflate data after 5 of 16
  /// rows"), with the count of the others when there are more ("(and 3
  /// more)").
  std::string Reason;
};

/// How one page read is made: the named form of ReadStream's flags.
struct TTIFFReadRequest {
  /// Read the tags only (the bitmap may be null).
  bool ParamsOnly = false;
  /// Produce no transparency.
  bool IgnoreAlpha = false;
  /// Decode the pixels only to check the page's data (a check of a file):
  /// they go into a band of rows the decode writes over and over, about
  /// 4 MiB whatever the page's size, and the bitmap (and any mask) comes
  /// back empty. Blocks are decoded as for a whole read (see TBlockRows).
  bool DecodeOnly = false;
  /// Offsets in the file are relative to the stream position at the call
  /// (TIFF data embedded in a larger stream); otherwise absolute.
  bool TranslateBase = true;
  /// The data is an EXIF thumbnail (at most 1024 x 1024, may be 0 x 0 in the
  /// record).
  bool IsExifThumb = false;
  /// The data is an EXIF block: EXIF tags are looked up in the main
  /// directory when there is no EXIF directory.
  bool IsEXIFData = false;
  /// Used instead of reading the header, or null.
  const TTIFFHeader* ProvidedHeader = nullptr;
};

/// Which page to read and how: the choices a caller would otherwise set in
/// the parameter record one by one, with the read's flags.
struct TTIFFPageRequest : TTIFFReadRequest {
  int32_t Page = 0;        ///< TIFF_ImageIndex
  int32_t SubIndex = -1;   ///< TIFF_SubIndex: item of SubIFDs, -1 the page itself
  int32_t GetTile = -1;    ///< TIFF_GetTile: one tile as the image, -1 all
  bool NativePixelFormat = false;
  bool AdjustOrientation = false;  ///< TIFF_EnableAdjustOrientation
  bool Normalize32f = true;        ///< TIFF_Normalize32fImages
  /// The file's directories from one walk, or null: see
  /// TTIFFReaderContext::DirectoryIndex. Not owned.
  const TPgTiffDirectoryIndex* DirectoryIndex = nullptr;
};

/// State of one read of one page. Create one per call (or use TIFFReadStream).
class TTIFFReaderContext {
 public:
  TTIFFReaderContext();
  ~TTIFFReaderContext();
  TTIFFReaderContext(const TTIFFReaderContext&) = delete;
  TTIFFReaderContext& operator=(const TTIFFReaderContext&) = delete;

  /// Reads page IOParams.TIFF_ImageIndex (or its sub-directory
  /// TIFF_SubIndex) of the TIFF data at the stream's position, as Request
  /// says.
  ///
  /// Bitmap: reallocated to the page's size and format; may be null with
  /// ParamsOnly. numi receives the page count (0 for an invalid header).
  /// AlphaChannel: filled when it holds a mask; when empty and the page has
  /// transparency (and IgnoreAlpha is false), a new mask is handed back.
  ///
  /// A page index beyond the last page is not a failure: the call returns
  /// true with numi set and nothing else changed. Failure sets
  /// *Progress.Aborting and returns false; FailureReason() then says why.
  bool ReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                  TProgressRec& Progress, std::unique_ptr<TPgMask>& AlphaChannel,
                  const TTIFFReadRequest& Request);
  /// Reads the request's page into the caller's record (and into Bitmap,
  /// unless it is null or the request is ParamsOnly) with a silent progress
  /// record and the request's directory index: ReadStream without its call
  /// ceremony. The request's page choices are set in IOParams first. True
  /// when the page was found and read; PageCount() then holds the file's
  /// page count, FailureReason() says why otherwise (empty for a page
  /// beyond the last).
  bool ReadPage(TPgStream& Stream, const TTIFFPageRequest& Request, TIOParams& IOParams,
                TPgBitmap* Bitmap, std::unique_ptr<TPgMask>& Mask);
  /// The page count the last ReadPage found (0: not a TIFF file).
  int32_t PageCount() const { return fPageCount; }

  /// The same with the flags as separate arguments, in the documented order.
  bool ReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                  TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TPgMask>& AlphaChannel,
                  bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb = false,
                  bool IsEXIFData = false, const TTIFFHeader* ProvidedHeader = nullptr);

  /// Why the last ReadStream failed, in a few words; empty after success.
  const std::string& FailureReason() const { return fFailureReason; }
  /// What kind of failure that was (None after success).
  TPgFailureKind FailureKind() const { return fFailureKind; }
  /// What the last successful ReadStream could not decode of its page
  /// (Damaged false when the page decoded whole).
  const TTIFFPageDamage& Damage() const { return fDamage; }
  /// True when the last ReadStream found the requested page (or sub-page).
  bool PageFound() const { return fPageFound; }

  /// When set, ReadStream takes the header and the page's directory from
  /// the index (built over the same stream) instead of walking the chain:
  /// page IOParams.TIFF_ImageIndex is read from its recorded offset, numi is
  /// the index's page count, and TranslateBase and ProvidedHeader are not
  /// used (the index holds the base). Not owned.
  const TPgTiffDirectoryIndex* DirectoryIndex = nullptr;

  TTIFFPageHeader Page;  ///< the page as parsed
  TPgTIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;
  TIOParams* RefParams = nullptr;   ///< the record being filled, not owned
  TPgMask* AlphaChannel = nullptr;  ///< the mask being filled, not owned; or none
  bool IgnoreAlpha = false;

 private:
  struct TCall;  // the arguments of one ReadStream call
  bool Fail(TCall& c, const std::string& Reason, TPgFailureKind Kind = TPgFailureKind::Damaged);
  bool SelectPage(TCall& c);
  bool SelectDirectories(TCall& c);
  bool Decode(TCall& c);
  bool DecodeOldStyleJPEG(TCall& c);
  void Finish(TCall& c, TPgBitmap& Bitmap);

  std::string fFailureReason;
  TPgFailureKind fFailureKind = TPgFailureKind::None;
  TTIFFPageDamage fDamage;
  bool fPageFound = false;
  int32_t fPageCount = 0;
};

/// The pixel format a full read delivers for a parsed page (a float grey
/// page read without NativePixelFormat arrives as pg24RGB).
TPgPixelFormat TIFFPagePixelFormat(const TTIFFPageHeader& Page, bool NativePixelFormat);

/// Creates a context, calls ReadStream and frees the context. Reason, when
/// given, receives FailureReason().
bool TIFFReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                    TProgressRec& Progress, std::unique_ptr<TPgMask>& AlphaChannel,
                    const TTIFFReadRequest& Request, std::string* Reason = nullptr);
/// The same with the flags as separate arguments, in the documented order.
bool TIFFReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                    TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TPgMask>& AlphaChannel,
                    bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb = false,
                    bool IsEXIFData = false, const TTIFFHeader* ProvidedHeader = nullptr,
                    std::string* Reason = nullptr);

/// One page as the reader left it.
struct TTIFFPageRead {
  bool Ok = false;       ///< read (or, parameters only, parsed) without failure
  bool Found = false;    ///< the page (or sub-page) exists
  bool Aborted = false;  ///< the progress record's abort flag after the call
  std::string Reason;    ///< FailureReason(), empty after success
  TPgFailureKind Kind = TPgFailureKind::None;  ///< FailureKind()
  TTIFFPageDamage Damage;  ///< Damage(): a page read (Ok) with rows missing
  int32_t PageCount = 0; ///< pages in the file (0: not a TIFF file)
  TTIFFPageHeader Page;  ///< the page's tags as parsed
  TIOParams Params;
  TPgBitmap Bitmap;
  std::unique_ptr<TPgMask> Mask;  ///< transparency, when the page has some
};

/// Reads one page of the TIFF data at the stream's position with a silent
/// progress record: the shared form of the read for the command line, the
/// tests and the fuzz target. A page that does not exist leaves Ok true and
/// Found false, as ReadStream does.
void TIFFReadPage(TPgStream& Stream, const TTIFFPageRequest& Request, TTIFFPageRead& Out);

}  // namespace pg
