#include "app/pathshorten.h"

#include <algorithm>

namespace pg {

namespace {

constexpr char16_t kSep = u'/';
constexpr std::u16string_view kMarker = u".../";
constexpr std::u16string_view kEllipsis = u"...";

std::u16string Prefix(const std::u16string& Text, int Count) {
  return Text.substr(0, size_t(std::clamp(Count, 0, int(Text.size()))));
}

int WidthWithEllipsis(const IPgTextCanvas& Canvas, const std::u16string& R) {
  std::u16string s = R;
  s += kEllipsis;
  return Canvas.TextWidth(s);
}

std::u16string ShortenPlain(const std::u16string& Text, const IPgTextCanvas& Canvas, int MaxWidth) {
  if (Text.empty() || Canvas.TextWidth(Text) <= MaxWidth) return Text;
  // A font that reports no average width would divide by zero below.
  const int c = std::max(1, Canvas.AverageCharWidth());
  if (3 * c >= MaxWidth) return u".";
  int n = MaxWidth / c - 1;
  std::u16string R = Prefix(Text, n);
  if (WidthWithEllipsis(Canvas, R) > MaxWidth) {
    // Shrink until strictly narrower than MaxWidth (or nothing is left).
    do {
      --n;
      R = Prefix(Text, n);
    } while (!(WidthWithEllipsis(Canvas, R) < MaxWidth || n < 1));
  } else {
    // Grow while the result still fits, then step back to the last length
    // that did.
    do {
      ++n;
      R = Prefix(Text, n);
    } while (WidthWithEllipsis(Canvas, R) <= MaxWidth && n < int(Text.size()));
    R = Prefix(Text, n - 1);
  }
  R += kEllipsis;
  return R;
}

}  // namespace

void CutFirstFolder(std::u16string& S) {
  if (S.empty() || S == u"/") {
    S.clear();
    return;
  }
  const bool root = S.front() == kSep;
  if (root) S.erase(0, 1);
  // Remove a marker left by an earlier cut. Only the marker itself is
  // removed: a folder whose name starts with "." (common on this platform,
  // ".config") is an ordinary folder and is cut like any other below.
  if (std::u16string_view(S).starts_with(kMarker)) S.erase(0, kMarker.size());
  const size_t p = S.find(kSep);
  if (p != std::u16string::npos) {
    S.erase(0, p + 1);
    S.insert(0, kMarker);
  } else {
    S.clear();
  }
  if (root) S.insert(S.begin(), kSep);
}

std::u16string MinimizePath(const std::u16string& FileName, const IPgTextCanvas& Canvas, int MaxWidth) {
  std::u16string Result = FileName;
  const size_t last = FileName.rfind(kSep);
  std::u16string Dir = last == std::u16string::npos ? std::u16string() : FileName.substr(0, last + 1);
  const std::u16string Name = FileName.substr(Dir.size());
  // There are no drive letters here, so the drive steps of the rules reduce
  // to the folder steps.
  while (!Dir.empty() && Canvas.TextWidth(Result) > MaxWidth) {
    if (Dir == u"/.../")
      Dir = kMarker;
    else
      CutFirstFolder(Dir);
    Result = Dir + Name;
  }
  return Result;
}

std::u16string ShortenToWidth(bool PathMode, const std::u16string& Text, const IPgTextCanvas& Canvas,
                              int MaxWidth) {
  try {
    return PathMode ? MinimizePath(Text, Canvas, MaxWidth) : ShortenPlain(Text, Canvas, MaxWidth);
  } catch (...) {
    return {};
  }
}

}  // namespace pg
