// The BMP entry points of TPgImageIO.
#include "base/settings.h"
#include "formats/bmp.h"
#include "io/imageio.h"

namespace pg {

bool TPgImageIO::LoadFromFileBMP(const std::string& FileName) {
  CheckBitmap(false);
  // Holds as the failure state while the file is opened; BeginLoad clears it.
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
  const int64_t start = Stream.Position();
  // Counts from the current position, so a bitmap may lie behind other data: 1000 bytes in all
  // with a start at 200 leave 800.
  int64_t size = Stream.Size() - start;
  // A bitmap without its file header (a DIB, as the clipboard holds one)
  // starts with the info header's size.
  uint8_t sig[2] = {};
  // A header size of 40 is stored lowest byte first as 40, 0, so two bytes are enough to tell.
  // Fewer than two readable bytes count as not bare.
  const bool bare = !p.IsResource && Stream.Read(sig, 2) == 2 && sig[0] != 'B' &&
                    (sig[0] == 40 || sig[0] == 52 || sig[0] == 56 || sig[0] == 108 || sig[0] == 124) && sig[1] == 0;
  // The two bytes were only a look ahead; the reader needs them again.
  Stream.Seek(start);
  ReadBMPStream(Stream, b, size > 0 ? size : 0, p, progress, false, p.IsResource || bare, mask, false,
                &fFailureReason);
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
  // The writer reports failure through the fAborting address in progress, which SaveFileVia reads
  // after this returns.
  WriteBMPStream(Stream, *Bitmap(), p, progress, p.BMP_HandleTransparency);
  FinishWork();
}

}  // namespace pg
