// The graphics view: scene and item life cycle across loads, the zoom table
// and fitting, the XZ line and its signal, focus loss and drops.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>

#include "MRCGraphicsView.h"
#include "support/ViewEvents.h"

namespace {

QImage greyImage(int w, int h, int level = 128) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(qRgb(level, level, level));
  return image;
}

// The view with its drag-leave handler in reach.
struct TestView : MRCGraphicsView {
  using MRCGraphicsView::dragLeaveEvent;
};

class ViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(700, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  TestView view;
  ViewMouse mouse{&view};
};

}  // namespace

TEST_F(ViewFixture, LoadsKeepTheRegionAndTheRectangle) {
  EXPECT_EQ(view.scene(), nullptr);
  QSignalSpy loaded(&view, &MRCGraphicsView::fireBaseMRCFileLoaded);
  // A null image changes nothing on screen and creates no scene.
  view.loadBaseImage(QImage());
  EXPECT_EQ(view.scene(), nullptr);
  EXPECT_EQ(loaded.count(), 0);

  view.loadBaseImage(greyImage(500, 400));
  ASSERT_NE(view.scene(), nullptr);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(view.getRectangle(), nullptr);
  EXPECT_EQ(view.scene()->sceneRect(), QRectF(0, 0, 500, 400));
  EXPECT_EQ(view.getBaseImage().format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(view.getImageItem()->zValue(), -1);
  EXPECT_TRUE(view.getImageItem()->acceptDrops());

  QSignalSpy added(&view, &MRCGraphicsView::fireReconstructionVOIAdded);
  view.createReconstructionArea(QRectF(0, 0, 500, 400));
  ASSERT_EQ(added.count(), 1);
  QPointer<ReconstructionArea> region = view.getReconstructionArea();
  EXPECT_EQ(added.at(0).at(0).value<ReconstructionArea*>(), region.data());
  EXPECT_EQ(region->parentItem(), view.getImageItem());
  EXPECT_EQ(region->graphicsView(), &view);

  // Second load: the rectangle appears at the default place, a tenth of the
  // image in view pixels centred on the image centre (scale 1 here).
  view.setZoomIndex(3);
  view.loadBaseImage(greyImage(500, 400, 60));
  ASSERT_NE(view.getRectangle(), nullptr);
  EXPECT_EQ(region->parentItem(), view.getImageItem());
  const QRectF placed = view.getRectangle()->polygon().boundingRect();
  EXPECT_NEAR(placed.left(), 250 - 25, 1.0);
  EXPECT_NEAR(placed.top(), 200 - 20, 1.0);
  EXPECT_NEAR(placed.width(), 50, 1.0);
  EXPECT_NEAR(placed.height(), 40, 1.0);
  EXPECT_EQ(view.getRectangle()->parentItem(), view.getImageItem());

  // Third load: the rectangle stays where the user put it.
  view.getRectangle()->setPolygon(QPolygonF(QRectF(10, 20, 30, 40)));
  view.loadBaseImage(greyImage(500, 400, 90));
  ASSERT_NE(view.getRectangle(), nullptr);
  EXPECT_EQ(view.getRectangle()->getMappedRectangleCoordinates(), QRect(10, 20, 30, 40));
  EXPECT_EQ(view.getImageItem()->pixmap().toImage().pixel(5, 5), qRgb(90, 90, 90));
  // One image item, one region, one rectangle, one XZ line on the scene.
  EXPECT_EQ(view.scene()->items().size(), 4);

  // clearScene takes the image away; region and rectangle wait detached and
  // come back with the next image.
  view.clearScene();
  EXPECT_EQ(view.getImageItem(), nullptr);
  EXPECT_EQ(region->scene(), nullptr);
  view.loadBaseImage(greyImage(500, 400));
  EXPECT_EQ(region->scene(), view.scene());
  EXPECT_EQ(view.getRectangle()->getMappedRectangleCoordinates(), QRect(10, 20, 30, 40));

  // A new region replaces the old one, which goes at the next event-loop turn.
  view.createReconstructionArea(QRectF(0, 0, 100, 100));
  EXPECT_NE(view.getReconstructionArea(), region.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(region.isNull());

  view.deleteRectangle();
  EXPECT_EQ(view.getRectangle(), nullptr);
  view.deleteRectangle();  // nothing left to delete
}

TEST_F(ViewFixture, ZoomTableAndFit) {
  view.loadBaseImage(greyImage(1400, 700));
  const float factors[] = {0.1f, 0.25f, 0.5f, 1.0f, 1.25f, 1.5f, 2.0f, 4.0f, 6.0f};
  for (int i = 0; i < 9; ++i) {
    view.zoomIn();
    view.zoomIn();
    view.setZoomIndex(i);
    EXPECT_DOUBLE_EQ(view.transform().m11(), factors[i]) << i;
    EXPECT_DOUBLE_EQ(view.transform().m22(), factors[i]) << i;
  }
  view.setZoomIndex(3);
  view.zoomIn();
  EXPECT_NEAR(view.transform().m11(), 1.1, 1e-12);
  view.zoomOut();
  view.zoomOut();
  EXPECT_NEAR(view.transform().m11(), 1.0 / 1.1, 1e-12);

  // Fit: the whole image is visible and fills the view's width (the image is
  // wider than the view is high).
  view.setZoomIndex(9);
  const QRectF visible = view.mapToScene(view.viewport()->rect()).boundingRect();
  EXPECT_TRUE(visible.adjusted(-2, -2, 2, 2).contains(QRectF(0, 0, 1400, 700)));
  EXPECT_NEAR(view.transform().m11() * 1400, view.viewport()->width(), 4.0);
  EXPECT_DOUBLE_EQ(view.transform().m11(), view.transform().m22());

  // Other indices leave the zoom alone.
  const QTransform fitted = view.transform();
  view.setZoomIndex(10);
  view.setZoomIndex(-1);
  EXPECT_EQ(view.transform(), fitted);
}

TEST_F(ViewFixture, XZLineByShiftClick) {
  view.loadBaseImage(greyImage(1000, 512));
  view.setZoomIndex(2);
  testing::internal::CaptureStdout();
  const QLineF none = view.getXZPlane();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FIX - MRCGraphicsView::getXZPlane()\n");
  EXPECT_EQ(none, QLineF(0, 0, 0, 0));

  QSignalSpy slice(&view, &MRCGraphicsView::fireSingleSliceSelected);
  QSignalSpy lostFocus(&view, &MRCGraphicsView::fireReconstructionVOILostFocus);
  ViewMouse shift{&view, Qt::ShiftModifier};
  // Scene y 10: slice 502 counted from the bottom; the line spans the middle
  // 90 % of the width.
  shift.press(QPointF(300, 10));
  shift.release(QPointF(300, 10));
  ASSERT_EQ(slice.count(), 1);
  EXPECT_EQ(slice.at(0).at(0).toInt(), 502);
  const QLineF line = view.getXZPlane();
  EXPECT_DOUBLE_EQ(line.p1().x(), 50.0);
  EXPECT_DOUBLE_EQ(line.p2().x(), 950.0);
  EXPECT_DOUBLE_EQ(line.p1().y(), 10.0);
  EXPECT_TRUE(view.getXZLineItem()->isVisible());
  EXPECT_EQ(lostFocus.count(), 0);  // the base class never saw that release

  // Below the image: the bottom edge, slice 0. Above it: the top edge, the
  // last slice.
  shift.press(QPointF(300, 600));
  shift.release(QPointF(300, 600));
  EXPECT_EQ(slice.at(1).at(0).toInt(), 0);
  EXPECT_DOUBLE_EQ(view.getXZPlane().p1().y(), 512.0);
  shift.press(QPointF(300, -40));
  shift.release(QPointF(300, -40));
  EXPECT_EQ(slice.at(2).at(0).toInt(), 511);
  EXPECT_DOUBLE_EQ(view.getXZPlane().p1().y(), 0.0);

  // A new width keeps the line's row.
  shift.press(QPointF(300, 100));
  shift.release(QPointF(300, 100));
  view.updateXZLine(0.5f);
  EXPECT_DOUBLE_EQ(view.getXZPlane().p1().x(), 250.0);
  EXPECT_DOUBLE_EQ(view.getXZPlane().p2().x(), 750.0);
  EXPECT_DOUBLE_EQ(view.getXZPlane().p1().y(), 100.0);

  // A plain click with nothing selected reports the lost focus.
  mouse.press(QPointF(300, 300));
  mouse.release(QPointF(300, 300));
  EXPECT_EQ(lostFocus.count(), 1);
  EXPECT_EQ(slice.count(), 4);
}

TEST_F(ViewFixture, DropsOnlyChangeTheBorder) {
  view.loadBaseImage(greyImage(200, 100));
  const QImage before = view.getBaseImage();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/series.mrc")});
  const QPoint at(50, 50);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(view.styleSheet(), "border: 1px solid green;");
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(view.styleSheet(), "");
  EXPECT_EQ(view.getBaseImage(), before);

  // Text without URLs is not accepted, but still lights the border until
  // the drag leaves.
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent enterText(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  enterText.ignore();
  QCoreApplication::sendEvent(view.viewport(), &enterText);
  EXPECT_FALSE(enterText.isAccepted());
  EXPECT_EQ(view.styleSheet(), "border: 1px solid green;");
  // Qt delivers a drag's leave only while a real drag runs; call the handler.
  QDragLeaveEvent leave;
  view.dragLeaveEvent(&leave);
  EXPECT_EQ(view.styleSheet(), "");
}
