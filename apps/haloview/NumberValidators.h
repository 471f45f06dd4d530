#pragma once

#include <QtGui/QDoubleValidator>
#include <QtGui/QIntValidator>

// A validator for decimal numbers typed with '.' as the decimal point and no
// group separators (the C locale), whatever the user's locale; the texts it
// passes are read back with QString::toFloat or toDouble.
QDoubleValidator* newCLocaleDoubleValidator(QObject* parent, int decimals);

// A validator for the decimal fields whose text the program writes too
// (numbers with 6 significant digits, which for small values carry more than
// 6 decimals, such as "0.0252153"): any number of decimals passes, in plain
// or scientific notation, and leaving the field never rewrites its text (Qt 6
// would otherwise turn "0.0252153" into "2.521530e-02" on focus-out).
QDoubleValidator* newKeptTextDoubleValidator(QObject* parent);

// A validator for whole numbers from bottom to top, read in the C locale (no
// group separators).
QIntValidator* newCLocaleIntValidator(QObject* parent, int bottom, int top);

// Whether a field's text is a number as a run reads it (QString::toFloat, the
// C locale): finite and within the range of a float.
bool isFiniteNumberText(const QString& text);

// A field's text as a message quotes it: in double quotes, or "empty".
QString quotedFieldText(const QString& text);
