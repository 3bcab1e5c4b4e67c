#include "tiff/directory_index.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/limits.h"
#include "tiff/tiff_util.h"

namespace pg {

void TPgTiffDirectoryIndex::Clear() {
  fHeader = TTIFFHeaderInfo{};
  fBase = 0;
  fSize = 0;
  fOffsets.clear();
  fFault.clear();
  fComplete = true;
}

TPgTIFFIFDReader TPgTiffDirectoryIndex::Reader(TPgStream& Stream) const {
  TPgTIFFIFDReader r;
  r.Stream = &Stream;
  r.StreamBase = fBase;
  r.ApplyHeader(fHeader);
  return r;
}

namespace {

// Bytes read at a directory in one go: the entry count, the entries and the
// next field of a directory of up to 20 classic (11 BigTIFF) entries, so
// that a page's directory costs one read.
constexpr int64_t kDirectoryRead = 256;

}  // namespace

bool TPgTiffDirectoryIndex::Build(TPgStream& Stream, int64_t StreamBase, int32_t MaxPages) {
  Clear();
  if (StreamBase < 0 || Stream.Seek(StreamBase) != StreamBase) return false;
  TTIFFHeaderInfo header;
  if (!ReadTIFFHeader(Stream, header, StreamBase)) return false;
  Walk(Stream, header, StreamBase, MaxPages);
  return true;
}

void TPgTiffDirectoryIndex::Build(TPgStream& Stream, const TTIFFHeaderInfo& Header, int64_t StreamBase) {
  Clear();
  Walk(Stream, Header, StreamBase, kMaxTIFFDirectories);
}

void TPgTiffDirectoryIndex::Walk(TPgStream& Stream, const TTIFFHeaderInfo& Header, int64_t StreamBase,
                                 int32_t MaxPages) {
  fHeader = Header;
  fBase = StreamBase;
  fSize = Stream.Size();
  const bool big = Header.IsBigTIFF, le = Header.LittleEndian;
  const int64_t minOffset = big ? 16 : 8, countSize = big ? 8 : 2, entrySize = big ? 20 : 12, nextSize = big ? 8 : 4;
  // A chain can only come round again to an offset at or below the highest
  // one seen; the set of offsets is consulted (and filled) only from the
  // first directory that lies below an earlier one, so that the usual chain,
  // whose directories follow each other through the file, pays no lookup.
  std::unordered_set<int64_t> visited;
  std::vector<int64_t> empty;  // directories without entries, until the set is in use
  int64_t highest = -1;
  bool backwards = false;
  int64_t off = Header.FirstIFD;
  int32_t walked = 0;
  uint8_t b[kDirectoryRead];
  while (off != 0) {
    if (PageCount() >= MaxPages) {
      fComplete = false;
      break;
    }
    if (walked++ >= kMaxTIFFDirectories) {
      fFault = "too many directories";
      break;
    }
    if (off <= highest && !backwards) {
      backwards = true;
      visited.insert(fOffsets.begin(), fOffsets.end());
      visited.insert(empty.begin(), empty.end());
    }
    if (backwards && !visited.insert(off).second) {
      fFault = "directory chain loops";
      break;
    }
    highest = std::max(highest, off);
    auto abs = CheckedAdd(fBase, off);
    if (off < minOffset || !abs || *abs >= fSize) {
      fFault = "directory outside the file";
      break;
    }
    // The entries and the next field must be there in full; this bounds the
    // entry count by the bytes the stream really has.
    const int64_t got = std::min(kDirectoryRead, fSize - *abs);
    if (got < countSize || Stream.Seek(*abs) != *abs || !Stream.ReadExact(b, got)) {
      fFault = "directory cut short";
      break;
    }
    const uint64_t count = big ? LoadU64(b, le) : LoadU16(b, le);
    const int64_t room = fSize - *abs - countSize - nextSize;
    if (room < 0 || count > uint64_t(room / entrySize)) {
      fFault = "directory cut short";
      break;
    }
    // A longer directory has its next field read on its own (the field is
    // only pointed at once it is known to lie inside the buffer).
    const int64_t nextAt = countSize + int64_t(count) * entrySize;
    const uint8_t* nextField = b;
    if (nextAt + nextSize <= got) {
      nextField = b + nextAt;
    } else if (Stream.Seek(*abs + nextAt) != *abs + nextAt || !Stream.ReadExact(b, nextSize)) {
      fFault = "directory cut short";
      break;
    }
    if (count > 0) fOffsets.push_back(off);
    else if (!backwards) empty.push_back(off);
    const uint64_t raw = big ? LoadU64(nextField, le) : LoadU32(nextField, le);
    if (raw == 0) break;
    const auto nextAbs = raw <= uint64_t(INT64_MAX) ? CheckedAdd(fBase, int64_t(raw)) : std::nullopt;
    if (int64_t(raw) < minOffset || !nextAbs || *nextAbs >= fSize) {
      fFault = "directory outside the file";
      break;
    }
    off = int64_t(raw);
  }
}

std::string TPgChainBreak::Text() const {
  return "the page chain breaks after " + std::to_string(Pages) + (Pages == 1 ? " page (" : " pages (") + Fault + ")";
}

TPgChainBreak TPgTiffDirectoryIndex::Break() const {
  if (fFault != "directory outside the file" && fFault != "directory cut short") return {};
  return {PageCount(), fFault};
}

int64_t TPgTiffDirectoryIndex::PageOffset(int32_t Page) const {
  return Page >= 0 && Page < PageCount() ? fOffsets[size_t(Page)] : -1;
}

int64_t TPgTiffDirectoryIndex::TagsReadStart(int32_t Page) const {
  const int64_t at = PageOffset(Page);
  return at < 0 ? fBase : std::max<int64_t>(0, fBase + at - kAheadOfDirectory);
}

}  // namespace pg
