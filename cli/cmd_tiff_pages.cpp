#include "cli/cmd_tiff_pages.h"

#include "image/progress.h"

namespace pgcli {

std::unique_ptr<pg::TPgStream> OpenInput(const std::string& Path, std::string& Error) {
  auto f = std::make_unique<pg::TPgFileStream>(Path, pg::TPgFileStream::Mode::Read);
  if (!f->IsOpen()) {
    Error = "cannot open '" + Path + "'";
    return nullptr;
  }
  return f;
}

void ReadTiffPage(pg::TPgStream& Stream, int32_t Index, bool ParamsOnly, TPageRead& Out) {
  Stream.Seek(0);
  Out.Params.SetTIFF_ImageIndex(Index);
  bool aborting = false;
  pg::TProgressRec progress(nullptr, nullptr, &aborting);
  pg::TTIFFReaderContext ctx;
  Out.Ok = ctx.ReadStream(ParamsOnly ? nullptr : &Out.Bitmap, Stream, Out.PageCount, Out.Params,
                          progress, ParamsOnly, Out.Mask, true, ParamsOnly);
  Out.Found = ctx.PageFound();
  Out.Page = ctx.Page;
  Out.Reason = ctx.FailureReason();
  if (Out.Ok && !Out.Found) {
    Out.Ok = false;
    Out.Reason = "no page " + std::to_string(Index);
  }
}

}  // namespace pgcli
