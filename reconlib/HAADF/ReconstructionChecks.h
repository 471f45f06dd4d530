#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  double defaultVariance = 1.0;
  double defaultInitialRecon = 0.0;
  bool extendObject = false;
  double pixelSize = 1.0;         // nm, used when the series carries no FEI records
  std::vector<float> tilts;       // degrees, one per image of the input
  std::vector<int64_t> subvolume; // empty, or xmin, ymin, zmin, xmax, ymax, zmax (inclusive)
  std::vector<int64_t> excludedViews;
  // The model's constants (AdvancedParameters).
  double xShrinkFactor = 0.6;
  double zStretchFactor = 2.0;
};

// The numbers of one resolution level, as the pipeline will use them.
struct LevelPlan {
  std::string name;        // the folder name, "4x"
  double voxelSize = 0.0;  // detector pixels
  double sigmaX = 0.0;     // the level's scaled sigma-x
  uint64_t N_r = 0;        // kept columns, slices and views (before the read box is settled)
  uint64_t N_t = 0;
  uint64_t N_theta = 0;
  bool brightField = false;
  VolumeGeometryPlan volume;
};

struct ReconstructionPlan {
  std::vector<LevelPlan> levels;      // coarsest first
  std::vector<std::string> warnings;  // e.g. an input larger than its header needs
};

namespace ReconstructionChecks {

// The largest iteration count: the engine counts passes in 16-bit signed values.
const int64_t kMaxIterations = 32767;

// The resolution numbers of level L of N with final resolution F: the
// interpolate factor 2^(N-1) F (the same at every level), the level factor
// interpolateFactor / 2^L (which names the level's folder) and the voxel size
// 2^(N-L-1) F in detector pixels. The powers are taken in single precision.
struct LevelNumbers {
  double interpolateFactor = 0.0;
  double levelFactor = 0.0;
  double voxelSize = 0.0;
};
LevelNumbers levelNumbers(int64_t numLevels, int64_t finalResolution, int64_t level);

// The final volume files of a run: the output file (MRC), and next to it
// under its base name the VTK and AmiraMesh files.
std::vector<std::string> finalOutputNames(const std::string& outputFile);

// The prior scale of level L: the voxels are 2^(N-L-1) times the finest ones,
// so SigmaX_L = 2^((N-L-1)(1-3/p)) SigmaX with p = diffuseness + 1.
double levelSigmaX(int64_t numLevels, int64_t level, double p, double sigmaX);

// The bytes a level holds at its peak, from the sizes it really uses:
//   6 S (measured, modelled, error and weight sinograms and the two private
//        blocks of an update pass; one more S for bright-field data),
//   + V (the volume) + the projector columns + 3 doubles per view, with
//   S = N_theta N_r N_t 8, V = Nz Nx Ny 8 and the columns Nz Nx lines of
//   N_theta (2 voxelSize + 2) entries of 12 bytes.
double levelMemoryBytes(const LevelPlan& level);

}  // namespace ReconstructionChecks

// True when the run can be made: every refusal is one line of *why (the file
// or option, the value and what is expected) and *plan holds the levels when
// true. Either pointer may be null.
bool checkReconstructionOptions(const ReconstructionOptions& options, ReconstructionPlan* plan,
                                std::string* why);
