/*
 * Guards size arithmetic against overflow and finds how much memory there is. The image check
 * chains the checked operations, so an overflow counts as too large.
 */
#include "base/limits.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <string>

#include "base/settings.h"

namespace pg {

std::optional<int64_t> CheckedMul(int64_t a, int64_t b) {
  int64_t r;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<int64_t> CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

bool CheckImageDimensions(int64_t Width, int64_t Height, int64_t BitsPerPixel) {
  if (Width <= 0 || Height <= 0 || BitsPerPixel <= 0) return false;
  // The width bound is 33554431, so a row at 64 bits per pixel still has a bit count that fits 32
  // bits.
  if (Width > std::numeric_limits<int32_t>::max() / 64 || Height > std::numeric_limits<int32_t>::max())
    return false;
  auto rowBits = CheckedMul(Width, BitsPerPixel);
  if (!rowBits) return false;
  // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, giving 271 / 32 = 8 words, or
  // 32 bytes.
  auto rowBytes = (*rowBits + 31) / 32 * 4;
  auto total = CheckedMul(rowBytes, Height);
  return total && *total <= PgGlobalSettings().MaxImageBytes;
}

namespace {
int64_t ReadLimitFile(const char* path) {
  std::ifstream f(path);
  std::string s;
  // 0 stands for no limit, whether the file is missing, empty or says "max".
  if (!(f >> s) || s == "max") return 0;
  try {
    long long v = std::stoll(s);
    // cgroup v1 reports "no limit" as a huge page-aligned number.
    return v > 0 && v < (int64_t(1) << 60) ? int64_t(v) : 0;
  } catch (...) {
    return 0;
  }
}
}  // namespace

int64_t PhysicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  int64_t total = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
  for (const char* p : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    int64_t lim = ReadLimitFile(p);
    // A limit also serves as the total when sysconf gave none.
    if (lim > 0 && (total == 0 || lim < total)) total = lim;
  }
  return total;
}

}  // namespace pg
