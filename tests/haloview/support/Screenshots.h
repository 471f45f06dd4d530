#pragma once

#include <gtest/gtest.h>

#include <QtCore/QString>

class QWidget;

// Pictures for scripts/screenshots.sh. Test cases that take them belong to a
// suite whose name contains "Screenshot"; they run under ctest too
// (offscreen). Every picture is taken the same way: the widget is shown, laid
// out and painted, and grabbed. The result fails when the widget is not on
// screen with a size or the picture is blank (a single colour); when
// QARV_SCREENSHOT_DIR is set (the script sets it to build/screenshots and runs
// on a real X server) the picture is also saved as <dir>/<name>.png, and the
// result fails when that file cannot be written or read back at the widget's
// size. Use it as EXPECT_TRUE(takeScreenshot(&widget, "name")).
::testing::AssertionResult takeScreenshot(QWidget* widget, const QString& name);

// The same for the whole screen that window is on, as the user sees it:
// the window manager's frame, the window and whatever lies around it.
// Use it as EXPECT_TRUE(takeScreenshotOfScreen(&window, "name")).
::testing::AssertionResult takeScreenshotOfScreen(QWidget* window, const QString& name);

// The folder named by QARV_SCREENSHOT_DIR, or empty.
QString screenshotDirectory();

// Makes the phantom tilt series the pictures of the main window show (256
// columns, 64 slices, 48 nm thick, tilts -70 to 70 degrees in steps of 5,
// gain 20, Gaussian noise of 2) at path with build/bin/MakePhantom.
::testing::AssertionResult makePicturePhantom(const QString& path);
