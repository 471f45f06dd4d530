#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HAADF/HAADF_ReconstructionEngine.h"
#include "common/AdvancedParameters.h"
#include "common/FilterPipeline.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "engine/LevelPlan.h"
#include "engine/LevelRun.h"
#include "engine/PipelineProperties.h"
#include "engine/ReconstructionChecks.h"

// The multi-resolution HAADF reconstruction: runs one HAADF engine per
// resolution level, from the coarsest to the finest. Every level works in its
// own temporary folder below the output directory (named after its resolution
// factor, "4x", "2x", "1x"), starts from the volume and the nuisance
// parameters the level before it left there, and the finest level writes the
// final volume as MRC, VTK and AmiraMesh files next to each other. A front end
// fills the properties (PipelineProperties) through the setters and then
// calls execute; the outcome is the error condition (0 complete, -999 cancelled,
// -1 a temporary folder could not be made, or the negative error condition
// of a failed level).
class HAADF_MultiResolutionReconstruction : public FilterPipeline,
                                            public EngineCore::PipelineProperties {
 public:
  TYQ_SHARED_POINTERS(HAADF_MultiResolutionReconstruction)
  TYQ_STATIC_NEW(HAADF_MultiResolutionReconstruction)
  TYQ_TYPE_INFO(HAADF_MultiResolutionReconstruction, "HAADF_MultiResolutionReconstruction",
                "FilterPipeline", "Observer")

  ~HAADF_MultiResolutionReconstruction() override;

  // Stores the flag and hands it to the engine of the running level, which
  // stops at its next cancel test. Safe to call from another thread.
  void setCancel(bool value) override;
  bool getCancel() override { return m_Cancel.load(); }

  // The level loop.
  void execute() override;

  // Writes the text form of a record, one "label: value" line per field
  // between the begin and end lines.
  static void printInputs(TomoInputs::Pointer inputs, std::ostream& out);
  // A number in the default format of an output stream (six significant
  // digits): 4, 2, 1, 0.5, 1.5.
  static std::string numberToString(double value);
  // Writes the estimated peak memory of a level in gigabytes to standard output.
  static void printMemoryEstimate(const LevelPlan& level);

  // The properties as the checks of a run take them.
  ReconstructionOptions reconstructionOptions() const;
  // Checks the properties and the input files as execute does before it
  // makes anything: false with every refusal in *why, else the levels in
  // *plan. Front ends call it to refuse a run before they make a folder.
  bool checkInputs(ReconstructionPlan* plan, std::string* why) const;

  // The engine of the level being run, or of the last level run.
  HAADF_ReconstructionEngine::Pointer getCurrentEngine();

 protected:
  HAADF_MultiResolutionReconstruction() = default;

 private:
  std::atomic<bool> m_Cancel{false};

  EngineCore::CurrentEngine<HAADF_ReconstructionEngine> m_CurrentEngine;
};
