#pragma once

// The level plan of a multi-resolution reconstruction, shared by the HAADF
// and the bright-field pipelines: the numbers of every resolution level
// (factors, voxel size, prior scale, stop threshold), the level's folder and
// file names with the list of what the clean-up may remove, the record of a
// level filled from the run's parameters, the text form of a record, and the
// memory estimate.
//
// Data flow of one level in a pipeline: fillLevelRecord (from the run's
// parameters and the previous level's record), the level folder made,
// nameLevelFiles, the level's Sinogram and Geometry, the forward model and
// the engine given the record, the engine run; the record becomes the
// previous one, and its temporary files and folder join the removal list.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/TomoRecords.h"
#include "io/InitialReconstructionInitializer.h"

// The numbers of one resolution level, as the pipeline will use them.
struct LevelPlan {
  std::string name;        // the folder name, "4x"
  double voxelSize = 0.0;  // detector pixels
  double sigmaX = 0.0;     // the level's scaled sigma-x
  uint64_t N_r = 0;        // kept columns, slices and views (before the read box is settled)
  uint64_t N_t = 0;
  uint64_t N_theta = 0;
  bool brightField = false;        // one more sinogram: the bright-field counts
  bool brightFieldEngine = false;  // the level runs the bright-field engine
  VolumeGeometryPlan volume;
  double columnEntries = 0.0;  // entries of the projector columns (EngineCore::columnEntries)
  // The voxel lines that reach the detector in some view (whose columns are
  // padded to a cache line): below 0 when not known, which counts every line.
  double linesWithEntries = -1.0;
};

struct ReconstructionPlan {
  std::vector<LevelPlan> levels;      // coarsest first
  std::vector<std::string> warnings;  // e.g. an input larger than its header needs
  std::vector<std::string> notes;     // e.g. the sub-volume widened about the centre
};

namespace EngineCore {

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

// The prior scale of level L: the voxels are 2^(N-L-1) times the finest ones,
// so SigmaX_L = 2^((N-L-1)(1-3/p)) SigmaX with p = diffuseness + 1.
double levelSigmaX(int64_t numLevels, int64_t level, double p, double sigmaX);

// The stop threshold of level L: the run's at levels 0 and 1, twice it from
// level 2 on (not compounded).
double levelStopThreshold(int64_t level, float stopThreshold);

// The number of entries of a level's projector columns: for every voxel
// line (its centre xc, zc on the volume's grid about the origin) and view
// angle a, the detector columns whose centre lies within the support of the
// voxel's response, delta_xz (|cos a| + |sin a|) / 2 + delta_r / 2 (at most
// the response table's delta_xz / sqrt(3) + delta_r / 2), of the projection
// xc cos a - zc sin a, counted inside the detector. deltaR is the pixel
// size, angles in degrees.
//
// The count visits, in parallel over the z rows, the voxel lines of every
// view whose projection may reach the detector (the others have none).
double columnEntries(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                     const std::vector<double>& anglesDegrees);

// The voxel lines that reach the detector in some view (those whose
// column has entries, as columnEntries visits them), from one run of lines
// per z row and view: in a time of the order of views x Nz, in parallel over
// the rows.
double linesReachingTheDetector(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                                const std::vector<double>& anglesDegrees);

// How many times columnEntries has counted since the program started (the
// tests show with it that a decision was taken from the bounds alone).
uint64_t columnEntriesCounts();

// Bounds on columnEntries from the geometry alone, in a time of the order of
// views x (Nx + Nz), in parallel over the views (no voxel line's columns are
// walked): lower <= columnEntries <= upper. Per view, the inner lines of a
// z row (whose response lies wholly on the detector) reach m or m + 1
// columns, m + 1 where the fractional position of their projection falls in
// an arc of the circle; from line to line the projection steps by a fixed
// amount, so over q lines (q from the rational approximations p/q of that
// step, along x or along z, whichever bounds closer) about q times the
// arc's length of them fall in it. A line at an edge of the detector reaches
// at most (at least) as many columns as its response reaches there. Tight to
// a few percent except for views whose step is nearly a fraction of small
// denominator (0 degrees at voxels of one pixel, where the count turns on
// the rounding of whole numbers) and for detectors narrower than a voxel's
// response.
struct EntryBounds {
  double lower = 0.0;
  double upper = 0.0;
  double linesReached = 0.0;  // voxel line x view pairs the count visits
};
EntryBounds columnEntryBounds(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                              const std::vector<double>& anglesDegrees);

// What counting the entries one by one costs, in voxel line x view steps.
struct EntryCountCosts {
  // Counts this small are made whatever the bounds say: the printed
  // estimate then holds the count (a tenth of a second on one thread).
  double quick = 2.0e7;
  // A count beyond this is announced before it starts (about a second on
  // the scheduler's threads).
  double announced = 0.0;  // 0: kLineViewsPerSecond x the thread count
};
const double kLineViewsPerSecond = 1.0e8;  // one thread of columnEntries

// The projector entries of a level (level.columnEntries) settled against a
// memory limit in bytes (0: no limit): counted exactly when the count is
// quick or when the limit lies between what the bounds give, else the
// bound that decides (the upper one for a level that fits, the lower one
// for a level that does not). True when the level fits; *neededBytes is
// levelMemoryBytes of the settled level. announce (may be empty) is given
// the line printed before a long count. level.linesWithEntries is set too
// (linesReachingTheDetector).
bool settleLevelMemory(LevelPlan& level, double deltaR, const std::vector<double>& anglesDegrees,
                       double limitBytes, double* neededBytes,
                       const std::function<void(const std::string&)>& announce,
                       const EntryCountCosts& costs = EntryCountCosts());

// The bytes a level holds at its peak, from the sizes it really allocates:
//   6 S (measured, modelled, error and weight sinograms and the two private
//        blocks of an update pass; one more S for bright-field data; the
//        bright-field engine's selector and its private blocks, 3 S / 8),
//   + V (the volume) + the projector columns (12 bytes an entry, each line
//   with entries on its own cache line) + what every voxel line holds besides its
//   entries (voxelLineBytes) + 3 doubles per view + 12 MB for the program
//   itself and its threads, with S = N_theta N_r N_t 8 and V = Nz Nx Ny 8.
// threads: the update passes' tasks (0: the scheduler's thread count).
double levelMemoryBytes(const LevelPlan& level, int threads = 0);

// The bytes a voxel line holds besides its projector entries, in a pass of
// `tasks` tasks (one per share of slices): every line, and one that reaches
// the detector in some view once more.
struct VoxelLineBytes {
  double everyLine = 0.0;
  double withEntries = 0.0;
};
VoxelLineBytes voxelLineBytes(bool brightFieldEngine, double tasks);

// "Total Max Mem needed = <gigabytes> Gb".
std::string memoryEstimateLine(const LevelPlan& level);

// A number in the default format of an output stream (six significant
// digits): 4, 2, 1, 0.5, 1.5.
std::string numberToString(double value);

// The folder name of a level: its level factor followed by "x" ("4x").
std::string levelFolderName(const LevelNumbers& numbers);

// The final volume as MRC (the output file itself), VTK and AmiraMesh, the
// latter two next to it under the same base name.
std::vector<std::string> finalOutputNames(const std::string& outputFile);

// What the two pipelines set alike in the record of every level.
struct LevelParameters {
  std::string inputFile;
  std::string outputDirectory;
  std::string initialReconstructionFile;  // of level 0
  bool interpolateInitialRecon = false;   // of level 0
  int32_t numResolutions = 1;
  int32_t finalResolution = 1;
  int32_t outerIterations = 1;
  int32_t innerIterations = 1;  // of level 0; later levels run one
  float sampleThickness = 0.0f;
  float stopThreshold = 0.0f;
  float sigmaX = 0.0f;  // of the finest level
  float diffuseness = 0.0f;
  bool extendObject = true;
  std::vector<float> tilts;
  std::vector<uint16_t> subvolume;  // empty, or xmin, ymin, zmin, xmax, ymax, zmax
  std::vector<uint8_t> viewMask;
};

// The record of level L: the nuisance inputs are the previous level's
// outputs; the initial volume is the run's at level 0 and the previous
// level's volume (interpolated) after; the level's numbers, iterations,
// prior shape and scale, thickness, tilts, sub-volume and excluded views;
// tempDir is the level's folder below the output directory.
void fillLevelRecord(TomoInputs& record, const TomoInputs& previous, const LevelParameters& run,
                     int32_t level);

// The sub-volume bounds of the run into a record (nothing when empty).
void applySubvolume(TomoInputs& record, const std::vector<uint16_t>& subvolume);

// The output names of a level in its folder (the final volume names at the
// last level, the level's volume before) and the removal list: the four
// nuisance and selector outputs, then the level's other temporary files, in
// that order, whether or not the level writes them.
void nameLevelFiles(TomoInputs& record, bool lastLevel, const std::string& outputFile,
                    std::vector<std::string>& removalList);

// True for a name the run writes in a level folder: the names nameLevelFiles
// lists and the intermediate volumes "<outer>_<inner>_ReconstructedVolume.rec".
bool isLevelFileName(const std::string& name);

// The longest name a level folder's files take with outer and inner
// iteration counts (the intermediate volumes carry both numbers).
size_t longestLevelFileName(int64_t outerIterations, int64_t innerIterations);

// Which text form of a record printInputs writes: the HAADF one, or the
// bright-field one without "targetGain", "useDefaultOffset", "defaultOffset"
// and "defaultVariance" (the bright-field model holds those).
enum class InputsForm { HAADF, BrightField };

// The text form of a record, one "label: value" line per field between the
// begin and end lines.
void printInputs(const TomoInputs& record, std::ostream& out, InputsForm form);

}  // namespace EngineCore
