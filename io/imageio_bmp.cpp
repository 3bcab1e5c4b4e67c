// The BMP entry points of TPgImageIO.
#include "io/imageio.h"

namespace pg {

// The BMP codec is not wired in yet: every BMP load and save fails.
bool TPgImageIO::LoadFromFileBMP(const std::string&) {
  CheckBitmap(false);
  fAborting = true;
  FinishWork();
  return false;
}

bool TPgImageIO::LoadFromStreamBMP(TPgStream&) {
  CheckBitmap(false);
  fAborting = true;
  FinishWork();
  return false;
}

void TPgImageIO::SaveToFileBMP(const std::string&) {
  CheckBitmap(true);
  fAborting = true;
}

void TPgImageIO::SaveToStreamBMP(TPgStream&) {
  CheckBitmap(true);
  fAborting = true;
}

}  // namespace pg
