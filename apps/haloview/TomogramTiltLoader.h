#pragma once

#include <QtCore/QVector>
#include <QtWidgets/QDialog>

#include "ui_TomogramTiltLoader.h"

// The dialog that asks for the tilt angles of the two axes and the pixel
// size of a series.
class TomogramTiltLoader : public QDialog, public Ui_TomogramTiltLoader {
  Q_OBJECT

 public:
  explicit TomogramTiltLoader(QWidget* parent = nullptr);

  // The number of images of the series, for the generated angles.
  void setNumTilts(int n);
  QVector<float> getATilts() const { return aTilts->getAngles(); }
  QVector<float> getBTilts() const { return bTilts->getAngles(); }
  // The pixel size in nanometres, 0 when the text is not a number.
  float getPixelSize() const;
};
