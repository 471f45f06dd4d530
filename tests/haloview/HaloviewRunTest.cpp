// Running a reconstruction from the main window on a tiny phantom series:
// Go's checks through the dialog seam, the form copied into the pipeline,
// full and single-slice runs in the worker thread with their results,
// cancelling, closing mid-run, and the removal of the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSemaphore>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGraphicsPolygonItem>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/AtomicFile.h"
#include "GainsOffsetsTableModel.h"
#include "Haloview.h"
#include "HaloviewSettings.h"
#include "MRCGraphicsView.h"
#include "QHAADF_MultiResolutionReconstruction.h"
#include "QMRCDisplayWidget.h"
#include "apps/TestMrcFile.h"
#include "apps/ZeverOzaziTestSupport.h"
#include "support/ScriptedDialogs.h"
#include "support/Screenshots.h"
#include "support/ViewEvents.h"
#include "support/WorkerRun.h"

typedef QHAADF_MultiResolutionReconstruction Worker;

struct HaloviewTestAccess {
  static Worker* worker(const Haloview& w) { return w.m_Worker; }
  static QThread* workerThread(const Haloview& w) { return w.m_WorkerThread; }
  static GainsOffsetsTableModel* model(const Haloview& w) { return w.m_TiltModel; }
  // configureReconstruction on a fresh worker, which the caller then owns.
  static std::unique_ptr<Worker> configure(Haloview& w, bool fullRun, bool* ok) {
    w.m_Worker = new Worker;
    *ok = w.configureReconstruction(fullRun);
    std::unique_ptr<Worker> worker(w.m_Worker);
    w.m_Worker = nullptr;
    return worker;
  }
  static void error(Haloview& w, const QString& m) { w.addErrorMessage(m); }
  static void warning(Haloview& w, const QString& m) { w.addWarningMessage(m); }
  static void loadPass(Haloview& w, const QString& file) { w.loadProgressMRCFile(file); }
};
using Access = HaloviewTestAccess;

namespace {

const int kColumns = 32;
const int kSlices = 8;
const int kTilts = 7;

class HaloviewRun : public TinyPhantomTest {
 public:  // the case tables of the tests reach the fixture
  void SetUp() override {
    TinyPhantomTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(out.isValid());
    output = out.filePath("vol.rec");
    window = newWindow();
  }
  void TearDown() override {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A window with the phantom loaded and the parameters of a small
  // two-level run into out/vol.rec.
  std::unique_ptr<Haloview> newWindow() const {
    auto w = std::make_unique<Haloview>(nullptr);
    w->sampleThickness->setText("8");
    w->targetGain->setText("1");
    w->inputMRCFilePath->setText(QString::fromStdString(s_Phantom->series()));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    w->numResolutions->setValue(2);
    w->finalResolution->setValue(1);
    w->outerIterations->setValue(2);
    w->innerIterations->setValue(2);
    w->mrf->setValue(0.2);
    w->stopThreshold->setText("0.004");
    w->extendObject->setChecked(false);
    w->sigma_x->setText("0.5");
    w->reconstructedVolumeFileName->setText(output);
    return w;
  }

  // Waits for the completion slot of the run going on; the error condition
  // of its worker, read there, goes to *condition.
  static bool waitForEnd(Haloview& w, int* condition = nullptr) {
    QPointer<Worker> worker = Access::worker(w);
    int seen = 1;
    QMetaObject::Connection c = QObject::connect(&w, &Haloview::pipelineEnded, &w, [&]() {
      if (worker) seen = worker->getErrorCondition();
    });
    QSignalSpy ended(&w, &Haloview::pipelineEnded);
    const bool ok = QTest::qWaitFor([&] { return ended.count() > 0; }, 120000);
    QObject::disconnect(c);
    if (condition != nullptr) *condition = seen;
    return ok;
  }

  // Holds the worker thread after its first pass until the GUI thread has
  // handled that pass with onPass (once).
  void holdAfterFirstPass(Haloview& w, std::function<void()> onPass) {
    QObject::connect(&w, &Haloview::pipelineStarted, &w, [this, &w, onPass]() {
      Worker* worker = Access::worker(w);
      // Queued first: a connection made after the holding one would post
      // its event only once the hold is over.
      if (onPass) {
        QObject::connect(worker, &Worker::progressImageIsReady, &w, [this, onPass](const QString&) {
          if (passHandled) return;
          passHandled = true;
          onPass();
          proceed.release();
        });
      }
      QObject::connect(
          worker, &Worker::progressImageIsReady, worker,
          [this](const QString&) {
            if (!held.exchange(true)) (void)proceed.tryAcquire(1, 60000);
          },
          Qt::DirectConnection);
    });
  }

  QTemporaryDir out;
  QString output;
  std::unique_ptr<Haloview> window;
  QSemaphore proceed;
  std::atomic<bool> held{false};
  bool passHandled = false;
};

QStringList titles(const ScriptedDialogs& dialogs) {
  QStringList t;
  for (const MessageBoxRequest& m : dialogs.messages()) t << m.title;
  return t;
}

void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

bool running(Haloview& w) { return w.m_GoBtn->text() == "Cancel"; }

// Ends a run that Go started, at once.
void cancelAndWait(Haloview& w) {
  QSignalSpy ended(&w, &Haloview::pipelineEnded);
  w.m_GoBtn->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, 120000));
}

// ---------------------------------------------------------------------------
// Go's checks

TEST_F(HaloviewRun, GoChecksTheInputAndOutputBeforeItStarts) {
  struct Case {
    const char* name;
    std::function<void(HaloviewRun&, Haloview&, ScriptedDialogs&)> prepare;
    QStringList titles;
    bool starts;
    std::function<void(HaloviewRun&, Haloview&)> check;
  };
  const QString missingFolder = out.filePath("new/deeper");
  const std::vector<Case> cases = {
      {"missing input",
       [](HaloviewRun& t, Haloview& w, ScriptedDialogs&) { w.inputMRCFilePath->setText(t.out.filePath("none.mrc")); },
       {"Input File File Error"}, false, nullptr},
      {"empty output", [](HaloviewRun&, Haloview& w, ScriptedDialogs&) { w.reconstructedVolumeFileName->clear(); },
       {"Output File Error"}, false, nullptr},
      {"suffix appended",
       [](HaloviewRun& t, Haloview& w, ScriptedDialogs&) {
         w.reconstructedVolumeFileName->setText(t.out.filePath("vol"));
       },
       {}, true,
       [](HaloviewRun& t, Haloview& w) {
         EXPECT_EQ(w.reconstructedVolumeFileName->text(), t.out.filePath("vol.rec"));
         EXPECT_EQ(QString::fromStdString(Access::worker(w)->getOutputFile()), t.out.filePath("vol.rec"));
       }},
      {"capital suffix is not rec",
       [](HaloviewRun& t, Haloview& w, ScriptedDialogs&) {
         w.reconstructedVolumeFileName->setText(t.out.filePath("vol.REC"));
       },
       {}, true,
       [](HaloviewRun& t, Haloview& w) {
         EXPECT_EQ(w.reconstructedVolumeFileName->text(), t.out.filePath("vol.REC.rec"));
       }},
      {"missing folder declined",
       [missingFolder](HaloviewRun&, Haloview& w, ScriptedDialogs& d) {
         w.reconstructedVolumeFileName->setText(missingFolder + "/vol.rec");
         d.answerMessage(QMessageBox::No);
       },
       {"Quorvane Reconstruction"}, false,
       [missingFolder](HaloviewRun&, Haloview&) { EXPECT_FALSE(QFileInfo::exists(missingFolder)); }},
      {"missing folder made",
       [missingFolder](HaloviewRun&, Haloview& w, ScriptedDialogs& d) {
         w.reconstructedVolumeFileName->setText(missingFolder + "/vol.rec");
         d.answerMessage(QMessageBox::Yes);
       },
       {"Quorvane Reconstruction"}, true,
       [missingFolder](HaloviewRun&, Haloview&) { EXPECT_TRUE(QFileInfo(missingFolder).isDir()); }},
      {"output folder is a file",
       [](HaloviewRun& t, Haloview& w, ScriptedDialogs&) {
         touch(t.out.filePath("plain"));
         w.reconstructedVolumeFileName->setText(t.out.filePath("plain/vol.rec"));
       },
       {"Quorvane Reconstruction"}, false, nullptr},
      {"existing output, Cancel",
       [](HaloviewRun& t, Haloview&, ScriptedDialogs& d) {
         touch(t.output);
         d.answerMessage(QMessageBox::Cancel);
       },
       {"Quorvane"}, false, nullptr},
      {"existing output, Yes",
       [](HaloviewRun& t, Haloview&, ScriptedDialogs& d) {
         touch(t.output);
         d.answerMessage(QMessageBox::Yes);
       },
       {"Quorvane"}, true, nullptr},
      {"existing output, No, no new name",
       [](HaloviewRun& t, Haloview&, ScriptedDialogs& d) {
         touch(t.output);
         d.answerMessage(QMessageBox::No);
       },
       {"Quorvane"}, false, nullptr},
      {"existing output, No, a new name",
       [](HaloviewRun& t, Haloview&, ScriptedDialogs& d) {
         touch(t.output);
         d.answerMessage(QMessageBox::No);
         d.answerFile(t.out.filePath("other.rec"));
       },
       {"Quorvane"}, true,
       [](HaloviewRun& t, Haloview& w) {
         EXPECT_EQ(w.reconstructedVolumeFileName->text(), t.out.filePath("other.rec"));
         EXPECT_EQ(QString::fromStdString(Access::worker(w)->getOutputFile()), t.out.filePath("other.rec"));
       }},
      // Every Go that does not start says why, and none asks about a file
      // it will not write.
      {"a series that failed to load, existing output",
       [](HaloviewRun& t, Haloview& w, ScriptedDialogs& d) {
         const QString broken = t.out.filePath("broken.mrc");
         QFile file(broken);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(QByteArray(100, 'x'));
         file.close();
         w.inputMRCFilePath->setText(broken);
         touch(t.output);
         d.answerMessage(QMessageBox::Yes);
       },
       {"Input File Error", "Quorvane Reconstruction"}, false, nullptr},
      {"region of no column",
       [](HaloviewRun& t, Haloview& w, ScriptedDialogs&) {
         w.xWidthFullRecon->setValue(0);
         touch(t.output);
       },
       {"Quorvane Reconstruction"}, false, nullptr},
      {"y fields that are not slices",
       [](HaloviewRun&, Haloview& w, ScriptedDialogs&) { w.yMax->setText(QString::number(kSlices)); },
       {"Quorvane Reconstruction"}, false, nullptr},
      // Y Start Slice = Y End Slice is one slice: two levels would need
      // voxels of 2 slices, which the level plan refuses with its reason...
      {"one slice in two levels",
       [](HaloviewRun& t, Haloview& w, ScriptedDialogs&) {
         w.yMin->setText(w.yMax->text());
         touch(t.output);
       },
       {"Quorvane Reconstruction"}, false, nullptr},
      // ... one level reconstructs it.
      {"one slice in one level",
       [](HaloviewRun&, Haloview& w, ScriptedDialogs&) {
         w.numResolutions->setValue(1);
         w.yMin->setText("3");
         w.yMax->setText("3");
       },
       {}, true,
       [](HaloviewRun&, Haloview& w) {
         const std::vector<uint16_t> subvolume = Access::worker(w)->getSubvolume();
         ASSERT_EQ(subvolume.size(), 6u);
         EXPECT_EQ(subvolume[1], 3);
         EXPECT_EQ(subvolume[4], 3);
       }},
      {"zero tilt column",
       [](HaloviewRun&, Haloview& w, ScriptedDialogs&) { w.tiltSelection->setCurrentIndex(1); },
       {"Tilt Selection Error"}, false, nullptr},
      {"refused by the pipeline's checks",
       [](HaloviewRun&, Haloview& w, ScriptedDialogs&) { w.sigma_x->setText("0"); },
       {"Quorvane Reconstruction"}, false,
       [](HaloviewRun& t, Haloview&) { EXPECT_FALSE(QFileInfo::exists(t.out.filePath("Quorvane-Temp"))); }},
      {"tilt table of another length",
       [](HaloviewRun&, Haloview& w, ScriptedDialogs&) {
         Access::model(w)->setTiltAngles(QVector<float>(kTilts + 1, 10.0f), {});
       },
       {"Quorvane Reconstruction"}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(output);
    QDir(out.filePath("Quorvane-Temp")).removeRecursively();
    std::unique_ptr<Haloview> w = newWindow();
    ScriptedDialogs dialogs;
    c.prepare(*this, *w, dialogs);
    w->m_GoBtn->click();
    EXPECT_EQ(titles(dialogs), c.titles);
    EXPECT_EQ(running(*w), c.starts);
    if (c.check) c.check(*this, *w);
    if (running(*w)) cancelAndWait(*w);
  }
}

TEST_F(HaloviewRun, RefusalsNameTheFieldsAndExcludedRowsBeyondTheMask) {
  ScriptedDialogs dialogs;
  window->sigma_x->setText("0");
  window->m_GoBtn->click();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_TRUE(dialogs.messages()[0].text.contains("'Sigma X'")) << dialogs.messages()[0].text.toStdString();
  EXPECT_FALSE(dialogs.messages()[0].text.contains("--"));

  // One slice is too thin for the coarse level of two: the level plan says
  // so with the form's labels.
  dialogs.clear();
  window->sigma_x->setText("0.5");
  window->yMin->setText(window->yMax->text());
  window->m_GoBtn->click();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_TRUE(dialogs.messages()[0].text.contains("'Num. Resolutions'")) << dialogs.messages()[0].text.toStdString();
  EXPECT_TRUE(dialogs.messages()[0].text.contains("'Final Resolution Multiple'"));
  window->yMin->setText("0");

  // A row from 256 on cannot be held by the view mask.
  dialogs.clear();
  GainsOffsetsTableModel* model = Access::model(*window);
  model->setTiltAngles(QVector<float>(300, 10.0f), {});
  model->setData(model->index(260, GainsOffsetsTableModel::ExcludeColumn), true);
  window->m_GoBtn->click();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_TRUE(dialogs.messages()[0].text.contains("tilt 260 cannot")) << dialogs.messages()[0].text.toStdString();
  EXPECT_FALSE(running(*window));
}

TEST_F(HaloviewRun, GoSavesTheParametersAndTheWindowLayout) {
  window->m_GoBtn->click();
  ASSERT_TRUE(running(*window));
  cancelAndWait(*window);
  std::unique_ptr<QSettings> settings = openHaloviewSettings();
  EXPECT_TRUE(settings->contains("WindodwSettings/Geometry"));
  EXPECT_EQ(settings->value("Parameters/reconstructedVolumeFileName").toString(), output);
  EXPECT_EQ(settings->value("Parameters/sigma_x").toString(), "0.5");
}

TEST_F(HaloviewRun, OutputFileButton) {
  ScriptedDialogs dialogs;
  dialogs.answerFile(QString());
  window->reconstructedVolumeFileNameBtn->setEnabled(true);
  window->reconstructedVolumeFileNameBtn->click();
  EXPECT_EQ(window->reconstructedVolumeFileName->text(), output);
  dialogs.answerFile(out.filePath("chosen.rec"));
  window->reconstructedVolumeFileNameBtn->click();
  EXPECT_EQ(window->reconstructedVolumeFileName->text(), out.filePath("chosen.rec"));
  ASSERT_EQ(dialogs.fileDialogs().size(), 2u);
  EXPECT_EQ(dialogs.fileDialogs()[1].caption, "Save Output File As ...");
  EXPECT_EQ(dialogs.fileDialogs()[1].filter, "MRC Files (*.mrc);;REC Files (*.rec)");
  EXPECT_TRUE(dialogs.messages().empty());
  // A folder that is not there cannot take the file.
  dialogs.answerFile(out.filePath("none/chosen.rec"));
  window->reconstructedVolumeFileNameBtn->click();
  EXPECT_EQ(titles(dialogs), QStringList{"Output File Error"});
  EXPECT_EQ(window->reconstructedVolumeFileName->text(), out.filePath("chosen.rec"));
}

TEST(HaloviewRunChecks, TiltSelectionNeedsAbsoluteAnglesAboveOne) {
  const std::pair<QVector<float>, bool> cases[] = {
      {{}, false}, {{0.0f, 0.0f, 0.0f}, false}, {{1.0f}, false}, {{-0.5f, 0.5f}, false},
      {{0.5f, 0.6f}, true}, {{-2.0f}, true}, {{-60.0f, 0.0f, 60.0f}, true}};
  for (const auto& c : cases) EXPECT_EQ(Haloview::checkTiltSelection(c.first), c.second) << c.first.size();
}

// ---------------------------------------------------------------------------
// The form copied into the pipeline

TEST_F(HaloviewRun, ConfigureCopiesTheFormIntoThePipeline) {
  Haloview& w = *window;
  w.inputBrightFieldFilePath->setText(out.filePath("bf.mrc"));
  w.defaultOffset->setText("2.5");
  w.useDefaultOffset->setChecked(true);
  w.defaultVariance->setText("3");
  w.defaultInitialRecon->setText("not a number");
  w.interpolateInitialRecontruction->setChecked(true);
  w.m_DeleteTempFiles->setChecked(false);
  w.sampleThickness->setText("9.5");
  w.targetGain->setText("2");
  w.yMin->setText("2");
  w.yMax->setText("6");
  GainsOffsetsTableModel* model = Access::model(w);
  model->setData(model->index(4, GainsOffsetsTableModel::ExcludeColumn), true);
  model->setData(model->index(1, GainsOffsetsTableModel::ExcludeColumn), true);

  bool ok = false;
  std::unique_ptr<Worker> full = Access::configure(w, true, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(full->getInputFile(), s_Phantom->series());
  EXPECT_EQ(QString::fromStdString(full->getOutputDirectory()), out.filePath("Quorvane-Temp"));
  EXPECT_EQ(QString::fromStdString(full->getOutputFile()), output);
  EXPECT_EQ(QString::fromStdString(full->getBrightFieldFile()), out.filePath("bf.mrc"));
  EXPECT_EQ(full->getInitialReconstructionFile(), "");
  EXPECT_EQ(full->getNumResolutions(), 2);
  EXPECT_EQ(full->getFinalResolution(), 1);
  EXPECT_FLOAT_EQ(full->getSampleThickness(), 9.5f);
  EXPECT_FLOAT_EQ(full->getTargetGain(), 2.0f);
  EXPECT_FLOAT_EQ(full->getStopThreshold(), 0.004f);
  EXPECT_EQ(full->getOuterIterations(), 2);
  EXPECT_EQ(full->getInnerIterations(), 2);
  EXPECT_FLOAT_EQ(full->getSigmaX(), 0.5f);
  EXPECT_FLOAT_EQ(full->getDiffuseness(), 0.2f);
  const std::vector<float> expectedTilts = {-60, -40, -20, 0, 20, 40, 60};
  EXPECT_EQ(full->getTilts(), expectedTilts);
  EXPECT_FLOAT_EQ(full->getDefaultOffset(), 2.5f);
  EXPECT_TRUE(full->getUseDefaultOffset());
  EXPECT_FLOAT_EQ(full->getDefaultVariance(), 3.0f);
  EXPECT_FLOAT_EQ(full->getDefaultInitialRecon(), 0.0f);
  EXPECT_TRUE(full->getInterpolateInitialRecon());
  EXPECT_FALSE(full->getDeleteTempFiles());
  EXPECT_FALSE(full->getExtendObject());
  EXPECT_GT(full->getPixelSize(), 0.0);
  EXPECT_NE(full->getAdvancedParameters(), nullptr);
  // The region over the whole width: its last column is 31.
  EXPECT_EQ(full->getSubvolume(), (std::vector<uint16_t>{0, 2, 0, kColumns - 1, 6, kTilts - 1}));
  EXPECT_EQ(full->getViewMask(), (std::vector<uint8_t>{1, 4}));

  // Single slice: one level unless multi-resolution is checked, the user's
  // own folder, the centred x range of the line and a 3 F slab.
  w.singleSliceMultiRes->setChecked(false);
  QGraphicsPolygonItem* line = w.m_MRCDisplayWidget->getGraphicsView()->getXZLineItem();
  struct Slab {
    double y0;  // image row of the line
    int finalResolution;
    int width;  // %
    std::vector<uint16_t> subvolume;
  };
  const Slab slabs[] = {
      {6.0, 1, 90, {1, 2, 0, 30, 4, kTilts - 1}},            // slices 2 to 4
      {1.0, 1, 90, {1, 5, 0, 30, 7, kTilts - 1}},            // moved to end at the last slice
      {0.0, 1, 100, {0, 5, 0, kColumns - 1, 7, kTilts - 1}},  // the top edge; the whole width
      {6.0, 4, 90, {1, 0, 0, 30, 7, kTilts - 1}},            // 12 slices of 8: the whole image
  };
  for (const Slab& s : slabs) {
    SCOPED_TRACE(s.y0);
    line->setPolygon(QPolygonF() << QPointF(1, s.y0) << QPointF(30, s.y0));
    w.finalResolution->setValue(s.finalResolution);
    w.singleSliceXWidth->setValue(s.width);
    std::unique_ptr<Worker> slice = Access::configure(w, false, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(slice->getNumResolutions(), 1);
    EXPECT_EQ(slice->getSubvolume(), s.subvolume);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/Quorvane";
    EXPECT_EQ(QString::fromStdString(slice->getOutputDirectory()), folder);
    const QString result = folder + QString("/%1x/ReconstructedVolume.rec").arg(s.finalResolution);
    EXPECT_EQ(QString::fromStdString(slice->getOutputFile()), result);
    EXPECT_TRUE(QFileInfo(QFileInfo(result).path()).isDir());
    EXPECT_EQ(QFile::permissions(folder) & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              QFileDevice::Permissions());
  }
  w.singleSliceMultiRes->setChecked(true);
  EXPECT_EQ(Access::configure(w, false, &ok)->getNumResolutions(), 2);
}

TEST_F(HaloviewRun, NoTiltAnglesStopTheStartWithItsBox) {
  ScriptedDialogs dialogs;
  Access::model(*window)->setTableData({}, {}, {}, {});
  bool ok = true;
  EXPECT_TRUE(Access::configure(*window, true, &ok) == nullptr);
  EXPECT_FALSE(ok);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].title, "Kestrix Error");
  EXPECT_TRUE(dialogs.messages()[0].text.startsWith("No tilt angles were specified."));

  dialogs.clear();
  window->m_SingleSliceReconstructionBtn->setEnabled(true);
  window->m_SingleSliceReconstructionBtn->click();
  EXPECT_EQ(titles(dialogs), QStringList{"Kestrix Error"});
  EXPECT_EQ(window->m_SingleSliceReconstructionBtn->text(), "Single Slice Reconstruction");
  EXPECT_EQ(window->m_GoBtn->text(), "Reconstruct");
  EXPECT_EQ(Access::workerThread(*window), nullptr);
}

// ---------------------------------------------------------------------------
// Runs

TEST_F(HaloviewRun, FullRunShowsItsPassesAndThenTheOutput) {
  Haloview& w = *window;
  std::vector<int> progress;
  QObject::connect(w.progressBar, &QProgressBar::valueChanged, [&](int v) { progress.push_back(v); });
  QStringList shown;
  QObject::connect(&w, &Haloview::pipelineStarted, &w, [&]() {
    // Connected after the window's slot: sees what the slot showed.
    QObject::connect(Access::worker(w), &Worker::progressImageIsReady, &w, [&](const QString& file) {
      if (w.m_ReconstructedDisplayWidget->getCurrentFile() == file &&
          w.m_ReconstructedDisplayWidget->isXZSliceMode())
        shown << file;
    });
  });
  w.m_DeleteTempFiles->setChecked(false);
  w.m_GoBtn->click();
  ASSERT_TRUE(running(w));
  // While it runs: one run at a time, and the form stays as it was started.
  Worker* worker = Access::worker(w);
  EXPECT_FALSE(w.m_SingleSliceReconstructionBtn->isEnabled());
  w.on_m_SingleSliceReconstructionBtn_clicked();
  emit w.m_MRCDisplayWidget->getGraphicsView()->fireSingleSliceSelected(3);
  EXPECT_FALSE(w.m_SingleSliceReconstructionBtn->isEnabled());
  EXPECT_EQ(Access::worker(w), worker);
  for (QWidget* field : std::initializer_list<QWidget*>{w.sigma_x, w.finalResolution, w.inputMRCFilePath,
                                                        w.reconstructedVolumeFileName, w.gainsOffsetsTableView})
    EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(w.actionLoad_Config_File->isEnabled());
  EXPECT_FALSE(w.actionOpenMRCFile->isEnabled());

  int condition = 1;
  ASSERT_TRUE(waitForEnd(w, &condition));
  EXPECT_EQ(condition, 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);
  EXPECT_EQ(w.progressBar->value(), 0);
  ASSERT_GE(shown.size(), 4);
  for (const QString& file : shown) EXPECT_TRUE(file.startsWith(out.filePath("Quorvane-Temp/"))) << file.toStdString();

  EXPECT_TRUE(QFileInfo(output).isFile());
  EXPECT_EQ(w.m_ReconstructedDisplayWidget->getCurrentFile(), output);
  EXPECT_FALSE(w.m_ReconstructedDisplayWidget->isXZSliceMode());
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "Reconstructed Volume");
  EXPECT_EQ(w.windowTitle(), QString::fromStdString(s_Phantom->series()));
  EXPECT_EQ(w.m_GoBtn->text(), "Reconstruct");
  EXPECT_TRUE(w.sigma_x->isEnabled());
  EXPECT_TRUE(w.reconstructedVolumeFileName->isEnabled());
  EXPECT_TRUE(w.actionLoad_Config_File->isEnabled());
  EXPECT_EQ(Access::worker(w), nullptr);
  // "Delete Temp Files" off: the temporary folder stays.
  EXPECT_TRUE(QFileInfo(out.filePath("Quorvane-Temp")).isDir());

  // A second run over the first result, with the temporary folder removed
  // at its end, all but a file of the user's.
  touch(out.filePath("Quorvane-Temp/users-notes.txt"));
  ScriptedDialogs dialogs;
  dialogs.answerMessage(QMessageBox::Yes);
  w.m_DeleteTempFiles->setChecked(true);
  w.m_GoBtn->click();
  ASSERT_TRUE(running(w));
  ASSERT_TRUE(waitForEnd(w, &condition));
  EXPECT_EQ(condition, 0);
  EXPECT_EQ(titles(dialogs), QStringList{"Quorvane"});
  EXPECT_TRUE(QFileInfo(output).isFile());
  EXPECT_EQ(QDir(out.filePath("Quorvane-Temp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"users-notes.txt"});
}

// What the panel still shows after Cancel is the last pass of the run, or
// nothing (never a result of an earlier run), and its title says so.
TEST_F(HaloviewRun, CancelledRunIsNotShownAsAResult) {
  const QString earlier = out.filePath("earlier.rec");
  ASSERT_TRUE(writeTestMrc(earlier.toStdString(), kColumns, kSlices, kTilts, 2,
                           std::vector<float>(kColumns * kSlices * kTilts, 1.0f)));
  for (const bool duringTheRun : {false, true}) {
    SCOPED_TRACE(duringTheRun ? "during" : "before");
    QFile::remove(output);
    std::unique_ptr<Haloview> w = newWindow();
    Haloview* raw = w.get();
    if (duringTheRun) holdAfterFirstPass(*w, [raw]() { raw->m_GoBtn->click(); });
    passHandled = false;
    held = false;
    // An earlier volume in the panel.
    w->m_ReconstructedDisplayWidget->loadMRCTiltFile(earlier);
    ASSERT_FALSE(w->m_ReconstructedDisplayWidget->getCurrentImage().isNull());
    w->m_GoBtn->click();
    ASSERT_TRUE(running(*w));
    EXPECT_NE(w->m_ReconstructedDisplayWidget->getCurrentFile(), earlier);
    if (!duringTheRun) w->m_GoBtn->click();  // Cancel at once
    int condition = 1;
    ASSERT_TRUE(waitForEnd(*w, &condition));
    EXPECT_EQ(condition, -999);
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_NE(w->m_ReconstructedDisplayWidget->getCurrentFile(), output);
    EXPECT_NE(w->m_ReconstructedDisplayWidget->getCurrentFile(), earlier);
    EXPECT_EQ(w->reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane (run cancelled: not a result)");
    EXPECT_EQ(w->statusBar()->currentMessage(), "The reconstruction was cancelled.");
    EXPECT_EQ(w->m_GoBtn->text(), "Reconstruct");
    if (duringTheRun) {
      EXPECT_TRUE(passHandled);
      // Kept for inspection although "Delete Temp Files" is on.
      EXPECT_TRUE(w->m_DeleteTempFiles->isChecked());
      EXPECT_TRUE(QFileInfo(out.filePath("Quorvane-Temp/2x")).isDir());
      EXPECT_TRUE(w->m_ReconstructedDisplayWidget->getCurrentFile().startsWith(out.filePath("Quorvane-Temp/")));
      EXPECT_FALSE(w->m_ReconstructedDisplayWidget->getCurrentImage().isNull());
    }
    // The next run starts under the plain title.
    w->m_GoBtn->click();
    ASSERT_TRUE(running(*w));
    EXPECT_EQ(w->reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane");
    cancelAndWait(*w);
  }

  // A single-slice trial cancelled before its thread runs says so too.
  Haloview& w = *window;
  QObject::connect(&w, &Haloview::pipelineStarted, &w, [&w]() { Access::worker(w)->on_CancelWorker(); });
  emit w.m_MRCDisplayWidget->getGraphicsView()->fireSingleSliceSelected(4);
  w.m_SingleSliceReconstructionBtn->click();
  ASSERT_EQ(w.m_SingleSliceReconstructionBtn->text(), "Cancel");
  int condition = 1;
  ASSERT_TRUE(waitForEnd(w, &condition));
  EXPECT_EQ(condition, -999);
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane (run cancelled: not a result)");
  EXPECT_EQ(w.statusBar()->currentMessage(), "The single-slice reconstruction was cancelled.");
}

// A pass reported by the run but removed by it before the window got to it
// (the level's intermediate volumes go when the level ends) is passed over
// without an error line; the panel keeps the pass it shows.
TEST_F(HaloviewRun, APassFileTheRunHasRemovedIsSkippedWithoutAnError) {
  Haloview& w = *window;
  const QString shown = out.filePath("2x/0_0_ReconstructedVolume.rec");
  const QString removed = out.filePath("2x/0_1_ReconstructedVolume.rec");
  ASSERT_TRUE(QDir().mkpath(out.filePath("2x")));
  for (const QString& pass : {shown, removed}) {
    ASSERT_TRUE(writeTestMrc(pass.toStdString(), kColumns, 1, kSlices, 2, std::vector<float>(kColumns * kSlices, 1.0f)));
  }
  Access::loadPass(w, shown);
  ASSERT_EQ(w.m_ReconstructedDisplayWidget->getCurrentFile(), shown);
  const QImage picture = w.m_ReconstructedDisplayWidget->getCurrentImage();
  ASSERT_FALSE(picture.isNull());
  ASSERT_TRUE(QFile::remove(removed));
  testing::internal::CaptureStdout();
  Access::loadPass(w, removed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(w.m_ReconstructedDisplayWidget->getCurrentFile(), shown);
  EXPECT_EQ(w.m_ReconstructedDisplayWidget->getCurrentImage(), picture);
}

TEST_F(HaloviewRun, SingleSliceRunShowsTheSlabOfItsStart) {
  Haloview& w = *window;
  w.m_MRCDisplayWidget->getGraphicsView()->getXZLineItem()->setPolygon(QPolygonF() << QPointF(1, 4)
                                                                                    << QPointF(30, 4));
  emit w.m_MRCDisplayWidget->getGraphicsView()->fireSingleSliceSelected(4);
  ASSERT_TRUE(w.m_SingleSliceReconstructionBtn->isEnabled());
  w.m_SingleSliceReconstructionBtn->click();
  ASSERT_EQ(w.m_SingleSliceReconstructionBtn->text(), "Cancel");
  EXPECT_FALSE(w.m_GoBtn->isEnabled());
  const QString result = QString::fromStdString(Access::worker(w)->getOutputFile());
  // The result was fixed at the start: a later change of the field (which
  // is disabled meanwhile) does not move it.
  w.finalResolution->setValue(2);
  int condition = 1;
  ASSERT_TRUE(waitForEnd(w, &condition));
  EXPECT_EQ(condition, 0);
  EXPECT_TRUE(result.endsWith("/Quorvane/1x/ReconstructedVolume.rec")) << result.toStdString();
  EXPECT_TRUE(QFileInfo(result).isFile());
  EXPECT_EQ(w.m_ReconstructedDisplayWidget->getCurrentFile(), result);
  EXPECT_TRUE(w.m_ReconstructedDisplayWidget->isXZSliceMode());
  EXPECT_FALSE(w.m_ReconstructedDisplayWidget->getGraphicsView()->getBaseImage().isNull());
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane");
  EXPECT_EQ(w.m_SingleSliceReconstructionBtn->text(), "Single Slice Reconstruction");
  EXPECT_TRUE(w.m_GoBtn->isEnabled());
}

// The series file replaced while a run reads it: another image of it does
// not load the new file under the run (that would take the form and the
// result display from it), the status bar says why; after the run, the
// next image loads the file as it is now, with its box.
TEST_F(HaloviewRun, ASeriesFileChangedDuringARunIsLoadedAgainOnlyAfterIt) {
  Haloview& w = *window;
  const QString copy = out.filePath("series.mrc");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(s_Phantom->series()), copy));
  w.inputMRCFilePath->setText(copy);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  ASSERT_EQ(w.m_MRCDisplayWidget->getCurrentFile(), copy);
  ScriptedDialogs dialogs;
  holdAfterFirstPass(w, [&]() {
    std::vector<float> voxels(4 * 4 * 2, 1.0f);
    ASSERT_TRUE(writeTestMrc(copy.toStdString(), 4, 4, 2, 2, voxels, {-45.0f, 45.0f}, {0.0f, 0.0f}));
    w.m_MRCDisplayWidget->currentTiltIndex->setValue(0);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(w.m_MRCDisplayWidget->getCurrentImage().width(), kColumns);
    EXPECT_EQ(Access::model(w)->rowCount(), kTilts);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains("is not read again while the reconstruction runs"))
        << w.statusBar()->currentMessage().toStdString();
    EXPECT_FALSE(titles(dialogs).contains("Input File Changed"));
  });
  w.m_GoBtn->click();
  ASSERT_TRUE(running(w));
  ASSERT_TRUE(waitForEnd(w));
  ASSERT_TRUE(passHandled);
  // (The run itself may fail on the file it reads, with its own boxes.)
  dialogs.clear();
  w.m_MRCDisplayWidget->currentTiltIndex->setValue(1);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(titles(dialogs), QStringList{"Input File Changed"});
  EXPECT_EQ(w.m_MRCDisplayWidget->getCurrentImage().size(), QSize(4, 4));
  EXPECT_EQ(Access::model(w)->rowCount(), 2);
}

TEST_F(HaloviewRun, ClosingMidRunStopsItsThreadAndLeavesNoResult) {
  Haloview& w = *window;
  // Held after its first pass, the GUI thread handling nothing of it.
  holdAfterFirstPass(w, nullptr);
  w.m_GoBtn->click();
  ASSERT_TRUE(running(w));
  QPointer<Worker> worker = Access::worker(w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 120000));
  w.show();
  proceed.release();
  w.close();
  EXPECT_TRUE(Access::workerThread(w)->isFinished());
  ASSERT_FALSE(worker.isNull());
  EXPECT_EQ(worker->getErrorCondition(), -999);
  EXPECT_FALSE(QFileInfo::exists(output));
  // The window goes before its completion slot came, and takes the worker
  // with it.
  window.reset();
  EXPECT_TRUE(worker.isNull());
}

// ---------------------------------------------------------------------------
// Messages

TEST_F(HaloviewRun, ErrorsAndWarningsOpenOneBoxEach) {
  ScriptedDialogs dialogs;
  Access::error(*window, "first");
  Access::error(*window, "second");
  Access::warning(*window, "third");
  ASSERT_EQ(dialogs.messages().size(), 3u);
  const char* expected[][2] = {{"Kestrix Error", "first"}, {"Kestrix Error", "second"}, {"Kestrix Warning", "third"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dialogs.messages()[i].title, expected[i][0]);
    EXPECT_EQ(dialogs.messages()[i].text, expected[i][1]);
    EXPECT_TRUE(dialogs.messages()[i].buttons == QMessageBox::StandardButtons(QMessageBox::Ok));
  }
  EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(dialogs.messages()[2].icon, QMessageBox::Warning);
}

// Writes that fail as a disk that fills during a run: from the n-th
// intermediate volume of the run on, every write (only those of
// intermediate volumes, with onlyPasses) fails with the error number set.
struct FailingWrites {
  static void start(int error, int fromPass, bool onlyPasses) {
    s_Error = error;
    s_FromPass = fromPass;
    s_OnlyPasses = onlyPasses;
    s_Passes = 0;
    s_Last.clear();
    AtomicFile::setWriteHook(&FailingWrites::hook);
  }
  static void stop() { AtomicFile::setWriteHook(nullptr); }
  // The intermediate volumes the run began to write.
  static int passes() {
    const std::lock_guard<std::mutex> lock(s_Mutex);
    return s_Passes;
  }

 private:
  static int hook(const std::string& path) {
    const std::lock_guard<std::mutex> lock(s_Mutex);
    const bool pass = path.find("_ReconstructedVolume.rec") != std::string::npos;
    if (pass && path != s_Last) ++s_Passes;
    s_Last = path;
    if (s_Passes < s_FromPass || (s_OnlyPasses && !pass)) return 0;
    return s_Error;
  }
  static inline std::mutex s_Mutex;
  static inline int s_Error = 0;
  static inline int s_FromPass = 0;
  static inline bool s_OnlyPasses = false;
  static inline int s_Passes = 0;
  static inline std::string s_Last;
};

// A run whose writes fail part of the way: the failure is told once, with
// the system's cause, not in a box per pass. A full disk stops the run at
// once (its result could not be written either) and says so in one box; an
// intermediate volume that cannot be written is one warning for the run,
// which goes on; a run whose result then fails for another cause ends with
// one box that holds the cause beside the failure.
TEST_F(HaloviewRun, AFailingDiskIsToldOnceWithItsCause) {
  struct Case {
    const char* name;
    int error;
    bool onlyPasses;
    QStringList titles;  // of the boxes the run shows
    QString lastHolds;   // what the last box says, besides the cause
    bool result;         // the run completes with its output
    QString panelTitle;
    QString status;
  };
  const std::vector<Case> cases = {
      {"full disk", ENOSPC, false, {"Kestrix Error"}, "The disk is full", false,
       "XZ Reconstruction Plane (run failed: not a result)", "The reconstruction failed: the disk is full."},
      {"quota exhausted", EDQUOT, false, {"Kestrix Error"}, "The disk is full", false,
       "XZ Reconstruction Plane (run failed: not a result)", "The reconstruction failed: the disk is full."},
      {"intermediate volumes only", EIO, true, {"Kestrix Warning"}, "3_0_ReconstructedVolume.rec", true,
       "Reconstructed Volume", ""},
      {"the result too", EIO, false, {"Kestrix Warning", "Kestrix Error"}, "failed with error condition", false,
       "XZ Reconstruction Plane (run failed: not a result)", "The reconstruction failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(output);
    QDir(out.filePath("Quorvane-Temp")).removeRecursively();
    std::unique_ptr<Haloview> w = newWindow();
    // One level of 30 outer iterations, of which the fourth meets the
    // failing disk; the stop test is never met.
    w->numResolutions->setValue(1);
    w->outerIterations->setValue(30);
    w->innerIterations->setValue(1);
    w->stopThreshold->setText("0.0000001");
    ScriptedDialogs dialogs;
    FailingWrites::start(c.error, 4, c.onlyPasses);
    w->m_GoBtn->click();
    ASSERT_TRUE(running(*w));
    const bool ended = waitForEnd(*w);
    FailingWrites::stop();
    ASSERT_TRUE(ended);
    EXPECT_EQ(titles(dialogs), c.titles);
    if (dialogs.messages().empty()) continue;
    const QString last = dialogs.messages().back().text;
    EXPECT_TRUE(last.contains(QString::fromLocal8Bit(std::strerror(c.error)))) << last.toStdString();
    EXPECT_TRUE(last.contains(c.lastHolds)) << last.toStdString();
    EXPECT_EQ(QFileInfo(output).isFile(), c.result);
    EXPECT_EQ(w->reconstructedDisplayGroupBox->title(), c.panelTitle);
    if (!c.status.isEmpty()) {
      EXPECT_EQ(w->statusBar()->currentMessage(), c.status);
    }
    // A full disk stops the run at the pass that met it; the others run
    // all 30 passes.
    EXPECT_EQ(FailingWrites::passes(), c.error == EIO ? 30 : 4);
  }
}

// ---------------------------------------------------------------------------
// Removing the temporary folder

TEST(HaloviewRunChecks, RemoveDirectoryTreeNeverFollowsLinks) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tree = dir.filePath("Quorvane-Temp");
  const QString outside = dir.filePath("outside");
  ASSERT_TRUE(QDir().mkpath(tree + "/2x/deep"));
  ASSERT_TRUE(QDir().mkpath(outside));
  for (const QString& file : {tree + "/2x/deep/a.bin", tree + "/.hidden", tree + "/1.rec", outside + "/keep.txt"}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::link(outside, tree + "/linked-folder"));
  ASSERT_TRUE(QFile::link(outside + "/keep.txt", tree + "/linked-file"));
  ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), tree + "/dangling"));

  // A link in place of the folder is left alone, and so is what it names.
  const QString linkedTree = dir.filePath("linked-tree");
  ASSERT_TRUE(QFile::link(outside, linkedTree));
  EXPECT_FALSE(Haloview::removeDirectoryTree(linkedTree));
  EXPECT_TRUE(QFileInfo(outside + "/keep.txt").isFile());

  EXPECT_TRUE(Haloview::removeDirectoryTree(tree));
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_TRUE(QFileInfo(outside + "/keep.txt").isFile());
  EXPECT_TRUE(Haloview::removeDirectoryTree(tree));  // gone already
}

// The clean-up after a run removes only the files this process wrote: a
// user's file, a link and the folders that hold them stay, everything
// else goes.
TEST(HaloviewRunChecks, CleanUpAfterARunKeepsWhatThisProgramDidNotWrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tree = dir.filePath("Quorvane-Temp");
  ASSERT_TRUE(QDir().mkpath(tree + "/2x"));
  ASSERT_TRUE(QDir().mkpath(tree + "/1x"));
  for (const QString& file : {tree + "/2x/ours.bin", tree + "/1x/ours.bin"}) {
    AtomicFile f(file.toStdString());
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.write("x", 1));
    ASSERT_TRUE(f.commit());
  }
  touch(tree + "/2x/users-notes.txt");
  ASSERT_TRUE(QFile::link(tree + "/1x/ours.bin", tree + "/a-link"));

  EXPECT_FALSE(Haloview::removeDirectoryTree(tree, true));
  EXPECT_FALSE(QFileInfo::exists(tree + "/1x"));
  EXPECT_FALSE(QFileInfo::exists(tree + "/2x/ours.bin"));
  EXPECT_TRUE(QFileInfo(tree + "/2x/users-notes.txt").isFile());
  EXPECT_TRUE(QFileInfo(tree + "/a-link").isSymLink());

  // With nothing of the user's left, the folder goes too.
  ASSERT_TRUE(QFile::remove(tree + "/2x/users-notes.txt"));
  ASSERT_TRUE(QFile::remove(tree + "/a-link"));
  EXPECT_TRUE(Haloview::removeDirectoryTree(tree, true));
  EXPECT_FALSE(QFileInfo::exists(tree));
}

// An entry that cannot be removed ends the removal: what was listed before
// it is gone, the rest stays. The entry is a file whose name is no UTF-8
// text: the path the listing hands back names no file, so its removal fails
// for every user, root included (permissions would not stop root).
TEST(HaloviewRunChecks, RemoveDirectoryTreeStopsAtTheFirstFailure) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tree = dir.filePath("Quorvane-Temp");
  ASSERT_TRUE(QDir().mkpath(tree + "/a"));
  ASSERT_TRUE(QDir().mkpath(tree + "/b"));
  touch(tree + "/c");
  const QByteArray stray = QFile::encodeName(tree + "/b/") + QByteArray("\xff\xfe");
  const int fd = ::open(stray.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(Haloview::removeDirectoryTree(tree));
  EXPECT_FALSE(QFileInfo::exists(tree + "/a"));
  struct stat info;
  EXPECT_EQ(::stat(stray.constData(), &info), 0);
  EXPECT_TRUE(QFileInfo(tree + "/c").isFile());
  // The temporary folder's own clean-up could not remove it either.
  ::unlink(stray.constData());
}

}  // namespace

// ---------------------------------------------------------------------------
// Pictures of a run of a phantom series: during the run (progress, the
// status line, the latest pass), after it (the output volume) and after a
// single-slice trial (its XZ slice).

namespace {

const char kPicturePhantom[] =
    "--columns 128 --slices 24 --thickness 32 --tilt-min -70 --tilt-max 70 --tilt-step 10"
    " --gain 20 --noise gaussian --sigma 2 --seed 3";

// The window shown with the series loaded and the parameters of a short
// two-level run into output.
void loadForPictures(Haloview& w, const std::string& series, const QString& output) {
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.sampleThickness->setText("32");
  w.targetGain->setText("20");
  w.inputMRCFilePath->setText(QString::fromStdString(series));
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  w.smoothness->setText("2");
  w.numResolutions->setValue(2);
  w.finalResolution->setValue(1);
  w.outerIterations->setValue(4);
  w.innerIterations->setValue(3);
  w.reconstructedVolumeFileName->setText(output);
}

// Starts Go and lets it end; at the first pass of the finest level, onPass
// runs in the GUI thread while the worker waits after that pass. False when
// the run did not end or no such pass came.
bool runHoldingTheFinestPass(Haloview& w, const std::function<void()>& onPass) {
  QSemaphore proceed;
  std::atomic<bool> held{false};
  bool handled = false;
  const QMetaObject::Connection started = QObject::connect(&w, &Haloview::pipelineStarted, &w, [&]() {
    Worker* worker = Access::worker(w);
    // The queued connection first, so that its event is posted before the
    // worker holds.
    QObject::connect(worker, &Worker::progressImageIsReady, &w, [&](const QString& file) {
      if (handled || !file.contains("/1x/")) return;
      handled = true;
      onPass();
      proceed.release();
    });
    QObject::connect(
        worker, &Worker::progressImageIsReady, worker,
        [&](const QString& file) {
          if (file.contains("/1x/") && !held.exchange(true)) (void)proceed.tryAcquire(1, 60000);
        },
        Qt::DirectConnection);
  });
  QSignalSpy ended(&w, &Haloview::pipelineEnded);
  w.m_GoBtn->click();
  const bool ok = QTest::qWaitFor([&] { return ended.count() > 0; }, 300000);
  QObject::disconnect(started);
  return ok && handled;
}

// Pictures of a full run cancelled after a pass of its finest level (the
// pass stays, under a title that says it is not a result), and of another
// series loaded after a single-slice trial on the first (nothing of the
// first stays: no result, no yellow line, "Y:" 0, the button disabled).
TEST(HaloviewRunScreenshot, ACancelledRunAndThenAnotherSeries) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PhantomSeries phantom(kPicturePhantom);
  ASSERT_EQ(phantom.status, 0);
  PhantomSeries other("--columns 96 --slices 40 --thickness 24 --tilt-min -60 --tilt-max 60 --tilt-step 15"
                      " --gain 20 --noise gaussian --sigma 2 --seed 5");
  ASSERT_EQ(other.status, 0);
  Haloview w(nullptr);
  loadForPictures(w, phantom.series(), dir.filePath("phantom.rec"));

  ASSERT_TRUE(runHoldingTheFinestPass(w, [&w]() { w.m_GoBtn->click(); }));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("phantom.rec")));
  EXPECT_TRUE(takeScreenshot(&w, "haloview-run-cancelled"));
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane (run cancelled: not a result)");
  EXPECT_EQ(w.statusBar()->currentMessage(), "The reconstruction was cancelled.");
  EXPECT_FALSE(w.m_ReconstructedDisplayWidget->getCurrentImage().isNull());

  // A single-slice trial at slice 12, then the other series.
  MRCGraphicsView* view = w.m_MRCDisplayWidget->getGraphicsView();
  ViewMouse shift{view, Qt::ShiftModifier};
  const QPointF row(64, view->getBaseImage().height() - 12.5);
  shift.press(row);
  shift.release(row);
  ASSERT_EQ(w.ySingleSliceValue->text(), "12");
  QSignalSpy ended(&w, &Haloview::pipelineEnded);
  w.m_SingleSliceReconstructionBtn->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, 300000));
  ASSERT_FALSE(w.m_ReconstructedDisplayWidget->getCurrentImage().isNull());
  w.sampleThickness->setText("24");
  w.inputMRCFilePath->setText(QString::fromStdString(other.series()));
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_TRUE(takeScreenshot(&w, "haloview-another-series-loaded"));
  EXPECT_EQ(w.m_MRCDisplayWidget->getCurrentImage().size(), QSize(96, 40));
  EXPECT_EQ(w.m_ReconstructedDisplayWidget->getGraphicsView()->getImageItem(), nullptr);
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane");
  EXPECT_TRUE(view->getXZLineItem()->polygon().isEmpty());
  EXPECT_EQ(w.ySingleSliceValue->text(), "0");
  EXPECT_FALSE(w.m_SingleSliceReconstructionBtn->isEnabled());
}

TEST(HaloviewRunScreenshot, WindowDuringAndAfterARun) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PhantomSeries phantom(kPicturePhantom);
  ASSERT_EQ(phantom.status, 0);
  Haloview w(nullptr);
  loadForPictures(w, phantom.series(), dir.filePath("phantom.rec"));

  // The picture during the run is taken while the worker waits after a pass
  // of the finest level.
  ASSERT_TRUE(runHoldingTheFinestPass(w, [&w]() {
    // The run going on: Cancel, the progress, the latest pass shown.
    EXPECT_TRUE(takeScreenshot(&w, "haloview-run-in-progress"));
    EXPECT_EQ(w.m_GoBtn->text(), "Cancel");
    EXPECT_GT(w.progressBar->value(), 0);
    EXPECT_FALSE(w.m_ReconstructedDisplayWidget->getCurrentImage().isNull());
  }));
  EXPECT_TRUE(QFileInfo(dir.filePath("phantom.rec")).isFile());
  w.m_ReconstructedDisplayWidget->currentTiltIndex->setValue(12);
  // The output volume, section 12, under its own title.
  EXPECT_TRUE(takeScreenshot(&w, "haloview-run-finished"));
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "Reconstructed Volume");
  EXPECT_EQ(w.m_GoBtn->text(), "Reconstruct");
  EXPECT_FALSE(w.m_ReconstructedDisplayWidget->getCurrentImage().isNull());

  // A single-slice trial at slice 12.
  MRCGraphicsView* view = w.m_MRCDisplayWidget->getGraphicsView();
  view->updateXZLine(0.9f);
  const double row = view->getBaseImage().height() - 12;
  const QLineF line = view->getXZPlane();
  view->getXZLineItem()->setPolygon(QPolygonF() << QPointF(line.x1(), row) << QPointF(line.x2(), row));
  emit view->fireSingleSliceSelected(12);
  QSignalSpy ended(&w, &Haloview::pipelineEnded);
  w.m_SingleSliceReconstructionBtn->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, 300000));
  EXPECT_TRUE(w.m_ReconstructedDisplayWidget->isXZSliceMode());
  EXPECT_TRUE(takeScreenshot(&w, "haloview-single-slice-result"));
  EXPECT_FALSE(w.m_ReconstructedDisplayWidget->getCurrentImage().isNull());
}

// Pictures of a run whose disk fills at its fourth pass: the one box that
// says so, with the cause, and the window after the run it stopped.
TEST(HaloviewRunScreenshot, AFullDiskStopsTheRunWithOneBox) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PhantomSeries phantom(kPicturePhantom);
  ASSERT_EQ(phantom.status, 0);
  Haloview w(nullptr);
  loadForPictures(w, phantom.series(), dir.filePath("phantom.rec"));
  w.numResolutions->setValue(1);
  w.outerIterations->setValue(30);
  w.innerIterations->setValue(1);
  ScriptedDialogs dialogs;
  FailingWrites::start(ENOSPC, 4, false);
  QSignalSpy ended(&w, &Haloview::pipelineEnded);
  w.m_GoBtn->click();
  const bool ok = QTest::qWaitFor([&] { return ended.count() > 0; }, 300000);
  FailingWrites::stop();
  ASSERT_TRUE(ok);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  const MessageBoxRequest& request = dialogs.messages().front();
  EXPECT_TRUE(request.text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
  EXPECT_TRUE(takeScreenshot(&w, "haloview-full-disk-window"));
  EXPECT_EQ(w.reconstructedDisplayGroupBox->title(), "XZ Reconstruction Plane (run failed: not a result)");
  // The box as the user sees it, over the window.
  QMessageBox box(request.icon, request.title, request.text, request.buttons, &w);
  EXPECT_TRUE(takeScreenshot(&box, "haloview-full-disk-box"));
}

}  // namespace
