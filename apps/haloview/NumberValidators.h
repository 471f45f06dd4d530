#pragma once

#include <QtGui/QDoubleValidator>
#include <QtGui/QIntValidator>

// A validator for decimal numbers typed with '.' as the decimal point and no
// group separators (the C locale), whatever the user's locale; the texts it
// passes are read back with QString::toFloat or toDouble.
QDoubleValidator* newCLocaleDoubleValidator(QObject* parent, int decimals);

// A validator for whole numbers from bottom to top, read in the C locale (no
// group separators).
QIntValidator* newCLocaleIntValidator(QObject* parent, int bottom, int top);
