// The scan clean-up as one edit of a page: the steps a user ticks (border
// removal, orientation, deskew, black and white, despeckle) run in a fixed
// order, so that the editor's
// preview, its command over the selected pages and any other caller give
// the same page for the same choice.
#pragma once

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "io/page_commands.h"

namespace pg {

/// Which clean-up steps a page goes through.
struct TPgCleanupSteps {
  bool RemoveBorder = false;
  TPgBorderMode BorderMode = TPgBorderMode::Fill;
  bool Orient = false;
  bool Deskew = false;
  bool Binarize = false;
  TPgBinarizeMethod Method = TPgBinarizeMethod::Sauvola;
  bool Despeckle = false;
  int SpeckleSize = 0;  ///< pixels; 0: PgDefaultSpeckleSize at the page's resolution

  bool Any() const { return RemoveBorder || Orient || Deskew || Binarize || Despeckle; }
  bool operator==(const TPgCleanupSteps&) const = default;
};

/// Runs the chosen steps on the page: the black scanner border removed
/// (PgRemoveBorderPage, at the default margin when cropping), the page set
/// upright where that can be told (PgOrientPage; a page that cannot be told
/// is asked again once deskewed), deskew (on the page as it is, so a grey
/// page turns with its greys), then black and
/// white (PgBinarizePage), then despeckle (PgDespecklePage), which leaves a
/// page that is not black and white by then as it is. False when the page is empty or a step
/// fails; the page may then be changed in part.
bool PgCleanUpPage(TPgBitmap& Image, TIOParams& Params, const TPgCleanupSteps& Steps);

}  // namespace pg
