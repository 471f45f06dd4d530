#pragma once

#include <string>

// Receiver of the reports of filters, engines and forward models. The default
// bodies print one line each to standard output; each line is written whole,
// so reports arriving from several threads at once never interleave.
class Observer {
 public:
  Observer() = default;
  virtual const char* className() const { return "Observer"; }
  virtual bool isKindOf(const char* name) const;
  virtual ~Observer() = default;

  virtual void pipelineProgressMessage(const std::string& message, int progress);
  virtual void pipelineProgressMessage(const char* message, int progress);
  virtual void pipelineProgress(int progress);
  virtual void pipelineMessage(const std::string& message);
  virtual void pipelineMessage(const char* message);
  virtual void pipelineWarningMessage(const std::string& message);
  virtual void pipelineWarningMessage(const char* message);
  virtual void pipelineErrorMessage(const std::string& message);
  virtual void pipelineErrorMessage(const char* message);
  virtual void pipelineIntermediateOutputReady(const std::string& filePath);
};

// Writes one text followed by an end of line to standard output as a single
// locked write, then flushes. Used for every line the library prints.
void tyqPrintLine(const std::string& line);
