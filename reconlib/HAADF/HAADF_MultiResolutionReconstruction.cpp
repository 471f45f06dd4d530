#include "HAADF/HAADF_MultiResolutionReconstruction.h"

#include <cmath>
#include <sstream>

#include "HAADF/HAADF_ForwardModel.h"
#include "HAADF/ReconstructionChecks.h"
#include "common/Constants.h"
#include "common/RunFolder.h"
#include "common/TyqFileSystem.h"

namespace {
typedef TYQ_FILESYSTEM_BASE_CLASS FS;

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder + FS::nativeSeparator() + name;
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

// The estimate comes from the sizes the level really uses (its sinogram,
// its volume and its projector columns), see levelMemoryBytes.
void HAADF_MultiResolutionReconstruction::printMemoryEstimate(const LevelPlan& level) {
  const double gigabytes = ReconstructionChecks::levelMemoryBytes(level) / 1e9;
  std::ostringstream ss;
  ss << "Total Max Mem needed = " << static_cast<float>(gigabytes) << " Gb";
  tyqPrintLine(ss.str());
}

ReconstructionOptions HAADF_MultiResolutionReconstruction::reconstructionOptions() const {
  ReconstructionOptions o;
  o.inputFile = m_InputFile;
  o.outputFile = m_OutputFile;
  o.brightFieldFile = m_BrightFieldFile;
  o.initialReconFile = m_InitialReconstructionFile;
  o.numResolutions = m_NumResolutions;
  o.finalResolution = m_FinalResolution;
  o.outerIterations = m_OuterIterations;
  o.innerIterations = m_InnerIterations;
  o.thickness = m_SampleThickness;
  o.targetGain = m_TargetGain;
  o.sigmaX = m_SigmaX;
  o.diffuseness = m_Diffuseness;
  o.stopThreshold = m_StopThreshold;
  o.defaultOffset = m_DefaultOffset;
  o.defaultVariance = m_DefaultVariance;
  o.defaultInitialRecon = m_DefaultInitialRecon;
  o.extendObject = m_ExtendObject;
  o.pixelSize = m_PixelSize;
  o.tilts = m_Tilts;
  o.subvolume.assign(m_Subvolume.begin(), m_Subvolume.end());
  o.excludedViews.assign(m_ViewMask.begin(), m_ViewMask.end());
  AdvancedParameters::Pointer params = m_AdvancedParameters;
  if (!params) {
    params.reset(new AdvancedParameters);
    initializeAdvancedParameters(params);
  }
  o.xShrinkFactor = params->xShrinkFactor;
  o.zStretchFactor = params->zStretchFactor;
  return o;
}

bool HAADF_MultiResolutionReconstruction::checkInputs(ReconstructionPlan* plan,
                                                      std::string* why) const {
  return checkReconstructionOptions(reconstructionOptions(), plan, why);
}

std::string HAADF_MultiResolutionReconstruction::levelFolderProblem() {
  // A level folder that is a link would send the run's files, and their
  // removal, into a folder elsewhere.
  for (int32_t level = 0; level < m_NumResolutions; ++level) {
    const ReconstructionChecks::LevelNumbers numbers =
        ReconstructionChecks::levelNumbers(m_NumResolutions, m_FinalResolution, level);
    const std::string linkProblem = levelFolderLinkProblem(
        joinPath(m_OutputDirectory, numberToString(numbers.levelFactor) + "x"));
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

  // Everything that can be seen from the inputs is refused before any folder
  // or file is made.
  ReconstructionPlan plan;
  std::string why;
  if (!checkInputs(&plan, &why)) {
    pipelineErrorMessage(why);
    setErrorCondition(-1);
    return;
  }
  for (const std::string& warning : plan.warnings) pipelineWarningMessage(warning);
  why = levelFolderProblem();
  if (!why.empty()) {
    pipelineErrorMessage(why);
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

    // The coarsest voxel size in detector pixels, 2^(N-1) * F, is the same
    // for every level; level L works at interpolateFactor / 2^L.
    const ReconstructionChecks::LevelNumbers numbers =
        ReconstructionChecks::levelNumbers(numLevels, m_FinalResolution, level);
    inputs->interpolateFactor = numbers.interpolateFactor;
    inputs->sinoFile = m_InputFile;

    const std::string levelName = numberToString(numbers.levelFactor) + "x";
    inputs->tempDir = joinPath(m_OutputDirectory, levelName);
    std::string folderProblem = level == 0 ? lockOutputFolder(lock, inputs->tempDir) : "";
    if (folderProblem.empty()) folderProblem = folders.prepare(inputs->tempDir);
    if (!folderProblem.empty()) {
      pipelineErrorMessage(folderProblem);
      setErrorCondition(-1);
      return;
    }

    if (lastLevel) {
      const std::vector<std::string> finals =
          ReconstructionChecks::finalOutputNames(m_OutputFile);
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
    inputs->SigmaX = ReconstructionChecks::levelSigmaX(numLevels, level, inputs->p,
                                                       static_cast<double>(m_SigmaX));
    {
      std::ostringstream ss;
      ss << "SigmaX=" << inputs->SigmaX;
      pipelineMessage(ss.str());
    }

    if (level == 0) {
      inputs->defaultInitialRecon = m_DefaultInitialRecon;
      inputs->defaultVariance = m_DefaultVariance;
    }

    inputs->delta_xy = numbers.voxelSize;
    inputs->delta_xz = numbers.voxelSize;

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

    printMemoryEstimate(plan.levels[static_cast<size_t>(level)]);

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
