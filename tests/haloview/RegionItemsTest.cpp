// The region to reconstruct and the auxiliary rectangle, driven by synthetic
// mouse and key events on a real view.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>

#include "MRCGraphicsView.h"
#include "RectangleCreator.h"
#include "ReconstructionArea.h"
#include "support/ViewEvents.h"

namespace {

// A view at scale 1 showing a W x H image with a region over all of it.
class RegionFixture : public ::testing::Test {
 protected:
  void show(int w, int h) {
    view.resize(w + 200, h + 200);
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    view.loadBaseImage(image);
    view.createReconstructionArea(QRectF(0, 0, w, h));
    view.setZoomIndex(3);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    region = view.getReconstructionArea();
    ASSERT_NE(region, nullptr);
  }
  QRectF regionRect() const { return region->polygon().boundingRect(); }
  void key(QGraphicsItem* focus, int keyCode) {
    view.setFocus();
    view.scene()->setFocusItem(focus);
    QTest::keyClick(view.viewport(), static_cast<Qt::Key>(keyCode));
  }

  MRCGraphicsView view;
  ReconstructionArea* region = nullptr;
  ViewMouse mouse{&view};
};

}  // namespace

TEST_F(RegionFixture, TypeHandlesAndCorners) {
  show(1000, 500);
  EXPECT_EQ(region->type(), 65537);
  EXPECT_EQ(RectangleCreator(QPolygonF(QRectF(0, 0, 5, 5))).type(), 65537);
  // Handles are 2 % of the larger image side thick on each side of the edges.
  EXPECT_FLOAT_EQ(region->handleSize(), 20.0f);
  EXPECT_EQ(region->handleAt(QPointF(500, -19)), ReconstructionArea::TopHandle);
  EXPECT_EQ(region->handleAt(QPointF(500, 19)), ReconstructionArea::TopHandle);
  EXPECT_EQ(region->handleAt(QPointF(500, 21)), ReconstructionArea::NoHandle);
  EXPECT_EQ(region->handleAt(QPointF(500, 481)), ReconstructionArea::BottomHandle);
  EXPECT_EQ(region->handleAt(QPointF(500, 250)), ReconstructionArea::NoHandle);

  // Corners: the smallest integer rectangle around the polygon, the lower
  // right exclusive.
  region->setPolygon(QPolygonF(QRectF(10.5, 20.2, 100, 50)));
  int x = 0, y = 0;
  region->getUpperLeft(x, y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  region->getLowerRight(x, y);
  EXPECT_EQ(x, 111);
  EXPECT_EQ(y, 71);
}

TEST_F(RegionFixture, EdgesDragInsideTheImageAndTheBodyStays) {
  show(1000, 500);
  QSignalSpy updated(region, &ReconstructionArea::fireReconstructionVOIUpdated);
  QSignalSpy selected(region, &ReconstructionArea::fireReconstructionVOISelected);

  // Top edge down by 100 rows.
  mouse.drag(QPointF(500, 5), QPointF(500, 105));
  EXPECT_NEAR(regionRect().top(), 100, 1.0);
  EXPECT_NEAR(regionRect().bottom(), 500, 1e-9);
  EXPECT_GT(updated.count(), 0);
  EXPECT_EQ(selected.count(), 0);

  // Dragged far above the image, it stops at the image top.
  mouse.drag(QPointF(500, regionRect().top() + 5), QPointF(500, -300));
  EXPECT_DOUBLE_EQ(regionRect().top(), 0.0);

  // The bottom edge stops at the image bottom.
  mouse.drag(QPointF(500, 495), QPointF(500, 420));
  EXPECT_NEAR(regionRect().bottom(), 425, 1.0);
  mouse.drag(QPointF(500, regionRect().bottom() - 5), QPointF(500, 900));
  EXPECT_DOUBLE_EQ(regionRect().bottom(), 500.0);

  // Dragging the top edge past the bottom stops one row short of it.
  mouse.drag(QPointF(500, 5), QPointF(500, 800));
  EXPECT_DOUBLE_EQ(regionRect().bottom(), 500.0);
  EXPECT_DOUBLE_EQ(regionRect().height(), 1.0);

  // Pressing inside, away from the edges, selects but never moves it.
  show(1000, 500);
  QSignalSpy selectedNew(region, &ReconstructionArea::fireReconstructionVOISelected);
  const QRectF before = regionRect();
  mouse.drag(QPointF(500, 250), QPointF(600, 300));
  EXPECT_EQ(regionRect(), before);
  EXPECT_EQ(region->pos(), QPointF(0, 0));
  EXPECT_EQ(selectedNew.count(), 1);
  EXPECT_TRUE(region->isSelected());
}

TEST_F(RegionFixture, RowFieldsAndWidth) {
  show(1000, 512);
  int x = 0, y = 0;
  // Lower edge 100 rows above the bottom.
  region->setYMax("100");
  region->getLowerRight(x, y);
  EXPECT_EQ(y, 412);
  // Upper edge 300 rows above the bottom.
  region->setYMin("300");
  region->getUpperLeft(x, y);
  EXPECT_EQ(y, 212);
  // An upper edge below the lower edge, or a lower edge above the upper one,
  // changes nothing; text that is no number counts as 0.
  region->setYMin("50");
  region->setYMax("400");
  region->getUpperLeft(x, y);
  EXPECT_EQ(y, 212);
  region->getLowerRight(x, y);
  EXPECT_EQ(y, 412);
  region->setYMax("abc");
  region->getLowerRight(x, y);
  EXPECT_EQ(y, 512);

  region->updateWidth(0.9f);
  int min = 0, max = 0;
  region->getXMinMax(min, max);
  EXPECT_EQ(min, 50);
  EXPECT_EQ(max, 950);
  region->getUpperLeft(x, y);
  EXPECT_EQ(y, 212);  // rows untouched
}

TEST_F(RegionFixture, KeysAndDoubleClick) {
  show(400, 300);
  const QRectF before = regionRect();
  for (int k : {Qt::Key_Delete, Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Insert}) key(region, k);
  EXPECT_EQ(view.getReconstructionArea(), region);
  EXPECT_EQ(regionRect(), before);

  view.scene()->clearSelection();
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, mouse.at(QPointF(200, 150)));
  EXPECT_TRUE(region->isSelected());
}

TEST_F(RegionFixture, RectangleCornersMoveAndDelete) {
  show(1000, 500);
  // The second load made the rectangle; put it at a known place.
  QImage image(1000, 500, QImage::Format_ARGB32);
  image.fill(Qt::gray);
  view.loadBaseImage(image);
  QPointer<RectangleCreator> rect = view.getRectangle();
  ASSERT_NE(rect, nullptr);
  rect->setPolygon(QPolygonF(QRectF(100, 100, 200, 100)));
  QSignalSpy rectSelected(rect.data(), &RectangleCreator::fireRectangleCreatorSelected);

  // Top-left corner out by (-20, -10).
  mouse.drag(QPointF(102, 102), QPointF(82, 92));
  EXPECT_NEAR(rect->polygon().boundingRect().left(), 80, 1.0);
  EXPECT_NEAR(rect->polygon().boundingRect().top(), 90, 1.0);
  EXPECT_NEAR(rect->polygon().boundingRect().right(), 300, 1e-9);
  // Bottom-right corner in by (-50, -30).
  mouse.drag(QPointF(297, 197), QPointF(247, 167));
  EXPECT_NEAR(rect->polygon().boundingRect().right(), 250, 1.0);
  EXPECT_NEAR(rect->polygon().boundingRect().bottom(), 170, 1.0);
  EXPECT_EQ(rectSelected.count(), 0);
  EXPECT_EQ(rect->handleAt(QPointF(249, 91)), RectangleCreator::TopRight);
  EXPECT_EQ(rect->handleAt(QPointF(81, 169)), RectangleCreator::BottomLeft);

  // Dragging its middle moves it as a whole.
  const QRect placed = rect->getMappedRectangleCoordinates();
  mouse.drag(QPointF(160, 130), QPointF(200, 150));
  EXPECT_EQ(rectSelected.count(), 1);
  const QRect moved = rect->getMappedRectangleCoordinates();
  EXPECT_NEAR(moved.left() - placed.left(), 40, 1);
  EXPECT_NEAR(moved.top() - placed.top(), 20, 1);
  EXPECT_EQ(moved.size(), placed.size());

  // Delete with the region selected too: only the rectangle goes, the view
  // forgets it at once and nothing is deleted twice.
  region->setSelected(true);
  rect->setSelected(true);
  QSignalSpy aboutToDelete(rect.data(), &RectangleCreator::fireRectangleCreatorAboutToDelete);
  key(rect, Qt::Key_Delete);
  EXPECT_EQ(aboutToDelete.count(), 1);
  EXPECT_EQ(view.getRectangle(), nullptr);
  EXPECT_EQ(rect->scene(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(rect.isNull());
  EXPECT_EQ(view.getReconstructionArea(), region);
  EXPECT_EQ(region->scene(), view.scene());
  // The next load makes a fresh rectangle at the default place.
  view.loadBaseImage(image);
  EXPECT_NE(view.getRectangle(), nullptr);
}
