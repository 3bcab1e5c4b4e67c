// Reading the structure of a TIFF file: the header, the chain of image file
// directories and the values of their entries, in both byte orders and in
// both the classic (32-bit offsets, 12-byte entries) and the BigTIFF (64-bit
// offsets, 20-byte entries) layouts.
//
// Typical use by a page reader:
//
//   TTIFFHeaderInfo hdr;
//   TPgTIFFIFDReader ifd;
//   ifd.Stream = &stream;
//   ifd.StreamBase = translateBase ? stream.Position() : 0;
//   if (!ReadTIFFHeader(stream, hdr, ifd.StreamBase)) -> failure
//   ifd.ApplyHeader(hdr);
//   int32_t pages = 0;
//   if (!ifd.ReadIFD(pageIndex, hdr.FirstIFD, pages)) -> no such page
//   int64_t width = ifd.ReadInteger(tifftag::ImageWidth, 0, 0);
//
// Everything read from the file is treated as hostile: offsets and counts
// are checked against the bytes the stream really has before they drive a
// seek, a loop or an allocation, so a damaged entry yields the default,
// zero items or an empty result instead of a huge allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tiff/tiff_types.h"

namespace pg {

/// What ReadTIFFHeader learned from a header.
struct TTIFFHeaderInfo {
  bool LittleEndian = true;
  bool IsBigTIFF = false;
  int32_t DataPosSize = 4;  ///< size of an entry's value field: 4 or 8
  int64_t FirstIFD = 0;     ///< offset of the first directory (relative to the base)
};

/// Reads the header at the stream's current position. Fails when the byte
/// order mark is neither "II" nor "MM", when a BigTIFF header (version 43)
/// does not have offset size 8 followed by a zero word, when the first
/// directory offset points into the header (below 8) or when StreamBase plus
/// that offset is not inside the stream. Any version other than 43 is read
/// as classic TIFF.
bool ReadTIFFHeader(TPgStream& Stream, TTIFFHeaderInfo& Info, int64_t StreamBase = 0);

/// Upper bound on the directories one chain walk visits.
constexpr int32_t kMaxTIFFDirectories = 1 << 20;

/// One loaded directory and the typed access to its entries.
///
/// Entries of both layouts are held as TBigTIFFTAG: IdTag, DataType and
/// DataNum in host order; DataPos is the value's offset (host order) when the
/// value lies outside the entry, and otherwise holds the raw bytes of the
/// entry's value field in the file's byte order (decoded item by item by
/// GetItem). A value lies inside the entry when count x item size is at most
/// DataPosSize bytes; entries of an unknown type (item size 0) count as
/// inline and have no items.
///
/// Items are returned as signed 64-bit integers whose sign follows the field
/// type: BYTE, SHORT, LONG, IFD and LONG8 are widened without sign, SBYTE,
/// SSHORT, SLONG and SLONG8 with sign, in both byte orders. RATIONAL and
/// SRATIONAL items carry the numerator in the low and the denominator in the
/// high 32 bits; FLOAT and DOUBLE items are their bit patterns.
///
/// The class is copyable (Assign is plain copying); the stream is borrowed.
class TPgTIFFIFDReader {
 public:
  // Set by the caller before ReadIFD (ApplyHeader sets the last three).
  TPgStream* Stream = nullptr;  ///< the stream read from, not owned
  int64_t StreamBase = 0;       ///< stream position of the TIFF header; offsets are relative to it
  bool LittleEndian = true;
  bool IsBigTIFF = false;
  int32_t DataPosSize = 4;      ///< 4 (classic) or 8 (BigTIFF)

  /// Takes byte order and layout from a header.
  void ApplyHeader(const TTIFFHeaderInfo& Info);

  /// Walks the directory chain that starts at Offset, loads directory number
  /// ImageIndex (0-based) and counts the non-empty directories of the chain
  /// into ImageCount (the page count). Returns true when the requested
  /// directory was loaded. Empty directories are skipped and take no index.
  /// The walk ends at a next offset of 0, at an offset visited before (loops),
  /// one that points into the header or outside the stream, and after
  /// kMaxTIFFDirectories directories; a directory whose entries or next-offset
  /// field run past the end of the stream ends the walk and is not counted.
  bool ReadIFD(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount);

  /// Reads the entry count and the next offset of the directory at Offset
  /// without loading its entries. Next is 0 where the chain ends (offset 0,
  /// into the header, past the end; loops are the caller's to catch). False
  /// when the count, the entries or the next field do not lie inside the
  /// stream.
  bool ProbeDirectory(int64_t Offset, int64_t& EntryCount, int64_t& Next) const;
  /// Loads the directory at Offset alone, without walking the chain (the
  /// offset comes from a TPgTiffDirectoryIndex). False, nothing loaded, when
  /// its entries or its next field do not lie inside the stream.
  bool LoadDirectory(int64_t Offset);

  /// Loads the first non-empty directory of the chain that starts at Offset
  /// (what ReadIFD loads as directory 0) without walking the rest of the
  /// chain: for probes that need page 0 alone.
  bool ReadFirstIFD(int64_t Offset);

  /// Frees the loaded entries.
  void Clear() { fEntries.clear(); }
  /// Copies everything, including a private copy of the entries.
  void Assign(const TPgTIFFIFDReader& Source) { *this = Source; }

  int32_t NumTags() const { return int32_t(fEntries.size()); }
  /// Entry number tagIndex (file order); tagIndex must be in [0, NumTags()).
  const TBigTIFFTAG& GetTag(int32_t tagIndex) const { return fEntries[size_t(tagIndex)]; }

  /// Index of the first entry with that tag number, or -1.
  int32_t FindTAG(uint16_t tagID) const;
  bool HasTag(uint16_t tagID) const { return FindTAG(tagID) >= 0; }

  // Fields of an entry; 0 for an index outside the loaded directory.
  int64_t GetDataNum(int32_t tagIndex) const;
  uint16_t GetDataType(int32_t tagIndex) const;
  int64_t GetDataPos(int32_t tagIndex) const;
  /// Count x item size, or -1 when that overflows.
  int64_t GetDataLengthInBytes(int32_t tagIndex) const;
  /// True when the entry's value is held in the entry itself.
  bool IsInline(int32_t tagIndex) const;

  /// Item dataIndex of the entry's value (see the class comment); 0 when the
  /// index is out of range or the item lies outside the stream.
  int64_t GetItem(int32_t tagIndex, int64_t dataIndex) const;

  /// Item idx of the tag, or def when the tag is absent. RATIONAL and
  /// SRATIONAL items give their quotient truncated toward zero, FLOAT and
  /// DOUBLE items their value truncated toward zero (saturated to 64 bits).
  int64_t ReadInteger(uint16_t tagID, int64_t idx, int64_t def) const;
  /// Item idx as a number: for RATIONAL and SRATIONAL, numerator over
  /// denominator, both taken as signed 32-bit (a denominator of 0 counts as
  /// 1); FLOAT and DOUBLE by value; integers as they are. def when absent.
  double ReadRational(uint16_t tagID, int64_t idx, double defaultValue) const;
  /// As ReadRational, with numerator and denominator taken as unsigned.
  double ReadURational(uint16_t tagID, int64_t idx, double defaultValue) const;
  /// Item idx as a number following its field type (RATIONAL unsigned,
  /// SRATIONAL signed, FLOAT and DOUBLE by value). def when absent.
  double ReadDouble(uint16_t tagID, int64_t idx, double defaultValue) const;

  /// All items of the tag (each as GetItem) into ar; returns their number.
  /// 0 and an empty ar when the tag is absent or its value does not lie
  /// completely inside the stream.
  int64_t ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID) const;
  /// All items as numbers (as ReadDouble); empty when absent or out of range.
  std::vector<double> ReadArrayDoubles(uint16_t tagID) const;

  /// A directory offset held by a pointer tag (ExifIFD, GPSIFD, InteropIFD,
  /// item idx of SubIFDs): the item when it points past the header into the
  /// stream, else 0.
  int64_t ReadIFDOffset(uint16_t tagID, int64_t idx = 0) const;

  /// The value's bytes as stored (file byte order, count x item size bytes),
  /// taken from the entry when inline, else from its offset. Size receives
  /// the length. Null (Size 0) when absent, empty, or not inside the stream.
  std::unique_ptr<uint8_t[]> ReadRawData(uint16_t tagID, int64_t& Size) const;
  /// As ReadRawData, as a byte array.
  std::vector<uint8_t> ReadRawDataAsArrayOfByte(uint16_t tagID) const;
  /// As ReadRawData, as a new stream positioned at 0: in memory below
  /// 1,048,576 bytes, else an unlinked temporary file ("PGTAG..."). Null
  /// when absent, empty, not inside the stream, or the file cannot be made.
  std::unique_ptr<TPgStream> ReadRawDataAsStream(uint16_t tagID) const;

  /// The value as an 8-bit string of DataNum characters (character i is the
  /// low byte of item i); with truncToEZ cut before the first zero. Empty when
  /// absent or not inside the stream.
  std::string ReadString(uint16_t tagID, bool truncToEZ) const;
  /// The value as UTF-16 text stored little-endian whatever the file's byte
  /// order (character i = item 2i + 256 x item 2i+1), cut at the first zero
  /// character (the terminator). Empty when absent or not inside the stream.
  std::u16string ReadWideString(uint16_t tagID) const;

 private:
  bool WalkChain(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount, bool StopWhenLoaded);
  bool EntryInline(const TBigTIFFTAG& e) const;
  bool LoadEntries(int64_t AbsPos, int64_t Count);
  bool ReadNextOffset(int64_t AbsPos, int64_t& Next) const;
  bool ValueBlock(const TBigTIFFTAG& e, int64_t& AbsPos, int64_t& Length) const;
  bool ReadValueBytes(const TBigTIFFTAG& e, std::vector<uint8_t>& Out) const;
  int64_t DecodeItem(const uint8_t* p, uint16_t DataType) const;
  double ItemAsDouble(uint16_t DataType, int64_t Item, bool SignedRational) const;

  std::vector<TBigTIFFTAG> fEntries;
};

}  // namespace pg
