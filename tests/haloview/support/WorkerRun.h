#pragma once

#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtTest/QTest>
#include <functional>
#include <vector>

#include "QHAADF_MultiResolutionReconstruction.h"
#include "apps/ZeverOzaziTestSupport.h"

// What a reconstruction worker reported, collected in the GUI thread through
// queued connections, the way the main window receives it.
class WorkerReports : public QObject {
  Q_OBJECT

 public:
  explicit WorkerReports(QHAADF_MultiResolutionReconstruction* worker) {
    connect(worker, &QHAADF_MultiResolutionReconstruction::updateProgress, this,
            [this](int v) { progress.push_back(v); });
    connect(worker, &QHAADF_MultiResolutionReconstruction::progressMessage, this,
            [this](const QString& m) { messages << m; });
    connect(worker, &QHAADF_MultiResolutionReconstruction::warningMessage, this,
            [this](const QString& m) { warnings << m; });
    connect(worker, &QHAADF_MultiResolutionReconstruction::errorMessage, this,
            [this](const QString& m) { errors << m; });
    connect(worker, &QHAADF_MultiResolutionReconstruction::progressImageIsReady, this, [this](const QString& f) {
      images << f;
      if (onImage) onImage(f);
    });
    connect(worker, &QHAADF_MultiResolutionReconstruction::finished, this, [this] { ++finishedCount; });
  }

  std::vector<int> progress;
  QStringList messages;
  QStringList warnings;
  QStringList errors;
  QStringList images;
  int finishedCount = 0;
  // Called in the GUI thread for every intermediate volume announced.
  std::function<void(const QString&)> onImage;
};

// Sends cancelPipeline() to a worker through a direct connection, as the
// window's Cancel does.
class CancelSender : public QObject {
  Q_OBJECT

 public:
  explicit CancelSender(QHAADF_MultiResolutionReconstruction* worker) {
    connect(this, &CancelSender::cancelPipeline, worker, &QHAADF_MultiResolutionReconstruction::on_CancelWorker,
            Qt::DirectConnection);
  }
  void cancel() { emit cancelPipeline(); }

 signals:
  void cancelPipeline();
};

// Waits, processing the GUI thread's events, until the thread has finished
// and every report it queued has been delivered.
inline bool waitForWorkerThread(QThread* thread, int timeoutMs = 120000) {
  const bool ended = QTest::qWaitFor([thread] { return thread->isFinished(); }, timeoutMs);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  return ended;
}

// A suite whose cases share one tiny phantom series: 32 columns by 8 slices
// of 1 nm, 7 tilts from -60 to 60 degrees, an 8 nm slab.
struct TinyPhantomOptions {
  static const char* text() {
    return "--columns 32 --slices 8 --thickness 8 --tilt-min -60 --tilt-max 60 --tilt-step 20 --seed 7";
  }
};
using TinyPhantomTest = SharedPhantomTest<TinyPhantomOptions>;
