#include "QHAADF_MultiResolutionReconstruction.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <cerrno>
#include <cstring>
#include <exception>

namespace {

// The library's texts are UTF-8 (file paths above all).
QString fromLibraryText(const char* text) { return QString::fromUtf8(text != nullptr ? text : ""); }

}  // namespace

QHAADF_MultiResolutionReconstruction::QHAADF_MultiResolutionReconstruction(QObject* parent) : QObject(parent) {}

QHAADF_MultiResolutionReconstruction::~QHAADF_MultiResolutionReconstruction() = default;

void QHAADF_MultiResolutionReconstruction::attachToThread(QThread* thread) {
  moveToThread(thread);
  connect(thread, &QThread::started, this, &QHAADF_MultiResolutionReconstruction::run);
  // Direct: the worker has moved back to the application's thread when it
  // emits finished(), and a queued quit() would wait for that thread, which
  // may itself be waiting for this thread to end.
  connect(this, &QHAADF_MultiResolutionReconstruction::finished, thread, &QThread::quit, Qt::DirectConnection);
}

void QHAADF_MultiResolutionReconstruction::pipelineProgressMessage(const std::string& message, int progress) {
  pipelineProgressMessage(message.c_str(), progress);
}

void QHAADF_MultiResolutionReconstruction::pipelineProgressMessage(const char* message, int progress) {
  emit updateProgress(progress);
  emit progressMessage(fromLibraryText(message));
}

void QHAADF_MultiResolutionReconstruction::pipelineProgress(int progress) { emit updateProgress(progress); }

void QHAADF_MultiResolutionReconstruction::pipelineMessage(const std::string& message) {
  pipelineMessage(message.c_str());
}

void QHAADF_MultiResolutionReconstruction::pipelineMessage(const char* message) {
  emit progressMessage(fromLibraryText(message));
}

void QHAADF_MultiResolutionReconstruction::pipelineWarningMessage(const std::string& message) {
  pipelineWarningMessage(message.c_str());
}

bool QHAADF_MultiResolutionReconstruction::namesFullDisk(const QString& message) {
  for (const int error : {ENOSPC, EDQUOT}) {
    if (message.contains(QString::fromLocal8Bit(std::strerror(error)))) return true;
  }
  return false;
}

void QHAADF_MultiResolutionReconstruction::stopIfDiskFull(const QString& text) {
  if (m_StoppedForFullDisk.load() || !namesFullDisk(text)) return;
  // Here, in the worker thread, before the engine's next poll: the run
  // ends at the pass that met the full disk, not passes later when the
  // window has got to the report.
  m_StoppedForFullDisk.store(true);
  setCancel(true);
}

void QHAADF_MultiResolutionReconstruction::pipelineWarningMessage(const char* message) {
  const QString text = fromLibraryText(message);
  stopIfDiskFull(text);
  emit warningMessage(text);
}

void QHAADF_MultiResolutionReconstruction::pipelineErrorMessage(const std::string& message) {
  pipelineErrorMessage(message.c_str());
}

void QHAADF_MultiResolutionReconstruction::pipelineErrorMessage(const char* message) {
  const QString text = fromLibraryText(message);
  stopIfDiskFull(text);
  emit errorMessage(text);
}

void QHAADF_MultiResolutionReconstruction::pipelineIntermediateOutputReady(const std::string& filePath) {
  emit progressImageIsReady(QString::fromStdString(filePath));
}

void QHAADF_MultiResolutionReconstruction::pipelineFinished() {
  moveToThread(QCoreApplication::instance()->thread());
  emit finished();
}

void QHAADF_MultiResolutionReconstruction::on_CancelWorker() { setCancel(true); }

void QHAADF_MultiResolutionReconstruction::run() {
  // An exception leaving a slot of the worker thread would end the program
  // with the user's window; it ends the run instead.
  try {
    execute();
  } catch (const std::exception& e) {
    pipelineErrorMessage(std::string("The reconstruction stopped: ") + e.what());
    setErrorCondition(-1);
  } catch (...) {
    pipelineErrorMessage("The reconstruction stopped after an unexpected failure.");
    setErrorCondition(-1);
  }
  pipelineFinished();
}
