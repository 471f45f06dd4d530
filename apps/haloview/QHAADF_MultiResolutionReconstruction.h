#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <atomic>
#include <string>

#include "HAADF/HAADF_MultiResolutionReconstruction.h"

class QThread;

// The HAADF pipeline as Haloview runs it: a QObject that lives in a worker
// thread of its own while the reconstruction runs there. Every report the
// pipeline, its forward models and its engines make through their observer
// becomes one of the signals below, which reach the window through queued
// connections. Cancelling is a direct call from the window's thread: the
// pipeline's cancel flags are atomic and polled by the running engine.
//
// At the end of run(), still in the worker thread, the object moves itself
// back to the application's thread and emits finished(). finished() is
// connected to the thread's quit() directly (attachToThread), so the thread
// ends even while the window's thread waits for it.
class QHAADF_MultiResolutionReconstruction : public QObject, public HAADF_MultiResolutionReconstruction {
  Q_OBJECT

 public:
  explicit QHAADF_MultiResolutionReconstruction(QObject* parent = nullptr);
  ~QHAADF_MultiResolutionReconstruction() override;

  // Moves the worker into thread and connects the thread's started() to
  // run() and the worker's finished() to the thread's quit() (a direct
  // connection). Call from the thread the worker lives in, before the
  // thread starts.
  void attachToThread(QThread* thread);

  // Observer: each report becomes a signal. The std::string forms pass
  // their text on to the const char* forms.
  void pipelineProgressMessage(const std::string& message, int progress) override;
  void pipelineProgressMessage(const char* message, int progress) override;
  void pipelineProgress(int progress) override;
  void pipelineMessage(const std::string& message) override;
  void pipelineMessage(const char* message) override;
  void pipelineWarningMessage(const std::string& message) override;
  void pipelineWarningMessage(const char* message) override;
  void pipelineErrorMessage(const std::string& message) override;
  void pipelineErrorMessage(const char* message) override;
  void pipelineIntermediateOutputReady(const std::string& filePath) override;

  // Runs in the worker thread at the end of run(): moves the object back to
  // the application's thread, then emits finished().
  void pipelineFinished() override;

  // True when a report names a write that the system refused for want of
  // room: a full disk or an exhausted quota (the reports carry the
  // system's own text for the cause).
  static bool namesFullDisk(const QString& message);
  // True once a warning or error of the run named a full disk: the run was
  // asked to stop right then, in the worker thread, since its result could
  // not be written either.
  bool stoppedForFullDisk() const { return m_StoppedForFullDisk.load(); }

 signals:
  void progressMessage(QString message);
  void warningMessage(QString message);
  void errorMessage(QString message);
  void updateProgress(int value);
  void progressImageIsReady(QString filepath);
  void finished();

 public slots:
  // Asks the pipeline and its running engine to stop at their next poll.
  void on_CancelWorker();
  // The pipeline's execute, then pipelineFinished. A failure that escapes
  // the pipeline is reported as an error and ends the run with error
  // condition -1; pipelineFinished runs in every case.
  void run() override;

 private:
  // Stops the run when text names a full disk.
  void stopIfDiskFull(const QString& text);

  std::atomic<bool> m_StoppedForFullDisk{false};
};
