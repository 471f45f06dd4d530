/*
 * Geometry checks for laid-out widgets. showsWholeText measures where a line edit draws its cursor
 * at the text's start and end, and compares that span with the text's width in the field's font.
 * controlsWholeIn checks each shown control against its container, its own size request and the
 * controls before it. Both return the first problem found as an assertion failure naming the
 * widget by its object name.
 */
#include "WidgetChecks.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace {

// Moves the cursor, forces a paint so the scroll offset follows it, and returns the horizontal
// centre of the cursor rectangle in field coordinates.
int cursorX(QLineEdit* field, int position) {
  field->setCursorPosition(position);
  // The line edit scrolls its text to the cursor as it paints.
  field->repaint();
  return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
}

}  // namespace

::testing::AssertionResult showsWholeText(QLineEdit* field) {
  const QString text = field->text();
  const std::string name = field->objectName().toStdString();
  if (field->cursorPosition() != 0) {
    return ::testing::AssertionFailure() << name << " has the cursor at " << field->cursorPosition() << " of \""
                                         << text.toStdString() << "\"";
  }
  const int start = cursorX(field, 0);
  const int end = cursorX(field, static_cast<int>(text.size()));
  // Puts the cursor back at 0 so the field is left scrolled to its start, as the check found it.
  cursorX(field, 0);
  const int width = QFontMetrics(field->font()).horizontalAdvance(text);
  // If the text had to scroll, the cursor span is shorter than the text; one pixel is allowed for
  // rounding. Example: 100 px of text, start 4 and end 104 in a 120 px field passes, while an end
  // at 120 or beyond fails.
  if (end - start < width - 1 || end >= field->width()) {
    return ::testing::AssertionFailure() << name << " (" << field->width() << " px) shows \"" << text.toStdString()
                                         << "\" (" << width << " px) only in part";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult controlsWholeIn(QWidget* container, const QList<QWidget*>& controls) {
  QList<QPair<QWidget*, QRect>> shown;
  for (QWidget* control : controls) {
    // Hidden controls are skipped and so never take part in the overlap test either.
    if (!control->isVisibleTo(container)) continue;
    const std::string name = control->objectName().toStdString();
    const QRect rect(control->mapTo(container, QPoint(0, 0)), control->size());
    if (!container->rect().contains(rect)) {
      return ::testing::AssertionFailure() << name << " at (" << rect.x() << ", " << rect.y() << ") " << rect.width()
                                           << " x " << rect.height() << " passes its container of "
                                           << container->width() << " x " << container->height();
    }
    const QSize wanted = control->sizeHint().boundedTo(control->maximumSize());
    if (rect.width() < wanted.width() || rect.height() < wanted.height()) {
      return ::testing::AssertionFailure() << name << " is " << rect.width() << " x " << rect.height()
                                           << " but asks for " << wanted.width() << " x " << wanted.height();
    }
    // Each shown control is compared only with those accepted before it, so every pair is checked
    // once.
    for (const auto& other : shown) {
      if (other.second.intersects(rect)) {
        return ::testing::AssertionFailure() << name << " overlaps " << other.first->objectName().toStdString();
      }
    }
    shown.append({control, rect});
  }
  return ::testing::AssertionSuccess();
}
