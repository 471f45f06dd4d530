/*
 * Delivers a step's reports to its registered observers in list order, choosing the observer
 * callback by report kind and adding the message prefix to text reports.
 */
#include "common/Observable.h"

#include "common/TypeInfo.h"

bool Observable::isKindOf(const char* name) const { return tyqNameInList(name, {"Observable"}); }

void Observable::notify(const char* message, int progress, int kind) {
  // A null C string is reported as an empty message.
  notify(std::string(message ? message : ""), progress, kind);
}

void Observable::notify(const std::string& message, int progress, int kind) {
  // Kinds outside 0 to 5 return before any observer is called.
  if (kind < kReportProgress || kind > kReportIntermediateOutput) return;
  // Prefix added once for all observers, e.g. prefix "Level 2: " and message "done" give "Level 2:
  // done".
  const std::string text = m_MessagePrefix.empty() ? message : m_MessagePrefix + message;
  for (Observer* observer : m_Observers) {
    switch (kind) {
      case kReportProgress:
        observer->pipelineProgress(progress);
        break;
      case kReportMessage:
        observer->pipelineMessage(text);
        break;
      case kReportWarning:
        observer->pipelineWarningMessage(text);
        break;
      case kReportError:
        observer->pipelineErrorMessage(text);
        break;
      case kReportProgressMessage:
        observer->pipelineProgressMessage(text, progress);
        break;
      case kReportIntermediateOutput:
        // Uses the unprefixed message, so the path reaches the observer intact.
        observer->pipelineIntermediateOutputReady(message);
        break;
      default:
        break;
    }
  }
}
