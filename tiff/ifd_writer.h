// Collecting and emitting one directory of a little-endian classic TIFF.
//
// A page writer adds its entries one by one; values that fit in the 4-byte
// value field are held in the entry, longer ones are written to the output
// stream at once, each block at an even offset, and the entry records that
// offset (an absolute stream position). When everything is in place,
// WriteDirectory sorts the entries by tag and writes the directory at the
// next even offset; the caller links it into the file (header or previous
// directory) with WriteTIFFHeader / WriteLink.
//
//   TPgTIFFIFDWriter w;
//   bool aborting = false;
//   TPgTIFFIFDWriter::WriteTIFFHeader(out, 0, aborting);   // placeholder
//   ... strips ...
//   w.WriteSingleLong(tifftag::ImageWidth, width);
//   w.WriteMultiLongEx(out, tifftag::StripOffsets, offsets, aborting);
//   w.WriteString(out, tifftag::Software, "Pagrove", aborting);
//   int64_t dir = w.WriteDirectory(out, 0, aborting);
//   if (!aborting) TPgTIFFIFDWriter::WriteLink(out, 4, uint32_t(dir), aborting);
//
// Every write to the output is checked: a write that stores fewer bytes than
// asked sets the caller's Aborting flag and writing goes on (the caller tests
// the flag). An offset or a count that classic TIFF cannot hold (a value
// beyond 4 GiB) also sets Aborting, and the entry is not added.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/stream.h"
#include "tiff/tiff_types.h"

namespace pg {

/// Tag numbers an entry must be among to be written (see writeIfInList).
using TPgTagList = std::vector<int>;

class TPgTIFFIFDWriter {
 public:
  /// Appends an entry as given: DataPos is the value's offset, or for a value
  /// held in the entry its bytes as stored (on a little-endian host simply
  /// the value, e.g. a LONG sub-directory pointer).
  void AddTag(uint16_t IdTag, uint16_t DataType, int32_t DataNum, uint32_t DataPos);
  /// Sorts the entries by tag number, ascending (stable).
  void ReorderTags();
  int32_t Count() const { return int32_t(Items.size()); }
  TTIFFTAG& GetTag(int32_t Index) { return Items[size_t(Index)]; }
  const TTIFFTAG& GetTag(int32_t Index) const { return Items[size_t(Index)]; }
  /// Index of the first entry with that tag, or -1.
  int32_t FindTag(uint16_t IdTag) const;
  void Clear() { Items.clear(); }

  /// True when the entry's value lies outside it (count x item size > 4).
  static bool IsOutOfLine(const TTIFFTAG& Tag);

  // ---- Inline values (nothing is written to a stream) ----
  // writeIfInList, where present: when given, the entry is added only if
  // its tag number is in the list.

  void WriteSingleLong(uint16_t tag, uint32_t val);
  void WriteSingleShort(uint16_t tag, uint16_t val, const TPgTagList* writeIfInList = nullptr);
  void WriteSingleByte(uint16_t tag, uint8_t val);
  void WriteSingleUndefined(uint16_t tag, uint8_t val, const TPgTagList* writeIfInList = nullptr);
  /// ASCII held in the entry: up to 3 characters with their terminating
  /// zero (count length + 1); a longer string keeps its first 4 characters
  /// without terminator (count 4), the form of fixed 4-character codes such
  /// as version fields. Nothing for an empty string.
  void WriteMiniString(uint16_t tag, std::string_view ss);
  /// BYTE held in the entry: the first min(4, length) bytes, count equal to
  /// that. Nothing for an empty string.
  void WriteMiniByteString(uint16_t tag, std::string_view ss);

  // ---- Values written to Stream when they do not fit in the entry ----
  // Out-of-line blocks start at an even offset (AlignStreamToWord first);
  // values of 4 bytes or less are always held in the entry, as TIFF readers
  // expect.

  /// ASCII with its terminating zero, count length + 1 (held in the entry
  /// up to 3 characters). Nothing for an empty string.
  void WriteString(TPgStream& Stream, uint16_t tag, std::string_view ss, bool& Aborting);
  /// BYTE, UTF-16 little-endian characters followed by two zero bytes,
  /// count 2 x length + 2. Nothing for an empty string.
  void WriteWideString(TPgStream& Stream, uint16_t tag, std::u16string_view ss, bool& Aborting);
  /// One rational (DoubleToFraction, tolerance 5e-9). RATIONAL, or SRATIONAL
  /// when the value is negative so that the sign survives.
  void WriteSingleRational(TPgStream& Stream, uint16_t tag, double value, bool& Aborting,
                           const TPgTagList* writeIfInList = nullptr);
  /// One rational as SRATIONAL whatever its sign, for fields defined signed.
  void WriteSingleSRational(TPgStream& Stream, uint16_t tag, double value, bool& Aborting,
                            const TPgTagList* writeIfInList = nullptr);
  /// One rational per value; SRATIONAL when any value is negative. Nothing
  /// for no values.
  void WriteMultiRational(TPgStream& Stream, uint16_t tag, std::span<const double> values, bool& Aborting);
  /// SHORT items; one or two are held in the entry. Nothing for no values.
  void WriteMultiShort(TPgStream& Stream, uint16_t tag, std::span<const uint16_t> vals, bool& Aborting);
  /// LONG items; one is held in the entry. Nothing for no values.
  void WriteMultiLongEx(TPgStream& Stream, uint16_t tag, std::span<const uint32_t> arr, bool& Aborting);
  /// The bytes as a value of the given type, count = length / item size.
  /// Nothing for an empty buffer.
  void WriteArrayOfByte(TPgStream& Stream, uint16_t Tag, uint16_t DataType, std::span<const uint8_t> Buffer,
                        bool& Aborting);
  /// The whole content of InStream from position 0, as WriteArrayOfByte.
  /// Nothing when there is no stream or it is empty.
  void WriteStream(TPgStream& Stream, uint16_t Tag, uint16_t DataType, TPgStream* InStream, bool& Aborting);

  // ---- Directory emission ----

  /// Aligns the stream to an even position, sorts the entries and writes the
  /// entry count, the entries and NextIFD there. Returns the directory's
  /// offset, or -1 (with Aborting set) when it cannot be written.
  int64_t WriteDirectory(TPgStream& Stream, uint32_t NextIFD, bool& Aborting);
  /// Position of the next-directory field of this directory written at
  /// DirOffset.
  int64_t NextFieldPosition(int64_t DirOffset) const { return DirOffset + 2 + 12 * int64_t(Count()); }
  /// Adds Delta to the offset of every entry whose value lies out of line:
  /// used when values were collected in a private stream that is then
  /// appended at Delta. False (nothing changed) when an offset would leave
  /// 32 bits.
  bool ShiftOutOfLineOffsets(int64_t Delta);

  /// Writes the 8-byte header "II", 42, FirstIFD at the current position.
  static bool WriteTIFFHeader(TPgStream& Stream, uint32_t FirstIFD, bool& Aborting);
  /// Writes Offset as 4 little-endian bytes at LinkPosition (the header's
  /// first-directory field or a directory's next field) and returns to the
  /// position the stream had.
  static bool WriteLink(TPgStream& Stream, int64_t LinkPosition, uint32_t Offset, bool& Aborting);

  /// The entries in the order they were added (sorted after ReorderTags).
  std::vector<TTIFFTAG> Items;

 private:
  void WriteValue(TPgStream& Stream, uint16_t tag, uint16_t type, int64_t count, const uint8_t* bytes,
                  int64_t length, bool& Aborting);
  void AddInline(uint16_t tag, uint16_t type, int32_t count, const uint8_t* bytes, int64_t length);
};

}  // namespace pg
