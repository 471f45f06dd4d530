// The main window's parameters in settings files: the group "Parameters" of
// the application's settings store and of configuration files, the actions
// that save and load configuration files, and opening a reconstructed volume
// into the result display.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <cmath>
#include <memory>

#include "GainsOffsetsTableModel.h"
#include "Haloview.h"
#include "HaloviewSettings.h"
#include "ModalDialogs.h"
#include "QRecentFileList.h"

namespace {

const char kParametersGroup[] = "Parameters";

// A stored text, or fallback when the key is missing or empty.
QString textOr(const QSettings& settings, const char* key, const char* fallback) {
  const QString text = settings.value(QLatin1String(key)).toString();
  return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

// A stored integer, or fallback when the key is missing or not an integer.
int integerOr(const QSettings& settings, const char* key, int fallback) {
  bool ok = false;
  const int value = settings.value(QLatin1String(key)).toInt(&ok);
  return ok ? value : fallback;
}

// A stored boolean; a missing or empty key reads as false.
bool booleanOf(const QSettings& settings, const char* key) {
  const QVariant value = settings.value(QLatin1String(key));
  return !value.toString().isEmpty() && value.toBool();
}

// Why a configuration file cannot be loaded, or an empty text when it can.
QString configurationProblem(const QString& file, const QSettings* settings) {
  if (settings == nullptr) {
    const QFileInfo info(file);
    // Only a regular file is read: a folder or a FIFO is no configuration.
    if (!info.isFile() || !info.isReadable()) return QObject::tr("The file does not exist or cannot be read.");
    return QString();
  }
  if (settings->status() != QSettings::NoError) return QObject::tr("The file is not a readable settings file.");
  if (!settings->childGroups().contains(QLatin1String(kParametersGroup))) {
    return QObject::tr("The file holds no \"Parameters\" group.");
  }
  return QString();
}

}  // namespace

void Haloview::saveParameters(QSettings& settings) {
  settings.beginGroup(QLatin1String(kParametersGroup));
  settings.setValue(QStringLiteral("inputMRCFilePath"), inputMRCFilePath->text());
  settings.setValue(QStringLiteral("inputBrightFieldFilePath"), inputBrightFieldFilePath->text());
  settings.setValue(QStringLiteral("initialReconstructionPath"), initialReconstructionPath->text());
  settings.setValue(QStringLiteral("reconstructedVolumeFileName"), reconstructedVolumeFileName->text());
  settings.setValue(QStringLiteral("sampleThickness"), sampleThickness->text());
  settings.setValue(QStringLiteral("targetGain"), targetGain->text());
  settings.setValue(QStringLiteral("sigma_x"), sigma_x->text());
  settings.setValue(QStringLiteral("smoothness"), smoothness->text());
  settings.setValue(QStringLiteral("numResolutions"), numResolutions->value());
  settings.setValue(QStringLiteral("finalResolution"), finalResolution->value());
  settings.setValue(QStringLiteral("outerIterations"), outerIterations->value());
  settings.setValue(QStringLiteral("innerIterations"), innerIterations->value());
  settings.setValue(QStringLiteral("useDefaultOffset"), useDefaultOffset->isChecked());
  settings.setValue(QStringLiteral("defaultOffset"), defaultOffset->text());
  settings.setValue(QStringLiteral("stopThreshold"), stopThreshold->text());
  settings.setValue(QStringLiteral("mrf"), mrf->value());
  settings.setValue(QStringLiteral("extendObject"), extendObject->isChecked());
  settings.setValue(QStringLiteral("m_DeleteTempFiles"), m_DeleteTempFiles->isChecked());
  settings.setValue(QStringLiteral("xWidthFullRecon"), xWidthFullRecon->value());
  settings.setValue(QStringLiteral("yMin"), yMin->text());
  settings.setValue(QStringLiteral("yMax"), yMax->text());
  settings.setValue(QStringLiteral("tiltSelection"), tiltSelection->currentIndex());
  settings.setValue(QStringLiteral("excludedTilts"), excludedTiltsText());
  settings.endGroup();
}

QString Haloview::excludedTiltsText() const {
  QStringList rows;
  const QVector<bool> excluded = m_TiltModel->getExcludedTilts();
  for (int row = 0; row < excluded.size(); ++row) {
    if (excluded[row]) rows << QString::number(row);
  }
  return rows.join(QLatin1Char(','));
}

void Haloview::setExcludedTiltsText(const QString& text) {
  QVector<bool> excluded(m_TiltModel->rowCount(), false);
  for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int row = item.trimmed().toInt(&ok);
    // Rows the table does not have (another series) are passed over.
    if (ok && row >= 0 && row < excluded.size()) excluded[row] = true;
  }
  for (int row = 0; row < excluded.size(); ++row) {
    m_TiltModel->setData(m_TiltModel->index(row, GainsOffsetsTableModel::ExcludeColumn), excluded[row]);
  }
}

bool Haloview::writeApplicationSettings() {
  std::unique_ptr<QSettings> settings = openHaloviewSettings();
  saveParameters(*settings);
  saveWindowLayout(*settings);
  settings->sync();
  if (settings->status() == QSettings::NoError) return true;
  ModalDialogs::warning(this, tr("Settings Not Saved"),
                        tr("The settings could not be written to\n%1\n"
                           "The parameters and the window layout of this session are not kept.")
                            .arg(settings->fileName()));
  return false;
}

bool Haloview::loadConfigurationFile(const QString& file) {
  const QFileInfo info(file);
  if (info.absoluteDir().exists()) m_LastDirectory = info.absolutePath();

  QString problem = configurationProblem(file, nullptr);
  std::unique_ptr<QSettings> settings;
  if (problem.isEmpty()) {
    settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    problem = configurationProblem(file, settings.get());
  }
  if (!problem.isEmpty()) {
    ModalDialogs::critical(this, tr("Configuration File Error"),
                           tr("The configuration file\n%1\ncould not be loaded: %2").arg(file, problem));
    return false;
  }

  // Each field runs its own slots as it is set: the input path loads the
  // series (which sets the y fields, smoothness and sigma-x before the keys
  // below overwrite them) and the bright-field path may set the target gain.
  QSettings& s = *settings;
  s.beginGroup(QLatin1String(kParametersGroup));
  const QString input = s.value(QStringLiteral("inputMRCFilePath")).toString();
  if (!input.isEmpty()) {
    inputMRCFilePath->setText(input);
    // A new series announces its region queued, and the region then writes
    // its y range into the y fields: it is let in now, so that the stored y
    // range read below is the one that stays.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
  inputBrightFieldFilePath->setText(s.value(QStringLiteral("inputBrightFieldFilePath")).toString());
  initialReconstructionPath->setText(s.value(QStringLiteral("initialReconstructionPath")).toString());
  reconstructedVolumeFileName->setText(s.value(QStringLiteral("reconstructedVolumeFileName")).toString());
  sampleThickness->setText(textOr(s, "sampleThickness", "150"));
  targetGain->setText(textOr(s, "targetGain", "0"));
  const QString storedSmoothness = textOr(s, "smoothness", "1.0");
  const QString storedSigmaX = textOr(s, "sigma_x", "1.0");
  numResolutions->setValue(integerOr(s, "numResolutions", 1));
  finalResolution->setValue(integerOr(s, "finalResolution", 1));
  outerIterations->setValue(integerOr(s, "outerIterations", 1));
  innerIterations->setValue(integerOr(s, "innerIterations", 1));
  useDefaultOffset->setChecked(booleanOf(s, "useDefaultOffset"));
  defaultOffset->setText(textOr(s, "defaultOffset", "0"));
  stopThreshold->setText(textOr(s, "stopThreshold", "0.001"));
  // A value that is no finite number counts as missing: a NaN would pass
  // the spin box's range and reach the run.
  bool ok = false;
  const double diffuseness = s.value(QStringLiteral("mrf")).toDouble(&ok);
  mrf->setValue(ok && std::isfinite(diffuseness) ? diffuseness : 1.2);
  extendObject->setChecked(booleanOf(s, "extendObject"));
  m_DeleteTempFiles->setChecked(booleanOf(s, "m_DeleteTempFiles"));
  yMin->setText(textOr(s, "yMin", "0"));
  yMax->setText(textOr(s, "yMax", "0"));
  // An index the list does not have would leave no column chosen.
  const int tilts = integerOr(s, "tiltSelection", 0);
  tiltSelection->setCurrentIndex(tilts >= 0 && tilts < tiltSelection->count() ? tilts : 0);
  setExcludedTiltsText(s.value(QStringLiteral("excludedTilts")).toString());
  s.endGroup();

  // The region shows the y range that Go will reconstruct, and the estimate
  // is that of the loaded thickness, gain, region and tilts.
  placeRegionAtYFields();
  on_estimateSigmaX_clicked();
  // Smoothness, then sigma-x, through their link: sigma-x ends with the
  // stored value, smoothness with the stored one when the two still agree
  // with the estimate, otherwise with the estimate divided by sigma-x.
  smoothness->setText(storedSmoothness);
  sigma_x->setText(storedSigmaX);
  return true;
}

void Haloview::on_actionSave_Config_File_triggered() {
  QString file = ModalDialogs::getSaveFileName(this, tr("Save Tomo Configuration"),
                                               m_LastDirectory + QDir::separator() +
                                                   QStringLiteral("Tomo-Config.config"),
                                               QStringLiteral("*.config"));
  if (file.isEmpty()) return;
  if (QFileInfo(file).suffix().isEmpty()) {
    file += QStringLiteral(".config");
    // The dialog asked about the name typed, not about this one.
    if (QFileInfo::exists(file) &&
        ModalDialogs::question(this, tr("Save Tomo Configuration"),
                               tr("%1 already exists.\nDo you want to replace it?").arg(file),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
  }
  m_LastDirectory = QFileInfo(file).absolutePath();

  QSettings settings(file, QSettings::IniFormat);
  // The file is replaced: nothing of an earlier file of that name stays.
  settings.clear();
  saveParameters(settings);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    ModalDialogs::critical(this, tr("Configuration File Error"),
                           tr("The configuration could not be saved to\n%1").arg(file));
    return;
  }
  QRecentFileList::instance()->addFile(file);
}

void Haloview::on_actionLoad_Config_File_triggered() {
  const QString file = ModalDialogs::getOpenFileName(this, tr("Select Configuration File"), m_LastDirectory,
                                                     tr("Configuration Files (*.config *.txt)"));
  if (file.isEmpty() || !loadConfigurationFile(file)) return;
  QRecentFileList::instance()->addFile(file);
  updateBaseRecentFileList(file);
}

void Haloview::on_action_OpenReconstructedMRC_triggered() {
  const QString file = ModalDialogs::getOpenFileName(this, tr("Open MRC File"), m_LastDirectory,
                                                     tr("MRC Files (*.mrc *.rec *.ali)"));
  if (file.isEmpty()) return;
  m_LastDirectory = QFileInfo(file).absolutePath();
  m_ReconstructedDisplayWidget->setTiltControlsVisible(true);
  m_ReconstructedDisplayWidget->setZoomControlsVisible(true);
  m_ReconstructedDisplayWidget->setDrawOrigin(false);
  // The display announces every image it takes from the file; a file that
  // cannot be read leaves what was shown, under its title.
  bool shown = false;
  const QMetaObject::Connection announced = connect(m_ReconstructedDisplayWidget,
                                                    &QMRCDisplayWidget::memoryCalculationNeedsUpdated, this,
                                                    [&shown]() { shown = true; });
  m_ReconstructedDisplayWidget->loadMRCTiltFile(file);
  disconnect(announced);
  // A volume shown section by section, as after a full run (not the title
  // of a run that gave no result).
  if (shown) reconstructedDisplayGroupBox->setTitle(tr("Reconstructed Volume"));
}
