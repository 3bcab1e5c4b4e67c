// Where every page of a TIFF keeps its directory, found by one walk of the
// directory chain. Readers, probes and the page copier then go straight to
// a page's directory instead of walking the chain again for each page, so
// that visiting all pages in order costs time linear in their number.
//
//   TPgTiffDirectoryIndex index;
//   if (!index.Build(stream)) -> not a TIFF file
//   for (int32_t p = 0; p < index.PageCount(); ++p) {
//     TTIFFReaderContext ctx;
//     ctx.DirectoryIndex = &index;         // page p read from index.PageOffset(p)
//     params.SetTIFF_ImageIndex(p);
//     ctx.ReadStream(nullptr, stream, numi, params, progress, true, mask, false, true);
//   }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tiff/ifd_reader.h"

namespace pg {

/// Where a directory chain broke: the pages read before a directory that
/// could not be read, and why.
struct TPgChainBreak {
  int32_t Pages = 0;
  std::string Fault;  ///< empty when the chain did not break
  explicit operator bool() const { return !Fault.empty(); }
  /// "the page chain breaks after N pages (FAULT)".
  std::string Text() const;
};

/// The page directories of one TIFF, from a single walk of its chain.
///
/// Pages are the non-empty directories of the chain, as TPgTIFFIFDReader::
/// ReadIFD counts them. The walk stops at a next offset of 0, at an offset
/// seen before (a loop), at one that points into the header or outside the
/// stream, at a directory whose entries or next field run past the end (not
/// counted), and after kMaxTIFFDirectories directories; ChainFault() says
/// which of the faults, if any, ended it. A directory of up to 20 entries
/// costs one small read (its entry count, entries and next offset); no
/// entry is parsed.
///
/// The stream is only read during Build; the index holds no pointer to it.
class TPgTiffDirectoryIndex {
 public:
  /// Reads the header at StreamBase and walks the chain, up to the first
  /// MaxPages pages. False (an empty index) when the header is not a TIFF
  /// header.
  bool Build(TPgStream& Stream, int64_t StreamBase = 0, int32_t MaxPages = kMaxTIFFDirectories);
  /// Walks the chain of a header read already (directory offsets relative
  /// to StreamBase, wherever the header itself lies).
  void Build(TPgStream& Stream, const TTIFFHeaderInfo& Header, int64_t StreamBase);
  /// Forgets everything.
  void Clear();

  /// Byte order, layout and first directory of the file.
  const TTIFFHeaderInfo& Header() const { return fHeader; }
  /// Stream position of the header; directory offsets are relative to it.
  int64_t StreamBase() const { return fBase; }
  /// Size of the stream when the index was built.
  int64_t StreamSize() const { return fSize; }
  int32_t PageCount() const { return int32_t(fOffsets.size()); }
  /// Directory offset of page Page (relative to StreamBase), or -1 for a
  /// page that does not exist.
  int64_t PageOffset(int32_t Page) const;
  const std::vector<int64_t>& PageOffsets() const { return fOffsets; }
  /// Where a buffered read of page Page's tags starts: a little before its
  /// directory (stream position), where writers put the directory's
  /// out-of-line values (resolutions, strip tables, strings), so that one
  /// fill of a kTagsBuffer-byte buffer usually holds them all. The header's
  /// position for a page that does not exist.
  int64_t TagsReadStart(int32_t Page) const;
  /// Bytes ahead of a directory that TagsReadStart starts at.
  static constexpr int64_t kAheadOfDirectory = 512;
  /// A buffer for a parameters-only read of a page: those bytes ahead, a
  /// directory of a few dozen entries and the values behind it (a larger
  /// fill mostly copies strip bytes nobody reads).
  static constexpr int64_t kTagsBuffer = 1024;
  /// Why the walk ended before a next offset of 0: "directory chain loops",
  /// "directory outside the file", "directory cut short", "too many
  /// directories"; empty for a sound chain.
  const std::string& ChainFault() const { return fFault; }
  /// Set when the walk ended at a directory it could not read ("directory
  /// outside the file", "directory cut short"): the file is truncated or
  /// damaged, and whatever pages follow in it cannot be reached. A loop or
  /// the directory limit ends a chain whose pages were all read: no break.
  TPgChainBreak Break() const;
  /// False when the walk stopped at MaxPages pages with more of the chain
  /// to go.
  bool Complete() const { return fComplete; }

  /// A directory reader set up for this file (stream, base, byte order and
  /// layout), with no directory loaded.
  TPgTIFFIFDReader Reader(TPgStream& Stream) const;

 private:
  void Walk(TPgStream& Stream, const TTIFFHeaderInfo& Header, int64_t StreamBase, int32_t MaxPages);

  TTIFFHeaderInfo fHeader;
  int64_t fBase = 0;
  int64_t fSize = 0;
  std::vector<int64_t> fOffsets;
  std::string fFault;
  bool fComplete = true;
};

}  // namespace pg
