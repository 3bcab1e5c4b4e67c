// Names of numbered outputs ("out-%03d.tif"): a pattern with exactly one
// printf-style integer field, so that a split names each output without a
// format string reaching printf.
#pragma once

#include <string>

namespace pg {

/// Checks Pattern: exactly one field %d, %Nd or %0Nd (N up to 9) and no
/// other '%'; false with Error set ("the pattern 'out.tif' has no %d
/// field", "... has a '%' that is not a %d field").
bool PgCheckOutputPattern(const std::string& Pattern, std::string& Error);

/// Pattern (checked) with its field replaced by Number.
std::string PgPatternName(const std::string& Pattern, int Number);

}  // namespace pg
