#pragma once

#include <cstdint>
#include <memory>

// Tuning constants of the reconstruction model; the user never sets them.
struct AdvancedParameters {
  typedef std::shared_ptr<AdvancedParameters> Pointer;

  double xShrinkFactor = 0.0;
  int32_t reservedFlag = 0;
  int32_t zStretchFactor = 0;
  uint16_t detectorResponseBins = 0;
  int32_t voxelProfileSamples = 0;
  int32_t beamProfileSamples = 0;
  int32_t calculateAMatrix = 0;
  int32_t stopThresholdFactor = 0;
  int32_t jointEstimation = 0;
  int32_t zeroSkipping = 0;
  int32_t noiseModel = 0;
  int32_t estimateSigmaX = 0;
};

// The HAADF programs' defaults.
void initializeAdvancedParameters(AdvancedParameters::Pointer params);
// The bright-field program's defaults (the same values).
void initializeBFAdvancedParameters(AdvancedParameters::Pointer params);
