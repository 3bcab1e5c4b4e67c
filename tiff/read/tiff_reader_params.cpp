// The page's tags into the TIOParams record: texts, resolution, palette and
// the metadata blocks (EXIF, GPS, interoperability, XMP, ICC, IPTC,
// Photoshop data, annotations, maker note).
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "tiff/codec/jpeg_quality.h"
#include "tiff/read/tiff_reader_impl.h"
#include "tiff/tag_rules.h"
#include "tiff/tiff_util.h"

namespace pg::tiffread {

namespace {

using TDoubleField = double TIOEXIFGroup::*;
using TIntField = int32_t TIOEXIFGroup::*;
using TStringField = std::string TIOEXIFGroup::*;

// A member pointer lets one loop in FillExif or FillGps fill many fields. Default is what an
// absent tag leaves behind, so it has to lie outside the values a field can really take: an
// exposure time is never -1, but an exposure bias of -1 is ordinary, hence -1000 for that one.
struct TDoubleTag { uint16_t Tag; TDoubleField Field; double Default; };
// No default here: FillExif passes -1 for the whole table. A tag that needs another default or has
// several items is read by its own line there.
struct TIntTag { uint16_t Tag; TIntField Field; };
// Shared by the EXIF and the GPS tables. The tag numbers of the two overlap in no useful way, so a
// table must be walked with the directory it was written for.
struct TStringTag { uint16_t Tag; TStringField Field; };

// EXIF directory fields (rationals as numbers, strings cut at their first zero).
constexpr TDoubleTag kExifDoubles[] = {
    {33434, &TIOEXIFGroup::EXIF_ExposureTime, -1},
    {33437, &TIOEXIFGroup::EXIF_FNumber, -1},
    {37377, &TIOEXIFGroup::EXIF_ShutterSpeedValue, -1},
    {37378, &TIOEXIFGroup::EXIF_ApertureValue, -1},
    {37382, &TIOEXIFGroup::EXIF_SubjectDistance, -1},
    {37386, &TIOEXIFGroup::EXIF_FocalLength, -1},
    {41486, &TIOEXIFGroup::EXIF_FocalPlaneXResolution, -1},
    {41487, &TIOEXIFGroup::EXIF_FocalPlaneYResolution, -1},
    {41493, &TIOEXIFGroup::EXIF_ExposureIndex, -1},
    {42240, &TIOEXIFGroup::EXIF_Gamma, -1},
    {37379, &TIOEXIFGroup::EXIF_BrightnessValue, -1000},
    {37380, &TIOEXIFGroup::EXIF_ExposureBiasValue, -1000},
    {37381, &TIOEXIFGroup::EXIF_MaxApertureValue, -1000},
    {37122, &TIOEXIFGroup::EXIF_CompressedBitsPerPixel, 0},
    {41988, &TIOEXIFGroup::EXIF_DigitalZoomRatio, -1},
};

// Single-valued integers where -1 means the tag is absent. Image width and height and the ISO
// ratings default to 0, and the subject location has two items, so FillExif reads these apart from
// the loop.
constexpr TIntTag kExifInts[] = {
    {34850, &TIOEXIFGroup::EXIF_ExposureProgram},
    {37383, &TIOEXIFGroup::EXIF_MeteringMode},
    {37384, &TIOEXIFGroup::EXIF_LightSource},
    {37385, &TIOEXIFGroup::EXIF_Flash},
    {40961, &TIOEXIFGroup::EXIF_ColorSpace},
    {41488, &TIOEXIFGroup::EXIF_FocalPlaneResolutionUnit},
    {41495, &TIOEXIFGroup::EXIF_SensingMethod},
    {41728, &TIOEXIFGroup::EXIF_FileSource},
    {41729, &TIOEXIFGroup::EXIF_SceneType},
    {41986, &TIOEXIFGroup::EXIF_ExposureMode},
    {41987, &TIOEXIFGroup::EXIF_WhiteBalance},
    {41989, &TIOEXIFGroup::EXIF_FocalLengthIn35mmFilm},
    {41990, &TIOEXIFGroup::EXIF_SceneCaptureType},
    {41991, &TIOEXIFGroup::EXIF_GainControl},
    {41992, &TIOEXIFGroup::EXIF_Contrast},
    {41993, &TIOEXIFGroup::EXIF_Saturation},
    {41994, &TIOEXIFGroup::EXIF_Sharpness},
    {41996, &TIOEXIFGroup::EXIF_SubjectDistanceRange},
};

// To add a text field, add a row here; the loop in FillExif needs no change. UserComment is not in
// the table because its first eight bytes name the character code and need ReadUserComment.
constexpr TStringTag kExifStrings[] = {
    {36864, &TIOEXIFGroup::EXIF_ExifVersion},
    {36867, &TIOEXIFGroup::EXIF_DateTimeOriginal},
    {36868, &TIOEXIFGroup::EXIF_DateTimeDigitized},
    {37520, &TIOEXIFGroup::EXIF_SubsecTime},
    {37521, &TIOEXIFGroup::EXIF_SubsecTimeOriginal},
    {37522, &TIOEXIFGroup::EXIF_SubsecTimeDigitized},
    {40960, &TIOEXIFGroup::EXIF_FlashPixVersion},
    {40964, &TIOEXIFGroup::EXIF_RelatedSoundFile},
    {42016, &TIOEXIFGroup::EXIF_ImageUniqueID},
    {42032, &TIOEXIFGroup::EXIF_CameraOwnerName},
    {42033, &TIOEXIFGroup::EXIF_BodySerialNumber},
    {42035, &TIOEXIFGroup::EXIF_LensMake},
    {42036, &TIOEXIFGroup::EXIF_LensModel},
    {42037, &TIOEXIFGroup::EXIF_LensSerialNumber},
};

// GPS fields: strings by tag, and rational triples / singles.
constexpr TStringTag kGpsStrings[] = {
    {1, &TIOEXIFGroup::EXIF_GPSLatitudeRef},      {3, &TIOEXIFGroup::EXIF_GPSLongitudeRef},
    {8, &TIOEXIFGroup::EXIF_GPSSatellites},       {9, &TIOEXIFGroup::EXIF_GPSStatus},
    {10, &TIOEXIFGroup::EXIF_GPSMeasureMode},     {12, &TIOEXIFGroup::EXIF_GPSSpeedRef},
    {14, &TIOEXIFGroup::EXIF_GPSTrackRef},        {16, &TIOEXIFGroup::EXIF_GPSImgDirectionRef},
    {18, &TIOEXIFGroup::EXIF_GPSMapDatum},        {19, &TIOEXIFGroup::EXIF_GPSDestLatitudeRef},
    {21, &TIOEXIFGroup::EXIF_GPSDestLongitudeRef}, {23, &TIOEXIFGroup::EXIF_GPSDestBearingRef},
    {25, &TIOEXIFGroup::EXIF_GPSDestDistanceRef}, {29, &TIOEXIFGroup::EXIF_GPSDateStamp},
};

// One tag with three rationals spread over three fields, in item order: 48/1, 51/1, 30/1 gives F0
// = 48, F1 = 51, F2 = 30.
struct TGpsTriple { uint16_t Tag; TDoubleField F0, F1, F2; };
// Tag 7, the time stamp, has the same shape as the coordinates: hour, minute, second.
constexpr TGpsTriple kGpsTriples[] = {
    {2, &TIOEXIFGroup::EXIF_GPSLatitudeDegrees, &TIOEXIFGroup::EXIF_GPSLatitudeMinutes,
     &TIOEXIFGroup::EXIF_GPSLatitudeSeconds},
    {4, &TIOEXIFGroup::EXIF_GPSLongitudeDegrees, &TIOEXIFGroup::EXIF_GPSLongitudeMinutes,
     &TIOEXIFGroup::EXIF_GPSLongitudeSeconds},
    {7, &TIOEXIFGroup::EXIF_GPSTimeStampHour, &TIOEXIFGroup::EXIF_GPSTimeStampMinute,
     &TIOEXIFGroup::EXIF_GPSTimeStampSecond},
    {20, &TIOEXIFGroup::EXIF_GPSDestLatitudeDegrees, &TIOEXIFGroup::EXIF_GPSDestLatitudeMinutes,
     &TIOEXIFGroup::EXIF_GPSDestLatitudeSeconds},
    {22, &TIOEXIFGroup::EXIF_GPSDestLongitudeDegrees, &TIOEXIFGroup::EXIF_GPSDestLongitudeMinutes,
     &TIOEXIFGroup::EXIF_GPSDestLongitudeSeconds},
};

// Absent values become 0 here, not -1 as in most of the EXIF table, so a field holding 0 does not
// tell a missing tag from a stored zero.
constexpr TDoubleTag kGpsDoubles[] = {
    {6, &TIOEXIFGroup::EXIF_GPSAltitude, 0},     {11, &TIOEXIFGroup::EXIF_GPSDOP, 0},
    {13, &TIOEXIFGroup::EXIF_GPSSpeed, 0},       {15, &TIOEXIFGroup::EXIF_GPSTrack, 0},
    {17, &TIOEXIFGroup::EXIF_GPSImgDirection, 0}, {24, &TIOEXIFGroup::EXIF_GPSDestBearing, 0},
    {26, &TIOEXIFGroup::EXIF_GPSDestDistance, 0},
};

// Item i of a tag as a number, Default when the tag or the item is absent.
double Item(const TPgTIFFIFDReader& Ifd, uint16_t Tag, int64_t i, double Default) {
  // FindTAG gives a negative index for an absent tag, which must be tested before the index is
  // used to ask for the item count.
  int32_t idx = Ifd.FindTAG(Tag);
  if (idx < 0 || i >= Ifd.GetDataNum(idx)) return Default;
  return Ifd.ReadDouble(Tag, i, Default);
}

// Integer counterpart of Item, with the same rule for a missing tag or item. i comes last so that
// the many single-valued tags can leave it out.
int32_t Int(const TPgTIFFIFDReader& Ifd, uint16_t Tag, int64_t Default, int64_t i = 0) {
  int32_t idx = Ifd.FindTAG(Tag);
  if (idx < 0 || i >= Ifd.GetDataNum(idx)) return int32_t(Default);
  // Limits the value instead of letting it wrap: an unsigned 4294967295 becomes 2147483647,
  // whereas a plain cast would give -1, which callers use for an absent tag.
  return int32_t(std::clamp<int64_t>(Ifd.GetItem(idx, i), INT32_MIN, INT32_MAX));
}

// Each item falls back on its own: a tag with 2 items read into an array of 6 gives those two
// values and then four times -1.
template <size_t N>
void ReadItems(const TPgTIFFIFDReader& Ifd, uint16_t Tag, std::array<double, N>& Out) {
  for (size_t i = 0; i < N; ++i) Out[i] = Item(Ifd, Tag, int64_t(i), -1);
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// UserComment: an 8-byte character code, then the text.
void ReadUserComment(const TPgTIFFIFDReader& Ifd, TIOParams& P) {
  static const std::string kUnicode("UNICODE\0", 8);
  std::vector<uint8_t> v = Ifd.ReadRawDataAsArrayOfByte(37510);
  // The code and an empty text are set before the size test, so an absent or too short value still
  // leaves the record in a defined state and no comment of an earlier page remains.
  P.EXIF_UserCommentCode = kUnicode;
  P.EXIF_UserComment.clear();
  // Eight bytes are the code alone; a text needs at least a ninth.
  if (v.size() < 9) return;
  std::string code(v.begin(), v.begin() + 8);
  std::string rest(v.begin() + 8, v.end());
  if (code == kUnicode) {
    std::u16string text;
    for (size_t i = 8; i < v.size(); i += 2) {
      // A last byte without a partner is paired with zero, so an odd length does not read past the
      // end.
      uint8_t lo = v[i], hi = i + 1 < v.size() ? v[i + 1] : 0;
      // Big-endian example: bytes 00 41 load as lo = 00, hi = 41; after the swap they combine to
      // 0x0041, the letter A.
      if (!Ifd.LittleEndian) std::swap(lo, hi);  // the text follows the file's byte order
      text.push_back(char16_t(lo | (hi << 8)));
    }
    P.EXIF_UserComment = text;
  } else if (code == std::string("ASCII\0\0\0", 8) || code == std::string("JIS\0\0\0\0\0", 8) ||
             code == std::string(8, '\0')) {
    // These codes are kept as they were read, and each text byte becomes one 16-bit unit; no
    // character set conversion takes place, for JIS either.
    P.EXIF_UserCommentCode = code;
    P.EXIF_UserComment = Widen(rest);
  } else {
    // An unknown code is taken to mean that the writer left the code out: all bytes, the first
    // eight included, become the text, and the code is set to eight zeros.
    P.EXIF_UserCommentCode = std::string(8, '\0');
    P.EXIF_UserComment = Widen(std::string(v.begin(), v.end()));
  }
}

// A maker note laid out as a TIFF directory (count, 12-byte entries) at the
// start of the note: its entries with their values, each value at most
// 64 KiB and inside the stream. False when the note is not such a directory.
bool ParseMakerNote(const TPgTIFFIFDReader& Exif, const std::vector<uint8_t>& Note,
                    TPgEXIFMakerNote& Out) {
  // The smallest directory is a 2-byte count and one 12-byte entry.
  if (Note.size() < 2 + 12) return false;
  bool le = Exif.LittleEndian;
  uint32_t count = LoadU16(Note.data(), le);
  // The count has to fit the note before any entry is addressed: 20 entries need 2 + 240 = 242
  // bytes. This check is what keeps the pointer e in the loop inside the note.
  if (count == 0 || count > 512 || 2 + size_t(count) * 12 > Note.size()) return false;
  std::vector<TPgRawTag> tags;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = Note.data() + 2 + i * 12;
    TPgRawTag t;
    t.Id = LoadU16(e, le);
    t.Type = LoadU16(e + 2, le);
    t.Count = LoadU32(e + 4, le);
    int size = TIFFTypeSize(t.Type);
    // One entry of unknown type rejects the whole note, since ordinary data read as a directory
    // soon shows such a type.
    if (size == 0) return false;
    // The product is formed in 64 bits; in 32 bits a large count times 8 could wrap to a small
    // length and pass the limit below.
    uint64_t len = uint64_t(t.Count) * uint64_t(size);
    if (len > 65536) return false;
    t.Data.resize(size_t(len));
    // As in any classic TIFF entry, a value of up to 4 bytes sits in the entry itself. Two 2-byte
    // items are inline; three take 6 bytes and are reached through an offset.
    if (len <= 4) {
      std::copy(e + 8, e + 8 + len, t.Data.begin());
    } else {
      // The offset counts from the start of the TIFF data, as for the page's own directories, not
      // from the start of the note.
      int64_t pos = Exif.StreamBase + int64_t(LoadU32(e + 8, le));
      if (pos + int64_t(len) > Exif.Stream->Size()) return false;
      if (Exif.Stream->Seek(pos) != pos || !Exif.Stream->ReadExact(t.Data.data(), int64_t(len)))
        return false;
    }
    tags.push_back(std::move(t));
  }
  // Out is touched only once all entries have been read, so a failure halfway leaves no partial
  // tag list behind.
  Out.Tags = std::move(tags);
  Out.LittleEndian = le;
  return true;
}

// Applies the global maker note setting. The record's note is cleared first, so each early return
// leaves it without tags and raw data. Exif.Stream must not be null, which FillExif checks.
void ReadMakerNote(const TPgTIFFIFDReader& Exif, int64_t StreamSize, TIOParams& P) {
  P.EXIF_MakerNote.Clear();
  TPgEXIFMakerNotesHandling how = PgGlobalSettings().EXIFMakerNotesHandling;
  int32_t idx = Exif.FindTAG(37500);
  if (how == pgmhDiscard || idx < 0) return;
  int64_t len = Exif.GetDataLengthInBytes(idx);
  // A length that cannot be true for this stream is turned away before the value is read.
  if (len <= 0 || len >= StreamSize) return;
  std::vector<uint8_t> note = Exif.ReadRawDataAsArrayOfByte(37500);
  if (note.empty()) return;  // runs past the end of the stream
  P.EXIF_MakerNote.LittleEndian = Exif.LittleEndian;
  if (how == pgmhMaintainRawOnly) {
    if (note.size() >= 2) P.EXIF_MakerNote.RawData = std::move(note);
    return;
  }
  // Parsing has to come before the move below, which empties the buffer.
  bool parsed = ParseMakerNote(Exif, note, P.EXIF_MakerNote);
  // The raw bytes are kept whatever the parse gave under pgmhDecodeAndSaveRaw, but only after a
  // failed parse under pgmhDecodeOrMaintainRaw.
  if (how == pgmhDecodeAndSaveRaw || (!parsed && how == pgmhDecodeOrMaintainRaw))
    P.EXIF_MakerNote.RawData = std::move(note);
}

// Assigns a value to each field it covers, present in the directory or not, so that nothing of an
// earlier page survives when the record is used again.
void FillExif(const TPgTIFFIFDReader& Exif, int64_t StreamSize, TIOParams& P) {
  for (const auto& t : kExifDoubles) P.*t.Field = Item(Exif, t.Tag, 0, t.Default);
  for (const auto& t : kExifInts) P.*t.Field = Int(Exif, t.Tag, -1);
  P.EXIF_SubjectLocationX = Int(Exif, 41492, -1, 0);
  P.EXIF_SubjectLocationY = Int(Exif, 41492, -1, 1);
  // Two ratings are held; with a single stored value of 200 the pair is 200 and 0.
  P.EXIF_ISOSpeedRatings = {Int(Exif, 34855, 0, 0), Int(Exif, 34855, 0, 1)};
  P.EXIF_ExifImageWidth = Int(Exif, 40962, 0);
  P.EXIF_ExifImageHeight = Int(Exif, 40963, 0);
  for (const auto& t : kExifStrings) P.*t.Field = Exif.ReadString(t.Tag, true);
  ReadUserComment(Exif, P);
  if (Exif.Stream != nullptr) ReadMakerNote(Exif, StreamSize, P);
  // Lists the ids of all tags in the directory, also those that no field above holds.
  P.EXIF_Tags.clear();
  for (int32_t i = 0; i < Exif.NumTags(); ++i) P.EXIF_Tags.push_back(Exif.GetTag(i).IdTag);
}

// Expects a directory that exists; FillParams skips the call when there is none or it has no tags.
void FillGps(const TPgTIFFIFDReader& Gps, TIOParams& P) {
  int32_t v = Gps.FindTAG(0);
  std::string version;
  for (int i = 0; i < 4; ++i) {
    // Without a version tag the bytes 2, 2, 0, 0 are used, giving the text 2.2.0.0.
    int64_t b = v >= 0 ? Gps.GetItem(v, i) : (i < 2 ? 2 : 0);
    if (i) version += '.';
    version += std::to_string(b & 0xFF);
  }
  P.EXIF_GPSVersionID = version;
  for (const auto& t : kGpsStrings) P.*t.Field = Gps.ReadString(t.Tag, true);
  for (const auto& t : kGpsTriples) {
    P.*t.F0 = Item(Gps, t.Tag, 0, 0);
    P.*t.F1 = Item(Gps, t.Tag, 1, 0);
    P.*t.F2 = Item(Gps, t.Tag, 2, 0);
  }
  for (const auto& t : kGpsDoubles) P.*t.Field = Item(Gps, t.Tag, 0, t.Default);
  // Kept as text, so that an absent tag (empty) differs from a stored 0.
  P.EXIF_GPSAltitudeRef = Gps.HasTag(5) ? std::to_string(Gps.ReadInteger(5, 0, 0)) : std::string();
  P.AdjustGPSCoordinates();
}

// Metadata blocks kept raw.
void FillBlocks(const TPgTIFFIFDReader& M, TIOParams& P) {
  // With GetMetaData off, the IPTC and XMP fields are neither read nor cleared. The blocks after
  // this branch do not depend on it.
  if (P.GetMetaData) {
    P.IPTC_Info.Clear();
    std::vector<uint8_t> iptc = M.ReadRawDataAsArrayOfByte(tifftag::IPTC);
    if (!iptc.empty()) P.IPTC_Info.LoadFromStandardBuffer(iptc.data(), iptc.size());
    P.XMP_Info.clear();
    int32_t x = M.FindTAG(tifftag::XMP);
    uint16_t type = M.GetDataType(x);
    if (x >= 0 && (type == tifftype::Byte || type == tifftype::Undefined) && M.GetDataNum(x) != 0) {
      std::vector<uint8_t> xmp = M.ReadRawDataAsArrayOfByte(tifftag::XMP);
      P.XMP_Info.assign(xmp.begin(), xmp.end());
    }
  }
  P.TIFF_PhotoshopImageResources = M.ReadRawDataAsArrayOfByte(tifftag::PhotoshopImageResources);
  P.TIFF_PhotoshopImageSourceData = M.ReadRawDataAsStream(tifftag::PhotoshopImageSourceData);
  std::vector<uint8_t> annot = M.ReadRawDataAsArrayOfByte(tifftag::ImagingAnnotations);
  if (!annot.empty())
    P.ImagingAnnot().LoadFromBuffer(annot.data(), annot.size());
  else
    P.FreeImagingAnnot();
  int objectsTag = PgGlobalSettings().ObjectsTIFFTag;
  std::vector<uint8_t> objects;
  // The setting is an int but a tag id has 16 bits: without the range test 65537 would be cut to
  // tag 1.
  if (objectsTag > 0 && objectsTag < 65536) objects = M.ReadRawDataAsArrayOfByte(uint16_t(objectsTag));
  P.PgAnnot.Clear();
  if (!objects.empty()) P.PgAnnot.LoadFromBuffer(objects.data(), objects.size());
  std::vector<uint8_t> icc = M.ReadRawDataAsArrayOfByte(tifftag::ICCProfile);
  // Both branches matter: freeing the profile keeps a page without one from inheriting that of a
  // page read earlier into the same record. The annotations above follow the same pattern.
  if (!icc.empty())
    P.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
  else
    P.FreeInputICCProfile();
}

// A JPEG page's colour space and quality, so that it is written again as
// it was: the quality from the tables stream, or from the start of the
// first strip or tile when the tables travel with the data.
void FillJPEG(const TPgTIFFIFDReader& M, const TTIFFPageHeader& H, TIOParams& P) {
  switch (H.PhotometricInterpretation) {
    case 0:
    case 1: P.TIFF_JPEGColorSpace = ioJPEG_GRAYLEV; break;
    case 2: P.TIFF_JPEGColorSpace = ioJPEG_RGB; break;
    case 5: P.TIFF_JPEGColorSpace = ioJPEG_CMYK; break;
    default: P.TIFF_JPEGColorSpace = ioJPEG_YCbCr; break;
  }
  // A negative result means the tables gave no estimate; only then is the page's data read.
  int q = EstimateJPEGQuality(H.JPEGTables);
  const auto& offsets = H.IsTiled() ? H.TileOffsets : H.StripOffsets;
  const auto& counts = H.IsTiled() ? H.TileByteCounts : H.StripByteCounts;
  if (q < 0 && M.Stream != nullptr && !offsets.empty() && !counts.empty()) {
    // The tables come first; 64 KiB holds them in any stream.
    const int64_t at = M.StreamBase + offsets[0];
    // The smallest of three limits. With 100 bytes left in the stream and a count of 500, n is
    // 100; with an offset beyond the end, n is negative, the buffer stays empty and nothing is
    // read.
    const int64_t n = std::min<int64_t>({counts[0], 65536, M.Stream->Size() - at});
    std::vector<uint8_t> head(size_t(std::max<int64_t>(n, 0)));
    if (n > 0 && at >= 0 && M.Stream->Seek(at) == at && M.Stream->ReadExact(head.data(), n)) q = EstimateJPEGQuality(head);
  }
  // Without an estimate the quality already in the record stands.
  if (q > 0) P.TIFF_JPEGQuality = q;
}

// Size, layout, compression and the texts of the page's own directory.
void FillPage(const TParamsInput& In, TIOParams& P) {
  const TPgTIFFIFDReader& M = *In.Main;
  const TTIFFPageHeader& H = *In.Page;
  P.BitsPerSample = H.BitsPerSample;
  P.SamplesPerPixel = H.SamplesPerPixel;
  // The header holds 64-bit sizes, the record 32-bit ones.
  int32_t w = int32_t(std::clamp<int64_t>(H.ImageWidth, 0, INT32_MAX));
  int32_t h = int32_t(std::clamp<int64_t>(H.ImageHeight, 0, INT32_MAX));
  P.SetWidth(w);
  P.SetHeight(h);
  P.OriginalWidth = w;
  P.OriginalHeight = h;
  P.TIFF_BigTIFF = In.IsBigTIFF;
  P.TIFF_ByteOrder = H.LittleEndian ? ioLittleEndian : ioBigEndian;
  P.SetImageCount(In.PageCount);
  P.SetTIFF_Orientation(H.Orientation);
  // The compression tag alone does not settle the case: for CCITT Group 3 the T4 options tell
  // one-dimensional from two-dimensional coding.
  P.TIFF_Compression = TIFFCompressionFromTag(H.Compression, H.T4Options);
  P.TIFF_PhotometInterpret = TIFFPhotometFromTag(H.PhotometricInterpretation);
  P.TIFF_PlanarConf = H.PlanarConfiguration;
  // Kept for the writer, so that a page saved again keeps them.
  P.TIFF_SampleFormat = H.SampleFormat;
  // Only horizontal differencing (2) is carried over; other values are recorded as 0.
  P.TIFF_Predictor = H.Predictor == 2 ? 2 : 0;
  int32_t alphaSample = -1;
  TAlphaKind alpha = TAlphaKind::None;
  FindAlpha(H, alphaSample, alpha);
  P.TIFF_AssociatedAlpha = alpha == TAlphaKind::Associated;
  // A flag that an alpha sample exists, not its index; -1 from above means none was found.
  P.TIFF_AlphaSample = alphaSample >= 0;
  P.TIFF_SamplesNotHeld = SamplesNotHeld(H);
  if (H.Compression == 7) FillJPEG(M, H, P);
  P.TIFF_DocumentName = M.ReadString(tifftag::DocumentName, true);
  P.TIFF_ImageDescription = M.ReadString(tifftag::ImageDescription, true);
  P.TIFF_PageName = M.ReadString(tifftag::PageName, true);
  P.TIFF_PageNumber = Int(M, tifftag::PageNumber, -1, 0);  // -1: the page has no PageNumber
  P.TIFF_PageCount = Int(M, tifftag::PageNumber, -1, 1);
  P.TIFF_FillOrder = H.FillOrder;
  P.TIFF_NewSubfileType = Int(M, tifftag::NewSubfileType, 0);
  P.EXIF_ImageDescription = P.TIFF_ImageDescription;
  P.EXIF_Make = M.ReadString(tifftag::Make, true);
  P.EXIF_Model = M.ReadString(tifftag::Model, true);
  P.EXIF_DateTime = M.ReadString(tifftag::DateTime, true);
  P.EXIF_Artist = M.ReadString(tifftag::Artist, true);
  P.EXIF_Copyright = M.ReadString(tifftag::Copyright, true);
  P.EXIF_Software = H.Software;
  P.EXIF_XPRating = Int(M, tifftag::Rating, -1);
  P.EXIF_XPTitle = M.ReadWideString(tifftag::XPTitle);
  P.EXIF_XPComment = M.ReadWideString(tifftag::XPComment);
  P.EXIF_XPAuthor = M.ReadWideString(tifftag::XPAuthor);
  P.EXIF_XPKeywords = M.ReadWideString(tifftag::XPKeywords);
  P.EXIF_XPSubject = M.ReadWideString(tifftag::XPSubject);
  ReadItems(M, tifftag::WhitePoint, P.EXIF_WhitePoint);
  ReadItems(M, tifftag::PrimaryChromaticities, P.EXIF_PrimaryChromaticities);
  ReadItems(M, tifftag::YCbCrCoefficients, P.EXIF_YCbCrCoefficients);
  ReadItems(M, tifftag::ReferenceBlackWhite, P.EXIF_ReferenceBlackWhite);
  P.EXIF_YCbCrPositioning = Int(M, tifftag::YCbCrPositioning, -1);
  for (int i = 0; i < 4; ++i) P.EXIF_SubjectArea[size_t(i)] = Int(M, 37396, -1, i);
}

// Resolution in dots per inch: centimetres (unit 3) scaled by 2.54.
void FillResolution(const TPgTIFFIFDReader& M, TIOParams& P) {
  const TPgGlobalSettings& g = PgGlobalSettings();
  double xres = Item(M, tifftag::XResolution, 0, g.DefaultDpiX);
  double yres = Item(M, tifftag::YResolution, 0, g.DefaultDpiY);
  P.EXIF_ResolutionUnit = Int(M, tifftag::ResolutionUnit, 2);
  // Example: 100 dots per centimetre times 2.54 is 254 dots per inch.
  double f = P.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
  // NaN, infinities and sizes from 1e9 up become 0. The bound also keeps the conversions to
  // int32_t below within range, as 1e9 is less than 2147483647.
  auto finite = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? v : 0.0; };
  double x = finite(xres * f), y = finite(yres * f);
  P.UpdateDpi(x, y);
  P.EXIF_XResolution = x;
  P.EXIF_YResolution = y;
  double xpos = finite(Item(M, tifftag::XPosition, 0, 0) * f);
  double ypos = finite(Item(M, tifftag::YPosition, 0, 0) * f);
  P.TIFF_XPos = int32_t(std::trunc(xpos));
  P.TIFF_YPos = int32_t(std::trunc(ypos));
}

// Bytes of the tags one page keeps raw, at most: a tag whose value would
// go beyond is not kept (it is lost when the page is encoded again; a copy
// of the page keeps it).
constexpr int64_t kMaxKeptBytes = int64_t(16) << 20;

// A tag of the directory kept as read, when its type is one a classic
// little-endian page can hold as it is (no offsets, no 64-bit integers) and
// its value lies in the stream.
bool KeepTag(const TPgTIFFIFDReader& Ifd, int32_t Index, int64_t& Budget, std::vector<TPgRawTag>& Out) {
  const TBigTIFFTAG& t = Ifd.GetTag(Index);
  // The range test on the type relies on the TIFF numbering, where Byte is 1 and Double is 12; the
  // directory offset and the 64-bit BigTIFF types come after it.
  if (t.DataType < tifftype::Byte || t.DataType > tifftype::Double || t.DataNum <= 0) return false;
  const int64_t length = Ifd.GetDataLengthInBytes(Index);
  // The budget is compared before the value is read, so an oversized tag costs no memory. The
  // count must also fit the 32-bit field of TPgRawTag.
  if (length <= 0 || length > Budget || t.DataNum > int64_t(UINT32_MAX)) return false;
  for (const TPgRawTag& k : Out)
    if (k.Id == t.IdTag) return false;  // a tag twice: the first one, as the reader takes it
  TPgRawTag r;
  r.Id = t.IdTag;
  r.Type = t.DataType;
  r.Count = uint32_t(t.DataNum);
  r.Data = Ifd.ReadRawDataAsArrayOfByte(t.IdTag);
  // A value that could not be read in full is dropped, and the budget is charged only for what is
  // really kept.
  if (int64_t(r.Data.size()) != length) return false;
  Budget -= length;
  Out.push_back(std::move(r));
  return true;
}

// The tags of the page's directory and of its EXIF sub-directory that the
// record has no field for (tiff/tag_rules.h); a maker note the record did
// not decode is kept raw when it can move.
void FillKeptTags(const TParamsInput& In, TIOParams& P) {
  TPgKeptTags& kept = P.TIFF_KeptTags;
  kept.Clear();
  P.TIFF_Edits = 0;
  const TPgTIFFIFDReader& M = *In.Main;
  const TTIFFPageHeader& H = *In.Page;
  // Kept values stay in the byte order of the file, so that order has to travel with them.
  kept.LittleEndian = M.LittleEndian;
  kept.Width = int32_t(std::clamp<int64_t>(H.ImageWidth, 0, INT32_MAX));
  kept.Height = int32_t(std::clamp<int64_t>(H.ImageHeight, 0, INT32_MAX));
  kept.BitsPerSample = H.BitsPerSample;
  kept.SamplesPerPixel = H.SamplesPerPixel;
  kept.Photometric = H.PhotometricInterpretation;
  // One budget for both directories: after a 10 MiB page tag, 6 MiB remain; an 8 MiB tag is then
  // passed over, while a later one of 1 MiB still fits.
  int64_t budget = kMaxKeptBytes;
  const int objects = PgGlobalSettings().ObjectsTIFFTag;
  for (int32_t i = 0; i < M.NumTags(); ++i) {
    const uint16_t tag = M.GetTag(i).IdTag;
    const TTagClass c = TIFFTagClass(tag, false);
    // A position in centimetres is written from the record, in inches.
    const bool position = tag == tifftag::XPosition || tag == tifftag::YPosition;
    if (position && P.EXIF_ResolutionUnit == 3) continue;
    // Skipped are the tags the record has fields for, those that describe how the pixels are
    // stored, and the objects tag, which FillBlocks has already loaded into PgAnnot.
    if (c != TTagClass::Record && c != TTagClass::Storage && int(tag) != objects) KeepTag(M, i, budget, kept.Page);
  }
  if (In.Exif == nullptr || !P.EXIF_HasEXIFData) return;
  const TPgTIFFIFDReader& E = *In.Exif;
  for (int32_t i = 0; i < E.NumTags(); ++i) {
    const uint16_t tag = E.GetTag(i).IdTag;
    // Stricter than the test for the page: only the class Kept passes.
    if (TIFFTagClass(tag, true) != TTagClass::Kept) continue;
    if (tag == 37500) {
      // Relies on FillExif having run: a note already in the record must not be kept a second
      // time.
      if (!P.EXIF_MakerNote.IsEmpty() || E.IsInline(i)) continue;
      const std::vector<uint8_t> note = E.ReadRawDataAsArrayOfByte(tag);
      // The old position of the value is passed in because offsets inside a note may count from
      // the start of the file and would point elsewhere once the note is moved.
      if (!MakerNoteMovesSafely(note, E.GetTag(i).DataPos, E.LittleEndian)) continue;
    }
    KeepTag(E, i, budget, kept.Exif);
  }
}

}  // namespace

// Entry point that fills the record for one page. In.Main and In.Page must be set; the EXIF, GPS
// and interoperability directories may be null. FillKeptTags has to stay last: it reads the
// resolution unit set by FillResolution and the maker note set by FillExif.
void FillParams(const TParamsInput& In, TIOParams& P) {
  const TPgTIFFIFDReader& M = *In.Main;
  FillBlocks(M, P);
  FillPage(In, P);
  // Absent EXIF tags take their defaults; GPS fields are set only when the
  // page has a GPS directory.
  if (In.Exif != nullptr) FillExif(*In.Exif, In.StreamSize, P);
  if (In.Gps != nullptr && In.Gps->NumTags() > 0) FillGps(*In.Gps, P);
  if (In.Interop != nullptr) {
    P.EXIF_InteropIndex = In.Interop->ReadString(1, true);
    P.EXIF_InteropVersion = In.Interop->ReadString(2, true);
  }
  // Freed first, so a page without a palette does not keep the one of an earlier page.
  P.FreeColorMap();
  const TTIFFPageHeader& H = *In.Page;
  if (!H.ColorMap.empty()) P.InitColorMap(int(H.ColorMap.size()), H.ColorMap.data());
  FillResolution(M, P);
  FillKeptTags(In, P);
}

}  // namespace pg::tiffread
