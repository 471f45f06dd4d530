#pragma once

#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QGraphicsPolygonItem>

class MRCGraphicsView;

// The region of the input image to reconstruct: a rectangle on the image item
// of an MRCGraphicsView whose upper and lower edges the user drags to choose
// the slices (image rows), whose width follows a percentage of the image
// width, and whose edges the main window also sets from its row fields.
//
// Geometry is that of the item's polygon rectangle in item coordinates (the
// item sits at the image origin, so these are image pixels).
class ReconstructionArea : public QObject, public QGraphicsPolygonItem {
  Q_OBJECT

 public:
  enum { Type = UserType + 1 };
  enum Handle { NoHandle = 0, TopHandle = 6, BottomHandle = 8 };

  ReconstructionArea(const QPolygonF& polygon, const QSize& imageSize, QGraphicsItem* parent = nullptr);
  ~ReconstructionArea() override;

  int type() const override { return Type; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  QRectF boundingRect() const override;

  void setGraphicsView(MRCGraphicsView* view) { m_GraphicsView = view; }
  MRCGraphicsView* graphicsView() const { return m_GraphicsView; }
  float handleSize() const { return m_HandleSize; }
  QSize imageSize() const { return QSize(m_ImageWidth, m_ImageHeight); }
  bool isResizing() const { return m_Resizing; }

  // The handle under a point in item coordinates: the top band is tested
  // before the bottom band.
  Handle handleAt(const QPointF& pos) const;

 public slots:
  // Corners in image pixels: upper-left inclusive, lower-right exclusive.
  void getUpperLeft(int& x, int& y);
  void getLowerRight(int& x, int& y);
  void getXMinMax(int& min, int& max);
  // Rows counted from the image bottom: setYMax puts the lower edge, setYMin
  // the upper edge, str rows above the bottom (0 when str is not a number),
  // unless that would put the edge past the other one.
  void setYMin(QString str);
  void setYMax(QString str);
  // Centres the region horizontally over percentWidth of the image width.
  void updateWidth(float percentWidth);

 signals:
  void fireReconstructionVOIUpdated(ReconstructionArea* reconVOI);
  void fireReconstructionVOISelected(ReconstructionArea* reconVOI);
  void fireReconstructionVOILostFocus();
  void fireReconstructionVOIAboutToDelete(ReconstructionArea* reconVOI);
  void fireReconstructionVOIDeleted(ReconstructionArea* reconVOI);

 protected:
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  QRectF itemRect() const { return polygon().boundingRect(); }
  void updateCorners();
  // Makes the item the rectangle between two corners given in image pixels.
  void setImageRect(const QRectF& imageRect);

  static qreal s_ZValue;

  int m_ImageWidth;
  int m_ImageHeight;
  float m_HandleSize;
  bool m_Resizing = false;
  Handle m_CurrentHandle = NoHandle;
  int m_X1 = 0;
  int m_Y1 = 0;
  int m_X2 = 0;
  int m_Y2 = 0;
  MRCGraphicsView* m_GraphicsView = nullptr;
};
