/*
 * Draws a boolean model value as a check box centred in its cell. A left click inside the box, or
 * Space or Select, flips the value. The same centred rectangle serves both painting and hit
 * testing.
 */
#include "CheckBoxDelegate.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

CheckBoxDelegate::CheckBoxDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void CheckBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  // Read through DisplayRole but written back through EditRole, so the model must map the two
  // roles to the same value for the toggle to show.
  const bool checked = index.model()->data(index, Qt::DisplayRole).toBool();
  QStyleOptionButton box;
  box.state |= QStyle::State_Enabled;
  box.state |= checked ? QStyle::State_On : QStyle::State_Off;
  box.rect = checkBoxRect(option);
  QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, painter);
}

bool CheckBoxDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // Other buttons, and clicks outside the indicator, fall through to the default handling.
      if (mouse->button() != Qt::LeftButton ||
          !checkBoxRect(option).contains(mouse->position().toPoint())) {
        return false;
      }
      // The second press of a double click is consumed; its release toggles.
      if (event->type() == QEvent::MouseButtonDblClick) return true;
      break;
    }
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
      break;
    }
    default:
      return false;
  }
  const bool checked = index.model()->data(index, Qt::DisplayRole).toBool();
  // Returns setData's result, so a model that refuses the write leaves the event unhandled.
  return model->setData(index, !checked, Qt::EditRole);
}

QRect CheckBoxDelegate::checkBoxRect(const QStyleOptionViewItem& option) {
  QStyleOptionButton box;
  // The default button option only supplies the indicator's size; its position is computed below.
  const QRect indicator = QApplication::style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box);
  // With integer halves, a 100x20 cell at (0,0) and a 13x13 indicator give the top-left point
  // (50-6, 10-6) = (44,4).
  const QPoint topLeft(option.rect.x() + option.rect.width() / 2 - indicator.width() / 2,
                       option.rect.y() + option.rect.height() / 2 - indicator.height() / 2);
  return QRect(topLeft, indicator.size());
}
