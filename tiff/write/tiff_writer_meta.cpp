// The page's own leading tags (description and resolution) and the metadata
// blocks kept raw in the record: IPTC, XMP, annotations, the ICC profile and
// the Photoshop blocks.
#include "base/settings.h"
#include "tiff/tiff_types.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg::tiffwrite {

void WriteLeadingTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, TIOParams& P, bool& Aborting) {
  if (P.EXIF_HasEXIFData) {
    WriteExifTags(Stream, Dir, P, Aborting);
    return;
  }
  Dir.WriteString(Stream, tifftag::ImageDescription, P.TIFF_ImageDescription, Aborting);
  Dir.WriteSingleRational(Stream, tifftag::XResolution, P.DpiX(), Aborting);
  Dir.WriteSingleRational(Stream, tifftag::YResolution, P.DpiY(), Aborting);
  Dir.WriteSingleShort(tifftag::ResolutionUnit, ResolutionUnitOf(P));
  // A page stored in another orientation keeps saying so.
  const int orientation = StoredOrientation(P);
  if (orientation != 1) Dir.WriteSingleShort(tifftag::Orientation, uint16_t(orientation));
}

void WriteMetadataBlocks(TPgStream& Stream, TPgTIFFIFDWriter& Dir, TIOParams& P, bool& Aborting) {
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
  if (P.TIFF_PhotoshopImageSourceData)
    Dir.WriteStream(Stream, tifftag::PhotoshopImageSourceData, tifftype::Undefined,
                    P.TIFF_PhotoshopImageSourceData.get(), Aborting);
}

}  // namespace pg::tiffwrite
