#include "QMRCDisplayWidget.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtGui/QDoubleValidator>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "GreyImages.h"
#include "MRCGraphicsView.h"
#include "ModalDialogs.h"
#include "WrappingRowLayout.h"
#include "io/MRCHeader.h"
#include "io/MRCReader.h"

namespace {

// The library takes paths as bytes in the file system's encoding.
std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The first "*.suffix" pattern of a name filter such as
// "Images (*.tif *.bmp *.jpg *.png)", or an empty string.
QString firstFilterSuffix(const QString& filter) {
  const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9]+)")).match(filter);
  return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

QMRCDisplayWidget::QMRCDisplayWidget(QWidget* parent) : QWidget(parent) {
  m_SaveDirectory = QDir::homePath();
  setupUi(this);
  setupGui();
  m_AnimationTimer = new QTimer(this);
  connect(m_AnimationTimer, &QTimer::timeout, this, &QMRCDisplayWidget::stepForwardFromTimer);
}

QMRCDisplayWidget::~QMRCDisplayWidget() = default;

void QMRCDisplayWidget::setupGui() {
  struct ZoomEntry {
    const char* objectName;
    const char* text;
    void (QMRCDisplayWidget::*slot)();
  };
  const ZoomEntry entries[] = {
      {"action_z10Action", "10", &QMRCDisplayWidget::z10_triggered},
      {"action_z25Action", "25", &QMRCDisplayWidget::z25_triggered},
      {"action_z50Action", "50", &QMRCDisplayWidget::z50_triggered},
      {"action_z100Action", "100", &QMRCDisplayWidget::z100_triggered},
      {"action_z125Action", "125", &QMRCDisplayWidget::z125_triggered},
      {"action_z150Action", "150", &QMRCDisplayWidget::z150_triggered},
      {"action_z200Action", "200", &QMRCDisplayWidget::z200_triggered},
      {"action_z400Action", "400", &QMRCDisplayWidget::z400_triggered},
      {"action_z600Action", "600", &QMRCDisplayWidget::z600_triggered},
  };
  m_ZoomMenu = new QMenu(this);
  for (const ZoomEntry& entry : entries) {
    QAction* action = m_ZoomMenu->addAction(QString::fromLatin1(entry.text));
    action->setObjectName(QString::fromLatin1(entry.objectName));
    connect(action, &QAction::triggered, this, entry.slot);
  }
  zoomButton->setMenu(m_ZoomMenu);

  m_GraphicsView->setDisplayWidget(this);
  QImage blank(1000, 1000, QImage::Format_ARGB32_Premultiplied);
  blank.fill(0);
  m_GraphicsView->loadBaseImage(blank);

  connect(zoomIn, &QPushButton::clicked, m_GraphicsView, &MRCGraphicsView::zoomIn, Qt::QueuedConnection);
  connect(zoomOut, &QPushButton::clicked, m_GraphicsView, &MRCGraphicsView::zoomOut, Qt::QueuedConnection);

  m_ZoomControls << m_SaveCanvasBtn << zoomButton << zoomIn << zoomOut << fitToWindow;
  m_TiltControls << indexLabel << currentTiltIndex << skipEnd << skipStart << playBtn << stopBtn;
  setZoomControlsVisible(m_ShowZoomControls);
  setTiltControlsVisible(m_ShowTiltControls);

  wrapControlRows();
  // The form gives the window fields their narrowest and widest width.
  m_FieldWidths = {minimumField->minimumWidth(), minimumField->maximumWidth()};
  for (QLineEdit* field : {minimumField, maximumField}) {
    fitWindowField(field);
    connect(field, &QLineEdit::textChanged, this, [this, field]() { fitWindowField(field); });
  }
}

void QMRCDisplayWidget::wrapControlRows() {
  // Both rows of controls wrap where the panel is narrower than the row, a
  // group of controls at a time, so that every control stays whole however
  // narrow the panel: the form's rows give their groups, margins and
  // spacing to a wrapping row each.
  const int lineSpacing = 2;

  // Basic Controls: the save and zoom group, then the index with its step
  // buttons. The stretch that ended the row goes: the wrapping row keeps its
  // groups to the left by itself.
  auto* basic = new WrappingRowLayout;
  basic->setContentsMargins(horizontalLayout_3->contentsMargins());
  basic->setSpacings(horizontalLayout_3->spacing(), lineSpacing);
  QList<QLayout*> basicGroups = {horizontalLayout_2, horizontalLayout_6};
  for (QLayout* group : basicGroups) {
    horizontalLayout_3->removeItem(group);
    group->setParent(nullptr);
  }
  horizontalLayout_6->removeItem(horizontalSpacer);
  delete horizontalSpacer;
  horizontalSpacer = nullptr;
  delete horizontalLayout_3;
  horizontalLayout_3 = nullptr;
  basicControlsTab->setLayout(basic);
  for (QLayout* group : basicGroups) basic->addLayout(group);

  // Advanced Controls: each field with its label, then the two buttons.
  auto* advanced = new WrappingRowLayout;
  const int spacing = gridLayout_2->horizontalSpacing();
  advanced->setContentsMargins(gridLayout_2->contentsMargins());
  advanced->setSpacings(spacing, lineSpacing);
  delete gridLayout_2;  // its items go, the widgets stay on the page
  gridLayout_2 = nullptr;
  advancedControlsTab->setLayout(advanced);
  const QList<QList<QWidget*>> advancedGroups = {
      {label, minimumField}, {label_2, maximumField}, {updateImageBtn, resetImageBtn}};
  for (const QList<QWidget*>& widgets : advancedGroups) {
    auto* group = new QHBoxLayout;
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(spacing);
    for (QWidget* widget : widgets) group->addWidget(widget);
    advanced->addLayout(group);
  }
}

void QMRCDisplayWidget::fitWindowField(QLineEdit* field) {
  // As wide as the text needs, within the form's narrowest and widest width:
  // the frame and the inner margins around the text, and a pixel for the
  // cursor after it.
  QStyleOptionFrame option;
  option.initFrom(field);
  option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QFontMetrics metrics(field->font());
  const QMargins margins = field->textMargins() + field->contentsMargins();
  const int innerMargin = 2;
  const QSize text(metrics.horizontalAdvance(field->text()) + 2 * innerMargin + 1 + margins.left() + margins.right(),
                   metrics.height());
  const int width = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width();
  const int fitted = std::clamp(width, m_FieldWidths.first, m_FieldWidths.second);
  field->setMinimumWidth(fitted);
  field->setMaximumWidth(fitted);
}

void QMRCDisplayWidget::setZoomControlsVisible(bool visible) {
  m_ShowZoomControls = visible;
  for (QWidget* w : m_ZoomControls) w->setVisible(visible);
}

void QMRCDisplayWidget::setTiltControlsVisible(bool visible) {
  m_ShowTiltControls = visible;
  for (QWidget* w : m_TiltControls) w->setVisible(visible);
}

void QMRCDisplayWidget::showControlGroups() {
  if (m_ShowZoomControls) {
    for (QWidget* w : m_ZoomControls) w->setVisible(true);
  }
  if (m_ShowTiltControls) {
    for (QWidget* w : m_TiltControls) w->setVisible(true);
  }
}

void QMRCDisplayWidget::disableVOICreation() { m_GraphicsView->setVOICreationDisabled(true); }

namespace {

template <typename T>
bool rangeOf(const T* values, uint64_t count, float* lo, float* hi) {
  bool any = false;
  for (uint64_t i = 0; i < count; ++i) {
    const float v = static_cast<float>(values[i]);
    if (!std::isfinite(v)) continue;
    if (!any || v < *lo) *lo = v;
    if (!any || v > *hi) *hi = v;
    any = true;
  }
  return any;
}

}  // namespace

QMRCDisplayWidget::ValueRange QMRCDisplayWidget::displayRange(const MRCHeader& header, const void* data,
                                                              uint64_t count) {
  ValueRange range{header.amin, header.amax};
  if (std::isfinite(range.lo) && std::isfinite(range.hi) && range.lo <= range.hi) return range;
  // The header's range is none (a minimum above the maximum, or a bound that
  // is not finite): the values read give it.
  float lo = 0.0f;
  float hi = 0.0f;
  bool found = false;
  if (data != nullptr) {
    switch (header.mode) {
      case 1:
        found = rangeOf(static_cast<const int16_t*>(data), count, &lo, &hi);
        break;
      case 2:
        found = rangeOf(static_cast<const float*>(data), count, &lo, &hi);
        break;
      case 6:
        found = rangeOf(static_cast<const uint16_t*>(data), count, &lo, &hi);
        break;
      default:
        break;
    }
  }
  return found ? ValueRange{lo, hi} : ValueRange{0.0f, 0.0f};
}

void QMRCDisplayWidget::clearMinMaxFields() {
  minimumField->setText(QString());
  maximumField->setText(QString());
}

void QMRCDisplayWidget::fillDefaultWindow(const ValueRange& range) {
  const std::pair<QLineEdit*, float> values[] = {{minimumField, range.lo}, {maximumField, range.hi}};
  for (const auto& [field, value] : values) {
    if (!field->text().isEmpty()) continue;
    field->setText(QString::number(value, 'g', 6));
    // Shown from its first character (setText leaves the cursor at the end,
    // and a field scrolled to it would hide a leading minus sign).
    field->setCursorPosition(0);
  }
}

void QMRCDisplayWidget::setWindowValidator(int mode) {
  double bottom = 0.0;
  double top = 0.0;
  switch (mode) {
    case 1:
      bottom = -32768.0;
      top = 32767.0;
      break;
    case 2:
      bottom = -3.4028234663852886e38;
      top = 3.4028234663852886e38;
      break;
    case 6:
      bottom = 0.0;
      top = 65535.0;
      break;
    default:
      return;  // the fields keep the validator they had
  }
  // One validator serves every load (an animation loads many images).
  if (m_WindowValidator == nullptr) {
    m_WindowValidator = new QDoubleValidator(minimumField);
    m_WindowValidator->setLocale(QLocale::c());
    m_WindowValidator->setDecimals(6);
  }
  m_WindowValidator->setRange(bottom, top, 6);
  minimumField->setValidator(m_WindowValidator);
  maximumField->setValidator(m_WindowValidator);
}

void QMRCDisplayWidget::loadMRCTiltFile(QString path) {
  if (path.isEmpty()) {
    clearDisplay();
    return;
  }
  m_CurrentFile = path;
  emit shownFileChanged();
  clearMinMaxFields();
  loadTiltImage(path, 0);
  m_GraphicsView->setZoomIndex(MRCGraphicsView::kFitZoomIndex);
}

void QMRCDisplayWidget::clearDisplay() {
  // An animation that was started stops, its buttons as after Stop.
  if (!m_StopAnimation || !playBtn->isEnabled()) on_stopBtn_clicked();
  m_AnimationTimer->stop();
  m_XZSliceMode = false;
  const bool hadFile = !m_CurrentFile.isEmpty();
  m_CurrentFile.clear();
  m_CurrentImage = QImage();
  m_GraphicsView->clearScene();
  m_GraphicsView->clearXZPlane();
  clearMinMaxFields();
  {
    // The index of the file shown last means nothing now, and loading it
    // again would find no file.
    const QSignalBlocker blocker(currentTiltIndex);
    currentTiltIndex->setRange(0, 0);
    currentTiltIndex->setValue(0);
  }
  setZoomControlsVisible(false);
  setTiltControlsVisible(false);
  if (hadFile) emit shownFileChanged();
}

void QMRCDisplayWidget::loadTiltImage(QString path, int index) {
  m_XZSliceMode = false;
  const bool otherFile = path != m_CurrentFile;
  m_CurrentFile = path;
  if (otherFile) emit shownFileChanged();
  if (path.isEmpty()) {
    m_GraphicsView->clearScene();
    return;
  }
  const std::string file = nativePath(path);
  MRCReader::Pointer reader = MRCReader::create(true);
  MRCHeaderHolder holder;  // frees the FEI records on every way out
  const MRCHeader& header = holder.header;
  if (reader->readHeader(file, &holder.header) < 0) {
    ModalDialogs::critical(this, tr("MRC File Load Error"),
                           QString("The MRC file could not be loaded. ") + path +
                               "\nThe file path may not have been written correctly, or the file path does not "
                               "exist. ");
    return;
  }

  setWindowValidator(header.mode);
  {
    const QSignalBlocker blocker(currentTiltIndex);
    currentTiltIndex->setRange(0, header.nz - 1);
    currentTiltIndex->setValue(index);
  }
  const int32_t first[3] = {0, 0, index};
  const int32_t last[3] = {header.nx - 1, header.ny - 1, index};
  const bool readOk = reader->read(file, first, last) >= 0;
  const void* data = readOk ? reader->getDataPointer() : nullptr;
  const uint64_t count = readOk ? reader->getVoxelCount() : 0;
  fillDefaultWindow(displayRange(header, data, count));
  const float min = minimumField->text().toFloat();
  const float max = maximumField->text().toFloat();
  if (min > max) {
    ModalDialogs::critical(this, tr("MRC Image Update Error"),
                           "The image could not be updated.\nThe minimum and maximum bounds have exceeded each "
                           "other. ");
    clearMinMaxFields();
    fillDefaultWindow(displayRange(header, data, count));
    return;
  }

  QImage image;
  if (readOk) {
    const MRCHeader* read = reader->getHeader();
    const int nx = read->nx;
    const int ny = read->ny;
    if (count == static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny)) {
      switch (read->mode) {
        case 1:
          image = GreyImages::int16Slice(static_cast<const int16_t*>(data), nx, ny, min, max);
          break;
        case 2:
          image = GreyImages::floatSlice(static_cast<const float*>(data), nx, ny, min, max);
          break;
        case 6:
          image = GreyImages::uint16Slice(static_cast<const uint16_t*>(data), nx, ny, min, max);
          break;
        default:
          break;
      }
    }
  }
  m_CurrentImage = addOriginLabel(image);

  m_GraphicsView->loadBaseImage(m_CurrentImage);
  // An image that could not be made leaves an empty view rather than the
  // previous picture.
  if (m_CurrentImage.isNull()) m_GraphicsView->clearScene();
  m_GraphicsView->deleteRectangle();
  emit memoryCalculationNeedsUpdated();
  showControlGroups();
}

QImage QMRCDisplayWidget::addOriginLabel(const QImage& image) const {
  if (!m_DrawOrigin || image.isNull()) return image;
  QImage labelled(image.size(), QImage::Format_ARGB32_Premultiplied);
  labelled.fill(Qt::white);
  QPainter painter(&labelled);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.drawImage(0, 0, image);
  QFont font(QStringLiteral("Arial"), 16);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QPen(QBrush(QColor(255, 0, 0, 255)), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The file's origin lies at the lower left of the flipped image.
  painter.drawText(QPointF(5, labelled.height() - 5), QStringLiteral("(0,0)"));
  painter.end();
  return labelled;
}

void QMRCDisplayWidget::loadXZSliceReconstruction(QString path) {
  m_XZSliceMode = true;
  m_CurrentFile = path;
  emit shownFileChanged();
  const std::string file = nativePath(path);
  MRCReader::Pointer reader = MRCReader::create(true);
  MRCHeaderHolder holder;
  const MRCHeader& header = holder.header;
  if (reader->readHeader(file, &holder.header) < 0) return;

  // Only the plane y = 0 is shown, so only that plane is read: row 0 of
  // every section.
  const int32_t first[3] = {0, 0, 0};
  const int32_t last[3] = {header.nx - 1, 0, header.nz - 1};
  const bool readOk = reader->read(file, first, last) >= 0;
  if (readOk && header.mode != 1 && header.mode != 2) {
    std::cout << "Only float and 16 bit signed integers from the MRC file are supported" << std::endl;
    return;
  }
  const void* data = readOk ? reader->getDataPointer() : nullptr;
  const uint64_t count = readOk ? reader->getVoxelCount() : 0;
  const ValueRange range = displayRange(header, data, count);
  fillDefaultWindow(range);

  QImage image;
  if (readOk && count == static_cast<uint64_t>(header.nx) * static_cast<uint64_t>(header.nz)) {
    const size_t stride = static_cast<size_t>(header.nx);
    if (header.mode == 1) {
      image = GreyImages::int16XZ(static_cast<const int16_t*>(data), header.nx, header.nz, stride, range.lo, range.hi);
    } else {
      image = GreyImages::floatXZ(static_cast<const float*>(data), header.nx, header.nz, stride,
                                  minimumField->text().toFloat(), maximumField->text().toFloat());
    }
  }
  // The converters already put section 0 in the bottom row.
  m_CurrentImage = image;
  showControlGroups();
  m_GraphicsView->loadBaseImage(m_CurrentImage);
  if (m_CurrentImage.isNull()) m_GraphicsView->clearScene();
}

void QMRCDisplayWidget::saveCanvas() {
  const QImage image = m_GraphicsView->getBaseImage();
  if (image.isNull()) {
    ModalDialogs::critical(this, tr("Save File Error"),
                           "The QImage returned by the GraphicsView was NULL. Report this to the developers.");
    return;
  }
  const QString filter = tr("Images (*.tif *.bmp *.jpg *.png)");
  QString selectedFilter;
  QString path = ModalDialogs::getSaveFileName(this, tr("Save Image As ..."),
                                               m_SaveDirectory + QDir::separator() + "Untitled.tif", filter,
                                               &selectedFilter);
  if (path.isEmpty()) return;
  // A name without a suffix gets the first one of the chosen filter.
  if (QFileInfo(path).suffix().isEmpty()) {
    const QString suffix = firstFilterSuffix(selectedFilter.isEmpty() ? filter : selectedFilter);
    if (!suffix.isEmpty()) path += "." + suffix;
  }
  // Written under a temporary name and renamed into place, so a failed save
  // leaves any earlier file of that name as it was.
  QSaveFile output(path);
  QImageWriter writer(&output, QFileInfo(path).suffix().toLower().toLatin1());
  QString problem;
  if (!output.open(QIODevice::WriteOnly)) {
    problem = output.errorString();
  } else if (!writer.write(image)) {
    problem = writer.errorString();
    output.cancelWriting();
  } else if (!output.commit()) {
    problem = output.errorString();
  }
  if (!problem.isEmpty()) {
    ModalDialogs::critical(this, tr("Save File Error"),
                           QString("The image could not be saved to ") + QDir::toNativeSeparators(path) + "\n" +
                               problem);
  }
}

bool QMRCDisplayWidget::mayReread() {
  if (!m_RereadCheck || m_CurrentFile.isEmpty() || m_RereadCheck(m_CurrentFile)) return true;
  if (!m_StopAnimation || !playBtn->isEnabled()) on_stopBtn_clicked();
  m_AnimationTimer->stop();
  return false;
}

void QMRCDisplayWidget::reload() {
  if (!mayReread()) return;
  if (m_XZSliceMode) {
    loadXZSliceReconstruction(m_CurrentFile);
  } else {
    loadTiltImage(m_CurrentFile, currentTiltIndex->value());
  }
}

void QMRCDisplayWidget::on_currentTiltIndex_valueChanged(int i) {
  if (!mayReread()) return;
  loadTiltImage(m_CurrentFile, i);
}

void QMRCDisplayWidget::on_fitToWindow_clicked() { m_GraphicsView->setZoomIndex(MRCGraphicsView::kFitZoomIndex); }

void QMRCDisplayWidget::on_m_SaveCanvasBtn_clicked() { saveCanvas(); }

void QMRCDisplayWidget::on_playBtn_clicked() {
  playBtn->setEnabled(false);
  stopBtn->setEnabled(true);
  m_StopAnimation = false;
  m_AnimationTimer->start(0);
}

void QMRCDisplayWidget::on_stopBtn_clicked() {
  playBtn->setEnabled(true);
  stopBtn->setEnabled(false);
  m_StopAnimation = true;
}

void QMRCDisplayWidget::on_skipStart_clicked() { currentTiltIndex->setValue(currentTiltIndex->minimum()); }

void QMRCDisplayWidget::on_skipEnd_clicked() { currentTiltIndex->setValue(currentTiltIndex->maximum()); }

void QMRCDisplayWidget::on_updateImageBtn_clicked() { reload(); }

void QMRCDisplayWidget::on_minimumField_returnPressed() { reload(); }

void QMRCDisplayWidget::on_maximumField_returnPressed() { reload(); }

void QMRCDisplayWidget::on_resetImageBtn_clicked() {
  clearMinMaxFields();
  reload();
}

void QMRCDisplayWidget::stepForwardFromTimer() {
  // Every step reads the file again: its owner hears of a file that is no
  // longer the one shown (mayReread stops the animation then).
  if (m_StopAnimation || !mayReread() || !QFileInfo::exists(m_CurrentFile)) {
    m_AnimationTimer->stop();
    return;
  }
  if (currentTiltIndex->value() == currentTiltIndex->maximum()) currentTiltIndex->setValue(0);
  if (currentTiltIndex->value() < currentTiltIndex->maximum()) {
    currentTiltIndex->setValue(currentTiltIndex->value() + 1);
  } else {
    m_StopAnimation = true;
  }
}

void QMRCDisplayWidget::setZoom(const QString& buttonText, int zoomIndex) {
  zoomButton->setText(buttonText);
  m_GraphicsView->setZoomIndex(zoomIndex);
}

void QMRCDisplayWidget::z10_triggered() { setZoom("10 % ", 0); }
void QMRCDisplayWidget::z25_triggered() { setZoom("25 % ", 1); }
void QMRCDisplayWidget::z50_triggered() { setZoom("50 % ", 2); }
void QMRCDisplayWidget::z100_triggered() { setZoom("100 % ", 3); }
void QMRCDisplayWidget::z125_triggered() { setZoom("125 % ", 4); }
void QMRCDisplayWidget::z150_triggered() { setZoom("150 % ", 5); }
void QMRCDisplayWidget::z200_triggered() { setZoom("200 % ", 6); }
void QMRCDisplayWidget::z400_triggered() { setZoom("400 % ", 7); }
void QMRCDisplayWidget::z600_triggered() { setZoom("600 % ", 8); }
