// Running a reconstruction from the main window: Go and the single-slice
// trial with their checks, the copy of the form into the worker's pipeline,
// the worker thread, and what the window does with the run's reports and
// its end.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSignalBlocker>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtWidgets/QGraphicsPolygonItem>
#include <QtWidgets/QStatusBar>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "GainsOffsetsTableModel.h"
#include "Haloview.h"
#include "MRCGraphicsView.h"
#include "ModalDialogs.h"
#include "NumberValidators.h"
#include "QHAADF_MultiResolutionReconstruction.h"
#include "ReconstructionArea.h"
#include "common/AdvancedParameters.h"
#include "common/AtomicFile.h"
#include "common/Constants.h"

namespace {

const char kCancelText[] = "Cancel";
const char kGoText[] = "Reconstruct";
const char kSingleSliceText[] = "Single Slice Reconstruction";
const char kRunTitle[] = "Quorvane Reconstruction";
const char kTempFolderName[] = "Quorvane-Temp";
// The result panel's title after a run that gave no result: what it still
// shows is the last pass of that run, or nothing.
const char kCancelledRunTitle[] = "XZ Reconstruction Plane (run cancelled: not a result)";
const char kFailedRunTitle[] = "XZ Reconstruction Plane (run failed: not a result)";

// The library takes paths as bytes in the file system's encoding.
std::string libraryPath(const QString& path) {
  return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

QString fromLibraryPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// The folder of the user's own that single-slice trials write into: below
// the user's cache location, so that no other user of the machine can have
// made it (or a link in its place) beforehand, as they could in the shared
// temporary folder.
QString singleSliceFolder() {
  QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache/Haloview");
  return cache + QDir::separator() + QStringLiteral("Quorvane");
}

// The label of the form's field for a console option, quoted as the
// window's messages quote it; empty for an option the form does not show.
QString fieldLabel(const QString& option) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"num_resolutions", "Num. Resolutions"},
      {"final_resolution", "Final Resolution Multiple"},
      {"thickness", "Sample Thickness (nm)"},
      {"target_gain", "Target Gain"},
      {"sigma_x", "Sigma X"},
      {"outer_iterations", "Outer Iterations"},
      {"inner_iterations", "Inner Iterations"},
      {"diffuseness", "Diffuseness"},
      {"stop_threshold", "Stop Threshold"},
      {"default_offset", "Default Offset Value"},
      {"default_variance", "Default Variance"},
      {"default_recon_value", "Default Initial Reconstruction Value"},
      {"subvolume", "region (X Width, Y Start Slice, Y End Slice)"},
      {"exclude_views", "Exclude Tilt"},
  };
  for (const auto& entry : kLabels) {
    if (option == QLatin1String(entry.first)) return QStringLiteral("'%1'").arg(QLatin1String(entry.second));
  }
  return QString();
}

// The pipeline's checks name the console program's options; the window
// names its fields instead.
QString withFieldLabels(const QString& text) {
  static const QRegularExpression option(QStringLiteral("--([a-z_]+)"));
  QString result;
  qsizetype from = 0;
  for (QRegularExpressionMatchIterator it = option.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    result += text.mid(from, match.capturedStart() - from);
    const QString label = fieldLabel(match.captured(1));
    result += label.isEmpty() ? match.captured(0) : label;
    from = match.capturedEnd();
  }
  return result + text.mid(from);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks

bool Haloview::checkTiltSelection(const QVector<float>& tilts) {
  float sum = 0.0f;
  for (float angle : tilts) sum += std::fabs(angle);
  return sum > 1.0f;
}

bool Haloview::confirmOutputDirectory(QWidget* parent, const QString& path, const QString& title) {
  if (path.isEmpty()) {
    ModalDialogs::critical(parent, title,
                           tr("The output directory has NOT been set. Please set a directory path and try again."));
    return false;
  }
  if (!QFileInfo::exists(path)) {
    const QMessageBox::StandardButton answer = ModalDialogs::warning(
        parent, title, tr("The Output Directory '") + path + tr("'\ndoes not exist. Would you like to create it?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    if (!QFileInfo::exists(path) && !QDir().mkpath(path)) {
      ModalDialogs::critical(parent, tr("Output Directory Creation"), tr("The output directory could not be created."));
      return false;
    }
  }
  // A file of that name cannot hold the output.
  if (!QFileInfo(path).isDir()) {
    ModalDialogs::critical(parent, title, tr("The output directory '%1' is not a folder.").arg(path));
    return false;
  }
  return true;
}

QList<Haloview::NumberField> Haloview::runNumberFields() const {
  return {{sampleThickness, "thickness"},       {targetGain, "target_gain"},
          {sigma_x, "sigma_x"},                 {stopThreshold, "stop_threshold"},
          {defaultOffset, "default_offset"},    {defaultVariance, "default_variance"},
          {defaultInitialRecon, "default_recon_value"}};
}

QString Haloview::runRefusals() const {
  QStringList refused;
  // A text that is not a number reaches the pipeline as 0, and its checks
  // would quote that 0: the field is refused with what it holds instead.
  QStringList mistyped;
  for (const NumberField& number : runNumberFields()) {
    if (isFiniteNumberText(number.field->text())) continue;
    const QString label = fieldLabel(QLatin1String(number.option));
    mistyped << label;
    refused << tr("The value of %1 must be a number (it is %2).").arg(label, quotedFieldText(number.field->text()));
  }
  // The pipeline holds excluded images as 8-bit indices.
  const QVector<bool> excluded = m_TiltModel->getExcludedTilts();
  QStringList unheld;
  for (int row = 256; row < excluded.size(); ++row) {
    if (excluded[row]) unheld << QString::number(row);
  }
  if (!unheld.isEmpty()) {
    refused << tr("Only the tilts 0 to 255 can be excluded; tilt %1 cannot. Include it, or leave it out of "
                  "the series.")
                   .arg(unheld.join(QStringLiteral(", ")));
  }
  const std::vector<float> tilts = m_Worker->getTilts();
  if (tilts.size() != m_NumTilts) {
    refused << tr("The tilt table holds %1 angles, but the series has %2 images: one angle per image is needed. "
                  "Load the tilt values again.")
                   .arg(tilts.size())
                   .arg(m_NumTilts);
  }
  std::string why;
  if (!m_Worker->checkInputs(nullptr, &why)) {
    for (const QString& line : withFieldLabels(QString::fromStdString(why)).split(QLatin1Char('\n'))) {
      const bool onMistyped =
          std::any_of(mistyped.begin(), mistyped.end(), [&line](const QString& label) { return line.contains(label); });
      if (!onMistyped) refused << line;
    }
  }
  return refused.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------
// The buttons

void Haloview::on_reconstructedVolumeFileNameBtn_clicked() {
  const QString file =
      ModalDialogs::getSaveFileName(this, tr("Save Output File As ..."),
                                    m_LastDirectory + QDir::separator() + QStringLiteral("Untitled.rec"),
                                    tr("MRC Files (*.mrc);;REC Files (*.rec)"));
  if (file.isEmpty()) return;
  const QFileInfo folder(QFileInfo(file).absolutePath());
  if (folder.isDir() && folder.isWritable()) {
    reconstructedVolumeFileName->setText(file);
    return;
  }
  ModalDialogs::critical(this, tr("Output File Error"),
                         tr("The parent directory of the output file is not writable by your user. Please make it "
                            "writeable by changing the permissions or select another directory"));
}

void Haloview::on_m_GoBtn_clicked() {
  if (m_GoBtn->text() == QLatin1String(kCancelText)) {
    if (m_Worker != nullptr) {
      std::cout << "canceling from GUI...." << std::endl;
      emit cancelPipeline();
    }
    return;
  }
  // One run at a time: a second start would wait on the running thread.
  if (isRunActive()) return;
  // A Go that is refused leaves the single-slice trial as it was: its slice
  // is still shown and can still be tried. The run, once it starts,
  // disables the button itself.
  // The run reads the series: a file that changed on disk since it was
  // loaded is loaded again (or, gone, shown as none) and said so, rather
  // than checked against the region and the table of the file as it was.
  if (noticeSeriesChange()) return;

  if (!QFileInfo(inputMRCFilePath->text()).isFile()) {
    ModalDialogs::critical(this, tr("Input File File Error"), tr("Input File does not exist. Please check the path."));
    return;
  }
  // Everything that can refuse the run is checked before the user is asked
  // about the output: no question about a file that will not be written,
  // and every Go that does not start says why.
  if (m_NumTilts == 0 || currentReconstructionArea() == nullptr ||
      m_LoadedSeries.path != inputMRCFilePath->text()) {
    ModalDialogs::critical(this, tr(kRunTitle),
                           tr("No tilt series is loaded: %1 could not be read as one. Choose a series that loads "
                              "before starting a reconstruction.")
                               .arg(inputMRCFilePath->text()));
    return;
  }
  if (reconstructedVolumeFileName->text().isEmpty()) {
    ModalDialogs::critical(this, tr("Output File Error"),
                           tr("Please select a file name for the reconstructed file to be saved as."));
    return;
  }
  if (QFileInfo(reconstructedVolumeFileName->text()).suffix() != QLatin1String("rec")) {
    const QSignalBlocker blocker(reconstructedVolumeFileName);
    reconstructedVolumeFileName->setText(reconstructedVolumeFileName->text() + QStringLiteral(".rec"));
  }
  const QString region = regionRefusal();
  if (!region.isEmpty()) {
    ModalDialogs::critical(this, tr(kRunTitle), region);
    return;
  }
  if (!checkTiltSelection(selectedTilts())) {
    ModalDialogs::critical(this, tr("Tilt Selection Error"),
                           tr("The Tilt Selection does not seem to be correct. Please check to make sure you have "
                              "selected the correct tilts."));
    return;
  }
  // The pipeline's own checks, on a worker that is not started.
  if (!prepareWorker(RunKind::Full)) return;
  delete m_Worker;
  m_Worker = nullptr;

  // The output name is settled in turns: a name chosen in place of an
  // existing file is checked like the one typed.
  for (;;) {
    QString output = reconstructedVolumeFileName->text();
    if (QFileInfo(output).suffix() != QLatin1String("rec")) {
      output += QStringLiteral(".rec");
      const QSignalBlocker blocker(reconstructedVolumeFileName);
      reconstructedVolumeFileName->setText(output);
    }
    if (!confirmOutputDirectory(this, QFileInfo(output).absolutePath(), tr(kRunTitle))) return;
    if (!QFileInfo::exists(output)) break;
    const QMessageBox::StandardButton answer =
        ModalDialogs::warning(this, tr("Quorvane"),
                              tr("The Output File Already Exists\nDo you want to over write the existing file?"),
                              QMessageBox::No | QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::No);
    if (answer == QMessageBox::Yes) break;
    if (answer != QMessageBox::No) return;
    const QString other = ModalDialogs::getSaveFileName(
        this, tr("Save Output File As ..."), m_LastDirectory + QDir::separator() + QStringLiteral("Untitled.rec"),
        tr("MRC Reconstruction Files (*.rec)"));
    if (other.isEmpty()) return;
    reconstructedVolumeFileName->setText(other);
  }

  // The parameters and the window layout into the settings store (a store
  // that cannot be written is reported and does not stop the run).
  writeApplicationSettings();
  startRun(RunKind::Full);
}

QString Haloview::regionRefusal() {
  ReconstructionArea* area = currentReconstructionArea();
  const QImage image = m_MRCDisplayWidget->getGraphicsView()->getBaseImage();
  int xMin = 0;
  int xMax = 0;
  area->getXMinMax(xMin, xMax);
  if (xMax <= xMin) return tr("The region to reconstruct holds no column: set 'X Width' above 0 %.");
  if (xMin < 0 || xMax > image.width()) {
    return tr("The region to reconstruct (columns %1 to %2) passes the image, which has %3 columns.")
        .arg(xMin)
        .arg(xMax - 1)
        .arg(image.width());
  }
  // Both ends are slices of the run: Y Start Slice = Y End Slice is one
  // slice, which the pipeline's checks take or refuse with the level plan.
  return checkYRange().message;
}

void Haloview::on_m_SingleSliceReconstructionBtn_clicked() {
  if (m_SingleSliceReconstructionBtn->text() == QLatin1String(kCancelText)) {
    if (m_Worker != nullptr) {
      std::cout << "canceling from GUI...." << std::endl;
      emit cancelPipeline();
    }
    return;
  }
  if (isRunActive()) return;
  if (noticeSeriesChange()) return;
  startRun(RunKind::SingleSlice);
}

// ---------------------------------------------------------------------------
// The run

bool Haloview::configureReconstruction(bool fullRun) {
  QHAADF_MultiResolutionReconstruction* w = m_Worker;
  w->setInputFile(libraryPath(inputMRCFilePath->text()));

  const QString output = reconstructedVolumeFileName->text();
  if (fullRun) {
    // The temporary folder lies beside the output file.
    const QFileInfo info(output);
    w->setOutputDirectory(libraryPath(info.absolutePath() + QDir::separator() + QLatin1String(kTempFolderName)));
    w->setOutputFile(libraryPath(info.absoluteFilePath()));
  } else {
    // The finest level's volume of a run into folder T is
    // T/<final resolution>x/ReconstructedVolume.rec.
    const QString folder = singleSliceFolder();
    const QString result = folder + QDir::separator() + finalResolution->text() + QStringLiteral("x") +
                           QDir::separator() + QLatin1String(ReconFiles::ReconstructedMrcFile);
    w->setOutputDirectory(libraryPath(folder));
    w->setOutputFile(libraryPath(result));
    m_SingleSliceResult = result;
    QDir().mkpath(QFileInfo(result).absolutePath());
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  w->setBrightFieldFile(libraryPath(inputBrightFieldFilePath->text()));
  w->setInitialReconstructionFile(libraryPath(initialReconstructionPath->text()));

  w->setNumResolutions(fullRun || singleSliceMultiRes->isChecked() ? numResolutions->value() : 1);
  w->setFinalResolution(finalResolution->value());
  w->setSampleThickness(sampleThickness->text().toFloat());
  w->setTargetGain(targetGain->text().toFloat());
  w->setStopThreshold(stopThreshold->text().toFloat());
  w->setOuterIterations(outerIterations->value());
  w->setInnerIterations(innerIterations->value());
  w->setSigmaX(sigma_x->text().toFloat());
  w->setDiffuseness(static_cast<float>(mrf->value()));

  const QVector<float> tilts = selectedTilts();
  w->setTilts(std::vector<float>(tilts.begin(), tilts.end()));
  if (w->getTilts().empty()) {
    addErrorMessage(tr("No tilt angles were specified. Either no angles were in the MRC file or no angles were "
                       "imported or generated"));
    delete m_Worker;
    m_Worker = nullptr;
    return false;
  }

  w->setDefaultOffset(defaultOffset->text().toFloat());
  w->setUseDefaultOffset(useDefaultOffset->isChecked());
  w->setPixelSize(static_cast<double>(m_PixelSize));
  w->setExtendObject(extendObject->isChecked());
  w->setDefaultVariance(defaultVariance->text().toFloat());
  w->setDefaultInitialRecon(defaultInitialRecon->text().toFloat());
  w->setInterpolateInitialRecon(interpolateInitialRecontruction->isChecked());
  w->setDeleteTempFiles(m_DeleteTempFiles->isChecked());

  AdvancedParameters::Pointer advanced(new AdvancedParameters);
  initializeAdvancedParameters(advanced);
  w->setAdvancedParameters(advanced);

  // Inclusive bounds, as the sinogram initialiser reads them.
  int xStart = 0;
  int xEnd = 0;
  int yStart = 0;
  int yEnd = 0;
  if (fullRun) {
    // The region's right edge lies one column past its last column; the
    // y fields hold the region's first and last slice.
    if (ReconstructionArea* area = currentReconstructionArea()) {
      area->getXMinMax(xStart, xEnd);
      xEnd -= 1;
    }
    yStart = yMin->text().toUShort();
    yEnd = yMax->text().toUShort();
  } else {
    // The centred x range of the XZ line and a slab of 3 F slices from the
    // picked one up, moved down to end at the last slice when it would pass
    // it, and starting at slice 0 when the image has fewer slices.
    const float width = static_cast<float>(m_ImageWidth);
    const float half = static_cast<float>(singleSliceXWidth->value()) / 100.0f * width * 0.5f;
    xStart = static_cast<int>(width * 0.5f - half);
    xEnd = std::min(static_cast<int>(width * 0.5f + half), static_cast<int>(m_ImageWidth) - 1);
    const int height = m_MRCDisplayWidget->getGraphicsView()->getBaseImage().height();
    const int slab = 3 * finalResolution->value();
    const double y0 = m_MRCDisplayWidget->getGraphicsView()->getXZPlane().p1().y();
    const int picked = std::clamp(static_cast<int>(std::trunc(height - y0)), 0, std::max(height - 1, 0));
    yStart = picked;
    yEnd = picked + slab - 1;
    if (yEnd >= height) {
      yStart = std::max(height - slab, 0);
      yEnd = height - 1;
    }
  }
  w->setSubvolume({static_cast<uint16_t>(std::max(xStart, 0)), static_cast<uint16_t>(std::max(yStart, 0)), 0,
                   static_cast<uint16_t>(std::max(xEnd, 0)), static_cast<uint16_t>(std::max(yEnd, 0)),
                   static_cast<uint16_t>(m_NumTilts > 0 ? m_NumTilts - 1 : 0)});

  // Rows from 256 on cannot be held; runRefusals refuses them.
  std::vector<uint8_t> mask;
  const QVector<bool> excluded = m_TiltModel->getExcludedTilts();
  for (int row = 0; row < excluded.size() && row < 256; ++row) {
    if (excluded[row]) mask.push_back(static_cast<uint8_t>(row));
  }
  w->setViewMask(mask);
  return true;
}

void Haloview::setRunParametersEnabled(bool enabled) {
  const QList<QWidget*> fields = {
      inputMRCFilePath, inputMRCFilePathBtn, singleSliceXWidth, singleSliceMultiRes, xWidthFullRecon, yMin, yMax,
      sampleThickness, finalResolution, tiltSelection, mrf, smoothness, sigma_x, resetSigmaXBtn, estimateSigmaX,
      stopThreshold, numResolutions, targetGain, interpolateInitialRecontruction, outerIterations, innerIterations,
      useDefaultOffset, defaultOffset, defaultVariance, defaultInitialRecon, extendObject, m_DeleteTempFiles,
      gainsOffsetsTableView};
  for (QWidget* field : fields) field->setEnabled(enabled);
  const QList<QAction*> loads = {actionOpenMRCFile, action_OpenReconstructedMRC, actionLoad_Config_File,
                                 actionLoad_Tilt_Information, menu_FixedRecentFiles->menuAction()};
  for (QAction* action : loads) action->setEnabled(enabled);
}

bool Haloview::prepareWorker(RunKind kind) {
  if (m_WorkerThread != nullptr) {
    // The previous run's completion slot has run: its thread has ended.
    m_WorkerThread->wait();
    delete m_WorkerThread;
    m_WorkerThread = nullptr;
  }
  m_Worker = new QHAADF_MultiResolutionReconstruction(nullptr);
  if (!configureReconstruction(kind == RunKind::Full)) return false;
  // What the pipeline would refuse at its start is refused here, before
  // a thread or a folder is made.
  const QString refused = runRefusals();
  if (!refused.isEmpty()) {
    ModalDialogs::critical(this, tr(kRunTitle), tr("The reconstruction cannot start:\n\n") + refused);
    delete m_Worker;
    m_Worker = nullptr;
    return false;
  }
  return true;
}

void Haloview::startRun(RunKind kind) {
  if (!prepareWorker(kind)) return;

  m_WorkerThread = new QThread(nullptr);
  // started() to run() and the worker's finished() to the thread's quit(),
  // the latter direct, so that the thread ends even while this thread waits
  // for it.
  m_Worker->attachToThread(m_WorkerThread);
  // The panel shows the passes of this run only: an earlier result under
  // this run's title would pass for one of its passes.
  clearResultDisplay();
  if (kind == RunKind::Full) {
    connect(m_WorkerThread, &QThread::finished, this, &Haloview::pipelineComplete);
  } else {
    connect(m_WorkerThread, &QThread::finished, this, &Haloview::singleSliceComplete);
  }
  connect(this, &Haloview::cancelPipeline, m_Worker, &QHAADF_MultiResolutionReconstruction::on_CancelWorker,
          Qt::DirectConnection);
  connect(m_Worker, &QHAADF_MultiResolutionReconstruction::updateProgress, this, &Haloview::pipelineProgress);
  connect(m_Worker, &QHAADF_MultiResolutionReconstruction::progressMessage, this, &Haloview::addProgressMessage);
  connect(m_Worker, &QHAADF_MultiResolutionReconstruction::warningMessage, this, &Haloview::addWarningMessage);
  connect(m_Worker, &QHAADF_MultiResolutionReconstruction::errorMessage, this, &Haloview::addErrorMessage);
  connect(m_Worker, &QHAADF_MultiResolutionReconstruction::progressImageIsReady, this,
          &Haloview::loadProgressMRCFile);

  setInputWidgetsEnabled(false);
  setRunParametersEnabled(false);
  if (kind == RunKind::SingleSlice) {
    m_SingleSliceReconstructionBtn->setEnabled(true);
    m_GoBtn->setEnabled(false);
  } else {
    m_SingleSliceReconstructionBtn->setEnabled(false);
    m_GoBtn->setEnabled(true);
  }
  m_RunKind = kind;
  m_RunReports = RunReports();
  emit pipelineStarted();
  m_WorkerThread->start(QThread::InheritPriority);
  (kind == RunKind::Full ? m_GoBtn : m_SingleSliceReconstructionBtn)->setText(QLatin1String(kCancelText));
}

// ---------------------------------------------------------------------------
// Reports and the end of a run

void Haloview::loadProgressMRCFile(const QString& filePath) {
  // The report is queued: by the time it is handled the run may have
  // removed the file again (a level's intermediate volumes go when the
  // level ends). Then there is nothing to show, and no error either.
  if (!QFileInfo(filePath).isFile()) return;
  m_ReconstructedDisplayWidget->clearMinMaxFields();
  // Only the plane shown is read, not the whole volume.
  m_ReconstructedDisplayWidget->loadXZSliceReconstruction(filePath);
  m_ReconstructedDisplayWidget->setZoomControlsVisible(true);
  m_ReconstructedDisplayWidget->setTiltControlsVisible(false);
  m_ReconstructedDisplayWidget->setDrawOrigin(false);
}

void Haloview::pipelineComplete() {
  std::cout << "Kestrix::pipelineComplete()" << std::endl;
  m_RunKind = RunKind::None;
  m_GoBtn->setText(QLatin1String(kGoText));
  // The single-slice trial needs a picked plane.
  m_SingleSliceReconstructionBtn->setEnabled(m_MRCDisplayWidget->getGraphicsView()->getXZLineItem()->polygon().size() >= 2);
  setInputWidgetsEnabled(true);
  setRunParametersEnabled(true);
  progressBar->setValue(0);
  emit pipelineEnded();

  QHAADF_MultiResolutionReconstruction* worker = m_Worker;
  m_Worker = nullptr;
  worker->deleteLater();
  // Only a complete run is a result: a cancelled or failed one keeps its
  // temporary folder for inspection and shows nothing as the result. Of
  // the temporary folder only what this program wrote is removed.
  const int condition = worker->getErrorCondition();
  if (condition == 0 && worker->getDeleteTempFiles()) {
    removeDirectoryTree(fromLibraryPath(worker->getOutputDirectory()), true);
  }
  m_CurrentInputFile = inputMRCFilePath->text();
  if (condition == 0) {
    m_ReconstructedDisplayWidget->setTiltControlsVisible(true);
    m_ReconstructedDisplayWidget->setDrawOrigin(false);
    m_ReconstructedDisplayWidget->loadMRCTiltFile(fromLibraryPath(worker->getOutputFile()));
    reconstructedDisplayGroupBox->setTitle(tr("Reconstructed Volume"));
  } else {
    // A run stopped for a full disk failed; the user did not cancel it.
    const bool cancelled = condition == -999 && !m_RunReports.diskFull;
    statusBar()->showMessage(m_RunReports.diskFull ? tr("The reconstruction failed: the disk is full.")
                             : cancelled           ? tr("The reconstruction was cancelled.")
                                                   : tr("The reconstruction failed."));
    reconstructedDisplayGroupBox->setTitle(tr(cancelled ? kCancelledRunTitle : kFailedRunTitle));
  }
  setWindowTitle(m_CurrentInputFile);
  // Go follows the y fields again.
  geometryChanged();
  // The errors of the run, with their causes, in one box now that the
  // window shows its end.
  showRunFailure();
}

void Haloview::singleSliceComplete() {
  std::cout << "Kestrix::singleSliceComplete" << std::endl;
  m_RunKind = RunKind::None;
  m_SingleSliceReconstructionBtn->setText(QLatin1String(kSingleSliceText));
  m_GoBtn->setEnabled(true);
  setInputWidgetsEnabled(true);
  setRunParametersEnabled(true);
  progressBar->setValue(0);

  QHAADF_MultiResolutionReconstruction* worker = m_Worker;
  m_Worker = nullptr;
  const int condition = worker->getErrorCondition();
  if (condition == 0) {
    m_ReconstructedDisplayWidget->loadXZSliceReconstruction(m_SingleSliceResult);
    m_ReconstructedDisplayWidget->setTiltControlsVisible(false);
    m_ReconstructedDisplayWidget->getControlsTab()->show();
  } else {
    const bool cancelled = condition == -999 && !m_RunReports.diskFull;
    statusBar()->showMessage(m_RunReports.diskFull ? tr("The single-slice reconstruction failed: the disk is full.")
                             : cancelled           ? tr("The single-slice reconstruction was cancelled.")
                                                   : tr("The single-slice reconstruction failed."));
    reconstructedDisplayGroupBox->setTitle(tr(cancelled ? kCancelledRunTitle : kFailedRunTitle));
  }
  emit pipelineEnded();
  worker->deleteLater();
  geometryChanged();
  showRunFailure();
}

bool Haloview::removeDirectoryTree(const QString& path, bool onlyFilesWrittenHere) {
  const QFileInfo top(path);
  // A link in place of the folder would lead the removal elsewhere.
  if (top.isSymLink()) return false;
  if (!top.exists()) return true;
  if (!top.isDir()) return false;
  const QDir dir(path);
  const QFileInfoList entries = dir.entryInfoList(
      QDir::Files | QDir::Hidden | QDir::System | QDir::AllDirs | QDir::NoDotAndDotDot, QDir::DirsFirst);
  bool kept = false;
  for (const QFileInfo& entry : entries) {
    const QString name = entry.absoluteFilePath();
    if (entry.isDir() && !entry.isSymLink()) {
      if (removeDirectoryTree(name, onlyFilesWrittenHere)) continue;
      if (!onlyFilesWrittenHere) return false;
      kept = true;
    } else if (onlyFilesWrittenHere && !WrittenFiles::isOurs(name.toStdString())) {
      kept = true;  // not ours: it stays, and so does its folder
    } else if (!QFile::remove(name)) {
      // A link, to a folder or not, goes as a link.
      if (!onlyFilesWrittenHere) return false;
      kept = true;
    }
  }
  if (kept) return false;
  return QDir().rmdir(top.absoluteFilePath());
}
