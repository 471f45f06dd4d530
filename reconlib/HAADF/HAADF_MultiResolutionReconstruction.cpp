#include "HAADF/HAADF_MultiResolutionReconstruction.h"

#include <cmath>
#include <sstream>

#include "HAADF/HAADF_ForwardModel.h"
#include "HAADF/ReconstructionChecks.h"
#include "common/Constants.h"
#include "engine/LevelPlan.h"

HAADF_MultiResolutionReconstruction::~HAADF_MultiResolutionReconstruction() = default;

void HAADF_MultiResolutionReconstruction::setCancel(bool value) {
  m_Cancel.store(value);
  m_CurrentEngine.setCancel(value);
}

HAADF_ReconstructionEngine::Pointer HAADF_MultiResolutionReconstruction::getCurrentEngine() {
  return m_CurrentEngine.get();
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

ReconstructionOptions HAADF_MultiResolutionReconstruction::reconstructionOptions() const {
  return pipelineOptions(*this);
}

bool HAADF_MultiResolutionReconstruction::checkInputs(ReconstructionPlan* plan,
                                                      std::string* why) const {
  return checkReconstructionOptions(reconstructionOptions(), plan, why);
}

void HAADF_MultiResolutionReconstruction::execute() {
  const int32_t numLevels = m_NumResolutions;
  // Everything that can be seen from the inputs is refused before any folder
  // or file is made.
  ReconstructionPlan plan;
  EngineCore::LevelFolders folders;
  if (!EngineCore::openRun(*this, plan, folders)) return;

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
    TomoInputs::Pointer inputs(new TomoInputs);
    initializeTomoInputs(inputs);
    bfInputs->sinoFile = m_BrightFieldFile;
    std::string levelName;
    if (!EngineCore::openLevel(*this, folders, run, level, *inputs, *previous, removalList,
                               &levelName))
      return;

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
    m_CurrentEngine.set(engine, m_Cancel.load());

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

    if (!EngineCore::closeLevel(*this, engine->getErrorCondition(), levelName, level, inputs,
                                previous, removalList))
      return;
  }

  EngineCore::closeRun(*this, folders, removalList, true);
}
