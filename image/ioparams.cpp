/*
 * Manages the life of an image's parameter record: resetting it to the global defaults, copying
 * it, comparing two records and keeping values held under several names in step. Construction runs
 * SetDefaultParams, which sets the general values first because ResetFormatGroups and ResetEXIF
 * derive the per-format variants and the EXIF resolution from them. Assign copies the plain groups
 * by value and clones the objects behind owned pointers, so two records do not share a profile,
 * tag list or stream. Aliased values go through setters, while some code writes a field directly
 * to leave its aliases alone. The attachment is consulted on reset, for the size and for the
 * choice of resolution handling.
 */
#include "image/ioparams.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/rounding.h"
#include "base/settings.h"
#include "image/bitmap.h"

namespace pg {

namespace {


// The fold expands to one base-class assignment per named group, so each writes just that group's
// fields. A group left out of the list is skipped without a compile error, so a new group has to
// be added both in Assign and in SameValues.
template <class... Groups>
void CopyGroups(TIOParams& Dest, const TIOParams& Source) {
  ((static_cast<Groups&>(Dest) = static_cast<const Groups&>(Source)), ...);
}

// Clones the object instead of sharing it. An empty source also empties the destination, so
// nothing from the earlier contents survives a copy.
template <class T>
void CopyOptional(std::unique_ptr<T>& Dest, const std::unique_ptr<T>& Source) {
  if (Source)
    Dest = std::make_unique<T>(*Source);
  else
    Dest.reset();
}

constexpr size_t kMaxColorMapEntries = 65536;  // palette of a 16-bit image

}  // namespace

TIOParams::TIOParams() { SetDefaultParams(); }

TIOParams::TIOParams(TPgBitmap* AttachTo) : fAttachedBitmap(AttachTo) { SetDefaultParams(); }

// SetDefaultParams calls the owner's AttachedBitmap() during this construction, so the owner must
// already be able to answer when it creates its record.
TIOParams::TIOParams(TIOParamsOwner* AttachTo) : fAttachedOwner(AttachTo) { SetDefaultParams(); }

TIOParams::TIOParams(const TIOParams& Source) : TIOParams() { Assign(Source); }

TIOParams& TIOParams::operator=(const TIOParams& Source) {
  Assign(Source);
  return *this;
}

TIOParams::~TIOParams() = default;

// --- defaults ---

void TIOParams::SetDefaultParams() {
  const TIOParamDefaults& defs = PgGlobalSettings().IOParamDefaults;

  // General fields.
  Dict.Clear();
  FreeColorMap();
  // Assigning a fresh temporary restores the member initialisers of the whole group in one step;
  // the same idiom resets the other groups below.
  static_cast<TIOGeneralGroup&>(*this) = TIOGeneralGroup{};

  // Size from the attachment; the resolution is reset unless the record
  // belongs to a bitmap, which keeps its own (only repaired when unusable).
  try {
    // An owner takes precedence over a directly attached bitmap. It is asked again on each reset,
    // so the size follows whatever bitmap it has at that moment.
    TPgBitmap* bmp = fAttachedOwner ? fAttachedOwner->AttachedBitmap() : fAttachedBitmap;
    if (bmp) {
      fWidth = bmp->Width();
      fHeight = bmp->Height();
    }
  } catch (...) {
    // A bitmap that throws while being asked must not make the reset fail, so the record falls
    // back to an empty size, even if the width had already been read.
    fWidth = 0;
    fHeight = 0;
  }
  if (fAttachedOwner || !fAttachedBitmap)
    UpdateDpi(dpiResetToDefault);
  else
    UpdateDpi(dpiCheckValidity);

  SetImageIndex(0);
  SetImageCount(0);
  // The two switches have to be set before ResetFormatGroups, which overwrites the per-format
  // variants with group defaults and then refills them from fGetThumbnail and
  // fEnableAdjustOrientation.
  SetGetThumbnail(false);
  SetEnableAdjustOrientation(defs.EnableAdjustOrientation);
  // Written directly because ResetFormatGroups stores the integer quality in the format fields
  // itself. A default of 80 becomes 0.8 here and stays 80 there.
  fImageQuality = defs.JPEG_Quality / 100.0;

  ResetFormatGroups();
  ResetMetadata();
}

void TIOParams::ResetFormatGroups() {
  const TIOParamDefaults& defs = PgGlobalSettings().IOParamDefaults;
  // GIF, TIFF, JPEG, then the rest; the variants of the switches and
  // qualities follow the general values set before.
  static_cast<TIOGIFGroup&>(*this) = TIOGIFGroup{};
  static_cast<TIOTIFFGroup&>(*this) = TIOTIFFGroup{};
  TIFF_EnableAdjustOrientation = fEnableAdjustOrientation;
  TIFF_JPEGQuality = defs.JPEG_Quality;
  SetTIFF_Orientation(1);
  // The stream is a member of the record and not of the TIFF group, so resetting the group does
  // not release it.
  TIFF_PhotoshopImageSourceData.reset();

  static_cast<TIOJPEGGroup&>(*this) = TIOJPEGGroup{};
  JPEG_Quality = defs.JPEG_Quality;
  JPEG_DCTMethod = defs.JPEG_DCTMethod;
  JPEG_Scale = defs.JPEG_Scale;
  JPEG_EnableAdjustOrientation = fEnableAdjustOrientation;
  JPEG_GetExifThumbnail = fGetThumbnail;

  static_cast<TIOJ2000Group&>(*this) = TIOJ2000Group{};
  static_cast<TIOPCXGroup&>(*this) = TIOPCXGroup{};
  static_cast<TIOBMPGroup&>(*this) = TIOBMPGroup{};
  static_cast<TIOICOGroup&>(*this) = TIOICOGroup{};
  static_cast<TIOPNGGroup&>(*this) = TIOPNGGroup{};
  static_cast<TIODICOMGroup&>(*this) = TIODICOMGroup{};
  DICOM_JPEGQuality = defs.JPEG_Quality;
  DICOM_WindowCenterOffset = defs.DICOM_WindowCenterOffset;
  static_cast<TIOTGAGroup&>(*this) = TIOTGAGroup{};
  static_cast<TIOPXMGroup&>(*this) = TIOPXMGroup{};
  static_cast<TIOMediaGroup&>(*this) = TIOMediaGroup{};
  static_cast<TIOPSPDFGroup&>(*this) = TIOPSPDFGroup{};
  static_cast<TIORAWGroup&>(*this) = TIORAWGroup{};
  RAW_HalfSize = defs.RAW_HalfSize;
  RAW_AutoAdjustColors = defs.RAW_AutoAdjustColors;
  RAW_GetExifThumbnail = fGetThumbnail;
  static_cast<TIOBMPRAWGroup&>(*this) = TIOBMPRAWGroup{};
  static_cast<TIOLayerGroup&>(*this) = TIOLayerGroup{};
  PSD_LoadLayers = defs.PSD_LoadLayers;
  PSD_GetThumbnail = fGetThumbnail;
  static_cast<TIOOtherGroup&>(*this) = TIOOtherGroup{};
}

// Needs the resolution to be settled beforehand, because ResetEXIF copies fDpiX and fDpiY into the
// EXIF fields. Dict is not touched here; SetDefaultParams clears it separately.
void TIOParams::ResetMetadata() {
  IPTC_Info.Clear();
  ResetEXIF();
  PgAnnot.Clear();
  fImagingAnnot.reset();
  fInputICC.reset();
  fOutputICC.reset();
  fDefaultICC.reset();
  fDICOMTags.reset();
}

void TIOParams::ResetEXIF() {
  static_cast<TIOEXIFGroup&>(*this) = TIOEXIFGroup{};
  // The EXIF resolution mirrors the record's; the orientation is the EXIF
  // orientation, so it returns to "top left" with the rest of the group.
  EXIF_XResolution = fDpiX;
  EXIF_YResolution = fDpiY;
  SetEXIF_Orientation(1);
}

// --- copying ---

void TIOParams::Assign(const TIOParams& Source) {
  // Self-assignment has to stop here: CopyPhotoshopSourceData drops the destination stream before
  // it reads the source, which would then be the same, already released stream.
  if (&Source == this) return;

  static_cast<TIOGeneralGroup&>(*this) = Source;
  fWidth = Source.fWidth;
  fHeight = Source.fHeight;
  // Going through the setter applies the lower limit of 2 and also writes EXIF_XResolution. That
  // side effect is temporary, since the EXIF group copied further down brings the source's own
  // value.
  SetDpiX(Source.fDpiX);
  SetDpiY(Source.fDpiY);
  fColorMap = Source.fColorMap;
  // These three are copied without their setters. The per-format variants arrive with their
  // groups, so a JPEG_Quality of 60 beside an fImageQuality of 0.8 is carried over as it stands.
  fEnableAdjustOrientation = Source.fEnableAdjustOrientation;
  fGetThumbnail = Source.fGetThumbnail;
  fImageQuality = Source.fImageQuality;

  CopyGroups<TIOTIFFGroup, TIOGIFGroup, TIOJPEGGroup, TIOJ2000Group, TIOPCXGroup, TIOBMPGroup,
             TIOICOGroup, TIOPNGGroup, TIODICOMGroup, TIOTGAGroup, TIOPXMGroup, TIOMediaGroup,
             TIOPSPDFGroup, TIORAWGroup, TIOBMPRAWGroup, TIOLayerGroup, TIOOtherGroup>(*this, Source);

  // Orientation through its setter, then the EXIF group (which holds the EXIF
  // resolution set by the resolution setters above), then the plain value.
  SetTIFF_Orientation(Source.fTIFF_Orientation);
  static_cast<TIOEXIFGroup&>(*this) = Source;
  fEXIF_Orientation = Source.fEXIF_Orientation;
  fTIFF_Orientation = Source.fTIFF_Orientation;

  CopyOwnedObjects(Source);

  // Last, so that every alias (and the media frame counts) agrees.
  SetImageIndex(Source.fImageIndex);
  // Besides the count aliases, this replaces the AVI and media frame counts that were just copied
  // with TIOMediaGroup by the source's image count.
  SetImageCount(Source.fImageCount);
}

namespace {

template <class... Groups>
bool SameGroups(const TIOParams& A, const TIOParams& B) {
  return ((static_cast<const Groups&>(A) == static_cast<const Groups&>(B)) && ...);
}

// Two nulls are equal, and a null differs from any object, even an empty one. Calling a creating
// getter such as InputICCProfile() on one of two equal records therefore makes them unequal.
template <class T>
bool SameOptional(const T* A, const T* B) {
  return A == nullptr || B == nullptr ? A == B : *A == *B;
}

// Compares two streams' whole contents; both keep their positions.
bool SameStreamContent(TPgStream* A, TPgStream* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (A->Size() != B->Size()) return false;
  const int64_t pa = A->Position(), pb = B->Position();
  // A failed seek counts as a difference, and so does a failed read in the loop. Two streams of
  // size 0 skip the loop and compare equal.
  bool same = A->Seek(0) == 0 && B->Seek(0) == 0;
  std::vector<uint8_t> ba(65536), bb(65536);
  // Reads in blocks of at most 65536 bytes, so memory use does not grow with the stream. A stream
  // of 150000 bytes takes blocks of 65536, 65536 and 18928, and the loop ends at the first block
  // that differs.
  for (int64_t left = A->Size(); same && left > 0;) {
    int64_t n = std::min<int64_t>(left, int64_t(ba.size()));
    same = A->ReadExact(ba.data(), n) && B->ReadExact(bb.data(), n) && std::equal(ba.begin(), ba.begin() + n, bb.begin());
    left -= n;
  }
  A->Seek(pa);
  B->Seek(pb);
  return same;
}

}  // namespace

bool TIOParams::SameValues(const TIOParams& Other) const {
  // Works on copies of the group so that the file name can be blanked on both sides while the
  // group's own comparison still covers its other fields.
  TIOGeneralGroup ga = *this, gb = Other;
  ga.Filename.clear();
  gb.Filename.clear();
  if (!(ga == gb)) return false;
  // The media frame counts follow the image count.
  TIOMediaGroup ma = *this, mb = Other;
  ma.AVI_FrameCount = ma.MediaFile_FrameCount = mb.AVI_FrameCount = mb.MediaFile_FrameCount = 0;
  if (!(ma == mb)) return false;
  if (!SameGroups<TIOTIFFGroup, TIOGIFGroup, TIOJPEGGroup, TIOJ2000Group, TIOPCXGroup, TIOBMPGroup, TIOICOGroup,
                  TIOPNGGroup, TIODICOMGroup, TIOTGAGroup, TIOPXMGroup, TIOEXIFGroup, TIOPSPDFGroup, TIORAWGroup,
                  TIOBMPRAWGroup, TIOLayerGroup, TIOOtherGroup>(*this, Other))
    return false;
  if (fWidth != Other.fWidth || fHeight != Other.fHeight || fDpiX != Other.fDpiX || fDpiY != Other.fDpiY ||
      fEnableAdjustOrientation != Other.fEnableAdjustOrientation || fGetThumbnail != Other.fGetThumbnail ||
      fImageQuality != Other.fImageQuality || fTIFF_Orientation != Other.fTIFF_Orientation ||
      fEXIF_Orientation != Other.fEXIF_Orientation || fColorMap != Other.fColorMap)
    return false;
  // The stream comparison stands last because it may read both streams in full; the && chain skips
  // it as soon as anything earlier differs.
  return Dict == Other.Dict && IPTC_Info == Other.IPTC_Info && PgAnnot == Other.PgAnnot &&
         SameOptional(fImagingAnnot.get(), Other.fImagingAnnot.get()) &&
         SameOptional(fInputICC.get(), Other.fInputICC.get()) &&
         SameOptional(fOutputICC.get(), Other.fOutputICC.get()) &&
         SameOptional(fDefaultICC.get(), Other.fDefaultICC.get()) &&
         SameOptional(fDICOMTags.get(), Other.fDICOMTags.get()) &&
         SameStreamContent(TIFF_PhotoshopImageSourceData.get(), Other.TIFF_PhotoshopImageSourceData.get());
}

void TIOParams::CopyOwnedObjects(const TIOParams& Source) {
  Dict = Source.Dict;
  IPTC_Info = Source.IPTC_Info;
  PgAnnot = Source.PgAnnot;
  CopyOptional(fImagingAnnot, Source.fImagingAnnot);
  CopyOptional(fInputICC, Source.fInputICC);
  CopyOptional(fOutputICC, Source.fOutputICC);
  CopyOptional(fDefaultICC, Source.fDefaultICC);
  CopyOptional(fDICOMTags, Source.fDICOMTags);
  CopyPhotoshopSourceData(Source);
}

void TIOParams::CopyPhotoshopSourceData(const TIOParams& Source) {
  // The old stream goes first, so the field ends up null when the source has none or when both
  // ways of copying fail. No error is reported in that case.
  TIFF_PhotoshopImageSourceData.reset();
  TPgStream* src = Source.TIFF_PhotoshopImageSourceData.get();
  if (!src) return;

  // A memory stream exposes its bytes, so they are copied directly without moving the source's
  // position.
  if (auto* mem = dynamic_cast<TPgMemoryStream*>(src)) {
    auto copy = std::make_unique<TPgMemoryStream>();
    copy->Bytes().assign(mem->Data(), mem->Data() + mem->Size());
    TIFF_PhotoshopImageSourceData = std::move(copy);
    return;
  }

  // Any other stream is copied whole into a temporary file, or into memory
  // when no temporary file can take it. The source keeps its position.
  const int64_t size = src->Size();
  const int64_t pos = src->Position();
  // Returns the filled stream rewound to its start, or null on any failure. A short copy, for
  // instance on a full disk, is a failure too, and the partial stream is destroyed with dst.
  auto copyInto = [&](std::unique_ptr<TPgStream> dst) -> std::unique_ptr<TPgStream> {
    if (!dst || src->Seek(0) != 0) return nullptr;
    const int64_t done = CopyStream(*src, *dst);
    if (done != size || dst->Seek(0) != 0) return nullptr;
    return dst;
  };
  std::unique_ptr<TPgStream> copy = copyInto(CreateTempFileStream("PGPS"));
  // The second attempt can reuse the lambda because it seeks the source back to 0 itself, wherever
  // the first attempt stopped.
  if (!copy) copy = copyInto(std::make_unique<TPgMemoryStream>());
  src->Seek(pos);
  TIFF_PhotoshopImageSourceData = std::move(copy);
}

void TIOParams::AssignCompressionInfo(const TIOParams& Source, bool IncludePDFInfo) {
  const TIOParams& s = Source;
  BitsPerSample = s.BitsPerSample;
  SamplesPerPixel = s.SamplesPerPixel;
  TIFF_Compression = s.TIFF_Compression;
  TIFF_PhotometInterpret = s.TIFF_PhotometInterpret;
  TIFF_PlanarConf = s.TIFF_PlanarConf;
  // Uses the setter, so the EXIF orientation changes along with the TIFF one although the rest of
  // the EXIF group stays.
  SetTIFF_Orientation(s.fTIFF_Orientation);
  TIFF_EnableAdjustOrientation = s.TIFF_EnableAdjustOrientation;
  TIFF_JPEGQuality = s.TIFF_JPEGQuality;
  TIFF_JPEGColorSpace = s.TIFF_JPEGColorSpace;
  TIFF_FillOrder = s.TIFF_FillOrder;
  TIFF_ZIPCompression = s.TIFF_ZIPCompression;
  TIFF_ZSTDLevel = s.TIFF_ZSTDLevel;
  TIFF_StripCount = s.TIFF_StripCount;
  TIFF_Predictor = s.TIFF_Predictor;
  TIFF_Normalize32fImages = s.TIFF_Normalize32fImages;
  GIF_Interlaced = s.GIF_Interlaced;
  JPEG_ColorSpace = s.JPEG_ColorSpace;
  JPEG_Quality = s.JPEG_Quality;
  JPEG_DCTMethod = s.JPEG_DCTMethod;
  JPEG_CromaSubsampling = s.JPEG_CromaSubsampling;
  JPEG_OptimalHuffman = s.JPEG_OptimalHuffman;
  JPEG_Smooth = s.JPEG_Smooth;
  JPEG_Progressive = s.JPEG_Progressive;
  J2000_ColorSpace = s.J2000_ColorSpace;
  J2000_Rate = s.J2000_Rate;
  J2000_ScalableBy = s.J2000_ScalableBy;
  J2000_SubSamplingH = s.J2000_SubSamplingH;
  J2000_SubSamplingV = s.J2000_SubSamplingV;
  J2000_Reduce = s.J2000_Reduce;
  J2000_Quality = s.J2000_Quality;
  PCX_Compression = s.PCX_Compression;
  BMP_Version = s.BMP_Version;
  BMP_Compression = s.BMP_Compression;
  BMP_HandleTransparency = s.BMP_HandleTransparency;
  ICO_Format = s.ICO_Format;
  PNG_Interlaced = s.PNG_Interlaced;
  PNG_Filter = s.PNG_Filter;
  PNG_Compression = s.PNG_Compression;
  TGA_Compressed = s.TGA_Compressed;
  TGA_GrayLevel = s.TGA_GrayLevel;
  PS_Compression = s.PS_Compression;
  PDF_Compression = s.PDF_Compression;
  // Page size, margin and image options describe the PDF page more than the compression, so they
  // are copied on request only.
  if (IncludePDFInfo) {
    PDF_ImageOptions = s.PDF_ImageOptions;
    PDF_PaperWidth = s.PDF_PaperWidth;
    PDF_PageMargin = s.PDF_PageMargin;
    PDF_PaperHeight = s.PDF_PaperHeight;
  }
  DICOM_Range = s.DICOM_Range;
  DICOM_Compression = s.DICOM_Compression;
  DICOM_JPEGQuality = s.DICOM_JPEGQuality;
  DICOM_J2000Rate = s.DICOM_J2000Rate;
  PGN_Compression = s.PGN_Compression;
  SVG_ImageCompression = s.SVG_ImageCompression;
  PSD_LargeDocumentFormat = s.PSD_LargeDocumentFormat;
  // A plain copy: the three qualities above keep the source's values.
  fImageQuality = s.fImageQuality;
  Lossless = s.Lossless;
}

// --- bit depth ---

void TIOParams::UpdateBitDepth(TPgPixelFormat PixelFormat, TIOFileType OutputFileType) {
  // Bits counts one sample, not the whole pixel: pg24RGB is 8 bits times 3 samples, and pg32RGB is
  // 8 times 4. The table rows must stay in the order of the TPgPixelFormat values, since the
  // format is used as the index.
  struct Row {
    int Bits, Samples;
    TIOTIFFPhotometInterpret Photometric;
    TIOJPEGColorspace JPEG;
    TIOJ2000ColorSpace J2000;
  };
  using J2 = TIOJ2000ColorSpace;
  // Indexed by the pixel format's ordinal; the pgNull row is never used.
  static constexpr Row kRows[kPixelFormatCount] = {
      {0, 0, ioTIFF_RGB, ioJPEG_YCbCr, J2::RGB},              // pgNull
      {1, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},   // pg1g
      {8, 1, ioTIFF_RGBPALETTE, ioJPEG_YCbCr, J2::RGB},       // pg8p
      {8, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},   // pg8g
      {16, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},  // pg16g
      {8, 3, ioTIFF_RGB, ioJPEG_YCbCr, J2::RGB},              // pg24RGB
      {32, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},  // pg32f
      {8, 4, ioTIFF_CMYK, ioJPEG_CMYK, J2::RGB},              // pgCMYK
      {16, 3, ioTIFF_RGB, ioJPEG_YCbCr, J2::RGB},             // pg48RGB
      {8, 3, ioTIFF_CIELAB, ioJPEG_YCbCr, J2::RGB},           // pgCIELab
      {8, 4, ioTIFF_RGB, ioJPEG_YCbCr, J2::RGB},              // pg32RGB
  };
  // pgNull and values outside the table keep the current layout. The lines after this block still
  // run, so the TIFF JPEG colour space and the GIF and PCX limits are applied to that layout.
  if (PixelFormat > pgNull && PixelFormat < kPixelFormatCount) {
    const Row& r = kRows[PixelFormat];
    BitsPerSample = r.Bits;
    SamplesPerPixel = r.Samples;
    TIFF_PhotometInterpret = r.Photometric;
    JPEG_ColorSpace = r.JPEG;
    J2000_ColorSpace = r.J2000;
    // Only switched on here. A later call with another format does not switch it off again.
    if (PixelFormat == pg32RGB) BMP_HandleTransparency = true;
  }
  TIFF_JPEGColorSpace = JPEG_ColorSpace;
  // Only the two counts are limited; the photometric and colour-space fields keep the table's
  // values. For GIF, pg48RGB goes from 16 bits and 3 samples to 8 and 3; pgCMYK goes from 8 and 4
  // to 8 and 3.
  if (OutputFileType == ioGIF || OutputFileType == ioPCX) {
    if (BitsPerSample > 8) BitsPerSample = 8;
    if (SamplesPerPixel > 3) SamplesPerPixel = 3;
  }
}

// --- palette ---

bool TIOParams::InitColorMap(int Count, const TRGB* Source) {
  // Emptied before the check, so a rejected Count leaves no palette. Source must not point into
  // this record's own palette. A Count of 0 succeeds, and ColorMap() then returns null.
  fColorMap.clear();
  // The sign is tested before the cast, because a negative Count would turn into a huge size_t.
  if (Count < 0 || size_t(Count) > kMaxColorMapEntries) return false;
  if (Source)
    fColorMap.assign(Source, Source + Count);
  else
    fColorMap.assign(size_t(Count), TRGB{0, 0, 0});
  return true;
}

void TIOParams::FreeColorMap() {
  // clear() alone keeps the allocated memory; shrink_to_fit asks the vector to give it back.
  fColorMap.clear();
  fColorMap.shrink_to_fit();
}

// --- resolution ---

void TIOParams::UpdateDpi(double XRes, double YRes) {
  const TPgGlobalSettings& g = PgGlobalSettings();
  // Zero counts as a new value: it is stored as 0 and then replaced by the default, which is how a
  // reset works. So 72.5 becomes 72, 1.4 rounds to 1 and ends as the default, and -1 leaves the
  // stored value alone.
  const bool newX = XRes > -1;  // false for NaN as well
  const bool newY = YRes > -1;
  if (newX) fDpiX = PgRoundHalfEven(XRes);
  if (newY) fDpiY = PgRoundHalfEven(YRes);
  if (fDpiX < 2) fDpiX = g.DefaultDpiX;
  if (fDpiY < 2) fDpiY = g.DefaultDpiY;
  // Written as a negated comparison so that a NaN in the EXIF field is replaced as well as zero or
  // a negative number. A valid EXIF value survives when no new resolution is given.
  if (newX || !(EXIF_XResolution > 0)) EXIF_XResolution = fDpiX;
  if (newY || !(EXIF_YResolution > 0)) EXIF_YResolution = fDpiY;
}

void TIOParams::UpdateDpi(TPgDpiAction Action) {
  if (Action == dpiResetToDefault)
    UpdateDpi(0.0, 0.0);
  else
    UpdateDpi(-1.0, -1.0);
}

// --- setters kept in step ---

void TIOParams::SetWidth(int Value) {
  fWidth = Value;
  LoadToWidth = Value;
}

void TIOParams::SetHeight(int Value) {
  fHeight = Value;
  LoadToHeight = Value;
}

void TIOParams::SetImageIndex(int Value) {
  fImageIndex = fTIFF_ImageIndex = fGIF_ImageIndex = fICO_ImageIndex = fCUR_ImageIndex = Value;
}

void TIOParams::SetImageCount(int Value) {
  fImageCount = fTIFF_ImageCount = fGIF_ImageCount = Value;
  AVI_FrameCount = MediaFile_FrameCount = Value;
}

// The link runs one way: setting the TIFF or JPEG field on its own does not change the general
// switch. The thumbnail switch and the quality below behave the same way.
void TIOParams::SetEnableAdjustOrientation(bool Value) {
  fEnableAdjustOrientation = TIFF_EnableAdjustOrientation = JPEG_EnableAdjustOrientation = Value;
}

void TIOParams::SetGetThumbnail(bool Value) {
  fGetThumbnail = JPEG_GetExifThumbnail = RAW_GetExifThumbnail = PSD_GetThumbnail = Value;
}

void TIOParams::SetImageQuality(double Value) {
  fImageQuality = Value;
  // fImageQuality keeps the unrounded value while the formats get whole numbers: 0.625 gives 62.5,
  // which rounds to 62. The range is not limited, so 1.5 would give 150.
  const int q = PgRoundHalfEven(Value * 100.0);
  JPEG_Quality = DICOM_JPEGQuality = TIFF_JPEGQuality = q;
}

void TIOParams::SetTIFF_Orientation(int Value) { fTIFF_Orientation = fEXIF_Orientation = Value; }

void TIOParams::SetEXIF_Orientation(int Value) { fEXIF_Orientation = fTIFF_Orientation = Value; }

// --- sub-objects created on first use ---

TPgAnnotations& TIOParams::ImagingAnnot() {
  if (!fImagingAnnot) fImagingAnnot = std::make_unique<TPgAnnotations>();
  return *fImagingAnnot;
}

// Calling this getter just to look creates an empty profile. Code that only wants to know whether
// one exists uses InputICCProfileOpt(), which returns null instead; the other getters here have
// matching Opt forms.
TPgICC& TIOParams::InputICCProfile() {
  if (!fInputICC) fInputICC = std::make_unique<TPgICC>();
  return *fInputICC;
}

TPgICC& TIOParams::OutputICCProfile() {
  if (!fOutputICC) fOutputICC = std::make_unique<TPgICC>();
  return *fOutputICC;
}

TPgICC& TIOParams::DefaultICCProfile() {
  if (!fDefaultICC) fDefaultICC = std::make_unique<TPgICC>();
  return *fDefaultICC;
}

TPgDICOMTags& TIOParams::DICOM_Tags() {
  if (!fDICOMTags) fDICOMTags = std::make_unique<TPgDICOMTags>();
  return *fDICOMTags;
}

}  // namespace pg
