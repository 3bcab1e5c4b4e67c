// The BMP entry points of TPgImageIO.
#include "formats/bmp.h"
#include "image/settings.h"
#include "io/imageio.h"

namespace pg {

bool TPgImageIO::LoadFromFileBMP(const std::string& FileName) {
  CheckBitmap(false);
  fAborting = true;
  TPgFileStream f(FileName, TPgFileStream::Mode::Read);
  if (!f.IsOpen()) return FailLoad(PgOpenFailure(FileName));
  return LoadBMPFrom(f, FileName);
}

bool TPgImageIO::LoadFromStreamBMP(TPgStream& Stream) {
  CheckBitmap(false);
  return LoadBMPFrom(Stream, "");
}

bool TPgImageIO::LoadBMPFrom(TPgStream& Stream, const std::string& FileName) {
  TProgressRec progress = Progress();
  BeginLoad();
  TIOParams& p = Params();
  TPgBitmap& b = *Bitmap();
  std::unique_ptr<TPgMask> mask;
  int64_t size = Stream.Size() - Stream.Position();
  ReadBMPStream(Stream, b, size > 0 ? size : 0, p, progress, false, p.IsResource, mask, false, &fFailureReason);
  AfterLoad(mask, FileName, ioBMP);
  bool ok = !fAborting;
  FinishWork();
  return ok;
}

void TPgImageIO::SaveToFileBMP(const std::string& FileName) { SaveFileVia(FileName, ioBMP, &TPgImageIO::SaveToStreamBMP); }

void TPgImageIO::SaveToStreamBMP(TPgStream& Stream) {
  CheckBitmap(true);
  TIOParams& p = Params();
  if (PgGlobalSettings().AutoSetBitDepth) p.UpdateBitDepth(Bitmap()->PixelFormat(), ioBMP);
  fAborting = false;
  BeginWork(pgtSaving);
  TProgressRec progress = Progress();
  WriteBMPStream(Stream, *Bitmap(), p, progress, p.BMP_HandleTransparency);
  FinishWork();
}

}  // namespace pg
