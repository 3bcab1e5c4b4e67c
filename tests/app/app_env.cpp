// One QApplication for the whole test binary, on the offscreen platform
// unless the environment names another, with the editor's settings in a
// temporary folder of its own (never the user's).
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    fApp = std::make_unique<QApplication>(fArgc, fArgv);
    fSettings = std::make_unique<QTemporaryDir>();
    for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(f, QSettings::UserScope, fSettings->path());
  }
  void TearDown() override {
    fSettings.reset();
    fApp.reset();
  }

 private:
  int fArgc = 1;
  char fName[9] = "test_app";
  char* fArgv[2] = {fName, nullptr};
  std::unique_ptr<QApplication> fApp;
  std::unique_ptr<QTemporaryDir> fSettings;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
