// DeleteTIFFPages: the TIFF rewritten into a work stream page by page,
// leaving out the pages named, then copied back over the original.
//
// A kept page is copied with everything its directory points to: strip and
// tile data, out-of-line values, the stream of an old-style JPEG page, and
// its EXIF, GPS, interoperability and SubIFD sub-directories (recursively),
// so that no offset of the result points into the old layout. Everything
// read from the file is checked against the stream before it drives a copy.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <unistd.h>

#include "image/exception.h"
#include "tiff/ifd_reader.h"
#include "tiff/jpeg.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/tiff_writer.h"

namespace pg {

namespace {

/// Sources below this size are rewritten in memory, larger ones through a
/// temporary file.
constexpr int64_t kInMemoryLimit = 104857600;
/// Nesting of sub-directories followed (page, EXIF, interoperability, ...).
constexpr int kMaxDepth = 6;
constexpr int64_t kMaxLong = std::numeric_limits<uint32_t>::max();

struct TEntry {
  uint16_t Tag = 0, Type = 0;
  uint32_t Count = 0;
  uint8_t Field[4] = {};  ///< the value field as stored
  bool Keep = true;
};

bool IsPointerTag(uint16_t Tag) {
  return Tag == tifftag::ExifIFD || Tag == tifftag::GPSIFD || Tag == tifftag::InteropIFD || Tag == tifftag::SubIFDs;
}

class TPageCopier {
 public:
  TPageCopier(TPgStream& Src, int64_t Start, bool LittleEndian, TPgStream& Work)
      : fSrc(Src), fStart(Start), fSize(Src.Size()), fLE(LittleEndian), fWork(Work) {}

  /// Copies the directory at source offset Offset with everything it points
  /// to; returns its new position (absolute, in the final stream) and the
  /// work-stream position of its next field, or -1 when it cannot be read.
  int64_t CopyDirectory(int64_t Offset, int Depth, int64_t& NextField);
  /// Writes Value as 4 bytes at work position LinkField.
  void SetLink(int64_t LinkField, uint32_t Value);
  bool ReadDirectory(int64_t Offset, std::vector<TEntry>& Entries, int64_t& Next);
  bool Failed() const { return fFailed; }

 private:
  int64_t Int(const uint8_t* p, uint16_t Type) const {
    return Type == tifftype::Short ? LoadU16(p, fLE) : LoadU32(p, fLE);
  }
  int64_t ValueLength(const TEntry& e) const { return int64_t(e.Count) * TIFFTypeSize(e.Type); }
  bool ReadValue(const TEntry& e, std::vector<uint8_t>& Out);
  std::vector<int64_t> Items(const TEntry& e);
  int64_t Append(const void* Data, int64_t Bytes);
  int64_t CopyRange(int64_t Offset, int64_t Bytes);
  void Align();
  int64_t Here() const { return fStart + fWork.Position(); }
  void PutValue(TEntry& e, const std::vector<uint8_t>& Bytes);
  void PutItems(TEntry& e, const std::vector<int64_t>& Items);
  void CopyBlocks(std::vector<TEntry>& Entries, uint16_t OffsetsTag, uint16_t CountsTag);
  void CopyJPEGStream(std::vector<TEntry>& Entries);
  void CopySubDirectories(TEntry& e, int Depth);
  int64_t CopySubChain(int64_t Offset, int Depth);

  TPgStream& fSrc;
  int64_t fStart, fSize;
  bool fLE;
  TPgStream& fWork;
  std::set<int64_t> fInProgress;
  std::map<int64_t, int64_t> fCopied;  // sub-directory source offset -> new position
  bool fFailed = false;
};

bool TPageCopier::ReadDirectory(int64_t Offset, std::vector<TEntry>& Entries, int64_t& Next) {
  uint8_t b[12];
  if (Offset < fStart + 8 || Offset + 2 > fSize || fSrc.Seek(Offset) != Offset || !fSrc.ReadExact(b, 2))
    return false;
  const int64_t n = LoadU16(b, fLE);
  if (Offset + 2 + 12 * n + 4 > fSize) return false;
  Entries.resize(size_t(n));
  for (TEntry& e : Entries) {
    if (!fSrc.ReadExact(b, 12)) return false;
    e.Tag = LoadU16(b, fLE);
    e.Type = LoadU16(b + 2, fLE);
    e.Count = LoadU32(b + 4, fLE);
    std::copy(b + 8, b + 12, e.Field);
  }
  if (!fSrc.ReadExact(b, 4)) return false;
  Next = LoadU32(b, fLE);
  return true;
}

bool TPageCopier::ReadValue(const TEntry& e, std::vector<uint8_t>& Out) {
  const int64_t len = ValueLength(e);
  if (len <= 4) {
    Out.assign(e.Field, e.Field + len);
    return true;
  }
  const int64_t off = LoadU32(e.Field, fLE);
  if (off + len > fSize || fSrc.Seek(off) != off) return false;
  Out.resize(size_t(len));
  return fSrc.ReadExact(Out.data(), len);
}

std::vector<int64_t> TPageCopier::Items(const TEntry& e) {
  std::vector<int64_t> v;
  std::vector<uint8_t> b;
  const int size = TIFFTypeSize(e.Type);
  if ((e.Type != tifftype::Short && e.Type != tifftype::Long && e.Type != tifftype::IFD) || !ReadValue(e, b))
    return v;
  for (size_t i = 0; i + size_t(size) <= b.size(); i += size_t(size)) v.push_back(Int(b.data() + i, e.Type));
  return v;
}

void TPageCopier::Align() {
  if (Here() & 1) Append("", 1);
}

int64_t TPageCopier::Append(const void* Data, int64_t Bytes) {
  const int64_t at = Here();
  if (fWork.Write(Data, Bytes) != Bytes) fFailed = true;
  return at;
}

int64_t TPageCopier::CopyRange(int64_t Offset, int64_t Bytes) {
  const int64_t at = Here();
  Bytes = std::max<int64_t>(0, std::min(Bytes, fSize - Offset));
  if (Offset < 0 || Bytes == 0) return at;
  fSrc.Seek(Offset);
  if (CopyStream(fSrc, fWork, Bytes) != Bytes) fFailed = true;
  return at;
}

// The value goes back in the entry when it fits, else to the end of the work
// stream at an even position.
void TPageCopier::PutValue(TEntry& e, const std::vector<uint8_t>& Bytes) {
  std::fill(e.Field, e.Field + 4, 0);
  if (Bytes.size() <= 4) {
    std::copy(Bytes.begin(), Bytes.end(), e.Field);
    return;
  }
  Align();
  const int64_t at = Append(Bytes.data(), int64_t(Bytes.size()));
  if (at > kMaxLong) throw EPgException("DWord out of range");
  StoreU32(e.Field, uint32_t(at), fLE);
}

void TPageCopier::PutItems(TEntry& e, const std::vector<int64_t>& Items) {
  const int size = TIFFTypeSize(e.Type);
  std::vector<uint8_t> b(Items.size() * size_t(size));
  for (size_t i = 0; i < Items.size(); ++i) {
    if (e.Type == tifftype::Short) {
      if (Items[i] > 0xFFFF) throw EPgException("Word out of range");
      StoreU16(b.data() + i * 2, uint16_t(Items[i]), fLE);
    } else {
      if (Items[i] > kMaxLong) throw EPgException("DWord out of range");
      StoreU32(b.data() + i * 4, uint32_t(Items[i]), fLE);
    }
  }
  e.Count = uint32_t(Items.size());
  PutValue(e, b);
}

TEntry* Find(std::vector<TEntry>& Entries, uint16_t Tag) {
  for (TEntry& e : Entries)
    if (e.Tag == Tag) return &e;
  return nullptr;
}

// Strip or tile data: each block is copied to the end of the work stream
// and its offset replaced by the new position.
void TPageCopier::CopyBlocks(std::vector<TEntry>& Entries, uint16_t OffsetsTag, uint16_t CountsTag) {
  TEntry* offsets = Find(Entries, OffsetsTag);
  if (offsets == nullptr || !offsets->Keep) return;
  TEntry* counts = Find(Entries, CountsTag);
  std::vector<int64_t> off = Items(*offsets);
  const std::vector<int64_t> cnt = counts != nullptr ? Items(*counts) : std::vector<int64_t>();
  if (off.empty() && offsets->Count != 0) {
    offsets->Keep = false;  // an offsets value outside the stream
    return;
  }
  for (size_t i = 0; i < off.size(); ++i) off[i] = CopyRange(off[i], i < cnt.size() ? cnt[i] : 0);
  PutItems(*offsets, off);
}

// The complete stream of an old-style JPEG page (JPEGInterchangeFormat),
// with its length from the page or measured.
void TPageCopier::CopyJPEGStream(std::vector<TEntry>& Entries) {
  TEntry* format = Find(Entries, tifftag::JPEGInterchangeFormat);
  if (format == nullptr) return;
  const std::vector<int64_t> at = Items(*format);
  if (at.size() != 1 || at[0] >= fSize) {
    format->Keep = false;
    return;
  }
  int64_t length = -1;
  if (TEntry* l = Find(Entries, tifftag::JPEGInterchangeFormatLength)) {
    const std::vector<int64_t> v = Items(*l);
    if (v.size() == 1) length = v[0];
  }
  if (length < 0) {
    fSrc.Seek(at[0]);
    length = JPEGStreamLength(fSrc);
  }
  PutItems(*format, {CopyRange(at[0], length)});
}

void TPageCopier::CopySubDirectories(TEntry& e, int Depth) {
  std::vector<int64_t> items = Items(e);
  if (items.empty() || Depth >= kMaxDepth) {
    e.Keep = false;
    return;
  }
  for (int64_t& item : items) {
    auto done = fCopied.find(item);
    if (done != fCopied.end()) {
      item = done->second;  // shared by two pointers: one copy
    } else if (fInProgress.count(item) == 0) {
      item = CopySubChain(item, Depth + 1);
    } else {
      item = -1;  // points back at a directory being copied: a loop
    }
    if (item < 0) {
      e.Keep = false;
      return;
    }
  }
  PutItems(e, items);
}

int64_t TPageCopier::CopyDirectory(int64_t Offset, int Depth, int64_t& NextField) {
  std::vector<TEntry> entries;
  int64_t next = 0;
  if (!ReadDirectory(Offset, entries, next)) return -1;
  fInProgress.insert(Offset);
  CopyBlocks(entries, tifftag::StripOffsets, tifftag::StripByteCounts);
  CopyBlocks(entries, tifftag::TileOffsets, tifftag::TileByteCounts);
  CopyJPEGStream(entries);
  for (TEntry& e : entries) {
    if (!e.Keep || e.Tag == tifftag::StripOffsets || e.Tag == tifftag::TileOffsets ||
        e.Tag == tifftag::JPEGInterchangeFormat)
      continue;
    if (IsPointerTag(e.Tag)) {
      CopySubDirectories(e, Depth);
      continue;
    }
    if (TIFFTypeSize(e.Type) == 0 || ValueLength(e) <= 4) continue;  // held in the entry
    std::vector<uint8_t> v;
    // A value that does not lie inside the stream is dropped rather than
    // copied as garbage.
    if (!ReadValue(e, v)) {
      e.Keep = false;
      continue;
    }
    PutValue(e, v);
  }
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const TEntry& e) { return !e.Keep; }),
                entries.end());
  Align();
  std::vector<uint8_t> b(2 + 12 * entries.size() + 4, 0);
  StoreU16(b.data(), uint16_t(entries.size()), fLE);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* p = b.data() + 2 + 12 * i;
    StoreU16(p, entries[i].Tag, fLE);
    StoreU16(p + 2, entries[i].Type, fLE);
    StoreU32(p + 4, entries[i].Count, fLE);
    std::copy(entries[i].Field, entries[i].Field + 4, p + 8);
  }
  const int64_t at = Append(b.data(), int64_t(b.size()));
  if (at > kMaxLong) throw EPgException("DWord out of range");
  NextField = at - fStart + int64_t(b.size()) - 4;
  fInProgress.erase(Offset);
  return at;
}

int64_t TPageCopier::CopySubChain(int64_t Offset, int Depth) {
  int64_t field = 0;
  const int64_t first = CopyDirectory(Offset, Depth, field);
  if (first < 0) return -1;
  fCopied[Offset] = first;
  // A sub-directory may start a chain of its own (SubIFDs): it is followed
  // as far as it is sound and does not come round again.
  std::vector<TEntry> entries;
  int64_t next = 0;
  for (int64_t at = Offset; ReadDirectory(at, entries, next) && next != 0;) {
    if (fCopied.count(next) != 0 || fInProgress.count(next) != 0) break;
    int64_t nextField = 0;
    const int64_t n = CopyDirectory(next, Depth, nextField);
    if (n < 0) break;
    fCopied[next] = n;
    SetLink(field, uint32_t(n));
    field = nextField;
    at = next;
  }
  return first;
}

void TPageCopier::SetLink(int64_t LinkField, uint32_t Value) {
  const int64_t end = fWork.Position();
  uint8_t b[4];
  StoreU32(b, Value, fLE);
  if (fWork.Seek(LinkField) != LinkField || fWork.Write(b, 4) != 4) fFailed = true;
  fWork.Seek(end);
}

// Truncates the stream after End where the stream type allows it.
void CutStream(TPgStream& Stream, int64_t End) {
  if (auto* mem = dynamic_cast<TPgMemoryStream*>(&Stream); mem != nullptr && !mem->IsReadOnly()) {
    if (int64_t(mem->Bytes().size()) > End) mem->Bytes().resize(size_t(End));
  } else if (auto* file = dynamic_cast<TPgFileStream*>(&Stream); file != nullptr && file->IsOpen()) {
    if (file->Size() > End && ::ftruncate(file->Fd(), off_t(End)) != 0) {
      // The bytes after End stay; the TIFF before them is complete.
    }
  }
}

// The pages to leave out, ascending and without repeats.
std::vector<int32_t> SortedIndices(std::span<const int32_t> Indices) {
  std::vector<int32_t> v(Indices.begin(), Indices.end());
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Copies the kept pages of the chain; returns their number or -1.
int32_t CopyChain(TPageCopier& Copier, int64_t First, std::span<const int32_t> Skip) {
  std::set<int64_t> visited;
  int64_t link = 4;  // work position of the header's first-directory field
  int64_t offset = First;
  int32_t kept = 0;
  size_t j = 0;
  for (int32_t i = 0; offset != 0 && visited.count(offset) == 0 && i < kMaxTIFFDirectories; ++i) {
    visited.insert(offset);
    std::vector<TEntry> entries;
    int64_t next = 0;
    if (!Copier.ReadDirectory(offset, entries, next)) break;
    while (j < Skip.size() && Skip[j] < i) ++j;
    if (j < Skip.size() && Skip[j] == i) {
      offset = next;
      continue;
    }
    int64_t field = 0;
    const int64_t at = Copier.CopyDirectory(offset, 0, field);
    if (at < 0) break;
    Copier.SetLink(link, uint32_t(at));
    link = field;
    ++kept;
    offset = next;
  }
  Copier.SetLink(link, 0);
  return Copier.Failed() ? -1 : kept;
}

}  // namespace

int32_t DeleteTIFFPages(TPgStream& Stream, std::span<const int32_t> Indices) {
  const int64_t start = Stream.Position();
  uint8_t h[8];
  if (start < 0 || !Stream.ReadExact(h, 8)) return 0;
  const bool le = h[0] == 'I' && h[1] == 'I';
  if (!le && !(h[0] == 'M' && h[1] == 'M')) return 0;
  if (LoadU16(h + 2, le) != kTIFFVersionClassic) return 0;  // BigTIFF is not rewritten
  const int64_t size = Stream.Size();
  std::unique_ptr<TPgStream> work;
  if (size < kInMemoryLimit)
    work = std::make_unique<TPgMemoryStream>();
  else
    work = CreateTempFileStream("DTIF");
  if (!work) return 0;
  uint8_t head[8] = {h[0], h[1], h[2], h[3], 0, 0, 0, 0};
  if (work->Write(head, 8) != 8) return 0;
  const std::vector<int32_t> skip = SortedIndices(Indices);
  TPageCopier copier(Stream, start, le, *work);
  const int32_t kept = CopyChain(copier, LoadU32(h + 4, le), skip);
  if (kept < 0) return 0;
  // Back over the original, then cut what is left of it.
  const int64_t length = work->Position();
  work->Seek(0);
  if (Stream.Seek(start) != start || CopyStream(*work, Stream, length) != length) return 0;
  CutStream(Stream, start + length);
  Stream.Seek(start + length);
  return kept;
}

}  // namespace pg
