/*
 * Turns the bytes of a TIFF stream into a list of directory entries and decodes their values on
 * demand. The header's byte order and layout must reach the reader through ApplyHeader before a
 * directory is read, since they decide how wide each field is and how it is decoded. A chain walk
 * probes a directory for bounds first and only then fills fEntries; the tag readers look an entry
 * up there, fetch its bytes or a single item, and convert the result. Value reads seek the
 * borrowed stream even in const methods, so code sharing that stream cannot rely on its position
 * afterwards.
 */
#include "tiff/ifd_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/limits.h"
#include "tiff/tiff_util.h"

namespace pg {

namespace {

constexpr int64_t kRawStreamInMemoryLimit = 1048576;

// Saturating double -> int64 truncation (NaN gives 0).
int64_t TruncToInt64(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // The literal is 2^63, which a double holds exactly although int64 cannot, so equality must
  // saturate too. At the low end -2^63 is itself the int64 minimum, and returning it is exact.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

bool IsRationalType(uint16_t t) { return t == tifftype::Rational || t == tifftype::SRational; }

}  // namespace

// ---- Header ----------------------------------------------------------------

bool ReadTIFFHeader(TPgStream& Stream, TTIFFHeaderInfo& Info, int64_t StreamBase) {
  // Sized for the longer BigTIFF header but filled in stages: 4 bytes, then 4 or 12 more, so a
  // classic header is never asked for bytes beyond its eight.
  uint8_t h[16];
  if (!Stream.ReadExact(h, 4)) return false;
  // Both marks are one letter repeated, so the order in which the two bytes are combined does not
  // matter before the byte order is known.
  uint16_t mark = uint16_t(h[0] | (h[1] << 8));
  if (mark != kTIFFLittleEndian && mark != kTIFFBigEndian) return false;
  Info.LittleEndian = mark == kTIFFLittleEndian;
  uint16_t version = LoadU16(h + 2, Info.LittleEndian);
  int64_t first;
  int64_t headerSize;
  if (version == kTIFFVersionBig) {
    if (!Stream.ReadExact(h + 4, 12)) return false;
    if (LoadU16(h + 4, Info.LittleEndian) != 8 || LoadU16(h + 6, Info.LittleEndian) != 0) return false;
    uint64_t u = LoadU64(h + 8, Info.LittleEndian);
    // Offsets are signed from here on; a larger value would turn negative in the cast.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    first = int64_t(u);
    Info.IsBigTIFF = true;
    Info.DataPosSize = 8;
    headerSize = 16;
  } else {
    if (!Stream.ReadExact(h + 4, 4)) return false;
    first = LoadU32(h + 4, Info.LittleEndian);
    Info.IsBigTIFF = false;
    Info.DataPosSize = 4;
    headerSize = 8;
  }
  // Info is filled in along the way, before the last checks, so its contents mean something only
  // when the function returns true.
  Info.FirstIFD = first;
  // An offset into the header would parse the header itself as a directory.
  if (first < headerSize) return false;
  // A BigTIFF offset near the int64 maximum can overflow when the base is added; the sum is then
  // empty and the header is rejected.
  auto abs = CheckedAdd(StreamBase, first);
  return abs && *abs < Stream.Size();
}

// Stream and StreamBase are left alone, and FirstIFD is not kept: the caller passes it to the walk
// itself. Entries that are already loaded are not converted, so call this before loading.
void TPgTIFFIFDReader::ApplyHeader(const TTIFFHeaderInfo& Info) {
  LittleEndian = Info.LittleEndian;
  IsBigTIFF = Info.IsBigTIFF;
  DataPosSize = Info.DataPosSize;
}

// ---- Chain walk --------------------------------------------------------------

bool TPgTIFFIFDReader::ReadNextOffset(int64_t AbsPos, int64_t& Next) const {
  // AbsPos is a stream position with StreamBase already added, while Next comes back relative to
  // the base. A BigTIFF offset too large for int64 becomes -1, which ProbeDirectory treats as the
  // end of the chain and not as a read failure.
  uint8_t b[8];
  int64_t n = IsBigTIFF ? 8 : 4;
  if (Stream->Seek(AbsPos) != AbsPos || !Stream->ReadExact(b, n)) return false;
  if (IsBigTIFF) {
    uint64_t u = LoadU64(b, LittleEndian);
    // Offsets beyond the signed range cannot be inside any stream.
    Next = u > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(u);
  } else {
    Next = LoadU32(b, LittleEndian);
  }
  return true;
}

// Reads the whole entry table at once, then splits it. An entry is tag (2 bytes), type (2), count
// (4 or 8) and value field (4 or 8), giving 12 or 20 bytes. Count must have passed ProbeDirectory,
// because the size product is not checked here.
bool TPgTIFFIFDReader::LoadEntries(int64_t AbsPos, int64_t Count) {
  const int64_t entrySize = IsBigTIFF ? 20 : 12;
  const int fieldSize = IsBigTIFF ? 8 : 4;
  // DataPosSize is a public field, so it is clamped to the bytes the value field really has.
  // EntryInline applies the same limit and must stay in step with it.
  const int64_t inlineLimit = std::clamp<int64_t>(DataPosSize, 0, fieldSize);
  // Count was bounded by the bytes the stream holds before we got here.
  std::vector<uint8_t> raw(size_t(Count * entrySize));
  if (Stream->Seek(AbsPos) != AbsPos || !Stream->ReadExact(raw.data(), int64_t(raw.size()))) return false;
  fEntries.assign(size_t(Count), TBigTIFFTAG{});
  for (int64_t i = 0; i < Count; ++i) {
    const uint8_t* p = raw.data() + i * entrySize;
    TBigTIFFTAG& e = fEntries[size_t(i)];
    e.IdTag = LoadU16(p, LittleEndian);
    e.DataType = LoadU16(p + 2, LittleEndian);
    const uint8_t* field;
    if (IsBigTIFF) {
      uint64_t n = LoadU64(p + 4, LittleEndian);
      // A count beyond int64 is capped, not rejected. Reading the whole value then fails its
      // bounds check, while GetItem can still fetch single items that lie inside the stream.
      e.DataNum = n > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                    : int64_t(n);
      field = p + 12;
    } else {
      e.DataNum = LoadU32(p + 4, LittleEndian);
      field = p + 8;
    }
    int size = TIFFTypeSize(e.DataType);
    auto length = CheckedMul(e.DataNum, size);
    // In a classic file two SHORTs take 4 bytes and are inline, while three take 6 and the field
    // is an offset. A product that overflows counts as out of line.
    bool isInline = size == 0 || (length && *length <= inlineLimit);
    if (isInline) {
      // Cleared first because a classic field fills only four of the eight bytes. The copy keeps
      // file byte order, so decoding later from the address of DataPos works on any host.
      e.DataPos = 0;
      std::memcpy(&e.DataPos, field, size_t(fieldSize));
    } else if (IsBigTIFF) {
      uint64_t u = LoadU64(field, LittleEndian);
      e.DataPos = u > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(u);
    } else {
      e.DataPos = LoadU32(field, LittleEndian);
    }
  }
  return true;
}

// Everything is checked in the order it is needed: the offset, the count field, the room for the
// entries, then the next offset. EntryCount and Next stay 0 on failure.
bool TPgTIFFIFDReader::ProbeDirectory(int64_t Offset, int64_t& EntryCount, int64_t& Next) const {
  EntryCount = 0;
  Next = 0;
  if (Stream == nullptr || Offset <= 0) return false;
  const int64_t size = Stream->Size();
  const int64_t countSize = IsBigTIFF ? 8 : 2;
  const int64_t entrySize = IsBigTIFF ? 20 : 12;
  const int64_t nextSize = IsBigTIFF ? 8 : 4;
  const int64_t minOffset = IsBigTIFF ? 16 : 8;
  auto abs = CheckedAdd(StreamBase, Offset);
  if (!abs || *abs >= size) return false;
  uint8_t cnt[8];
  if (Stream->Seek(*abs) != *abs || !Stream->ReadExact(cnt, countSize)) return false;
  uint64_t count = IsBigTIFF ? LoadU64(cnt, LittleEndian) : LoadU16(cnt, LittleEndian);
  // The entries and the next-offset field must be there in full; this also
  // bounds the entry count by the bytes the stream really has.
  int64_t room = size - *abs - countSize - nextSize;
  // Dividing the room avoids multiplying an unchecked count. With a classic directory at 8 in a
  // 100-byte stream and base 0, room is 86, so at most 7 entries fit. The negative test comes
  // first because a negative quotient would become a huge unsigned limit.
  if (room < 0 || count > uint64_t(room / entrySize)) return false;
  int64_t next = 0;
  if (!ReadNextOffset(*abs + countSize + int64_t(count) * entrySize, next)) return false;
  // The checked sum guards the plain one after it through short-circuiting. A bad next offset does
  // not fail the probe, since this directory is still usable.
  if (next < minOffset || !CheckedAdd(StreamBase, next) || StreamBase + next >= size)
    next = 0;  // end of chain: offset 0, into the header, or past the end
  EntryCount = int64_t(count);
  Next = next;
  return true;
}

// Clearing first means a failed load never leaves the previous directory's entries behind. An
// empty directory succeeds with no tags. The probe is repeated after WalkChain's because callers
// may also come here directly, and it proves that StreamBase + Offset cannot overflow.
bool TPgTIFFIFDReader::LoadDirectory(int64_t Offset) {
  Clear();
  int64_t count = 0, next = 0;
  if (!ProbeDirectory(Offset, count, next)) return false;
  const int64_t countSize = IsBigTIFF ? 8 : 2;
  if (count > 0 && !LoadEntries(StreamBase + Offset + countSize, count)) {
    Clear();
    return false;
  }
  return true;
}

// The walk goes on past the requested directory to get the full count. Asking for index 5 in a
// chain of three returns false with ImageCount 3 and nothing loaded.
bool TPgTIFFIFDReader::ReadIFD(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount) {
  return WalkChain(ImageIndex, Offset, ImageCount, false);
}

// The count is dropped because a walk that stops early has not seen the whole chain.
bool TPgTIFFIFDReader::ReadFirstIFD(int64_t Offset) {
  int32_t count = 0;
  return WalkChain(0, Offset, count, true);
}

bool TPgTIFFIFDReader::WalkChain(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount, bool StopWhenLoaded) {
  Clear();
  ImageCount = 0;
  if (Stream == nullptr) return false;
  // Offsets already seen, all 64 bits of them: a chain that loops back ends.
  std::unordered_set<int64_t> visited{Offset};
  bool loaded = false;
  int64_t off = Offset;
  // The limit counts empty directories too, so a long run of them still ends although ImageCount
  // stands still.
  for (int32_t walked = 0; off > 0 && walked < kMaxTIFFDirectories; ++walked) {
    int64_t count = 0, next = 0;
    if (!ProbeDirectory(off, count, next)) break;
    // For a chain of directories with 0, 4 and 6 entries, index 1 selects the third: the empty one
    // leaves ImageCount at 0, the second raises it to 1, and the walk ends with 2. A negative
    // index matches nothing and only counts.
    const bool wanted = count > 0 && ImageCount == ImageIndex;
    if (wanted && !LoadDirectory(off)) break;
    if (next != 0 && !visited.insert(next).second) next = 0;  // a loop ends the chain
    if (count > 0) {
      loaded = loaded || wanted;
      ++ImageCount;
    }
    if (loaded && StopWhenLoaded) break;
    off = next;
  }
  return loaded;
}

// ---- Entry access ------------------------------------------------------------

int32_t TPgTIFFIFDReader::FindTAG(uint16_t tagID) const {
  // A linear search, so unsorted files work too. Later duplicates of a tag can be reached only by
  // index.
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].IdTag == tagID) return int32_t(i);
  return -1;
}

int64_t TPgTIFFIFDReader::GetDataNum(int32_t tagIndex) const {
  return tagIndex >= 0 && tagIndex < NumTags() ? fEntries[size_t(tagIndex)].DataNum : 0;
}

uint16_t TPgTIFFIFDReader::GetDataType(int32_t tagIndex) const {
  return tagIndex >= 0 && tagIndex < NumTags() ? fEntries[size_t(tagIndex)].DataType : 0;
}

// For an inline entry this is the raw value field seen as an integer, not a position, so check
// IsInline first. A BigTIFF offset beyond the signed range reads as -1.
int64_t TPgTIFFIFDReader::GetDataPos(int32_t tagIndex) const {
  return tagIndex >= 0 && tagIndex < NumTags() ? fEntries[size_t(tagIndex)].DataPos : 0;
}

int64_t TPgTIFFIFDReader::GetDataLengthInBytes(int32_t tagIndex) const {
  if (tagIndex < 0 || tagIndex >= NumTags()) return 0;
  const TBigTIFFTAG& e = fEntries[size_t(tagIndex)];
  return CheckedMul(e.DataNum, TIFFTypeSize(e.DataType)).value_or(-1);
}

bool TPgTIFFIFDReader::IsInline(int32_t tagIndex) const {
  return tagIndex >= 0 && tagIndex < NumTags() && EntryInline(fEntries[size_t(tagIndex)]);
}

// The inline decision is not stored in the entry but worked out again here. DataPosSize and
// IsBigTIFF must therefore keep the values they had at loading, or raw bytes would be taken for an
// offset.
bool TPgTIFFIFDReader::EntryInline(const TBigTIFFTAG& e) const {
  int size = TIFFTypeSize(e.DataType);
  auto length = CheckedMul(e.DataNum, size);
  int64_t limit = std::clamp<int64_t>(DataPosSize, 0, IsBigTIFF ? 8 : 4);
  return size == 0 || (length && *length <= limit);
}

// Locates a value without reading it. An inline value is reported by AbsPos -1. Otherwise the
// whole value must fit: with base 100, DataPos 50 and 10 bytes, it spans 150 to 160, and a stream
// of exactly 160 bytes is enough.
bool TPgTIFFIFDReader::ValueBlock(const TBigTIFFTAG& e, int64_t& AbsPos, int64_t& Length) const {
  auto length = CheckedMul(e.DataNum, TIFFTypeSize(e.DataType));
  if (!length) return false;
  Length = *length;
  if (EntryInline(e)) {
    AbsPos = -1;
    return true;
  }
  if (Stream == nullptr || e.DataPos < 0) return false;
  auto abs = CheckedAdd(StreamBase, e.DataPos);
  if (!abs) return false;
  auto end = CheckedAdd(*abs, Length);
  if (!end || *end > Stream->Size()) return false;
  AbsPos = *abs;
  return true;
}

bool TPgTIFFIFDReader::ReadValueBytes(const TBigTIFFTAG& e, std::vector<uint8_t>& Out) const {
  int64_t pos, length;
  Out.clear();
  if (!ValueBlock(e, pos, length)) return false;
  if (pos < 0) {
    // The inline test caps length at the size of the value field, so the copy stays within
    // DataPos.
    const auto* raw = reinterpret_cast<const uint8_t*>(&e.DataPos);
    Out.assign(raw, raw + length);
    return true;
  }
  // ValueBlock has already fitted length into the stream, which bounds this allocation.
  Out.resize(size_t(length));
  if (length == 0) return true;
  if (Stream->Seek(pos) != pos || !Stream->ReadExact(Out.data(), length)) {
    // ReadRawDataAsArrayOfByte ignores the result and relies on the output being empty after a
    // failure.
    Out.clear();
    return false;
  }
  return true;
}

int64_t TPgTIFFIFDReader::DecodeItem(const uint8_t* p, uint16_t DataType) const {
  switch (DataType) {
    case tifftype::SByte: return int8_t(p[0]);
    case tifftype::Short: return LoadU16(p, LittleEndian);
    // The cast to the narrow signed type makes the widening carry the sign: 0xFFFE is 65534 as
    // Short but -2 as SShort.
    case tifftype::SShort: return int16_t(LoadU16(p, LittleEndian));
    case tifftype::Long:
    case tifftype::Float:
    case tifftype::IFD: return LoadU32(p, LittleEndian);
    case tifftype::SLong: return int32_t(LoadU32(p, LittleEndian));
    case tifftype::Rational:
    case tifftype::SRational: {
      uint64_t num = LoadU32(p, LittleEndian), den = LoadU32(p + 4, LittleEndian);
      // 300/1 packs as 0x000000010000012C; ItemAsDouble takes it apart again.
      return int64_t((den << 32) | num);
    }
    case tifftype::Double:
    case tifftype::Long8:
    case tifftype::SLong8:
    case tifftype::IFD8: return int64_t(LoadU64(p, LittleEndian));
    default: return TIFFTypeSize(DataType) == 1 ? p[0] : 0;
  }
}

// Checks and reads just one item, so the leading items of a truncated value remain readable where
// ReadValueBytes would refuse the whole. A failure gives 0, which cannot be told from a stored 0.
int64_t TPgTIFFIFDReader::GetItem(int32_t tagIndex, int64_t dataIndex) const {
  if (tagIndex < 0 || tagIndex >= NumTags()) return 0;
  const TBigTIFFTAG& e = fEntries[size_t(tagIndex)];
  int size = TIFFTypeSize(e.DataType);
  if (dataIndex < 0 || dataIndex >= e.DataNum || size == 0) return 0;
  if (EntryInline(e)) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&e.DataPos);
    return DecodeItem(raw + dataIndex * size, e.DataType);
  }
  if (Stream == nullptr || e.DataPos < 0) return 0;
  auto rel = CheckedMul(dataIndex, size);
  auto abs = rel ? CheckedAdd(StreamBase, e.DataPos) : std::nullopt;
  abs = abs ? CheckedAdd(*abs, *rel) : std::nullopt;
  // Subtracting the size from the stream length avoids a further addition that could overflow.
  if (!abs || *abs > Stream->Size() - size) return 0;
  uint8_t b[8];
  if (Stream->Seek(*abs) != *abs || !Stream->ReadExact(b, size)) return 0;
  return DecodeItem(b, e.DataType);
}

double TPgTIFFIFDReader::ItemAsDouble(uint16_t DataType, int64_t Item, bool SignedRational) const {
  switch (DataType) {
    case tifftype::Rational:
    case tifftype::SRational: {
      // With numerator bits 0xFFFFFFFF and denominator 2, the signed reading gives -0.5 and the
      // unsigned one 2147483647.5.
      uint32_t num = uint32_t(uint64_t(Item)), den = uint32_t(uint64_t(Item) >> 32);
      if (SignedRational) {
        double d = int32_t(den) == 0 ? 1.0 : double(int32_t(den));
        return double(int32_t(num)) / d;
      }
      return double(num) / (den == 0 ? 1.0 : double(den));
    }
    case tifftype::Float: return double(std::bit_cast<float>(uint32_t(Item)));
    case tifftype::Double: return std::bit_cast<double>(Item);
    case tifftype::Long8:
    // Items travel as int64, so the cast back restores values of 2^63 and above, which would
    // otherwise come out negative.
    case tifftype::IFD8: return double(uint64_t(Item));
    default: return double(Item);
  }
}

// The default covers an absent tag only; an idx out of range on a present tag gives 0. A rational
// 7/2 gives 3 and -7/2 gives -3. Unsigned 64-bit items above the int64 maximum come back negative.
int64_t TPgTIFFIFDReader::ReadInteger(uint16_t tagID, int64_t idx, int64_t def) const {
  int32_t i = FindTAG(tagID);
  if (i < 0) return def;
  uint16_t type = fEntries[size_t(i)].DataType;
  int64_t item = GetItem(i, idx);
  if (IsRationalType(type) || type == tifftype::Float || type == tifftype::Double)
    return TruncToInt64(ItemAsDouble(type, item, type == tifftype::SRational));
  return item;
}

// An idx out of range gives item 0, which converts to 0.0 and not to the default.
double TPgTIFFIFDReader::ReadRational(uint16_t tagID, int64_t idx, double defaultValue) const {
  int32_t i = FindTAG(tagID);
  if (i < 0) return defaultValue;
  return ItemAsDouble(fEntries[size_t(i)].DataType, GetItem(i, idx), true);
}

double TPgTIFFIFDReader::ReadURational(uint16_t tagID, int64_t idx, double defaultValue) const {
  int32_t i = FindTAG(tagID);
  if (i < 0) return defaultValue;
  return ItemAsDouble(fEntries[size_t(i)].DataType, GetItem(i, idx), false);
}

double TPgTIFFIFDReader::ReadDouble(uint16_t tagID, int64_t idx, double defaultValue) const {
  int32_t i = FindTAG(tagID);
  if (i < 0) return defaultValue;
  uint16_t type = fEntries[size_t(i)].DataType;
  return ItemAsDouble(type, GetItem(i, idx), type == tifftype::SRational);
}

// Fetches the value in one read instead of one seek per item, at the price of being all or
// nothing.
int64_t TPgTIFFIFDReader::ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID) const {
  ar.clear();
  int32_t i = FindTAG(tagID);
  if (i < 0) return 0;
  const TBigTIFFTAG& e = fEntries[size_t(i)];
  int size = TIFFTypeSize(e.DataType);
  std::vector<uint8_t> bytes;
  if (size == 0 || !ReadValueBytes(e, bytes)) return 0;
  ar.resize(bytes.size() / size_t(size));
  for (size_t k = 0; k < ar.size(); ++k) ar[k] = DecodeItem(bytes.data() + k * size_t(size), e.DataType);
  return int64_t(ar.size());
}

std::vector<double> TPgTIFFIFDReader::ReadArrayDoubles(uint16_t tagID) const {
  std::vector<int64_t> items;
  std::vector<double> out;
  if (ReadArrayIntegers(items, tagID) == 0) return out;
  // A non-zero item count proves the tag exists, so FindTAG cannot return -1 here.
  uint16_t type = fEntries[size_t(FindTAG(tagID))].DataType;
  out.reserve(items.size());
  for (int64_t v : items) out.push_back(ItemAsDouble(type, v, type == tifftype::SRational));
  return out;
}

// The result stays relative to StreamBase, as LoadDirectory expects. An absent tag reads as 0 and
// fails the same minimum check as an offset into the header.
int64_t TPgTIFFIFDReader::ReadIFDOffset(uint16_t tagID, int64_t idx) const {
  int64_t v = ReadInteger(tagID, idx, 0);
  if (Stream == nullptr || v < (IsBigTIFF ? 16 : 8)) return 0;
  auto abs = CheckedAdd(StreamBase, v);
  return abs && *abs < Stream->Size() ? v : 0;
}

// ---- Raw data and strings ----------------------------------------------------

std::unique_ptr<uint8_t[]> TPgTIFFIFDReader::ReadRawData(uint16_t tagID, int64_t& Size) const {
  Size = 0;
  std::vector<uint8_t> bytes = ReadRawDataAsArrayOfByte(tagID);
  if (bytes.empty()) return nullptr;
  auto out = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(out.get(), bytes.data(), bytes.size());
  Size = int64_t(bytes.size());
  return out;
}

std::vector<uint8_t> TPgTIFFIFDReader::ReadRawDataAsArrayOfByte(uint16_t tagID) const {
  std::vector<uint8_t> bytes;
  int32_t i = FindTAG(tagID);
  if (i >= 0) ReadValueBytes(fEntries[size_t(i)], bytes);
  return bytes;
}

std::unique_ptr<TPgStream> TPgTIFFIFDReader::ReadRawDataAsStream(uint16_t tagID) const {
  int32_t i = FindTAG(tagID);
  int64_t pos, length;
  if (i < 0 || !ValueBlock(fEntries[size_t(i)], pos, length) || length == 0) return nullptr;
  if (length < kRawStreamInMemoryLimit) {
    auto ms = std::make_unique<TPgMemoryStream>();
    // Reads straight into the memory stream's own buffer, saving a second copy.
    if (!ReadValueBytes(fEntries[size_t(i)], ms->Bytes())) return nullptr;
    return ms;
  }
  // Large blocks go to an unlinked temporary file, copied a piece at a time.
  auto fs = CreateTempFileStream("PGTAG");
  // A block this large cannot be inline, so pos is a real position and ValueBlock has already
  // found Stream non-null.
  if (!fs || Stream->Seek(pos) != pos) return nullptr;
  if (CopyStream(*Stream, *fs, length) != length) return nullptr;
  // Copying left the position at the end of the data.
  fs->Seek(0);
  return fs;
}

std::string TPgTIFFIFDReader::ReadString(uint16_t tagID, bool truncToEZ) const {
  std::string s;
  int32_t i = FindTAG(tagID);
  if (i < 0) return s;
  const TBigTIFFTAG& e = fEntries[size_t(i)];
  int size = TIFFTypeSize(e.DataType);
  std::vector<uint8_t> bytes;
  if (size == 0 || !ReadValueBytes(e, bytes)) return s;
  // One character per item, not per byte: a SHORT item 0x0141 contributes only 0x41, 'A'.
  s.resize(bytes.size() / size_t(size));
  for (size_t k = 0; k < s.size(); ++k)
    s[k] = char(uint8_t(DecodeItem(bytes.data() + k * size_t(size), e.DataType)));
  if (truncToEZ) {
    size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
  }
  return s;
}

std::u16string TPgTIFFIFDReader::ReadWideString(uint16_t tagID) const {
  std::u16string s;
  std::vector<int64_t> items;
  ReadArrayIntegers(items, tagID);
  // Stepping in pairs ignores an odd item at the end. Items 0x41 and 0x00 form 'A'.
  for (size_t k = 0; k + 1 < items.size(); k += 2) {
    char16_t c = char16_t(uint8_t(items[k]) | (uint8_t(items[k + 1]) << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace pg
