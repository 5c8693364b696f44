// Widgets need a QApplication; without a display the tests draw off screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's own settings (the file dialog's QtProject.conf) are written when the application ends,
  // after every test's folders are gone: they go to a folder that outlives the application and is
  // removed after it, never to a test's folder made again, nor to the user's own.
  const QTemporaryDir qtSettings;
  if (!qtSettings.isValid()) return 1;
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, qtSettings.path());
  }
  int rc = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}
