#include "cli/cmd_tiff_pages.h"

#include <sys/stat.h>

#include "io/imageio.h"
#include "io/registry.h"


namespace pgcli {

pg::TIOFileType InputType(const std::string& File, std::string& Reason) {
  struct stat st {};
  pg::TPgFileStream f(File, pg::TPgFileStream::Mode::Read);
  if (!f.IsOpen() || (::fstat(f.Fd(), &st) == 0 && S_ISDIR(st.st_mode))) {
    Reason = pg::PgOpenFailure(File);
    return pg::ioUnknown;
  }
  // Content the detection does not know goes to the TIFF reader, which says
  // what is wrong with it.
  const pg::TIOFileType type = pg::DetectFileType(File, pg::pgdmPlain);
  return type == pg::ioUnknown ? pg::ioTIFF : type;
}

void ReadImagePage(const std::string& File, pg::TIOFileType Type, int32_t Page, TPageRead& Out) {
  Out.PageCount = 1;
  Out.Found = Page == 0;
  if (!Out.Found) {
    Out.Ok = false;
    Out.Reason = "no page " + std::to_string(Page);
    return;
  }
  pg::TPgImageIO io;
  io.SetAttachedPgBitmap(&Out.Bitmap);
  Out.Ok = io.LoadFromFile(File, Type);
  io.SetAttachedPgBitmap(nullptr);
  Out.Reason = Out.Ok ? std::string() : io.FailureReason().empty() ? "cannot be read" : io.FailureReason();
  Out.Params.Assign(io.Params());
}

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
