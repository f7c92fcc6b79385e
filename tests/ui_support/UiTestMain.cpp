// main() of every interface test: a QApplication on Qt's offscreen platform,
// whatever the environment says, so that the tests never open a window on a
// real display, and the main queue on its event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/appkit/MainLoopDriver.hpp"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  appkit::installQtMainLoopDriver();
  return RUN_ALL_TESTS();
}
