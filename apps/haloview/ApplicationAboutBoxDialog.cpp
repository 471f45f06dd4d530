/*
 * Shows the application's name and version and one licence text at a time. The combo box lists the
 * licence files, and each change of its index reads the matching file into the text view.
 */
#include "ApplicationAboutBoxDialog.h"

#include <QtCore/QFile>
#include <QtCore/QTextStream>

ApplicationAboutBoxDialog::ApplicationAboutBoxDialog(QStringList licenseFiles, QWidget* parent)
    : QDialog(parent) {
  setupUi(this);
  setLicenseFiles(licenseFiles);
}

void ApplicationAboutBoxDialog::setApplicationInfo(const QString& name, const QString& version) {
  setWindowTitle(QStringLiteral("About ") + name);
  appName->setText(name);
  appVersion->setText(version);
}

void ApplicationAboutBoxDialog::on_licenseCombo_currentIndexChanged(int index) {
  Q_UNUSED(index);
  const int current = licenseCombo->currentIndex();
  // Index -1, which a cleared or empty combo reports, loads nothing.
  if (current >= 0 && current < m_LicenseFiles.size()) loadLicenseFile(m_LicenseFiles[current]);
}

void ApplicationAboutBoxDialog::setLicenseFiles(const QStringList& files) {
  m_LicenseFiles = files;
  licenseCombo->clear();
  appHelpText->clear();
  // The first addItem on the emptied combo makes index 0 current, and the auto-connected slot then
  // loads that file.
  for (const QString& file : files) {
    QString name = file.mid(2);
    name.remove(QStringLiteral(".license"), Qt::CaseSensitive);
    licenseCombo->addItem(name);
  }
}

void ApplicationAboutBoxDialog::loadLicenseFile(const QString& path) {
  QString text;
  QFile file(path);
  // A file that cannot be opened shows an empty text.
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream stream(&file);
    text = stream.readAll();
    file.close();
  }
  appHelpText->setPlainText(text);
  // A fresh text cannot be undone back into the previous licence.
  appHelpText->setUndoRedoEnabled(false);
  appHelpText->setUndoRedoEnabled(true);
}
