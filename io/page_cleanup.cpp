#include "io/page_cleanup.h"

namespace pg {

bool PgCleanUpPage(TPgBitmap& Image, TIOParams& Params, const TPgCleanupSteps& Steps) {
  if (Image.IsEmpty()) return false;
  // A border's long straight edges would pass for lines of text at its
  // own angle; a page cut to its ink still holds it once turned straight.
  if (Steps.RemoveBorder && !PgRemoveBorderPage(Image, Params, Steps.BorderMode)) return false;
  // Upright before the skew is measured: deskew looks for lines across.
  TPgOrientation upright;
  if (Steps.Orient && !PgOrientPage(Image, Params, &upright)) return false;
  // Skew is measured best before anything is thresholded away.
  if (Steps.Deskew && !PgDeskewPage(Image, Params)) return false;
  // A crooked page may tell which way up it is only once it is straight.
  if (Steps.Orient && Steps.Deskew && upright.Confidence < kPgOrientMinConfidence && !PgOrientPage(Image, Params))
    return false;
  if (Steps.Binarize && !PgBinarizePage(Image, Params, Steps.Method)) return false;
  // Specks are a black-and-white notion; a colour page without the step
  // above keeps its pixels.
  if (Steps.Despeckle && Image.PixelFormat() == pg1g && !PgDespecklePage(Image, Params, Steps.SpeckleSize))
    return false;
  return true;
}

}  // namespace pg
