// The EXIF set of a page: the camera tags of the page's directory and the
// EXIF, interoperability and GPS sub-directories.
//
// Every sub-directory is written the way a page is: its out-of-line values
// first, each at an even offset, then the directory itself at an even
// offset, so that every offset is final when it is written and nothing has
// to be relocated afterwards. The parent gets a LONG pointer to it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "tiff/tag_rules.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg::tiffwrite {

namespace {

using TDoubleField = double TIOEXIFGroup::*;
using TIntField = int32_t TIOEXIFGroup::*;
using TStringField = std::string TIOEXIFGroup::*;

// A row joins a tag number to a pointer to member, so one loop per table can fetch its field as
// P.*t.Field. The table a row sits in decides the type it is stored with and the test it must
// pass, so moving a row between tables changes both.
struct TRationalTag { uint16_t Tag; TDoubleField Field; };
struct TShortTag { uint16_t Tag; TIntField Field; };
struct TStringTag { uint16_t Tag; TStringField Field; };

// Each tag is written with the type the EXIF standard and readers' field
// tables give it (libtiff ignores a tag of another type): signed rationals
// for the APEX values that can be negative, LONG image dimensions, and
// GainControl as a SHORT.

// Written only when the page they were read from had them (EXIF_Tags).
constexpr TRationalTag kRationalsInList[] = {
    {33434, &TIOEXIFGroup::EXIF_ExposureTime},        {33437, &TIOEXIFGroup::EXIF_FNumber},
    {37122, &TIOEXIFGroup::EXIF_CompressedBitsPerPixel}, {37378, &TIOEXIFGroup::EXIF_ApertureValue},
    {37381, &TIOEXIFGroup::EXIF_MaxApertureValue},    {37382, &TIOEXIFGroup::EXIF_SubjectDistance},
    {37386, &TIOEXIFGroup::EXIF_FocalLength},         {41486, &TIOEXIFGroup::EXIF_FocalPlaneXResolution},
    {41487, &TIOEXIFGroup::EXIF_FocalPlaneYResolution}, {41493, &TIOEXIFGroup::EXIF_ExposureIndex},
};
// Here -1 is a real value, for instance an exposure bias of one stop down. These rows therefore
// cannot move to a table whose loop takes -1 as unset.
constexpr TRationalTag kSignedRationalsInList[] = {
    {37377, &TIOEXIFGroup::EXIF_ShutterSpeedValue},
    {37379, &TIOEXIFGroup::EXIF_BrightnessValue},
    {37380, &TIOEXIFGroup::EXIF_ExposureBiasValue},
};

constexpr TShortTag kShortsInList[] = {
    {34850, &TIOEXIFGroup::EXIF_ExposureProgram}, {37383, &TIOEXIFGroup::EXIF_MeteringMode},
    {37384, &TIOEXIFGroup::EXIF_LightSource},     {37385, &TIOEXIFGroup::EXIF_Flash},
    {40961, &TIOEXIFGroup::EXIF_ColorSpace},      {41488, &TIOEXIFGroup::EXIF_FocalPlaneResolutionUnit},
    {41495, &TIOEXIFGroup::EXIF_SensingMethod},
};
// Kept apart from the shorts because WriteExifNumbers also drops these two once the page's
// geometry no longer holds.
constexpr TShortTag kLongsInList[] = {
    {40962, &TIOEXIFGroup::EXIF_ExifImageWidth},
    {40963, &TIOEXIFGroup::EXIF_ExifImageHeight},
};

// Written when set (not -1).
constexpr TShortTag kShortsWhenSet[] = {
    {41986, &TIOEXIFGroup::EXIF_ExposureMode},         {41987, &TIOEXIFGroup::EXIF_WhiteBalance},
    {41989, &TIOEXIFGroup::EXIF_FocalLengthIn35mmFilm}, {41990, &TIOEXIFGroup::EXIF_SceneCaptureType},
    {41991, &TIOEXIFGroup::EXIF_GainControl},          {41992, &TIOEXIFGroup::EXIF_Contrast},
    {41993, &TIOEXIFGroup::EXIF_Saturation},
    {41994, &TIOEXIFGroup::EXIF_Sharpness},            {41996, &TIOEXIFGroup::EXIF_SubjectDistanceRange},
};

// No row has a condition of its own: the loop hands over empty strings as well, and WriteString
// decides what becomes of them.
constexpr TStringTag kExifStrings[] = {
    {36867, &TIOEXIFGroup::EXIF_DateTimeOriginal},   {36868, &TIOEXIFGroup::EXIF_DateTimeDigitized},
    {37520, &TIOEXIFGroup::EXIF_SubsecTime},         {37521, &TIOEXIFGroup::EXIF_SubsecTimeOriginal},
    {37522, &TIOEXIFGroup::EXIF_SubsecTimeDigitized}, {40964, &TIOEXIFGroup::EXIF_RelatedSoundFile},
    {42016, &TIOEXIFGroup::EXIF_ImageUniqueID},      {42032, &TIOEXIFGroup::EXIF_CameraOwnerName},
    {42033, &TIOEXIFGroup::EXIF_BodySerialNumber},   {42035, &TIOEXIFGroup::EXIF_LensMake},
    {42036, &TIOEXIFGroup::EXIF_LensModel},          {42037, &TIOEXIFGroup::EXIF_LensSerialNumber},
};

// These belong to the page's own directory, not to the EXIF sub-directory; WritePageTexts adds
// them.
constexpr TStringTag kPageStrings[] = {
    {tifftag::Software, &TIOEXIFGroup::EXIF_Software}, {tifftag::Artist, &TIOEXIFGroup::EXIF_Artist},
    {tifftag::Make, &TIOEXIFGroup::EXIF_Make},         {tifftag::Model, &TIOEXIFGroup::EXIF_Model},
    {tifftag::DateTime, &TIOEXIFGroup::EXIF_DateTime},
};

// Wraps instead of clamping: 65537 becomes 1 and -1 becomes 65535.
uint16_t Low16(int32_t v) { return uint16_t(v & 0xFFFF); }

// Version fields ("0230") are four bytes of type UNDEFINED, held in the entry.
void WriteVersion(TPgTIFFIFDWriter& D, uint16_t Tag, const std::string& V) {
  // An empty version means no tag at all, not a version of "0000".
  if (V.empty()) return;
  // Short text is filled up with the digit 0, not with zero bytes, and long text is cut: "023"
  // gives "0230", "02301" gives "0230".
  uint8_t b[4] = {'0', '0', '0', '0'};
  for (size_t i = 0; i < 4 && i < V.size(); ++i) b[i] = uint8_t(V[i]);
  // Loading in host order gives a number whose bytes in memory are the four characters in reading
  // order. Any other order would turn "0230" into "0320" on a host of the opposite kind.
  D.AddTag(Tag, tifftype::Undefined, 4, LoadU32(b, kHostLittleEndian));
}

// A group of rationals written when any of them is set; unset ones (-1) as 0.
template <size_t N>
void WriteRationalGroup(TPgStream& S, TPgTIFFIFDWriter& D, uint16_t Tag, const std::array<double, N>& V,
                        bool& Aborting) {
  // One set value is enough to write all N, because readers expect the full count for such a tag:
  // {0.3127, -1} goes out as 0.3127 and 0.
  if (std::all_of(V.begin(), V.end(), [](double v) { return v == -1; })) return;
  std::array<double, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = V[i] == -1 ? 0 : V[i];
  D.WriteMultiRational(S, Tag, out, Aborting);
}

// The value is an eight-byte character code followed by the text and its terminator, all built in
// one buffer. "Hi" under the UNICODE code takes 8 + 4 + 2 = 14 bytes.
void WriteUserComment(TPgStream& S, TPgTIFFIFDWriter& D, const TIOParams& P, bool& Aborting) {
  // The explicit length keeps the trailing zero byte. Built from the literal alone, the string
  // would stop at seven characters and fail the size test below.
  static const std::string kUnicode("UNICODE\0", 8);
  const std::string code = P.EXIF_UserCommentCode.empty() ? kUnicode : P.EXIF_UserCommentCode;
  // A comment read back carries the terminator it was written with: it is
  // not stored twice, so that saving and loading again keeps the comment.
  std::u16string_view text = P.EXIF_UserComment;
  while (!text.empty() && text.back() == 0) text.remove_suffix(1);
  // Readers take the first eight bytes as the code, so a code of another length would shift the
  // text; the comment is left out instead.
  if (text.empty() || code.size() != 8) return;
  std::vector<uint8_t> b(code.begin(), code.end());
  if (code == kUnicode) {
    // Two bytes per character, low byte first whatever the host: U+0041 is stored as 41 00. The
    // terminator is two bytes wide as well.
    for (char16_t c : text) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
    b.push_back(0), b.push_back(0);
  } else {
    // Every other code gets one byte per character, the low one, and a single zero byte as
    // terminator.
    for (char16_t c : text) b.push_back(uint8_t(c));
    b.push_back(0);
  }
  D.WriteArrayOfByte(S, 37510, tifftype::Undefined, b, Aborting);
}

// Item bytes of a maker-note value turned to little-endian.
void ToLittleEndian(TPgRawTag& T) {
  int size = TIFFTypeSize(T.Type);
  // A rational is two four-byte numbers. Reversing all eight bytes at once would also exchange
  // numerator and denominator.
  if (T.Type == tifftype::Rational || T.Type == tifftype::SRational) size = 4;
  // Single bytes have no order to turn, and a size of 0 would keep the loop below from ever
  // advancing.
  if (size <= 1) return;
  // Only whole items are turned: with seven bytes of two-byte items, the first six are swapped and
  // the last stays as it is.
  for (size_t i = 0; i + size_t(size) <= T.Data.size(); i += size_t(size))
    std::reverse(T.Data.begin() + long(i), T.Data.begin() + long(i) + size);
}

// A maker note kept as tags becomes a small directory at Base: count,
// entries, next offset 0, then the values (at even offsets, absolute).
std::vector<uint8_t> EncodeMakerNote(const TPgEXIFMakerNote& Note, int64_t Base) {
  // Two bytes of count, twelve per entry and four for the next offset: three tags take 42 bytes.
  // The zero fill already supplies the next offset and the padding behind short values.
  std::vector<uint8_t> b(2 + 12 * Note.Tags.size() + 4, 0);
  StoreU16(b.data(), uint16_t(Note.Tags.size()), true);
  for (size_t i = 0; i < Note.Tags.size(); ++i) {
    // A copy, since ToLittleEndian changes the data in place and the note must stay as it was.
    TPgRawTag t = Note.Tags[i];
    if (!Note.LittleEndian) ToLittleEndian(t);
    // This pointer is valid only until b grows, so it must not be used after the padding or the
    // insert below.
    uint8_t* e = b.data() + 2 + 12 * i;
    StoreU16(e, t.Id, true);
    StoreU16(e + 2, t.Type, true);
    StoreU32(e + 4, t.Count, true);
    // Up to four bytes fit in the entry's own value field, left-aligned as TIFF asks; longer
    // values are replaced there by an offset.
    if (t.Data.size() <= 4) {
      std::copy(t.Data.begin(), t.Data.end(), e + 8);
      continue;
    }
    // Base is word-aligned, so an even size of b means an even absolute offset. After a 42-byte
    // head, a five-byte value lies at Base + 42 and the next one at Base + 48.
    if (b.size() % 2) b.push_back(0);
    // The entry's address is worked out again because the padding may have moved the buffer. The
    // offset has to be taken before the insert, while b.size() is still where the value will
    // start.
    StoreU32(b.data() + 2 + 12 * i + 8, uint32_t(Base + int64_t(b.size())), true);
    b.insert(b.end(), t.Data.begin(), t.Data.end());
  }
  return b;
}

// Writes the note either as the raw bytes it was read with or as a directory rebuilt from its
// decoded tags. The global setting prefers one, but a raw mode without raw bytes falls through to
// the tags.
void WriteMakerNote(TPgStream& S, TPgTIFFIFDWriter& D, const TIOParams& P, bool& Aborting) {
  const TPgEXIFMakerNote& note = P.EXIF_MakerNote;
  const TPgEXIFMakerNotesHandling how = PgGlobalSettings().EXIFMakerNotesHandling;
  const bool raw = how == pgmhDecodeOrMaintainRaw || how == pgmhDecodeAndSaveRaw || how == pgmhMaintainRawOnly;
  if (raw && !note.RawData.empty()) {
    D.WriteArrayOfByte(S, 37500, tifftype::Undefined, note.RawData, Aborting);
    return;
  }
  // The directory's count field has 16 bits, so a longer list could not be described by it.
  if (note.Tags.empty() || note.Tags.size() > 0xFFFF) return;
  // The offsets inside the block are absolute, so base must be the very place where
  // WriteArrayOfByte puts it. Nothing may be written to S between these two calls.
  const int64_t base = AlignStreamToWord(S, Aborting);
  std::vector<uint8_t> b = EncodeMakerNote(note, base);
  if (b.size() > 12) D.WriteArrayOfByte(S, 37500, tifftype::Undefined, b, Aborting);
}

// Returns the offset of the finished directory for the parent's pointer. The caller checks that
// the index is not empty before coming here.
int64_t WriteInteropDirectory(TPgStream& S, const TIOParams& P, bool& Aborting) {
  TPgTIFFIFDWriter d;
  d.WriteString(S, 1, P.EXIF_InteropIndex, Aborting);
  WriteVersion(d, 2, P.EXIF_InteropVersion);
  return d.WriteDirectory(S, 0, Aborting);
}

// Three signs tell whether a number is present: its tag is in EXIF_Tags, its field differs from
// -1, or, for the ISO speeds, it is not 0. A new field has to go to the group whose sign it uses.
void WriteExifNumbers(TPgStream& S, TPgTIFFIFDWriter& d, const TIOParams& P, uint32_t Edits, bool& Aborting) {
  const TPgTagList* found = &P.EXIF_Tags;
  // The image's size and the subject's place in it are geometry.
  const bool geometry = TagStillTrue(TTagClass::Geometry, Edits);
  for (const auto& t : kRationalsInList) d.WriteSingleRational(S, t.Tag, P.*t.Field, Aborting, found);
  for (const auto& t : kSignedRationalsInList) d.WriteSingleSRational(S, t.Tag, P.*t.Field, Aborting, found);
  for (const auto& t : kShortsInList) d.WriteSingleShort(t.Tag, Low16(P.*t.Field), found);
  for (const auto& t : kLongsInList)
    if (geometry && std::find(found->begin(), found->end(), int(t.Tag)) != found->end())
      d.WriteSingleLong(t.Tag, uint32_t(std::max(P.*t.Field, 0)));
  d.WriteSingleUndefined(41728, uint8_t(P.EXIF_FileSource), found);
  d.WriteSingleUndefined(41729, uint8_t(P.EXIF_SceneType), found);
  // GainControl read from a file is kept raw, with the type it had.
  const auto& keptExif = P.TIFF_KeptTags.Exif;
  // WriteExifDirectory passes the same kept tags to WriteKeptTags afterwards, so a tag found there
  // is skipped here to keep it from being entered twice.
  for (const auto& t : kShortsWhenSet)
    if (P.*t.Field != -1 &&
        std::none_of(keptExif.begin(), keptExif.end(), [&](const TPgRawTag& k) { return k.Id == t.Tag; }))
      d.WriteSingleShort(t.Tag, Low16(P.*t.Field));
  // The test is against -1, not 0, because EXIF gives a zoom ratio of 0 a meaning: digital zoom
  // was not used.
  if (P.EXIF_DigitalZoomRatio != -1) d.WriteSingleRational(S, 41988, P.EXIF_DigitalZoomRatio, Aborting);
  if (P.EXIF_Gamma != -1) d.WriteSingleRational(S, 42240, P.EXIF_Gamma, Aborting);
  const auto& iso = P.EXIF_ISOSpeedRatings;
  // A second speed makes the tag a pair: {100, 200} is stored as two shorts, {100, 0} as the
  // single short 100, and {0, 0} not at all.
  if (iso[1] != 0) {
    const uint16_t v[2] = {Low16(iso[0]), Low16(iso[1])};
    d.WriteMultiShort(S, 34855, v, Aborting);
  } else if (iso[0] != 0) {
    d.WriteSingleShort(34855, Low16(iso[0]));
  }
  // All that follows is tied to positions in the image, so a tag independent of geometry must be
  // added above this line.
  if (!geometry) return;
  const auto& area = P.EXIF_SubjectArea;
  // The last set element fixes the count, and the count tells readers the shape: two for a point,
  // three for a circle, four for a rectangle. {120, 80, 50, -1} gives 3; a lone first value gives
  // 0 and writes nothing.
  const size_t n = area[3] != -1 ? 4 : area[2] != -1 ? 3 : area[1] != -1 ? 2 : 0;
  if (n > 0) {
    uint16_t v[4];
    for (size_t i = 0; i < n; ++i) v[i] = Low16(area[i]);
    d.WriteMultiShort(S, 37396, std::span<const uint16_t>(v, n), Aborting);
  }
  // The tag holds a pair, so one coordinate without the other is not stored.
  if (P.EXIF_SubjectLocationX != -1 && P.EXIF_SubjectLocationY != -1) {
    const uint16_t v[2] = {Low16(P.EXIF_SubjectLocationX), Low16(P.EXIF_SubjectLocationY)};
    d.WriteMultiShort(S, 41492, v, Aborting);
  }
}

// Values and the interoperability directory go to the stream as they come, while d gathers the
// entries; WriteDirectory must be last, when all offsets are known. The result is the directory's
// offset, or 0 when there was nothing to write, and the caller adds a pointer only for a positive
// one.
int64_t WriteExifDirectory(TPgStream& S, const TIOParams& P, uint32_t Edits, bool& Aborting) {
  TPgTIFFIFDWriter d;
  WriteVersion(d, 36864, P.EXIF_ExifVersion);
  WriteVersion(d, 40960, P.EXIF_FlashPixVersion);
  for (const auto& t : kExifStrings) d.WriteString(S, t.Tag, P.*t.Field, Aborting);
  WriteExifNumbers(S, d, P, Edits, Aborting);
  WriteUserComment(S, d, P, Aborting);
  WriteMakerNote(S, d, P, Aborting);
  // The EXIF tags the record has no field for, as they were read (the
  // maker note among them when the record could not decode it).
  WriteKeptTags(S, d, P.TIFF_KeptTags.Exif, P.TIFF_KeptTags.LittleEndian, true, Edits, Aborting);
  if (!P.EXIF_InteropIndex.empty()) {
    // Written in full before the EXIF directory, so that its offset is final when the pointer is
    // added.
    const int64_t interop = WriteInteropDirectory(S, P, Aborting);
    if (interop > 0) d.WriteSingleLong(tifftag::InteropIFD, uint32_t(interop));
  }
  // A directory without entries is a fault to readers: none is written.
  if (d.Count() == 0) return 0;
  return d.WriteDirectory(S, 0, Aborting);
}

// ---- GPS --------------------------------------------------------------------

void WriteGpsRef(TPgStream& S, TPgTIFFIFDWriter& d, uint16_t Tag, const std::string& Ref,
                 std::initializer_list<double> Values, bool& Aborting) {
  // The reference letter governs its value: without it neither is written. The value's tag is the
  // one after the reference, so latitude uses 1 and 2, and the list's length gives the count of
  // rationals.
  if (Ref.empty()) return;
  d.WriteMiniString(Tag, Ref);
  const std::vector<double> v(Values);
  d.WriteMultiRational(S, uint16_t(Tag + 1), v, Aborting);
}

void WriteGpsVersion(TPgTIFFIFDWriter& d, const std::string& Version) {
  uint8_t b[4] = {0, 0, 0, 0};
  const char* p = Version.c_str();
  for (int i = 0; i < 4 && *p != '\0'; ++i) {
    char* end = nullptr;
    b[i] = uint8_t(std::strtol(p, &end, 10));
    // strtol leaves end at p when it finds no number. Parsing stops there, so "2.x" gives 2, 0, 0,
    // 0.
    if (end == p) break;
    p = *end == '.' ? end + 1 : end;
  }
  d.AddTag(0, tifftype::Byte, 4, LoadU32(b, kHostLittleEndian));
}

// The version is added unconditionally, so this directory has at least one entry and needs no test
// for being empty as the EXIF one does.
int64_t WriteGpsDirectory(TPgStream& S, const TIOParams& P, bool& Aborting) {
  TPgTIFFIFDWriter d;
  WriteGpsVersion(d, P.EXIF_GPSVersionID);
  WriteGpsRef(S, d, 1, P.EXIF_GPSLatitudeRef,
              {P.EXIF_GPSLatitudeDegrees, P.EXIF_GPSLatitudeMinutes, P.EXIF_GPSLatitudeSeconds}, Aborting);
  WriteGpsRef(S, d, 3, P.EXIF_GPSLongitudeRef,
              {P.EXIF_GPSLongitudeDegrees, P.EXIF_GPSLongitudeMinutes, P.EXIF_GPSLongitudeSeconds}, Aborting);
  if (!P.EXIF_GPSAltitudeRef.empty()) {
    // This reference is a number in a BYTE, unlike the letters of the others. The clamp keeps the
    // cast from wrapping, so "300" becomes 255 and not 44; text that is no number gives 0.
    d.WriteSingleByte(5, uint8_t(std::clamp(std::atoi(P.EXIF_GPSAltitudeRef.c_str()), 0, 255)));
    d.WriteSingleRational(S, 6, P.EXIF_GPSAltitude, Aborting);
  }
  // The time has no reference tag to govern it, so it is handed over whenever the GPS directory is
  // written.
  const double time[3] = {P.EXIF_GPSTimeStampHour, P.EXIF_GPSTimeStampMinute, P.EXIF_GPSTimeStampSecond};
  d.WriteMultiRational(S, 7, time, Aborting);
  d.WriteString(S, 8, P.EXIF_GPSSatellites, Aborting);
  d.WriteMiniString(9, P.EXIF_GPSStatus);
  d.WriteMiniString(10, P.EXIF_GPSMeasureMode);
  d.WriteSingleRational(S, 11, P.EXIF_GPSDOP, Aborting);
  WriteGpsRef(S, d, 12, P.EXIF_GPSSpeedRef, {P.EXIF_GPSSpeed}, Aborting);
  WriteGpsRef(S, d, 14, P.EXIF_GPSTrackRef, {P.EXIF_GPSTrack}, Aborting);
  WriteGpsRef(S, d, 16, P.EXIF_GPSImgDirectionRef, {P.EXIF_GPSImgDirection}, Aborting);
  d.WriteString(S, 18, P.EXIF_GPSMapDatum, Aborting);
  WriteGpsRef(S, d, 19, P.EXIF_GPSDestLatitudeRef,
              {P.EXIF_GPSDestLatitudeDegrees, P.EXIF_GPSDestLatitudeMinutes, P.EXIF_GPSDestLatitudeSeconds},
              Aborting);
  WriteGpsRef(S, d, 21, P.EXIF_GPSDestLongitudeRef,
              {P.EXIF_GPSDestLongitudeDegrees, P.EXIF_GPSDestLongitudeMinutes, P.EXIF_GPSDestLongitudeSeconds},
              Aborting);
  WriteGpsRef(S, d, 23, P.EXIF_GPSDestBearingRef, {P.EXIF_GPSDestBearing}, Aborting);
  WriteGpsRef(S, d, 25, P.EXIF_GPSDestDistanceRef, {P.EXIF_GPSDestDistance}, Aborting);
  d.WriteString(S, 29, P.EXIF_GPSDateStamp, Aborting);
  return d.WriteDirectory(S, 0, Aborting);
}

}  // namespace

// Adds entries to D and puts longer values into S, but leaves writing the directory itself to the
// caller.
void WritePageTexts(TPgStream& S, TPgTIFFIFDWriter& D, const TIOParams& P, bool& Aborting) {
  for (const auto& t : kPageStrings) D.WriteString(S, t.Tag, P.*t.Field, Aborting);
  // 0 is a rating of its own, so only negative values count as unset.
  if (P.EXIF_XPRating >= 0) D.WriteSingleShort(tifftag::Rating, Low16(P.EXIF_XPRating));
  // The order must follow the tag numbers, which run on from XPTitle: the loop adds the index to
  // that number, so index 2 has to be the author.
  const std::u16string* xp[] = {&P.EXIF_XPTitle, &P.EXIF_XPComment, &P.EXIF_XPAuthor, &P.EXIF_XPKeywords,
                                &P.EXIF_XPSubject};
  for (int i = 0; i < 5; ++i) D.WriteWideString(S, uint16_t(tifftag::XPTitle + i), *xp[i], Aborting);
  WriteRationalGroup(S, D, tifftag::WhitePoint, P.EXIF_WhitePoint, Aborting);
  WriteRationalGroup(S, D, tifftag::PrimaryChromaticities, P.EXIF_PrimaryChromaticities, Aborting);
  D.WriteString(S, tifftag::Copyright, P.EXIF_Copyright, Aborting);
}

// Fills the page's directory D without writing it. The EXIF and GPS sub-directories are completed
// in S during the call, so D must be written after it, when their pointers are in place.
void WriteExifTags(TPgStream& S, TPgTIFFIFDWriter& D, TIOParams& P, uint32_t Edits, bool& Aborting) {
  D.WriteString(S, tifftag::ImageDescription, P.EXIF_ImageDescription, Aborting);
  // A resolution of 0 stands for unset here, unlike the -1 used by most of the camera fields.
  if (P.EXIF_XResolution != 0) D.WriteSingleRational(S, tifftag::XResolution, P.EXIF_XResolution, Aborting);
  if (P.EXIF_YResolution != 0) D.WriteSingleRational(S, tifftag::YResolution, P.EXIF_YResolution, Aborting);
  // Orientation and resolution unit are added on every page, with values the helpers derive from
  // P.
  D.WriteSingleShort(tifftag::Orientation, uint16_t(StoredOrientation(P)));
  D.WriteSingleShort(tifftag::ResolutionUnit, ResolutionUnitOf(P));
  WritePageTexts(S, D, P, Aborting);
  if (P.EXIF_YCbCrPositioning > 0) D.WriteSingleShort(tifftag::YCbCrPositioning, Low16(P.EXIF_YCbCrPositioning));
  WriteRationalGroup(S, D, tifftag::YCbCrCoefficients, P.EXIF_YCbCrCoefficients, Aborting);
  WriteRationalGroup(S, D, tifftag::ReferenceBlackWhite, P.EXIF_ReferenceBlackWhite, Aborting);
  const int64_t exif = WriteExifDirectory(S, P, Edits, Aborting);
  if (exif > 0) D.WriteSingleLong(tifftag::ExifIFD, uint32_t(exif));
  // The version string switches the whole GPS set: with it empty, a position held in the other
  // fields is not written.
  if (!P.EXIF_GPSVersionID.empty()) {
    const int64_t gps = WriteGpsDirectory(S, P, Aborting);
    if (gps > 0) D.WriteSingleLong(tifftag::GPSIFD, uint32_t(gps));
  }
}

}  // namespace pg::tiffwrite
