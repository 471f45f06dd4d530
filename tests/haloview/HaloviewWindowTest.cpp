// The main window: its form, loading a tilt series (header, tilt table,
// region, sigma-x), the region and y-field mapping, the sigma-x link, tilt
// import, configuration files, recent entries, opening a result volume, and
// closing while a series loads or a run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationAboutBoxDialog.h"
#include "GainsOffsetsTableModel.h"
#include "Haloview.h"
#include "HaloviewSettings.h"
#include "LicenseFiles.h"
#include "MRCGraphicsView.h"
#include "MRCInfoWidget.h"
#include "QDisclosableGroupBox.h"
#include "QFSDropLineEdit.h"
#include "QFileCompleter.h"
#include "QHAADF_MultiResolutionReconstruction.h"
#include "QMRCDisplayWidget.h"
#include "QRecentFileList.h"
#include "ReconstructionArea.h"
#include "TiltAngleGroupBox.h"
#include "TomogramTiltLoader.h"
#include "apps/TestMrcFile.h"
#include "apps/ZeverOzaziTestSupport.h"
#include "support/ScriptedDialogs.h"
#include "support/Screenshots.h"
#include "support/ViewEvents.h"
#include "support/WindowRegion.h"

// The window's own state, for the checks that the form does not show.
struct HaloviewTestAccess {
  static uint16_t imageWidth(const Haloview& w) { return w.m_ImageWidth; }
  static uint16_t numTilts(const Haloview& w) { return w.m_NumTilts; }
  static float pixelSize(const Haloview& w) { return w.m_PixelSize; }
  static double cachedSigmaX(const Haloview& w) { return w.m_CachedSigmaX; }
  static GainsOffsetsTableModel* model(const Haloview& w) { return w.m_TiltModel; }
  static void setWorkerThread(Haloview& w, QThread* thread) { w.m_WorkerThread = thread; }
  static QThread* workerThread(const Haloview& w) { return w.m_WorkerThread; }
  static QString lastDirectory(const Haloview& w) { return w.m_LastDirectory; }
  static void setEstimationHook(Haloview& w, std::function<void(int)> hook) { w.m_EstimationHook = std::move(hook); }
  static QLabel* goRefusal(const Haloview& w) { return w.m_GoRefusal; }
};
using Access = HaloviewTestAccess;

namespace {

const int kNx = 8;
const int kNy = 6;
const int kNz = 3;

// A float series whose image i alternates 0 and 2 (i + 1) in a checkerboard:
// the mean absolute deviation of any region with as many pixels of each kind
// is i + 1.
std::vector<float> checkerboardSeries() {
  std::vector<float> voxels;
  for (int i = 0; i < kNz; ++i) {
    for (int y = 0; y < kNy; ++y) {
      for (int x = 0; x < kNx; ++x) voxels.push_back(((x + y) % 2) * 2.0f * static_cast<float>(i + 1));
    }
  }
  return voxels;
}

bool writeSeries(const QString& path, const std::vector<float>& a, const std::vector<float>& b,
                 float pixelMetres = 2e-9f) {
  return writeTestMrc(QDir::toNativeSeparators(path).toStdString(), kNx, kNy, kNz, 2, checkerboardSeries(), a, b,
                      pixelMetres);
}

void typeInto(QLineEdit* field, const QString& text) {
  field->selectAll();
  QTest::keyClicks(field, text);
}

class HaloviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    series = dir.filePath("series.mrc");
    ASSERT_TRUE(writeSeries(series, {-30.0f, 0.0f, 30.0f}, {1.0f, 2.0f, 3.0f}));
    window = std::make_unique<Haloview>(nullptr);
  }

  void load(const QString& path) {
    window->inputMRCFilePath->setText(path);
    settle();
  }

  // (d_0 cos t_0 + d_1 cos t_1 + d_2 cos t_2) / (gain thickness nz) with
  // deviations 1, 2, 3 and the cosine in single precision, as the estimate
  // takes it.
  static double expectedSigmaX(const std::vector<float>& tilts, double gain, double thickness) {
    double sum = 0.0;
    for (int i = 0; i < kNz; ++i) {
      sum += (i + 1) / gain * static_cast<double>(std::cos(tilts[i] * 0.017453292f)) / thickness;
    }
    return sum / kNz;
  }

  QTemporaryDir dir;
  QString series;
  ScriptedDialogs dialogs;
  std::unique_ptr<Haloview> window;
};

// ---------------------------------------------------------------------------
// The form

template <typename T>
T* child(Haloview& w, const char* name) {
  T* object = w.findChild<T*>(QLatin1String(name));
  EXPECT_NE(object, nullptr) << name;
  return object;
}

TEST_F(HaloviewWindow, FormObjectsKindsRangesAndDefaults) {
  Haloview& w = *window;
  EXPECT_EQ(w.objectName(), "Haloview");
  EXPECT_EQ(w.windowTitle(), "HAADF Lumeko");
  EXPECT_EQ(w.size(), QSize(1174, 768));
  EXPECT_EQ(w.minimumSize(), QSize(1024, 768));
  EXPECT_TRUE(w.isDockNestingEnabled());
  EXPECT_EQ(w.dockOptions(), QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                                 QMainWindow::AllowTabbedDocks | QMainWindow::VerticalTabs);

  struct Text {
    const char* name;
    const char* text;
  };
  // Line edits: kind and form default.
  const Text lineEdits[] = {{"sampleThickness", "100"}, {"targetGain", "1"},          {"sigma_x", "1"},
                            {"smoothness", "1"},        {"defaultOffset", "0"},       {"stopThreshold", "0.004"},
                            {"defaultVariance", "1.0"}, {"defaultInitialRecon", "0"}, {"yMin", "--"},
                            {"yMax", "--"}};
  for (const Text& t : lineEdits) {
    QLineEdit* field = child<QLineEdit>(w, t.name);
    if (field != nullptr) {
      EXPECT_EQ(field->text(), t.text) << t.name;
    }
  }
  for (const char* name : {"sampleThickness", "targetGain", "stopThreshold", "defaultOffset", "defaultVariance",
                           "defaultInitialRecon"}) {
    EXPECT_EQ(child<QLineEdit>(w, name)->validator(), nullptr) << name;
  }
  for (QLineEdit* linked : {w.sigma_x, w.smoothness}) {
    auto* validator = qobject_cast<const QDoubleValidator*>(linked->validator());
    ASSERT_NE(validator, nullptr);
    // What the link writes (6 significant digits) is whole input.
    QString text = "0.0252153";
    int pos = 0;
    EXPECT_EQ(validator->validate(text, pos), QValidator::Acceptable);
    text = "1,5";
    EXPECT_EQ(validator->validate(text, pos), QValidator::Invalid);
  }
  for (const char* name : {"inputMRCFilePath", "inputBrightFieldFilePath", "reconstructedVolumeFileName",
                           "initialReconstructionPath", "outputDirectoryPath_OLD"}) {
    QFSDropLineEdit* field = child<QFSDropLineEdit>(w, name);
    if (field != nullptr) {
      EXPECT_TRUE(field->text().isEmpty()) << name;
    }
  }
  EXPECT_NE(qobject_cast<QFileCompleter*>(w.inputMRCFilePath->completer()), nullptr);
  EXPECT_NE(qobject_cast<QFileCompleter*>(w.reconstructedVolumeFileName->completer()), nullptr);

  struct Spin {
    const char* name;
    int min, max, value, step;
    const char* suffix;
  };
  const Spin spins[] = {{"numResolutions", 1, 100, 3, 1, ""},   {"finalResolution", 1, 100, 4, 1, ""},
                        {"outerIterations", 1, 99, 30, 1, ""},  {"innerIterations", 1, 99, 10, 1, ""},
                        {"xWidthFullRecon", 0, 100, 100, 5, " %"}, {"singleSliceXWidth", 0, 100, 90, 5, " %"}};
  for (const Spin& s : spins) {
    QSpinBox* box = child<QSpinBox>(w, s.name);
    if (box == nullptr) continue;
    EXPECT_EQ(box->minimum(), s.min) << s.name;
    EXPECT_EQ(box->maximum(), s.max) << s.name;
    EXPECT_EQ(box->value(), s.value) << s.name;
    EXPECT_EQ(box->singleStep(), s.step) << s.name;
    EXPECT_EQ(box->suffix(), s.suffix) << s.name;
  }
  EXPECT_DOUBLE_EQ(w.mrf->minimum(), 0.0);
  EXPECT_DOUBLE_EQ(w.mrf->maximum(), 1.0);
  EXPECT_DOUBLE_EQ(w.mrf->singleStep(), 0.05);
  EXPECT_EQ(w.mrf->decimals(), 6);
  EXPECT_DOUBLE_EQ(w.mrf->value(), 0.2);

  struct Check {
    const char* name;
    bool checked;
  };
  const Check checks[] = {{"useDefaultOffset", false}, {"extendObject", true}, {"m_DeleteTempFiles", true},
                          {"interpolateInitialRecontruction", false}, {"singleSliceMultiRes", true}};
  for (const Check& c : checks) {
    QCheckBox* box = child<QCheckBox>(w, c.name);
    if (box != nullptr) {
      EXPECT_EQ(box->isChecked(), c.checked) << c.name;
    }
  }
  ASSERT_EQ(w.tiltSelection->count(), 2);
  EXPECT_EQ(w.tiltSelection->itemText(0), "X Tilts");
  EXPECT_EQ(w.tiltSelection->itemText(1), "Y Tilts");
  EXPECT_EQ(w.tiltSelection->currentIndex(), 0);
  EXPECT_EQ(w.ySingleSliceValue->text(), "0");

  // Buttons and their states after construction.
  EXPECT_EQ(w.m_GoBtn->text(), "Reconstruct");
  EXPECT_TRUE(w.m_GoBtn->isEnabled());
  EXPECT_EQ(w.m_SingleSliceReconstructionBtn->text(), "Single Slice Reconstruction");
  EXPECT_FALSE(w.m_SingleSliceReconstructionBtn->isEnabled());
  EXPECT_EQ(w.estimateSigmaX->text(), "Update");
  EXPECT_TRUE(w.resetSigmaXBtn->text().isEmpty());
  EXPECT_TRUE(w.resetSigmaXBtn->isFlat());
  EXPECT_EQ(w.resetSigmaXBtn->maximumSize(), QSize(16, 16));
  EXPECT_FALSE(w.resetSigmaXBtn->icon().isNull());
  for (QWidget* input : {static_cast<QWidget*>(w.inputBrightFieldFilePath), static_cast<QWidget*>(w.inputBrightFieldFilePathBtn),
                         static_cast<QWidget*>(w.reconstructedVolumeFileName),
                         static_cast<QWidget*>(w.reconstructedVolumeFileNameBtn),
                         static_cast<QWidget*>(w.initialReconstructionPath),
                         static_cast<QWidget*>(w.initialReconstructionPathBtn)}) {
    EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
  }
  EXPECT_TRUE(w.inputMRCFilePath->isEnabled());

  // The "Outputs" tab is gone; the initial reconstruction path is hidden.
  ASSERT_EQ(w.outputTabWidget->count(), 1);
  EXPECT_EQ(w.outputTabWidget->tabText(0), "Inputs");
  EXPECT_TRUE(w.initialReconstructionPath->isHidden());
  EXPECT_TRUE(w.outputDirectoryPath_OLD->isHidden());
  EXPECT_EQ(w.tabWidget->count(), 2);
  EXPECT_EQ(w.tabWidget->tabText(0), "Parameters");
  EXPECT_EQ(w.tabWidget->tabText(1), "Tilts");
  EXPECT_EQ(w.tabWidget->tabPosition(), QTabWidget::South);
  EXPECT_TRUE(w.tabWidget->documentMode());

  // The four disclosable groups: three open, the advanced one collapsed.
  const std::pair<const char*, bool> groups[] = {{"singleSliceGroupBox", true},
                                                 {"fullReconstructionGroupBox", true},
                                                 {"parametersGroupBox", true},
                                                 {"advancedParametersGroupBox", false}};
  for (const auto& g : groups) {
    QDisclosableGroupBox* box = child<QDisclosableGroupBox>(w, g.first);
    if (box == nullptr) continue;
    EXPECT_TRUE(box->isCheckable() && box->isFlat()) << g.first;
    EXPECT_EQ(box->isChecked(), g.second) << g.first;
    if (g.second) {
      EXPECT_GT(box->maximumHeight(), QDisclosableGroupBox::CollapsedHeight) << g.first;
    } else {
      EXPECT_EQ(box->maximumHeight(), QDisclosableGroupBox::CollapsedHeight) << g.first;
    }
    EXPECT_TRUE(box->styleSheet().contains(":/bullet_triangle_grey_down.png")) << g.first;
  }

  // Every text label carries the bold small style; the value and picture
  // labels carry none.
  for (QLabel* label : w.findChildren<QLabel*>()) {
    // Only the window's own form: the displays and header windows have theirs.
    bool own = true;
    for (QWidget* p = label->parentWidget(); p != nullptr && p != &w; p = p->parentWidget()) {
      own = own && qobject_cast<QMRCDisplayWidget*>(p) == nullptr && qobject_cast<MRCInfoWidget*>(p) == nullptr;
    }
    if (!own) continue;
    const QString name = label->objectName();
    if (!(name.startsWith("label_") || name.contains("Label"))) continue;
    const bool picture = name == "label_10" || name == "label_5";
    EXPECT_EQ(label->styleSheet().isEmpty(), picture) << name.toStdString();
  }
  EXPECT_TRUE(w.ySingleSliceValue->styleSheet().isEmpty());
  EXPECT_FALSE(w.label_10->pixmap().isNull());

  // Dock and header windows.
  EXPECT_EQ(w.dockWidgetArea(w.parametersDockWidget), Qt::LeftDockWidgetArea);
  EXPECT_EQ(w.parametersDockWidget->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  const QList<MRCInfoWidget*> infos = w.findChildren<MRCInfoWidget*>();
  EXPECT_EQ(infos.size(), 2);
  for (MRCInfoWidget* info : infos) EXPECT_TRUE(info->isHidden());
  EXPECT_EQ(w.gainsOffsetsTableView->model(), Access::model(w));
}

// Every widget shown in contents lies across the width of viewport, and
// every label, button and group box is as wide as its text asks (a button
// no wider than its maximum).
void expectWholeAcross(QWidget* contents, QWidget* viewport) {
  for (QWidget* child : contents->findChildren<QWidget*>()) {
    if (!child->isVisibleTo(contents)) continue;
    const std::string name = child->objectName().toStdString();
    const QRect rect(child->mapTo(viewport, QPoint(0, 0)), child->size());
    EXPECT_GE(rect.left(), 0) << name;
    EXPECT_LE(rect.right(), viewport->width() - 1) << name << " of " << viewport->width();
    if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child) || qobject_cast<QGroupBox*>(child)) {
      EXPECT_GE(child->width(), std::min(child->minimumSizeHint().width(), child->maximumWidth())) << name;
    }
  }
}

TEST_F(HaloviewWindow, TheParametersDockShowsEverythingWholeAtTheDefaultAndTheMinimumSize) {
  Haloview& w = *window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  load(series);
  // Open, the advanced group is the widest.
  w.advancedParametersGroupBox->setChecked(true);
  for (const QSize size : {QSize(1174, 768), w.minimumSize()}) {
    SCOPED_TRACE(size.width());
    w.resize(size);
    w.tabWidget->setCurrentIndex(0);
    settle();
    ASSERT_EQ(w.size(), size);
    EXPECT_EQ(w.scrollArea->horizontalScrollBar()->maximum(), 0);
    EXPECT_GE(w.scrollArea->viewport()->width(), w.scrollAreaWidgetContents->minimumSizeHint().width());
    expectWholeAcross(w.scrollAreaWidgetContents, w.scrollArea->viewport());

    // The Tilts tab: every column whole beside the row numbers.
    w.tabWidget->setCurrentIndex(1);
    settle();
    QTableView* table = w.gainsOffsetsTableView;
    QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    for (int column = 0; column < header->count(); ++column) {
      EXPECT_GE(header->sectionViewportPosition(column), 0) << column;
      EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), table->viewport()->width())
          << column;
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
    }
    expectWholeAcross(w.tabWidget, w.parametersDockWidget);
  }
}

// The window on a screen: its own size where that fits with the window
// manager's frame, the largest size that fits otherwise, moved only as far
// as the frame needs to lie on the available area.
TEST(HaloviewScreenFit, FittedGeometryKeepsTheFrameOnTheAvailableArea) {
  struct Case {
    const char* name;
    QRect geometry;
    QRect available;
    QMargins frame;
    QRect expected;
  };
  const QMargins titleBar(0, 20, 0, 0);
  const Case cases[] = {
      {"fits, stays", QRect(100, 100, 1174, 768), QRect(0, 0, 1920, 1050), QMargins(4, 24, 4, 4),
       QRect(100, 100, 1174, 768)},
      {"1024 x 768 under a title bar", QRect(0, 0, 1174, 768), QRect(0, 0, 1024, 768), titleBar,
       QRect(0, 20, 1024, 748)},
      {"a panel below", QRect(0, 0, 1174, 768), QRect(0, 0, 1024, 740), titleBar, QRect(0, 20, 1024, 720)},
      {"off to the right, moved in", QRect(900, 40, 1174, 768), QRect(0, 0, 1920, 1080), titleBar,
       QRect(746, 40, 1174, 768)},
      {"above the screen, moved down", QRect(50, 0, 800, 600), QRect(0, 0, 1920, 1080), titleBar,
       QRect(50, 20, 800, 600)},
      {"second screen", QRect(0, 0, 1174, 768), QRect(1920, 0, 1024, 768), titleBar, QRect(1920, 20, 1024, 748)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Haloview::fittedGeometry(c.geometry, c.available, c.frame), c.expected);
  }
}

// On a 1024 x 768 screen under a 20 px title bar the whole window is on
// screen: every button, both displays and the status bar, with the
// parameters scrolling; Go's refusal is shown above Go, not only in the
// status bar.
TEST_F(HaloviewWindow, OnA1024By768ScreenEverythingIsOnScreenAndGosRefusalIsShown) {
  Haloview& w = *window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  load(series);
  // 1024 x 768 under a 20 px title bar, then with a panel below as well.
  const std::pair<QRect, QMargins> screens[] = {{QRect(0, 0, 1024, 768), QMargins(0, 20, 0, 0)},
                                                {QRect(0, 0, 1024, 728), QMargins(4, 24, 4, 4)}};
  for (const auto& [available, frame] : screens) {
    SCOPED_TRACE(available.height());
    w.fitInto(available, frame);
    settle();
    const QRect room = available.marginsRemoved(frame);
    // (Where it lies is the platform's: the offscreen one draws a frame of
    // its own.)
    EXPECT_EQ(w.size(), room.size());
    EXPECT_LE(w.minimumHeight(), room.height());
    // The form asks for no more than the room: nothing is pushed off.
    EXPECT_LE(w.minimumSizeHint().height(), room.height());
    EXPECT_LE(w.minimumSizeHint().width(), room.width());
    for (QWidget* widget : std::initializer_list<QWidget*>{
             w.statusBar(), w.m_GoBtn, w.progressBar, w.inputMRCFilePathBtn, w.reconstructedVolumeFileNameBtn,
             w.m_ReconstructedDisplayWidget, w.m_MRCDisplayWidget, w.parametersDockWidget}) {
      SCOPED_TRACE(widget->objectName().toStdString());
      EXPECT_TRUE(widget->isVisible());
      EXPECT_TRUE(w.rect().contains(QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size())));
    }
  }

  QLabel* refusal = Access::goRefusal(w);
  // Y End below Y Start: Go is disabled and says why where it can be seen.
  EXPECT_FALSE(refusal->isVisible());
  w.yMin->setText("4");
  w.yMax->setText("1");
  settle();
  EXPECT_FALSE(w.m_GoBtn->isEnabled());
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_EQ(refusal->text(), "The Y End Value is Less than the Y Start Value. Please Correct.");
  EXPECT_TRUE(w.rect().contains(QRect(refusal->mapTo(&w, QPoint(0, 0)), refusal->size())));
  // The status bar is overwritten by the next message; the refusal stays.
  w.statusBar()->showMessage("another message");
  EXPECT_TRUE(refusal->isVisible());
  w.yMax->setText("5");
  EXPECT_TRUE(w.m_GoBtn->isEnabled());
  EXPECT_FALSE(refusal->isVisible());
}

TEST_F(HaloviewWindow, ActionsMenusAndTabOrder) {
  Haloview& w = *window;
  struct ActionRow {
    const char* name;
    const char* text;
    const char* shortcut;
  };
  const ActionRow actions[] = {{"actionOpenMRCFile", "Open MRC File", "Ctrl+O"},
                               {"actionAbout", "About...", ""},
                               {"actionSaveCanvas", "Save Canvas...", ""},
                               {"actionExit", "Exit", "Ctrl+Q"},
                               {"actionOpenOverlayImage", "Open Segmented Image", ""},
                               {"actionClose", "Close", "Ctrl+W"},
                               {"actionParameters", "Parameters", ""},
                               {"actionHistogram", "Histogram", ""},
                               {"actionUser_Initialization", "User Initialization", ""},
                               {"actionLayers_Palette", "Layers Palette", ""},
                               {"actionSave_Config_File", "Save Configuration", ""},
                               {"actionLoad_Config_File", "Load Configuration", ""},
                               {"actionInfo", "Info", ""},
                               {"action_InputMRCInfo", "Input MRC Info", ""},
                               {"action_OutputMRCInfo", "Output MRC Info", ""},
                               {"action_OpenReconstructedMRC", "Open Reconstructed MRC", "Ctrl+R"},
                               {"actionLoad_Tilt_Information", "Load Tilt Values...", ""}};
  for (const ActionRow& a : actions) {
    QAction* action = child<QAction>(w, a.name);
    if (action == nullptr) continue;
    EXPECT_EQ(action->text(), a.text) << a.name;
    EXPECT_EQ(action->shortcut().toString(), a.shortcut) << a.name;
  }
  auto names = [](QMenu* menu) {
    QStringList list;
    for (QAction* a : menu->actions()) {
      list << (a->isSeparator() ? QStringLiteral("-") : a->menu() != nullptr ? a->menu()->objectName() : a->objectName());
    }
    return list.join(' ');
  };
  EXPECT_EQ(names(w.menuFile),
            "actionOpenMRCFile action_OpenReconstructedMRC menu_FixedRecentFiles - actionSaveCanvas actionAbout "
            "actionExit - actionSave_Config_File actionLoad_Config_File - actionLoad_Tilt_Information");
  EXPECT_EQ(names(w.menuWindow), "actionParameters action_InputMRCInfo action_OutputMRCInfo");
  EXPECT_EQ(w.menu_FixedRecentFiles->title(), "Recent Files");
  EXPECT_TRUE(w.menu_FixedRecentFiles->actions().isEmpty());

  // The focus chain visits the form's fields in the form's order.
  const QStringList order = {"inputMRCFilePath", "inputBrightFieldFilePath", "reconstructedVolumeFileName",
                             "singleSliceXWidth", "singleSliceMultiRes", "m_SingleSliceReconstructionBtn",
                             "xWidthFullRecon", "yMin", "yMax", "sampleThickness", "finalResolution", "tiltSelection",
                             "mrf", "smoothness", "sigma_x", "estimateSigmaX", "stopThreshold", "numResolutions",
                             "targetGain", "interpolateInitialRecontruction", "outerIterations", "innerIterations",
                             "useDefaultOffset", "defaultOffset", "defaultVariance", "defaultInitialRecon",
                             "extendObject", "m_DeleteTempFiles", "resetSigmaXBtn"};
  QWidget* first = w.inputMRCFilePath;
  QWidget* current = first;
  int matched = 1;
  for (int steps = 0; steps < 2000 && matched < order.size(); ++steps) {
    current = current->nextInFocusChain();
    if (current == first) break;
    if (current->objectName() == order[matched]) ++matched;
  }
  EXPECT_EQ(matched, order.size()) << "chain stops before " << order.value(matched).toStdString();
}

TEST_F(HaloviewWindow, ActionSlots) {
  setHaloviewApplicationIdentity();
  Haloview& w = *window;
  w.show();
  // About: the application's name, the library version and the licences.
  QString title, version;
  int licences = 0;
  QTimer::singleShot(0, &w, [&]() {
    auto* about = qobject_cast<ApplicationAboutBoxDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(about, nullptr);
    title = about->windowTitle();
    version = about->appVersion->text();
    licences = about->licenseCombo->count();
    about->reject();
  });
  w.actionAbout->trigger();
  EXPECT_EQ(title, "About Haloview");
  EXPECT_EQ(version, "QarvLib Version v2.34.6c2dd4c");
  EXPECT_EQ(licences, LicenseFileList.size());

  w.parametersDockWidget->hide();
  w.actionParameters->trigger();
  EXPECT_TRUE(w.parametersDockWidget->isVisible());
  w.actionExit->trigger();
  EXPECT_FALSE(w.isVisible());
}

TEST_F(HaloviewWindow, SettingsStoreLivesUnderTheDomainAndLayoutRoundTrips) {
  setHaloviewApplicationIdentity();
  EXPECT_EQ(QCoreApplication::organizationName(), "Slatebrook Software");
  EXPECT_EQ(QCoreApplication::applicationName(), "Haloview");
  std::unique_ptr<QSettings> settings = openHaloviewSettings();
  EXPECT_EQ(settings->format(), QSettings::IniFormat);
  EXPECT_EQ(settings->scope(), QSettings::UserScope);
  EXPECT_EQ(settings->fileName(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/" +
                                      QCoreApplication::organizationDomain() + "/Haloview.ini");
  // The organisation name plays no part.
  QCoreApplication::setOrganizationName("Someone Else");
  EXPECT_EQ(openHaloviewSettings()->fileName(), settings->fileName());
  setHaloviewApplicationIdentity();

  window->resize(1100, 790);
  window->saveWindowLayout(*settings);
  settings->sync();
  Haloview second(nullptr);
  second.restoreWindowLayout(*settings);
  EXPECT_EQ(second.size(), QSize(1100, 790));
  EXPECT_EQ(second.saveState(0), window->saveState(0));

  // Closing writes the layout and the parameters into the store, though
  // nothing was changed.
  QFile::remove(settings->fileName());
  window->close();
  QSettings reread(settings->fileName(), QSettings::IniFormat);
  EXPECT_TRUE(reread.contains("WindodwSettings/Geometry"));
  EXPECT_TRUE(reread.contains("WindodwSettings/Layout"));
  reread.beginGroup("Parameters");
  EXPECT_EQ(reread.childKeys().size(), 23);
  EXPECT_EQ(reread.value("sampleThickness").toString(), "100");
  EXPECT_EQ(reread.value("extendObject").toString(), "true");
  reread.endGroup();
  EXPECT_TRUE(dialogs.messages().empty());

  // A store that cannot be written is reported, and the window still closes.
  QFile::remove(settings->fileName());
  ASSERT_TRUE(QDir().mkpath(settings->fileName()));
  Haloview third(nullptr);
  third.show();
  third.close();
  EXPECT_FALSE(third.isVisible());
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].title, "Settings Not Saved");
  EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(dialogs.messages()[0].text.contains(settings->fileName()));
  QDir(settings->fileName()).removeRecursively();
}

// ---------------------------------------------------------------------------
// Configuration files

// The form as saveParameters writes it: key -> stored text.
using Parameters = std::map<std::string, std::string>;
Parameters formParameters(Haloview& w) {
  QTemporaryDir scratch;
  QSettings settings(scratch.filePath("form.ini"), QSettings::IniFormat);
  w.saveParameters(settings);
  settings.sync();
  QSettings reread(scratch.filePath("form.ini"), QSettings::IniFormat);
  reread.beginGroup("Parameters");
  Parameters values;
  for (const QString& key : reread.childKeys()) values[key.toStdString()] = reread.value(key).toString().toStdString();
  return values;
}

bool writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QAction* recentEntry(Haloview& w, const QString& path) {
  for (QAction* action : w.menu_FixedRecentFiles->actions()) {
    if (action->data().toString() == path) return action;
  }
  return nullptr;
}

TEST_F(HaloviewWindow, ConfigurationRoundTripKeepsEveryFieldItReads) {
  Haloview& w = *window;
  load(series);
  // Paths with what INI files quote or escape come back as they were.
  const QString brightField = dir.filePath(QString::fromUtf8("bright field, \xc3\xa9;=1.mrc"));
  ASSERT_TRUE(writeSeries(brightField, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}));
  // Every field that is saved leaves its form default.
  w.inputBrightFieldFilePath->setText(brightField);
  w.reconstructedVolumeFileName->setText(dir.filePath("out.rec"));
  w.initialReconstructionPath->setText(dir.filePath("start.bin"));
  w.sampleThickness->setText("80");
  w.targetGain->setText("2.5");
  w.numResolutions->setValue(2);
  w.finalResolution->setValue(3);
  w.outerIterations->setValue(7);
  w.innerIterations->setValue(4);
  w.useDefaultOffset->setChecked(true);
  w.defaultOffset->setText("12");
  w.stopThreshold->setText("0.01");
  w.mrf->setValue(0.35);
  w.extendObject->setChecked(false);
  w.m_DeleteTempFiles->setChecked(false);
  w.xWidthFullRecon->setValue(50);
  typeInto(w.yMin, "1");
  typeInto(w.yMax, "4");
  w.tiltSelection->setCurrentIndex(1);
  GainsOffsetsTableModel* model = Access::model(w);
  model->setData(model->index(0, GainsOffsetsTableModel::ExcludeColumn), true);
  model->setData(model->index(2, GainsOffsetsTableModel::ExcludeColumn), true);
  w.estimateSigmaX->click();
  const double estimate = Access::cachedSigmaX(w);
  // The estimate divided by 4, to 6 digits: sigma_x times smoothness is not
  // exactly the estimate.
  typeInto(w.smoothness, "4");
  ASSERT_EQ(w.sigma_x->text(), QString::number(estimate / 4, 'g', 6));
  const Parameters saved = formParameters(w);
  ASSERT_EQ(saved.size(), 23);
  EXPECT_EQ(saved.at("numResolutions"), "2");
  EXPECT_EQ(saved.at("useDefaultOffset"), "true");
  EXPECT_EQ(saved.at("mrf"), "0.35");
  EXPECT_EQ(saved.at("excludedTilts"), "0,2");
  EXPECT_EQ(saved.at("smoothness"), "4");

  // A name without a suffix is saved with ".config" and listed in Recent
  // Files.
  const QString config = dir.filePath("run-a.config");
  dialogs.answerFile(dir.filePath("run-a"));
  w.actionSave_Config_File->trigger();
  ASSERT_EQ(dialogs.fileDialogs().size(), 1u);
  EXPECT_EQ(dialogs.fileDialogs()[0].kind, FileDialogRequest::SaveFile);
  EXPECT_EQ(dialogs.fileDialogs()[0].caption, "Save Tomo Configuration");
  EXPECT_EQ(dialogs.fileDialogs()[0].directory, QDir::homePath() + "/Tomo-Config.config");
  EXPECT_EQ(dialogs.fileDialogs()[0].filter, "*.config");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("run-a")));
  ASSERT_TRUE(QFileInfo::exists(config));
  EXPECT_EQ(Access::lastDirectory(w), dir.path());
  ASSERT_NE(recentEntry(w, config), nullptr);
  EXPECT_EQ(recentEntry(w, config)->text(), QRecentFileList::parentAndFileName(config));
  {
    QSettings file(config, QSettings::IniFormat);
    EXPECT_EQ(file.childGroups(), QStringList({"Parameters"}));
  }

  // Loaded into a fresh window (whose form holds other defaults): the series
  // loads, every field read comes back as it was written, the x width is not
  // read, the region covers the loaded y range and the estimate is that of
  // the loaded thickness, gain and tilt column (the checkerboard's deviation
  // is the same over any even part of a row).
  Haloview fresh(nullptr);
  QSignalSpy freshAdded(fresh.m_MRCDisplayWidget->getGraphicsView(), &MRCGraphicsView::fireReconstructionVOIAdded);
  dialogs.clear();
  dialogs.answerFile(config);
  fresh.actionLoad_Config_File->trigger();
  settle();
  ASSERT_EQ(dialogs.fileDialogs().size(), 1u);
  EXPECT_EQ(dialogs.fileDialogs()[0].caption, "Select Configuration File");
  EXPECT_EQ(dialogs.fileDialogs()[0].directory, QDir::homePath());
  EXPECT_EQ(dialogs.fileDialogs()[0].filter, "Configuration Files (*.config *.txt)");
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_EQ(freshAdded.count(), 1);
  EXPECT_EQ(Access::lastDirectory(fresh), dir.path());
  EXPECT_NEAR(Access::cachedSigmaX(fresh), expectedSigmaX({1.0f, 2.0f, 3.0f}, 2.5, 80.0), 1e-12);
  EXPECT_EQ(regionRect(fresh), QRect(0, kNy - 1 - 4, kNx, 4));
  Parameters expected = saved;
  expected["xWidthFullRecon"] = "100";
  EXPECT_EQ(formParameters(fresh), expected);
  EXPECT_EQ(Access::model(fresh)->getExcludedTilts(), QVector<bool>({true, false, true}));

  // Loaded back into the first window, whose series it names: the series is
  // not loaded again, the estimate is the same, and what was changed since
  // (but the x width, which is not read) is put back.
  QSignalSpy added(w.m_MRCDisplayWidget->getGraphicsView(), &MRCGraphicsView::fireReconstructionVOIAdded);
  w.xWidthFullRecon->setValue(75);
  w.sigma_x->setText("0.7");
  w.mrf->setValue(0.9);
  typeInto(w.yMin, "2");
  model->setData(model->index(1, GainsOffsetsTableModel::ExcludeColumn), true);
  w.loadConfigurationFile(config);
  settle();
  EXPECT_EQ(added.count(), 0);
  EXPECT_DOUBLE_EQ(Access::cachedSigmaX(w), estimate);
  EXPECT_EQ(regionRect(w).top(), kNy - 1 - 4);
  EXPECT_EQ(regionRect(w).height(), 4);
  expected = saved;
  expected["xWidthFullRecon"] = "75";
  EXPECT_EQ(formParameters(w), expected);

  // A suffix-less name whose ".config" file exists asks first; No keeps the
  // file as it was.
  const QByteArray before = [&] {
    QFile f(config);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  w.sampleThickness->setText("60");
  dialogs.clear();
  dialogs.answerFile(dir.filePath("run-a"));
  dialogs.answerMessage(QMessageBox::No);
  w.actionSave_Config_File->trigger();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Question);
  QFile after(config);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), before);
}

TEST_F(HaloviewWindow, ConfigurationLoadFillsMissingAndBadValuesWithTheirDefaults) {
  Haloview& w = *window;
  load(series);
  const double estimate = Access::cachedSigmaX(w);
  // Only sigma_x and a stale key: every other field takes its default, the
  // input path stays, and the two boxes checked by the form are unchecked.
  const QString sparse = dir.filePath("sparse.txt");
  ASSERT_TRUE(writeText(sparse, "[Parameters]\nsigma_x=0.5\ninterpolateInitialRecontruction=true\n"));
  w.inputBrightFieldFilePath->setText(series);
  w.loadConfigurationFile(sparse);
  settle();
  const Parameters expected = {
      {"inputMRCFilePath", series.toStdString()},     {"inputBrightFieldFilePath", ""},
      {"initialReconstructionPath", ""}, {"reconstructedVolumeFileName", ""},
      {"sampleThickness", "150"},       {"targetGain", "0"},
      {"sigma_x", "0.5"},               {"smoothness", QString::number(estimate / 0.5, 'g', 6).toStdString()},
      {"numResolutions", "1"},          {"finalResolution", "1"},
      {"outerIterations", "1"},         {"innerIterations", "1"},
      {"useDefaultOffset", "false"},    {"defaultOffset", "0"},
      {"stopThreshold", "0.001"},       {"mrf", "1"},
      {"extendObject", "false"},        {"m_DeleteTempFiles", "false"},
      {"xWidthFullRecon", "100"},       {"yMin", "0"},
      {"yMax", "0"},                    {"tiltSelection", "0"},
      {"excludedTilts", ""}};
  EXPECT_EQ(formParameters(w), expected);
  EXPECT_FALSE(w.interpolateInitialRecontruction->isChecked());
  EXPECT_TRUE(dialogs.messages().empty());

  // Values that are no number of their kind, or out of range.
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"numResolutions=two", "numResolutions", "1"}, {"innerIterations=2.5", "innerIterations", "1"},
                        {"outerIterations=500", "outerIterations", "99"}, {"mrf=abc", "mrf", "1"},
                        {"mrf=nan", "mrf", "1"},                      {"mrf=0.4", "mrf", "0.4"},
                        {"tiltSelection=1", "tiltSelection", "1"},    {"tiltSelection=7", "tiltSelection", "0"},
                        {"tiltSelection=-1", "tiltSelection", "0"},   {"extendObject=true", "extendObject", "true"},
                        {"useDefaultOffset=false", "useDefaultOffset", "false"}};
  const QString config = dir.filePath("case.config");
  for (const Case& c : cases) {
    ASSERT_TRUE(writeText(config, QByteArray("[Parameters]\n") + c.line + "\n"));
    w.tiltSelection->setCurrentIndex(1);
    w.mrf->setValue(0.6);
    w.loadConfigurationFile(config);
    EXPECT_EQ(formParameters(w)[c.key], c.value) << c.line;
  }
}

TEST_F(HaloviewWindow, AConfigurationThatCannotBeLoadedIsReportedAndChangesNothing) {
  Haloview& w = *window;
  load(series);
  w.sampleThickness->setText("75");
  const Parameters form = formParameters(w);
  const QString noGroup = dir.filePath("other.config");
  ASSERT_TRUE(writeText(noGroup, "[General]\nsigma_x=3\n[Other]\nsampleThickness=20\n"));
  const QString emptyGroup = dir.filePath("empty.config");
  ASSERT_TRUE(writeText(emptyGroup, "[Parameters]\n"));
  const QString fifo = dir.filePath("pipe.config");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath("folder.config");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QStringList bad = {dir.filePath("missing.config"), folder, fifo, noGroup, emptyGroup};
  for (const QString& file : bad) {
    dialogs.clear();
    dialogs.answerFile(file);
    w.actionLoad_Config_File->trigger();
    ASSERT_EQ(dialogs.messages().size(), 1u) << file.toStdString();
    EXPECT_EQ(dialogs.messages()[0].title, "Configuration File Error");
    EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(dialogs.messages()[0].text.contains(file));
    EXPECT_EQ(formParameters(w), form) << file.toStdString();
    EXPECT_FALSE(QRecentFileList::instance()->fileList().contains(file));
  }

  // A configuration that cannot be written is reported and not listed.
  dialogs.clear();
  // (Its folder would have to be made where a file is.)
  const QString unwritable = series + "/run.config";
  dialogs.answerFile(unwritable);
  w.actionSave_Config_File->trigger();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].title, "Configuration File Error");
  EXPECT_TRUE(dialogs.messages()[0].text.contains(unwritable));
  EXPECT_FALSE(QFileInfo::exists(unwritable));
  EXPECT_EQ(recentEntry(w, unwritable), nullptr);
}

TEST_F(HaloviewWindow, RecentEntriesOpenSeriesAndConfigurationsByTheirSuffix) {
  Haloview& w = *window;
  const QString config = dir.filePath("recent.config");
  const QString text = dir.filePath("recent.txt");
  const QString volume = dir.filePath("volume.rec");
  ASSERT_TRUE(writeText(config, "[Parameters]\nsampleThickness=42\n"));
  ASSERT_TRUE(writeText(text, "[Parameters]\nsampleThickness=43\n"));
  ASSERT_TRUE(writeSeries(volume, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}));
  for (const QString& file : {series, config, text, volume}) QRecentFileList::instance()->addFile(file);

  recentEntry(w, volume)->trigger();
  settle();
  EXPECT_TRUE(w.inputMRCFilePath->text().isEmpty());
  EXPECT_EQ(w.sampleThickness->text(), "100");
  recentEntry(w, config)->trigger();
  EXPECT_EQ(w.sampleThickness->text(), "42");
  recentEntry(w, text)->trigger();
  EXPECT_EQ(w.sampleThickness->text(), "43");
  recentEntry(w, series)->trigger();
  settle();
  EXPECT_EQ(w.inputMRCFilePath->text(), series);
  EXPECT_EQ(Access::numTilts(w), kNz);

  // A configuration loaded through the dialog joins the list.
  const QString loaded = dir.filePath("loaded.txt");
  ASSERT_TRUE(writeText(loaded, "[Parameters]\nsampleThickness=44\n"));
  dialogs.answerFile(loaded);
  w.actionLoad_Config_File->trigger();
  EXPECT_EQ(w.sampleThickness->text(), "44");
  EXPECT_NE(recentEntry(w, loaded), nullptr);
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(HaloviewWindow, OpenReconstructedMRCShowsTheVolumeInTheResultDisplay) {
  Haloview& w = *window;
  QMRCDisplayWidget* result = w.m_ReconstructedDisplayWidget;
  w.action_OpenReconstructedMRC->trigger();  // cancelled: nothing
  EXPECT_TRUE(result->getCurrentFile().isEmpty());
  const QString volume = dir.filePath("volume.rec");
  ASSERT_TRUE(writeSeries(volume, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}));
  dialogs.clear();
  dialogs.answerFile(volume);
  w.action_OpenReconstructedMRC->trigger();
  ASSERT_EQ(dialogs.fileDialogs().size(), 1u);
  EXPECT_EQ(dialogs.fileDialogs()[0].kind, FileDialogRequest::OpenFile);
  EXPECT_EQ(dialogs.fileDialogs()[0].caption, "Open MRC File");
  EXPECT_EQ(dialogs.fileDialogs()[0].directory, QDir::homePath());
  EXPECT_EQ(dialogs.fileDialogs()[0].filter, "MRC Files (*.mrc *.rec *.ali)");
  EXPECT_EQ(result->getCurrentFile(), volume);
  EXPECT_EQ(result->getCurrentImage().size(), QSize(kNx, kNy));
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "Reconstructed Volume");
  EXPECT_TRUE(result->currentTiltIndex->isVisibleTo(result));
  EXPECT_TRUE(result->fitToWindow->isVisibleTo(result));
  EXPECT_FALSE(result->getDrawOrigin());
  EXPECT_EQ(Access::lastDirectory(w), dir.path());
  // The input series is left alone.
  EXPECT_TRUE(w.inputMRCFilePath->text().isEmpty());
  EXPECT_TRUE(dialogs.messages().empty());

  // A file that cannot be read leaves the panel and its title as they were.
  w.reconstructedDisplayGroupBox->setTitle("XZ Reconstruction Plane");
  dialogs.answerFile(dir.filePath("none.rec"));
  w.action_OpenReconstructedMRC->trigger();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].title, "MRC File Load Error");
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane");
  EXPECT_EQ(result->getCurrentImage().size(), QSize(kNx, kNy));
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(HaloviewWindow, LoadsASeriesWithItsTiltsRegionAndSigmaX) {
  Haloview& w = *window;
  QSignalSpy added(w.m_MRCDisplayWidget->getGraphicsView(), &MRCGraphicsView::fireReconstructionVOIAdded);
  load(series);

  EXPECT_EQ(Access::imageWidth(w), kNx);
  EXPECT_EQ(Access::numTilts(w), kNz);
  EXPECT_FLOAT_EQ(Access::pixelSize(w), 2e-9f);
  GainsOffsetsTableModel* model = Access::model(w);
  ASSERT_EQ(model->rowCount(), kNz);
  EXPECT_EQ(model->getATilts(), QVector<float>({-30.0f, 0.0f, 30.0f}));
  EXPECT_EQ(model->getBTilts(), QVector<float>({1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(model->getExcludedTilts(), QVector<bool>(kNz, false));
  EXPECT_EQ(model->data(model->index(2, 0)).toInt(), 2);

  // The middle image, and a region over the whole of it.
  EXPECT_EQ(w.m_MRCDisplayWidget->currentTiltIndex->value(), 1);
  EXPECT_EQ(w.m_MRCDisplayWidget->getCurrentImage().size(), QSize(kNx, kNy));
  EXPECT_EQ(added.count(), 1);
  EXPECT_EQ(regionRect(w), QRect(0, 0, kNx, kNy));
  EXPECT_EQ(w.yMin->text(), "0");
  EXPECT_EQ(w.yMax->text(), QString::number(kNy - 1));
  auto* yMinValidator = qobject_cast<const QIntValidator*>(w.yMin->validator());
  auto* yMaxValidator = qobject_cast<const QIntValidator*>(w.yMax->validator());
  ASSERT_NE(yMinValidator, nullptr);
  ASSERT_NE(yMaxValidator, nullptr);
  EXPECT_EQ(yMinValidator->bottom(), 0);
  EXPECT_EQ(yMinValidator->top(), kNy - 2);
  EXPECT_EQ(yMaxValidator->bottom(), 1);
  EXPECT_EQ(yMaxValidator->top(), kNy - 1);

  // Sigma-x of the whole image: deviations 1, 2, 3 at -30, 0 and 30 degrees,
  // gain 1 and thickness 100.
  const double expected = expectedSigmaX({-30.0f, 0.0f, 30.0f}, 1.0, 100.0);
  EXPECT_NEAR(Access::cachedSigmaX(w), expected, 1e-12);
  EXPECT_EQ(w.sigma_x->text(), QString::number(expected, 'g', 6));
  EXPECT_EQ(w.smoothness->text(), "1");
  EXPECT_EQ(w.progressBar->value(), 0);

  EXPECT_EQ(w.windowTitle(), series);
  EXPECT_TRUE(QRecentFileList::instance()->fileList().contains(series));
  const QList<QAction*> recent = w.menu_FixedRecentFiles->actions();
  ASSERT_FALSE(recent.isEmpty());
  EXPECT_EQ(recent.last()->data().toString(), series);
  EXPECT_EQ(recent.last()->text(), QRecentFileList::parentAndFileName(series));
  EXPECT_TRUE(w.reconstructedVolumeFileName->isEnabled());
  EXPECT_TRUE(dialogs.messages().empty());

  // The header window shows the input's header.
  w.action_InputMRCInfo->trigger();
  const QList<MRCInfoWidget*> infos = w.findChildren<MRCInfoWidget*>();
  bool shown = false;
  for (MRCInfoWidget* info : infos) shown = shown || (info->isVisible() && info->windowTitle() == "series.mrc");
  EXPECT_TRUE(shown);

  // The Y Tilts column gives the estimate with the beta angles.
  w.tiltSelection->setCurrentIndex(1);
  w.estimateSigmaX->click();
  EXPECT_NEAR(Access::cachedSigmaX(w), expectedSigmaX({1.0f, 2.0f, 3.0f}, 1.0, 100.0), 1e-12);
}

TEST_F(HaloviewWindow, TypingAPathLoadsOnlyExistingRegularFilesAndEachOnce) {
  Haloview& w = *window;
  QSignalSpy added(w.m_MRCDisplayWidget->getGraphicsView(), &MRCGraphicsView::fireReconstructionVOIAdded);
  // A folder and a FIFO are not series (a FIFO would block its reader).
  const QString fifo = dir.filePath("pipe.mrc");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {dir.path(), fifo}) {
    load(path);
    EXPECT_EQ(Access::numTilts(w), 0) << path.toStdString();
  }
  EXPECT_EQ(added.count(), 0);

  // Letter by letter: each unfinished path empties the sigma-x fields.
  w.inputMRCFilePath->clear();
  w.inputMRCFilePath->setFocus();
  const QString head = series.left(series.size() - 3);
  w.inputMRCFilePath->setText(head);
  QTest::keyClicks(w.inputMRCFilePath, "mr");
  settle();
  EXPECT_TRUE(w.sigma_x->text().isEmpty());
  EXPECT_TRUE(w.smoothness->text().isEmpty());
  EXPECT_EQ(added.count(), 0);
  QTest::keyClicks(w.inputMRCFilePath, "c");
  settle();
  EXPECT_EQ(added.count(), 1);
  EXPECT_EQ(Access::numTilts(w), kNz);
  EXPECT_FALSE(w.sigma_x->text().isEmpty());

  // The completion announces the same path again: no second load.
  emit w.inputMRCFilePath->completer()->activated(series);
  settle();
  EXPECT_EQ(added.count(), 1);
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(HaloviewWindow, ASeriesWithoutFeiRecordsKeepsNothingOfTheLastOne) {
  Haloview& w = *window;
  load(series);
  ASSERT_EQ(Access::model(w)->rowCount(), kNz);
  const QString plain = dir.filePath("plain.mrc");
  ASSERT_TRUE(writeSeries(plain, {}, {}));
  load(plain);

  EXPECT_EQ(Access::model(w)->rowCount(), 0);
  EXPECT_FLOAT_EQ(Access::pixelSize(w), 0.0f);
  EXPECT_EQ(w.statusBar()->currentMessage(), "FEI Header information was not found in the file and is needed.");
  EXPECT_EQ(w.windowTitle(), plain);
  EXPECT_EQ(regionRect(w), QRect(0, 0, kNx, kNy));
  EXPECT_TRUE(dialogs.messages().empty());

  // Imported angles then give the estimate: only axis B, so "X Tilts" is
  // all zeros and the estimate is that of untilted images.
  QTimer::singleShot(0, &w, [&w]() {
    auto* loader = w.findChild<TomogramTiltLoader*>();
    ASSERT_NE(loader, nullptr);
    loader->bTilts->startIncrementBtn->setChecked(true);
    loader->bTilts->startingAngle->setText("-60");
    loader->bTilts->increment->setText("60");
    loader->pixelSize->setText("1.5");
    loader->accept();
  });
  w.actionLoad_Tilt_Information->trigger();
  GainsOffsetsTableModel* model = Access::model(w);
  ASSERT_EQ(model->rowCount(), kNz);
  EXPECT_EQ(model->getATilts(), QVector<float>(kNz, 0.0f));
  EXPECT_EQ(model->getBTilts(), QVector<float>({-60.0f, 0.0f, 60.0f}));
  EXPECT_FLOAT_EQ(Access::pixelSize(w), 1.5f);
  EXPECT_NEAR(Access::cachedSigmaX(w), expectedSigmaX({0.0f, 0.0f, 0.0f}, 1.0, 100.0), 1e-12);

  // A cancelled import leaves the table and still runs the estimate.
  w.tiltSelection->setCurrentIndex(1);
  QTimer::singleShot(0, &w, [&w]() {
    if (auto* loader = w.findChild<TomogramTiltLoader*>()) loader->reject();
  });
  w.actionLoad_Tilt_Information->trigger();
  EXPECT_EQ(model->rowCount(), kNz);
  EXPECT_NEAR(Access::cachedSigmaX(w), expectedSigmaX({-60.0f, 0.0f, 60.0f}, 1.0, 100.0), 1e-12);
}

TEST_F(HaloviewWindow, AnUnreadableFileAfterAGoodOneShowsNothingOfTheGoodOne) {
  Haloview& w = *window;
  load(series);
  ASSERT_NE(regionOf(w), nullptr);
  const QStringList recentBefore = QRecentFileList::instance()->fileList();

  const QString broken = dir.filePath("broken.mrc");
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }
  load(broken);

  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].title, "Input File Error");
  EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(dialogs.messages()[0].text.contains("broken.mrc"));
  EXPECT_EQ(w.windowTitle(), "HAADF Lumeko");
  EXPECT_EQ(regionOf(w), nullptr);
  EXPECT_EQ(w.m_MRCDisplayWidget->getGraphicsView()->getImageItem(), nullptr);
  EXPECT_EQ(Access::model(w)->rowCount(), 0);
  EXPECT_EQ(Access::numTilts(w), 0);
  EXPECT_EQ(w.yMin->text(), "--");
  EXPECT_EQ(w.yMax->text(), "--");
  EXPECT_TRUE(w.sigma_x->text().isEmpty());
  EXPECT_FALSE(w.reconstructedVolumeFileName->isEnabled());
  EXPECT_EQ(QRecentFileList::instance()->fileList(), recentBefore);
  // The status bar says that the load failed, not what the good series did.
  EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("Loading broken.mrc failed"))
      << w.statusBar()->currentMessage().toStdString();

  // The same path again (a completion) does not repeat the message; the
  // good series loads again.
  emit w.inputMRCFilePath->completer()->activated(broken);
  EXPECT_EQ(dialogs.messages().size(), 1u);
  load(series);
  EXPECT_EQ(Access::numTilts(w), kNz);
  EXPECT_EQ(regionRect(w), QRect(0, 0, kNx, kNy));
}

// Another series, or a load that fails, leaves nothing of the series before
// on screen: not its result (a volume or a single-slice XZ picture) with its
// index, not the XZ plane picked on it with "Y:" and the enabled
// single-slice button, not its index in the input display.
TEST_F(HaloviewWindow, AnotherSeriesOrAFailedLoadKeepsNothingOfTheLastOnesDisplays) {
  const QString other = dir.filePath("other.mrc");
  ASSERT_TRUE(writeSeries(other, {-20.0f, 0.0f, 20.0f}, {0.0f, 0.0f, 0.0f}));
  const QString broken = dir.filePath("broken.mrc");
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }
  const QString volume = dir.filePath("volume.rec");
  ASSERT_TRUE(writeSeries(volume, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}));
  struct Next {
    const char* name;
    QString path;
    bool loads;
  };
  const Next nexts[] = {
      {"another series", other, true},
      {"a file that is not a series", broken, false},
      {"a path that names no file", dir.filePath("gone.mrc"), false},
  };
  for (const bool singleSlicePicture : {false, true}) {
    for (const Next& next : nexts) {
      SCOPED_TRACE(std::string(next.name) + (singleSlicePicture ? ", XZ picture" : ", volume"));
      auto w = std::make_unique<Haloview>(nullptr);
      w->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
      w->inputMRCFilePath->setText(series);
      settle();
      QMRCDisplayWidget* input = w->m_MRCDisplayWidget;
      QMRCDisplayWidget* result = w->m_ReconstructedDisplayWidget;
      MRCGraphicsView* view = input->getGraphicsView();
      input->currentTiltIndex->setValue(kNz - 1);
      // The plane picked by a Shift-click in row 2: slice 3 from the bottom.
      ViewMouse shift{view, Qt::ShiftModifier};
      shift.press(QPointF(kNx / 2, 2.5));
      shift.release(QPointF(kNx / 2, 2.5));
      ASSERT_EQ(view->getXZLineItem()->polygon().size(), 2);
      ASSERT_TRUE(w->m_SingleSliceReconstructionBtn->isEnabled());
      ASSERT_EQ(w->ySingleSliceValue->text(), "3");
      if (singleSlicePicture) {
        result->loadXZSliceReconstruction(volume);
        result->setTiltControlsVisible(false);
      } else {
        dialogs.answerFile(volume);
        w->action_OpenReconstructedMRC->trigger();
        result->currentTiltIndex->setValue(kNz - 1);
      }
      ASSERT_FALSE(result->getCurrentImage().isNull());
      dialogs.clear();

      w->inputMRCFilePath->setText(next.path);
      settle();

      EXPECT_EQ(dialogs.messages().size(), next.path == broken ? 1u : 0u);
      EXPECT_EQ(Access::numTilts(*w), next.loads ? kNz : 0);
      // The result panel is empty, under the form's title.
      EXPECT_EQ(result->getGraphicsView()->getImageItem(), nullptr);
      EXPECT_TRUE(result->getGraphicsView()->getBaseImage().isNull());
      EXPECT_TRUE(result->getCurrentImage().isNull());
      EXPECT_TRUE(result->getCurrentFile().isEmpty());
      EXPECT_FALSE(result->isXZSliceMode());
      EXPECT_TRUE(result->minimumField->text().isEmpty());
      EXPECT_EQ(result->currentTiltIndex->value(), 0);
      EXPECT_FALSE(result->currentTiltIndex->isVisibleTo(result));
      EXPECT_FALSE(result->fitToWindow->isVisibleTo(result));
      EXPECT_EQ(w->reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane");
      // No plane is picked on the series now shown.
      EXPECT_TRUE(view->getXZLineItem()->polygon().isEmpty());
      EXPECT_EQ(w->ySingleSliceValue->text(), "0");
      EXPECT_FALSE(w->m_SingleSliceReconstructionBtn->isEnabled());
      if (next.loads) {
        // The new series at its own middle image.
        EXPECT_EQ(input->currentTiltIndex->value(), kNz / 2);
        EXPECT_EQ(input->getCurrentFile(), other);
        // A Shift-click picks a plane of it.
        shift.press(QPointF(kNx / 2, 4.5));
        shift.release(QPointF(kNx / 2, 4.5));
        EXPECT_EQ(view->getXZLineItem()->polygon().size(), 2);
        EXPECT_EQ(w->ySingleSliceValue->text(), "1");
        EXPECT_TRUE(w->m_SingleSliceReconstructionBtn->isEnabled());
      } else {
        // Nothing to save or to step through.
        EXPECT_TRUE(view->getBaseImage().isNull());
        EXPECT_EQ(input->currentTiltIndex->value(), 0);
        EXPECT_FALSE(input->currentTiltIndex->isVisibleTo(input));
        EXPECT_TRUE(input->getCurrentFile().isEmpty());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The region and the y fields

TEST_F(HaloviewWindow, RegionAndYFieldsMapAtTheEdges) {
  Haloview& w = *window;
  load(series);
  ReconstructionArea* area = regionOf(w);
  ASSERT_NE(area, nullptr);

  // Fields to region: Y Start Slice 2 puts the lower edge two rows above the
  // bottom, Y End Slice 3 makes row H - 1 - 3 the top row.
  typeInto(w.yMin, "2");
  typeInto(w.yMax, "3");
  EXPECT_EQ(regionRect(w), QRect(0, kNy - 1 - 3, kNx, 2));
  // Region to fields: the same numbers come back.
  emit area->fireReconstructionVOIUpdated(area);
  settle();
  EXPECT_EQ(w.yMin->text(), "2");
  EXPECT_EQ(w.yMax->text(), "3");

  // A region whose bottom edge is the image's bottom gives 0, one whose top
  // edge is the image's top gives H - 1.
  typeInto(w.yMin, "0");
  typeInto(w.yMax, QString::number(kNy - 1));
  emit area->fireReconstructionVOIUpdated(area);
  settle();
  EXPECT_EQ(regionRect(w), QRect(0, 0, kNx, kNy));
  EXPECT_EQ(w.yMin->text(), "0");
  EXPECT_EQ(w.yMax->text(), QString::number(kNy - 1));

  // Widths: the region keeps a fraction of the image, centred.
  w.xWidthFullRecon->setValue(50);
  int xMin = 0, xMax = 0;
  area->getXMinMax(xMin, xMax);
  EXPECT_EQ(xMin, 2);
  EXPECT_EQ(xMax, 6);
  w.singleSliceXWidth->setValue(50);
  EXPECT_FLOAT_EQ(w.m_MRCDisplayWidget->getGraphicsView()->getXZWidthFraction(), 0.5f);

  // Y Start above Y End: both fields red, Go disabled, until corrected.
  w.yMin->setText("4");
  w.yMax->setText("1");
  EXPECT_EQ(w.yMin->styleSheet(), "border: 1px solid red;");
  EXPECT_EQ(w.yMax->styleSheet(), "border: 1px solid red;");
  EXPECT_FALSE(w.m_GoBtn->isEnabled());
  EXPECT_EQ(w.statusBar()->currentMessage(), "The Y End Value is Less than the Y Start Value. Please Correct.");
  QSignalSpy geometry(&w, &Haloview::reconstructionVOIGeometryChanged);
  w.yMax->setText("5");
  EXPECT_TRUE(w.yMin->styleSheet().isEmpty());
  EXPECT_TRUE(w.m_GoBtn->isEnabled());
  EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
  ASSERT_EQ(geometry.count(), 1);
  EXPECT_EQ(geometry[0], QList<QVariant>({2, 4, 6, 5}));

  // A Shift-click on the view picks the XZ plane and enables the
  // single-slice button.
  emit w.m_MRCDisplayWidget->getGraphicsView()->fireSingleSliceSelected(4);
  EXPECT_TRUE(w.m_SingleSliceReconstructionBtn->isEnabled());
  EXPECT_EQ(w.ySingleSliceValue->text(), "4");
}

// ---------------------------------------------------------------------------
// Sigma-x

TEST_F(HaloviewWindow, SigmaXAndSmoothnessStayLinked) {
  Haloview& w = *window;
  load(series);
  const double estimate = Access::cachedSigmaX(w);
  ASSERT_GT(estimate, 0.0);

  typeInto(w.smoothness, "2");
  EXPECT_EQ(w.sigma_x->text(), QString::number(estimate / 2.0, 'g', 6));
  typeInto(w.sigma_x, "0.5");
  EXPECT_EQ(w.smoothness->text(), QString::number(estimate / 0.5, 'g', 6));
  EXPECT_EQ(w.sigma_x->text(), "0.5");
  w.resetSigmaXBtn->click();
  EXPECT_EQ(w.sigma_x->text(), QString::number(estimate, 'g', 6));
  EXPECT_EQ(w.smoothness->text(), "1.0");
  // An emptied field gives its partner nothing to show: the partner keeps
  // its text (not "inf").
  w.smoothness->clear();
  EXPECT_EQ(w.sigma_x->text(), QString::number(estimate, 'g', 6));

  // No estimate while a needed field is empty, zero or not a number: the
  // fields and the cached value stay as they are.
  w.resetSigmaXBtn->click();
  typeInto(w.smoothness, "4");
  const QString shown = w.sigma_x->text();
  const struct {
    QLineEdit* field;
    const char* text;
  } blocked[] = {{w.targetGain, "0"},      {w.targetGain, "abc"}, {w.sampleThickness, "0"},
                 {w.sampleThickness, "nan"}, {w.sampleThickness, ""}, {w.defaultOffset, ""}};
  for (const auto& b : blocked) {
    const QString before = b.field->text();
    b.field->setText(b.text);
    w.estimateSigmaX->click();
    EXPECT_EQ(w.sigma_x->text(), shown) << b.text;
    EXPECT_EQ(w.smoothness->text(), "4") << b.text;
    EXPECT_DOUBLE_EQ(Access::cachedSigmaX(w), estimate) << b.text;
    b.field->setText(before);
  }

  // Gain and thickness divide the estimate.
  w.targetGain->setText("2");
  w.sampleThickness->setText("50");
  w.estimateSigmaX->click();
  EXPECT_NEAR(Access::cachedSigmaX(w), expectedSigmaX({-30.0f, 0.0f, 30.0f}, 2.0, 50.0), 1e-12);
  EXPECT_EQ(w.smoothness->text(), "1");

  // A bright-field series sets the target gain to 1.
  w.targetGain->setText("7");
  w.inputBrightFieldFilePath->setText(series);
  EXPECT_EQ(w.targetGain->text(), "1");
  EXPECT_TRUE(w.inputBrightFieldFilePath->styleSheet().isEmpty());
  w.inputBrightFieldFilePath->setText(dir.filePath("missing.mrc"));
  EXPECT_EQ(w.inputBrightFieldFilePath->styleSheet(), "border: 1px solid red;");
}

TEST_F(HaloviewWindow, SigmaXAndSmoothnessKeepTheTextWrittenWhenTheFocusLeaves) {
  Haloview& w = *window;
  w.sampleThickness->setText("64");
  w.targetGain->setText("20");
  load(series);
  auto leave = [](QLineEdit* field) {
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &out);
  };
  // The program writes sigma-x with 6 significant digits: more than 6
  // decimals here.
  typeInto(w.smoothness, "4");
  const QString sigma = w.sigma_x->text();
  ASSERT_GT(sigma.size() - sigma.indexOf('.') - 1, 6) << sigma.toStdString();
  leave(w.smoothness);
  leave(w.sigma_x);
  EXPECT_EQ(w.sigma_x->text(), sigma);
  EXPECT_EQ(w.smoothness->text(), "4");
  // What the user types stays as typed, in either notation.
  for (const char* typed : {"2.5e-4", "0.000312345678"}) {
    typeInto(w.sigma_x, typed);
    const QString partner = w.smoothness->text();
    leave(w.sigma_x);
    EXPECT_EQ(w.sigma_x->text(), typed);
    EXPECT_EQ(w.smoothness->text(), partner);
  }
}

// The estimate reads every pixel of the series in a thread of its own: the
// window goes on running and showing the progress, and Cancel in the
// progress dialog ends it, leaving the fields as they were.
TEST_F(HaloviewWindow, TheSigmaXEstimateShowsItsProgressAndCanBeCancelled) {
  Haloview& w = *window;
  w.show();
  load(series);
  const double estimate = Access::cachedSigmaX(w);
  typeInto(w.smoothness, "4");
  const QString sigma = w.sigma_x->text();
  w.sampleThickness->setText("50");

  // The estimate waits after its second image (33 %) until the GUI thread,
  // which meanwhile runs this timer, has seen the progress and cancelled.
  QSemaphore go;
  Access::setEstimationHook(w, [&go](int progress) {
    if (progress == 33) (void)go.tryAcquire(1, 30000);
  });
  bool progressShown = false;
  bool dialogShown = false;
  QTimer::singleShot(0, &w, [&]() {
    progressShown = QTest::qWaitFor([&w] { return w.progressBar->value() == 33; }, 20000);
    auto* dialog = w.findChild<QProgressDialog*>();
    dialogShown = dialog != nullptr && QTest::qWaitFor([dialog] { return dialog->isVisible(); }, 5000);
    if (dialog != nullptr) {
      EXPECT_EQ(dialog->value(), 33);
      if (auto* cancel = dialog->findChild<QPushButton*>()) cancel->click();
    }
    go.release();
  });
  w.estimateSigmaX->click();
  EXPECT_TRUE(progressShown);
  EXPECT_TRUE(dialogShown);
  EXPECT_DOUBLE_EQ(Access::cachedSigmaX(w), estimate);
  EXPECT_EQ(w.sigma_x->text(), sigma);
  EXPECT_EQ(w.smoothness->text(), "4");
  EXPECT_EQ(w.progressBar->value(), 0);
  EXPECT_TRUE(w.statusBar()->currentMessage().contains("cancelled")) << w.statusBar()->currentMessage().toStdString();

  // Not held, it runs to its end.
  Access::setEstimationHook(w, nullptr);
  w.estimateSigmaX->click();
  EXPECT_NEAR(Access::cachedSigmaX(w), expectedSigmaX({-30.0f, 0.0f, 30.0f}, 1.0, 50.0), 1e-12);
  EXPECT_EQ(w.statusBar()->currentMessage(), "Estimating Target Gain and Sigma X Complete ");
  EXPECT_EQ(w.findChild<QProgressDialog*>(), nullptr);
}

TEST_F(HaloviewWindow, AStrayKeystrokeInThePathKeepsWhatWasSetForTheSeries) {
  Haloview& w = *window;
  load(series);
  GainsOffsetsTableModel* model = Access::model(w);
  model->setData(model->index(0, GainsOffsetsTableModel::ExcludeColumn), true);
  model->setData(model->index(1, GainsOffsetsTableModel::ExcludeColumn), true);
  typeInto(w.yMin, "1");
  typeInto(w.yMax, "3");
  const QRect region(0, kNy - 1 - 3, kNx, 3);
  ASSERT_EQ(regionRect(w), region);

  // "x" at the end of the path, then Backspace: the same file again.
  w.inputMRCFilePath->setFocus();
  w.inputMRCFilePath->end(false);
  QTest::keyClick(w.inputMRCFilePath, Qt::Key_X);
  settle();
  ASSERT_EQ(Access::numTilts(w), 0);
  QTest::keyClick(w.inputMRCFilePath, Qt::Key_Backspace);
  settle();
  ASSERT_EQ(Access::numTilts(w), kNz);
  EXPECT_EQ(model->getExcludedTilts(), QVector<bool>({true, true, false}));
  EXPECT_EQ(w.yMin->text(), "1");
  EXPECT_EQ(w.yMax->text(), "3");
  EXPECT_EQ(regionRect(w), region);
  EXPECT_TRUE(dialogs.messages().empty());

  // A file written since (another modification time) is another series:
  // nothing is carried over.
  QTest::keyClick(w.inputMRCFilePath, Qt::Key_X);
  settle();
  {
    QFile file(series);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  }
  QTest::keyClick(w.inputMRCFilePath, Qt::Key_Backspace);
  settle();
  ASSERT_EQ(Access::numTilts(w), kNz);
  EXPECT_EQ(model->getExcludedTilts(), QVector<bool>(kNz, false));
  EXPECT_EQ(w.yMin->text(), "0");
  EXPECT_EQ(w.yMax->text(), QString::number(kNy - 1));
  EXPECT_EQ(regionRect(w), QRect(0, 0, kNx, kNy));
}

// ---------------------------------------------------------------------------
// Closing

TEST_F(HaloviewWindow, ClosingWhileASeriesLoadsFinishesTheLoad) {
  Haloview& w = *window;
  w.show();
  const QString other = dir.filePath("other.mrc");
  ASSERT_TRUE(writeSeries(other, {10.0f, 20.0f, 30.0f}, {0.0f, 0.0f, 0.0f}));
  // Both arrive while the busy note is shown: the close, and a new path
  // typed meanwhile, which is loaded once the first load has ended.
  QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
  QTimer::singleShot(0, &w, [&w, other]() { w.inputMRCFilePath->setText(other); });
  w.inputMRCFilePath->setText(series);
  settle();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), other);
  EXPECT_EQ(Access::model(w)->getATilts(), QVector<float>({10.0f, 20.0f, 30.0f}));
  EXPECT_EQ(regionRect(w), QRect(0, 0, kNx, kNy));
  EXPECT_TRUE(openHaloviewSettings()->contains("WindodwSettings/Geometry"));
}

// A stand-in for a reconstruction: an object in its own thread whose run
// polls a cancel flag, as the pipeline does between steps, and reports its
// end the way a worker that moved back to the GUI thread would (queued to
// the thread object).
struct RunFlags {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> ended{false};
};

class PollingWorker : public QObject {
 public:
  explicit PollingWorker(RunFlags* flags) : m_Flags(flags) {}
  void run() {
    while (!m_Flags->cancelled.load()) QThread::msleep(1);
    m_Flags->ended = true;
  }

 private:
  RunFlags* m_Flags;
};

TEST_F(HaloviewWindow, ClosingDuringARunCancelsItAndWaitsForItsThread) {
  for (const bool byDestruction : {false, true}) {
    auto w = std::make_unique<Haloview>(nullptr);
    RunFlags flags;
    auto* thread = new QThread();  // owned by the window, as a run's thread is
    auto* worker = new PollingWorker(&flags);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &PollingWorker::run);
    QObject::connect(w.get(), &Haloview::cancelPipeline, worker, [&flags]() { flags.cancelled = true; },
                     Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    Access::setWorkerThread(*w, thread);
    thread->start();
    while (!thread->isRunning()) QThread::msleep(1);
    QThread::msleep(20);

    // While the run goes on, the y fields and the plane leave the buttons
    // alone.
    w->m_GoBtn->setEnabled(false);
    emit w->m_MRCDisplayWidget->getGraphicsView()->fireSingleSliceSelected(3);
    EXPECT_FALSE(w->m_SingleSliceReconstructionBtn->isEnabled());

    if (byDestruction) {
      w.reset();
      EXPECT_TRUE(flags.ended.load());
    } else {
      w->show();
      w->close();
      EXPECT_TRUE(thread->isFinished());
      EXPECT_TRUE(flags.ended.load());
      EXPECT_EQ(Access::workerThread(*w), thread);
      w.reset();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The same with the real worker on a tiny phantom series: the window is
// closed while the worker's thread is held after its first pass; the run
// stops as cancelled, writes no result, and its thread has ended when the
// close returns.
TEST(HaloviewRun, ClosingMidRunStopsTheWorkerAndItsThread) {
  ScriptedDialogs dialogs;
  PhantomSeries phantom("--columns 32 --slices 8 --thickness 8 --tilt-min -60 --tilt-max 60 --tilt-step 20 --seed 7");
  ASSERT_EQ(phantom.status, 0);
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const QString output = out.filePath("vol.rec");

  auto* worker = new QHAADF_MultiResolutionReconstruction;
  worker->setInputFile(phantom.series());
  worker->setOutputDirectory(out.filePath("Quorvane-Temp").toStdString());
  worker->setOutputFile(output.toStdString());
  worker->setNumResolutions(2);
  worker->setFinalResolution(1);
  worker->setDiffuseness(0.2f);
  worker->setStopThreshold(0.004f);
  worker->setOuterIterations(2);
  worker->setInnerIterations(2);
  worker->setSigmaX(0.5f);
  worker->setTargetGain(1.0f);
  worker->setSampleThickness(8.0f);
  worker->setExtendObject(false);
  std::vector<float> tilts;
  for (int a = -60; a <= 60; a += 20) tilts.push_back(static_cast<float>(a));
  worker->setTilts(tilts);
  AdvancedParameters::Pointer adv(new AdvancedParameters);
  initializeAdvancedParameters(adv);
  worker->setAdvancedParameters(adv);

  auto w = std::make_unique<Haloview>(nullptr);
  auto* thread = new QThread();  // the window's, as a run's thread is
  worker->attachToThread(thread);
  QSemaphore proceed;
  std::atomic<bool> passed{false};
  // Held after the first pass until the window has asked for the cancel.
  QObject::connect(
      worker, &QHAADF_MultiResolutionReconstruction::progressImageIsReady, worker,
      [&](const QString&) {
        if (!passed.exchange(true)) proceed.acquire();
      },
      Qt::DirectConnection);
  QObject::connect(w.get(), &Haloview::cancelPipeline, worker, &QHAADF_MultiResolutionReconstruction::on_CancelWorker,
                   Qt::DirectConnection);
  QObject::connect(w.get(), &Haloview::cancelPipeline, worker, [&proceed]() { proceed.release(); },
                   Qt::DirectConnection);
  Access::setWorkerThread(*w, thread);
  thread->start();
  // The worker moves itself to this thread when it ends, even when it
  // ended early.
  (void)QTest::qWaitFor([&] { return passed.load() || thread->isFinished(); }, 120000);
  ASSERT_TRUE(passed.load()) << "the run ended before its first pass";

  w->show();
  w->close();
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_TRUE(thread->isFinished());
  EXPECT_EQ(worker->getErrorCondition(), -999);
  EXPECT_FALSE(QFileInfo::exists(output));
  w.reset();
  QCoreApplication::sendPostedEvents();
  delete worker;
}

// ---------------------------------------------------------------------------
// Pictures of the window with a phantom series.

TEST(HaloviewScreenshot, WindowAfterLoadingAPhantomSeries) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString series = dir.filePath("phantom.mrc");
  ASSERT_TRUE(makePicturePhantom(series));

  Haloview w(nullptr);
  // Shown first, as a user loads into the open window: the image is fitted
  // into the view's real size.
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.sampleThickness->setText("48");
  w.targetGain->setText("20");
  w.inputMRCFilePath->setText(series);
  settle();
  ASSERT_EQ(Access::numTilts(w), 29);
  EXPECT_GT(Access::cachedSigmaX(w), 0.0);
  // A plane picked for a single-slice run, as a Shift-click would.
  emit w.m_MRCDisplayWidget->getGraphicsView()->fireSingleSliceSelected(32);

  // The window at its own size after the load: the middle image with the
  // region over all of it, the dock whole, the estimate in the status bar.
  ASSERT_EQ(w.size(), QSize(1174, 768));
  EXPECT_TRUE(takeScreenshot(&w, "haloview-loaded-series"));
  EXPECT_EQ(regionRect(w), QRect(0, 0, 256, 64));
  EXPECT_EQ(w.m_MRCDisplayWidget->currentTiltIndex->value(), 14);
  EXPECT_EQ(w.statusBar()->currentMessage(), "Estimating Target Gain and Sigma X Complete ");
  expectWholeAcross(w.scrollAreaWidgetContents, w.scrollArea->viewport());

  // "Advanced Parameters" open and scrolled to, at the window's minimum size.
  w.resize(w.minimumSize());
  w.advancedParametersGroupBox->setChecked(true);
  settle();
  w.targetGain->setFocus();
  w.scrollArea->ensureWidgetVisible(w.m_DeleteTempFiles);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-advanced-parameters-minimum-size"));
  EXPECT_EQ(w.width(), 1024);
  EXPECT_EQ(w.scrollArea->horizontalScrollBar()->value(), 0);
  expectWholeAcross(w.scrollAreaWidgetContents, w.scrollArea->viewport());
  w.advancedParametersGroupBox->setChecked(false);
  w.resize(1174, 768);

  // The Tilts tab with two tilts excluded: every column whole.
  GainsOffsetsTableModel* model = Access::model(w);
  model->setData(model->index(0, GainsOffsetsTableModel::ExcludeColumn), true);
  model->setData(model->index(1, GainsOffsetsTableModel::ExcludeColumn), true);
  w.tabWidget->setCurrentIndex(1);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-tilt-table"));
  QHeaderView* header = w.gainsOffsetsTableView->horizontalHeader();
  EXPECT_EQ(w.gainsOffsetsTableView->horizontalScrollBar()->maximum(), 0);
  for (int column = 0; column < header->count(); ++column) {
    EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
              w.gainsOffsetsTableView->viewport()->width());
  }

  // The first tilt image.
  w.tabWidget->setCurrentIndex(0);
  w.m_MRCDisplayWidget->currentTiltIndex->setValue(0);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-tilt-view-first-image"));
  EXPECT_EQ(w.m_MRCDisplayWidget->getCurrentImage().size(), QSize(256, 64));

  // The header window of the input.
  w.action_InputMRCInfo->trigger();
  MRCInfoWidget* shown = nullptr;
  for (MRCInfoWidget* info : w.findChildren<MRCInfoWidget*>()) {
    if (info->isVisible()) shown = info;
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->windowTitle(), "phantom.mrc");
  EXPECT_TRUE(takeScreenshot(shown, "haloview-input-header"));
}

// The window as it opens on the screen it is shown on (scripts/screenshots.sh
// runs this on a 1024 x 768 screen with a window manager): fitted, frame
// and all, to the screen's available area, with Go's refusal above Go.
TEST(HaloviewSmallScreenScreenshot, TheWindowOpensWhollyOnTheScreen) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString series = dir.filePath("phantom.mrc");
  ASSERT_TRUE(makePicturePhantom(series));
  Haloview w(nullptr);
  // As main opens it, with no saved layout.
  w.fitToScreen();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.sampleThickness->setText("48");
  w.targetGain->setText("20");
  w.inputMRCFilePath->setText(series);
  settle();
  w.yMin->setText("40");
  w.yMax->setText("20");
  settle();
  EXPECT_TRUE(takeScreenshotOfScreen(&w, "haloview-on-a-small-screen"));
  // The window manager's frame, as it tells it by now.
  QTest::qWait(300);
  const QRect available = w.screen()->availableGeometry();
  EXPECT_TRUE(available.contains(w.frameGeometry()))
      << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << " x "
      << w.frameGeometry().height() << " on " << available.width() << " x " << available.height();
  EXPECT_TRUE(Access::goRefusal(w)->isVisible());
}

}  // namespace
