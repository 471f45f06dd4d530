/*
 * Carries text between a line edit and the tilt table model for the index and angle columns, and
 * leaves every other editor and column to the base delegate. setEditorData fills the line edit
 * from the cell's display value. setModelData parses the text back, as a base-10 integer for the
 * index column and as a float for the angle columns, and writes it with the edit role only when
 * the text parses.
 */
#include "GainsOffsetsItemDelegate.h"

#include <QtWidgets/QLineEdit>

#include <cmath>

#include "GainsOffsetsTableModel.h"

GainsOffsetsItemDelegate::GainsOffsetsItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void GainsOffsetsItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
}

QWidget* GainsOffsetsItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
  return QStyledItemDelegate::createEditor(parent, option, index);
}

namespace {
// Covers columns 0 to 2 of the model; the exclusion column always falls through to the base
// delegate.
bool isTextColumn(const QModelIndex& index) {
  return index.column() == GainsOffsetsTableModel::IndexColumn ||
         index.column() == GainsOffsetsTableModel::ATiltsColumn ||
         index.column() == GainsOffsetsTableModel::BTiltsColumn;
}
}  // namespace

void GainsOffsetsItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (line != nullptr && isTextColumn(index)) {
    line->setText(index.model()->data(index, Qt::DisplayRole).toString());
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

void GainsOffsetsItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                            const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (line == nullptr || !isTextColumn(index)) {
    QStyledItemDelegate::setModelData(editor, model, index);
    return;
  }
  bool ok = false;
  if (index.column() == GainsOffsetsTableModel::IndexColumn) {
    // Text such as "3.5" or an empty line fails toInt, so nothing is written and the cell keeps
    // its number.
    const int value = line->text().toInt(&ok, 10);
    if (ok) model->setData(index, value, Qt::EditRole);
  } else {
    const float value = line->text().toFloat(&ok);
    // A value that parses but is not finite is dropped as well, so the cell keeps its old angle.
    if (ok && std::isfinite(value)) model->setData(index, value, Qt::EditRole);
  }
}
