#include "HAADF/HAADF_MultiResolutionReconstruction.h"

#include <cmath>
#include <sstream>

#include "HAADF/HAADF_ForwardModel.h"
#include "HAADF/ReconstructionChecks.h"
#include "common/Constants.h"
#include "common/RunFolder.h"
#include "common/TyqFileSystem.h"
#include "engine/LevelPlan.h"

namespace {
typedef TYQ_FILESYSTEM_BASE_CLASS FS;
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
  return EngineCore::numberToString(value);
}

void HAADF_MultiResolutionReconstruction::printInputs(TomoInputs::Pointer inputs,
                                                      std::ostream& out) {
  EngineCore::printInputs(*inputs, out, EngineCore::InputsForm::HAADF);
}

// The estimate comes from the sizes the level really uses (its sinogram,
// its volume and its projector columns), see levelMemoryBytes.
void HAADF_MultiResolutionReconstruction::printMemoryEstimate(const LevelPlan& level) {
  tyqPrintLine(EngineCore::memoryEstimateLine(level));
}

EngineCore::LevelParameters HAADF_MultiResolutionReconstruction::levelParameters() const {
  EngineCore::LevelParameters run;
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
        FS::joinPath(m_OutputDirectory, EngineCore::levelFolderName(numbers)));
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
  const EngineCore::LevelParameters run = levelParameters();

  for (int32_t level = 0; level < numLevels; ++level) {
    if (getCancel()) {
      setErrorCondition(-999);
      return;
    }
    const bool lastLevel = (level == numLevels - 1);

    TomoInputs::Pointer inputs(new TomoInputs);
    initializeTomoInputs(inputs);
    bfInputs->sinoFile = m_BrightFieldFile;
    EngineCore::fillLevelRecord(*inputs, *previous, run, level);
    {
      std::ostringstream ss;
      ss << "Extend Object Flag" << (inputs->extendObject ? 1 : 0) << "\n";
      pipelineMessage(ss.str());
    }

    const ReconstructionChecks::LevelNumbers numbers =
        ReconstructionChecks::levelNumbers(numLevels, m_FinalResolution, level);
    const std::string levelName = EngineCore::levelFolderName(numbers);
    std::string folderProblem = level == 0 ? lockOutputFolder(lock, inputs->tempDir) : "";
    if (folderProblem.empty()) folderProblem = folders.prepare(inputs->tempDir);
    if (!folderProblem.empty()) {
      pipelineErrorMessage(folderProblem);
      setErrorCondition(-1);
      return;
    }
    EngineCore::nameLevelFiles(*inputs, lastLevel, m_OutputFile, removalList);
    {
      std::ostringstream ss;
      ss << "SigmaX=" << inputs->SigmaX;
      pipelineMessage(ss.str());
    }

    if (level == 0) {
      inputs->defaultInitialRecon = m_DefaultInitialRecon;
      inputs->defaultVariance = m_DefaultVariance;
      inputs->defaultOffset = m_DefaultOffset;
      inputs->useDefaultOffset = m_UseDefaultOffset;
    }
    inputs->targetGain = m_TargetGain;

    // The bright-field series is a co-series of the same tilts: its
    // initialiser needs one angle per image just as the HAADF one does.
    bfInputs->tilts = m_Tilts;
    EngineCore::applySubvolume(*bfInputs, m_Subvolume);
    bfInputs->interpolateFactor = inputs->interpolateFactor;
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
