// The page's own leading tags (description, resolution, texts), the
// metadata blocks kept raw in the record (IPTC, XMP, annotations, the ICC
// profile and the Photoshop blocks), and the tags the record kept as read.
// Which of them an edited page keeps is the rule of tiff/tag_rules.h.
#include <algorithm>

#include "base/settings.h"
#include "tiff/tag_rules.h"
#include "tiff/tiff_types.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg::tiffwrite {

void WriteLeadingTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, TIOParams& P, uint32_t Edits, bool& Aborting) {
  if (P.EXIF_HasEXIFData) {
    WriteExifTags(Stream, Dir, P, Edits, Aborting);
    return;
  }
  Dir.WriteString(Stream, tifftag::ImageDescription, P.TIFF_ImageDescription, Aborting);
  Dir.WriteSingleRational(Stream, tifftag::XResolution, P.DpiX(), Aborting);
  Dir.WriteSingleRational(Stream, tifftag::YResolution, P.DpiY(), Aborting);
  Dir.WriteSingleShort(tifftag::ResolutionUnit, ResolutionUnitOf(P));
  // A page stored in another orientation keeps saying so.
  const int orientation = StoredOrientation(P);
  if (orientation != 1) Dir.WriteSingleShort(tifftag::Orientation, uint16_t(orientation));
  WritePageTexts(Stream, Dir, P, Aborting);
}

namespace {

// Item bytes swapped together when the byte order changes: the item, or
// each half of a rational.
int SwapUnit(uint16_t Type) {
  if (Type == tifftype::Rational || Type == tifftype::SRational) return 4;
  return TIFFTypeSize(Type);
}

}  // namespace

void WriteKeptTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, const std::vector<TPgRawTag>& Kept, bool LittleEndian,
                   bool Exif, uint32_t Edits, bool& Aborting) {
  for (const TPgRawTag& t : Kept) {
    if (!TagStillTrue(TIFFTagClass(t.Id, Exif), Edits) || Dir.FindTag(t.Id) >= 0 || t.Data.empty()) continue;
    const int size = TIFFTypeSize(t.Type);
    if (size == 0 || t.Data.size() != size_t(t.Count) * size_t(size)) continue;
    if (LittleEndian || SwapUnit(t.Type) == 1) {
      Dir.WriteArrayOfByte(Stream, t.Id, t.Type, t.Data, Aborting);
      continue;
    }
    std::vector<uint8_t> b = t.Data;
    const size_t unit = size_t(SwapUnit(t.Type));
    for (size_t i = 0; i + unit <= b.size(); i += unit) std::reverse(b.begin() + long(i), b.begin() + long(i + unit));
    Dir.WriteArrayOfByte(Stream, t.Id, t.Type, b, Aborting);
  }
}

uint32_t PageEdits(const TIOParams& P, int Width, int Height, int Bits, int Samples, int Photometric) {
  uint32_t edits = P.TIFF_Edits;
  const TPgKeptTags& k = P.TIFF_KeptTags;
  if (k.Width <= 0 || k.Height <= 0) return edits;  // not read from a TIFF page
  if (Width != k.Width || Height != k.Height) {
    edits |= kPgEditGeometry;
    if (Width != k.Height || Height != k.Width) edits |= kPgEditPixels;  // not a quarter turn: resampled
  }
  if (Bits != k.BitsPerSample || Samples != k.SamplesPerPixel || Photometric != k.Photometric) edits |= kPgEditPixels;
  return edits;
}

void WriteMetadataBlocks(TPgStream& Stream, TPgTIFFIFDWriter& Dir, TIOParams& P, uint32_t Edits, bool& Aborting) {
  // IPTC is stored as LONGs: the block is padded with zeros to whole LONGs.
  std::vector<uint8_t> iptc = P.IPTC_Info.SaveToStandardBuffer();
  if (!iptc.empty()) {
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    Dir.WriteArrayOfByte(Stream, tifftag::IPTC, tifftype::Long, iptc, Aborting);
  }
  if (!P.XMP_Info.empty()) {
    const auto* x = reinterpret_cast<const uint8_t*>(P.XMP_Info.data());
    Dir.WriteArrayOfByte(Stream, tifftag::XMP, tifftype::Byte, std::span<const uint8_t>(x, P.XMP_Info.size()),
                         Aborting);
  }
  if (const TPgAnnotations* a = P.ImagingAnnotOpt(); a != nullptr && !a->IsEmpty())
    Dir.WriteArrayOfByte(Stream, tifftag::ImagingAnnotations, tifftype::Byte, a->Block(), Aborting);
  // The object annotations' tag is a setting; it never replaces an entry
  // the page already has.
  const int objects = PgGlobalSettings().ObjectsTIFFTag;
  if (!P.PgAnnot.IsEmpty() && objects > 0 && objects < 65536 && Dir.FindTag(uint16_t(objects)) < 0)
    Dir.WriteArrayOfByte(Stream, uint16_t(objects), tifftype::Byte, P.PgAnnot.Block(), Aborting);
  if (const TPgICC* icc = P.InputICCProfileOpt(); icc != nullptr && icc->IsValid() && !icc->IsApplied)
    Dir.WriteArrayOfByte(Stream, tifftag::ICCProfile, tifftype::Undefined, icc->Raw(), Aborting);
  if (!P.TIFF_PhotoshopImageResources.empty())
    Dir.WriteArrayOfByte(Stream, tifftag::PhotoshopImageResources, tifftype::Byte, P.TIFF_PhotoshopImageResources,
                         Aborting);
  // Photoshop's layers are the image in another form: an edit of the pixels
  // or of the geometry leaves them telling another story.
  if (P.TIFF_PhotoshopImageSourceData && TagStillTrue(TTagClass::Image, Edits))
    Dir.WriteStream(Stream, tifftag::PhotoshopImageSourceData, tifftype::Undefined,
                    P.TIFF_PhotoshopImageSourceData.get(), Aborting);
}

}  // namespace pg::tiffwrite
