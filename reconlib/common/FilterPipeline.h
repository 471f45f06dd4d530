#pragma once

#include <atomic>
#include <memory>

#include "common/Observer.h"
#include "common/TypeInfo.h"

// The top-level object of a run: an observer of the steps it runs, with an
// error condition and a cancel flag of its own.
class FilterPipeline : public Observer {
 public:
  TYQ_SHARED_POINTERS(FilterPipeline)
  TYQ_STATIC_NEW(FilterPipeline)
  TYQ_TYPE_INFO(FilterPipeline, "FilterPipeline", "Observer")

  ~FilterPipeline() override = default;

  virtual void setCancel(bool value) { m_Cancel.store(value); }
  virtual bool getCancel() { return m_Cancel.load(); }
  // Runs execute and then pipelineFinished, whatever execute left behind.
  virtual void run();
  virtual void execute();
  virtual void pipelineFinished() {}

  int getErrorCondition() const { return m_ErrorCondition; }
  void setErrorCondition(int condition) { m_ErrorCondition = condition; }

 protected:
  FilterPipeline() = default;

 private:
  int m_ErrorCondition = 0;
  std::atomic<bool> m_Cancel{false};
};
