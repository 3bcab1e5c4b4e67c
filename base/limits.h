// Checks of sizes that come from outside (file headers, callers) before they
// drive an allocation, a seek or a loop.
#pragma once

#include <cstdint>
#include <optional>

namespace pg {

/// True when a Width x Height image of BitsPerPixel bits is positive in both
/// dimensions, fits the 32-bit coordinates of a bitmap and its pixel bytes
/// (64-bit arithmetic) stay within TPgGlobalSettings::MaxImageBytes.
bool CheckImageDimensions(int64_t Width, int64_t Height, int64_t BitsPerPixel);

/// Overflow-checked arithmetic on sizes; nullopt on overflow or a negative
/// operand.
std::optional<int64_t> CheckedMul(int64_t a, int64_t b);
std::optional<int64_t> CheckedAdd(int64_t a, int64_t b);

/// Total physical memory in bytes, bounded by a cgroup memory limit where one
/// is set; 0 when it cannot be learned.
int64_t PhysicalMemory();

}  // namespace pg
