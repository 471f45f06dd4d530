/*
 * Records each Observer callback as a Report under a mutex, numbered by callback family: 0
 * progress, 1 message, 2 warning, 3 error, 4 progress message, 5 intermediate output path. The
 * std::string and const char* overloads of a callback record the same kind. Tests then query by
 * kind through messagesOfKind or contains, and gtest prints a Report with PrintTo.
 */
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "common/Observer.h"

// An observer that keeps every report as (kind, message, progress), safe to
// call from several threads. Kinds follow notify's numbering.
class RecordingObserver : public Observer {
 public:
  // Equality compares all three fields, so tests can expect exact sequences of reports.
  struct Report {
    int kind;
    std::string message;
    int progress;
    bool operator==(const Report& o) const {
      return std::tie(kind, message, progress) == std::tie(o.kind, o.message, o.progress);
    }
  };

  // A bare progress report has an empty message; every kind other than 0 and 4 records progress 0.
  void pipelineProgress(int progress) override { add(0, "", progress); }
  void pipelineMessage(const std::string& m) override { add(1, m, 0); }
  void pipelineMessage(const char* m) override { add(1, m, 0); }
  void pipelineWarningMessage(const std::string& m) override { add(2, m, 0); }
  void pipelineWarningMessage(const char* m) override { add(2, m, 0); }
  void pipelineErrorMessage(const std::string& m) override { add(3, m, 0); }
  void pipelineErrorMessage(const char* m) override { add(3, m, 0); }
  void pipelineProgressMessage(const std::string& m, int p) override { add(4, m, p); }
  void pipelineProgressMessage(const char* m, int p) override { add(4, m, p); }
  void pipelineIntermediateOutputReady(const std::string& path) override { add(5, path, 0); }

  // Copies the matching messages under the lock, in the order they were added.
  std::vector<std::string> messagesOfKind(int kind) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> out;
    for (const Report& r : reports)
      if (r.kind == kind) out.push_back(r.message);
    return out;
  }
  // Matches a substring of any message of the kind; the lock is held only while messagesOfKind
  // copies.
  bool contains(int kind, const std::string& text) const {
    for (const std::string& m : messagesOfKind(kind))
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<Report> reports;

 private:
  // Every callback ends here, so m_Mutex serialises each append to reports.
  void add(int kind, const std::string& m, int p) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    reports.push_back({kind, m, p});
  }
  mutable std::mutex m_Mutex;
};

// gtest uses this to print a Report as {kind, "message", progress}.
inline void PrintTo(const RecordingObserver::Report& r, std::ostream* os) {
  *os << "{" << r.kind << ", \"" << r.message << "\", " << r.progress << "}";
}
