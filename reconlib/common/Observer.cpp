/*
 * Gives every observer report a default output: each callback formats one text line and passes it
 * to tyqPrintLine, which serialises writes from all threads under one mutex and sends them to a
 * stream that can be switched at run time.
 */
#include "common/Observer.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/TypeInfo.h"

namespace {
// A function-local static exists before first use, whatever the order of static initialisation.
std::mutex& printMutex() {
  static std::mutex m;
  return m;
}

// Null: standard output.
std::atomic<FILE*> g_printStream{nullptr};
}  // namespace

// The swap is atomic, so the returned stream can be handed back later to restore it.
FILE* tyqSetPrintStream(FILE* stream) { return g_printStream.exchange(stream); }

void tyqPrintLine(const std::string& line) {
  // The end of line is appended before locking, so text and newline go out in one fwrite.
  std::string out = line;
  out.push_back('\n');
  std::lock_guard<std::mutex> lock(printMutex());
  FILE* stream = g_printStream.load();
  // A null stream means standard output.
  if (stream == nullptr) stream = stdout;
  std::fwrite(out.data(), 1, out.size(), stream);
  // Flushed after each line so it shows at once even on a buffered stream.
  std::fflush(stream);
}

bool Observer::isKindOf(const char* name) const { return tyqNameInList(name, {"Observer"}); }

void Observer::pipelineProgressMessage(const std::string& message, int progress) {
  // E.g. progress 40 with "Reading" prints "40% Reading".
  tyqPrintLine(std::to_string(progress) + "% " + message);
}

void Observer::pipelineProgressMessage(const char* message, int progress) {
  tyqPrintLine(std::to_string(progress) + "% " + std::string(message ? message : ""));
}

void Observer::pipelineProgress(int progress) { tyqPrintLine(std::to_string(progress) + "%"); }

// Forwards to the C-string overload, so a subclass that overrides only that one also receives
// std::string messages.
void Observer::pipelineMessage(const std::string& message) { pipelineMessage(message.c_str()); }

void Observer::pipelineMessage(const char* message) { tyqPrintLine(message ? message : ""); }

void Observer::pipelineWarningMessage(const std::string& message) {
  tyqPrintLine("Warning Message: " + message);
}

void Observer::pipelineWarningMessage(const char* message) {
  tyqPrintLine(std::string("Warning Message: ") + (message ? message : ""));
}

void Observer::pipelineErrorMessage(const std::string& message) {
  tyqPrintLine("Error Message: " + message);
}

void Observer::pipelineErrorMessage(const char* message) {
  tyqPrintLine(std::string("Error Message: ") + (message ? message : ""));
}

void Observer::pipelineIntermediateOutputReady(const std::string& filePath) {
  tyqPrintLine("Intermediate Output is ready: " + filePath);
}
