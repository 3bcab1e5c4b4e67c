/*
 * Copies metadata blocks into owned byte vectors and provides lookup, editing and ordering over
 * them. Incoming pointer and length pairs pass through one helper, so the holders never refer to a
 * caller's buffer. Only the IPTC block is really parsed: loading walks its data sets into the item
 * list, and saving writes that list back in the same layout. The colour profile stays raw, with a
 * few header fields checked on demand.
 */
#include "image/ioparams_meta.h"

#include <algorithm>
#include <cstring>

namespace pg {

namespace {

// A null pointer gives an empty vector even when Length is not zero, so callers need no check of
// their own.
std::vector<uint8_t> Bytes(const void* Data, size_t Length) {
  if (!Data || Length == 0) return {};
  const auto* p = static_cast<const uint8_t*>(Data);
  return std::vector<uint8_t>(p, p + Length);
}

// Needs four readable bytes. The casts matter: a byte of 0x80 or more would otherwise be shifted
// as a signed int. Bytes 00 00 0C 48 give 3144.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

std::string TPgDictionary::Get(const std::string& Key, const std::string& Default) const {
  auto it = fItems.find(Key);
  return it == fItems.end() ? Default : it->second;
}

// --- JPEG markers ---

int TIOMarkerList::Add(uint8_t Type, const void* Data, size_t Length) {
  fMarkers.push_back(TIOMarker{Type, Bytes(Data, Length)});
  return Count() - 1;
}

void TIOMarkerList::Insert(int Index, uint8_t Type, const void* Data, size_t Length) {
  // A negative index inserts at the front and one past the end appends, so the iterator below is
  // always valid.
  Index = std::clamp(Index, 0, Count());
  fMarkers.insert(fMarkers.begin() + Index, TIOMarker{Type, Bytes(Data, Length)});
}

void TIOMarkerList::Delete(int Index) {
  if (Index >= 0 && Index < Count()) fMarkers.erase(fMarkers.begin() + Index);
}

void TIOMarkerList::ClearExcept(uint8_t Keep) {
  std::erase_if(fMarkers, [Keep](const TIOMarker& m) { return m.Type != Keep; });
}

int TIOMarkerList::IndexOf(uint8_t Type, int From) const {
  for (int i = std::max(From, 0); i < Count(); ++i)
    if (fMarkers[size_t(i)].Type == Type) return i;
  return -1;
}

void TIOMarkerList::Sort() {
  std::stable_sort(fMarkers.begin(), fMarkers.end(),
                   [](const TIOMarker& a, const TIOMarker& b) { return a.Type < b.Type; });
}

// --- IPTC ---

int TIOIPTCList::Add(uint8_t Record, uint8_t DataSet, const void* Data, size_t Length) {
  fItems.push_back(TIOIPTCItem{Record, DataSet, Bytes(Data, Length)});
  return Count() - 1;
}

// Stores the characters without a terminator; an empty text still adds an item, with no data.
int TIOIPTCList::AddString(uint8_t Record, uint8_t DataSet, const std::string& Text) {
  return Add(Record, DataSet, Text.data(), Text.size());
}

void TIOIPTCList::Delete(int Index) {
  if (Index >= 0 && Index < Count()) fItems.erase(fItems.begin() + Index);
}

int TIOIPTCList::IndexOf(uint8_t Record, uint8_t DataSet) const {
  for (int i = 0; i < Count(); ++i)
    if (fItems[size_t(i)].Record == Record && fItems[size_t(i)].DataSet == DataSet) return i;
  return -1;
}

// Copies the bytes unconverted, embedded zeros included. Unlike Delete, a bad index throws,
// because Item uses at().
std::string TIOIPTCList::StringItem(int Index) const {
  const std::vector<uint8_t>& d = Item(Index).Data;
  return std::string(d.begin(), d.end());
}

bool TIOIPTCList::LoadFromStandardBuffer(const uint8_t* Buffer, size_t Size) {
  fItems.clear();
  if (!Buffer) return Size == 0;
  size_t pos = 0;
  // Five bytes are the smallest header: tag, record, data set and a 16-bit length. pos never
  // exceeds Size, which keeps the Size - pos subtractions below from wrapping.
  while (pos + 5 <= Size && Buffer[pos] == 0x1C) {
    const uint8_t record = Buffer[pos + 1];
    const uint8_t dataset = Buffer[pos + 2];
    uint64_t length = (uint32_t(Buffer[pos + 3]) << 8) | Buffer[pos + 4];
    pos += 5;
    if (length & 0x8000) {
      // Extended data set: the low 15 bits count the bytes of the length.
      const size_t lenBytes = size_t(length & 0x7FFF);
      // More than eight length bytes would not fit the 64-bit length, and the field itself must
      // lie inside the block.
      if (lenBytes == 0 || lenBytes > 8 || lenBytes > Size - pos) break;
      length = 0;
      // Length field 80 04 followed by 00 00 9C 40 gives four length bytes and a length of 40000.
      for (size_t i = 0; i < lenBytes; ++i) length = (length << 8) | Buffer[pos + i];
      pos += lenBytes;
    }
    if (length > Size - pos) break;  // runs past the block: drop it and stop
    fItems.push_back(TIOIPTCItem{record, dataset, Bytes(Buffer + pos, size_t(length))});
    pos += size_t(length);
  }
  // One stored item is enough for success, even if a later one was cut off. An empty block also
  // succeeds, as all_of is true for an empty range.
  return !fItems.empty() || std::all_of(Buffer, Buffer + Size, [](uint8_t b) { return b == 0; });
}

std::vector<uint8_t> TIOIPTCList::SaveToStandardBuffer() const {
  std::vector<uint8_t> out;
  for (const TIOIPTCItem& it : fItems) {
    const size_t n = it.Data.size();
    out.push_back(0x1C);
    out.push_back(it.Record);
    out.push_back(it.DataSet);
    // The top bit of the short length marks the extended form, so it holds at most 32767: 300 is
    // written as 01 2C, while 40000 needs 80 04 00 00 9C 40.
    if (n < 0x8000) {
      out.push_back(uint8_t(n >> 8));
      out.push_back(uint8_t(n));
    } else {
      out.push_back(0x80);
      out.push_back(4);
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(uint64_t(n) >> shift));
    }
    out.insert(out.end(), it.Data.begin(), it.Data.end());
  }
  return out;
}

// --- colour profile, annotations ---

void TPgICC::LoadFromBuffer(const void* Data, size_t Size) {
  fRaw = Bytes(Data, Size);
  // The flag described the previous profile, so new bytes start as not applied.
  IsApplied = false;
}

void TPgICC::Clear() {
  fRaw.clear();
  IsApplied = false;
}

bool TPgICC::IsValid() const {
  // This size test must come first; it keeps the reads at offsets 36 and 0 in bounds.
  if (fRaw.size() < 128) return false;
  if (std::memcmp(fRaw.data() + 36, "acsp", 4) != 0) return false;
  const uint32_t declared = BigEndian32(fRaw.data());
  // Trailing bytes are accepted: a declared 3144 passes with 3146 bytes held but fails with 3140.
  return declared >= 128 && declared <= fRaw.size();
}

void TPgAnnotations::LoadFromBuffer(const void* Data, size_t Size) { fData = Bytes(Data, Size); }

}  // namespace pg
