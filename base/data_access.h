// How a block of pixels or of a backing file is to be used: read, written or
// both. The image model and the file buffer under it share the one set.
#pragma once

#include <cstdint>

namespace pg {

enum TPgDataAccessItem : int32_t { pgdRead = 1, pgdWrite = 2 };
using TPgDataAccess = int32_t;  ///< set of TPgDataAccessItem bits

}  // namespace pg
