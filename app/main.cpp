// The editor's start-up: the application, the main window, the event loop.
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <QTimer>

#include "app/mainwindow.h"
#include "base/safesave.h"
#include "ops/imageproc.h"

int main(int argc, char** argv) {
  pg::PgRegisterImageOps();
  QApplication app(argc, argv);
  // SIGINT and SIGTERM during a save stop it cleanly before the editor ends.
  pg::PgInstallSaveSignalHandlers();
  // The application's own title. (A display name is not set: Qt would add
  // it to every window caption, and the main window's caption is its own.)
  QApplication::setApplicationName(QStringLiteral("Quirell"));
  // The desktop entry the window belongs to, and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("pagrove"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pagrove/pagrove.png")));
  pg::TForm1 form;
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) form.SetPendingFileName(args.at(1));
  form.show();
  // A file named on the command line opens once the window is up.
  if (!form.PendingFileName().isEmpty())
    QTimer::singleShot(0, &form, [&form] { form.RunCommand([&] { form.OpenDocument(form.PendingFileName()); }); });
  return app.exec();
}
