#pragma once

#include <QtCore/QLineF>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QGraphicsView>

#include "RectangleCreator.h"
#include "ReconstructionArea.h"

class QGraphicsPixmapItem;
class QGraphicsPolygonItem;
class QMRCDisplayWidget;

// The graphics view inside each MRC display widget: one image as a pixmap
// item in the view's own scene, zoomed by steps or fitted into the view, with
// the reconstruction region and the auxiliary rectangle as children of the
// image and the XZ line (placed by a Shift-click) that marks the slice of a
// single-slice reconstruction.
class MRCGraphicsView : public QGraphicsView {
  Q_OBJECT

 public:
  // Zoom indices 0 to 8 scale by these factors; kFitZoomIndex fits the image
  // into the view.
  static constexpr int kZoomCount = 10;
  static constexpr int kFitZoomIndex = 9;
  static const float kZoomFactors[kZoomCount];

  explicit MRCGraphicsView(QWidget* parent = nullptr);
  ~MRCGraphicsView() override;

  // Shows a new image; the region moves over to it and the rectangle is made
  // again at its place (or at the default place the first time).
  void loadBaseImage(QImage image);
  // Takes the image off the scene (getBaseImage is then null); the region
  // and the rectangle stay detached until the next load.
  void clearScene();
  // Replaces the region by one over rect (scene coordinates).
  void createReconstructionArea(const QRectF& rect);

  ReconstructionArea* getReconstructionArea() const { return m_ReconstructionArea; }
  RectangleCreator* getRectangle() const { return m_Rectangle; }
  QImage getBaseImage() const { return m_BaseImage; }
  QGraphicsPixmapItem* getImageItem() const { return m_ImageItem; }
  QGraphicsPolygonItem* getXZLineItem() const { return m_XZLine; }
  float getXZWidthFraction() const { return m_XZWidthFraction; }
  void deleteRectangle();
  void setVOICreationDisabled(bool disabled) { m_VOICreationDisabled = disabled; }
  bool isVOICreationDisabled() const { return m_VOICreationDisabled; }
  void setDisplayWidget(QMRCDisplayWidget* widget) { m_DisplayWidget = widget; }
  QMRCDisplayWidget* getDisplayWidget() const { return m_DisplayWidget; }

  // The XZ line's end points, left first; zeros (and a note on standard
  // output) while it has never been placed.
  QLineF getXZPlane() const;
  // Takes the XZ line away: no plane is picked until the next Shift-click
  // (the width fraction stays).
  void clearXZPlane();

 public slots:
  void zoomIn();
  void zoomOut();
  void setZoomIndex(int index);
  void updateDisplay();
  void updateXZLine(float percentWidth);

 signals:
  void fireBaseMRCFileLoaded();
  void fireImageFileLoaded(QString filename);
  // y is the slice counted from the image bottom.
  void fireSingleSliceSelected(int y);
  void fireReconstructionVOIAdded(ReconstructionArea* reconVOI);
  void fireReconstructionVOILostFocus();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void createRectangle(const QRectF& sceneRect);
  void placeXZLine(qreal y);
  void forgetRectangle(RectangleCreator* rect);

  QImage m_BaseImage;
  QGraphicsPixmapItem* m_ImageItem = nullptr;
  QGraphicsPolygonItem* m_XZLine = nullptr;
  float m_XZWidthFraction = 0.9f;
  QPoint m_PressPosition;
  QPointer<ReconstructionArea> m_ReconstructionArea;
  QPointer<RectangleCreator> m_Rectangle;
  bool m_VOICreationDisabled = true;
  QMRCDisplayWidget* m_DisplayWidget = nullptr;
};
