// Pictures of the MRC display widget as a user sees it (saved only when
// scripts/screenshots.sh runs them on a real X server): a tilt image of a
// phantom series with the controls, the region, rectangle and XZ line on it,
// and the XZ plane of a reconstructed volume.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <cmath>

#include "MRCGraphicsView.h"
#include "QMRCDisplayWidget.h"
#include "support/MrcFixtures.h"
#include "support/Screenshots.h"
#include "support/ViewEvents.h"

namespace {

// A projection-like phantom: two discs and a bar on a soft background,
// shifted sideways from image to image as a tilt would.
std::vector<float> phantomSeries(int nx, int ny, int nz) {
  std::vector<float> data(static_cast<size_t>(nx) * ny * nz);
  for (int z = 0; z < nz; ++z) {
    const float shift = (static_cast<float>(z) - (nz - 1) / 2.0f) * 6.0f;
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        const float fx = x - shift;
        float v = 20.0f + 10.0f * std::sin(y * 0.05f);
        const float d1 = std::hypot(fx - nx * 0.35f, y - ny * 0.6f);
        const float d2 = std::hypot(fx - nx * 0.65f, y - ny * 0.35f);
        if (d1 < nx * 0.14f) v += 160.0f * std::sqrt(1.0f - d1 / (nx * 0.14f));
        if (d2 < nx * 0.08f) v += 220.0f;
        if (std::fabs(y - ny * 0.8f) < 4.0f && fx > nx * 0.2f && fx < nx * 0.8f) v += 120.0f;
        data[static_cast<size_t>(x) + static_cast<size_t>(nx) * (y + static_cast<size_t>(ny) * z)] = v;
      }
    }
  }
  return data;
}

// A reconstructed-looking volume: in every XZ plane an ellipse of dense
// material with two holes, in a slab of the given thickness (sections).
std::vector<float> phantomVolume(int nx, int ny, int nz) {
  std::vector<float> data(static_cast<size_t>(nx) * ny * nz, 0.0f);
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        const float ex = (x - nx * 0.5f) / (nx * 0.4f);
        const float ez = (z - nz * 0.5f) / (nz * 0.35f);
        float v = 0.05f;
        if (ex * ex + ez * ez < 1.0f) v = 0.8f;
        if (std::hypot(x - nx * 0.35f, z - nz * 0.5f) < nz * 0.12f) v = 0.2f;
        if (std::hypot(x - nx * 0.62f, z - nz * 0.42f) < nz * 0.08f) v = 1.0f;
        data[static_cast<size_t>(x) + static_cast<size_t>(nx) * (y + static_cast<size_t>(ny) * z)] = v;
      }
    }
  }
  return data;
}

}  // namespace

TEST(DisplayScreenshot, TiltSeriesRegionAndXZ) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const int nx = 320, ny = 256, nz = 5;
  const QString series = dir.filePath("phantom.mrc");
  ASSERT_TRUE(writeViewerMrc(series, nx, ny, nz, 2, phantomSeries(nx, ny, nz), 0.0f, 300.0f));

  QMRCDisplayWidget widget;
  widget.resize(640, 600);
  widget.setZoomControlsVisible(true);
  widget.setTiltControlsVisible(true);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  widget.loadMRCTiltFile(series);
  widget.currentTiltIndex->setValue(2);
  widget.on_fitToWindow_clicked();
  ASSERT_EQ(widget.getCurrentImage().size(), QSize(nx, ny));
  EXPECT_TRUE(takeScreenshot(&widget, "display_widget_tilt"));

  // The region over the middle 80 % and rows 40 to 200 from the bottom, the
  // rectangle at its default place and the XZ line at row 128.
  MRCGraphicsView* view = widget.getGraphicsView();
  view->createReconstructionArea(QRectF(0, 0, nx, ny));
  view->getReconstructionArea()->updateWidth(0.8f);
  view->getReconstructionArea()->setYMin("200");
  view->getReconstructionArea()->setYMax("40");
  view->loadBaseImage(view->getBaseImage());
  widget.on_fitToWindow_clicked();
  ViewMouse shift{view, Qt::ShiftModifier};
  shift.press(QPointF(nx / 2.0, ny / 2.0));
  shift.release(QPointF(nx / 2.0, ny / 2.0));
  EXPECT_NE(view->getRectangle(), nullptr);
  EXPECT_TRUE(takeScreenshot(&widget, "display_widget_region"));

  // The XZ plane of a reconstructed volume with the grey-window tab open.
  const QString volume = dir.filePath("volume.rec");
  const int depth = 96;
  ASSERT_TRUE(writeViewerMrc(volume, nx, 2, depth, 2, phantomVolume(nx, 2, depth), 0.0f, 1.0f));
  QMRCDisplayWidget result;
  result.resize(640, 420);
  result.setZoomControlsVisible(true);
  result.loadXZSliceReconstruction(volume);
  result.controlsTab->setCurrentIndex(1);
  result.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&result));
  result.on_fitToWindow_clicked();
  EXPECT_EQ(result.getCurrentImage().size(), QSize(nx, depth));
  EXPECT_TRUE(takeScreenshot(&result, "display_widget_xz"));
}
