#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include "ui_ApplicationAboutBoxDialog.h"

// The About box: the application's name and version and, one at a time, the
// licence texts compiled into the program, picked in a combo box.
class ApplicationAboutBoxDialog : public QDialog, public Ui_ApplicationAboutBoxDialog {
  Q_OBJECT

 public:
  explicit ApplicationAboutBoxDialog(QStringList licenseFiles, QWidget* parent = nullptr);

  void setApplicationInfo(const QString& name, const QString& version);

 protected slots:
  void on_licenseCombo_currentIndexChanged(int index);

 private:
  // Lists the texts by their resource names without the ":/" prefix and the
  // ".license" suffix; the first one is shown at once.
  void setLicenseFiles(const QStringList& files);
  void loadLicenseFile(const QString& path);

  QStringList m_LicenseFiles;
};
