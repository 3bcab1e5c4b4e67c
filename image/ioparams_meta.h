// Value holders owned by the input/output parameter record: the key/value
// dictionary, JPEG markers, IPTC records, colour profiles, annotation blocks,
// the EXIF maker note, DICOM tags and the platform codec record. They keep
// raw bytes; parsing and producing the blocks of a file format is the codec's
// business, except for the IPTC block form, which several formats share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pg {

/// String keys to string values, kept sorted by key.
class TPgDictionary {
 public:
  void Set(const std::string& Key, const std::string& Value) { fItems[Key] = Value; }
  /// The value of Key, or Default when it is absent.
  std::string Get(const std::string& Key, const std::string& Default = std::string()) const;
  bool Contains(const std::string& Key) const { return fItems.count(Key) != 0; }
  void Remove(const std::string& Key) { fItems.erase(Key); }
  void Clear() { fItems.clear(); }
  int Count() const { return int(fItems.size()); }
  bool IsEmpty() const { return fItems.empty(); }
  const std::map<std::string, std::string>& Items() const { return fItems; }
  friend bool operator==(const TPgDictionary&, const TPgDictionary&) = default;

 private:
  std::map<std::string, std::string> fItems;
};

/// JPEG marker bytes the list cares about (the byte after 0xFF).
inline constexpr uint8_t kJPEGMarkerAPP0 = 0xE0;
inline constexpr uint8_t kJPEGMarkerAPP1 = 0xE1;
inline constexpr uint8_t kJPEGMarkerAPP2 = 0xE2;  ///< carries ICC profiles
inline constexpr uint8_t kJPEGMarkerAPP13 = 0xED;
inline constexpr uint8_t kJPEGMarkerAPP14 = 0xEE;
inline constexpr uint8_t kJPEGMarkerCOM = 0xFE;

struct TIOMarker {
  uint8_t Type = 0;           ///< marker byte, e.g. 0xE1 for APP1
  std::vector<uint8_t> Data;  ///< segment payload without marker and length
  friend bool operator==(const TIOMarker&, const TIOMarker&) = default;
};

/// The application and comment markers of a JPEG stream, in file order.
class TIOMarkerList {
 public:
  int Count() const { return int(fMarkers.size()); }
  bool IsEmpty() const { return fMarkers.empty(); }
  /// Appends a marker; returns its index.
  int Add(uint8_t Type, const void* Data, size_t Length);
  void Insert(int Index, uint8_t Type, const void* Data, size_t Length);
  /// Out-of-range indices are ignored.
  void Delete(int Index);
  void Clear() { fMarkers.clear(); }
  /// Removes every marker except those of type Keep.
  void ClearExcept(uint8_t Keep);
  /// Index of the first marker of Type at or after From, -1 when none.
  int IndexOf(uint8_t Type, int From = 0) const;
  /// Orders the markers by type, keeping the file order within a type.
  void Sort();
  const TIOMarker& Marker(int Index) const { return fMarkers.at(size_t(Index)); }
  uint8_t MarkerType(int Index) const { return Marker(Index).Type; }
  const std::vector<uint8_t>& MarkerData(int Index) const { return Marker(Index).Data; }
  const std::vector<TIOMarker>& Markers() const { return fMarkers; }
  friend bool operator==(const TIOMarkerList&, const TIOMarkerList&) = default;

 private:
  std::vector<TIOMarker> fMarkers;
};

struct TIOIPTCItem {
  uint8_t Record = 2;  ///< 2 is the application record (captions, keywords, ...)
  uint8_t DataSet = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TIOIPTCItem&, const TIOIPTCItem&) = default;
};

/// IPTC data sets in file order.
class TIOIPTCList {
 public:
  int Count() const { return int(fItems.size()); }
  bool IsEmpty() const { return fItems.empty(); }
  void Clear() { fItems.clear(); }
  int Add(uint8_t Record, uint8_t DataSet, const void* Data, size_t Length);
  int AddString(uint8_t Record, uint8_t DataSet, const std::string& Text);
  void Delete(int Index);
  /// Index of the first item of Record:DataSet, -1 when none.
  int IndexOf(uint8_t Record, uint8_t DataSet) const;
  std::string StringItem(int Index) const;
  const TIOIPTCItem& Item(int Index) const { return fItems.at(size_t(Index)); }
  const std::vector<TIOIPTCItem>& Items() const { return fItems; }

  /// Replaces the list with the data sets of a block in the standard form
  /// (0x1C, record, data set, 16-bit big-endian length or an extended length,
  /// data). Parsing stops at the first byte that does not start a data set
  /// (padding); a data set running past the block ends the parse and is
  /// dropped. False when a block that is not all zero padding gave no data
  /// set at all.
  bool LoadFromStandardBuffer(const uint8_t* Buffer, size_t Size);
  /// The list in the standard block form; empty when the list is empty.
  std::vector<uint8_t> SaveToStandardBuffer() const;
  friend bool operator==(const TIOIPTCList&, const TIOIPTCList&) = default;

 private:
  std::vector<TIOIPTCItem> fItems;
};

/// A colour profile kept as its raw bytes.
class TPgICC {
 public:
  void LoadFromBuffer(const void* Data, size_t Size);
  void Clear();
  bool IsEmpty() const { return fRaw.empty(); }
  /// A profile header is present: at least 128 bytes, the "acsp" signature
  /// at offset 36 and a declared size that the bytes cover.
  bool IsValid() const;
  const std::vector<uint8_t>& Raw() const { return fRaw; }
  /// Set once the profile has been applied to the pixels, so that writers do
  /// not store it a second time with pixels that no longer need it.
  bool IsApplied = false;
  friend bool operator==(const TPgICC&, const TPgICC&) = default;

 private:
  std::vector<uint8_t> fRaw;
};

/// An annotation block of a file (imaging annotations, object annotations),
/// kept raw so that it is written back as it was read.
class TPgAnnotations {
 public:
  void LoadFromBuffer(const void* Data, size_t Size);
  void Clear() { fData.clear(); }
  bool IsEmpty() const { return fData.empty(); }
  /// The block to write; empty when there is nothing to write.
  const std::vector<uint8_t>& Block() const { return fData; }
  friend bool operator==(const TPgAnnotations&, const TPgAnnotations&) = default;

 private:
  std::vector<uint8_t> fData;
};

/// One tag of a directory kept undecoded.
struct TPgRawTag {
  uint16_t Id = 0;
  uint16_t Type = 0;  ///< TIFF field type (1 BYTE, 2 ASCII, 3 SHORT, ...)
  uint32_t Count = 0;
  std::vector<uint8_t> Data;  ///< value bytes in the byte order of the file
  friend bool operator==(const TPgRawTag&, const TPgRawTag&) = default;
};

/// What an edit changed of a page since it was read (the bits of
/// TIOParams::TIFF_Edits); a change of compression alone is none of them.
/// The TIFF writer drops the tags each makes false (tiff/tag_rules.h).
inline constexpr uint32_t kPgEditPixels = 1;    ///< sample values: depth, palette, resampling
inline constexpr uint32_t kPgEditGeometry = 2;  ///< size, a turn or a flip

/// Tags of a page's directories that the record has no field for, as they
/// were read, so that the page encoded again carries the ones its edit left
/// true; with the stored layout they describe.
struct TPgKeptTags {
  bool LittleEndian = true;      ///< byte order of the values
  std::vector<TPgRawTag> Page;   ///< of the page's directory
  std::vector<TPgRawTag> Exif;   ///< of its EXIF sub-directory
  int32_t Width = 0, Height = 0;
  int32_t BitsPerSample = 0, SamplesPerPixel = 0;
  int32_t Photometric = -1;      ///< the tag's value; -1 none read
  bool IsEmpty() const { return Page.empty() && Exif.empty(); }
  void Clear() { *this = TPgKeptTags{}; }
  friend bool operator==(const TPgKeptTags&, const TPgKeptTags&) = default;
};

/// The EXIF maker note: either its undecoded bytes or the tags of its
/// directory, as the global maker-note handling setting asks.
class TPgEXIFMakerNote {
 public:
  std::vector<uint8_t> RawData;
  std::vector<TPgRawTag> Tags;
  bool LittleEndian = true;  ///< byte order of RawData and of the tag values

  void Clear() {
    RawData.clear();
    Tags.clear();
    LittleEndian = true;
  }
  bool IsEmpty() const { return RawData.empty() && Tags.empty(); }
  friend bool operator==(const TPgEXIFMakerNote&, const TPgEXIFMakerNote&) = default;
};

struct TPgDICOMTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  std::string VR;  ///< value representation, two letters ("US", "DS", ...)
  std::vector<uint8_t> Data;
  friend bool operator==(const TPgDICOMTag&, const TPgDICOMTag&) = default;
};

class TPgDICOMTags {
 public:
  std::vector<TPgDICOMTag> Tags;
  int Count() const { return int(Tags.size()); }
  void Clear() { Tags.clear(); }
  friend bool operator==(const TPgDICOMTags&, const TPgDICOMTags&) = default;
};

/// Description of the platform codec that read an image.
struct TIOWICCodecInfo {
  std::string FriendlyName;
  std::string Author;
  std::string Version;
  std::string ContainerFormat;
  std::string MimeTypes;
  std::string FileExtensions;
  void Clear() { *this = TIOWICCodecInfo{}; }
  bool IsEmpty() const { return *this == TIOWICCodecInfo{}; }
  friend bool operator==(const TIOWICCodecInfo&, const TIOWICCodecInfo&) = default;
};

}  // namespace pg
