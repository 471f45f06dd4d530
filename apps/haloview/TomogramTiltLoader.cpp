#include "TomogramTiltLoader.h"

#include "NumberValidators.h"

TomogramTiltLoader::TomogramTiltLoader(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  pixelSize->setValidator(newCLocaleDoubleValidator(this, 6));
}

void TomogramTiltLoader::setNumTilts(int n) {
  aTilts->setNumTilts(n);
  bTilts->setNumTilts(n);
}

float TomogramTiltLoader::getPixelSize() const {
  bool ok = false;
  const float value = pixelSize->text().toFloat(&ok);
  return ok ? value : 0.0f;
}
