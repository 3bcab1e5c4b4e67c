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
// stay in the bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/progress.h"
#include "image/stream.h"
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
  uint16_t PhotometricInterpretation = 2;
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

/// State of one read of one page. Create one per call (or use TIFFReadStream).
class TTIFFReaderContext {
 public:
  TTIFFReaderContext();
  ~TTIFFReaderContext();
  TTIFFReaderContext(const TTIFFReaderContext&) = delete;
  TTIFFReaderContext& operator=(const TTIFFReaderContext&) = delete;

  /// Reads page IOParams.TIFF_ImageIndex (or its sub-directory
  /// TIFF_SubIndex) of the TIFF data at the stream's position.
  ///
  /// Bitmap: reallocated to the page's size and format; may be null with
  /// ParamsOnly. numi receives the page count (0 for an invalid header).
  /// AlphaChannel: filled when it holds a mask; when empty and the page has
  /// transparency (and IgnoreAlpha is false), a new mask is handed back.
  /// TranslateBase: offsets are relative to the stream position at the call.
  /// IsExifThumb: the data is an EXIF thumbnail (at most 1024 x 1024, may be
  /// 0 x 0 in the record). IsEXIFData: the data is an EXIF block (EXIF tags
  /// are looked up in the main directory when there is no EXIF directory).
  /// ProvidedHeader: used instead of reading the header, or null.
  ///
  /// A page index beyond the last page is not a failure: the call returns
  /// true with numi set and nothing else changed. Failure sets
  /// *Progress.Aborting and returns false; FailureReason() then says why.
  bool ReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                  TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TPgMask>& AlphaChannel,
                  bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb = false,
                  bool IsEXIFData = false, const TTIFFHeader* ProvidedHeader = nullptr);

  /// Why the last ReadStream failed, in a few words; empty after success.
  const std::string& FailureReason() const { return fFailureReason; }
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
  bool Fail(TCall& c, const std::string& Reason);
  bool SelectPage(TCall& c);
  bool SelectDirectories(TCall& c);
  bool Decode(TCall& c);
  bool DecodeOldStyleJPEG(TCall& c);
  void Finish(TCall& c, TPgBitmap& Bitmap);

  std::string fFailureReason;
  bool fPageFound = false;
};

/// The pixel format a full read delivers for a parsed page (a float grey
/// page read without NativePixelFormat arrives as pg24RGB).
TPgPixelFormat TIFFPagePixelFormat(const TTIFFPageHeader& Page, bool NativePixelFormat);

/// Creates a context, calls ReadStream and frees the context. Reason, when
/// given, receives FailureReason().
bool TIFFReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                    TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TPgMask>& AlphaChannel,
                    bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb = false,
                    bool IsEXIFData = false, const TTIFFHeader* ProvidedHeader = nullptr,
                    std::string* Reason = nullptr);

}  // namespace pg
