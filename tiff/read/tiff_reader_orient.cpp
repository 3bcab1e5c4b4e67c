// Bringing a page upright from its Orientation tag. The values are those of
// TIFF 6.0: 5 is the transpose (row 0 on the left, column 0 at the top) and
// 7 the transverse (row 0 on the right, column 0 at the bottom).
#include "image/turn.h"
#include "tiff/read/tiff_reader_impl.h"

namespace pg::tiffread {

void ApplyOrientation(TPgBitmap& Bitmap, int Orientation) {
  switch (Orientation) {
    case 2:
      PgFlip(Bitmap, fdHorizontal);
      break;
    case 3:
      PgFlip(Bitmap, fdHorizontal);
      PgFlip(Bitmap, fdVertical);
      break;
    case 4:
      PgFlip(Bitmap, fdVertical);
      break;
    case 5:  // transpose: (x, y) takes (y, x)
      if (PgRotateQuarter(Bitmap, -1)) PgFlip(Bitmap, fdHorizontal);
      break;
    case 6:
      PgRotateQuarter(Bitmap, -1);
      break;
    case 7:  // transverse: (x, y) takes (W - 1 - y, H - 1 - x)
      if (PgRotateQuarter(Bitmap, 1)) PgFlip(Bitmap, fdHorizontal);
      break;
    case 8:
      PgRotateQuarter(Bitmap, 1);
      break;
    default:
      break;
  }
}

}  // namespace pg::tiffread
