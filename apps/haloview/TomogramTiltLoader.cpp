/*
 * Builds the tilt-series dialog: the pixel-size field accepts only non-negative numbers, and the
 * image count is passed to the tilt-angle boxes of both axes.
 */
#include "TomogramTiltLoader.h"

#include "NumberValidators.h"

TomogramTiltLoader::TomogramTiltLoader(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  QDoubleValidator* positive = newCLocaleDoubleValidator(this, 6);
  // A pixel size has no sign.
  positive->setBottom(0.0);
  pixelSize->setValidator(positive);
}

void TomogramTiltLoader::setNumTilts(int n) {
  aTilts->setNumTilts(n);
  bTilts->setNumTilts(n);
}

float TomogramTiltLoader::getPixelSize() const {
  bool ok = false;
  const float value = pixelSize->text().toFloat(&ok);
  // An empty or unfinished entry reads as 0.
  return ok ? value : 0.0f;
}
