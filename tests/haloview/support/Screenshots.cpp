/*
 * Shows a widget, lets it settle, grabs either the widget or the whole screen it is on, and checks
 * that the picture is more than a single colour. When a screenshot folder is named in the
 * environment, it also saves the picture as PNG and reads it back to check its size.
 * takeScreenshot and takeScreenshotOfScreen share showSettled and savePicture and differ only in
 * what they grab. makePicturePhantom runs the phantom generator as a child process and waits for
 * it to end.
 */
#include "Screenshots.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

QString screenshotDirectory() { return qEnvironmentVariable("QARV_SCREENSHOT_DIR"); }

namespace {

// More than one colour anywhere in the picture.
bool hasContent(const QImage& image) {
  if (image.isNull()) return false;
  // Converting first lets every row be read as packed QRgb values whatever format the grab came
  // in; a picture whose every pixel equals the top-left one counts as blank.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb first = argb.pixel(0, 0);
  for (int y = 0; y < argb.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if (row[x] != first) return true;
    }
  }
  return false;
}

// Shows the widget and lets layouts, queued connections and the first
// paints settle.
::testing::AssertionResult showSettled(QWidget* widget, const QString& name) {
  if (widget == nullptr) return ::testing::AssertionFailure() << name.toStdString() << ": no widget";
  widget->show();
  widget->raise();
  (void)QTest::qWaitForWindowExposed(widget->window(), 5000);
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  if (!widget->isVisible() || widget->size().isEmpty()) {
    return ::testing::AssertionFailure() << name.toStdString() << ": the widget is not shown with a size";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult savePicture(const QImage& picture, const QString& name) {
  // The blank check comes before the folder check, so a blank picture fails under ctest even
  // though nothing is saved there.
  if (!hasContent(picture)) return ::testing::AssertionFailure() << name.toStdString() << ": the picture is blank";

  const QString dir = screenshotDirectory();
  if (dir.isEmpty()) return ::testing::AssertionSuccess();
  QDir().mkpath(dir);
  const QString path = QDir(dir).filePath(name + ".png");
  if (!picture.save(path, "PNG")) return ::testing::AssertionFailure() << path.toStdString() << " was not written";
  // Reading the file back catches a PNG that was written but does not decode, or decodes at
  // another size.
  const QImage saved(path);
  if (saved.size() != picture.size()) {
    return ::testing::AssertionFailure() << path.toStdString() << " does not read back at the widget's size";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult takeScreenshot(QWidget* widget, const QString& name) {
  const ::testing::AssertionResult shown = showSettled(widget, name);
  if (!shown) return shown;
  return savePicture(widget->grab().toImage(), name);
}

::testing::AssertionResult takeScreenshotOfScreen(QWidget* window, const QString& name) {
  const ::testing::AssertionResult shown = showSettled(window, name);
  if (!shown) return shown;
  QScreen* screen = window->screen();
  if (screen == nullptr) return ::testing::AssertionFailure() << name.toStdString() << ": the window has no screen";
  // Window id 0 grabs the whole screen, so the frame and surroundings of the window are in the
  // picture too.
  return savePicture(screen->grabWindow(0).toImage(), name);
}

::testing::AssertionResult makePicturePhantom(const QString& path) {
  QProcess phantom;
  phantom.start(QStringLiteral(QARV_BIN_DIR) + "/MakePhantom",
                {"-o", path, "--columns", "256", "--slices", "64", "--thickness", "48", "--tilt-min", "-70",
                 "--tilt-max", "70", "--tilt-step", "5", "--gain", "20", "--noise", "gaussian", "--sigma", "2"});
  // A timeout after 60 s, a crash and a non-zero exit code all fail, and the program's error
  // output is appended to the message.
  if (!phantom.waitForFinished(60000) || phantom.exitStatus() != QProcess::NormalExit || phantom.exitCode() != 0) {
    return ::testing::AssertionFailure() << "MakePhantom could not make " << path.toStdString() << ": "
                                         << phantom.readAllStandardError().toStdString();
  }
  return ::testing::AssertionSuccess();
}
