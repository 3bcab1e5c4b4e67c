// TPgPropertiesPanel: the selected page's size, resolution, pixel format and
// compression, with the compression of the selected pages to set (JPEG
// with its quality; the fax codings only for one-bit pages).
#pragma once

#include <QWidget>

#include "image/ioparams.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace pg {

class TPgThumbList;

class TPgPropertiesPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TPgPropertiesPanel(QWidget* Parent = nullptr);
  /// Shows the selected page of Doc (empty texts without one).
  void ShowPage(TPgThumbList& Doc);
  QComboBox* CompressionBox() const { return fCompression; }
  QSpinBox* QualityBox() const { return fQuality; }

 signals:
  /// Set every selected page's compression to this.
  void CompressionRequested(pg::TIOTIFFCompression Compression, int JPEGQuality);

 private:
  void CompressionPicked();

  QLabel* fSize;
  QLabel* fResolution;
  QLabel* fFormat;
  QLabel* fStored;
  QLabel* fDamage;  ///< why the page shows only in part; empty when sound
  QComboBox* fCompression;
  QSpinBox* fQuality;
  QPushButton* fApply;
};

}  // namespace pg
