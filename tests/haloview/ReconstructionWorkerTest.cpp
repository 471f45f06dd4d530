// The reconstruction worker in its own thread on a tiny phantom series: a
// complete run (progress to 100, intermediate volumes, the output written,
// the worker back in the GUI thread), a run its checks refuse, a cancel
// before and during a run, and the GUI thread waiting for the run without
// processing events.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <memory>

#include "QHAADF_MultiResolutionReconstruction.h"
#include "apps/ZeverOzaziTestSupport.h"
#include "io/MRCReader.h"
#include "support/WorkerRun.h"

namespace {

// Checks that the MRC volume at path states voxels of sizeNm: a cell of the
// voxel counts times the size in angstrom and FEI pixel sizes in metres.
void expectVoxelSize(const QString& path, double sizeNm) {
  SCOPED_TRACE(path.toStdString());
  MRCHeader header;
  MRCReader::Pointer reader = MRCReader::create(true);
  ASSERT_EQ(reader->readHeader(path.toStdString(), &header), 1);
  EXPECT_FLOAT_EQ(header.xlen, float(header.nx * sizeNm * 10.0));
  EXPECT_FLOAT_EQ(header.ylen, float(header.ny * sizeNm * 10.0));
  EXPECT_FLOAT_EQ(header.zlen, float(header.nz * sizeNm * 10.0));
  ASSERT_NE(header.feiHeaders, nullptr);
  EXPECT_FLOAT_EQ(header.feiHeaders[0].pixel_size, float(sizeNm * 1e-9));
  header.freeFeiHeaders();
}

typedef QHAADF_MultiResolutionReconstruction Worker;

class ReconstructionWorker : public TinyPhantomTest {
 protected:
  void SetUp() override {
    TinyPhantomTest::SetUp();
    if (HasFatalFailure()) return;
    out = QString::fromStdString(outDir.path());
    thread = std::make_unique<QThread>();
    worker = new Worker;
    configure(worker);
    reports = std::make_unique<WorkerReports>(worker);
    worker->attachToThread(thread.get());
  }
  void TearDown() override {
    if (thread->isRunning()) {
      worker->on_CancelWorker();
      thread->wait();
    }
    QCoreApplication::sendPostedEvents();
    delete worker;
  }

  // The settings of a small two-level run writing below out/Quorvane-Temp.
  void configure(Worker* w) const {
    w->setInputFile(s_Phantom->series());
    w->setOutputDirectory(tempFolder().toStdString());
    w->setOutputFile(output().toStdString());
    w->setNumResolutions(2);
    w->setFinalResolution(1);
    w->setOuterIterations(2);
    w->setInnerIterations(2);
    w->setSigmaX(0.5f);
    w->setDiffuseness(0.2f);
    w->setStopThreshold(0.004f);
    w->setTargetGain(1.0f);
    w->setSampleThickness(8.0f);
    w->setExtendObject(false);
    std::vector<float> tilts;
    for (int a = -60; a <= 60; a += 20) tilts.push_back(static_cast<float>(a));
    w->setTilts(tilts);
    AdvancedParameters::Pointer adv(new AdvancedParameters);
    initializeAdvancedParameters(adv);
    w->setAdvancedParameters(adv);
  }
  QString tempFolder() const { return out + "/Quorvane-Temp"; }
  QString output() const { return out + "/vol.rec"; }

  TempDir outDir;
  QString out;
  std::unique_ptr<QThread> thread;
  Worker* worker = nullptr;
  std::unique_ptr<WorkerReports> reports;
};

}  // namespace

TEST_F(ReconstructionWorker, RunReportsProgressAndIntermediateVolumesAndWritesTheOutput) {
  EXPECT_NE(worker->qt_metacast("HAADF_MultiResolutionReconstruction"), nullptr);
  thread->start();
  ASSERT_TRUE(waitForWorkerThread(thread.get()));

  EXPECT_EQ(worker->getErrorCondition(), 0) << reports->errors.join("\n").toStdString();
  EXPECT_TRUE(reports->errors.isEmpty());
  EXPECT_EQ(reports->finishedCount, 1);
  EXPECT_EQ(worker->thread(), QCoreApplication::instance()->thread());
  ASSERT_FALSE(reports->progress.empty());
  EXPECT_EQ(reports->progress.back(), 100);
  EXPECT_EQ(reports->messages.last(), QString("MultiResolution SOC Complete"));
  EXPECT_TRUE(reports->messages.contains("MultiResolutionSOC::execute"));
  // Every library message arrives, the engines' with their level prefix.
  EXPECT_FALSE(reports->messages.filter(QRegularExpression("^2x: ")).isEmpty());
  EXPECT_FALSE(reports->messages.filter(QRegularExpression("^1x: ")).isEmpty());

  // One intermediate volume per voxel-update pass, in both level folders,
  // each stating its level's voxel size (the series' 1 nm pixels times 2 or
  // 1), as the output does.
  ASSERT_GE(reports->images.size(), 4);
  for (const QString& image : reports->images) {
    EXPECT_TRUE(QFileInfo(image).isFile()) << image.toStdString();
    const bool coarse = image.startsWith(tempFolder() + "/2x/");
    EXPECT_TRUE(coarse || image.startsWith(tempFolder() + "/1x/")) << image.toStdString();
    expectVoxelSize(image, coarse ? 2.0 : 1.0);
  }
  EXPECT_TRUE(QFileInfo(output()).isFile());
  expectVoxelSize(output(), 1.0);
  EXPECT_TRUE(QFileInfo(out + "/vol.vtk").isFile());
  EXPECT_TRUE(QFileInfo(out + "/vol.am").isFile());
}

TEST_F(ReconstructionWorker, RunThatItsChecksRefuseReportsTheErrorAndFinishes) {
  worker->setSigmaX(0.0f);
  thread->start();
  ASSERT_TRUE(waitForWorkerThread(thread.get()));
  EXPECT_EQ(worker->getErrorCondition(), -1);
  ASSERT_EQ(reports->errors.size(), 1);
  EXPECT_TRUE(reports->errors[0].contains("sigma")) << reports->errors[0].toStdString();
  EXPECT_EQ(reports->finishedCount, 1);
  EXPECT_FALSE(QFileInfo::exists(tempFolder()));
  EXPECT_FALSE(QFileInfo::exists(output()));
}

TEST_F(ReconstructionWorker, CancelBeforeTheRunStopsAtTheFirstLevel) {
  CancelSender sender(worker);
  sender.cancel();
  thread->start();
  ASSERT_TRUE(waitForWorkerThread(thread.get()));
  EXPECT_EQ(worker->getErrorCondition(), -999);
  EXPECT_EQ(reports->finishedCount, 1);
  EXPECT_TRUE(reports->images.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(output()));
  EXPECT_TRUE(reports->progress.empty() || reports->progress.back() != 100);
}

TEST_F(ReconstructionWorker, CancelDuringTheRunKeepsTheTemporaryFolderAndWritesNoResult) {
  CancelSender sender(worker);
  // The worker thread holds after its first pass until the GUI thread,
  // which is shown that pass, has pressed Cancel.
  QSemaphore cancelled;
  bool held = false;
  QObject::connect(
      worker, &Worker::progressImageIsReady, worker,
      [&](const QString&) {
        if (!held) held = cancelled.tryAcquire(1, 60000);
      },
      Qt::DirectConnection);
  reports->onImage = [&](const QString&) {
    sender.cancel();
    cancelled.release();
  };
  thread->start();
  ASSERT_TRUE(waitForWorkerThread(thread.get()));
  EXPECT_EQ(worker->getErrorCondition(), -999);
  EXPECT_EQ(reports->finishedCount, 1);
  EXPECT_FALSE(QFileInfo::exists(output()));
  EXPECT_FALSE(QFileInfo::exists(out + "/vol.vtk"));
  ASSERT_FALSE(reports->images.isEmpty());
  EXPECT_TRUE(QFileInfo(reports->images.first()).isFile());
  EXPECT_TRUE(QFileInfo(tempFolder() + "/2x").isDir());
  EXPECT_TRUE(held);
}

TEST_F(ReconstructionWorker, WaitingInTheGuiThreadForTheRunEnds) {
  thread->start();
  // No event is processed while waiting: the end of the run must reach the
  // thread by itself.
  EXPECT_TRUE(thread->wait(QDeadlineTimer(120000)));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(worker->getErrorCondition(), 0);
  EXPECT_EQ(worker->thread(), QCoreApplication::instance()->thread());
  EXPECT_EQ(reports->finishedCount, 1);
}
