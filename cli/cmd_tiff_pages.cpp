#include "cli/cmd_tiff_pages.h"


namespace pgcli {

std::unique_ptr<pg::TPgStream> OpenInput(const std::string& Path, std::string& Error) {
  auto f = std::make_unique<pg::TPgFileStream>(Path, pg::TPgFileStream::Mode::Read);
  if (!f->IsOpen()) {
    Error = "cannot open '" + Path + "'";
    return nullptr;
  }
  return f;
}

bool IndexTiffPages(pg::TPgStream& Stream, pg::TPgTiffDirectoryIndex& Dirs, std::string& Error) {
  if (!Dirs.Build(Stream, 0)) {
    Error = "not a TIFF file";
    return false;
  }
  if (Dirs.PageCount() == 0) {
    Error = "no pages";
    return false;
  }
  return true;
}

void ReadTiffPage(pg::TPgStream& Stream, int32_t Index, bool ParamsOnly, TPageRead& Out,
                  const pg::TPgTiffDirectoryIndex* Dirs) {
  // Through an index the reader seeks to the page's directory itself; a
  // seek to 0 first would only cost a buffer fill at the header.
  if (Dirs == nullptr) Stream.Seek(0);
  pg::TTIFFPageRequest request;
  request.Page = Index;
  request.ParamsOnly = ParamsOnly;
  request.IgnoreAlpha = ParamsOnly;
  request.DirectoryIndex = Dirs;
  pg::TIFFReadPage(Stream, request, Out);
  if (Out.Ok && !Out.Found) {
    Out.Ok = false;
    Out.Reason = "no page " + std::to_string(Index);
  }
}

}  // namespace pgcli
