// The text canvas of the path shortening over a Qt font, and QString
// wrappers for the window.
#pragma once

#include <QFontMetrics>
#include <QString>

#include "app/pathshorten.h"

namespace pg {

/// Measures with the metrics of a font (the status bar's, for its panels).
class TPgFontCanvas : public IPgTextCanvas {
 public:
  explicit TPgFontCanvas(const QFontMetrics& Metrics) : fMetrics(Metrics) {}
  int TextWidth(std::u16string_view Text) const override;
  int AverageCharWidth() const override { return fMetrics.averageCharWidth(); }

 private:
  QFontMetrics fMetrics;
};

/// ShortenToWidth on QStrings, measured with Metrics.
QString ShortenToWidth(bool PathMode, const QString& Text, const QFontMetrics& Metrics, int MaxWidth);

}  // namespace pg
