#include "HAADF/HAADF_MultiResolutionReconstruction.h"

#include <cmath>
#include <sstream>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/Constants.h"
#include "common/RunFolder.h"
#include "common/TyqFileSystem.h"

namespace {
typedef TYQ_FILESYSTEM_BASE_CLASS FS;

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder + FS::nativeSeparator() + name;
}

// The coarsest voxel size in detector pixels, 2^(N-1) * F, the same for
// every level; level L works at interpolateFactor / 2^L.
double interpolateFactorOf(int32_t numLevels, int32_t finalResolution) {
  return static_cast<double>(std::pow(2.0f, static_cast<float>(numLevels - 1)) *
                             static_cast<float>(finalResolution));
}

// 2^L is a whole power of two, so it is kept as a float: an int would
// overflow from L = 31 on.
double levelFactorOf(double interpolateFactor, int32_t level) {
  return interpolateFactor / static_cast<double>(std::pow(2.0f, static_cast<float>(level)));
}

// The final volume as MRC (the output file), VTK and AmiraMesh.
std::vector<std::string> finalOutputNames(const std::string& outputFile) {
  const std::string base =
      joinPath(FS::parentDirectory(outputFile), FS::fileNameWithoutExtension(outputFile));
  return {outputFile, base + ".vtk", base + ".am"};
}
}  // namespace

HAADF_MultiResolutionReconstruction::~HAADF_MultiResolutionReconstruction() = default;

void HAADF_MultiResolutionReconstruction::setCancel(bool value) {
  m_Cancel.store(value);
  std::lock_guard<std::mutex> lock(m_EngineGuard);
  if (m_CurrentEngine) m_CurrentEngine->setCancel(value);
}

void HAADF_MultiResolutionReconstruction::setCurrentEngine(
    HAADF_ReconstructionEngine::Pointer engine) {
  std::lock_guard<std::mutex> lock(m_EngineGuard);
  m_CurrentEngine = engine;
  // A cancel that arrived after the level's own cancel test but before this
  // engine became reachable must still stop it.
  if (m_CurrentEngine && m_Cancel.load()) m_CurrentEngine->setCancel(true);
}

HAADF_ReconstructionEngine::Pointer HAADF_MultiResolutionReconstruction::getCurrentEngine() {
  std::lock_guard<std::mutex> lock(m_EngineGuard);
  return m_CurrentEngine;
}

std::string HAADF_MultiResolutionReconstruction::numberToString(double value) {
  std::ostringstream ss;
  ss << value;
  return ss.str();
}

void HAADF_MultiResolutionReconstruction::printInputs(TomoInputs::Pointer inputs,
                                                      std::ostream& out) {
  const TomoInputs& in = *inputs;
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
  out << "targetGain: " << in.targetGain << "\n";
  out << "useDefaultOffset: " << (in.useDefaultOffset ? 1 : 0) << "\n";
  out << "defaultOffset: " << in.defaultOffset << "\n";
  out << "defaultVariance: " << in.defaultVariance << "\n";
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

// The peak memory of a level, in bytes, all in single precision:
//   S = Y*X*Z*8 (one sinogram-sized block), A = yr*xr*zr*8 (the volume),
//   B = k*12*Z*(zr*xr) (the projector columns), C = Z*8*3 (per-view arrays),
//   total = 2S + A + S + S + B + C,
// with xr = X/F (times 4 when the object is extended), yr = Y/F,
// zr = (T/F)*s and k = F, or 3F when the object is not extended.
void HAADF_MultiResolutionReconstruction::printMemoryEstimate(TomoInputs::Pointer inputs) {
  float x = 1.0f;
  float y = 1.0f;
  float z = 1.0f;
  if (inputs->useSubvolume) {
    x = static_cast<float>(inputs->xEnd) - static_cast<float>(inputs->xStart) + 1.0f;
    y = static_cast<float>(inputs->yEnd) - static_cast<float>(inputs->yStart) + 1.0f;
    z = static_cast<float>(inputs->zEnd) - static_cast<float>(inputs->zStart) + 1.0f;
  }
  const bool extend = inputs->extendObject;
  const float f = static_cast<float>(m_FinalResolution);
  const float t = m_SampleThickness;
  AdvancedParameters::Pointer defaults(new AdvancedParameters);
  initializeAdvancedParameters(defaults);
  const float s = static_cast<float>(defaults->zStretchFactor);

  float xr = x / f;
  if (extend) xr *= 4.0f;
  const float yr = y / f;
  const float zr = (t / f) * s;
  const float sinoBytes = y * x * z * 8.0f;
  const float volumeBytes = yr * xr * zr * 8.0f;
  const float k = extend ? f : static_cast<float>(3 * m_FinalResolution);
  const float columnBytes = k * 12.0f * z * (zr * xr);
  const float viewBytes = z * 8.0f * 3.0f;
  float total = 2.0f * sinoBytes;
  total += volumeBytes;
  total += sinoBytes;
  total += sinoBytes;
  total += columnBytes;
  total += viewBytes;
  const float gigabytes = static_cast<float>(static_cast<double>(total) / 1e9);

  std::ostringstream ss;
  ss << "Total Max Mem needed = " << gigabytes << " Gb";
  tyqPrintLine(ss.str());
}

std::string HAADF_MultiResolutionReconstruction::unsafeRunProblem() {
  // An input that is one of the final files would be replaced by the result.
  const std::vector<std::string> finals = finalOutputNames(m_OutputFile);
  const std::pair<const char*, std::string> inputs[] = {
      {"input series", m_InputFile},
      {"bright-field series", m_BrightFieldFile},
      {"initial volume", m_InitialReconstructionFile}};
  for (const auto& input : inputs) {
    for (const std::string& output : finals) {
      if (sameFile(input.second, output)) {
        return std::string("The ") + input.first + " '" + input.second +
               "' is the same file as the output '" + output +
               "': the run would overwrite it. Choose another output file.";
      }
    }
  }
  // A level folder that is a link would send the run's files, and their
  // removal, into a folder elsewhere.
  const double interpolateFactor = interpolateFactorOf(m_NumResolutions, m_FinalResolution);
  for (int32_t level = 0; level < m_NumResolutions; ++level) {
    const std::string folder = joinPath(
        m_OutputDirectory, numberToString(levelFactorOf(interpolateFactor, level)) + "x");
    const std::string linkProblem = levelFolderLinkProblem(folder);
    if (!linkProblem.empty()) return linkProblem;
  }
  return std::string();
}

std::string HAADF_MultiResolutionReconstruction::lockOutputFolder(RunFolderLock& lock,
                                                                  const std::string& firstLevel) {
  if (!FS::isDirectory(m_OutputDirectory)) FS::makeDirectory(m_OutputDirectory, true);
  if (!FS::isDirectory(m_OutputDirectory)) return "Could not create path: " + firstLevel + "\n";
  return lock.acquire(m_OutputDirectory);
}

void HAADF_MultiResolutionReconstruction::execute() {
  const int32_t numLevels = m_NumResolutions;
  pipelineMessage(std::string("MultiResolutionSOC::execute"));
  {
    std::ostringstream ss;
    ss << "-- There are " << numLevels << " resolutions to reconstruct.";
    pipelineMessage(ss.str());
  }

  const std::string problem = unsafeRunProblem();
  if (!problem.empty()) {
    pipelineErrorMessage(problem);
    setErrorCondition(-1);
    return;
  }
  // Taken before the first level folder is made and held until the run
  // ends: two runs into one output folder would share the level folders.
  RunFolderLock lock;
  RunFolders folders;

  TomoInputs::Pointer previous(new TomoInputs);
  initializeTomoInputs(previous);
  TomoInputs::Pointer bfInputs(new TomoInputs);
  initializeTomoInputs(bfInputs);
  std::vector<std::string> removalList;

  const double interpolateFactor = interpolateFactorOf(numLevels, m_FinalResolution);

  for (int32_t level = 0; level < numLevels; ++level) {
    if (getCancel()) {
      setErrorCondition(-999);
      return;
    }
    const bool lastLevel = (level == numLevels - 1);

    TomoInputs::Pointer inputs(new TomoInputs);
    initializeTomoInputs(inputs);
    bfInputs->sinoFile = m_BrightFieldFile;

    inputs->extendObject = m_ExtendObject;
    {
      std::ostringstream ss;
      ss << "Extend Object Flag" << (inputs->extendObject ? 1 : 0) << "\n";
      pipelineMessage(ss.str());
    }

    // Start values come from what the previous level wrote.
    inputs->gainsInputFile = previous->gainsOutputFile;
    inputs->offsetsInputFile = previous->offsetsOutputFile;
    inputs->varianceInputFile = previous->varianceOutputFile;
    if (level > 0) {
      inputs->initialReconFile = previous->reconstructedOutputFile;
      inputs->InterpFlag = 1;
    } else {
      inputs->initialReconFile = m_InitialReconstructionFile;
      inputs->InterpFlag = m_InterpolateInitialRecon ? 1 : 0;
    }

    inputs->interpolateFactor = interpolateFactor;
    inputs->sinoFile = m_InputFile;

    const std::string levelName = numberToString(levelFactorOf(interpolateFactor, level)) + "x";
    inputs->tempDir = joinPath(m_OutputDirectory, levelName);
    std::string folderProblem = level == 0 ? lockOutputFolder(lock, inputs->tempDir) : "";
    if (folderProblem.empty()) folderProblem = folders.prepare(inputs->tempDir);
    if (!folderProblem.empty()) {
      pipelineErrorMessage(folderProblem);
      setErrorCondition(-1);
      return;
    }

    if (lastLevel) {
      const std::vector<std::string> finals = finalOutputNames(m_OutputFile);
      inputs->mrcOutputFile = finals[0];
      inputs->vtkOutputFile = finals[1];
      inputs->avizoOutputFile = finals[2];
    } else {
      inputs->reconstructedOutputFile =
          joinPath(inputs->tempDir, ReconFiles::ReconstructedObjectFile);
    }

    inputs->gainsOutputFile = joinPath(inputs->tempDir, ReconFiles::FinalGainParametersFile);
    removalList.push_back(inputs->gainsOutputFile);
    inputs->offsetsOutputFile = joinPath(inputs->tempDir, ReconFiles::FinalOffsetParametersFile);
    removalList.push_back(inputs->offsetsOutputFile);
    inputs->varianceOutputFile = joinPath(inputs->tempDir, ReconFiles::FinalVariancesFile);
    removalList.push_back(inputs->varianceOutputFile);
    inputs->braggSelectorFile = joinPath(inputs->tempDir, ReconFiles::BraggSelectorFile);
    removalList.push_back(inputs->braggSelectorFile);

    for (const char* name : {ReconFiles::ReconstructedSinogramFile, ReconFiles::CostFunctionFile,
                             ReconFiles::DetectorResponseFile, ReconFiles::ReconstructedObjectFile,
                             ReconFiles::VoxelProfileFile, ReconFiles::UpsampledObjectFile,
                             ReconFiles::FilteredMagMapFile, ReconFiles::MagnitudeMapFile}) {
      removalList.push_back(joinPath(inputs->tempDir, name));
    }

    inputs->NumOuterIter = static_cast<uint16_t>(m_OuterIterations);
    inputs->NumIter = static_cast<uint16_t>(level == 0 ? m_InnerIterations : 1);

    inputs->p = static_cast<double>(m_Diffuseness + 1.0f);
    inputs->StopThreshold = (level < 2) ? static_cast<double>(m_StopThreshold)
                                        : 2.0 * static_cast<double>(m_StopThreshold);

    // The prior scale grows with the voxel size: at level L the voxels are
    // 2^(N-L-1) times the finest ones, so
    //   SigmaX_L = 2^((N-L-1)(1-3/p)) * SigmaX.
    const double exponent = static_cast<double>(numLevels - level - 1) * (1.0 - 3.0 / inputs->p);
    inputs->SigmaX = std::pow(2.0, exponent) * static_cast<double>(m_SigmaX);
    {
      std::ostringstream ss;
      ss << "SigmaX=" << inputs->SigmaX;
      pipelineMessage(ss.str());
    }

    if (level == 0) {
      inputs->defaultInitialRecon = m_DefaultInitialRecon;
      inputs->defaultVariance = m_DefaultVariance;
    }

    const double voxelSize =
        static_cast<double>(std::pow(2.0f, static_cast<float>(numLevels - level - 1))) *
        static_cast<double>(m_FinalResolution);
    inputs->delta_xy = voxelSize;
    inputs->delta_xz = voxelSize;

    if (level == 0) {
      inputs->defaultOffset = m_DefaultOffset;
      inputs->useDefaultOffset = m_UseDefaultOffset;
    }

    inputs->LengthZ = m_SampleThickness;
    inputs->targetGain = m_TargetGain;
    inputs->tilts = m_Tilts;
    // The bright-field series is a co-series of the same tilts: its
    // initialiser needs one angle per image just as the HAADF one does.
    bfInputs->tilts = m_Tilts;

    if (!m_Subvolume.empty()) {
      for (TomoInputs* record : {inputs.get(), bfInputs.get()}) {
        record->useSubvolume = true;
        record->xStart = m_Subvolume[0];
        record->xEnd = m_Subvolume[3];
        record->yStart = m_Subvolume[1];
        record->yEnd = m_Subvolume[4];
        record->zStart = m_Subvolume[2];
        record->zEnd = m_Subvolume[5];
      }
    }

    bfInputs->interpolateFactor = inputs->interpolateFactor;
    inputs->excludedViews = m_ViewMask;
    bfInputs->excludedViews = m_ViewMask;

    Sinogram::Pointer sinogram(new Sinogram);
    initializeSinogram(sinogram);
    Sinogram::Pointer bfSinogram(new Sinogram);
    initializeSinogram(bfSinogram);
    Geometry::Pointer geometry(new Geometry);
    initializeGeometry(geometry);

    HAADF_ForwardModel::Pointer model = HAADF_ForwardModel::create();
    model->setAdvancedParameters(m_AdvancedParameters);
    model->setTomoInputs(inputs);
    model->setSinogram(sinogram);
    model->setGeometry(geometry);
    model->addObserver(this);
    resetNuisanceParameters(model);

    sinogram->delta_r = m_PixelSize;
    sinogram->delta_t = m_PixelSize;

    printMemoryEstimate(inputs);

    HAADF_ReconstructionEngine::Pointer engine = HAADF_ReconstructionEngine::create();
    engine->setTomoInputs(inputs);
    engine->setSinogram(sinogram);
    engine->setGeometry(geometry);
    engine->setAdvancedParameters(m_AdvancedParameters);
    engine->setForwardModel(model);
    engine->setVerbose(false);
    engine->setVeryVerbose(false);
    engine->setBFTomoInputs(bfInputs);
    engine->setBFSinogram(bfSinogram);
    engine->addObserver(this);
    engine->setMessagePrefix(levelName + ": ");
    setCurrentEngine(engine);

    {
      std::ostringstream ss;
      ss << "Sinogram Inputs -----------------------------------------\n";
      printInputs(inputs, ss);
      pipelineMessage(ss.str());
    }
    {
      std::ostringstream ss;
      ss << "Bright Field Inputs -----------------------------------------\n";
      printInputs(bfInputs, ss);
      pipelineMessage(ss.str());
    }

    engine->execute();

    // A level that failed or was cancelled leaves nothing the next level could
    // start from: the run stops with the engine's condition and keeps every
    // temporary file for inspection.
    const int levelError = engine->getErrorCondition();
    if (levelError < 0) {
      if (levelError != -999) {
        std::ostringstream ss;
        ss << "The reconstruction at resolution " << levelName << " (level " << (level + 1)
           << " of " << numLevels << ") failed with error condition " << levelError
           << ". The run stops here and the temporary files are kept.";
        pipelineErrorMessage(ss.str());
      }
      setErrorCondition(levelError);
      return;
    }

    previous = inputs;
    removalList.insert(removalList.end(), inputs->tempFiles.begin(), inputs->tempFiles.end());
    removalList.push_back(inputs->tempDir);
  }

  if (m_DeleteTempFiles) folders.removeListed(removalList);

  pipelineProgressMessage(std::string("MultiResolution SOC Complete"), 100);
  setErrorCondition(0);
}
