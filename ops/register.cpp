// Connects TPgBitmap's rotation and resampling to this library: the image
// library sits below ops/ and reaches it only through these hooks, which every
// program installs with one call at start-up (PgRegisterImageOps).
#include <mutex>

#include "image/bitmap.h"
#include "ops/imageproc.h"
#include "ops/resample.h"
#include "ops/rotate.h"

namespace pg {

namespace {

void RotateHook(TPgBitmap& Bmp, double Angle, TPgAntialiasMode Mode, TColor Background,
                const TPgProgressEvent& OnProgress, void* Sender) {
  PgRotateBitmap(Bmp, Angle, Mode, Background, OnProgress, Sender);
}

void ResampleHook(TPgBitmap& Bmp, int NewWidth, int NewHeight, TResampleFilter Filter) {
  TProgressRec progress(Bmp.OnProgress, &Bmp, nullptr);
  PgResampleBitmap(Bmp, NewWidth, NewHeight, Filter, false, false, &progress);
}

}  // namespace

void PgRegisterImageOps() {
  // Once: image operations on page workers call this too, and a second
  // store of the same pointers would race with the first.
  static std::once_flag once;
  std::call_once(once, [] {
    TPgBitmap::RotateHook = &RotateHook;
    TPgBitmap::ResampleHook = &ResampleHook;
  });
}

}  // namespace pg
