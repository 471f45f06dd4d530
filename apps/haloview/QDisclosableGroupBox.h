#pragma once

#include <QtWidgets/QGroupBox>

// A checkable group box that collapses to its title strip when unchecked and
// shows its contents again when checked.
class QDisclosableGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr int CollapsedHeight = 26;
  static constexpr int ExpandedMaximumHeight = 260000;

  explicit QDisclosableGroupBox(QWidget* parent = nullptr);

 public slots:
  void disclose(bool on);
};
