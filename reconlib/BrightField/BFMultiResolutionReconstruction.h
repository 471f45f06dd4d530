#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "BrightField/BFReconstructionEngine.h"
#include "common/FilterPipeline.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "engine/LevelPlan.h"
#include "engine/LevelRun.h"
#include "engine/PipelineProperties.h"
#include "engine/ReconstructionChecks.h"

// The multi-resolution bright-field reconstruction: runs one bright-field
// engine with its own forward model per resolution level, coarsest first,
// each in a temporary folder of its own below the output directory ("4x",
// "2x", "1x"), each starting from the volume and the nuisance parameters
// the level before it left there; the finest level writes the final volume
// as MRC, VTK and AmiraMesh files next to each other and "BraggSelector.mrc"
// (the measurements treated as Bragg-scattered) into its folder.
//
// It holds the parameters of the HAADF pipeline (PipelineProperties; the
// bright-field file is never read) and the three of the Bragg rejector and
// the bright-field data. Unlike the HAADF pipeline, the default variance,
// offset and use-default-offset flag go to the model of the first level
// (not into its record), the target gain and the Bragg values to the model
// of every level, and the engine runs with its diagnostic lines on. The
// outcome of execute is the error condition: 0 complete, -999 cancelled, -1
// a refused input or a temporary folder that could not be made, or the
// negative error condition of a level that failed.
class BFMultiResolutionReconstruction : public FilterPipeline,
                                        public EngineCore::PipelineProperties {
 public:
  TYQ_SHARED_POINTERS(BFMultiResolutionReconstruction)
  TYQ_STATIC_NEW(BFMultiResolutionReconstruction)
  TYQ_TYPE_INFO(BFMultiResolutionReconstruction, "BFMultiResolutionReconstruction",
                "FilterPipeline", "Observer")

  ~BFMultiResolutionReconstruction() override;

  // Stores the flag and hands it to the engine of the running level, which
  // stops at its next cancel test. Safe to call from another thread.
  void setCancel(bool value) override;
  bool getCancel() override { return m_Cancel.load(); }

  // The level loop.
  void execute() override;

  // The bright-field text form of a record: that of the HAADF pipeline
  // without "targetGain", "useDefaultOffset", "defaultOffset" and
  // "defaultVariance", which the model holds here.
  static void printInputs(TomoInputs::Pointer inputs, std::ostream& out);
  // Writes the estimated peak memory of a level in gigabytes to standard output.
  static void printMemoryEstimate(const LevelPlan& level);

  void setBraggT(float value) { m_BraggT = value; }
  float getBraggT() const { return m_BraggT; }
  void setBraggDelta(float value) { m_BraggDelta = value; }
  float getBraggDelta() const { return m_BraggDelta; }
  void setBfOffset(float value) { m_BfOffset = value; }
  float getBfOffset() const { return m_BfOffset; }

  // The properties as the checks of a run take them.
  ReconstructionOptions reconstructionOptions() const;
  // Checks the properties and the input files as execute does before it
  // makes anything: false with every refusal in *why, else the levels in
  // *plan.
  bool checkInputs(ReconstructionPlan* plan, std::string* why) const;

  // The engine of the level being run, or of the last level run.
  BFReconstructionEngine::Pointer getCurrentEngine() { return m_CurrentEngine.get(); }

 protected:
  BFMultiResolutionReconstruction() = default;

 private:
  float m_BraggT = 3.0f;
  float m_BraggDelta = 0.5f;
  float m_BfOffset = 0.0f;
  std::atomic<bool> m_Cancel{false};
  EngineCore::CurrentEngine<BFReconstructionEngine> m_CurrentEngine;
};
