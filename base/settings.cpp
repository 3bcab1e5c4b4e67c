#include "base/settings.h"

namespace pg {

namespace {
TPgGlobalSettings MakeSettings() {
  TPgGlobalSettings s;
#ifdef PG_FUZZING
  // Fuzz builds trip our own guard long before the fuzzer's memory limit.
  s.MaxImageBytes = int64_t(64) << 20;
  s.DefMinFileSize = int64_t(256) << 20;
#endif
  return s;
}
}  // namespace

TPgGlobalSettings& PgGlobalSettings() {
  static TPgGlobalSettings settings = MakeSettings();
  return settings;
}

}  // namespace pg
