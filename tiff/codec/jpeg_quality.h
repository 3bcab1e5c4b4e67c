// The quality a JPEG stream was written at, estimated from its quantisation
// tables, so that a page read and written again keeps it.
#pragma once

#include <cstdint>
#include <span>

namespace pg {

/// The quality (1..100) whose scaled standard tables (libjpeg's scaling of
/// the example tables of the JPEG standard, Annex K) come closest to the
/// stream's tables 0 and 1; -1 when the data holds no quantisation table
/// before its first scan. Stream may be a tables-only stream or the start
/// of an image stream.
int EstimateJPEGQuality(std::span<const uint8_t> Stream);

}  // namespace pg
