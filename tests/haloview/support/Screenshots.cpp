#include "Screenshots.h"

#include <QtCore/QDir>
#include <QtGui/QPixmap>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

QString screenshotDirectory() { return qEnvironmentVariable("QARV_SCREENSHOT_DIR"); }

QString saveScreenshot(QWidget* widget, const QString& name) {
  const QString dir = screenshotDirectory();
  if (dir.isEmpty() || widget == nullptr) return QString();
  QDir().mkpath(dir);
  widget->show();
  widget->raise();
  (void)QTest::qWaitForWindowExposed(widget, 5000);
  // Let layouts, queued connections and the first paints settle.
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  const QString path = QDir(dir).filePath(name + ".png");
  if (!widget->grab().save(path, "PNG")) return QString();
  return path;
}
