/*
 * Implements an auxiliary rectangle as a movable, selectable polygon item filled with translucent
 * red. A left press in one of the four corner squares starts a resize, which each move applies to
 * the polygon while keeping it at least one handle wide and high. Any other press is passed to the
 * base class, which moves and selects the item. The Delete key removes every selected rectangle
 * from the scene. A resize here does not keep the rectangle inside the image.
 */
#include "RectangleCreator.h"

#include "GraphicsItemRelease.h"

#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsSceneHoverEvent>
#include <QtWidgets/QGraphicsSceneMouseEvent>
#include <QtWidgets/QStyleOptionGraphicsItem>

qreal RectangleCreator::s_ZValue = 0.0;

namespace {

// Width of the outline while the item has focus; the painted area reaches
// half of it outside the polygon.
const qreal kFocusOutlineWidth = 3.0;

}  // namespace

RectangleCreator::RectangleCreator(const QPolygonF& polygon, QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsPolygonItem(polygon, parent) {
  setFlag(QGraphicsItem::ItemIsMovable, true);
  setFlag(QGraphicsItem::ItemIsSelectable, true);
  setFlag(QGraphicsItem::ItemIsFocusable, true);
  setAcceptHoverEvents(true);
  // An alpha of 155 lets the image show through the fill.
  setBrush(QBrush(QColor(255, 0, 0, 155), Qt::SolidPattern));
}

RectangleCreator::~RectangleCreator() { releaseFocusAndCache(*this); }

QRectF RectangleCreator::boundingRect() const {
  const qreal m = kFocusOutlineWidth;
  return itemRect().adjusted(-m, -m, m, m);
}

QRect RectangleCreator::getMappedRectangleCoordinates() const {
  const QRectF r = itemRect();
  // Only the top-left corner is mapped; the size is taken in item units. For example, a corner at
  // (10.7, 20.2) with size 50.5 x 30 gives the rectangle (10,20) to (59,49).
  const QPointF topLeft = mapToScene(r.topLeft());
  const int x = static_cast<int>(topLeft.x());
  const int y = static_cast<int>(topLeft.y());
  return QRect(QPoint(x, y), QPoint(x + static_cast<int>(r.width()) - 1, y + static_cast<int>(r.height()) - 1));
}

RectangleCreator::Handle RectangleCreator::handleAt(const QPointF& pos) const {
  const QRectF r = itemRect();
  const qreal s = m_HandleSize;
  // The handles are squares of side m_HandleSize (6) inside each corner, tested in this order. In
  // a rectangle smaller than two handles they overlap, and the earlier corner wins.
  if (QRectF(r.left(), r.top(), s, s).contains(pos)) return TopLeft;
  if (QRectF(r.right() - s, r.top(), s, s).contains(pos)) return TopRight;
  if (QRectF(r.right() - s, r.bottom() - s, s, s).contains(pos)) return BottomRight;
  if (QRectF(r.left(), r.bottom() - s, s, s).contains(pos)) return BottomLeft;
  return NoHandle;
}

void RectangleCreator::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  s_ZValue += 1.0;
  // The shared counter goes up on each press, so the rectangle pressed last is drawn above the
  // others.
  setZValue(s_ZValue);
  m_CurrentHandle = handleAt(event->pos());
  if (event->button() == Qt::LeftButton && m_CurrentHandle != NoHandle) {
    m_Resizing = true;
    event->accept();
    return;
  }
  QGraphicsPolygonItem::mousePressEvent(event);
  emit fireRectangleCreatorSelected(this);
}

void RectangleCreator::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (!m_Resizing) {
    QGraphicsPolygonItem::mouseMoveEvent(event);
    return;
  }
  // Both deltas are the scene movement since the last move event, so the corner follows the
  // pointer step by step.
  const qreal dx = static_cast<float>(event->scenePos().x() - event->lastScenePos().x());
  const qreal dy = static_cast<float>(event->scenePos().y() - event->lastScenePos().y());
  QRectF r = itemRect();
  // setLeft and setTop move the left and top edges while keeping the opposite edges in place.
  // Changing width and height moves the right and bottom edges.
  switch (m_CurrentHandle) {
    case TopLeft:
      r.setLeft(r.left() + dx);
      r.setTop(r.top() + dy);
      break;
    case TopRight:
      r.setTop(r.top() + dy);
      r.setWidth(r.width() + dx);
      break;
    case BottomRight:
      r.setWidth(r.width() + dx);
      r.setHeight(r.height() + dy);
      break;
    case BottomLeft:
      r.setLeft(r.left() + dx);
      r.setHeight(r.height() + dy);
      break;
    case NoHandle:
      break;
  }
  // The dragged corner stops where the handles would overlap, so the
  // rectangle stays the right way round and can still be grabbed.
  const QRectF before = itemRect();
  const qreal minimum = m_HandleSize;
  if (r.width() < minimum) {
    if (m_CurrentHandle == TopLeft || m_CurrentHandle == BottomLeft) {
      // With a minimum of 6 and the right edge at 100, dragging the left edge past 94 pins it at
      // 94.
      r.setLeft(before.right() - minimum);
    } else {
      r.setWidth(minimum);
    }
  }
  if (r.height() < minimum) {
    if (m_CurrentHandle == TopLeft || m_CurrentHandle == TopRight) {
      // The same rule applies vertically: with the bottom at 80, the top stops at 74.
      r.setTop(before.bottom() - minimum);
    } else {
      r.setHeight(minimum);
    }
  }
  setPolygon(QPolygonF(r));
}

void RectangleCreator::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_Resizing) {
    m_Resizing = false;
    event->accept();
    return;
  }
  // A release that ends no resize is passed on, so an ordinary drag finishes in the base class.
  QGraphicsPolygonItem::mouseReleaseEvent(event);
}

void RectangleCreator::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Insert:
      // These keys are consumed and do nothing here.
      event->accept();
      return;
    case Qt::Key_Delete: {
      event->accept();
      QGraphicsScene* owner = scene();
      if (owner == nullptr) return;
      // Every selected rectangle goes, regions stay. The items leave the
      // scene at once and are deleted when control is back in the event
      // loop, since this very item is still inside its own key handler.
      const QList<QGraphicsItem*> selected = owner->selectedItems();
      for (QGraphicsItem* item : selected) {
        // Regions declare the same Type value, UserType + 1, so type() cannot tell the two kinds
        // apart. dynamic_cast skips selected items that are not rectangles.
        RectangleCreator* rect = dynamic_cast<RectangleCreator*>(item);
        if (rect == nullptr) continue;
        // Both signals go out while the item is still in the scene, so receivers can still reach
        // it there.
        emit rect->fireRectangleCreatorAboutToDelete(rect);
        emit rect->fireRectangleCreatorDeleted(rect);
        // The item is detached from its parent item, so it is no longer among that parent's
        // children while it waits for deleteLater.
        rect->setParentItem(nullptr);
        if (rect->scene() != nullptr) rect->scene()->removeItem(rect);
        rect->deleteLater();
      }
      return;
    }
    default:
      QGraphicsPolygonItem::keyPressEvent(event);
  }
}

void RectangleCreator::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  const Handle handle = handleAt(event->pos());
  // While no resize is running, the cursor is an arrow away from the handles or when unselected.
  // Otherwise it is the diagonal cursor that matches the corner under the pointer.
  if (!m_Resizing && (handle == NoHandle || !isSelected())) {
    setCursor(Qt::ArrowCursor);
  } else if (handle == TopLeft || handle == BottomRight) {
    setCursor(Qt::SizeFDiagCursor);
  } else if (handle == TopRight || handle == BottomLeft) {
    setCursor(Qt::SizeBDiagCursor);
  }
  QGraphicsPolygonItem::hoverMoveEvent(event);
}

void RectangleCreator::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setBrush(brush());
  // A focused rectangle gets a thicker translucent red outline; otherwise the item's own pen is
  // used.
  if (hasFocus()) {
    painter->setPen(
        QPen(QBrush(QColor(255, 25, 25, 155)), kFocusOutlineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  } else {
    painter->setPen(pen());
  }
  painter->drawRect(itemRect());
}
