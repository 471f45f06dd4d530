#pragma once

#include <QtWidgets/QWidget>

#include "ui_MRCInfoWidget.h"

// A tool window that lists the numeric fields of an MRC file's header.
class MRCInfoWidget : public QWidget, public Ui_MRCInfoWidget {
  Q_OBJECT

 public:
  explicit MRCInfoWidget(QWidget* parent = nullptr);

  // Shows the header of the file at path under its file name. A header that
  // cannot be read leaves every value empty, so nothing of an earlier file is
  // shown under the new title; the failure goes to standard output. Returns
  // whether the header was read.
  bool setInfo(const QString& path);
  // The path last given to setInfo (empty before the first).
  QString currentFile() const { return m_CurrentFile; }

 private:
  QList<QLabel*> valueLabels() const;

  QString m_CurrentFile;
};
