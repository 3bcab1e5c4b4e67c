// Metadata of the parameter record: clearing by kind, reporting what is
// present, and the GPS coordinate normalisation readers apply.
#include <cmath>

#include "image/ioparams.h"

namespace pg {

namespace {

// Takes pointers so that building the list copies no strings. Each pointer is dereferenced
// unchecked, so callers pass addresses of existing members. The scan stops at the first non-empty
// text.
bool AnyText(std::initializer_list<const std::string*> Texts) {
  for (const std::string* t : Texts)
    if (!t->empty()) return true;
  return false;
}

// Looks at the lists' sizes, not their strings: a list holding one empty string still counts as
// present.
bool AnyList(std::initializer_list<const std::vector<std::string>*> Lists) {
  for (const std::vector<std::string>* l : Lists)
    if (!l->empty()) return true;
  return false;
}

// Swaps the hemisphere letter when a coordinate's sign is folded into it. An empty reference is
// read as the positive side and so becomes Negative. Text that matches neither letter is left
// alone.
void FlipReference(std::string& Ref, char Positive, char Negative) {
  if (Ref == std::string(1, Positive))
    Ref = std::string(1, Negative);
  else if (Ref == std::string(1, Negative))
    Ref = std::string(1, Positive);
  else if (Ref.empty())
    Ref = std::string(1, Negative);
}

/// Fractions of degrees move into minutes and fractions of minutes into
/// seconds; 60 seconds carry into a minute and 60 minutes into a degree.
/// Done step by step rather than through a decimal total so that values
/// already in whole units stay bit-exact.
void NormalizeCoordinate(double& Deg, double& Min, double& Sec, std::string& Ref, char Positive,
                         char Negative) {
  // NaN or infinity in one part leaves the whole coordinate, reference included, untouched, as
  // floor and the carries would spread it to the other parts.
  if (!std::isfinite(Deg) || !std::isfinite(Min) || !std::isfinite(Sec)) return;
  // This has to run before fabs drops the sign. With 'N' and 'S', -33.75 degrees and "N" become 33
  // degrees, 45 minutes and "S".
  if (Deg < 0) FlipReference(Ref, Positive, Negative);
  Deg = std::fabs(Deg);
  Min = std::fabs(Min);
  Sec = std::fabs(Sec);
  const double wholeDeg = std::floor(Deg);
  // The fraction is added to the minutes already there, so 12.5 degrees with 10 minutes gives 12
  // degrees 40 minutes.
  Min += (Deg - wholeDeg) * 60.0;
  Deg = wholeDeg;
  const double wholeMin = std::floor(Min);
  Sec += (Min - wholeMin) * 60.0;
  Min = wholeMin;
  // Seconds carry before minutes because this carry can itself push the minutes to 60. For 10
  // degrees, 59.5 minutes, 45 seconds, the half minute makes 75 seconds; one minute carries,
  // leaving 15, and the resulting 60 minutes carry to give 11 degrees, 0 minutes, 15 seconds.
  if (Sec >= 60.0) {
    const double carry = std::floor(Sec / 60.0);
    Sec -= carry * 60.0;
    Min += carry;
  }
  if (Min >= 60.0) {
    const double carry = std::floor(Min / 60.0);
    Min -= carry * 60.0;
    Deg += carry;
  }
}

}  // namespace

void TIOParams::ResetInfo(TPgMetaInfoItems Items) {
  // An empty set means every kind, so a caller cannot pass it to ask for nothing to be cleared.
  if (Items.Empty()) Items = TPgMetaInfoItems::All();
  if (Items.Contains(pgrIPTC)) IPTC_Info.Clear();
  // Annotations live in two holders, and ContainsInfo reports the kind if either has data, so both
  // are emptied.
  if (Items.Contains(pgrAnnotations)) {
    fImagingAnnot.reset();
    PgAnnot.Clear();
  }
  if (Items.Contains(pgrJPEGMarkers)) {
    // APP2 markers carry the colour profile; they go only with the profile.
    if (Items.Contains(pgrICC))
      JPEG_MarkerList.Clear();
    else
      JPEG_MarkerList.ClearExcept(kJPEGMarkerAPP2);
  }
  if (Items.Contains(pgrEXIF)) ResetEXIF();
  if (Items.Contains(pgrDicomTags)) {
    fDICOMTags.reset();
    // Slope 1 with intercept 0 is the identity rescale, so these values go back to neutral along
    // with the tags they accompany.
    DICOM_RescaleSlope = 1.0;
    DICOM_RescaleIntercept = 0;
    DICOM_WindowCenter = 0;
    DICOM_WindowWidth = 0;
  }
  if (Items.Contains(pgrOtherTextMeta)) ResetOtherText();
  if (Items.Contains(pgrXMP)) XMP_Info.clear();
  if (Items.Contains(pgrICC)) fInputICC.reset();
  if (Items.Contains(pgrOtherResources)) {
    TIFF_PhotoshopImageResources.clear();
    TIFF_PhotoshopImageSourceData.reset();
  }
}

// Clears the text fields of every format, whatever FileType is, so nothing is left over if the
// record is later used for another format.
void TIOParams::ResetOtherText() {
  GIF_Comments.clear();
  PNG_TextKeys.clear();
  PNG_TextValues.clear();
  PNG_Chunks.clear();
  TIFF_DocumentName.clear();
  TIFF_ImageDescription.clear();
  TIFF_PageName.clear();
  TGA_Descriptor.clear();
  TGA_Author.clear();
  TGA_Date.clear();
  TGA_ImageName.clear();
  PXM_Comments.clear();
  PGN_Description.clear();
  PS_Title.clear();
  PDF_Title.clear();
  PDF_Author.clear();
  PDF_Subject.clear();
  PDF_Keywords.clear();
  PDF_Creator.clear();
  PDF_Producer.clear();
  RAW_Camera.clear();
  WIC_CodecInfo.Clear();
}

bool TIOParams::HasOtherText() const {
  // For a PDF record only the PDF fields decide; text left in another format's fields is not
  // reported.
  if (FileType == ioPDF)
    return AnyText({&PDF_Title, &PDF_Author, &PDF_Subject, &PDF_Keywords, &PDF_Creator, &PDF_Producer});
  return AnyList({&GIF_Comments, &PNG_TextKeys, &PNG_TextValues, &PNG_Chunks, &PXM_Comments}) ||
         AnyText({&TIFF_DocumentName, &TIFF_ImageDescription, &TIFF_PageName, &TGA_Descriptor,
                  &TGA_Author, &TGA_Date, &TGA_ImageName, &PGN_Description});
}

// Builds the set from the current state of the holders on each call, using the same kinds that
// ResetInfo accepts. Optional holders are tested for existence before use, since ResetInfo
// releases them.
TPgMetaInfoItems TIOParams::ContainsInfo() const {
  TPgMetaInfoItems r;
  if ((fImagingAnnot && !fImagingAnnot->IsEmpty()) || !PgAnnot.IsEmpty()) r.Include(pgrAnnotations);
  // A DICOM list always starts with its meta header entry.
  if (fDICOMTags && fDICOMTags->Count() >= 2) r.Include(pgrDicomTags);
  if (EXIF_HasEXIFData) r.Include(pgrEXIF);
  if (fInputICC && !fInputICC->IsEmpty()) r.Include(pgrICC);
  if (!IPTC_Info.IsEmpty()) r.Include(pgrIPTC);
  const int markers = JPEG_MarkerList.Count();
  // A lone APP2 marker is not reported here, while a lone APP1 is. The count test comes first
  // because MarkerType(0) throws on an empty list.
  if (markers > 1 || (markers == 1 && JPEG_MarkerList.MarkerType(0) != kJPEGMarkerAPP2))
    r.Include(pgrJPEGMarkers);
  if (!XMP_Info.empty()) r.Include(pgrXMP);
  if (!TIFF_PhotoshopImageResources.empty() ||
      (TIFF_PhotoshopImageSourceData && TIFF_PhotoshopImageSourceData->Size() > 0))
    r.Include(pgrOtherResources);
  if (HasOtherText()) r.Include(pgrOtherTextMeta);
  return r;
}

// Works in place on the four coordinates, each with its own positive and negative letters. A
// coordinate that is already normal, such as 48 degrees, 51 minutes, 30 seconds, passes through
// unchanged.
void TIOParams::AdjustGPSCoordinates() {
  NormalizeCoordinate(EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds,
                      EXIF_GPSLatitudeRef, 'N', 'S');
  NormalizeCoordinate(EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds,
                      EXIF_GPSLongitudeRef, 'E', 'W');
  NormalizeCoordinate(EXIF_GPSDestLatitudeDegrees, EXIF_GPSDestLatitudeMinutes,
                      EXIF_GPSDestLatitudeSeconds, EXIF_GPSDestLatitudeRef, 'N', 'S');
  NormalizeCoordinate(EXIF_GPSDestLongitudeDegrees, EXIF_GPSDestLongitudeMinutes,
                      EXIF_GPSDestLongitudeSeconds, EXIF_GPSDestLongitudeRef, 'E', 'W');
}

}  // namespace pg
