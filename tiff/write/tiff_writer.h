// The TIFF page writer: stores one TPgBitmap with its TIOParams record as one
// page of a little-endian classic TIFF, either as a new file or inserted into
// an existing file at a page position; and the companion that rewrites a TIFF
// without some of its pages.
//
// The writer decides from the record and the image what the page really gets
// (photometric interpretation, samples, bits, compression), converts the
// image where the request needs it (one bit for a bilevel page, a palette or
// fewer grey levels through the quantizer), encodes the strips and emits the
// directory. Requests the image cannot satisfy are changed, not refused, and
// the record's BitsPerSample, SamplesPerPixel, TIFF_PhotometInterpret and
// TIFF_Compression are updated in place to what was stored (a fax
// compression dropped for an image that is not one-bit stays in the record,
// so that the frame asks for it again when it becomes one-bit).
//
// The page's other tags come along as the record holds them: those it has
// fields for, and those it kept as they were read (TIOParams::TIFF_KeptTags,
// unknown and private tags included), less what the page's edits made
// false (tiff/tag_rules.h). The stored form (size, samples, compression,
// strips, tables) is always the encoder's own; a change of compression
// alone makes nothing else false. A change of geometry (a new size, a turn:
// TIFF_Edits, or a stored size other than the one read) makes GeoTIFF's
// pixel scale, tie points and transformation and EXIF's image size and
// subject area false; a turn keeps Orientation, a mirrored one turned with
// the page. A change of pixels (a new depth or palette, resampling, or a
// stored layout of other bits, samples or photometric) makes the sample
// statistics false (Min/MaxSampleValue, GDAL's metadata and nodata, the
// transfer and grey response curves). Either makes Photoshop's layers
// (ImageSourceData) false. Everything else is kept.
//
// Every write is checked: a write that stores fewer bytes than asked sets the
// progress record's abort flag, encoding stops after the current row and the
// page gets no directory, so that the stream still holds the valid TIFF it
// held before (an insert leaves the existing chain untouched; a new file
// keeps its zero header).
//
//   bool aborting = false;
//   TProgressRec progress(nullptr, nullptr, &aborting);
//   for (int n = 0; n < frames; ++n) {
//     out.Seek(0);
//     params[n].SetImageIndex(n);
//     WriteTIFFPage(out, n > 0, &bitmap[n], progress, params[n]);  // pages so far
//     if (aborting) break;
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"

namespace pg {

class TPgQuantizer;
class TPgTIFFIFDWriter;
class TPgTIFFFileWriter;
namespace tiffwrite {
class TPageEncoder;
}

/// Byte order and offset size of the TIFF being written.
struct TTIFFTargetLayout {
  bool LittleEndian = true;
  bool BigTIFF = false;
};

/// The decisions for one page. A new context is all zero except RefParams;
/// it lives for one call of WriteTIFFPage.
class TTIFFWriterContext {
 public:
  explicit TTIFFWriterContext(TIOParams& Params);
  ~TTIFFWriterContext();
  TTIFFWriterContext(const TTIFFWriterContext&) = delete;
  TTIFFWriterContext& operator=(const TTIFFWriterContext&) = delete;

  /// Value of the Compression tag written: 1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946.
  int32_t Compression = 0;
  /// 0, or 1 for two-dimensional Group 3 coding.
  int32_t T4Options = 0;
  /// 1 most significant bit first, 2 least significant bit first (fax pages).
  uint32_t FillOrder = 0;
  TIOTIFFPhotometInterpret Photomet = ioTIFF_WHITEISZERO;
  /// 2 horizontal differencing, 1 none (0 before the predictor rule ran).
  int32_t Predictor = 0;
  /// Quantizer of a palette or reduced grey page, or none.
  std::unique_ptr<TPgQuantizer> qt;
  /// Bits of each stored sample (copied from the record before encoding).
  int32_t BitsPerSample = 0;
  uint32_t jpegquality = 0;
  TIOJPEGColorspace jpegcolorspace = ioJPEG_RGB;
  /// The page's record, not owned.
  TIOParams* RefParams = nullptr;
  /// An alpha sample follows the colour samples of every pixel.
  bool hasalpha = false;
  /// What changed of the page since it was read (kPgEdit* bits): decides
  /// which of the page's tags it keeps (tiff/tag_rules.h).
  uint32_t Edits = 0;

  // ---- Further state of this implementation ----
  /// The quantizer's palette (entries it did not fill stay zero).
  TRGB Palette[256] = {};
  /// Entries of the ColorMap written for a palette page.
  int32_t NCol = 0;
  /// One-bit rows are complemented (set bit = black): before fax coding,
  /// and for a white-is-zero bilevel page.
  bool InvertBits = false;
  /// Grey samples are stored signed (SampleFormat 2): 16-bit levels, held
  /// offset by 32768, get their stored values back.
  bool Signed = false;
  /// The alpha sample is associated (ExtraSamples 1): 8-bit grey and RGB
  /// samples are stored multiplied by it.
  bool Associated = false;
  /// Colour samples per pixel (without alpha): 1, 3 or 4.
  int32_t ColourSamples = 0;
  /// Samples of 16 and 32 bits are stored most significant byte first: the
  /// page is for a big-endian file (encoded as a little-endian page and then
  /// copied into the file with its directory turned round, the sample data
  /// as it is).
  bool BigEndianSamples = false;
  /// The page keeps an alpha sample, opaque or not (the record's
  /// TIFF_AlphaSample): a missing alpha plane is stored opaque.
  bool KeepAlpha = false;
};

/// Writes one page and returns the number of pages in the file after the
/// call: 1 for a new file; for an insert, the pages found plus one. 0 when
/// nothing was added: the insert was refused (not a little-endian classic
/// TIFF, so also for "MM" and BigTIFF files), the bitmap is empty, or the
/// write was aborted (the abort flag then says so).
///
/// Stream: positioned where the new TIFF begins, or at the start of the TIFF
/// to insert into. Offsets written are absolute stream positions.
/// Insert: false starts a new file at the stream position; true inserts the
/// page as page Params.ImageIndex() (0 first, k before old page k, anything
/// beyond the last page or negative appends it).
/// Bitmap: the image; only a fully opaque alpha channel may be dropped from
/// it. Null writes a directory of tags only (the values follow it).
///
/// Raises EPgException "DWord out of range" when a strip offset would not fit
/// in 32 bits, "Integer out of range" for the position of an old-style JPEG
/// stream.
int32_t WriteTIFFPage(TPgStream& Stream, bool Insert, TPgBitmap* Bitmap, TProgressRec& Progress,
                      TIOParams& Params);

/// The directory chain of a TIFF that pages are inserted into, kept from one
/// insert to the next, so that adding N pages reads each directory once
/// instead of walking the chain for every page. Plain fields, filled and
/// checked by WriteTIFFPage.
///
/// A chain is used only for the stream position it was made at and while
/// the stream has the size the last write left; the header's first-directory
/// field and the field the new page is linked from must still hold what the
/// chain says (an O(1) check). Otherwise the chain is walked again, as
/// without one.
struct TTIFFInsertChain {
  int64_t Start = -1;  ///< stream position of the header
  int64_t Size = -1;   ///< stream size after the last write through the chain
  /// Directory offset of each page, in chain order.
  std::vector<int64_t> Dirs;
  /// Position of the field that points at page k (the header's field for
  /// page 0, else page k - 1's next field); one more than Dirs, the last
  /// being the last page's next field.
  std::vector<int64_t> Links;
  /// Directories read by chain walks through this record so far.
  int64_t DirectoriesRead = 0;

  void Clear() {
    Start = Size = -1;
    Dirs.clear();
    Links.clear();
  }
};

/// WriteTIFFPage with a chain kept by the caller between the pages it adds.
int32_t WriteTIFFPage(TPgStream& Stream, bool Insert, TPgBitmap* Bitmap, TProgressRec& Progress, TIOParams& Params,
                      TTIFFInsertChain& Chain);

/// A page made ready for WriteTIFFPage without a stream: the record's
/// request decided, the image converted and its sample data encoded. Pages
/// are prepared on several threads at once and then written in order, each
/// with the bytes WriteTIFFPage of its bitmap gives.
class TTIFFPreparedPage {
 public:
  TTIFFPreparedPage();
  ~TTIFFPreparedPage();
  TTIFFPreparedPage(TTIFFPreparedPage&&) noexcept;
  TTIFFPreparedPage& operator=(TTIFFPreparedPage&&) noexcept;

  /// True between a successful PrepareTIFFPage and the write.
  bool Ready() const { return fData != nullptr; }
  /// Memory the page holds (encoded data, and an image kept for the write).
  int64_t Bytes() const;
  void Clear();

  struct TData;

 private:
  friend bool PrepareTIFFPage(TPgBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                              TTIFFPreparedPage& Page, const TTIFFTargetLayout& Layout, std::string* Reason);
  friend int32_t WriteTIFFPage(TPgStream& Stream, bool Insert, TTIFFPreparedPage& Page, TProgressRec& Progress,
                               TIOParams& Params);
  friend class TPgTIFFFileWriter;
  /// The page's encoder, null when not prepared.
  tiffwrite::TPageEncoder* Encoder();
  /// The byte order the page's samples were encoded in.
  bool LittleEndian() const;
  std::unique_ptr<TData> fData;
};

/// The first half of WriteTIFFPage: decides and encodes Bitmap with Params
/// (updating the record as WriteTIFFPage does) into Page. Bitmap is not
/// needed afterwards. Touches nothing but its arguments, so that distinct
/// pages are prepared on distinct threads. False, with the abort flag set
/// and Page empty, when the page cannot be encoded. Layout is that of the
/// file the page goes to (TPgTIFFFileWriter::AddPage takes a page prepared
/// for its own byte order only: the samples are encoded in it); a page for
/// WriteTIFFPage is prepared for a little-endian file (the default).
/// Reason, when given, says why when the page itself is the cause (a size
/// its compression cannot hold), else stays empty.
bool PrepareTIFFPage(TPgBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress, TTIFFPreparedPage& Page,
                     const TTIFFTargetLayout& Layout = {}, std::string* Reason = nullptr);

/// The largest width and height a JPEG page may have (libjpeg's limit).
inline constexpr int kJPEGMaxDimension = 65500;

/// The second half: writes a prepared page as WriteTIFFPage writes a
/// bitmap (same arguments, same result) and empties Page. Params must be
/// the record the page was prepared with (else nothing is written and the
/// abort flag is set).
int32_t WriteTIFFPage(TPgStream& Stream, bool Insert, TTIFFPreparedPage& Page, TProgressRec& Progress,
                      TIOParams& Params);

/// Writes the sample data of the page (Image is the working image the
/// context was decided for) and adds RowsPerStrip, StripOffsets and
/// StripByteCounts to Dir. Sets the abort flag and returns false on a short
/// write.
bool EncodeTIFFStrips(TPgStream& Stream, TPgBitmap& Image, TPgTIFFIFDWriter& Dir, TProgressRec& Progress,
                      TTIFFWriterContext& Context);

/// Rewrites the TIFF that starts at the stream position without the pages
/// listed in Indices (0-based, in any order; indices past the last page are
/// ignored) and returns the number of pages kept. Both byte orders. Each
/// kept page is copied as it is stored (TPgTIFFFileWriter::CopyStoredPage:
/// strips or tiles byte for byte, every tag, EXIF, GPS, interoperability and
/// SubIFD sub-directories along, a SHORT offset that cannot hold its new
/// position widened to LONG, PageNumber renumbered); a page whose layout
/// cannot be copied safely is read and encoded again in its own format. 0,
/// and the stream unchanged, when the data is not a classic TIFF or a kept
/// page can be neither copied nor read. The stream is cut after the last
/// byte copied when it is a memory or file stream.
int32_t DeleteTIFFPages(TPgStream& Stream, std::span<const int32_t> Indices);

}  // namespace pg
