#pragma once

#include <cstdio>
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

// Writes one text followed by an end of line to standard output (or the
// stream named by tyqSetPrintStream) as a single locked write, then flushes.
// Used for every line the library prints.
void tyqPrintLine(const std::string& line);

// Sends every later tyqPrintLine to the given stream (null: standard output
// again) and returns the stream used until then (null for standard output).
// For programs whose standard output carries a report of their own, such as
// the benchmarks' JSON: they send the library's lines to standard error.
FILE* tyqSetPrintStream(FILE* stream);
