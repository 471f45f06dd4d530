#include "MRCGraphicsView.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsPolygonItem>
#include <QtWidgets/QGraphicsScene>
#include <iostream>

#include "RectangleCreator.h"
#include "ReconstructionArea.h"

const float MRCGraphicsView::kZoomFactors[MRCGraphicsView::kZoomCount] = {0.1f, 0.25f, 0.5f, 1.0f, 1.25f,
                                                                          1.5f, 2.0f,  4.0f, 6.0f, -1.0f};

namespace {

// Item pens have width 0: a one-pixel line at every zoom, and a bounding
// rectangle equal to the polygon's.
QPen hairline(const QColor& colour) {
  QPen pen(colour);
  pen.setWidth(0);
  return pen;
}

}  // namespace

MRCGraphicsView::MRCGraphicsView(QWidget* parent) : QGraphicsView(parent) {
  setAcceptDrops(true);
  m_XZLine = new QGraphicsPolygonItem();
}

MRCGraphicsView::~MRCGraphicsView() {
  delete m_Rectangle.data();
  // Items on the scene go with it; those that are not (never added, or
  // detached by clearScene) are freed here.
  if (m_ReconstructionArea != nullptr && m_ReconstructionArea->scene() == nullptr) {
    delete m_ReconstructionArea.data();
  }
  if (m_XZLine->scene() == nullptr) delete m_XZLine;
}

void MRCGraphicsView::loadBaseImage(QImage image) {
  m_BaseImage = image;
  if (m_BaseImage.isNull()) return;
  m_BaseImage = m_BaseImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);

  QRectF rememberedRectangle;
  QGraphicsScene* currentScene = scene();
  if (currentScene != nullptr) {
    if (m_Rectangle != nullptr) {
      rememberedRectangle = QRectF(m_Rectangle->getMappedRectangleCoordinates());
    }
    if (m_ImageItem != nullptr) currentScene->removeItem(m_ImageItem);
    if (m_ReconstructionArea != nullptr) m_ReconstructionArea->setParentItem(nullptr);
    deleteRectangle();
    delete m_ImageItem;
    m_ImageItem = nullptr;
  } else {
    currentScene = new QGraphicsScene(this);
    setScene(currentScene);
  }
  currentScene->invalidate();

  m_ImageItem = currentScene->addPixmap(QPixmap::fromImage(m_BaseImage));
  if (m_ReconstructionArea != nullptr) {
    m_ReconstructionArea->setParentItem(m_ImageItem);
    createRectangle(rememberedRectangle);
  }
  m_ImageItem->setAcceptDrops(true);
  m_ImageItem->setZValue(-1);
  currentScene->setSceneRect(m_ImageItem->boundingRect());

  const QColor yellow(255, 255, 0, 155);
  m_XZLine->setPen(hairline(yellow));
  m_XZLine->setBrush(QBrush(yellow, Qt::SolidPattern));
  m_XZLine->setZValue(1);
  m_XZLine->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
  if (m_XZLine->scene() != currentScene) currentScene->addItem(m_XZLine);

  updateDisplay();
  emit fireBaseMRCFileLoaded();
}

void MRCGraphicsView::createRectangle(const QRectF& sceneRect) {
  QPolygonF polygon;
  if (!sceneRect.isNull()) {
    polygon = QPolygonF(sceneRect);
  } else {
    // A tenth of the image in each direction, centred on the image centre,
    // measured in view pixels at the current zoom.
    const int w = m_BaseImage.width();
    const int h = m_BaseImage.height();
    const int a = static_cast<int>(0.1 * w);
    const int b = static_cast<int>(0.1 * h);
    const QPoint corner = mapFromScene(QPointF(w / 2 - a / 2, h / 2 - b / 2));
    polygon = mapToScene(QRect(corner, QSize(a, b)));
  }
  RectangleCreator* rect = new RectangleCreator(polygon, m_ImageItem);
  rect->setPen(hairline(QColor(225, 225, 225, 155)));
  rect->setBrush(QBrush(QColor(255, 0, 0, 155), Qt::SolidPattern));
  rect->setZValue(1);
  rect->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
  rect->setVisible(true);
  // Its own Delete key removes it: then the view forgets it at once.
  connect(rect, &RectangleCreator::fireRectangleCreatorDeleted, this, &MRCGraphicsView::forgetRectangle);
  m_Rectangle = rect;
}

void MRCGraphicsView::forgetRectangle(RectangleCreator* rect) {
  if (m_Rectangle == rect) m_Rectangle = nullptr;
}

void MRCGraphicsView::clearScene() {
  // Nothing of the image stays to be saved or measured.
  m_BaseImage = QImage();
  QGraphicsScene* currentScene = scene();
  if (currentScene == nullptr) return;
  if (m_ImageItem != nullptr) currentScene->removeItem(m_ImageItem);
  if (m_ReconstructionArea != nullptr) m_ReconstructionArea->setParentItem(nullptr);
  if (m_Rectangle != nullptr) m_Rectangle->setParentItem(nullptr);
  delete m_ImageItem;
  m_ImageItem = nullptr;
}

void MRCGraphicsView::createReconstructionArea(const QRectF& rect) {
  ReconstructionArea* area = new ReconstructionArea(QPolygonF(rect), m_BaseImage.size(), nullptr);
  area->setGraphicsView(this);
  area->setPen(hairline(QColor(225, 225, 225, 155)));
  area->setBrush(QBrush(QColor(28, 28, 200, 155), Qt::SolidPattern));
  area->setZValue(1);
  area->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
  area->setParentItem(m_ImageItem);
  if (m_ReconstructionArea != nullptr) m_ReconstructionArea->deleteLater();
  m_ReconstructionArea = area;
  emit fireReconstructionVOIAdded(area);
}

void MRCGraphicsView::deleteRectangle() {
  RectangleCreator* rect = m_Rectangle.data();
  m_Rectangle = nullptr;
  delete rect;
}

QLineF MRCGraphicsView::getXZPlane() const {
  const QPolygonF line = m_XZLine->polygon();
  if (line.size() < 2) {
    std::cout << "FIX - MRCGraphicsView::getXZPlane()\n";
    return QLineF(0, 0, 0, 0);
  }
  return QLineF(line[0], line[1]);
}

void MRCGraphicsView::clearXZPlane() { m_XZLine->setPolygon(QPolygonF()); }

void MRCGraphicsView::zoomIn() { scale(1.1, 1.1); }

void MRCGraphicsView::zoomOut() { scale(1.0 / 1.1, 1.0 / 1.1); }

void MRCGraphicsView::setZoomIndex(int index) {
  if (index == kFitZoomIndex) {
    if (scene() != nullptr) fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
  } else if (index >= 0 && index < kFitZoomIndex) {
    const qreal factor = kZoomFactors[index];
    setTransform(QTransform::fromScale(factor, factor));
  }
  // Any other index leaves the zoom as it is.
}

void MRCGraphicsView::updateDisplay() {
  if (m_BaseImage.isNull() || m_ImageItem == nullptr) return;
  QImage shown(m_BaseImage.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&shown);
  // Source composition copies every pixel, so nothing of the new image's
  // uninitialised content survives.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, m_BaseImage);
  painter.end();
  m_ImageItem->setPixmap(QPixmap::fromImage(shown));
  viewport()->update();
}

void MRCGraphicsView::placeXZLine(qreal y) {
  // Single precision, as the fraction comes: 0.9 of 1000 is exactly 900.
  const float w = static_cast<float>(m_BaseImage.width());
  const float half = w * m_XZWidthFraction * 0.5f;
  QPolygonF line;
  line << QPointF(w * 0.5f - half, y) << QPointF(w * 0.5f + half, y);
  m_XZLine->setPolygon(line);
  m_XZLine->setVisible(true);
}

void MRCGraphicsView::updateXZLine(float percentWidth) {
  m_XZWidthFraction = percentWidth;
  placeXZLine(getXZPlane().p1().y());
}

void MRCGraphicsView::mousePressEvent(QMouseEvent* event) {
  QGraphicsView::mousePressEvent(event);
  m_PressPosition = event->position().toPoint();
}

void MRCGraphicsView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->modifiers() == Qt::ShiftModifier) {
    if (m_ImageItem == nullptr) return;
    // The line stays on the image: a click above or below it lands on the
    // nearest edge.
    const qreal h = m_BaseImage.height();
    qreal y = mapToScene(QPoint(0, m_PressPosition.y())).y();
    if (y > h) y = h;
    if (y < 0) y = 0;
    placeXZLine(y);
    // Slices count from the image bottom; the top edge is the last slice.
    int slice = static_cast<int>(h - getXZPlane().p1().y());
    if (slice > m_BaseImage.height() - 1) slice = m_BaseImage.height() - 1;
    emit fireSingleSliceSelected(slice);
    return;
  }
  QGraphicsView::mouseReleaseEvent(event);
  if (scene() != nullptr && scene()->selectedItems().isEmpty()) emit fireReconstructionVOILostFocus();
}

void MRCGraphicsView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat("text/uri-list")) event->acceptProposedAction();
  setStyleSheet("border: 1px solid green;");
}

void MRCGraphicsView::dragMoveEvent(QDragMoveEvent* event) {
  // Keeps accepting while the drag moves, so that the drop arrives here.
  if (event->mimeData()->hasFormat("text/uri-list")) event->acceptProposedAction();
}

void MRCGraphicsView::dragLeaveEvent(QDragLeaveEvent* event) {
  setStyleSheet("");
  event->accept();
}

void MRCGraphicsView::dropEvent(QDropEvent* event) {
  setStyleSheet("");
  event->acceptProposedAction();
}
