// Internal part of TPgTIFFFileWriter: one stored page copied from a source
// TIFF into the target, in two steps. Plan reads the page's directory and
// every sub-directory it points to, checks each offset and count against
// the source and decides what the target gets, writing nothing; Write then
// copies strips, tiles and values and writes the directories, children
// before parents, so that every offset is known when its entry is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tiff/ifd_reader.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_file_writer.h"

namespace pg::tiffcopy {

/// A run of source bytes that moves as a whole (a strip, a tile, the stream
/// of an old-style JPEG page).
struct TBlock {
  int64_t Source = 0;  ///< absolute source position
  int64_t Length = 0;
  int64_t Target = 0;  ///< absolute target position, once written
  /// The source gives it a byte count of 0: Length is worked out from the
  /// page (the reader takes such a block to the end of the file).
  bool WorkedOut = false;
  /// Bytes made for the target (a turned JPEG strip) that it gets instead
  /// of source bytes; null for a block copied from the source.
  std::shared_ptr<const std::vector<uint8_t>> Data;
};

/// One entry as the target gets it.
struct TEntryPlan {
  enum class TKind {
    Value,    ///< Bytes, already in the target's byte order and type
    Range,    ///< SourceLength bytes at SourcePos, swapped in units of SwapUnit
    Offsets,  ///< the target positions of the blocks of BlockSet
    Pointers, ///< the target positions of the sub-directories in Children
    Counts,   ///< the lengths of the blocks of BlockSet (some of them worked out)
  };
  uint16_t Tag = 0;
  uint16_t Type = 0;   ///< type in the target (may be widened or narrowed)
  uint64_t Count = 0;
  TKind Kind = TKind::Value;
  std::vector<uint8_t> Bytes;
  int64_t SourcePos = 0, SourceLength = 0;
  int SwapUnit = 1;
  int32_t BlockSet = -1;
  std::vector<int32_t> Children;  ///< indices into the plan's directories; -1 for a zero pointer
  int64_t Field = 0;              ///< value offset, when out of line (during Write)
};

/// One directory of the page (the page itself is directory 0).
struct TDirPlan {
  int64_t SourceOffset = 0;  ///< relative to the source base
  std::vector<TEntryPlan> Entries;
  std::vector<std::vector<TBlock>> BlockSets;
  /// Strips and tiles are swapped in units of this many bytes (uncompressed
  /// samples of 16 bits or more going to the other byte order).
  int BlockSwapUnit = 1;
  int32_t Next = -1;  ///< the next directory of a sub-directory chain, or -1
  bool Planned = false;  ///< planning of it and of everything below it is done
  int64_t ValuesStart = -1;  ///< target position of its first out-of-line value (during Write)
  int64_t Target = -1;
  int64_t NextField = -1;
};

class TPageCopy {
 public:
  TPageCopy(TPgStream& Source, const TTIFFHeaderInfo& SourceHeader, int64_t SourceBase, TPgStream& Target,
            const TTIFFTargetLayout& Layout);

  /// The sample data is copied as it is whatever the two byte orders: a page
  /// encoded with its samples already in the target's order.
  void KeepSampleBytes() { fKeepSampleBytes = true; }
  /// The size a classic target may reach (at most 4 GiB).
  void SetClassicLimit(int64_t Limit) { fClassicLimit = Limit; }
  /// True when Plan refused the page because a classic target would grow
  /// beyond that size.
  bool BeyondClassicLimit() const { return fBeyondClassicLimit; }
  /// Reads and checks the page at DirectoryOffset; Copied when it can be
  /// copied. PageIndex < 0 leaves PageNumber as stored.
  TTIFFCopyResult Plan(int64_t DirectoryOffset, int32_t PageIndex, int32_t PageCount);
  /// After Plan: the page is to be written turned QuarterTurns x 90 degrees
  /// counter-clockwise, its JPEG data turned losslessly (tiff/codec/
  /// jpeg_turn.h) and the tags the turn makes false changed (see
  /// page_turn.cpp). CannotCopy, the plan unchanged, for a page that cannot
  /// be turned so: the caller turns its pixels and encodes them.
  TTIFFCopyResult Turn(int QuarterTurns);
  /// Writes the planned page at the target's position; NextField receives
  /// the target position of the page directory's next field.
  TTIFFCopyResult Write(int64_t& NextField);
  /// Target position of the page's directory after Write.
  int64_t Directory() const { return fDirs.empty() ? -1 : fDirs[0].Target; }
  bool TargetFailed() const { return fTargetFailed; }

 private:
  // Planning: each step returns false once the page is refused (fReason
  // says why) or the source cannot be read (fSourceFailed).
  bool Refuse(std::string Reason);
  int32_t PlanDirectory(int64_t Offset, int Depth, bool FollowNext);
  bool PlanEntry(const TPgTIFFIFDReader& Ifd, int32_t Index, int Depth, TEntryPlan& E);
  bool PlanBlocks(const TPgTIFFIFDReader& Ifd, int32_t Dir, uint16_t OffsetsTag, uint16_t CountsTag);
  bool PlanJPEGStream(const TPgTIFFIFDReader& Ifd, int32_t Dir);
  bool PlanSampleOrder(const TPgTIFFIFDReader& Ifd, int32_t Dir);
  bool PlanPointers(const TPgTIFFIFDReader& Ifd, int32_t Index, TEntryPlan& E, int Depth);
  bool PlanValue(const TPgTIFFIFDReader& Ifd, int32_t Index, TEntryPlan& E);
  bool CheckMakerNote(const TPgTIFFIFDReader& Ifd, int32_t Index);
  bool WorkOutByteCounts(const TPgTIFFIFDReader& Ifd, int32_t Dir, const TTIFFPageHeader& Page);
  int64_t NextStructure(const TPgTIFFIFDReader& Ifd, int32_t Dir, int64_t Pos) const;
  bool CheckOverlaps(int32_t Dir);
  void AddAssumedTags(const TTIFFPageHeader& Page, std::vector<TEntryPlan>& Entries);
  bool ReadBack(std::string& Difference);
  bool Items(const TPgTIFFIFDReader& Ifd, uint16_t Tag, std::vector<int64_t>& Out);
  // Turning (page_turn.cpp).
  TEntryPlan* Entry(uint16_t Tag);
  bool EntryBytes(const TEntryPlan& E, std::vector<uint8_t>& Out);
  int64_t EntryNumber(uint16_t Tag, int64_t Default);
  void SetNumber(uint16_t Tag, int64_t Value);

  void WriteDirectory(int32_t Dir);
  void WriteBlocks(std::vector<TBlock>& Blocks, int SwapUnit);
  void WriteEntryValue(TDirPlan& D, TEntryPlan& E);
  void PutOffsets(TEntryPlan& E, const std::vector<int64_t>& Values);
  int64_t Align();
  void Put(const void* Data, int64_t Length);
  void CopyRange(int64_t Pos, int64_t Length, int Unit);

  TPgStream& fSrc;
  TTIFFHeaderInfo fSrcHeader;
  int64_t fSrcBase;
  int64_t fSrcSize;
  TPgStream& fDst;
  TTIFFTargetLayout fLayout;
  int32_t fPageIndex = -1, fPageCount = -1;
  std::vector<TDirPlan> fDirs;
  /// The page as the reader takes it from the source, which the copy must
  /// read back as (when the source's page parses at all).
  TTIFFPageHeader fSourcePage;
  bool fCheckPage = false;
  int64_t fBytes = 0;          ///< upper bound of the bytes Write adds
  bool fTargetFailed = false;
  bool fSourceFailed = false;
  bool fKeepSampleBytes = false;
  int64_t fClassicLimit = int64_t(0xFFFFFFFF);
  bool fBeyondClassicLimit = false;
  std::string fReason;
};

}  // namespace pg::tiffcopy
