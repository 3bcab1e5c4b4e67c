// TIOParams: the per-image record of input/output parameters. Readers fill
// it with what they found in a file; writers take from it how to store an
// image and adjust it to what they stored. One record per frame of a
// document and one per single-image input/output component.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/stream.h"
#include "image/ioparams_enums.h"
#include "image/ioparams_groups.h"
#include "image/ioparams_meta.h"
#include "image/pgtypes.h"

namespace pg {

class TPgBitmap;

/// What a record can be attached to besides a bitmap: the single-image
/// input/output component implements it. The record asks it for the
/// component's current bitmap when it resets its defaults.
class TIOParamsOwner {
 public:
  virtual ~TIOParamsOwner() = default;
  /// The owner's bitmap, or nullptr when it has none.
  virtual TPgBitmap* AttachedBitmap() const = 0;
};

/// The plain-value field groups are inherited (ioparams_groups.h); fields with
/// aliases or side effects are reached through the accessors below.
class TIOParams : public TIOGeneralGroup,
                  public TIOTIFFGroup,
                  public TIOGIFGroup,
                  public TIOJPEGGroup,
                  public TIOJ2000Group,
                  public TIOPCXGroup,
                  public TIOBMPGroup,
                  public TIOICOGroup,
                  public TIOPNGGroup,
                  public TIODICOMGroup,
                  public TIOTGAGroup,
                  public TIOPXMGroup,
                  public TIOEXIFGroup,
                  public TIOMediaGroup,
                  public TIOPSPDFGroup,
                  public TIORAWGroup,
                  public TIOBMPRAWGroup,
                  public TIOLayerGroup,
                  public TIOOtherGroup {
 public:
  /// Not attached to anything.
  TIOParams();
  /// Attached to a bitmap (not owned): the size follows it on reset and the
  /// resolution is kept.
  explicit TIOParams(TPgBitmap* AttachTo);
  /// Attached to an input/output component (not owned).
  explicit TIOParams(TIOParamsOwner* AttachTo);
  /// A deep copy without attachment (Assign).
  TIOParams(const TIOParams& Source);
  /// Assign; the attachment stays.
  TIOParams& operator=(const TIOParams& Source);
  ~TIOParams();

  TPgBitmap* AttachedBitmap() const { return fAttachedBitmap; }
  TIOParamsOwner* AttachedOwner() const { return fAttachedOwner; }

  /// Returns every field to its default; the attachment stays, and a record
  /// attached to a bitmap keeps its resolution.
  void SetDefaultParams();
  /// Deep copy of every field of every group; the attachment is not copied.
  void Assign(const TIOParams& Source);
  /// True when every field and owned object holds the same value in both
  /// records, apart from the attachment, the file name, the image index and
  /// the image count (which say where a record came from, not what it holds).
  bool SameValues(const TIOParams& Other) const;
  /// Copies only the storage choices (compression, sample layout, quality);
  /// size, resolution, palette, texts and metadata stay.
  void AssignCompressionInfo(const TIOParams& Source, bool IncludePDFInfo = false);
  /// Sample layout, photometric and colour-space fields for a pixel format;
  /// for GIF and PCX output at most 8 bits and 3 samples.
  void UpdateBitDepth(TPgPixelFormat PixelFormat, TIOFileType OutputFileType);

  // --- palette ---
  /// Replaces the palette by Count entries copied from Source, or zeroed when
  /// Source is null. Count outside 0..65536 frees the palette and gives false.
  bool InitColorMap(int Count, const TRGB* Source = nullptr);
  void FreeColorMap();
  TRGB* ColorMap() { return fColorMap.empty() ? nullptr : fColorMap.data(); }
  const TRGB* ColorMap() const { return fColorMap.empty() ? nullptr : fColorMap.data(); }
  int ColorMapCount() const { return int(fColorMap.size()); }

  // --- resolution ---
  /// Values above -1 are rounded (half to even) and stored; -1 leaves a value.
  /// Afterwards a resolution below 2 becomes the global default. The EXIF
  /// resolution follows a new value, or the resolution when not positive.
  void UpdateDpi(double XRes, double YRes);
  /// dpiResetToDefault: UpdateDpi(0, 0); dpiCheckValidity: UpdateDpi(-1, -1).
  void UpdateDpi(TPgDpiAction Action);
  int DpiX() const { return fDpiX; }
  int DpiY() const { return fDpiY; }
  void SetDpiX(int Value) { UpdateDpi(Value, -1); }
  void SetDpiY(int Value) { UpdateDpi(-1, Value); }
  int Dpi() const { return fDpiX; }
  void SetDpi(int Value) { UpdateDpi(Value, Value); }

  // --- size ---
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  /// Also sets LoadToWidth.
  void SetWidth(int Value);
  /// Also sets LoadToHeight.
  void SetHeight(int Value);
  int JPEG_OriginalWidth() const { return OriginalWidth; }
  int JPEG_OriginalHeight() const { return OriginalHeight; }
  void SetJPEG_OriginalWidth(int Value) { OriginalWidth = Value; }
  void SetJPEG_OriginalHeight(int Value) { OriginalHeight = Value; }

  // --- image index: one value under five names ---
  int ImageIndex() const { return fImageIndex; }
  int TIFF_ImageIndex() const { return fTIFF_ImageIndex; }
  int GIF_ImageIndex() const { return fGIF_ImageIndex; }
  int ICO_ImageIndex() const { return fICO_ImageIndex; }
  int CUR_ImageIndex() const { return fCUR_ImageIndex; }
  void SetImageIndex(int Value);
  void SetTIFF_ImageIndex(int Value) { SetImageIndex(Value); }
  void SetGIF_ImageIndex(int Value) { SetImageIndex(Value); }
  void SetICO_ImageIndex(int Value) { SetImageIndex(Value); }
  void SetCUR_ImageIndex(int Value) { SetImageIndex(Value); }

  // --- image count: also the video and media frame counts ---
  int ImageCount() const { return fImageCount; }
  int TIFF_ImageCount() const { return fTIFF_ImageCount; }
  int GIF_ImageCount() const { return fGIF_ImageCount; }
  void SetImageCount(int Value);
  void SetTIFF_ImageCount(int Value) { SetImageCount(Value); }
  void SetGIF_ImageCount(int Value) { SetImageCount(Value); }

  // --- switches with per-format variants ---
  bool EnableAdjustOrientation() const { return fEnableAdjustOrientation; }
  /// Also sets TIFF_EnableAdjustOrientation and JPEG_EnableAdjustOrientation.
  void SetEnableAdjustOrientation(bool Value);
  bool GetThumbnail() const { return fGetThumbnail; }
  /// Also sets JPEG_GetExifThumbnail, RAW_GetExifThumbnail, PSD_GetThumbnail.
  void SetGetThumbnail(bool Value);

  /// Quality of lossy writers, 0..1.
  double ImageQuality() const { return fImageQuality; }
  /// Also sets JPEG_Quality, DICOM_JPEGQuality and TIFF_JPEGQuality to the
  /// value times 100, rounded half to even.
  void SetImageQuality(double Value);

  // --- orientation: TIFF_Orientation and EXIF_Orientation are one value ---
  int TIFF_Orientation() const { return fTIFF_Orientation; }
  int EXIF_Orientation() const { return fEXIF_Orientation; }
  void SetTIFF_Orientation(int Value);
  void SetEXIF_Orientation(int Value);

  // --- owned sub-objects ---
  TPgDictionary Dict;
  TIOIPTCList IPTC_Info;
  /// Object annotations (always present).
  TPgAnnotations PgAnnot;
  /// Imaging annotations, created on first use.
  TPgAnnotations& ImagingAnnot();
  const TPgAnnotations* ImagingAnnotOpt() const { return fImagingAnnot.get(); }
  void FreeImagingAnnot() { fImagingAnnot.reset(); }

  /// Colour profiles, each created empty the first time its getter is called.
  TPgICC& InputICCProfile();
  TPgICC& OutputICCProfile();
  TPgICC& DefaultICCProfile();
  const TPgICC* InputICCProfileOpt() const { return fInputICC.get(); }
  const TPgICC* OutputICCProfileOpt() const { return fOutputICC.get(); }
  const TPgICC* DefaultICCProfileOpt() const { return fDefaultICC.get(); }
  void FreeInputICCProfile() { fInputICC.reset(); }
  void FreeOutputICCProfile() { fOutputICC.reset(); }
  void FreeDefaultICCProfile() { fDefaultICC.reset(); }

  /// DICOM tag list, created on first use.
  TPgDICOMTags& DICOM_Tags();
  const TPgDICOMTags* DICOM_TagsOpt() const { return fDICOMTags.get(); }
  void FreeDICOM_Tags() { fDICOMTags.reset(); }

  /// Raw content of tag 37724, written back unchanged; may be null.
  std::unique_ptr<TPgStream> TIFF_PhotoshopImageSourceData;

  // --- metadata ---
  /// Clears the kinds of metadata in Items; an empty set means all of them.
  void ResetInfo(TPgMetaInfoItems Items = TPgMetaInfoItems());
  /// The kinds of metadata that hold something.
  TPgMetaInfoItems ContainsInfo() const;
  /// Normalises the four GPS coordinates to whole degrees, whole minutes
  /// below 60 and seconds below 60; a negative coordinate becomes positive
  /// with the opposite reference (N/S, E/W).
  void AdjustGPSCoordinates();

 private:
  void ResetFormatGroups();
  void ResetMetadata();
  void ResetEXIF();
  void ResetOtherText();
  bool HasOtherText() const;
  void CopyOwnedObjects(const TIOParams& Source);
  void CopyPhotoshopSourceData(const TIOParams& Source);

  TPgBitmap* fAttachedBitmap = nullptr;     // not owned
  TIOParamsOwner* fAttachedOwner = nullptr; // not owned

  int fWidth = 0;
  int fHeight = 0;
  int fDpiX = 0;
  int fDpiY = 0;
  int fImageIndex = 0;
  int fTIFF_ImageIndex = 0;
  int fGIF_ImageIndex = 0;
  int fICO_ImageIndex = 0;
  int fCUR_ImageIndex = 0;
  int fImageCount = 0;
  int fTIFF_ImageCount = 0;
  int fGIF_ImageCount = 0;
  bool fEnableAdjustOrientation = false;
  bool fGetThumbnail = false;
  double fImageQuality = 0.8;
  int fTIFF_Orientation = 1;
  int fEXIF_Orientation = 1;

  std::vector<TRGB> fColorMap;
  std::unique_ptr<TPgAnnotations> fImagingAnnot;
  std::unique_ptr<TPgICC> fInputICC;
  std::unique_ptr<TPgICC> fOutputICC;
  std::unique_ptr<TPgICC> fDefaultICC;
  std::unique_ptr<TPgDICOMTags> fDICOMTags;
};

}  // namespace pg
