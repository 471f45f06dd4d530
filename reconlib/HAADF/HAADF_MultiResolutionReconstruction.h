#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "HAADF/HAADF_ReconstructionEngine.h"
#include "HAADF/ReconstructionChecks.h"
#include "common/AdvancedParameters.h"
#include "common/FilterPipeline.h"
#include "common/RunFolder.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "engine/LevelPlan.h"

// The multi-resolution HAADF reconstruction: runs one HAADF engine per
// resolution level, from the coarsest to the finest. Every level works in its
// own temporary folder below the output directory (named after its resolution
// factor, "4x", "2x", "1x"), starts from the volume and the nuisance
// parameters the level before it left there, and the finest level writes the
// final volume as MRC, VTK and AmiraMesh files next to each other. A front end
// fills the properties through the setters and then calls execute; the outcome
// is the error condition (0 complete, -999 cancelled, -1 a temporary folder
// could not be made, or the negative error condition of a failed level).
class HAADF_MultiResolutionReconstruction : public FilterPipeline {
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

  void setInputFile(const std::string& value) { m_InputFile = value; }
  std::string getInputFile() const { return m_InputFile; }
  void setOutputDirectory(const std::string& value) { m_OutputDirectory = value; }
  std::string getOutputDirectory() const { return m_OutputDirectory; }
  void setOutputFile(const std::string& value) { m_OutputFile = value; }
  std::string getOutputFile() const { return m_OutputFile; }
  void setBrightFieldFile(const std::string& value) { m_BrightFieldFile = value; }
  std::string getBrightFieldFile() const { return m_BrightFieldFile; }
  void setInitialReconstructionFile(const std::string& value) {
    m_InitialReconstructionFile = value;
  }
  std::string getInitialReconstructionFile() const { return m_InitialReconstructionFile; }
  void setDeleteTempFiles(bool value) { m_DeleteTempFiles = value; }
  bool getDeleteTempFiles() const { return m_DeleteTempFiles; }
  void setNumResolutions(int value) { m_NumResolutions = value; }
  int32_t getNumResolutions() const { return m_NumResolutions; }
  void setSampleThickness(float value) { m_SampleThickness = value; }
  float getSampleThickness() const { return m_SampleThickness; }
  void setTargetGain(float value) { m_TargetGain = value; }
  float getTargetGain() const { return m_TargetGain; }
  void setStopThreshold(float value) { m_StopThreshold = value; }
  float getStopThreshold() const { return m_StopThreshold; }
  void setOuterIterations(int value) { m_OuterIterations = value; }
  int32_t getOuterIterations() const { return m_OuterIterations; }
  void setInnerIterations(int value) { m_InnerIterations = value; }
  int32_t getInnerIterations() const { return m_InnerIterations; }
  void setSigmaX(float value) { m_SigmaX = value; }
  float getSigmaX() const { return m_SigmaX; }
  void setDiffuseness(float value) { m_Diffuseness = value; }
  float getDiffuseness() const { return m_Diffuseness; }
  void setDefaultOffset(float value) { m_DefaultOffset = value; }
  float getDefaultOffset() const { return m_DefaultOffset; }
  void setUseDefaultOffset(bool value) { m_UseDefaultOffset = value; }
  bool getUseDefaultOffset() const { return m_UseDefaultOffset; }
  void setFinalResolution(int value) { m_FinalResolution = value; }
  int32_t getFinalResolution() const { return m_FinalResolution; }
  void setExtendObject(bool value) { m_ExtendObject = value; }
  bool getExtendObject() const { return m_ExtendObject; }
  void setInterpolateInitialRecon(bool value) { m_InterpolateInitialRecon = value; }
  bool getInterpolateInitialRecon() const { return m_InterpolateInitialRecon; }
  void setDefaultVariance(float value) { m_DefaultVariance = value; }
  float getDefaultVariance() const { return m_DefaultVariance; }
  void setDefaultInitialRecon(float value) { m_DefaultInitialRecon = value; }
  float getDefaultInitialRecon() const { return m_DefaultInitialRecon; }
  void setPixelSize(double value) { m_PixelSize = value; }
  double getPixelSize() const { return m_PixelSize; }
  void setTilts(std::vector<float> value) { m_Tilts = value; }
  std::vector<float> getTilts() const { return m_Tilts; }
  void setAdvancedParameters(AdvancedParameters::Pointer value) { m_AdvancedParameters = value; }
  AdvancedParameters::Pointer getAdvancedParameters() const { return m_AdvancedParameters; }
  void setSubvolume(std::vector<uint16_t> value) { m_Subvolume = value; }
  std::vector<uint16_t> getSubvolume() const { return m_Subvolume; }
  void setViewMask(std::vector<uint8_t> value) { m_ViewMask = value; }
  std::vector<uint8_t> getViewMask() const { return m_ViewMask; }

  // The engine of the level being run, or of the last level run.
  HAADF_ReconstructionEngine::Pointer getCurrentEngine();

 protected:
  HAADF_MultiResolutionReconstruction() = default;

 private:
  // The run's parameters that fill every level's record.
  EngineCore::LevelParameters levelParameters() const;
  // Makes the engine the current one under the guard that setCancel takes.
  void setCurrentEngine(HAADF_ReconstructionEngine::Pointer engine);
  // "" when the run may start, else why not: a level folder that is a
  // symbolic link.
  std::string levelFolderProblem();
  // Makes the output folder when it is missing and locks it: "" on success,
  // else the message (another run holds the folder, or it cannot be made).
  std::string lockOutputFolder(RunFolderLock& lock, const std::string& firstLevel);

  std::string m_InputFile;
  std::string m_OutputDirectory;
  std::string m_OutputFile;
  std::string m_BrightFieldFile;
  std::string m_InitialReconstructionFile;
  bool m_DeleteTempFiles = false;
  int32_t m_NumResolutions = 1;
  float m_SampleThickness = 100.0f;
  float m_TargetGain = 0.0f;
  float m_StopThreshold = 0.009f;
  int32_t m_OuterIterations = 1;
  int32_t m_InnerIterations = 1;
  float m_SigmaX = 0.0f;
  float m_Diffuseness = 1.1f;
  float m_DefaultOffset = 0.0f;
  bool m_UseDefaultOffset = false;
  int32_t m_FinalResolution = 1;
  bool m_ExtendObject = true;
  bool m_InterpolateInitialRecon = false;
  float m_DefaultVariance = 1.0f;
  float m_DefaultInitialRecon = 0.0f;
  double m_PixelSize = 1.0;
  std::vector<float> m_Tilts;
  AdvancedParameters::Pointer m_AdvancedParameters;
  std::vector<uint16_t> m_Subvolume;
  std::vector<uint8_t> m_ViewMask;
  std::atomic<bool> m_Cancel{false};

  std::mutex m_EngineGuard;
  HAADF_ReconstructionEngine::Pointer m_CurrentEngine;
};
