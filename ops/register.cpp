// Connects TPgBitmap's rotation and resampling to this library at start-up:
// the image library sits below ops/ and reaches it only through these hooks.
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
  TPgBitmap::RotateHook = &RotateHook;
  TPgBitmap::ResampleHook = &ResampleHook;
}

namespace {
// Static initialisation of this object file; the hooks are plain pointers
// that start as null before any dynamic initialisation runs.
const bool kRegistered = (PgRegisterImageOps(), true);
}  // namespace

}  // namespace pg

// Referenced by the link options of pg_ops (ops/CMakeLists.txt) so that a
// program that never names anything in this file still links it, and with
// it the registration above.
extern "C" const int pg_ops_register_anchor = 0;
