// The one application object the editor tests share, on the offscreen
// platform unless the environment names another (the window test runs
// under Xvfb with "xcb").
#pragma once

#include <QApplication>

inline void EnsureApplication() {
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qb_editor_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}
