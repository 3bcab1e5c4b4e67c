// Shortening of a folder path or a plain text so that it fits a width in
// pixels, as the status bar shows the document's folder and file name.
//
// The routines measure through IPgTextCanvas, so they run without a window
// system; the window hands in an adapter over its font (pathshorten_qt.h).
// Text is UTF-16 (std::u16string), the unit QString counts in, so character
// positions match what the window measures. Paths use "/" as separator and
// have no drive letters; the gap left by dropped folders is marked ".../".
#pragma once

#include <string>
#include <string_view>

namespace pg {

/// What the shortening needs from whatever draws the text.
class IPgTextCanvas {
 public:
  virtual ~IPgTextCanvas() = default;
  /// Width in pixels of Text drawn in the canvas's current font.
  virtual int TextWidth(std::u16string_view Text) const = 0;
  /// Average character width of the current font in pixels.
  virtual int AverageCharWidth() const = 0;
};

/// PathMode: MinimizePath of Text; otherwise Text cut at its end with "..."
/// appended so that it fits MaxWidth (a text that fits is returned as it is;
/// a width of at most three average characters gives "."). Any exception
/// inside gives an empty result.
std::u16string ShortenToWidth(bool PathMode, const std::u16string& Text, const IPgTextCanvas& Canvas,
                              int MaxWidth);

/// Drops leading folders of FileName's folder part, one at a time, until the
/// whole text fits MaxWidth; the last component is never cut, so the result
/// can stay wider than MaxWidth. "/a/b/c/name" runs "/.../b/c/name",
/// "/.../c/name", "/.../name", ".../name", "name".
std::u16string MinimizePath(const std::u16string& FileName, const IPgTextCanvas& Canvas, int MaxWidth);

/// Replaces the first folder of the folder text S (ending in "/") by the
/// marker ".../", or removes the folder after an existing marker; a leading
/// "/" is kept. "/a/b/" gives "/.../b/", "/.../b/" gives "/.../", "a/" gives
/// ".../", "abc" and "/" give "".
void CutFirstFolder(std::u16string& S);

}  // namespace pg
