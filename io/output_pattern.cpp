/*
 * Finds the '%' field of a pattern with ReadField and puts the number in by plain string work.
 * PgCheckOutputPattern has to accept a pattern before PgPatternName uses it, since the latter
 * replaces the first field only and returns a pattern it cannot parse unchanged.
 */
#include "io/output_pattern.h"

#include <algorithm>

namespace pg {

namespace {

struct TField {
  size_t At = 0, Length = 0;
  bool Zeros = false;
  int Width = 0;
};

// The field at Pattern[At] ('%'): false when it is no %d form.
bool ReadField(const std::string& Pattern, size_t At, TField& F) {
  size_t i = At + 1;
  F = TField{At, 0, false, 0};
  if (i < Pattern.size() && Pattern[i] == '0') {
    F.Zeros = true;
    ++i;
  }
  const size_t digits = i;
  while (i < Pattern.size() && Pattern[i] >= '0' && Pattern[i] <= '9') F.Width = F.Width * 10 + (Pattern[i++] - '0');
  // One width digit at most: "%04d" has Width 4 and Length 4, while "%12d" is refused.
  if (i - digits > 1 || i >= Pattern.size() || Pattern[i] != 'd') return false;
  if (F.Zeros && i == digits) return false;  // "%0d"
  F.Length = i + 1 - At;
  return true;
}

}  // namespace

bool PgCheckOutputPattern(const std::string& Pattern, std::string& Error) {
  int fields = 0;
  // The search resumes right after each '%', and "%%" fails at its first one.
  for (size_t at = Pattern.find('%'); at != std::string::npos; at = Pattern.find('%', at + 1)) {
    TField f;
    if (!ReadField(Pattern, at, f)) {
      Error = "the pattern '" + Pattern + "' has a '%' that is not a %d field (%d, %4d or %04d)";
      return false;
    }
    ++fields;
  }
  if (fields != 1) {
    Error = "the pattern '" + Pattern + "' " +
            (fields == 0 ? "has no %d field to number the outputs" : "has more than one %d field");
    return false;
  }
  return true;
}

std::string PgPatternName(const std::string& Pattern, int Number) {
  const size_t at = Pattern.find('%');
  TField f;
  if (at == std::string::npos || !ReadField(Pattern, at, f)) return Pattern;
  std::string digits = std::to_string(Number);
  // Width is a minimum: with %03d, 7 becomes 007 and 1234 stays whole.
  if (int(digits.size()) < f.Width) digits.insert(0, size_t(f.Width) - digits.size(), f.Zeros ? '0' : ' ');
  return Pattern.substr(0, at) + digits + Pattern.substr(at + f.Length);
}

}  // namespace pg
