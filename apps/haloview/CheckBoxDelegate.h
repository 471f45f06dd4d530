#pragma once

#include <QtWidgets/QStyledItemDelegate>

// Draws the exclusion flags of the tilt table as check boxes centred in their
// cells and toggles a flag on a left click inside the box or on Space/Select
// while the cell is current.
class CheckBoxDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CheckBoxDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  // The style's check-box indicator, centred in the cell.
  static QRect checkBoxRect(const QStyleOptionViewItem& option);
};
