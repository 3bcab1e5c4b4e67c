#include "cli/cmd_doc.h"

#include "cli/cmd_tiff_pages.h"
#include "io/multiio.h"
#include "io/registry.h"

namespace pgcli {

std::optional<int> Number(const std::string& Text) {
  if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(Text);
}

bool LoadDocument(pg::TPgThumbList& Doc, const std::string& File, std::string& Reason) {
  if (Doc.MIO().LoadFromFile(File, true) && Doc.ImageCount() > 0) {
    if (const pg::TPgChainBreak& broken = Doc.MIO().ChainBreak()) WarnChainBreak(File, broken);
    return true;
  }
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
