// Rounding to the nearest integer with halves to even, the one rounding of
// the engine and the editor. It does not depend on the floating-point
// environment (std::nearbyint and std::rint follow the current rounding
// mode, which a host program or library may have changed).
#pragma once

#include <cmath>
#include <limits>

namespace pg {

/// v rounded half to even, as a double (NaN and infinities unchanged).
inline double PgRoundEven(double v) { return __builtin_roundeven(v); }

/// v rounded half to even, saturated to the int range; NaN gives 0.
inline int PgRoundHalfEven(double v) {
  if (std::isnan(v)) return 0;
  const double r = PgRoundEven(v);
  if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(r);
}

}  // namespace pg
