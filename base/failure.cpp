/*
 * Words a failure for people, leaving out whatever is unknown; Text puts the file name before what
 * Reason builds.
 */
#include "base/failure.h"

namespace pg {

std::string TPgFailure::Reason() const {
  // Page 0 is a real page; only negative numbers mean none. Page 3 with "corrupt JPEG data" gives
  // "page 3: corrupt JPEG data".
  std::string r = Page >= 0 ? "page " + std::to_string(Page) : std::string();
  if (!Detail.empty()) r += (r.empty() ? "" : ": ") + Detail;
  return r;
}

std::string TPgFailure::Text() const {
  const std::string r = Reason();
  if (File.empty()) return r;
  return r.empty() ? File : File + ": " + r;
}

const char* PgFailureKindName(TPgFailureKind Kind) {
  switch (Kind) {
    case TPgFailureKind::None: return "";
    case TPgFailureKind::NoSuchFile: return "no such file";
    case TPgFailureKind::NotAnImage: return "not a file type this system reads";
    case TPgFailureKind::Damaged: return "damaged data";
    case TPgFailureKind::Unsupported: return "a form of data this system does not read";
    case TPgFailureKind::ChangedOnDisk: return "changed on disk since it was opened";
    case TPgFailureKind::NoMemory: return "not enough memory";
    case TPgFailureKind::WriteFailed: return "cannot be written";
    case TPgFailureKind::Cancelled: return "cancelled";
    case TPgFailureKind::Password: return "a password is needed";
  }
  // Reached only by a value outside the enumeration; without a default case, compilers can warn
  // about a kind left out above.
  return "";
}

}  // namespace pg
