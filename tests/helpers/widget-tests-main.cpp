// The widget suite's entry: one Qt application for every test, on the offscreen platform unless
// the caller chose another (a whole-window scene under Xvfb), with Qt's paths kept in test
// folders so that no test reads or writes the user's settings.

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QStandardPaths::setTestModeEnabled(true);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
