#include "NumberValidators.h"

#include <QtCore/QLocale>
#include <QtGui/QDoubleValidator>

QDoubleValidator* newCLocaleDoubleValidator(QObject* parent, int decimals) {
  auto* validator = new QDoubleValidator(parent);
  validator->setDecimals(decimals);
  QLocale c = QLocale::c();
  // "1,5" must not pass as an unfinished "15".
  c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  validator->setLocale(c);
  return validator;
}
