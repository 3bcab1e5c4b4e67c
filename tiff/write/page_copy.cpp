// TPageCopy: a stored page planned from its source, then written as it is.
#include "tiff/write/page_copy.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/limits.h"
#include "tiff/buffered_stream.h"
#include "tiff/read/tiff_reader_impl.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"

namespace pg::tiffcopy {

namespace {

/// Nesting of sub-directories below the page (SubIFD, EXIF, interoperability
/// need three).
constexpr int kMaxDepth = 6;
/// Directories one page may bring along, itself included.
constexpr size_t kMaxDirectories = 64;
constexpr int64_t kMaxEntries = 65535;
/// A MakerNote is searched for file offsets up to this size.
constexpr int64_t kMaxMakerNoteCheck = int64_t(1) << 20;
constexpr int64_t kCopyChunk = int64_t(1) << 18;  // a multiple of every swap unit
/// The written page's directory and values are read back in one read up to
/// this size (a buffer of this size otherwise).
constexpr int64_t kReadBackBuffer = int64_t(1) << 16;

constexpr uint16_t kFreeOffsets = 288;
constexpr uint16_t kMakerNote = 37500;
constexpr int kStrips = 0, kTiles = 1, kJPEGStream = 2;

std::string Num(int64_t v) { return std::to_string(v); }

bool IsPointerTag(uint16_t Tag, uint16_t Type) {
  return Tag == tifftag::SubIFDs || Tag == tifftag::ExifIFD || Tag == tifftag::GPSIFD || Tag == tifftag::InteropIFD ||
         Type == tifftype::IFD || Type == tifftype::IFD8;
}

/// Bytes swapped together when the byte order changes: the item size, or 4
/// for the two halves of a rational.
int SwapUnit(uint16_t Type) {
  if (Type == tifftype::Rational || Type == tifftype::SRational) return 4;
  return TIFFTypeSize(Type);
}

void SwapUnits(uint8_t* p, int64_t Length, int Unit) {
  for (int64_t i = 0; i + Unit <= Length; i += Unit) std::reverse(p + i, p + i + Unit);
}

bool IsBlockTag(uint16_t Tag) {
  return Tag == tifftag::StripOffsets || Tag == tifftag::TileOffsets || Tag == tifftag::JPEGInterchangeFormat;
}

int BlockSetOf(uint16_t Tag) {
  return Tag == tifftag::StripOffsets ? kStrips : Tag == tifftag::TileOffsets ? kTiles : kJPEGStream;
}

bool IsOffsetType(uint16_t Type) {
  return Type == tifftype::Short || Type == tifftype::Long || Type == tifftype::Long8;
}

/// Bytes of uncompressed block K (strip or tile) of a page, as the reader
/// takes them; -1 when the layout does not say (subsampled YCbCr) or the
/// size overflows.
int64_t UncompressedBlockBytes(const TTIFFPageHeader& H, bool Tiled, int64_t K) {
  const bool planar = H.PlanarConfiguration == 2;
  if (H.PhotometricInterpretation == photometric::YCbCr && !planar &&
      (H.YCbCrSubSampling[0] != 1 || H.YCbCrSubSampling[1] != 1))
    return -1;
  const int64_t perPlane = tiffread::BlocksPerPlane(H);
  if (perPlane <= 0 || H.RowsPerStrip <= 0) return -1;
  const int64_t width = Tiled ? H.TileWidth : H.ImageWidth;
  const int64_t rows = Tiled ? H.TileLength : std::min(H.RowsPerStrip, H.ImageHeight - (K % perPlane) * H.RowsPerStrip);
  const auto bits = CheckedMul(width, int64_t(planar ? 1 : H.SamplesPerPixel) * H.BitsPerSample);
  const auto bytes = bits ? CheckedMul((*bits + 7) / 8, std::max<int64_t>(rows, 0)) : std::nullopt;
  return bytes ? *bytes : -1;
}

/// The last bytes written to the target, from position Start, read back as
/// the target's stream: positions are the target's, and nothing before
/// Start can be read.
class TWrittenTail : public TPgStream {
 public:
  TWrittenTail(const std::vector<uint8_t>& Bytes, int64_t Start) : fBytes(Bytes), fStart(Start) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t end = fStart + int64_t(fBytes.size());
    if (Count <= 0 || fPos < fStart || fPos >= end) return 0;
    const int64_t n = std::min(Count, end - fPos);
    std::memcpy(Buffer, fBytes.data() + (fPos - fStart), size_t(n));
    fPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin) override {
    const int64_t base = Origin == TPgSeekOrigin::Begin ? 0 : Origin == TPgSeekOrigin::Current ? fPos : Size();
    if (base + Offset < 0) return -1;
    return fPos = base + Offset;
  }
  int64_t Position() const override { return fPos; }
  int64_t Size() const override { return fStart + int64_t(fBytes.size()); }

 private:
  const std::vector<uint8_t>& fBytes;
  int64_t fStart;
  int64_t fPos = 0;
};

/// The first way in which two readings of a page differ (a few words), or
/// empty when they read alike: geometry, samples, colour, coding, the
/// blocks and the reader's own assumptions. A copy's blocks all carry their
/// byte counts, so that none is read to the end of the file.
std::string ReadingDifference(const TTIFFPageHeader& A, const TTIFFPageHeader& B) {
  auto same3 = [](const double (&x)[3], const double (&y)[3]) { return std::equal(x, x + 3, y); };
  auto same6 = [](const double (&x)[6], const double (&y)[6]) { return std::equal(x, x + 6, y); };
  int32_t alphaA = -1, alphaB = -1;
  tiffread::TAlphaKind kindA{}, kindB{};
  tiffread::FindAlpha(A, alphaA, kindA);
  tiffread::FindAlpha(B, alphaB, kindB);
  const std::pair<const char*, bool> fields[] = {
      {"size", A.ImageWidth == B.ImageWidth && A.ImageHeight == B.ImageHeight},
      {"samples", A.SamplesPerPixel == B.SamplesPerPixel && A.BitsPerSample == B.BitsPerSample &&
                      A.SampleFormat == B.SampleFormat && A.PlanarConfiguration == B.PlanarConfiguration},
      {"photometric interpretation", A.PhotometricInterpretation == B.PhotometricInterpretation},
      {"alpha", alphaA == alphaB && kindA == kindB},
      {"compression", A.Compression == B.Compression && A.Predictor == B.Predictor && A.FillOrder == B.FillOrder &&
                          A.T4Options == B.T4Options && A.T6Options == B.T6Options && A.JPEGTables == B.JPEGTables},
      {"strip or tile layout", A.RowsPerStrip == B.RowsPerStrip && A.TileWidth == B.TileWidth &&
                                   A.TileLength == B.TileLength && A.StripOffsets.size() == B.StripOffsets.size() &&
                                   A.TileOffsets.size() == B.TileOffsets.size()},
      {"orientation", A.Orientation == B.Orientation},
      {"colour map", A.ColorMap == B.ColorMap},
      {"YCbCr coding", A.YCbCrSubSampling[0] == B.YCbCrSubSampling[0] &&
                           A.YCbCrSubSampling[1] == B.YCbCrSubSampling[1] &&
                           same3(A.YCbCrCoefficients, B.YCbCrCoefficients) &&
                           same6(A.ReferenceBlackWhite, B.ReferenceBlackWhite)},
      {"extra samples", A.ExtraSamplesCount == B.ExtraSamplesCount &&
                            std::equal(A.ExtraSamplesVal, A.ExtraSamplesVal + 10, B.ExtraSamplesVal)},
  };
  for (const auto& [name, same] : fields)
    if (!same) return name;
  for (const auto* v : {&B.StripOffsets, &B.TileOffsets}) {
    const auto& counts = v == &B.StripOffsets ? B.StripByteCounts : B.TileByteCounts;
    if (counts.size() != v->size()) return "strip or tile byte counts";
    for (size_t k = 0; k < v->size(); ++k)
      if ((*v)[k] != 0 && counts[k] <= 0) return "strip or tile byte counts";
  }
  return "";
}

}  // namespace

TPageCopy::TPageCopy(TPgStream& Source, const TTIFFHeaderInfo& SourceHeader, int64_t SourceBase, TPgStream& Target,
                     const TTIFFTargetLayout& Layout)
    : fSrc(Source), fSrcHeader(SourceHeader), fSrcBase(SourceBase), fSrcSize(Source.Size()), fDst(Target),
      fLayout(Layout) {}

bool TPageCopy::Refuse(std::string Reason) {
  if (fReason.empty()) fReason = std::move(Reason);
  return false;
}

// ---- Planning ------------------------------------------------------------------

TTIFFCopyResult TPageCopy::Plan(int64_t DirectoryOffset, int32_t PageIndex, int32_t PageCount) {
  fDirs.clear();
  fDirs.reserve(kMaxDirectories);
  fReason.clear();
  fSourceFailed = false;
  fSrcSize = fSrc.Size();
  fPageIndex = PageIndex;
  fPageCount = PageCount;
  fCheckPage = false;
  fBeyondClassicLimit = false;
  fBytes = 16;
  if (PlanDirectory(DirectoryOffset, 0, false) < 0) {
    if (fSourceFailed) return {TTIFFCopyStatus::Failed, "the source cannot be read"};
    return {TTIFFCopyStatus::CannotCopy, fReason};
  }
  // Everything the page brings must lie below 4 GiB in a classic target.
  auto end = CheckedAdd(fDst.Size(), fBytes);
  if (!fLayout.BigTIFF &&
      (!end || *end > std::min(fClassicLimit, int64_t(std::numeric_limits<uint32_t>::max())))) {
    fBeyondClassicLimit = true;
    return {TTIFFCopyStatus::CannotCopy, "the page would end beyond 4 GiB in a classic TIFF"};
  }
  return {TTIFFCopyStatus::Copied, ""};
}

int32_t TPageCopy::PlanDirectory(int64_t Offset, int Depth, bool FollowNext) {
  if (Depth > kMaxDepth) return Refuse("sub-directories nest too deep"), -1;
  if (fDirs.size() >= kMaxDirectories) return Refuse("too many sub-directories"), -1;
  // A directory reached again once planned is shared (tifffile lists its
  // SubIFDs both as a chain and as an array): copied once, pointed at
  // twice. Reached again while it is being planned, it is a loop.
  for (size_t k = 0; k < fDirs.size(); ++k)
    if (fDirs[k].SourceOffset == Offset)
      return fDirs[k].Planned ? int32_t(k) : (Refuse("sub-directories loop"), -1);
  TPgTIFFIFDReader ifd;
  ifd.Stream = &fSrc;
  ifd.StreamBase = fSrcBase;
  ifd.ApplyHeader(fSrcHeader);
  int64_t count = 0, next = 0;
  if (Offset < (fSrcHeader.IsBigTIFF ? 16 : 8) || !ifd.ProbeDirectory(Offset, count, next))
    return Refuse("a directory lies outside the file"), -1;
  if (count > kMaxEntries) return Refuse("a directory has more than 65,535 entries"), -1;
  if (!ifd.LoadDirectory(Offset)) {
    fSourceFailed = true;
    return -1;
  }
  const int32_t d = int32_t(fDirs.size());
  fDirs.emplace_back();
  fDirs[size_t(d)].SourceOffset = Offset;
  fDirs[size_t(d)].BlockSets.resize(3);
  fBytes += 16 + 20 * count + 1;

  std::vector<uint16_t> tags;
  for (int32_t i = 0; i < ifd.NumTags(); ++i) tags.push_back(ifd.GetTag(i).IdTag);
  std::sort(tags.begin(), tags.end());
  if (std::adjacent_find(tags.begin(), tags.end()) != tags.end())
    return Refuse("tag " + Num(*std::adjacent_find(tags.begin(), tags.end())) + " appears twice"), -1;
  if (ifd.HasTag(kFreeOffsets)) return Refuse("FreeOffsets point into the file"), -1;
  for (uint16_t t : {tifftag::JPEGQTables, tifftag::JPEGDCTables, tifftag::JPEGACTables})
    if (ifd.HasTag(t)) return Refuse("old-style JPEG tables are held at file offsets"), -1;
  // A directory of image data as the page reader takes it: the copy must
  // read back the same, also where the reader assumes what the directory
  // does not say (byte counts of 0, no PhotometricInterpretation).
  TTIFFPageHeader page;
  std::string unreadable;
  const bool parsed = (ifd.HasTag(tifftag::StripOffsets) || ifd.HasTag(tifftag::TileOffsets)) &&
                      tiffread::ParsePageHeader(ifd, -1, page, unreadable);
  if (!PlanBlocks(ifd, d, tifftag::StripOffsets, tifftag::StripByteCounts) ||
      !PlanBlocks(ifd, d, tifftag::TileOffsets, tifftag::TileByteCounts) || !PlanJPEGStream(ifd, d) ||
      (parsed && !WorkOutByteCounts(ifd, d, page)) || !CheckOverlaps(d) || !PlanSampleOrder(ifd, d))
    return -1;

  std::vector<TEntryPlan> entries(size_t(ifd.NumTags()));
  for (int32_t i = 0; i < ifd.NumTags(); ++i) {
    TEntryPlan& e = entries[size_t(i)];
    if (!PlanEntry(ifd, i, Depth, e)) return -1;
    const int set = e.Tag == tifftag::StripByteCounts ? kStrips : e.Tag == tifftag::TileByteCounts ? kTiles : -1;
    if (set >= 0) {
      const std::vector<TBlock>& blocks = fDirs[size_t(d)].BlockSets[size_t(set)];
      if (std::any_of(blocks.begin(), blocks.end(), [](const TBlock& b) { return b.WorkedOut; })) {
        e.Kind = TEntryPlan::TKind::Counts;
        e.BlockSet = set;
      }
    }
  }
  if (parsed) AddAssumedTags(page, entries);
  if (Depth == 0 && fPageIndex >= 0 && !PageNumberValues(fPageIndex, fPageCount))
    std::erase_if(entries, [](const TEntryPlan& e) { return e.Tag == tifftag::PageNumber; });
  std::sort(entries.begin(), entries.end(), [](const TEntryPlan& a, const TEntryPlan& b) { return a.Tag < b.Tag; });
  fDirs[size_t(d)].Entries = std::move(entries);
  if (Depth == 0 && parsed) {
    fSourcePage = std::move(page);
    fCheckPage = true;
  }

  // A sub-directory of SubIFDs may start a chain of its own.
  if (FollowNext && next != 0) {
    const int32_t n = PlanDirectory(next, Depth, true);
    if (n < 0) return -1;
    fDirs[size_t(d)].Next = n;
  }
  fDirs[size_t(d)].Planned = true;
  return d;
}

bool TPageCopy::Items(const TPgTIFFIFDReader& Ifd, uint16_t Tag, std::vector<int64_t>& Out) {
  const int32_t i = Ifd.FindTAG(Tag);
  if (i < 0) {
    Out.clear();
    return true;
  }
  if (Ifd.ReadArrayIntegers(Out, Tag) != Ifd.GetDataNum(i))
    return Refuse("the value of tag " + Num(Tag) + " lies outside the file");
  return true;
}

bool TPageCopy::PlanBlocks(const TPgTIFFIFDReader& Ifd, int32_t Dir, uint16_t OffsetsTag, uint16_t CountsTag) {
  const int32_t oi = Ifd.FindTAG(OffsetsTag);
  if (oi < 0) return true;
  const int32_t ci = Ifd.FindTAG(CountsTag);
  const std::string what = OffsetsTag == tifftag::StripOffsets ? "strip" : "tile";
  if (ci < 0) return Refuse(what + " offsets without byte counts");
  if (!IsOffsetType(Ifd.GetDataType(oi)) || !IsOffsetType(Ifd.GetDataType(ci)))
    return Refuse(what + " offsets or byte counts of field type " + Num(Ifd.GetDataType(oi)) + "/" +
                  Num(Ifd.GetDataType(ci)));
  std::vector<int64_t> offsets, counts;
  if (!Items(Ifd, OffsetsTag, offsets) || !Items(Ifd, CountsTag, counts)) return false;
  if (offsets.empty()) return Refuse("no " + what + " offsets");
  if (offsets.size() != counts.size())
    return Refuse(Num(int64_t(offsets.size())) + " " + what + " offsets for " + Num(int64_t(counts.size())) +
                  " byte counts");
  std::vector<TBlock>& blocks = fDirs[size_t(Dir)].BlockSets[size_t(BlockSetOf(OffsetsTag))];
  blocks.resize(offsets.size());
  for (size_t k = 0; k < offsets.size(); ++k) {
    TBlock& b = blocks[k];
    if (offsets[k] == 0 && counts[k] == 0) {
      b.Source = -1;  // a block with no data, kept as such
      continue;
    }
    auto abs = offsets[k] >= 0 && counts[k] >= 0 ? CheckedAdd(fSrcBase, offsets[k]) : std::nullopt;
    auto end = abs ? CheckedAdd(*abs, counts[k]) : std::nullopt;
    if (!end || *end > fSrcSize) return Refuse(what + " " + Num(int64_t(k)) + " lies outside the file");
    b.Source = *abs;
    b.Length = counts[k];
    b.WorkedOut = counts[k] == 0;
    fBytes += b.Length + 8;
  }
  return true;
}

// A block whose byte count is 0 is read to the end of the file; the copy
// gets the bytes the reader uses: an uncompressed block's rows (cut at the
// end of the file), a compressed one's bytes up to whatever of the page
// comes next in the file (another block, the directory, a value), or to the
// end of the file. The copy then carries the worked-out counts.
bool TPageCopy::WorkOutByteCounts(const TPgTIFFIFDReader& Ifd, int32_t Dir, const TTIFFPageHeader& Page) {
  for (int set : {kStrips, kTiles}) {
    std::vector<TBlock>& blocks = fDirs[size_t(Dir)].BlockSets[size_t(set)];
    std::vector<int64_t> starts;
    for (size_t k = 0; k < blocks.size(); ++k) {
      TBlock& b = blocks[k];
      if (!b.WorkedOut) continue;
      int64_t length = Page.Compression == 1 ? UncompressedBlockBytes(Page, set == kTiles, int64_t(k)) : -1;
      if (length < 0) {
        if (starts.empty()) {
          // Every place the page's parts begin, once per set.
          for (const std::vector<TBlock>& other : fDirs[size_t(Dir)].BlockSets)
            for (const TBlock& o : other)
              if (o.Source >= 0) starts.push_back(o.Source);
          starts.push_back(fSrcBase + fDirs[size_t(Dir)].SourceOffset);
          for (int32_t i = 0; i < Ifd.NumTags(); ++i)
            if (!Ifd.IsInline(i) && Ifd.GetTag(i).DataPos >= 0)
              if (auto at = CheckedAdd(fSrcBase, Ifd.GetTag(i).DataPos)) starts.push_back(*at);
          starts.push_back(fSrcSize);
          std::sort(starts.begin(), starts.end());
        }
        length = *std::upper_bound(starts.begin(), starts.end(), std::min(b.Source, fSrcSize - 1)) - b.Source;
      }
      length = std::min(length, fSrcSize - b.Source);
      if (length <= 0) {
        b.Source = -1;  // nothing left in the file: the reader finds no bytes there either
        b.Length = 0;
        continue;
      }
      b.Length = length;
      fBytes += length;
    }
  }
  return true;
}

bool TPageCopy::CheckOverlaps(int32_t Dir) {
  for (int set : {kStrips, kTiles}) {
    std::vector<const TBlock*> sorted;
    for (const TBlock& b : fDirs[size_t(Dir)].BlockSets[size_t(set)])
      if (b.Source >= 0 && b.Length > 0) sorted.push_back(&b);
    std::sort(sorted.begin(), sorted.end(), [](const TBlock* a, const TBlock* b) { return a->Source < b->Source; });
    for (size_t k = 1; k < sorted.size(); ++k)
      if (sorted[k]->Source < sorted[k - 1]->Source + sorted[k - 1]->Length)
        return Refuse(set == kStrips ? "strips overlap" : "tiles overlap");
  }
  return true;
}

// Without PhotometricInterpretation the reader assumes one (see
// ParsePageHeader); the copy states it, so that every reader takes the
// page alike. A page with samples beyond the assumed colour channels keeps
// the tag absent: stated, they would become alpha.
void TPageCopy::AddAssumedTags(const TTIFFPageHeader& Page, std::vector<TEntryPlan>& Entries) {
  if (!Page.PhotometricGuessed) return;
  const bool ycbcr = Page.PhotometricInterpretation == photometric::YCbCr;
  if (Page.SamplesPerPixel != (ycbcr ? 3 : 1)) return;
  TEntryPlan e;
  e.Tag = tifftag::PhotometricInterpretation;
  e.Type = tifftype::Short;
  e.Count = 1;
  e.Kind = TEntryPlan::TKind::Value;
  e.Bytes.resize(2);
  StoreU16(e.Bytes.data(), Page.PhotometricInterpretation, fLayout.LittleEndian);
  Entries.push_back(std::move(e));
  fBytes += 21;
}

bool TPageCopy::PlanJPEGStream(const TPgTIFFIFDReader& Ifd, int32_t Dir) {
  const int32_t fi = Ifd.FindTAG(tifftag::JPEGInterchangeFormat);
  if (fi < 0) return true;
  const int32_t li = Ifd.FindTAG(tifftag::JPEGInterchangeFormatLength);
  if (li < 0 || Ifd.GetDataNum(li) != 1 || Ifd.GetDataNum(fi) != 1)
    return Refuse("old-style JPEG stream without its length");
  if (!IsOffsetType(Ifd.GetDataType(fi))) return Refuse("old-style JPEG stream offset of field type " + Num(Ifd.GetDataType(fi)));
  std::vector<int64_t> at, length;
  if (!Items(Ifd, tifftag::JPEGInterchangeFormat, at) || !Items(Ifd, tifftag::JPEGInterchangeFormatLength, length))
    return false;
  auto abs = at[0] >= 0 && length[0] >= 0 ? CheckedAdd(fSrcBase, at[0]) : std::nullopt;
  auto end = abs ? CheckedAdd(*abs, length[0]) : std::nullopt;
  if (!end || *end > fSrcSize) return Refuse("old-style JPEG stream lies outside the file");
  fDirs[size_t(Dir)].BlockSets[kJPEGStream] = {TBlock{*abs, length[0], 0, false, nullptr}};
  fBytes += length[0] + 8;
  return true;
}

// Samples of 16 bits and more are stored in the file's byte order: moved to
// the other order, uncompressed ones are turned round, and compressed ones
// (whose coded bytes hold them in the source's order) are not copied. JPEG
// data is the same in both orders.
bool TPageCopy::PlanSampleOrder(const TPgTIFFIFDReader& Ifd, int32_t Dir) {
  if (fKeepSampleBytes || fSrcHeader.LittleEndian == fLayout.LittleEndian) return true;
  std::vector<int64_t> bits;
  if (!Items(Ifd, tifftag::BitsPerSample, bits)) return false;
  const int64_t widest = bits.empty() ? 1 : *std::max_element(bits.begin(), bits.end());
  if (widest <= 8) return true;
  const int64_t compression = Ifd.ReadInteger(tifftag::Compression, 0, 1);
  if (compression == 6 || compression == 7) return true;
  const bool even = std::all_of(bits.begin(), bits.end(), [&](int64_t b) { return b == widest; });
  if (compression != 1 || !even || (widest != 16 && widest != 32 && widest != 64))
    return Refuse(Num(widest) + "-bit samples would change byte order");
  const int unit = int(widest / 8);
  for (int set : {kStrips, kTiles})
    for (const TBlock& b : fDirs[size_t(Dir)].BlockSets[size_t(set)])
      if (b.Length % unit != 0) return Refuse("a block of " + Num(widest) + "-bit samples ends inside a sample");
  fDirs[size_t(Dir)].BlockSwapUnit = unit;
  return true;
}

bool TPageCopy::PlanEntry(const TPgTIFFIFDReader& Ifd, int32_t Index, int Depth, TEntryPlan& E) {
  const TBigTIFFTAG& t = Ifd.GetTag(Index);
  E.Tag = t.IdTag;
  E.Type = t.DataType;
  E.Count = uint64_t(t.DataNum);
  const int size = TIFFTypeSize(t.DataType);
  if (size == 0 || t.DataType == 14 || t.DataType == 15)
    return Refuse("tag " + Num(t.IdTag) + " has the unknown field type " + Num(t.DataType));
  if (!CheckedMul(t.DataNum, size)) return Refuse("tag " + Num(t.IdTag) + " has an impossible count");
  if (!fLayout.BigTIFF && E.Count > std::numeric_limits<uint32_t>::max())
    return Refuse("tag " + Num(t.IdTag) + " has more items than a classic TIFF can count");
  if (IsBlockTag(t.IdTag)) {
    E.Kind = TEntryPlan::TKind::Offsets;
    E.BlockSet = BlockSetOf(t.IdTag);
    return true;
  }
  if (IsPointerTag(t.IdTag, t.DataType)) return PlanPointers(Ifd, Index, E, Depth);
  if (t.IdTag == tifftag::PageNumber && Depth == 0 && fPageIndex >= 0) {
    // The page's place in the new file, as (index, count); PlanDirectory
    // leaves the entry out when the index does not fit.
    const auto pn = PageNumberValues(fPageIndex, fPageCount);
    E.Type = tifftype::Short;
    E.Count = 2;
    E.Bytes.resize(4);
    StoreU16(E.Bytes.data(), pn ? (*pn)[0] : 0, fLayout.LittleEndian);
    StoreU16(E.Bytes.data() + 2, pn ? (*pn)[1] : 0, fLayout.LittleEndian);
    return true;
  }
  if (t.IdTag == kMakerNote && !CheckMakerNote(Ifd, Index)) return false;
  return PlanValue(Ifd, Index, E);
}

bool TPageCopy::PlanPointers(const TPgTIFFIFDReader& Ifd, int32_t Index, TEntryPlan& E, int Depth) {
  const uint16_t type = Ifd.GetDataType(Index);
  if (type != tifftype::Long && type != tifftype::IFD && type != tifftype::Long8 && type != tifftype::IFD8)
    return Refuse("sub-directory tag " + Num(E.Tag) + " of field type " + Num(type));
  std::vector<int64_t> offsets;
  if (!Items(Ifd, E.Tag, offsets)) return false;
  E.Kind = TEntryPlan::TKind::Pointers;
  for (int64_t off : offsets) {
    int32_t child = -1;
    if (off != 0) {
      child = PlanDirectory(off, Depth + 1, E.Tag == tifftag::SubIFDs);
      if (child < 0) return false;
    }
    E.Children.push_back(child);
  }
  fBytes += 8 * int64_t(offsets.size()) + 1;
  return true;
}

bool TPageCopy::PlanValue(const TPgTIFFIFDReader& Ifd, int32_t Index, TEntryPlan& E) {
  const TBigTIFFTAG& t = Ifd.GetTag(Index);
  const int64_t length = t.DataNum * TIFFTypeSize(t.DataType);
  const bool swap = fSrcHeader.LittleEndian != fLayout.LittleEndian;
  const bool narrow = !fLayout.BigTIFF && (t.DataType == tifftype::Long8 || t.DataType == tifftype::SLong8 ||
                                           t.DataType == tifftype::IFD8);
  int64_t pos = -1;
  if (!Ifd.IsInline(Index)) {
    auto abs = t.DataPos >= 0 ? CheckedAdd(fSrcBase, t.DataPos) : std::nullopt;
    auto end = abs ? CheckedAdd(*abs, length) : std::nullopt;
    if (!end || *end > fSrcSize) return Refuse("the value of tag " + Num(t.IdTag) + " lies outside the file");
    pos = *abs;
  }
  fBytes += length + 1;
  if (pos >= 0 && !narrow && length > 8) {
    // Copied from the source when the page is written.
    E.Kind = TEntryPlan::TKind::Range;
    E.SourcePos = pos;
    E.SourceLength = length;
    E.SwapUnit = swap ? SwapUnit(t.DataType) : 1;
    return true;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (pos < 0) {
    // An entry of no items (an empty string) has no bytes, nor a buffer.
    if (length > 0) std::memcpy(bytes.data(), &t.DataPos, size_t(length));
  } else if (length > 0 && (fSrc.Seek(pos) != pos || !fSrc.ReadExact(bytes.data(), length))) {
    fSourceFailed = true;
    return false;
  }
  E.Kind = TEntryPlan::TKind::Value;
  if (!narrow) {
    if (swap) SwapUnits(bytes.data(), length, SwapUnit(t.DataType));
    E.Bytes = std::move(bytes);
    return true;
  }
  // 64-bit integers in a classic target: only when every item fits 32 bits.
  E.Type = t.DataType == tifftype::Long8 ? tifftype::Long : t.DataType == tifftype::SLong8 ? tifftype::SLong
                                                                                            : tifftype::IFD;
  E.Bytes.resize(size_t(t.DataNum) * 4);
  for (int64_t k = 0; k < t.DataNum; ++k) {
    const uint64_t v = LoadU64(bytes.data() + 8 * k, fSrcHeader.LittleEndian);
    const bool fits = t.DataType == tifftype::SLong8
                          ? int64_t(v) >= std::numeric_limits<int32_t>::min() &&
                                int64_t(v) <= std::numeric_limits<int32_t>::max()
                          : v <= std::numeric_limits<uint32_t>::max();
    if (!fits) return Refuse("a 64-bit value of tag " + Num(t.IdTag) + " does not fit a classic TIFF");
    StoreU32(E.Bytes.data() + 4 * k, uint32_t(v), fLayout.LittleEndian);
  }
  return true;
}

// A MakerNote is a block of the camera maker's own making. Many hold a
// directory whose offsets count from the start of the TIFF: moved, they
// would point at the wrong bytes, so such a page is not copied. A note with
// a TIFF header of its own, offsets from its own start, or no directory at
// all moves safely.
bool TPageCopy::CheckMakerNote(const TPgTIFFIFDReader& Ifd, int32_t Index) {
  const TBigTIFFTAG& t = Ifd.GetTag(Index);
  const int64_t length = t.DataNum * TIFFTypeSize(t.DataType);
  if (Ifd.IsInline(Index) || length < 14) return true;
  if (length > kMaxMakerNoteCheck) return Refuse("MakerNote too large to check for file offsets");
  auto abs = t.DataPos >= 0 ? CheckedAdd(fSrcBase, t.DataPos) : std::nullopt;
  auto end = abs ? CheckedAdd(*abs, length) : std::nullopt;
  if (!end || *end > fSrcSize) return Refuse("the value of tag " + Num(t.IdTag) + " lies outside the file");
  std::vector<uint8_t> b(static_cast<size_t>(length));
  if (fSrc.Seek(*abs) != *abs || !fSrc.ReadExact(b.data(), length)) {
    fSourceFailed = true;
    return false;
  }
  if (!MakerNoteMovesSafely(b, t.DataPos, fSrcHeader.LittleEndian))
    return Refuse("MakerNote holds offsets into the file");
  return true;
}

// ---- Writing -------------------------------------------------------------------

void TPageCopy::Put(const void* Data, int64_t Length) {
  if (Length > 0 && fDst.Write(Data, Length) != Length) fTargetFailed = true;
}

int64_t TPageCopy::Align() {
  const int64_t at = fDst.Position();
  if ((at & 1) == 0) return at;
  const uint8_t zero = 0;
  Put(&zero, 1);
  return at + 1;
}

void TPageCopy::CopyRange(int64_t Pos, int64_t Length, int Unit) {
  std::vector<uint8_t> buf(size_t(std::min(Length, kCopyChunk)));
  for (int64_t done = 0; done < Length && !fSourceFailed && !fTargetFailed;) {
    const int64_t n = std::min(Length - done, kCopyChunk);
    if (fSrc.Seek(Pos + done) != Pos + done || !fSrc.ReadExact(buf.data(), n)) {
      fSourceFailed = true;
      return;
    }
    if (Unit > 1) SwapUnits(buf.data(), n, Unit);
    Put(buf.data(), n);
    done += n;
  }
}

// Blocks are copied in the order they lie in the source; blocks that follow
// each other there are copied in one run and keep their relative places.
void TPageCopy::WriteBlocks(std::vector<TBlock>& Blocks, int SwapUnit) {
  std::vector<size_t> order(Blocks.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Blocks[a].Source < Blocks[b].Source; });
  size_t k = 0;
  while (k < order.size()) {
    TBlock& first = Blocks[order[k]];
    if (first.Data) {
      first.Target = fDst.Position();
      Put(first.Data->data(), int64_t(first.Data->size()));
      ++k;
      continue;
    }
    if (first.Source < 0) {
      first.Target = 0;
      ++k;
      continue;
    }
    int64_t runEnd = first.Source + first.Length;
    size_t j = k + 1;
    while (j < order.size() && Blocks[order[j]].Source == runEnd) runEnd += Blocks[order[j++]].Length;
    const int64_t at = fDst.Position();
    for (size_t m = k; m < j; ++m) Blocks[order[m]].Target = at + (Blocks[order[m]].Source - first.Source);
    CopyRange(first.Source, runEnd - first.Source, SwapUnit);
    k = j;
  }
}

// Offsets and sub-directory pointers take the narrowest type of their kind
// that holds them in the target.
void TPageCopy::PutOffsets(TEntryPlan& E, const std::vector<int64_t>& Values) {
  const int64_t largest = Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
  const bool pointer = E.Type == tifftype::IFD || E.Type == tifftype::IFD8;
  const bool fits32 = largest <= int64_t(std::numeric_limits<uint32_t>::max());
  if (!fLayout.BigTIFF && !fits32) fTargetFailed = true;  // ruled out by the plan's size check
  uint16_t type;
  if (pointer)
    type = fits32 ? tifftype::IFD : tifftype::IFD8;
  else if (E.Type == tifftype::Short && largest <= 0xFFFF)
    type = tifftype::Short;
  else
    type = fits32 ? tifftype::Long : tifftype::Long8;
  const int size = TIFFTypeSize(type);
  E.Type = type;
  E.Count = Values.size();
  E.Bytes.assign(Values.size() * size_t(size), 0);
  for (size_t k = 0; k < Values.size(); ++k) {
    uint8_t* p = E.Bytes.data() + k * size_t(size);
    if (size == 2)
      StoreU16(p, uint16_t(Values[k]), fLayout.LittleEndian);
    else if (size == 4)
      StoreU32(p, uint32_t(Values[k]), fLayout.LittleEndian);
    else
      StoreU64(p, uint64_t(Values[k]), fLayout.LittleEndian);
  }
  E.Kind = TEntryPlan::TKind::Value;
}

void TPageCopy::WriteEntryValue(TDirPlan& D, TEntryPlan& E) {
  if (E.Kind == TEntryPlan::TKind::Offsets) {
    std::vector<int64_t> v;
    for (const TBlock& b : D.BlockSets[size_t(E.BlockSet)]) v.push_back(b.Target);
    PutOffsets(E, v);
  } else if (E.Kind == TEntryPlan::TKind::Counts) {
    std::vector<int64_t> v;
    for (const TBlock& b : D.BlockSets[size_t(E.BlockSet)]) v.push_back(b.Source < 0 ? 0 : b.Length);
    PutOffsets(E, v);
  } else if (E.Kind == TEntryPlan::TKind::Pointers) {
    std::vector<int64_t> v;
    for (int32_t c : E.Children) v.push_back(c < 0 ? 0 : fDirs[size_t(c)].Target);
    PutOffsets(E, v);
  }
  const int64_t inlineSize = fLayout.BigTIFF ? 8 : 4;
  if (E.Kind == TEntryPlan::TKind::Range) {
    E.Field = Align();
    CopyRange(E.SourcePos, E.SourceLength, E.SwapUnit);
  } else if (int64_t(E.Bytes.size()) > inlineSize) {
    E.Field = Align();
    Put(E.Bytes.data(), int64_t(E.Bytes.size()));
  }
}

void TPageCopy::WriteDirectory(int32_t Dir) {
  TDirPlan& D = fDirs[size_t(Dir)];
  for (size_t k = 0; k < D.BlockSets.size(); ++k)
    WriteBlocks(D.BlockSets[k], int(k) == kJPEGStream ? 1 : D.BlockSwapUnit);
  for (const TEntryPlan& e : D.Entries)
    for (int32_t c : e.Children)
      if (c >= 0 && fDirs[size_t(c)].Target < 0) WriteDirectory(c);
  if (D.Next >= 0 && fDirs[size_t(D.Next)].Target < 0) WriteDirectory(D.Next);
  D.ValuesStart = fDst.Position();
  for (TEntryPlan& e : D.Entries) WriteEntryValue(D, e);

  const bool le = fLayout.LittleEndian, big = fLayout.BigTIFF;
  const size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, fieldSize = big ? 8 : 4;
  std::vector<uint8_t> b(countSize + entrySize * D.Entries.size() + fieldSize, 0);
  if (big)
    StoreU64(b.data(), D.Entries.size(), le);
  else
    StoreU16(b.data(), uint16_t(D.Entries.size()), le);
  for (size_t i = 0; i < D.Entries.size(); ++i) {
    const TEntryPlan& e = D.Entries[i];
    uint8_t* p = b.data() + countSize + entrySize * i;
    StoreU16(p, e.Tag, le);
    StoreU16(p + 2, e.Type, le);
    uint8_t* field = p + (big ? 12 : 8);
    if (big)
      StoreU64(p + 4, e.Count, le);
    else
      StoreU32(p + 4, uint32_t(e.Count), le);
    const int64_t length = e.Kind == TEntryPlan::TKind::Range ? e.SourceLength : int64_t(e.Bytes.size());
    if (length > int64_t(fieldSize)) {
      if (big)
        StoreU64(field, uint64_t(e.Field), le);
      else
        StoreU32(field, uint32_t(e.Field), le);
    } else if (length > 0) {
      std::memcpy(field, e.Bytes.data(), size_t(length));
    }
  }
  const int64_t next = D.Next >= 0 ? fDirs[size_t(D.Next)].Target : 0;
  if (big)
    StoreU64(b.data() + b.size() - 8, uint64_t(next), le);
  else
    StoreU32(b.data() + b.size() - 4, uint32_t(next), le);
  D.Target = Align();
  D.NextField = D.Target + int64_t(b.size() - fieldSize);
  Put(b.data(), int64_t(b.size()));
}

TTIFFCopyResult TPageCopy::Write(int64_t& NextField) {
  fTargetFailed = false;
  fSourceFailed = false;
  if (fDirs.empty()) return {TTIFFCopyStatus::Failed, "nothing planned"};
  WriteDirectory(0);
  if (fSourceFailed) return {TTIFFCopyStatus::Failed, "the source cannot be read where the page lies"};
  if (fTargetFailed) return {TTIFFCopyStatus::Failed, "the target cannot be written"};
  if (fCheckPage) {
    std::string difference;
    if (!ReadBack(difference)) return {TTIFFCopyStatus::Failed, "the target cannot be read back"};
    if (!difference.empty())
      return {TTIFFCopyStatus::CannotCopy, "the copy would read back with another " + difference};
  }
  NextField = fDirs[0].NextField;
  return {TTIFFCopyStatus::Copied, ""};
}

// The page directory just written, read back as the page reader reads it
// and compared with the source's reading. False when it cannot be read.
bool TPageCopy::ReadBack(std::string& Difference) {
  const int64_t end = fDst.Position();
  TTIFFPageHeader copy;
  std::string unreadable;
  bool loaded = false, parsed = false;
  TPgTIFFIFDReader ifd;
  TTIFFHeaderInfo header;
  header.LittleEndian = fLayout.LittleEndian;
  header.IsBigTIFF = fLayout.BigTIFF;
  header.DataPosSize = fLayout.BigTIFF ? 8 : 4;
  ifd.ApplyHeader(header);
  // The directory and its values (everything the reader's parse reads) were
  // written last, from ValuesStart on: read in one go when they are small.
  const int64_t start = fDirs[0].ValuesStart, length = end - start;
  if (start >= 0 && length > 0 && length <= kReadBackBuffer) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (fDst.Seek(start) == start && fDst.ReadExact(bytes.data(), length)) {
      TWrittenTail in(bytes, start);
      ifd.Stream = &in;
      ifd.StreamBase = 0;
      loaded = ifd.LoadDirectory(fDirs[0].Target);
      parsed = loaded && tiffread::ParsePageHeader(ifd, -1, copy, unreadable);
    }
  } else {
    TPgBufferedReadStream in(fDst, false, kReadBackBuffer);
    ifd.Stream = &in;
    ifd.StreamBase = 0;
    in.Seek(start);
    loaded = ifd.LoadDirectory(fDirs[0].Target);
    parsed = loaded && tiffread::ParsePageHeader(ifd, -1, copy, unreadable);
  }
  fDst.Seek(end);
  if (!loaded) return false;
  Difference = parsed ? ReadingDifference(fSourcePage, copy) : "directory";
  if (Difference.empty()) {
    // The reader's check of size against data, on the file as it stands.
    std::string a, b;
    if (tiffread::CheckDataCanFill(fSourcePage, fSrcSize, a) && !tiffread::CheckDataCanFill(copy, end, b))
      Difference = "size for its data";
  }
  return true;
}

}  // namespace pg::tiffcopy
