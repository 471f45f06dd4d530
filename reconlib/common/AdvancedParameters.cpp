#include "common/AdvancedParameters.h"

namespace {
// Both programs use the same values today; each keeps its own entry point so
// that either set can change without touching the other's callers.
void fillDefaults(AdvancedParameters& p) {
  p.xShrinkFactor = 0.6;
  p.reservedFlag = 1;
  p.zStretchFactor = 2;
  p.detectorResponseBins = 64;
  p.voxelProfileSamples = 1536;
  p.beamProfileSamples = 512;
  p.calculateAMatrix = 1;
  p.stopThresholdFactor = 1;
  p.jointEstimation = 1;
  p.zeroSkipping = 1;
  p.noiseModel = 1;
  p.estimateSigmaX = 0;
}
}  // namespace

void initializeAdvancedParameters(AdvancedParameters::Pointer params) { fillDefaults(*params); }

void initializeBFAdvancedParameters(AdvancedParameters::Pointer params) { fillDefaults(*params); }
