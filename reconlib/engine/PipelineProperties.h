/*
 * Holds the run parameters a pipeline is configured with before a run and hands them on in two
 * ways. levelParameters copies the part that every resolution level's record needs, and
 * pipelineOptions reads every getter to build the options that checkReconstructionOptions
 * validates. Getters return copies, strings and vectors included, so changing a returned value
 * leaves the stored one as it was. Nothing ties the calls together: any setter may be called in
 * any order, and any number of times.
 */
#pragma once

// The parameters of a multi-resolution run that both pipelines hold alike
// (the HAADF one and the bright-field one), with their defaults, setters and
// getters. A setter stores its value and nothing else: the values are
// checked as a whole before a run makes anything (ReconstructionChecks).

#include <cstdint>
#include <string>
#include <vector>

#include "common/AdvancedParameters.h"
#include "engine/LevelPlan.h"

namespace EngineCore {

class PipelineProperties {
 public:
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
  // Stored as int32_t; the checks take 1 to 16 resolutions, a final resolution of 1 to 65535 and 1
  // to 32767 iterations of each kind.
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
  // SigmaX and TargetGain both default to 0, which checkValues refuses because each must be above
  // 0, so a caller has to set both before a run.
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
  // The pointer may stay empty; pipelineOptions then builds and initialises a default
  // AdvancedParameters to take xShrinkFactor and zStretchFactor from.
  void setAdvancedParameters(AdvancedParameters::Pointer value) { m_AdvancedParameters = value; }
  AdvancedParameters::Pointer getAdvancedParameters() const { return m_AdvancedParameters; }
  // Empty means the whole series; otherwise it holds six bounds, xmin,ymin,zmin,xmax,ymax,zmax,
  // each minimum not above its maximum and all inside the series.
  void setSubvolume(std::vector<uint16_t> value) { m_Subvolume = value; }
  std::vector<uint16_t> getSubvolume() const { return m_Subvolume; }
  // Each entry is the index of an image to leave out, not a flag per view; uint8_t limits these
  // indices to 0..255.
  void setViewMask(std::vector<uint8_t> value) { m_ViewMask = value; }
  std::vector<uint8_t> getViewMask() const { return m_ViewMask; }

  // The run's parameters that fill every level's record.
  LevelParameters levelParameters() const {
    // Only these fields go into the record: the output file, bright-field file, gain, offsets,
    // variance, pixel size and advanced parameters are not part of it.
    LevelParameters run;
    run.inputFile = m_InputFile;
    run.outputDirectory = m_OutputDirectory;
    run.initialReconstructionFile = m_InitialReconstructionFile;
    run.interpolateInitialRecon = m_InterpolateInitialRecon;
    run.numResolutions = m_NumResolutions;
    run.finalResolution = m_FinalResolution;
    run.outerIterations = m_OuterIterations;
    run.innerIterations = m_InnerIterations;
    run.sampleThickness = m_SampleThickness;
    run.stopThreshold = m_StopThreshold;
    run.sigmaX = m_SigmaX;
    run.diffuseness = m_Diffuseness;
    run.extendObject = m_ExtendObject;
    run.tilts = m_Tilts;
    run.subvolume = m_Subvolume;
    run.viewMask = m_ViewMask;
    return run;
  }

 protected:
  // Protected, so only a derived pipeline can create one, and it is never deleted through a
  // PipelineProperties pointer, since the destructor is not virtual.
  PipelineProperties() = default;
  ~PipelineProperties() = default;

  std::string m_InputFile;
  std::string m_OutputDirectory;
  std::string m_OutputFile;
  std::string m_BrightFieldFile;
  std::string m_InitialReconstructionFile;
  bool m_DeleteTempFiles = false;
  int32_t m_NumResolutions = 1;
  float m_SampleThickness = 100.0f;
  float m_TargetGain = 0.0f;
  // The checks only require a finite value that fits a float.
  float m_StopThreshold = 0.009f;
  int32_t m_OuterIterations = 1;
  int32_t m_InnerIterations = 1;
  float m_SigmaX = 0.0f;
  // The console programs' default: the checks take 0 to 1.
  float m_Diffuseness = 0.2f;
  // Checked as finite only when the offset is not taken from a dosage.
  float m_DefaultOffset = 0.0f;
  bool m_UseDefaultOffset = false;
  int32_t m_FinalResolution = 1;
  bool m_ExtendObject = true;
  bool m_InterpolateInitialRecon = false;
  float m_DefaultVariance = 1.0f;
  float m_DefaultInitialRecon = 0.0f;
  // In nm; used only when the series lacks FEI records, which give the pixel size otherwise.
  double m_PixelSize = 1.0;
  // Indexed by image number: the checks read m_Tilts[z] for each image kept, so it needs an entry
  // for every image of the series.
  std::vector<float> m_Tilts;
  AdvancedParameters::Pointer m_AdvancedParameters;
  std::vector<uint16_t> m_Subvolume;
  std::vector<uint8_t> m_ViewMask;
};

}  // namespace EngineCore
