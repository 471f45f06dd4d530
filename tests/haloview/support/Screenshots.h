#pragma once

#include <QtCore/QString>

class QWidget;

// Pictures for scripts/screenshots.sh. Test cases that take them belong to a
// suite whose name contains "Screenshot"; they run under ctest too (offscreen)
// and then save nothing. When QARV_SCREENSHOT_DIR is set (the script sets it
// to build/screenshots and runs on a real X server) the widget is shown,
// laid out and painted, and grabbed into <dir>/<name>.png.
// Returns the path written, or an empty string when nothing was saved.
QString saveScreenshot(QWidget* widget, const QString& name);

// The folder named by QARV_SCREENSHOT_DIR, or empty.
QString screenshotDirectory();
