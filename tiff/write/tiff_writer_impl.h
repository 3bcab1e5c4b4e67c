// Internal parts of the TIFF page writer shared by its source files: the
// working image, the decisions taken from the record and the image, the row
// packer and the tag groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/ifd_writer.h"
#include "tiff/write/tiff_writer.h"

namespace pg::tiffwrite {

/// The image a page is encoded from: the caller's bitmap, or a private
/// conversion of it owned here.
struct TWorkImage {
  TPgBitmap* Image = nullptr;
  std::unique_ptr<TPgBitmap> Own;

  void Replace(std::unique_ptr<TPgBitmap> b) {
    Own = std::move(b);
    Image = Own.get();
  }
};

/// True for Compression 6 and 7.
inline bool IsJPEGCompression(int32_t Compression) { return Compression == 6 || Compression == 7; }
/// Deflate under either of its tags: 8 (the registered code) or 32946.
inline bool IsDeflateCompression(int32_t Compression) { return Compression == 8 || Compression == 32946; }
/// The coders behind which horizontal differencing may stand (LZW,
/// Deflate, ZSTD).
inline bool TakesPredictor(int32_t Compression) {
  return Compression == 5 || IsDeflateCompression(Compression) || Compression == 50000;
}
inline bool IsFaxCompression(int32_t Compression) {
  return Compression == 2 || Compression == 3 || Compression == 4;
}

/// The record's request brought to what the image can be stored as, and the
/// working image converted where needed (one bit, 24-bit colour). Adjusts
/// BitsPerSample, SamplesPerPixel, TIFF_PhotometInterpret and
/// TIFF_Compression of P in place and may build the context's quantizer.
/// False when the image cannot be written (no pixels, a failed conversion).
bool NormaliseParams(TPgBitmap& Image, TIOParams& P, TWorkImage& W, TTIFFWriterContext& C);

/// Photometric interpretation, Compression tag, fax, JPEG and predictor
/// choices of the context, then the stored sample layout (ColourSamples,
/// hasalpha, BitsPerSample).
void DecideContext(const TPgBitmap& W, TIOParams& P, TTIFFWriterContext& C);

/// Samples per pixel written, alpha included.
int32_t StoredSamples(const TTIFFWriterContext& C);

/// True when W carries an alpha plane that is not fully opaque.
bool HasPartialAlpha(const TPgBitmap& W);

/// Fills one row of the page's sample data at a time from the working image,
/// with a kernel chosen once for the page.
class TRowPacker {
 public:
  /// False when the combination has no kernel (a bug of the decisions).
  bool Init(const TPgBitmap& W, TTIFFWriterContext& C);
  /// Bytes of one packed row.
  size_t RowBytes() const { return fRowBytes; }
  /// Packs row y into Dst (RowBytes() bytes).
  void Fill(int y, uint8_t* Dst);
  /// True when a packed row is the image's pg24RGB row with red and blue
  /// swapped and horizontal differencing, nothing else (no alpha, no colour
  /// hook), so that a coder can take the image's rows as they are.
  bool PlainDifferencedRGB() const {
    return fKind == TKind::RGB && fSamples == 3 && fBits == 8 && fPredict && !fAlpha && !fAssociated;
  }

 private:
  enum class TKind { Bilevel, Codes, Words, Floats, RGB, BGRToCMYK, BGRToLab, CMYK, RGB48, Lab };
  void FillCodes(const uint8_t* Src, uint8_t* Dst);
  void FillWords(const uint8_t* Src, uint8_t* Dst);
  void FillColour(const uint8_t* Src, int y, uint8_t* Dst);
  const uint8_t* AlphaRow(int y);
  void InterleaveAlpha(const uint8_t* Grey, int y, uint8_t* Dst);
  void Premultiply(uint8_t* Row) const;
  void Premultiply16(uint8_t* Row) const;
  const uint16_t* AlphaWords(int y);

  const TPgBitmap* fW = nullptr;
  TTIFFWriterContext* fC = nullptr;
  TKind fKind = TKind::Bilevel;
  int fWidth = 0;
  int fBits = 8;
  int fSamples = 1;
  bool fAlpha = false;
  bool fInvert = false;
  bool fSigned = false;
  bool fAssociated = false;
  bool fPredict = false;
  int fSwapUnit = 1;  // bytes of a sample stored most significant byte first (1: none)
  size_t fRowBytes = 0;
  uint8_t fLut[256] = {};  // 8-bit source value -> code (grey levels at fewer bits)
  std::vector<uint8_t> fCodes;  // one code per pixel before packing
  std::vector<uint8_t> fIn;     // copy of the source row handed to the colour hook
  std::vector<uint8_t> fTmp;    // converted colour row
  std::vector<uint8_t> fAlphaRow;
  std::vector<uint16_t> fAlphaWords;  // a row of alpha at 16 bits, for 16-bit samples
  std::vector<uint8_t> fGrey;   // grey samples of a row with alpha, before interleaving
};

/// The sample data of a page as encoded: strip offsets (stream positions
/// where the data was written), byte counts and rows per strip.
struct TEncodedStrips {
  std::vector<uint32_t> Offsets, ByteCounts;
  int64_t RowsPerStrip = 0;
  /// The JPEGTables tag of a JPEG page in strips (empty: none).
  std::vector<uint8_t> JPEGTables;
};

/// Sample data encoded into memory ahead of its place in the file: the
/// strip offsets count from the start of Data.
struct TEncodedPage {
  TEncodedStrips Strips;
  std::vector<uint8_t> Data;
};

/// What the tags need of the working image.
struct TPageShape {
  int Width = 0, Height = 0;
  TPgPixelFormat Format = pgNull;
};

/// Encodes the sample data of the page (every compression but 6) at the
/// stream position and fills Strips. Sets the abort flag and returns false
/// on a short write or a failed coder.
bool EncodeStripData(TPgStream& Stream, TPgBitmap& Image, TProgressRec& Progress, TTIFFWriterContext& Context,
                     TEncodedStrips& Strips);
/// Adds RowsPerStrip, StripOffsets (each moved by Shift) and StripByteCounts
/// to Dir; the arrays go to Stream when they do not fit in their entries.
bool AddStripTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, const TEncodedStrips& Strips, int64_t Shift,
                  bool& Aborting);

/// Writes the Compression 6 page: one complete JPEG stream, its tags and the
/// strip tags.
bool WriteOldStyleJPEG(TPgStream& Stream, const TPgBitmap& W, TPgTIFFIFDWriter& Dir, TProgressRec& Progress,
                       TTIFFWriterContext& C);

/// A copy of Source in pixel format Format with its alpha plane; null when
/// the copy cannot be made.
std::unique_ptr<TPgBitmap> ConvertedCopy(const TPgBitmap& Source, TPgPixelFormat Format);

/// The ResolutionUnit written: 1 (none, the values give only the aspect)
/// for a page read that way, else 2 (inch; centimetres were turned into
/// dots per inch on reading).
inline uint16_t ResolutionUnitOf(const TIOParams& P) { return P.EXIF_ResolutionUnit == 1 ? 1 : 2; }

/// The Orientation of the stored rows: the record's, unless the reader
/// already brought the image upright (TIFF_EnableAdjustOrientation; the
/// record then still holds the value read).
inline int StoredOrientation(const TIOParams& P) {
  const int o = P.TIFF_Orientation();
  return P.TIFF_EnableAdjustOrientation || o < 1 || o > 8 ? 1 : o;
}

/// The tags written first: ImageDescription, the resolution tags and the
/// page's texts and colorimetry or, with EXIF data, the EXIF set with its
/// sub-directories. Edits: what changed of the page since it was read
/// (kPgEdit* bits, see tiff/tag_rules.h).
void WriteLeadingTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, TIOParams& P, uint32_t Edits, bool& Aborting);
/// The EXIF set of the page's directory and its EXIF, interoperability and
/// GPS sub-directories.
void WriteExifTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, TIOParams& P, uint32_t Edits, bool& Aborting);
/// The texts, ratings and colorimetry of the page's directory.
void WritePageTexts(TPgStream& Stream, TPgTIFFIFDWriter& Dir, const TIOParams& P, bool& Aborting);
/// IPTC, XMP, annotations, ICC profile and Photoshop blocks.
void WriteMetadataBlocks(TPgStream& Stream, TPgTIFFIFDWriter& Dir, TIOParams& P, uint32_t Edits, bool& Aborting);
/// The tags of Kept (read in the given byte order) that are still true after
/// Edits and that Dir does not hold yet, in little-endian order.
void WriteKeptTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, const std::vector<TPgRawTag>& Kept, bool LittleEndian,
                   bool Exif, uint32_t Edits, bool& Aborting);
/// What changed of the page since it was read: the record's TIFF_Edits and
/// what the stored form shows against the form it was read in (another
/// size; other bits, samples or photometric).
uint32_t PageEdits(const TIOParams& P, int Width, int Height, int Bits, int Samples, int Photometric);

/// One encoded page: the record's request decided for the image, then the
/// sample data, the tags and the directory written at the end of a stream.
class TPageEncoder {
 public:
  /// BigEndianSamples: the page goes to a big-endian file (see
  /// TTIFFWriterContext::BigEndianSamples).
  explicit TPageEncoder(TIOParams& Params, bool BigEndianSamples = false) : fParams(Params), fContext(Params) {
    fContext.BigEndianSamples = BigEndianSamples;
  }
  /// Normalises the record for Bitmap (null: a directory of tags only).
  /// False when the image cannot be written (Reason() then says why when
  /// the page itself is the cause).
  bool Prepare(TPgBitmap* Bitmap);
  /// Why Prepare refused the page, in a few words; empty otherwise.
  const std::string& Reason() const { return fReason; }
  /// Encodes the sample data into memory now, so that Write only places it
  /// and Bitmap is no longer needed (old-style JPEG pages keep a copy of
  /// the working image instead). Touches nothing but this encoder and its
  /// record. False, with the abort flag set, when a coder failed.
  bool Encode(TProgressRec& Progress);
  /// Memory held for Write: encoded data and any image kept.
  int64_t Bytes() const;
  TIOParams& Params() const { return fParams; }
  /// Writes the page at the stream position with next-directory value Next
  /// and returns the directory's position, or -1 with Aborting set.
  int64_t Write(TPgStream& Stream, TProgressRec& Progress, uint32_t Next, bool& Aborting);
  /// Entries of the directory Write wrote.
  int32_t Entries() const { return fEntries; }

 private:
  TIOParams& fParams;
  TTIFFWriterContext fContext;
  TWorkImage fWork;
  TPageShape fShape;
  TEncodedPage fEncodedPage;
  bool fEncoded = false;
  bool fHasImage = false;
  int32_t fEntries = 0;
  std::string fReason;
};

/// The abort flag of a progress record, which may lack one.
class TAbortFlag {
 public:
  explicit TAbortFlag(TProgressRec& Progress) : fProgress(Progress), fSaved(Progress.Aborting) {
    if (Progress.Aborting == nullptr) Progress.Aborting = &fLocal;
  }
  ~TAbortFlag() { fProgress.Aborting = fSaved; }
  TAbortFlag(const TAbortFlag&) = delete;
  TAbortFlag& operator=(const TAbortFlag&) = delete;
  bool& Flag() { return *fProgress.Aborting; }

 private:
  TProgressRec& fProgress;
  bool* fSaved;
  bool fLocal = false;
};

}  // namespace pg::tiffwrite
