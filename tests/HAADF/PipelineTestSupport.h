#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "HAADF/HAADF_MultiResolutionReconstruction.h"
#include "apps/TestMrcFile.h"
#include "support/RecordingObserver.h"

// A pipeline (HAADF or bright-field) with its observer slots recording
// every report instead of printing it, as the desktop program's worker turns
// them into signals. The engines and models of every level report to it too.
template <class Base>
class RecordingPipelineOf : public Base {
 public:
  typedef std::shared_ptr<RecordingPipelineOf> Pointer;
  static Pointer make() { return Pointer(new RecordingPipelineOf); }

  void pipelineProgress(int progress) override { log.pipelineProgress(progress); }
  void pipelineMessage(const std::string& m) override { log.pipelineMessage(m); }
  void pipelineMessage(const char* m) override { log.pipelineMessage(m); }
  void pipelineWarningMessage(const std::string& m) override { log.pipelineWarningMessage(m); }
  void pipelineWarningMessage(const char* m) override { log.pipelineWarningMessage(m); }
  void pipelineErrorMessage(const std::string& m) override { log.pipelineErrorMessage(m); }
  void pipelineErrorMessage(const char* m) override { log.pipelineErrorMessage(m); }
  void pipelineProgressMessage(const std::string& m, int p) override {
    log.pipelineProgressMessage(m, p);
  }
  void pipelineProgressMessage(const char* m, int p) override { log.pipelineProgressMessage(m, p); }
  void pipelineIntermediateOutputReady(const std::string& path) override {
    log.pipelineIntermediateOutputReady(path);
  }

  // The level records as printed before every engine run, parsed into
  // label -> value, in level order.
  std::vector<std::map<std::string, std::string>> levelRecords() const {
    std::vector<std::map<std::string, std::string>> records;
    const std::string head = "Sinogram Inputs -----------------------------------------\n";
    for (const std::string& m : log.messagesOfKind(1)) {
      if (m.compare(0, head.size(), head) != 0) continue;
      std::map<std::string, std::string> fields;
      std::istringstream lines(m.substr(head.size()));
      std::string line;
      while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
      }
      records.push_back(fields);
    }
    return records;
  }

  RecordingObserver log;

 protected:
  RecordingPipelineOf() = default;
};

typedef RecordingPipelineOf<HAADF_MultiResolutionReconstruction> RecordingPipeline;

// Writes a tiny valid series ("tiny.mrc": 16 columns, 12 slices, 3 images at
// -30, 0 and 30 degrees, 1 nm pixels) into the folder and sets the pipeline
// up for a run that passes every check, writing into the folder.
template <typename P>
void configureSmallRun(P& p, const std::string& folder) {
  const std::string series = folder + "/tiny.mrc";
  writeTestMrc(series, 16, 12, 3, 2, nearlyFlat(16 * 12 * 3, 1.0f), {-30, 0, 30});
  p.setInputFile(series);
  p.setOutputDirectory(folder);
  p.setOutputFile(folder + "/vol.rec");
  p.setNumResolutions(3);
  p.setFinalResolution(1);
  p.setInnerIterations(1);
  p.setOuterIterations(1);
  p.setSigmaX(1.0f);
  p.setDiffuseness(0.2f);
  p.setTargetGain(1.0f);
  p.setSampleThickness(8.0f);
  p.setTilts({-30.0f, 0.0f, 30.0f});
  AdvancedParameters::Pointer adv(new AdvancedParameters);
  initializeAdvancedParameters(adv);
  p.setAdvancedParameters(adv);
}

// Runs the pipeline with standard output captured (the memory estimate and the
// writers print there) and returns what was printed.
template <typename P>
std::string executeQuietly(P& p) {
  testing::internal::CaptureStdout();
  p.execute();
  return testing::internal::GetCapturedStdout();
}
