#include "NumberValidators.h"

#include <QtCore/QLocale>
#include <QtGui/QDoubleValidator>
#include <QtGui/QIntValidator>
#include <cmath>

namespace {

// The C locale without group separators: "1,5" must not pass as an
// unfinished "15".
QLocale plainCLocale() {
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return c;
}

// Leaves the text as it stands: what the user or the program wrote is the
// value, not a form to normalise.
class KeptTextDoubleValidator : public QDoubleValidator {
 public:
  using QDoubleValidator::QDoubleValidator;
  void fixup(QString&) const override {}
};

}  // namespace

QDoubleValidator* newCLocaleDoubleValidator(QObject* parent, int decimals) {
  auto* validator = new QDoubleValidator(parent);
  validator->setDecimals(decimals);
  validator->setLocale(plainCLocale());
  return validator;
}

QIntValidator* newCLocaleIntValidator(QObject* parent, int bottom, int top) {
  auto* validator = new QIntValidator(bottom, top, parent);
  validator->setLocale(plainCLocale());
  return validator;
}

QDoubleValidator* newKeptTextDoubleValidator(QObject* parent) {
  auto* validator = new KeptTextDoubleValidator(parent);
  validator->setDecimals(-1);
  validator->setLocale(plainCLocale());
  return validator;
}

bool isFiniteNumberText(const QString& text) {
  bool ok = false;
  const float value = text.toFloat(&ok);
  return ok && std::isfinite(value);
}

QString quotedFieldText(const QString& text) {
  return text.isEmpty() ? QStringLiteral("empty") : QLatin1Char('"') + text + QLatin1Char('"');
}
