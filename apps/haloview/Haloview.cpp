#include "Haloview.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaType>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QSignalBlocker>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QMoveEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QIntValidator>
#include <QtGui/QScreen>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <mutex>
#include <tuple>
#include <vector>

#include "ApplicationAboutBoxDialog.h"
#include "CheckBoxDelegate.h"
#include "GainsOffsetsTableModel.h"
#include "HaloviewSettings.h"
#include "HAADF/SigmaXEstimation.h"
#include "ImageOpenDialog.h"
#include "LicenseFiles.h"
#include "MRCGraphicsView.h"
#include "MRCInfoWidget.h"
#include "ModalDialogs.h"
#include "NumberValidators.h"
#include "QFileCompleter.h"
#include "QHAADF_MultiResolutionReconstruction.h"
#include "QRecentFileList.h"
#include "ReconstructionArea.h"
#include "TomogramTiltLoader.h"
#include "common/Version.h"
#include "io/TiltSeriesCheck.h"

namespace {

const char kRedBorder[] = "border: 1px solid red;";
// Sigma X while its estimate was made from other values than the form's.
const char kStaleBorder[] = "border: 1px solid #d08000;";
const char kNoteStyle[] = "QLabel {\ncolor: #a05a00;\n}";
const char kInitialTitle[] = "HAADF Lumeko";

// The library takes paths as bytes in the file system's encoding.
std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString sigmaText(double value) { return QString::number(value, 'g', 6); }

// A thickness or gain the estimate can divide by.
bool positiveNumber(const QString& text, double* value) {
  bool ok = false;
  *value = text.toDouble(&ok);
  return ok && std::isfinite(*value) && *value > 0.0;
}

// Replaces the validator of a field; the old one (owned by the window) goes.
void replaceValidator(QLineEdit* field, QValidator* validator) {
  const QValidator* old = field->validator();
  field->setValidator(validator);
  delete old;
}

// The reports of a sigma-x estimate that runs in a thread of its own, kept
// for the GUI thread, which reads them while it waits. The hook (tests) is
// called in the estimate's thread with each progress value.
class EstimationReports : public Observer {
 public:
  explicit EstimationReports(std::function<void(int)> hook) : m_Hook(std::move(hook)) {}
  void pipelineProgressMessage(const std::string& message, int progress) override {
    pipelineProgressMessage(message.c_str(), progress);
  }
  void pipelineProgressMessage(const char* message, int progress) override {
    {
      const std::lock_guard<std::mutex> lock(m_Mutex);
      m_Message = message;
    }
    pipelineProgress(progress);
  }
  void pipelineProgress(int progress) override {
    m_Progress.store(progress);
    if (m_Hook) m_Hook(progress);
  }
  int progress() const { return m_Progress.load(); }
  std::string message() const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Message;
  }

 private:
  std::function<void(int)> m_Hook;
  std::atomic<int> m_Progress{0};
  mutable std::mutex m_Mutex;
  std::string m_Message;
};

}  // namespace

Haloview::Haloview(QWidget* parent) : QMainWindow(parent), Observer() {
  m_LastDirectory = QDir::homePath();
  setupUi(this);
  setupGui();
  connect(QRecentFileList::instance(), &QRecentFileList::fileListChanged, this,
          &Haloview::updateBaseRecentFileList);
  updateBaseRecentFileList(QString());
  qRegisterMetaType<QVector<double>>("QVector<double>");
}

Haloview::~Haloview() {
  finishRunBeforeClosing();
  // A run whose completion slot never came (the window goes first) leaves
  // its worker here, back in this thread since its run returned.
  if (m_RunKind != RunKind::None) delete m_Worker;
  m_Worker = nullptr;
  delete m_WorkerThread;
  gainsOffsetsTableView->setModel(nullptr);
  delete m_TiltModel;
}

void Haloview::setupGui() {
  reconstructedVolumeFileName->setText(QString());
  m_ReconstructedDisplayWidget->disableVOICreation();

  MRCGraphicsView* view = m_MRCDisplayWidget->getGraphicsView();
  connect(view, &MRCGraphicsView::fireImageFileLoaded, this, &Haloview::mrcInputFileLoaded, Qt::QueuedConnection);
  connect(view, &MRCGraphicsView::fireReconstructionVOIAdded, this, &Haloview::reconstructionVOIAdded,
          Qt::QueuedConnection);
  connect(view, &MRCGraphicsView::fireSingleSliceSelected, this, &Haloview::singleSlicePlaneSet);

  auto* inputCompleter = new QFileCompleter(this, false);
  inputMRCFilePath->setCompleter(inputCompleter);
  connect(inputCompleter, qOverload<const QString&>(&QCompleter::activated), this,
          &Haloview::on_inputMRCFilePath_textChanged);
  auto* outputCompleter = new QFileCompleter(this, false);
  reconstructedVolumeFileName->setCompleter(outputCompleter);
  connect(outputCompleter, qOverload<const QString&>(&QCompleter::activated), this,
          &Haloview::on_reconstructedVolumeFileName_textChanged);

  m_InputWidgets << inputBrightFieldFilePath << inputBrightFieldFilePathBtn << reconstructedVolumeFileName
                 << reconstructedVolumeFileNameBtn << initialReconstructionPath << initialReconstructionPathBtn;
  setInputWidgetsEnabled(false);

  connect(m_MRCDisplayWidget, &QMRCDisplayWidget::memoryCalculationNeedsUpdated, this, &Haloview::memCalculate);

  auto* header = new QHeaderView(Qt::Horizontal, gainsOffsetsTableView);
  header->setSectionResizeMode(QHeaderView::Interactive);
  gainsOffsetsTableView->setHorizontalHeader(header);
  header->show();
  m_TiltModel = new GainsOffsetsTableModel(nullptr);
  gainsOffsetsTableView->setModel(m_TiltModel);
  QAbstractItemDelegate* angleDelegate = m_TiltModel->createItemDelegate();
  angleDelegate->setParent(gainsOffsetsTableView);
  for (int column = 0; column < 3; ++column) gainsOffsetsTableView->setItemDelegateForColumn(column, angleDelegate);
  gainsOffsetsTableView->setItemDelegateForColumn(3, new CheckBoxDelegate(gainsOffsetsTableView));

  connect(m_TiltModel, &QAbstractItemModel::modelReset, this, &Haloview::fitTiltTableColumns);
  fitTiltTableColumns();
  fitParametersDock();

  smoothness->setValidator(newKeptTextDoubleValidator(this));
  sigma_x->setValidator(newKeptTextDoubleValidator(this));
  // A number field whose text is not a number is marked as it changes, as
  // the y fields are.
  QList<QLineEdit*> numberFields = {smoothness};
  for (const NumberField& number : runNumberFields()) numberFields << number.field;
  for (QLineEdit* field : numberFields) {
    connect(field, &QLineEdit::textChanged, this, [this, field]() { markNumberField(field); });
  }

  advancedParametersGroupBox->setChecked(false);

  outputDirectoryPath_OLD->hide();
  outputDirectoryPathBtn->hide();
  outputDirectoryLabel->hide();
  outputTabWidget->removeTab(1);
  initialReconstructionPath->hide();
  initialReconstructionLabel->hide();

  // Above the progress bar and Go, in the central widget that is always on
  // screen; shown while it has something to say.
  m_GoRefusal = new QLabel(centralwidget);
  m_GoRefusal->setObjectName(QStringLiteral("m_GoRefusal"));
  m_GoRefusal->setWordWrap(true);
  m_GoRefusal->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
  m_GoRefusal->hide();
  verticalLayout->insertWidget(verticalLayout->count() - 1, m_GoRefusal);

  m_InputInfoWidget = new MRCInfoWidget(this);
  m_InputInfoWidget->hide();
  m_OutputInfoWidget = new MRCInfoWidget(this);
  m_OutputInfoWidget->hide();
  connect(m_MRCDisplayWidget, &QMRCDisplayWidget::shownFileChanged, this,
          [this]() { followInfoWindow(m_InputInfoWidget, m_MRCDisplayWidget->getCurrentFile()); });
  connect(m_ReconstructedDisplayWidget, &QMRCDisplayWidget::shownFileChanged, this,
          [this]() { followInfoWindow(m_OutputInfoWidget, m_ReconstructedDisplayWidget->getCurrentFile()); });

  // Another image of the series, its grey window or its animation reads the
  // file again: a file that changed on disk since it was loaded is noticed
  // there, and loaded again once the display's own call has returned.
  m_MRCDisplayWidget->setRereadCheck([this](const QString& path) {
    if (m_Loading || path != m_LoadedSeries.path || !seriesChangedOnDisk()) return true;
    if (!m_SeriesChangeQueued) {
      m_SeriesChangeQueued = true;
      QTimer::singleShot(0, this, [this]() {
        m_SeriesChangeQueued = false;
        noticeSeriesChange();
      });
    }
    return false;
  });

  setupNotes();
}

void Haloview::setupNotes() {
  // Under the bright-field path, in the row that the output name leaves
  // for it: the output row moves one down.
  m_TargetGainNote = new QLabel(tab_4);
  m_TargetGainNote->setObjectName(QStringLiteral("targetGainNote"));
  m_SigmaXStaleNote = new QLabel(scrollAreaWidgetContents);
  m_SigmaXStaleNote->setObjectName(QStringLiteral("sigmaXStaleNote"));
  for (QLabel* note : {m_TargetGainNote, m_SigmaXStaleNote}) {
    note->setStyleSheet(QString::fromLatin1(kNoteStyle));
    note->setWordWrap(true);
    note->hide();
  }
  for (QWidget* widget : {static_cast<QWidget*>(label_7), static_cast<QWidget*>(reconstructedVolumeFileName),
                          static_cast<QWidget*>(reconstructedVolumeFileNameBtn)}) {
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    const int index = gridLayout_7->indexOf(widget);
    if (index < 0) continue;
    gridLayout_7->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    gridLayout_7->removeWidget(widget);
    gridLayout_7->addWidget(widget, row + 1, column, rowSpan, columnSpan);
  }
  gridLayout_7->addWidget(m_TargetGainNote, 2, 1, 1, 2);
  // Under Sigma X and its Update button, across the group.
  gridLayout_8->addWidget(m_SigmaXStaleNote, gridLayout_8->rowCount(), 0, 1, gridLayout_8->columnCount());

  // The gain note holds while the gain is the 1 it set.
  connect(targetGain, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text != QLatin1String("1")) m_TargetGainNote->hide();
  });
  // Every value the estimate is made from.
  for (QLineEdit* field : {sampleThickness, defaultOffset, targetGain}) {
    connect(field, &QLineEdit::textChanged, this, &Haloview::updateSigmaXStaleness);
  }
  connect(tiltSelection, qOverload<int>(&QComboBox::currentIndexChanged), this, &Haloview::updateSigmaXStaleness);
  connect(m_TiltModel, &QAbstractItemModel::dataChanged, this, &Haloview::updateSigmaXStaleness);
  connect(m_TiltModel, &QAbstractItemModel::modelReset, this, &Haloview::updateSigmaXStaleness);
  connect(m_TiltModel, &QAbstractItemModel::rowsInserted, this, &Haloview::updateSigmaXStaleness);
  connect(m_TiltModel, &QAbstractItemModel::rowsRemoved, this, &Haloview::updateSigmaXStaleness);
}

void Haloview::fitParametersDock() {
  // Measured while every group is open, as the form builds them, and with
  // the style sheets' fonts in place. The width of the vertical scroll bar
  // is kept free, so that nothing ever needs scrolling sideways.
  scrollAreaWidgetContents->ensurePolished();
  const int contents = scrollAreaWidgetContents->minimumSizeHint().width();
  scrollArea->setMinimumWidth(contents + scrollArea->verticalScrollBar()->sizeHint().width() +
                              2 * scrollArea->frameWidth());
  scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The dock takes that width from the displays, which share the rest:
  // their control rows wrap where a display is narrower than a row.
}

void Haloview::fitTiltTableColumns() {
  // Every column as wide as its header and its values, and the table (hence
  // the dock) wide enough for all of them beside the row numbers and the
  // vertical scroll bar.
  QTableView* view = gainsOffsetsTableView;
  view->ensurePolished();
  view->resizeColumnsToContents();
  int width = 2 * view->frameWidth() + view->verticalScrollBar()->sizeHint().width();
  if (!view->verticalHeader()->isHidden()) width += view->verticalHeader()->sizeHint().width();
  for (int column = 0; column < m_TiltModel->columnCount(); ++column) {
    width += view->horizontalHeader()->sectionSize(column);
  }
  view->setMinimumWidth(width);
}

void Haloview::setInputWidgetsEnabled(bool enabled) {
  for (QWidget* widget : m_InputWidgets) widget->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Window layout and closing

void Haloview::saveWindowLayout(QSettings& settings) {
  settings.beginGroup(QStringLiteral("WindodwSettings"));
  settings.setValue(QStringLiteral("Geometry"), saveGeometry());
  settings.setValue(QStringLiteral("Layout"), saveState(0));
  settings.endGroup();
}

void Haloview::restoreWindowLayout(QSettings& settings) {
  settings.beginGroup(QStringLiteral("WindodwSettings"));
  if (settings.contains(QStringLiteral("Geometry"))) {
    restoreGeometry(settings.value(QStringLiteral("Geometry")).toByteArray());
  }
  if (settings.contains(QStringLiteral("Layout"))) {
    restoreState(settings.value(QStringLiteral("Layout")).toByteArray(), 0);
  }
  settings.endGroup();
}

QRect Haloview::fittedGeometry(const QRect& geometry, const QRect& available, const QMargins& frame) {
  const QRect room = available.marginsRemoved(frame);
  QRect fitted(geometry.topLeft(), geometry.size().boundedTo(room.size()));
  // Moved in, each way only as far as the frame needs.
  if (fitted.right() > room.right()) fitted.moveRight(room.right());
  if (fitted.bottom() > room.bottom()) fitted.moveBottom(room.bottom());
  if (fitted.left() < room.left()) fitted.moveLeft(room.left());
  if (fitted.top() < room.top()) fitted.moveTop(room.top());
  return fitted;
}

void Haloview::fitInto(const QRect& available, const QMargins& frame) {
  const QSize room = available.marginsRemoved(frame).size();
  // Whatever does not fit scrolls: the window may be as small as the
  // screen, below the size its form asks for.
  if (!room.isEmpty()) setMinimumSize(minimumSize().boundedTo(room));
  const QRect fitted = fittedGeometry(geometry(), available, frame);
  // A window that fits and was never placed is left to the window manager
  // to place.
  if (fitted.size() == size() && !testAttribute(Qt::WA_Moved)) return;
  setGeometry(fitted);
}

void Haloview::fitToScreen() {
  QScreen* shownOn = screen();
  if (shownOn == nullptr) shownOn = QGuiApplication::primaryScreen();
  if (shownOn == nullptr) return;
  const QRect inner = geometry();
  const QRect outer = frameGeometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom());
  m_FitToFrame = frame.isNull();
  if (frame.isNull()) {
    // Not shown yet: a title bar above and a thin border around, as window
    // managers draw them; the window manager's own frame is fitted to when
    // it has framed the window (moveEvent).
    const int border = 4;
    const int title = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 24);
    frame = QMargins(border, title + border, border, border);
  }
  fitInto(shownOn->availableGeometry(), frame);
}

void Haloview::fitToFrameOnce() {
  if (m_FitToFrame && isVisible() && frameGeometry() != geometry()) fitToScreen();
}

void Haloview::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  fitToFrameOnce();
}

void Haloview::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) fitToFrameOnce();
}

bool Haloview::isRunActive() const {
  return m_RunKind != RunKind::None || (m_WorkerThread != nullptr && m_WorkerThread->isRunning());
}

void Haloview::finishRunBeforeClosing() {
  if (m_WorkerThread == nullptr || m_WorkerThread->isFinished()) return;
  // The cancel request reaches the worker directly; quitting the thread's
  // event loop as well means that the thread ends once the run returns,
  // without the GUI thread (which waits here) having to pass anything on.
  emit cancelPipeline();
  m_WorkerThread->quit();
  m_WorkerThread->wait();
}

void Haloview::closeEvent(QCloseEvent* event) {
  finishRunBeforeClosing();
  writeApplicationSettings();
  event->accept();
}

// ---------------------------------------------------------------------------
// Small slots of the form

void Haloview::mrcInputFileLoaded(const QString& filename) {
  const QSignalBlocker blocker(reconstructedVolumeFileName);
  reconstructedVolumeFileName->setText(filename);
}

void Haloview::reconstructionVOISelected(ReconstructionArea*) {}

void Haloview::reconstructionVOIDeleted(ReconstructionArea*) {}

void Haloview::on_actionAbout_triggered() {
  ApplicationAboutBoxDialog about(LicenseFileList, this);
  about.setApplicationInfo(QCoreApplication::applicationName(), QString::fromStdString(libraryVersionString()));
  about.exec();
}

void Haloview::on_actionExit_triggered() { close(); }

void Haloview::on_actionSaveCanvas_triggered() { m_MRCDisplayWidget->saveCanvas(); }

void Haloview::on_action_InputMRCInfo_triggered() {
  // The header of the file as it is now, and the series shown with it.
  noticeSeriesChange();
  m_InputInfoWidget->setInfo(inputMRCFilePath->text());
  m_InputInfoWidget->show();
}

void Haloview::on_action_OutputMRCInfo_triggered() {
  m_OutputInfoWidget->setInfo(m_ReconstructedDisplayWidget->getCurrentFile());
  m_OutputInfoWidget->show();
}

void Haloview::on_actionParameters_triggered() { parametersDockWidget->show(); }

void Haloview::on_actionLayers_Palette_triggered() {}

void Haloview::memCalculate() {}

void Haloview::on_reconstructedVolumeFileName_textChanged(const QString&) {}

void Haloview::updateBaseRecentFileList(const QString&) {
  menu_FixedRecentFiles->clear();
  for (const QString& path : QRecentFileList::instance()->fileList()) {
    auto* action = new QAction(menu_FixedRecentFiles);
    action->setText(QRecentFileList::parentAndFileName(path));
    action->setData(path);
    action->setVisible(true);
    menu_FixedRecentFiles->addAction(action);
    connect(action, &QAction::triggered, this, &Haloview::openRecentBaseImageFile);
  }
}

void Haloview::openRecentBaseImageFile() {
  auto* action = qobject_cast<QAction*>(sender());
  if (action == nullptr) return;
  const QString path = action->data().toString();
  const QString suffix = QFileInfo(path).suffix();
  if (suffix == QLatin1String("mrc") || suffix == QLatin1String("ali")) {
    inputMRCFilePath->setText(path);
  } else if (suffix == QLatin1String("txt") || suffix == QLatin1String("config")) {
    loadConfigurationFile(path);
  }
}

// ---------------------------------------------------------------------------
// Messages and progress

void Haloview::showMessageBox(const QString& text, const QString& informativeText, QMessageBox::Icon icon) {
  MessageBoxRequest request;
  request.icon = icon;
  request.title = text;
  request.text = informativeText;
  request.buttons = QMessageBox::Ok;
  request.defaultButton = QMessageBox::Ok;
  ModalDialogs::show(request);
}

QString Haloview::reportKind(const QString& message) {
  // Every pass reports a lost volume under its own file name and numbers;
  // without them the reports of one kind read alike.
  static const QRegularExpression quoted(QStringLiteral("'[^']*'"));
  static const QRegularExpression digits(QStringLiteral("[0-9]+"));
  QString kind = message;
  kind.replace(quoted, QStringLiteral("''"));
  kind.replace(digits, QStringLiteral("#"));
  return kind;
}

void Haloview::stopForFullDisk(const QString& message) {
  // The worker has stopped the run already, when the report passed it.
  m_RunReports.diskFull = true;
  statusBar()->showMessage(tr("The disk is full: the reconstruction stops."));
  showMessageBox(QStringLiteral("Kestrix Error"),
                 tr("The disk is full, so the reconstruction was stopped: its result could not be written "
                    "either. Free space on the disk of the output folder and start the run again.\n\n%1")
                     .arg(message.trimmed()),
                 QMessageBox::Critical);
}

void Haloview::addErrorMessage(const QString& message) {
  if (m_RunKind == RunKind::None) {
    showMessageBox(QStringLiteral("Kestrix Error"), message, QMessageBox::Critical);
    return;
  }
  // A run that fails reports its cause and then its failure: they are
  // shown together, in one box, when the run has ended.
  if (m_RunReports.diskFull) {
    addProgressMessage(message.trimmed());
  } else if (QHAADF_MultiResolutionReconstruction::namesFullDisk(message)) {
    stopForFullDisk(message);
  } else if (!m_RunReports.errors.contains(message.trimmed())) {
    m_RunReports.errors << message.trimmed();
  }
}

void Haloview::addWarningMessage(const QString& message) {
  if (m_RunKind == RunKind::None) {
    showMessageBox(QStringLiteral("Kestrix Warning"), message, QMessageBox::Warning);
    return;
  }
  if (m_RunReports.diskFull) {
    addProgressMessage(message.trimmed());
    return;
  }
  if (QHAADF_MultiResolutionReconstruction::namesFullDisk(message)) {
    stopForFullDisk(message);
    return;
  }
  // A warning that repeats one of this run (a volume of every pass that
  // cannot be written) is shown in a box once; the repeats go to the
  // status bar.
  const QString kind = reportKind(message);
  if (m_RunReports.shownWarnings.contains(kind)) {
    addProgressMessage(message.trimmed());
    return;
  }
  m_RunReports.shownWarnings << kind;
  showMessageBox(QStringLiteral("Kestrix Warning"), message, QMessageBox::Warning);
}

void Haloview::showRunFailure() {
  if (m_RunReports.diskFull || m_RunReports.errors.isEmpty()) return;
  showMessageBox(QStringLiteral("Kestrix Error"), m_RunReports.errors.join(QStringLiteral("\n\n")),
                 QMessageBox::Critical);
}

void Haloview::addProgressMessage(const QString& message) { statusBar()->showMessage(message); }

void Haloview::pipelineProgressMessage(const std::string& message, int progress) {
  pipelineProgressMessage(message.c_str(), progress);
}

void Haloview::pipelineProgressMessage(const char* message, int progress) {
  progressBar->setValue(progress);
  statusBar()->showMessage(QString::fromLatin1(message));
}

void Haloview::pipelineProgress(int value) { progressBar->setValue(value); }

// ---------------------------------------------------------------------------
// Choosing and loading the input series

void Haloview::on_inputMRCFilePathBtn_clicked() {
  const QString file = ModalDialogs::getOpenFileName(
      this, tr("Select MRC Data file"), m_LastDirectory,
      tr("MRC Files (*.mrc);;Aligned MRC Files (*.ali);;Reconstructed MRC Files (*.rec);;All Files (*)"));
  if (!file.isEmpty()) inputMRCFilePath->setText(file);
}

void Haloview::on_actionOpenMRCFile_triggered() {
  const QString file =
      ModalDialogs::getOpenFileName(this, tr("Open MRC File"), m_LastDirectory, tr("MRC Files (*.mrc *.rec *.ali)"));
  if (file.isEmpty()) return;
  m_LastDirectory = QFileInfo(file).absolutePath();
  inputMRCFilePath->setText(file);
}

void Haloview::on_inputMRCFilePath_textChanged(const QString& file) { loadInputSeries(file); }

ReconstructionArea* Haloview::currentReconstructionArea() const {
  return m_MRCDisplayWidget->getGraphicsView()->getReconstructionArea();
}

void Haloview::deleteReconstructionArea() {
  // The view holds the region through a guarded pointer, which forgets it
  // as it goes; the item leaves the scene with it.
  delete currentReconstructionArea();
}

void Haloview::clearResultDisplay() {
  m_ReconstructedDisplayWidget->clearDisplay();
  reconstructedDisplayGroupBox->setTitle(tr("XZ Reconstruction Plane"));
}

void Haloview::forgetSingleSlicePlane() {
  m_MRCDisplayWidget->getGraphicsView()->clearXZPlane();
  ySingleSliceValue->setText(QStringLiteral("0"));
  m_SingleSliceReconstructionBtn->setEnabled(false);
}

void Haloview::setLinkedText(QLineEdit* field, const QString& text) {
  {
    const QSignalBlocker blocker(field);
    field->setText(text);
  }
  markNumberField(field);
}

void Haloview::markNumberField(QLineEdit* field) {
  QString style;
  if (!isFiniteNumberText(field->text())) {
    style = QString::fromLatin1(kRedBorder);
  } else if (field == sigma_x && m_SigmaXStale) {
    style = QString::fromLatin1(kStaleBorder);
  }
  field->setStyleSheet(style);
}

void Haloview::followInfoWindow(MRCInfoWidget* info, const QString& file) {
  if (info->isHidden()) return;
  if (file.isEmpty()) {
    info->hide();
    return;
  }
  info->setInfo(file);
}

bool Haloview::seriesChangedOnDisk() const {
  return !m_LoadedSeries.path.isEmpty() && !(seriesFile(m_LoadedSeries.path) == m_LoadedSeries);
}

bool Haloview::noticeSeriesChange() {
  if (m_Loading || !seriesChangedOnDisk()) return false;
  const QString path = m_LoadedSeries.path;
  const QString name = QDir::toNativeSeparators(path);
  if (isRunActive()) {
    // A load would take the form (and the result display) from under the
    // run: the file is loaded again when it is read after the run.
    statusBar()->showMessage(tr("The tilt series file '%1' changed on disk after it was loaded: it is not read "
                                "again while the reconstruction runs.")
                                 .arg(name));
    return true;
  }
  // Loaded afresh: nothing of the file as it was (its region, its tilt
  // table, its estimate, a plane picked on it) stays over the new one.
  m_LastLoadAttempt.clear();
  loadInputSeries(path);
  QString message;
  if (!QFileInfo(path).isFile()) {
    message = tr("The tilt series file '%1' is no longer there: it was deleted or moved after it was loaded. "
                 "Nothing of it is shown now.")
                  .arg(name);
  } else if (m_LoadedSeries.path == path) {
    message = tr("The tilt series file '%1' changed on disk after it was loaded, and has been loaded again: "
                 "%2 x %3 pixels, %4 images. The region, the tilt table and Sigma X are those of the file as it "
                 "is now; check them before reconstructing.")
                  .arg(name)
                  .arg(m_ImageWidth)
                  .arg(m_MRCDisplayWidget->getGraphicsView()->getBaseImage().height())
                  .arg(m_NumTilts);
  } else {
    // The load has said why it failed, in its own box.
    statusBar()->showMessage(
        tr("The tilt series file '%1' changed on disk after it was loaded and could not be loaded again.").arg(name));
    return true;
  }
  statusBar()->showMessage(message);
  ModalDialogs::warning(this, tr("Input File Changed"), message, QMessageBox::Ok);
  return true;
}

Haloview::SeriesFile Haloview::seriesFile(const QString& path) {
  const QFileInfo info(path);
  SeriesFile file;
  file.path = path;
  file.size = info.size();
  file.modified = info.lastModified();
  return file;
}

void Haloview::rememberSeriesWork() {
  if (m_LoadedSeries.path.isEmpty() || m_NumTilts == 0) return;
  SeriesWork work;
  work.file = m_LoadedSeries;
  const int rows = m_TiltModel->rowCount();
  for (int row = 0; row < rows; ++row) {
    work.index << m_TiltModel->data(m_TiltModel->index(row, GainsOffsetsTableModel::IndexColumn)).toInt();
  }
  work.aTilts = m_TiltModel->getATilts();
  work.bTilts = m_TiltModel->getBTilts();
  work.excluded = m_TiltModel->getExcludedTilts();
  work.pixelSize = m_PixelSize;
  work.yStart = yMin->text();
  work.yEnd = yMax->text();
  m_SeriesWork = work;
}

bool Haloview::restoreSeriesWork(const QString& path) {
  if (m_SeriesWork.file.path.isEmpty() || !(m_SeriesWork.file == seriesFile(path))) return false;
  // Angles imported for a series without FEI records come back too; a
  // table of another length than the series is not this series' table.
  if (m_SeriesWork.aTilts.size() == m_NumTilts) {
    m_TiltModel->setTableData(m_SeriesWork.index, m_SeriesWork.aTilts, m_SeriesWork.bTilts, m_SeriesWork.excluded);
    m_PixelSize = m_SeriesWork.pixelSize;
  }
  yMin->setText(m_SeriesWork.yStart);
  yMax->setText(m_SeriesWork.yEnd);
  placeRegionAtYFields();
  return true;
}

void Haloview::placeRegionAtYFields() {
  ReconstructionArea* area = currentReconstructionArea();
  if (area == nullptr) return;
  const int height = area->imageSize().height();
  bool startOk = false;
  bool endOk = false;
  int start = yMin->text().toInt(&startOk);
  int end = yMax->text().toInt(&endOk);
  if (startOk && endOk && height > 0) {
    start = std::clamp(start, 0, height - 1);
    end = std::clamp(end, start, height - 1);
    // The whole height first, so that neither edge is refused for passing
    // the other on its way.
    area->setYMax(QStringLiteral("0"));
    area->setYMin(QString::number(height));
    area->setYMax(QString::number(start));
    area->setYMin(QString::number(end + 1));
  }
  reconstructionVOIUpdated(area);
}

void Haloview::forgetInputSeries() {
  rememberSeriesWork();
  m_LoadedSeries = SeriesFile();
  m_EstimateBasis = EstimateBasis();
  setLinkedText(sigma_x, QString());
  setLinkedText(smoothness, QString());
  m_CachedSigmaX = 0.0;
  followInfoWindow(m_InputInfoWidget, QString());
  deleteReconstructionArea();
  m_MRCDisplayWidget->loadMRCTiltFile(QString());
  clearResultDisplay();
  m_TiltModel->setTableData({}, {}, {}, {});
  m_PixelSize = 0.0f;
  m_ImageWidth = 0;
  m_NumTilts = 0;
  for (QLineEdit* field : {yMin, yMax}) {
    replaceValidator(field, nullptr);
    field->setText(QStringLiteral("--"));
    field->setStyleSheet(QString());
  }
  forgetSingleSlicePlane();
  setWindowTitle(QString::fromLatin1(kInitialTitle));
  setWindowFilePath(QString());
  setInputWidgetsEnabled(false);
}

void Haloview::loadInputSeries(const QString& path) {
  if (m_Loading) {
    // A change that arrives while a series loads (from an event handled
    // meanwhile) is taken up when the load has ended.
    m_LoadPending = true;
    return;
  }
  // Only a regular file (or a link to one) is opened: a folder, a FIFO or a
  // device is not a series, and an unfinished path while typing names none.
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    if (!m_LastLoadAttempt.isEmpty() || m_NumTilts != 0) forgetInputSeries();
    setLinkedText(sigma_x, QString());
    setLinkedText(smoothness, QString());
    m_CachedSigmaX = 0.0;
    m_LastLoadAttempt.clear();
    return;
  }
  if (path == m_LastLoadAttempt) return;
  m_LastLoadAttempt = path;
  m_Loading = true;
  rememberSeriesWork();

  ImageOpenDialog busy(this);
  busy.setModal(true);
  busy.show();
  busy.activateWindow();
  // Lets the note appear before the window is busy; user input waits.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  QString why;
  if (!readInputHeader(path, &why)) {
    busy.close();
    forgetInputSeries();
    // The status bar must not go on naming the previous series' estimate.
    statusBar()->showMessage(tr("Loading %1 failed: %2").arg(QFileInfo(path).fileName(), why));
    ModalDialogs::critical(this, tr("Input File Error"),
                           tr("The tilt series could not be loaded:\n%1").arg(why));
  } else {
    // Nothing of the series shown before stays: not its result, not the
    // XZ plane picked on it.
    clearResultDisplay();
    forgetSingleSlicePlane();
    m_MRCDisplayWidget->clearMinMaxFields();
    m_MRCDisplayWidget->loadTiltImage(path, m_NumTilts / 2);
    m_MRCDisplayWidget->setZoomControlsVisible(true);
    m_MRCDisplayWidget->setTiltControlsVisible(true);
    m_MRCDisplayWidget->on_fitToWindow_clicked();

    const QImage image = m_MRCDisplayWidget->getCurrentImage();
    MRCGraphicsView* view = m_MRCDisplayWidget->getGraphicsView();
    view->createReconstructionArea(QRectF(0, 0, image.width(), image.height()));
    // The region takes the width the X Width field asks for (the whole
    // image at its default of 100 %).
    if (ReconstructionArea* area = currentReconstructionArea()) {
      area->updateWidth(static_cast<float>(xWidthFullRecon->value()) / 100.0f);
    }
    m_LoadedSeries = seriesFile(path);
    // The same file loaded again keeps the exclusions and the y range set
    // for it.
    restoreSeriesWork(path);

    smoothness->setText(QStringLiteral("1.0"));
    on_estimateSigmaX_clicked();
    busy.close();

    setWindowTitle(path);
    setWindowFilePath(path);
    QRecentFileList::instance()->addFile(path);
    setInputWidgetsEnabled(true);
    updateBaseRecentFileList(path);
    // The same path loaded again (the file changed) is a file shown anew.
    followInfoWindow(m_InputInfoWidget, path);
  }

  m_Loading = false;
  if (m_LoadPending) {
    m_LoadPending = false;
    loadInputSeries(inputMRCFilePath->text());
  }
}

bool Haloview::readInputHeader(const QString& path, QString* why) {
  TiltSeriesInfo series;
  std::string reason;
  if (!TiltSeriesCheck::readTiltSeriesInfo(nativePath(path), &series, &reason)) {
    *why = QString::fromStdString(reason);
    return false;
  }
  // Nothing of the previous series stays: its region would otherwise take
  // part in the field updates below.
  deleteReconstructionArea();
  m_ImageWidth = static_cast<uint16_t>(series.nx);
  m_NumTilts = static_cast<uint16_t>(series.nz);

  replaceValidator(yMin, newCLocaleIntValidator(this, 0, series.ny - 2));
  yMin->setText(QStringLiteral("0"));
  replaceValidator(yMax, newCLocaleIntValidator(this, 1, series.ny - 1));
  yMax->setText(QString::number(series.ny - 1));

  QString status;
  if (series.hasFeiRecords) {
    m_PixelSize = static_cast<float>(series.pixelSizeMetres);
    QVector<int> index(series.nz);
    for (int i = 0; i < series.nz; ++i) index[i] = i;
    m_TiltModel->setTableData(index, QVector<float>(series.aTilts.begin(), series.aTilts.end()),
                              QVector<float>(series.bTilts.begin(), series.bTilts.end()),
                              QVector<bool>(series.nz, false));
  } else {
    // The angles and the pixel size of an earlier series do not belong to
    // this one: they come from the tilt loader now.
    m_PixelSize = 0.0f;
    m_TiltModel->setTableData({}, {}, {}, {});
    status = tr("FEI Header information was not found in the file and is needed.");
  }
  if (!series.warning.empty()) {
    if (!status.isEmpty()) status += QStringLiteral(" ");
    status += QString::fromStdString(series.warning);
  }
  if (!status.isEmpty()) statusBar()->showMessage(status);
  return true;
}

bool Haloview::checkFileExists(const QString& path, QLineEdit* field) {
  if (path.isEmpty()) return false;
  const bool exists = QFileInfo(path).isFile();
  if (field != nullptr) field->setStyleSheet(exists ? QString() : QString::fromLatin1(kRedBorder));
  return exists;
}

void Haloview::on_inputBrightFieldFilePathBtn_clicked() {
  const QString file = ModalDialogs::getOpenFileName(this, tr("Select BrightField Data file"), m_LastDirectory,
                                                     tr("BrightField Files (*.mrc *.ali)"));
  if (!file.isEmpty()) inputBrightFieldFilePath->setText(file);
}

void Haloview::on_inputBrightFieldFilePath_textChanged(const QString& file) {
  if (file.isEmpty()) inputBrightFieldFilePath->setStyleSheet(QString());
  if (!checkFileExists(file, inputBrightFieldFilePath)) return;
  const QString before = targetGain->text();
  targetGain->setText(QStringLiteral("1"));
  if (before == QLatin1String("1")) return;
  // The gain lies in the collapsed advanced group: the change is told
  // here, where the bright-field series was chosen.
  m_TargetGainNote->setText(tr("'Target Gain' was set to 1 for the bright-field series (it was %1).")
                                .arg(before.isEmpty() ? tr("empty") : before));
  m_TargetGainNote->show();
  statusBar()->showMessage(m_TargetGainNote->text());
}

void Haloview::on_initialReconstructionPath_textChanged(const QString& text) {
  if (text.isEmpty()) initialReconstructionPath->setStyleSheet(QString());
  checkFileExists(text, initialReconstructionPath);
}

// ---------------------------------------------------------------------------
// Sigma-x

QVector<float> Haloview::selectedTilts() const {
  return tiltSelection->currentIndex() == 0 ? m_TiltModel->getATilts() : m_TiltModel->getBTilts();
}

void Haloview::on_estimateSigmaX_clicked() {
  // The estimate reads the series: a file changed since it was loaded is
  // loaded again first, which estimates anew.
  if (noticeSeriesChange()) return;
  if (sampleThickness->text().isEmpty() || defaultOffset->text().isEmpty() || targetGain->text().isEmpty()) return;
  // The estimate divides by both: a zero or a text that is not a number
  // would give an infinite or undefined sigma-x.
  double thickness = 0.0;
  double gain = 0.0;
  if (!positiveNumber(sampleThickness->text(), &thickness) || !positiveNumber(targetGain->text(), &gain)) return;

  if (m_Estimating) return;
  // A cancelled or failed estimate leaves both fields as they were.
  const QString sigmaBefore = sigma_x->text();
  const QString smoothnessBefore = smoothness->text();
  smoothness->setText(QStringLiteral("1"));

  ReconstructionArea* area = currentReconstructionArea();
  if (area == nullptr) return;
  int xMin = 0;
  int xMax = 0;
  area->getXMinMax(xMin, xMax);
  const int yStart = yMin->text().toUShort();
  const int yEnd = yMax->text().toUShort();

  const QString path = inputMRCFilePath->text();
  if (!checkFileExists(path, inputMRCFilePath)) return;
  // One angle per image is needed; a series without its angles gets no
  // estimate until they are imported.
  const QVector<float> tilts = selectedTilts();
  if (tilts.isEmpty() || tilts.size() != m_NumTilts) return;

  SigmaXEstimation::Pointer estimation = SigmaXEstimation::create();
  estimation->setInputFile(nativePath(path));
  estimation->setSampleThickness(thickness);
  estimation->setDefaultOffset(defaultOffset->text().toDouble());
  estimation->setTargetGain(gain);
  estimation->setLogOffset(0.0);
  estimation->setUseLogTransform(false);
  estimation->setTilts(std::vector<float>(tilts.begin(), tilts.end()));
  estimation->setXStart(xMin);
  estimation->setXEnd(xMax);
  estimation->setYStart(yStart);
  estimation->setYEnd(yEnd);
  const std::string finalMessage = runEstimation(*estimation);
  progressBar->setValue(0);
  // A refused region or an unreadable file gives no estimate: the fields
  // keep the last one rather than showing 0.
  const int condition = estimation->getErrorCondition();
  if (condition < 0) {
    setLinkedText(sigma_x, sigmaBefore);
    setLinkedText(smoothness, smoothnessBefore);
    statusBar()->showMessage(condition == SigmaXEstimation::kCancelled
                                 ? tr("The sigma-x estimate was cancelled: Sigma X and Smoothness keep their values.")
                                 : QString::fromStdString(estimation->getErrorMessage()));
    return;
  }
  statusBar()->showMessage(QString::fromStdString(finalMessage));

  m_CachedSigmaX = estimation->getSigmaXEstimate();
  EstimateBasis basis;
  basis.valid = true;
  basis.file = m_LoadedSeries;
  basis.thickness = thickness;
  basis.offset = defaultOffset->text().toDouble();
  basis.gain = gain;
  basis.tilts = tilts;
  basis.xMin = xMin;
  basis.xMax = xMax;
  basis.yStart = yStart;
  basis.yEnd = yEnd;
  m_EstimateBasis = basis;
  updateSigmaXStaleness();
  // sigma_x follows from the smoothness shown; writing the smoothness back
  // from the rounded sigma_x would only add rounding noise (0.999998).
  setLinkedText(sigma_x, sigmaText(m_CachedSigmaX * (1.0 / smoothness->text().toDouble())));
}

QStringList Haloview::sigmaXStaleReasons() const {
  const EstimateBasis& basis = m_EstimateBasis;
  if (!basis.valid) return {};
  QStringList reasons;
  if (!(basis.file == m_LoadedSeries)) reasons << tr("another tilt series file");
  const std::tuple<QLineEdit*, double, const char*> numbers[] = {
      {sampleThickness, basis.thickness, "'Sample Thickness (nm)'"},
      {defaultOffset, basis.offset, "'Default Offset Value'"},
      {targetGain, basis.gain, "'Target Gain'"}};
  for (const auto& [field, was, label] : numbers) {
    bool ok = false;
    const double now = field->text().toDouble(&ok);
    if (ok && now == was) continue;
    reasons << tr("%1 %2 (now %3)")
                   .arg(tr(label), sigmaText(was), field->text().isEmpty() ? tr("empty") : field->text());
  }
  if (selectedTilts() != basis.tilts) reasons << tr("other tilt angles");
  int xMin = -1;
  int xMax = -1;
  if (ReconstructionArea* area = currentReconstructionArea()) area->getXMinMax(xMin, xMax);
  if (xMin != basis.xMin || xMax != basis.xMax || yMin->text().toUShort() != basis.yStart ||
      yMax->text().toUShort() != basis.yEnd) {
    reasons << tr("another region (columns %1 to %2, slices %3 to %4)")
                   .arg(basis.xMin)
                   .arg(basis.xMax - 1)
                   .arg(basis.yStart)
                   .arg(basis.yEnd);
  }
  return reasons;
}

void Haloview::updateSigmaXStaleness() {
  if (m_SigmaXStaleNote == nullptr) return;  // the form is still being built
  const QStringList reasons = sigmaXStaleReasons();
  m_SigmaXStale = !reasons.isEmpty();
  if (m_SigmaXStale) {
    m_SigmaXStaleNote->setText(
        tr("Sigma X was estimated for %1: press Update to estimate it again.").arg(reasons.join(QStringLiteral(", "))));
  }
  m_SigmaXStaleNote->setVisible(m_SigmaXStale);
  markNumberField(sigma_x);
}

std::string Haloview::runEstimation(SigmaXEstimation& estimation) {
  EstimationReports reports(m_EstimationHook);
  estimation.addObserver(&reports);
  m_Estimating = true;
  // The window stays drawn and shows the progress while the estimate reads
  // the series in a thread of its own; the dialog (shown when the estimate
  // takes more than a moment) keeps the form as it is and can cancel.
  QProgressDialog dialog(tr("Estimating sigma-x from the tilt series..."), tr("Cancel"), 0, 100, this);
  dialog.setWindowTitle(tr("Sigma X"));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(400);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  // Starts the dialog's clock: it shows after the minimum duration even if
  // the first value it is given is already past 0.
  dialog.setValue(0);
  connect(&dialog, &QProgressDialog::canceled, &dialog, [&estimation]() { estimation.setCancel(true); });
  QEventLoop loop;
  QThread* thread = QThread::create([&estimation]() { estimation.execute(); });
  connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
  QTimer poll;
  poll.setInterval(50);
  connect(&poll, &QTimer::timeout, &dialog, [this, &reports, &dialog]() {
    const int value = reports.progress();
    progressBar->setValue(value);
    if (!dialog.wasCanceled()) dialog.setValue(value);
  });
  poll.start();
  thread->start();
  loop.exec();
  thread->wait();
  delete thread;
  poll.stop();
  estimation.setObservers({});
  m_Estimating = false;
  return reports.message();
}

// sigma_x * smoothness = the last estimate: editing one field recomputes the
// other, unless the other already gives the value typed to the digits shown.
// Recomputing it from the rounded partner would only add rounding noise: the
// smoothness 4 of a sigma-x written as 0.0252153 would come back as 3.99999.
// A text that is not a number (an emptied field) gives the partner nothing
// to show, and neither does a 0 (an infinite quotient): the partner keeps
// its text, and the field its red mark.
void Haloview::on_sigma_x_textChanged(const QString& text) {
  if (!isFiniteNumberText(text)) return;
  if (sigmaText(m_CachedSigmaX / smoothness->text().toDouble()) == sigmaText(text.toDouble())) return;
  const double linked = m_CachedSigmaX / text.toDouble();
  if (std::isfinite(linked)) setLinkedText(smoothness, sigmaText(linked));
}

void Haloview::on_smoothness_textChanged(const QString& text) {
  if (!isFiniteNumberText(text)) return;
  if (sigmaText(m_CachedSigmaX / sigma_x->text().toDouble()) == sigmaText(text.toDouble())) return;
  const double linked = (1.0 / text.toDouble()) * m_CachedSigmaX;
  if (std::isfinite(linked)) setLinkedText(sigma_x, sigmaText(linked));
}

void Haloview::on_resetSigmaXBtn_clicked() {
  setLinkedText(sigma_x, sigmaText(m_CachedSigmaX));
  setLinkedText(smoothness, QStringLiteral("1.0"));
}

// ---------------------------------------------------------------------------
// Tilt angles

void Haloview::on_actionLoad_Tilt_Information_triggered() {
  TomogramTiltLoader loader(this);
  loader.setNumTilts(m_NumTilts);
  if (loader.exec() == QDialog::Accepted) {
    // An axis without angles reads as zeros; rows follow the longer list.
    m_PixelSize = loader.getPixelSize();
    m_TiltModel->setTiltAngles(loader.getATilts(), loader.getBTilts());
  }
  on_estimateSigmaX_clicked();
}

// ---------------------------------------------------------------------------
// The region, the y fields and the XZ plane

void Haloview::reconstructionVOIAdded(ReconstructionArea* recon) {
  // The announcement is queued: the region it names may have been replaced
  // or removed since, and then there is nothing to follow.
  if (recon == nullptr || recon != currentReconstructionArea()) return;
  reconstructionVOIUpdated(recon);
  connect(recon, &ReconstructionArea::fireReconstructionVOIAboutToDelete, this, &Haloview::reconstructionVOIDeleted,
          Qt::DirectConnection);
  connect(recon, &ReconstructionArea::fireReconstructionVOIUpdated, this, &Haloview::reconstructionVOIUpdated,
          Qt::QueuedConnection);
  connect(recon, &ReconstructionArea::fireReconstructionVOISelected, this, &Haloview::reconstructionVOISelected,
          Qt::QueuedConnection);
  // The region's y axis points down: Y Start Slice places its lower edge.
  connect(yMin, &QLineEdit::textEdited, recon, &ReconstructionArea::setYMax);
  // Y End Slice is the region's last slice, one row below its upper edge:
  // the edge goes one row above the slice typed (text that is not a number
  // goes on unchanged, which the region reads as 0).
  connect(yMax, &QLineEdit::textEdited, recon, [recon](const QString& text) {
    bool ok = false;
    const int slice = text.toInt(&ok, 10);
    recon->setYMin(ok ? QString::number(slice + 1) : text);
  });
}

void Haloview::reconstructionVOIUpdated(ReconstructionArea* recon) {
  if (recon == nullptr || recon != currentReconstructionArea()) return;
  // Its x range is part of what sigma-x is estimated from (the y range
  // follows through the y fields).
  updateSigmaXStaleness();
  const int h = m_MRCDisplayWidget->getGraphicsView()->getBaseImage().height();
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  recon->getUpperLeft(left, top);
  recon->getLowerRight(right, bottom);
  yMin->setText(QString::number(h - bottom));
  yMax->setText(QString::number(h - top - 1));
}

void Haloview::on_yMin_textChanged(const QString&) {
  geometryChanged();
  updateSigmaXStaleness();
}

void Haloview::on_yMax_textChanged(const QString&) {
  geometryChanged();
  updateSigmaXStaleness();
}

Haloview::YRangeCheck Haloview::checkYRange() const {
  YRangeCheck check;
  const int last = m_MRCDisplayWidget->getGraphicsView()->getBaseImage().height() - 1;
  bool startOk = false;
  bool endOk = false;
  check.start = yMin->text().toInt(&startOk);
  check.end = yMax->text().toInt(&endOk);
  check.startBad = !startOk || check.start < 0 || check.start > last;
  check.endBad = !endOk || check.end < 0 || check.end > last;
  QStringList problems;
  const std::pair<bool, QLineEdit*> fields[] = {{check.startBad, yMin}, {check.endBad, yMax}};
  for (const auto& [bad, field] : fields) {
    if (!bad) continue;
    problems << tr("'%1' must be a slice of the image, 0 to %2 (it is %3).")
                    .arg(field == yMin ? tr("Y Start Slice") : tr("Y End Slice"))
                    .arg(last)
                    .arg(quotedFieldText(field->text()));
  }
  check.reversed = !check.startBad && !check.endBad && check.end < check.start;
  if (check.reversed) problems << tr("The Y End Value is Less than the Y Start Value. Please Correct.");
  check.message = problems.join(QLatin1Char(' '));
  return check;
}

void Haloview::geometryChanged() {
  ReconstructionArea* area = currentReconstructionArea();
  if (area == nullptr) return;
  int xMin = 0;
  int xMax = 0;
  area->getXMinMax(xMin, xMax);
  const YRangeCheck check = checkYRange();
  // Go keeps the state of a run that is going on: it reads "Cancel" during
  // a full run and stays disabled during a single-slice run.
  const bool running = isRunActive();
  // Y End below Y Start marks both fields; a field that is not a slice of
  // the image (beyond it, or not a number) is marked by itself.
  yMin->setStyleSheet(check.startBad || check.reversed ? QString::fromLatin1(kRedBorder) : QString());
  yMax->setStyleSheet(check.endBad || check.reversed ? QString::fromLatin1(kRedBorder) : QString());
  if (!check.message.isEmpty()) {
    m_GeometryMessage = check.message;
    statusBar()->showMessage(m_GeometryMessage);
    showGoRefusal(m_GeometryMessage);
    // Y End below Y Start disables Go until corrected; Go refuses a field
    // that is not a slice with the same message.
    if (!running) m_GoBtn->setEnabled(!check.reversed);
    return;
  }
  emit reconstructionVOIGeometryChanged(xMin, check.start, xMax, check.end);
  if (!running) m_GoBtn->setEnabled(true);
  // Only the message put there above goes; others (a missing FEI header)
  // stay until the next one.
  if (!m_GeometryMessage.isEmpty() && statusBar()->currentMessage() == m_GeometryMessage) statusBar()->clearMessage();
  m_GeometryMessage.clear();
  showGoRefusal(QString());
}

void Haloview::showGoRefusal(const QString& text) {
  m_GoRefusal->setText(text);
  m_GoRefusal->setVisible(!text.isEmpty());
}

void Haloview::on_xWidthFullRecon_valueChanged(int value) {
  if (ReconstructionArea* area = currentReconstructionArea()) {
    area->updateWidth(static_cast<float>(value) / 100.0f);
  }
  updateSigmaXStaleness();
}

void Haloview::on_singleSliceXWidth_valueChanged(int value) {
  m_MRCDisplayWidget->getGraphicsView()->updateXZLine(static_cast<float>(value) / 100.0f);
}

void Haloview::singleSlicePlaneSet(int y) {
  // During a full run the single-slice button stays disabled; during a
  // single-slice run it reads "Cancel" and is enabled already.
  if (!isRunActive()) m_SingleSliceReconstructionBtn->setEnabled(true);
  ySingleSliceValue->setText(QString::number(y));
}
