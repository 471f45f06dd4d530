#pragma once

#include <gtest/gtest.h>

#include <QtCore/QList>

class QLineEdit;
class QWidget;

// Whether a line edit shows all of its text from the first character: the
// cursor is at 0, and moving it to the end does not scroll the text (the
// end lies as far from the start as the text is wide). The field must be on
// screen.
::testing::AssertionResult showsWholeText(QLineEdit* field);

// Whether every control of the list that is shown lies inside container, is
// at least as wide and as high as it asks for (its size hint, or its maximum
// size when that is smaller) and overlaps none of the others.
::testing::AssertionResult controlsWholeIn(QWidget* container, const QList<QWidget*>& controls);
