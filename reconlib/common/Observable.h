#pragma once

#include <string>
#include <vector>

#include "common/Observer.h"

// Report kinds passed to notify.
enum ReportKind {
  kReportProgress = 0,
  kReportMessage = 1,
  kReportWarning = 2,
  kReportError = 3,
  kReportProgressMessage = 4,
  kReportIntermediateOutput = 5
};

// A step that reports to a list of observers. The observers are not owned; the
// list is filled before the step runs and is not changed while it runs, so
// notify walks it without a lock.
class Observable {
 public:
  Observable() = default;
  virtual ~Observable() = default;
  virtual const char* className() const { return "Observable"; }
  virtual bool isKindOf(const char* name) const;
  virtual void setMessagePrefix(const std::string& prefix) { m_MessagePrefix = prefix; }
  virtual std::string getMessagePrefix() const { return m_MessagePrefix; }

  void addObserver(Observer* observer) { m_Observers.push_back(observer); }
  std::vector<Observer*> getObservers() const { return m_Observers; }
  void setObservers(std::vector<Observer*> observers) { m_Observers = std::move(observers); }

  // Kinds 1 to 4 deliver the prefixed message, kind 5 the message unchanged
  // (a file path), kind 0 only the progress; any other kind calls nothing.
  void notify(const std::string& message, int progress, int kind);
  void notify(const char* message, int progress, int kind);

 private:
  std::vector<Observer*> m_Observers;
  std::string m_MessagePrefix;
};
