// A multi-page TIFF written page after page: pages encoded from a bitmap and
// pages copied as they are stored in a source TIFF, in any order. The writer
// keeps the position of the last directory's next field, so adding a page
// costs the same whatever the number of pages before it.
//
// A stored page is copied exactly as it is: its compressed strips or tiles
// byte for byte, and every entry of its directory (tags this system does
// not interpret included: EXIF, GPS, XMP, ICC, IPTC, Photoshop, private and
// unknown tags), with offsets rewritten; its EXIF, GPS, interoperability and
// SubIFD sub-directories come along with their own strips. PageNumber, when
// the page has it, becomes (page index, page count) by the rule encoded
// pages follow too (PageNumberValues: a count past 65,535 is 0, "not
// available"; a page past index 65,535 has none). A page whose layout
// cannot be copied safely is refused with a reason before anything is
// written, and the caller encodes it instead (see CopyStoredPage).
//
//   TPgTIFFFileWriter w(out);                  // header at out.Position()
//   if (!w.Begin()) -> write failure
//   for (each page n) {
//     TTIFFCopyResult r = w.CopyStoredPage(src, dirs.Header(), dirs.StreamBase(),
//                                          dirs.PageOffset(k), n, count);
//     if (r.Status == TTIFFCopyStatus::CannotCopy) w.AddPage(bitmap, progress, params);
//     else if (r.Status == TTIFFCopyStatus::Failed) -> abort the save
//   }
//
// Offsets written are absolute stream positions (the convention of
// WriteTIFFPage), so the TIFF starts at position 0 of a file. A page whose
// directory could not be written completely is not linked: the stream then
// still holds the valid TIFF of the pages before it.
#pragma once

#include <cstdint>
#include <string>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/ifd_reader.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

/// Why a page was not added to a classic TIFF that it would take beyond the
/// 4 GiB its offsets can address.
inline constexpr const char* kDoesNotFitClassicTIFF = "does not fit in a classic TIFF (4 GiB)";

/// The layout of a source file: a document saved in it gets its stored pages
/// back without any value converted.
inline TTIFFTargetLayout TargetLayoutOf(const TTIFFHeaderInfo& Header) {
  return TTIFFTargetLayout{Header.LittleEndian, Header.IsBigTIFF};
}

enum class TTIFFCopyStatus {
  Copied,      ///< the page was appended as stored
  CannotCopy,  ///< nothing was written: the layout is not safe to copy (encode the page instead)
  Failed,      ///< a read of the source or a write of the target failed: the save cannot go on
};

struct TTIFFCopyResult {
  TTIFFCopyStatus Status = TTIFFCopyStatus::Failed;
  std::string Reason;  ///< why not copied, in a few words; empty when copied
  bool Copied() const { return Status == TTIFFCopyStatus::Copied; }
};

class TPgTIFFFileWriter {
 public:
  /// The TIFF begins at Target's current position. Target is borrowed and
  /// must outlive the writer.
  explicit TPgTIFFFileWriter(TPgStream& Target, TTIFFTargetLayout Layout = {});
  TPgTIFFFileWriter(const TPgTIFFFileWriter&) = delete;
  TPgTIFFFileWriter& operator=(const TPgTIFFFileWriter&) = delete;

  /// Writes the header (first-directory field 0 until a page is linked).
  /// False on a short write.
  bool Begin();

  /// Encodes Bitmap with Params as the next page, by the rules of
  /// WriteTIFFPage (the record is updated to what was stored). False, and
  /// the abort flag set, when nothing was added. A target in another layout
  /// than little-endian classic TIFF gets the page encoded in memory first
  /// and then copied in its layout.
  bool AddPage(TPgBitmap& Bitmap, TProgressRec& Progress, TIOParams& Params);
  /// The same for a page prepared with PrepareTIFFPage (Params the record
  /// it was prepared with); the same bytes as AddPage of its bitmap. Page
  /// is empty afterwards.
  bool AddPage(TTIFFPreparedPage& Page, TProgressRec& Progress, TIOParams& Params);

  /// Appends page directory DirectoryOffset (relative to SourceBase) of the
  /// TIFF in Source, described by SourceHeader (take both from a
  /// TPgTiffDirectoryIndex of Source), as stored. PageIndex and PageCount
  /// are the page's place in the file being written, for PageNumber.
  ///
  /// Every offset and count read from the source is checked against the
  /// source's size before it drives a read. The page is refused
  /// (CannotCopy, nothing written) when:
  ///  - its directory, a value, a strip or a tile lies outside the source;
  ///  - an entry has an unknown field type, or a count whose size overflows;
  ///  - a tag appears twice in one directory;
  ///  - strip (tile) offsets and byte counts disagree in number or type, or
  ///    two strips (tiles) of the page overlap;
  ///  - it holds offsets this writer cannot rewrite: FreeOffsets, the
  ///    table offsets of old-style JPEG (JPEGQTables, JPEGDCTables,
  ///    JPEGACTables), an old-style JPEG stream without its length, a
  ///    MakerNote that points into the file outside itself;
  ///  - its sub-directories nest too deep, loop, or are too many;
  ///  - it goes to the other byte order with compressed samples of more
  ///    than 8 bits (JPEG aside), whose coded bytes hold the source's order
  ///    (uncompressed ones are turned round);
  ///  - a value does not fit the target (a LONG8 beyond 32 bits, an offset
  ///    beyond 4 GiB, more than 65,535 entries in a classic target).
  /// Failed means the source could not be read where it was checked to
  /// hold data, or the target took fewer bytes than written; the page is
  /// then not linked.
  ///
  /// QuarterTurns (counter-clockwise) other than 0 appends the page turned:
  /// a JPEG page whose turn keeps every DCT block whole gets its strips
  /// (joined into one) turned losslessly and its size, strip and resolution
  /// tags changed to match, every other tag kept (see write/page_turn.cpp);
  /// any other page is refused (CannotCopy), and the caller encodes its
  /// turned pixels.
  TTIFFCopyResult CopyStoredPage(TPgStream& Source, const TTIFFHeaderInfo& SourceHeader, int64_t SourceBase,
                                 int64_t DirectoryOffset, int32_t PageIndex, int32_t PageCount,
                                 int QuarterTurns = 0);
  /// As above, reading the source's header at position 0 of Source.
  TTIFFCopyResult CopyStoredPage(TPgStream& Source, int64_t DirectoryOffset, int32_t PageIndex, int32_t PageCount);

  /// Pages linked so far.
  int32_t Pages() const { return fPages; }
  const TTIFFTargetLayout& Layout() const { return fLayout; }
  /// True once a write of the target failed.
  bool Failed() const { return fFailed; }
  /// True once a page was not added because a classic target would grow
  /// beyond what its offsets address (the settings' ClassicTIFFLimit, at
  /// most 4 GiB); Failed() is then true as well, and the pages before stay
  /// a valid TIFF. The same document fits in a BigTIFF.
  bool DoesNotFit() const { return fDoesNotFit; }
  /// kDoesNotFitClassicTIFF and what holds it instead.
  std::string DoesNotFitReason() const;

 private:
  bool Link(int64_t Directory);
  bool NotFit();
  bool AppendEncoded(tiffwrite::TPageEncoder& Encoder, TProgressRec& Progress, bool& Aborting);
  bool CopyEncodedPage(TPgStream& Page, bool& Aborting);
  /// CopyStoredPage; KeepSampleBytes for a page encoded with its samples in
  /// this layout's byte order.
  TTIFFCopyResult CopyPage(TPgStream& Source, const TTIFFHeaderInfo& SourceHeader, int64_t SourceBase,
                           int64_t DirectoryOffset, int32_t PageIndex, int32_t PageCount, bool KeepSampleBytes,
                           int QuarterTurns = 0);

  TPgStream& fTarget;
  TTIFFTargetLayout fLayout;
  int64_t fStart = 0;
  /// Position of the field that will point to the next page: the header's
  /// first-directory field, then the last directory's next field.
  int64_t fLinkField = -1;
  int32_t fPages = 0;
  int64_t fClassicLimit;
  bool fFailed = false;
  bool fDoesNotFit = false;
};

}  // namespace pg
