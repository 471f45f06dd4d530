/*
 * Implements the reconstruction region as a movable polygon item whose geometry is the bounding
 * rectangle of its polygon. A left press on a band around the top or bottom edge starts a resize,
 * which mouseMoveEvent applies and keeps inside the image; any other press selects the item.
 * updateCorners rebuilds the corner cache m_X1..m_Y2 from that rectangle plus the item position,
 * and every getter and setter calls it first. Mouse moves and releases announce the new geometry
 * through fireReconstructionVOIUpdated.
 */
#include "ReconstructionArea.h"

#include "GraphicsItemRelease.h"

#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsSceneHoverEvent>
#include <QtWidgets/QGraphicsSceneMouseEvent>
#include <algorithm>

// This value is shared by every region. Each press raises it by one, so the region pressed last is
// drawn above the others.
qreal ReconstructionArea::s_ZValue = 0.0;

namespace {

// Width of the green outline; the painted area reaches this far outside the
// polygon.
const qreal kOutlineWidth = 2.0;

}  // namespace

ReconstructionArea::ReconstructionArea(const QPolygonF& polygon, const QSize& imageSize, QGraphicsItem* parent)
    : QObject(nullptr),
      QGraphicsPolygonItem(polygon, parent),
      m_ImageWidth(imageSize.width()),
      m_ImageHeight(imageSize.height()),
      m_HandleSize(0.02f * static_cast<float>(std::max(imageSize.width(), imageSize.height()))) {
  setFlag(QGraphicsItem::ItemIsMovable, true);
  setFlag(QGraphicsItem::ItemIsSelectable, true);
  setFlag(QGraphicsItem::ItemIsFocusable, true);
  setAcceptHoverEvents(true);
  updateCorners();
}

ReconstructionArea::~ReconstructionArea() { releaseFocusAndCache(*this); }

QRectF ReconstructionArea::boundingRect() const {
  // The outline is drawn centred on the edges.
  const qreal m = kOutlineWidth;
  return itemRect().adjusted(-m, -m, m, m);
}

ReconstructionArea::Handle ReconstructionArea::handleAt(const QPointF& pos) const {
  const QRectF r = itemRect();
  const qreal s = m_HandleSize;
  // The bands are 2*s high, centred on each horizontal edge and only as wide as the rectangle.
  // With s = 40.96, the top band covers top-40.96 to top+40.96. In a short rectangle the bands
  // overlap, and the top band wins there.
  const QRectF top(r.left(), r.top() - s, r.width(), 2 * s);
  const QRectF bottom(r.left(), r.bottom() - s, r.width(), 2 * s);
  if (top.contains(pos)) return TopHandle;
  if (bottom.contains(pos)) return BottomHandle;
  return NoHandle;
}

void ReconstructionArea::updateCorners() {
  // toAlignedRect rounds outward to whole pixels. The truncated item position is then added,
  // because the polygon is in item coordinates. m_X2 and m_Y2 are left+width and top+height, so
  // they lie one past the last pixel.
  const QRect r = itemRect().toAlignedRect();
  const int px = static_cast<int>(pos().x());
  const int py = static_cast<int>(pos().y());
  m_X1 = r.left() + px;
  m_Y1 = r.top() + py;
  m_X2 = r.left() + r.width() + px;
  m_Y2 = r.top() + r.height() + py;
}

void ReconstructionArea::setImageRect(const QRectF& imageRect) {
  // Subtracting the item position turns image pixels into item coordinates, so a moved item still
  // lands where it was asked to be.
  setPolygon(QPolygonF(imageRect.translated(-pos())));
  updateCorners();
}

void ReconstructionArea::getUpperLeft(int& x, int& y) {
  updateCorners();
  x = m_X1;
  y = m_Y1;
}

void ReconstructionArea::getLowerRight(int& x, int& y) {
  updateCorners();
  x = m_X2;
  y = m_Y2;
}

void ReconstructionArea::getXMinMax(int& min, int& max) {
  updateCorners();
  min = m_X1;
  max = m_X2;
}

void ReconstructionArea::setYMax(QString str) {
  updateCorners();
  // Rows count up from the bottom: on a 1024-row image, "100" puts the lower edge at row 924. The
  // change is only made while the lower edge stays below the upper one; otherwise the region is
  // left as it is.
  const int v = str.toInt(nullptr, 10);
  const int lower = m_ImageHeight - v;
  if (m_Y1 < lower) setImageRect(QRectF(QPointF(m_X1, m_Y1), QPointF(m_X2, lower)));
}

void ReconstructionArea::setYMin(QString str) {
  updateCorners();
  const int v = str.toInt(nullptr, 10);
  // On a 1024-row image, "100" puts the upper edge at row 924. This only happens while that row is
  // above the current lower edge.
  const int upper = m_ImageHeight - v;
  if (upper < m_Y2) setImageRect(QRectF(QPointF(m_X1, upper), QPointF(m_X2, m_Y2)));
}

void ReconstructionArea::updateWidth(float percentWidth) {
  updateCorners();
  // For a 2048-wide image and percentWidth 0.5, half = 512 and left = 512, so the region spans
  // columns 512 to 1536. Top and height are kept.
  const float half = static_cast<float>(m_ImageWidth) * percentWidth * 0.5f;
  const QRectF r = itemRect();
  const qreal left = static_cast<qreal>(m_ImageWidth) * 0.5 - half;
  setPolygon(QPolygonF(QRectF(left - pos().x(), r.top(), 2.0 * half, r.height())));
  updateCorners();
}

void ReconstructionArea::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // The raised stacking value is kept by this item from now on, so whichever region was pressed
  // last stays on top.
  s_ZValue += 1.0;
  setZValue(s_ZValue);
  // The handle is remembered for the whole drag. A press outside both bands, or with another
  // button, selects the region instead.
  m_CurrentHandle = handleAt(event->pos());
  if (event->button() == Qt::LeftButton && m_CurrentHandle != NoHandle) {
    m_Resizing = true;
    event->accept();
    return;
  }
  // Other selections are cleared so this region is the only one selected before the base class
  // handles the press.
  if (scene() != nullptr) scene()->clearSelection();
  setSelected(true);
  QGraphicsPolygonItem::mousePressEvent(event);
  emit fireReconstructionVOISelected(this);
}

void ReconstructionArea::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  // Only the edges move: the region is never dragged as a whole.
  if (m_Resizing) {
    // Only the vertical scene movement since the last event counts; the horizontal extent belongs
    // to updateWidth.
    const qreal dy = static_cast<float>(event->scenePos().y() - event->lastScenePos().y());
    const QRectF before = itemRect();
    QRectF r = before;
    if (m_CurrentHandle == TopHandle) {
      r.setTop(r.top() + dy);
    } else if (m_CurrentHandle == BottomHandle) {
      r.setHeight(r.height() + dy);
    }
    // An edge stops one row short of the other one: the region never turns
    // inside out.
    if (r.height() < 1.0) {
      if (m_CurrentHandle == TopHandle) {
        r.setTop(before.bottom() - 1.0);
      } else {
        r.setHeight(1.0);
      }
    }
    // Kept inside the image, in the image item's coordinates.
    QRectF inImage = mapRectToParent(r);
    if (inImage.left() < 0) inImage.setLeft(0);
    if (inImage.top() < 0) inImage.setTop(0);
    if (inImage.right() > m_ImageWidth) inImage.setWidth(m_ImageWidth - inImage.left());
    if (inImage.bottom() > m_ImageHeight) inImage.setHeight(m_ImageHeight - inImage.top());
    setPolygon(QPolygonF(mapRectFromParent(inImage)));
    updateCorners();
  }
  // This is emitted on every move, whether or not a resize is running.
  emit fireReconstructionVOIUpdated(this);
}

void ReconstructionArea::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_Resizing) {
    m_Resizing = false;
    event->accept();
  } else {
    QGraphicsPolygonItem::mouseReleaseEvent(event);
  }
  emit fireReconstructionVOIUpdated(this);
}

void ReconstructionArea::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  if (!isSelected() && scene() != nullptr) {
    scene()->clearSelection();
    setSelected(true);
  }
  event->accept();
}

void ReconstructionArea::keyPressEvent(QKeyEvent* event) {
  // These keys are consumed and do nothing, so the region cannot be changed or removed from the
  // keyboard. All other keys go to the base class.
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
      event->accept();
      return;
    default:
      QGraphicsPolygonItem::keyPressEvent(event);
  }
}

void ReconstructionArea::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  const Handle handle = handleAt(event->pos());
  // The cursor is an arrow when the region is unselected, or when it is away from a band and no
  // resize is running. Over a band it is the vertical resize cursor. During a resize off a band it
  // is left unchanged.
  if (!isSelected() || (!m_Resizing && handle == NoHandle)) {
    setCursor(Qt::ArrowCursor);
  } else if (handle != NoHandle) {
    setCursor(Qt::SizeVerCursor);
  }
  QGraphicsPolygonItem::hoverMoveEvent(event);
}

void ReconstructionArea::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const QRectF r = itemRect();
  // The edges are truncated to whole pixels so the outline is drawn on pixel boundaries.
  const qreal left = static_cast<int>(r.left());
  const qreal top = static_cast<int>(r.top());
  const qreal right = static_cast<int>(r.left() + r.width());
  const qreal bottom = static_cast<int>(r.top() + r.height());
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(QBrush(QColor(0, 255, 25, 255)), kOutlineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter->setBrush(Qt::NoBrush);
  painter->drawLine(QPointF(left, top), QPointF(right, top));
  painter->drawLine(QPointF(right, top), QPointF(right, bottom));
  painter->drawLine(QPointF(right, bottom), QPointF(left, bottom));
  painter->drawLine(QPointF(left, bottom), QPointF(left, top));
}
