#include "cli/cmd_doc.h"

#include "io/multiio.h"
#include "io/registry.h"

namespace pgcli {

std::optional<pg::TIOTIFFCompression> CompressionByName(const std::string& Name) {
  static const std::pair<const char*, pg::TIOTIFFCompression> kNames[] = {
      {"none", pg::ioTIFF_UNCOMPRESSED}, {"packbits", pg::ioTIFF_PACKBITS}, {"lzw", pg::ioTIFF_LZW},
      {"ccitt1d", pg::ioTIFF_CCITT1D},   {"g3-1d", pg::ioTIFF_G3FAX1D},     {"g3-2d", pg::ioTIFF_G3FAX2D},
      {"g4", pg::ioTIFF_G4FAX},          {"jpeg", pg::ioTIFF_JPEG},         {"deflate", pg::ioTIFF_DEFLATE},
  };
  for (const auto& [n, c] : kNames)
    if (Name == n) return c;
  return std::nullopt;
}

std::optional<pg::TResampleFilter> FilterByName(const std::string& Name) {
  static const std::pair<const char*, pg::TResampleFilter> kNames[] = {
      {"none", pg::rfNone},         {"triangle", pg::rfTriangle},   {"hermite", pg::rfHermite},
      {"bell", pg::rfBell},         {"bspline", pg::rfBSpline},     {"lanczos3", pg::rfLanczos3},
      {"mitchell", pg::rfMitchell}, {"nearest", pg::rfNearest},     {"linear", pg::rfLinear},
      {"fastlinear", pg::rfFastLinear}, {"bilinear", pg::rfBilinear}, {"bicubic", pg::rfBicubic},
      {"projectbw", pg::rfProjectBW}, {"projectwb", pg::rfProjectWB},
  };
  for (const auto& [n, f] : kNames)
    if (Name == n) return f;
  return std::nullopt;
}

std::optional<int> Number(const std::string& Text) {
  if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(Text);
}

void SetCompression(pg::TIOParams& Params, pg::TIOTIFFCompression Compression) {
  Params.TIFF_Compression = Compression;
  if (Compression >= pg::ioTIFF_CCITT1D && Compression <= pg::ioTIFF_G4FAX) {
    Params.BitsPerSample = 1;
    Params.SamplesPerPixel = 1;
  }
}

bool LoadDocument(pg::TPgThumbList& Doc, const std::string& File, std::string& Reason) {
  if (Doc.MIO().LoadFromFile(File, true) && Doc.ImageCount() > 0) return true;
  Reason = Doc.MIO().FailureReason();
  if (Reason.empty()) Reason = Doc.ImageCount() == 0 ? "no pages" : "cannot be read";
  return false;
}

bool SaveDocument(pg::TPgThumbList& Doc, const std::string& Out, std::string& Reason) {
  pg::TIOFileType type = pg::FileTypeFromExtension(Out, false, true);
  if (type != pg::ioUnknown && type != pg::ioTIFF) {
    Reason = "only TIFF files hold several pages";
    return false;
  }
  Doc.MIO().SaveToFile(Out, pg::ioTIFF, false);
  if (!Doc.MIO().Aborting()) return true;
  Reason = Doc.MIO().FailureReason();
  if (Reason.empty()) Reason = "cannot be written";
  return false;
}

}  // namespace pgcli
