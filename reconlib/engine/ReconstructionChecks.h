#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/LevelPlan.h"
#include "engine/PipelineProperties.h"
#include "io/InitialReconstructionInitializer.h"

// The checks a reconstruction passes before anything is made: every front
// end (the console programs, the desktop program's Go) collects its values
// into ReconstructionOptions and refuses the run when
// checkReconstructionOptions says no. The values are taken as the user gave
// them (before they are narrowed to the pipeline's float members), so that a
// refusal names the value that was typed. Self-contained: it reads the input
// headers and derives every level's sizes, nothing else.
struct ReconstructionOptions {
  std::string inputFile;
  std::string outputFile;
  // The folder of the level folders; empty: the folder of outputFile (the
  // console programs). The desktop program keeps them in a folder of its own.
  std::string outputDirectory;
  std::string brightFieldFile;   // empty: none
  std::string initialReconFile;  // empty: none
  int64_t numResolutions = 1;
  int64_t finalResolution = 1;
  int64_t outerIterations = 1;
  int64_t innerIterations = 1;
  double thickness = 0.0;  // nm
  double targetGain = 0.0;
  double sigmaX = 0.0;
  double diffuseness = 0.0;
  double stopThreshold = 0.0;
  double defaultOffset = 0.0;
  // Every view starts from defaultOffset; otherwise the first level fits
  // the offset to the view means, which needs views at different 1/cos(tilt).
  bool useDefaultOffset = false;
  double defaultVariance = 1.0;
  double defaultInitialRecon = 0.0;
  bool extendObject = false;
  double pixelSize = 1.0;         // nm, used when the series carries no FEI records
  std::vector<float> tilts;       // degrees, one per image of the input
  // Where the tilts come from, for the refusals: -1 given as a list (the
  // desktop program's table), 0 the A and 1 the B angles of the FEI records
  // (--tilt_selection).
  int tiltSelection = -1;
  std::vector<int64_t> subvolume; // empty, or xmin, ymin, zmin, xmax, ymax, zmax (inclusive)
  std::vector<int64_t> excludedViews;
  // The initial volume (initialReconFile) holds the first level's volume at
  // half its size in every direction, to be interpolated.
  bool interpolateInitialRecon = false;
  // The memory a level may need at most, in bytes; 0: the physical memory
  // of the machine.
  double memoryLimitBytes = 0.0;
  // The model's constants (AdvancedParameters).
  double xShrinkFactor = 0.6;
  double zStretchFactor = 2.0;
  // Bright-field data (BrightFieldRecon): the counts are log-transformed as
  // -ln(count + bfOffset) and measurements far off the model are rejected
  // as Bragg-scattered (threshold braggT, delta braggDelta).
  bool brightFieldData = false;
  double braggT = 3.0;
  double braggDelta = 0.5;
  double bfOffset = 0.0;
  // The console program takes the default offset from a dosage:
  // defaultOffset = -ln(defaultDosage + bfOffset).
  bool offsetFromDosage = false;
  double defaultDosage = 0.0;
};

namespace ReconstructionChecks {

// The largest iteration count: the engine counts passes in 16-bit signed values.
const int64_t kMaxIterations = 32767;

// The coarsest level's voxels are 2^(levels - 1) x final resolution detector
// pixels wide and may not be wider than the region, and a series holds at
// most 65535 columns and slices: more levels, or a larger final resolution,
// never give a run.
const int64_t kMaxResolutions = 16;
const int64_t kMaxFinalResolution = 65535;

// The level numbers, final file names, prior scale and memory estimate are
// the engine core's level plan (engine/LevelPlan.h).
using EngineCore::LevelNumbers;
using EngineCore::finalOutputNames;
using EngineCore::levelMemoryBytes;
using EngineCore::levelNumbers;
using EngineCore::levelSigmaX;

}  // namespace ReconstructionChecks

// The properties of a pipeline as the checks take them; the model's
// constants from its AdvancedParameters (the defaults when it has none).
ReconstructionOptions pipelineOptions(const EngineCore::PipelineProperties& pipeline);

// The default offset of bright-field log data for a dosage:
// -ln(dosage + bfOffset), in double precision, then narrowed to float. Not
// finite when the sum is not above 0 (checkReconstructionOptions refuses it).
float bfDefaultOffset(double dosage, double bfOffset);

// True when the run can be made: every refusal is one line of *why (the file
// or option, the value and what is expected) and *plan holds the levels when
// true. Either pointer may be null.
bool checkReconstructionOptions(const ReconstructionOptions& options, ReconstructionPlan* plan,
                                std::string* why);
