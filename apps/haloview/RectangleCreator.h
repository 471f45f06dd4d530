#pragma once

#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtWidgets/QGraphicsPolygonItem>

// An auxiliary rectangle on the image of an MRCGraphicsView that the user
// moves, resizes at its corners and removes with the Delete key.
class RectangleCreator : public QObject, public QGraphicsPolygonItem {
  Q_OBJECT

 public:
  enum { Type = UserType + 1 };
  enum Handle { NoHandle = 0, TopLeft = 1, TopRight = 2, BottomRight = 3, BottomLeft = 4 };

  explicit RectangleCreator(const QPolygonF& polygon, QGraphicsItem* parent = nullptr);
  ~RectangleCreator() override;

  int type() const override { return Type; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  QRectF boundingRect() const override;

  // The rectangle in scene coordinates, truncated to whole pixels (right and
  // bottom inclusive); the view keeps the rectangle's place with it when the
  // image changes.
  QRect getMappedRectangleCoordinates() const;

  float handleSize() const { return m_HandleSize; }
  bool isResizing() const { return m_Resizing; }
  // The corner handle under a point in item coordinates.
  Handle handleAt(const QPointF& pos) const;

 signals:
  void fireRectangleCreatorAboutToDelete(RectangleCreator* rect);
  void fireRectangleCreatorDeleted(RectangleCreator* rect);
  void fireRectangleCreatorSelected(RectangleCreator* rect);

 protected:
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  QRectF itemRect() const { return polygon().boundingRect(); }

  static qreal s_ZValue;

  float m_HandleSize = 6.0f;
  bool m_Resizing = false;
  Handle m_CurrentHandle = NoHandle;
};
