/*
 * Adapts Qt strings and font metrics to the UTF-16 shortening routines.
 */
#include "app/pathshorten_qt.h"

namespace pg {

int TPgFontCanvas::TextWidth(std::u16string_view Text) const {
  // The cast works because QChar is a single 16-bit UTF-16 unit.
  return fMetrics.horizontalAdvance(QString(reinterpret_cast<const QChar*>(Text.data()), qsizetype(Text.size())));
}

QString ShortenToWidth(bool PathMode, const QString& Text, const QFontMetrics& Metrics, int MaxWidth) {
  const TPgFontCanvas canvas(Metrics);
  return QString::fromStdU16String(ShortenToWidth(PathMode, Text.toStdU16String(), canvas, MaxWidth));
}

}  // namespace pg
