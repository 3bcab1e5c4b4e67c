// The editor's start-up: the application, the main window, the event loop.
#include <QApplication>
#include <QStringList>

#include "app/mainwindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quirell"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quirell"));
  pg::TForm1 form;
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) form.SetPendingFileName(args.at(1));
  form.show();
  return app.exec();
}
