#include "engine/LevelPlan.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/Constants.h"
#include "common/TyqFileSystem.h"
#include "engine/SystemMatrix.h"

namespace EngineCore {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

LevelNumbers levelNumbers(int64_t numLevels, int64_t finalResolution, int64_t level) {
  LevelNumbers n;
  const float f = static_cast<float>(finalResolution);
  n.interpolateFactor = static_cast<double>(std::pow(2.0f, static_cast<float>(numLevels - 1)) * f);
  // 2^L is a whole power of two, so it is kept as a float: an int would
  // overflow from L = 31 on.
  n.levelFactor =
      n.interpolateFactor / static_cast<double>(std::pow(2.0f, static_cast<float>(level)));
  n.voxelSize = static_cast<double>(std::pow(2.0f, static_cast<float>(numLevels - level - 1))) *
                static_cast<double>(finalResolution);
  return n;
}

double levelSigmaX(int64_t numLevels, int64_t level, double p, double sigmaX) {
  const double exponent = static_cast<double>(numLevels - level - 1) * (1.0 - 3.0 / p);
  return std::pow(2.0, exponent) * sigmaX;
}

double levelStopThreshold(int64_t level, float stopThreshold) {
  return level < 2 ? static_cast<double>(stopThreshold) : 2.0 * static_cast<double>(stopThreshold);
}

double columnEntries(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                     const std::vector<double>& anglesDegrees) {
  const double deltaXZ = volume.delta_xz;
  const double x0 = -volume.Nx * deltaXZ / 2.0;
  const double z0 = -volume.Nz * deltaXZ / 2.0;
  const double r0 = -static_cast<double>(N_r) * deltaR / 2.0;
  const double lastColumn = static_cast<double>(N_r) - 1.0;
  const int64_t nx = static_cast<int64_t>(volume.Nx);
  const int64_t nz = static_cast<int64_t>(volume.Nz);
  double entries = 0.0;
  for (double angle : anglesDegrees) {
    const double a = angle * kDegreesToRadians;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double support = std::min(deltaXZ * (std::fabs(c) + std::fabs(s)) / 2.0 + deltaR / 2.0,
                                    deltaXZ / std::sqrt(3.0) + deltaR / 2.0);
    for (int64_t z = 0; z < nz; ++z) {
      const double zc = z0 + (static_cast<double>(z) + 0.5) * deltaXZ;
      for (int64_t x = 0; x < nx; ++x) {
        const double w = (x0 + (static_cast<double>(x) + 0.5) * deltaXZ) * c - zc * s;
        // Columns r with |w - (r0 + (r + 0.5) deltaR)| < support.
        const double first = std::max(std::floor((w - support - r0) / deltaR - 0.5) + 1.0, 0.0);
        const double last =
            std::min(std::ceil((w + support - r0) / deltaR - 0.5) - 1.0, lastColumn);
        if (last >= first) entries += last - first + 1.0;
      }
    }
  }
  return entries;
}

double levelMemoryBytes(const LevelPlan& level) {
  const double views = static_cast<double>(level.N_theta);
  const double sinogram = views * static_cast<double>(level.N_r) * level.N_t * 8.0;
  const double lines = level.volume.Nz * level.volume.Nx;
  const double volume = lines * level.volume.Ny * 8.0;
  // Each line is padded to whole cache lines of 64 bytes: 32 on average.
  const double columns = level.columnEntries * 12.0 + lines * 32.0;
  const double program = 12.0e6;
  return (level.brightField ? 7.0 : 6.0) * sinogram + volume + columns + views * 3.0 * 8.0 +
         program;
}

std::string memoryEstimateLine(const LevelPlan& level) {
  const double gigabytes = levelMemoryBytes(level) / 1e9;
  std::ostringstream ss;
  ss << "Total Max Mem needed = " << static_cast<float>(gigabytes) << " Gb";
  return ss.str();
}

std::string numberToString(double value) {
  std::ostringstream ss;
  ss << value;
  return ss.str();
}

std::string levelFolderName(const LevelNumbers& numbers) {
  return numberToString(numbers.levelFactor) + "x";
}

std::vector<std::string> finalOutputNames(const std::string& outputFile) {
  const std::string base =
      FS::joinPath(FS::parentDirectory(outputFile), FS::fileNameWithoutExtension(outputFile));
  return {outputFile, base + ".vtk", base + ".am"};
}

void applySubvolume(TomoInputs& record, const std::vector<uint16_t>& subvolume) {
  if (subvolume.size() < 6) return;
  record.useSubvolume = true;
  record.xStart = subvolume[0];
  record.xEnd = subvolume[3];
  record.yStart = subvolume[1];
  record.yEnd = subvolume[4];
  record.zStart = subvolume[2];
  record.zEnd = subvolume[5];
}

void fillLevelRecord(TomoInputs& record, const TomoInputs& previous, const LevelParameters& run,
                     int32_t level) {
  record.extendObject = run.extendObject;
  // Start values come from what the previous level wrote.
  record.gainsInputFile = previous.gainsOutputFile;
  record.offsetsInputFile = previous.offsetsOutputFile;
  record.varianceInputFile = previous.varianceOutputFile;
  if (level > 0) {
    record.initialReconFile = previous.reconstructedOutputFile;
    record.InterpFlag = 1;
  } else {
    record.initialReconFile = run.initialReconstructionFile;
    record.InterpFlag = run.interpolateInitialRecon ? 1 : 0;
  }
  const LevelNumbers numbers = levelNumbers(run.numResolutions, run.finalResolution, level);
  record.interpolateFactor = numbers.interpolateFactor;
  record.sinoFile = run.inputFile;
  record.tempDir = FS::joinPath(run.outputDirectory, levelFolderName(numbers));

  record.NumOuterIter = static_cast<uint16_t>(run.outerIterations);
  record.NumIter = static_cast<uint16_t>(level == 0 ? run.innerIterations : 1);
  record.p = static_cast<double>(run.diffuseness + 1.0f);
  record.StopThreshold = levelStopThreshold(level, run.stopThreshold);
  record.SigmaX = levelSigmaX(run.numResolutions, level, record.p, static_cast<double>(run.sigmaX));
  record.delta_xy = numbers.voxelSize;
  record.delta_xz = numbers.voxelSize;
  record.LengthZ = run.sampleThickness;
  record.tilts = run.tilts;
  applySubvolume(record, run.subvolume);
  record.excludedViews = run.viewMask;
}

namespace {

// Every name a level folder can hold besides the intermediate volumes.
const char* const kLevelFileNames[] = {
    ReconFiles::FinalGainParametersFile, ReconFiles::FinalOffsetParametersFile,
    ReconFiles::FinalVariancesFile,      ReconFiles::BraggSelectorFile,
    ReconFiles::ReconstructedSinogramFile, ReconFiles::CostFunctionFile,
    ReconFiles::DetectorResponseFile,    ReconFiles::ReconstructedObjectFile,
    ReconFiles::VoxelProfileFile,        ReconFiles::UpsampledObjectFile,
    ReconFiles::FilteredMagMapFile,      ReconFiles::MagnitudeMapFile,
    ReconFiles::CostFunctionCoefficientsFile, ReconFiles::ForwardProjectedObjectFile,
    ReconFiles::ReconstructedVtkFile};

}  // namespace

bool isLevelFileName(const std::string& name) {
  for (const char* fixed : kLevelFileNames)
    if (name == fixed) return true;
  // "<digits>_<digits>_ReconstructedVolume.rec"
  const std::string volume = std::string("_") + ReconFiles::ReconstructedMrcFile;
  if (name.size() <= volume.size() ||
      name.compare(name.size() - volume.size(), volume.size(), volume) != 0)
    return false;
  const std::string numbers = name.substr(0, name.size() - volume.size());
  const size_t underscore = numbers.find('_');
  if (underscore == std::string::npos || underscore == 0 || underscore + 1 == numbers.size())
    return false;
  for (size_t k = 0; k < numbers.size(); ++k)
    if (k != underscore && (numbers[k] < '0' || numbers[k] > '9')) return false;
  return true;
}

size_t longestLevelFileName(int64_t outerIterations, int64_t innerIterations) {
  size_t longest = 0;
  for (const char* fixed : kLevelFileNames) longest = std::max(longest, std::string(fixed).size());
  const size_t volume = std::to_string(std::max<int64_t>(outerIterations - 1, 0)).size() + 1 +
                        std::to_string(std::max<int64_t>(innerIterations - 1, 0)).size() + 1 +
                        std::string(ReconFiles::ReconstructedMrcFile).size();
  return std::max(longest, volume);
}

void nameLevelFiles(TomoInputs& record, bool lastLevel, const std::string& outputFile,
                    std::vector<std::string>& removalList) {
  const std::string& folder = record.tempDir;
  if (lastLevel) {
    const std::vector<std::string> finals = finalOutputNames(outputFile);
    record.mrcOutputFile = finals[0];
    record.vtkOutputFile = finals[1];
    record.avizoOutputFile = finals[2];
  } else {
    record.reconstructedOutputFile = FS::joinPath(folder, ReconFiles::ReconstructedObjectFile);
  }
  record.gainsOutputFile = FS::joinPath(folder, ReconFiles::FinalGainParametersFile);
  removalList.push_back(record.gainsOutputFile);
  record.offsetsOutputFile = FS::joinPath(folder, ReconFiles::FinalOffsetParametersFile);
  removalList.push_back(record.offsetsOutputFile);
  record.varianceOutputFile = FS::joinPath(folder, ReconFiles::FinalVariancesFile);
  removalList.push_back(record.varianceOutputFile);
  record.braggSelectorFile = FS::joinPath(folder, ReconFiles::BraggSelectorFile);
  removalList.push_back(record.braggSelectorFile);
  for (const char* name : {ReconFiles::ReconstructedSinogramFile, ReconFiles::CostFunctionFile,
                           ReconFiles::DetectorResponseFile, ReconFiles::ReconstructedObjectFile,
                           ReconFiles::VoxelProfileFile, ReconFiles::UpsampledObjectFile,
                           ReconFiles::FilteredMagMapFile, ReconFiles::MagnitudeMapFile}) {
    removalList.push_back(FS::joinPath(folder, name));
  }
}

void printInputs(const TomoInputs& in, std::ostream& out, InputsForm form) {
  out << "------------------ TomoInputs Begin ------------------\n";
  out << "NumIter: " << in.NumIter << "\n";
  out << "NumOuterIter: " << in.NumOuterIter << "\n";
  out << "SigmaX: " << in.SigmaX << "\n";
  out << "p: " << in.p << "\n";
  out << "StopThreshold: " << in.StopThreshold << "\n";
  out << "InterpFlag: " << static_cast<unsigned>(in.InterpFlag) << "\n";
  out << "useSubvolume: " << (in.useSubvolume ? 1 : 0) << "\n";
  out << "xStart: " << in.xStart << "\n";
  out << "xEnd: " << in.xEnd << "\n";
  out << "yStart: " << in.yStart << "\n";
  out << "yEnd: " << in.yEnd << "\n";
  out << "zStart: " << in.zStart << "\n";
  out << "zEnd: " << in.zEnd << "\n";
  out << "fileXSize: " << in.fileXSize << "\n";
  out << "fileYSize: " << in.fileYSize << "\n";
  out << "fileZSize: " << in.fileZSize << "\n";
  out << "LengthZ: " << in.LengthZ << "\n";
  out << "delta_xz: " << in.delta_xz << "\n";
  out << "delta_xy: " << in.delta_xy << "\n";
  out << "extendObject: " << (in.extendObject ? 1 : 0) << "\n";
  out << "interpolateFactor: " << in.interpolateFactor << "\n";
  out << "defaultInitialRecon: " << in.defaultInitialRecon << "\n";
  if (form == InputsForm::HAADF) {
    out << "targetGain: " << in.targetGain << "\n";
    out << "useDefaultOffset: " << (in.useDefaultOffset ? 1 : 0) << "\n";
    out << "defaultOffset: " << in.defaultOffset << "\n";
    out << "defaultVariance: " << in.defaultVariance << "\n";
  }
  out << "sinoFile: " << in.sinoFile << "\n";
  out << "initialReconFile: " << in.initialReconFile << "\n";
  out << "gainsInputFile: " << in.gainsInputFile << "\n";
  out << "offsetsInputFile: " << in.offsetsInputFile << "\n";
  out << "varianceInputFile: " << in.varianceInputFile << "\n";
  out << "tempDir: " << in.tempDir << "\n";
  out << "reconstructedOutputFile: " << in.reconstructedOutputFile << "\n";
  out << "gainsOutputFile: " << in.gainsOutputFile << "\n";
  out << "offsetsOutputFile: " << in.offsetsOutputFile << "\n";
  out << "varianceOutputFile: " << in.varianceOutputFile << "\n";
  out << "------------------ TomoInputs End ------------------\n";
}

}  // namespace EngineCore
