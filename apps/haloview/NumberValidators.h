#pragma once

#include <QtGui/QDoubleValidator>

// A validator for decimal numbers typed with '.' as the decimal point and no
// group separators (the C locale), whatever the user's locale; the texts it
// passes are read back with QString::toFloat or toDouble.
QDoubleValidator* newCLocaleDoubleValidator(QObject* parent, int decimals);
