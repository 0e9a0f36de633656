// Test main shared by every test program: a Qt application object (a widget application when the
// offscreen platform is available), a temporary data folder for the whole run, then GoogleTest.

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dataDir;
  if (!dataDir.isValid())
    return 2;
  qputenv("Z7_DATA_DIR", dataDir.path().toUtf8());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
