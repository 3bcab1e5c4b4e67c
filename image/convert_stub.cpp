// Temporary stand-in until the conversion code lands; replaced wholesale.
#include "image/bitmap.h"

namespace pg {
void TPgBitmap::CopyAndConvertFormat(const TPgBitmap&) {}
}  // namespace pg
