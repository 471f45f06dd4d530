#pragma once

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtWidgets/QApplication>

#include "Haloview.h"
#include "MRCGraphicsView.h"
#include "QMRCDisplayWidget.h"
#include "ReconstructionArea.h"

// Lets queued announcements (the new region) arrive.
inline void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

inline ReconstructionArea* regionOf(Haloview& w) {
  return w.m_MRCDisplayWidget->getGraphicsView()->getReconstructionArea();
}

// The region to reconstruct as the input display draws it, in image pixels;
// an empty rectangle when there is none.
inline QRect regionRect(Haloview& w) {
  ReconstructionArea* area = regionOf(w);
  if (area == nullptr) return QRect();
  int l = 0, t = 0, r = 0, b = 0;
  area->getUpperLeft(l, t);
  area->getLowerRight(r, b);
  return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}
