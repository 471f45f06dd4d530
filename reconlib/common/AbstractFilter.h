#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/Observable.h"
#include "common/TypeInfo.h"

// One processing step that can fail, be cancelled and talk more or less.
// Failures set a negative error condition and a message; nothing is thrown.
class AbstractFilter : public Observable {
 public:
  TYQ_SHARED_POINTERS(AbstractFilter)
  TYQ_STATIC_NEW(AbstractFilter)
  TYQ_TYPE_INFO(AbstractFilter, "AbstractFilter", "Observable")

  ~AbstractFilter() override = default;

  virtual void execute();

  std::string getErrorMessage() const { return m_ErrorMessage; }
  void setErrorMessage(const std::string& message) { m_ErrorMessage = message; }
  int getErrorCondition() const { return m_ErrorCondition; }
  void setErrorCondition(int condition) { m_ErrorCondition = condition; }
  bool getCancel() const { return m_Cancel.load(); }
  void setCancel(bool cancel) { m_Cancel.store(cancel); }
  bool getVerbose() const { return m_Verbose; }
  void setVerbose(bool verbose) { m_Verbose = verbose; }
  bool getVeryVerbose() const { return m_VeryVerbose; }
  void setVeryVerbose(bool veryVerbose) { m_VeryVerbose = veryVerbose; }

  // Records a failure: sets the condition and the message and reports the
  // message with the given progress and kind. Public so that the steps the
  // engines share (engine/LevelSetup.h) report for the engine that runs them.
  void setFailure(int condition, const std::string& message, int progress = 0,
                  int kind = kReportError) {
    m_ErrorCondition = condition;
    m_ErrorMessage = message;
    notify(message, progress, kind);
  }

 protected:
  AbstractFilter() = default;

 private:
  std::string m_ErrorMessage;
  int m_ErrorCondition = 0;
  std::atomic<bool> m_Cancel{false};
  bool m_Verbose = false;
  bool m_VeryVerbose = false;
};
