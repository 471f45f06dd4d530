#pragma once

#include <string>

#include "common/Observable.h"

namespace EngineCore {

// Warnings sent at most once per kind (0 .. 31) and run: an estimate that
// meets the same degenerate case at every view or pass says so once.
class OnceWarnings {
 public:
  void send(Observable& reporter, int which, const std::string& message) {
    const unsigned bit = 1u << which;
    if ((m_Sent & bit) != 0) return;
    m_Sent |= bit;
    reporter.notify(message, 0, kReportWarning);
  }
  void reset() { m_Sent = 0; }

 private:
  unsigned m_Sent = 0;
};

}  // namespace EngineCore
