/*
 * Unchecking the group box caps its height and hides each child widget; checking sets the larger
 * limit and shows them again.
 */
#include "QDisclosableGroupBox.h"

QDisclosableGroupBox::QDisclosableGroupBox(QWidget* parent) : QGroupBox(parent) {
  connect(this, &QGroupBox::toggled, this, &QDisclosableGroupBox::disclose);
}

void QDisclosableGroupBox::disclose(bool on) {
  setMaximumHeight(on ? ExpandedMaximumHeight : CollapsedHeight);
  for (QObject* child : children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->setVisible(on);
  }
}
