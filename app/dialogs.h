// The file dialogs the window asks, behind an interface so that tests can
// answer them.
#pragma once

#include <QString>

class QWidget;

namespace pg {

class IPgFileDialogs {
 public:
  virtual ~IPgFileDialogs() = default;
  /// Asks for a file to open; false when the user cancels.
  virtual bool OpenFile(QWidget* Parent, QString& FileName) = 0;
  /// Asks for a name to save under; false when the user cancels.
  virtual bool SaveFile(QWidget* Parent, QString& FileName) = 0;
};

/// QFileDialog with filters for the image files the editor reads and writes.
class TPgQtFileDialogs : public IPgFileDialogs {
 public:
  bool OpenFile(QWidget* Parent, QString& FileName) override;
  bool SaveFile(QWidget* Parent, QString& FileName) override;
};

}  // namespace pg
