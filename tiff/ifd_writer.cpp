/*
 * Collects tag entries in Items and writes them as a classic little-endian TIFF directory. Values
 * of up to four bytes are kept inside their entry; longer ones go to the stream at once and the
 * entry records where, so values must be written before WriteDirectory. The position that method
 * returns belongs in the file header or in an earlier link, which WriteLink can patch afterwards.
 * Failures are gathered in the caller's Aborting flag, which is set here but never cleared, so one
 * check after a series of calls is enough.
 */
#include "tiff/ifd_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/limits.h"
#include "tiff/tiff_util.h"

namespace pg {

namespace {

// Entry offsets are 32 bits wide, so nothing may start beyond position 4294967295.
constexpr int64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

// A null list means no filter and lets the tag through, whereas an empty list blocks every tag.
bool InList(uint16_t tag, const TPgTagList* list) {
  return list == nullptr || std::find(list->begin(), list->end(), int(tag)) != list->end();
}

// Negative parts are stored as their two's complement bits, so the entry's type must be SRational
// for them to read back correctly.
void PutRational(uint8_t* p, double value) {
  int32_t num, den;
  DoubleToFraction(value, kTIFFRationalTolerance, num, den);
  StoreU32(p, uint32_t(num), true);
  StoreU32(p + 4, uint32_t(den), true);
}

}  // namespace

// Appends without looking for an existing entry of the same tag. DataPos is an offset or the raw
// inline bytes, depending on what IsOutOfLine makes of type and count.
void TPgTIFFIFDWriter::AddTag(uint16_t IdTag, uint16_t DataType, int32_t DataNum, uint32_t DataPos) {
  Items.push_back(TTIFFTAG{IdTag, DataType, DataNum, DataPos});
}

// TIFF wants entries in ascending tag order. The sort is stable, so entries sharing a tag keep the
// order they were added in, and indices obtained from FindTag earlier may no longer fit.
void TPgTIFFIFDWriter::ReorderTags() {
  std::stable_sort(Items.begin(), Items.end(),
                   [](const TTIFFTAG& a, const TTIFFTAG& b) { return a.IdTag < b.IdTag; });
}

int32_t TPgTIFFIFDWriter::FindTag(uint16_t IdTag) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].IdTag == IdTag) return int32_t(i);
  return -1;
}

// Tells whether DataPos is an offset or raw bytes, which decides how WriteDirectory stores it and
// whether a shift applies. Two Shorts make 4 bytes and are inline; three make 6 and are not. A
// length that overflows counts as out of line.
bool TPgTIFFIFDWriter::IsOutOfLine(const TTIFFTAG& Tag) {
  auto length = CheckedMul(int64_t(uint32_t(Tag.DataNum)), TIFFTypeSize(Tag.DataType));
  return !length || *length > 4;
}

// The Short 0x0102 arrives as bytes 02 01 and is padded to 02 01 00 00. Loading in host order here
// and storing in host order in WriteDirectory gives back those same bytes on any machine.
void TPgTIFFIFDWriter::AddInline(uint16_t tag, uint16_t type, int32_t count, const uint8_t* bytes,
                                 int64_t length) {
  uint8_t field[4] = {0, 0, 0, 0};
  std::memcpy(field, bytes, size_t(std::min<int64_t>(length, 4)));
  // The field is stored as it is held: its bytes in file (little-endian) order.
  AddTag(tag, type, count, LoadU32(field, kHostLittleEndian));
}

// Chooses between the entry and the stream by byte length, so a value of four bytes or fewer
// leaves the stream untouched. The count limit comes from the signed 32-bit DataNum.
void TPgTIFFIFDWriter::WriteValue(TPgStream& Stream, uint16_t tag, uint16_t type, int64_t count,
                                  const uint8_t* bytes, int64_t length, bool& Aborting) {
  if (count > std::numeric_limits<int32_t>::max()) {
    Aborting = true;
    return;
  }
  if (length <= 4) {
    AddInline(tag, type, int32_t(count), bytes, length);
    return;
  }
  // TIFF values begin on a word boundary, so the position is taken after aligning.
  int64_t pos = AlignStreamToWord(Stream, Aborting);
  if (pos > kMaxOffset) {
    Aborting = true;  // classic TIFF cannot point there
    return;
  }
  // The entry is added even if this write fails; Aborting is what tells the caller.
  WriteChecked(Stream, bytes, length, Aborting);
  AddTag(tag, type, int32_t(count), uint32_t(pos));
}

// ---- Inline values -----------------------------------------------------------

void TPgTIFFIFDWriter::WriteSingleLong(uint16_t tag, uint32_t val) {
  uint8_t b[4];
  StoreU32(b, val, true);
  AddInline(tag, tifftype::Long, 1, b, 4);
}

void TPgTIFFIFDWriter::WriteSingleShort(uint16_t tag, uint16_t val, const TPgTagList* writeIfInList) {
  if (!InList(tag, writeIfInList)) return;
  uint8_t b[2];
  StoreU16(b, val, true);
  AddInline(tag, tifftype::Short, 1, b, 2);
}

void TPgTIFFIFDWriter::WriteSingleByte(uint16_t tag, uint8_t val) { AddInline(tag, tifftype::Byte, 1, &val, 1); }

void TPgTIFFIFDWriter::WriteSingleUndefined(uint16_t tag, uint8_t val, const TPgTagList* writeIfInList) {
  if (InList(tag, writeIfInList)) AddInline(tag, tifftype::Undefined, 1, &val, 1);
}

void TPgTIFFIFDWriter::WriteMiniString(uint16_t tag, std::string_view ss) {
  if (ss.empty()) return;
  uint8_t b[4] = {0, 0, 0, 0};
  // Longer text is cut to four bytes. "AB" gets count 3 with its zero, while "ABCD" fills the
  // field and has no terminator.
  int64_t n = std::min<int64_t>(int64_t(ss.size()), 4);
  std::memcpy(b, ss.data(), size_t(n));
  // With room for it, the terminating zero is part of the value.
  AddInline(tag, tifftype::Ascii, int32_t(n < 4 ? n + 1 : 4), b, 4);
}

// Unlike WriteMiniString, the count has no terminator in it: "AB" gives 2.
void TPgTIFFIFDWriter::WriteMiniByteString(uint16_t tag, std::string_view ss) {
  if (ss.empty()) return;
  int64_t n = std::min<int64_t>(int64_t(ss.size()), 4);
  AddInline(tag, tifftype::Byte, int32_t(n), reinterpret_cast<const uint8_t*>(ss.data()), n);
}

// ---- Out-of-line values ------------------------------------------------------

void TPgTIFFIFDWriter::WriteString(TPgStream& Stream, uint16_t tag, std::string_view ss, bool& Aborting) {
  if (ss.empty()) return;
  // Three characters and the zero just fill the inline field. From four on, the value goes out of
  // line, so no text is cut.
  if (ss.size() < 4) {
    WriteMiniString(tag, ss);
    return;
  }
  std::vector<uint8_t> b(ss.begin(), ss.end());
  b.push_back(0);
  WriteValue(Stream, tag, tifftype::Ascii, int64_t(b.size()), b.data(), int64_t(b.size()), Aborting);
}

void TPgTIFFIFDWriter::WriteWideString(TPgStream& Stream, uint16_t tag, std::u16string_view ss,
                                       bool& Aborting) {
  if (ss.empty()) return;
  // The two extra bytes are the terminating zero unit. The count is in bytes, so "AB" gives 6, and
  // a single character with its terminator takes 4 and ends up inline.
  std::vector<uint8_t> b(ss.size() * 2 + 2, 0);
  // Little-endian UTF-16 units, written byte by byte.
  for (size_t i = 0; i < ss.size(); ++i) {
    b[2 * i] = uint8_t(ss[i] & 0xFF);
    b[2 * i + 1] = uint8_t(ss[i] >> 8);
  }
  WriteValue(Stream, tag, tifftype::Byte, int64_t(b.size()), b.data(), int64_t(b.size()), Aborting);
}

void TPgTIFFIFDWriter::WriteSingleRational(TPgStream& Stream, uint16_t tag, double value, bool& Aborting,
                                           const TPgTagList* writeIfInList) {
  if (!InList(tag, writeIfInList)) return;
  // Going through the array version means a negative value changes the type to SRational.
  WriteMultiRational(Stream, tag, std::span<const double>(&value, 1), Aborting);
}

void TPgTIFFIFDWriter::WriteSingleSRational(TPgStream& Stream, uint16_t tag, double value, bool& Aborting,
                                            const TPgTagList* writeIfInList) {
  if (!InList(tag, writeIfInList)) return;
  uint8_t b[8];
  PutRational(b, value);
  WriteValue(Stream, tag, tifftype::SRational, 1, b, 8, Aborting);
}

void TPgTIFFIFDWriter::WriteMultiRational(TPgStream& Stream, uint16_t tag, std::span<const double> values,
                                          bool& Aborting) {
  if (values.empty()) return;
  std::vector<uint8_t> b(values.size() * 8);
  bool negative = false;
  for (size_t i = 0; i < values.size(); ++i) {
    PutRational(b.data() + 8 * i, values[i]);
    // An entry has one type for all its items, so a single negative value makes the whole array
    // signed: {1.5, -0.5} is stored as SRational throughout.
    negative = negative || values[i] < 0;
  }
  uint16_t type = negative ? tifftype::SRational : tifftype::Rational;
  WriteValue(Stream, tag, type, int64_t(values.size()), b.data(), int64_t(b.size()), Aborting);
}

void TPgTIFFIFDWriter::WriteMultiShort(TPgStream& Stream, uint16_t tag, std::span<const uint16_t> vals,
                                       bool& Aborting) {
  if (vals.empty()) return;
  std::vector<uint8_t> b(vals.size() * 2);
  for (size_t i = 0; i < vals.size(); ++i) StoreU16(b.data() + 2 * i, vals[i], true);
  WriteValue(Stream, tag, tifftype::Short, int64_t(vals.size()), b.data(), int64_t(b.size()), Aborting);
}

void TPgTIFFIFDWriter::WriteMultiLongEx(TPgStream& Stream, uint16_t tag, std::span<const uint32_t> arr,
                                        bool& Aborting) {
  if (arr.empty()) return;
  std::vector<uint8_t> b(arr.size() * 4);
  for (size_t i = 0; i < arr.size(); ++i) StoreU32(b.data() + 4 * i, arr[i], true);
  WriteValue(Stream, tag, tifftype::Long, int64_t(arr.size()), b.data(), int64_t(b.size()), Aborting);
}

// The bytes are copied as they are, so multi-byte items must already be little-endian. Twelve
// bytes of type Short give a count of 6.
void TPgTIFFIFDWriter::WriteArrayOfByte(TPgStream& Stream, uint16_t Tag, uint16_t DataType,
                                        std::span<const uint8_t> Buffer, bool& Aborting) {
  if (Buffer.empty()) return;
  // At least 1, so a type of size 0 cannot cause a division by zero.
  int size = std::max(TIFFTypeSize(DataType), 1);
  WriteValue(Stream, Tag, DataType, int64_t(Buffer.size()) / size, Buffer.data(), int64_t(Buffer.size()),
             Aborting);
}

void TPgTIFFIFDWriter::WriteStream(TPgStream& Stream, uint16_t Tag, uint16_t DataType, TPgStream* InStream,
                                   bool& Aborting) {
  if (InStream == nullptr) return;
  const int64_t length = InStream->Size();
  if (length <= 0) return;
  int size = std::max(TIFFTypeSize(DataType), 1);
  // Checked before anything is written, so an oversized input leaves the output stream as it was.
  if (length / size > std::numeric_limits<int32_t>::max()) {
    Aborting = true;
    return;
  }
  // The input is copied from its start wherever it stood, and its position is not restored.
  InStream->Seek(0);
  if (length <= 4) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!InStream->ReadExact(b, length)) Aborting = true;
    AddInline(Tag, DataType, int32_t(length / size), b, length);
    return;
  }
  int64_t pos = AlignStreamToWord(Stream, Aborting);
  if (pos > kMaxOffset) {
    Aborting = true;
    return;
  }
  if (CopyStream(*InStream, Stream, length) != length) Aborting = true;
  AddTag(Tag, DataType, int32_t(length / size), uint32_t(pos));
}

// ---- Directory emission --------------------------------------------------------

int64_t TPgTIFFIFDWriter::WriteDirectory(TPgStream& Stream, uint32_t NextIFD, bool& Aborting) {
  // The entry count field has 16 bits.
  if (Items.size() > 0xFFFF) {
    Aborting = true;
    return -1;
  }
  int64_t pos = AlignStreamToWord(Stream, Aborting);
  if (pos > kMaxOffset) {
    Aborting = true;
    return -1;
  }
  ReorderTags();
  // Count, entries and next offset: three entries take 2 + 36 + 4 = 42 bytes.
  std::vector<uint8_t> b(2 + 12 * Items.size() + 4);
  StoreU16(b.data(), uint16_t(Items.size()), true);
  for (size_t i = 0; i < Items.size(); ++i) {
    uint8_t* p = b.data() + 2 + 12 * i;
    const TTIFFTAG& t = Items[i];
    StoreU16(p, t.IdTag, true);
    StoreU16(p + 2, t.DataType, true);
    StoreU32(p + 4, uint32_t(t.DataNum), true);
    // Inline fields already hold their bytes in file order.
    if (IsOutOfLine(t))
      StoreU32(p + 8, t.DataPos, true);
    else
      StoreU32(p + 8, t.DataPos, kHostLittleEndian);
  }
  // A value of 0 ends the chain. The field lies at the returned position plus 2 + 12 x the number
  // of entries, which is where WriteLink can set it later.
  StoreU32(b.data() + b.size() - 4, NextIFD, true);
  WriteChecked(Stream, b.data(), int64_t(b.size()), Aborting);
  return pos;
}

// For when the value bytes move as a block; only the recorded offsets change, so call it before
// WriteDirectory. Inline entries are skipped because their DataPos is the value itself, even if
// that value is an offset to a directory.
bool TPgTIFFIFDWriter::ShiftOutOfLineOffsets(int64_t Delta) {
  for (const TTIFFTAG& t : Items) {
    int64_t moved = int64_t(t.DataPos) + Delta;
    // All entries are checked before the second loop changes one, so a false result leaves Items
    // as it was. Offset 8 with Delta -10 would give -2 and is refused.
    if (IsOutOfLine(t) && (moved < 0 || moved > kMaxOffset)) return false;
  }
  for (TTIFFTAG& t : Items)
    if (IsOutOfLine(t)) t.DataPos = uint32_t(int64_t(t.DataPos) + Delta);
  return true;
}

// Writes at the current position. If the directory's place is not known yet, FirstIFD can be
// filled in later by a WriteLink to the field 4 bytes into the header.
bool TPgTIFFIFDWriter::WriteTIFFHeader(TPgStream& Stream, uint32_t FirstIFD, bool& Aborting) {
  uint8_t h[8] = {'I', 'I', 0, 0, 0, 0, 0, 0};
  StoreU16(h + 2, kTIFFVersionClassic, true);
  StoreU32(h + 4, FirstIFD, true);
  return WriteChecked(Stream, h, 8, Aborting);
}

bool TPgTIFFIFDWriter::WriteLink(TPgStream& Stream, int64_t LinkPosition, uint32_t Offset, bool& Aborting) {
  const int64_t back = Stream.Position();
  uint8_t b[4];
  StoreU32(b, Offset, true);
  bool ok = Stream.Seek(LinkPosition) == LinkPosition && WriteChecked(Stream, b, 4, Aborting);
  if (!ok) Aborting = true;
  // The old position is restored on failure as well, so appending can go on where it left off.
  Stream.Seek(back);
  return ok;
}

}  // namespace pg
