#pragma once

#include <QtWidgets/QStyledItemDelegate>

// The delegate of the index and angle columns of the tilt table. The model
// marks no cell editable, so the view opens no editor; should one be opened
// on a line edit, the index column takes a base-10 integer and the angle
// columns a number in the C locale, and text that does not parse leaves the
// cell as it was.
class GainsOffsetsItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit GainsOffsetsItemDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
