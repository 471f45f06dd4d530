#pragma once

#include <QtWidgets/QDialog>

#include "ui_ImageOpenDialog.h"

// The modal note shown while an input series loads and sigma-x is estimated.
class ImageOpenDialog : public QDialog, public Ui_ImageOpenDialog {
  Q_OBJECT

 public:
  explicit ImageOpenDialog(QWidget* parent = nullptr);

 public slots:
  // Progress has no display here; the slot lets callers connect a progress
  // signal without caring which dialog they talk to.
  void setProgress(int value);
};
