#include "BrightField/BFMultiResolutionReconstruction.h"

#include <sstream>

#include "BrightField/BFForwardModel.h"
#include "common/Observer.h"

BFMultiResolutionReconstruction::~BFMultiResolutionReconstruction() = default;

void BFMultiResolutionReconstruction::setCancel(bool value) {
  m_Cancel.store(value);
  m_CurrentEngine.setCancel(value);
}

void BFMultiResolutionReconstruction::printInputs(TomoInputs::Pointer inputs, std::ostream& out) {
  EngineCore::printInputs(*inputs, out, EngineCore::InputsForm::BrightField);
}

void BFMultiResolutionReconstruction::printMemoryEstimate(const LevelPlan& level) {
  tyqPrintLine(EngineCore::memoryEstimateLine(level));
}

ReconstructionOptions BFMultiResolutionReconstruction::reconstructionOptions() const {
  ReconstructionOptions o = pipelineOptions(*this);
  // The pipeline reads no bright-field co-series: the input is the
  // bright-field series itself.
  o.brightFieldFile.clear();
  o.brightFieldData = true;
  o.braggT = m_BraggT;
  o.braggDelta = m_BraggDelta;
  o.bfOffset = m_BfOffset;
  return o;
}

bool BFMultiResolutionReconstruction::checkInputs(ReconstructionPlan* plan,
                                                  std::string* why) const {
  return checkReconstructionOptions(reconstructionOptions(), plan, why);
}

void BFMultiResolutionReconstruction::execute() {
  const int32_t numLevels = m_NumResolutions;
  // Everything that can be seen from the inputs is refused before any folder
  // or file is made.
  ReconstructionPlan plan;
  EngineCore::LevelFolders folders;
  if (!EngineCore::openRun(*this, plan, folders)) return;

  TomoInputs::Pointer previous(new TomoInputs);
  initializeBFTomoInputs(previous);
  std::vector<std::string> removalList;
  const EngineCore::LevelParameters run = levelParameters();

  for (int32_t level = 0; level < numLevels; ++level) {
    // The model comes first: a cancel then releases it unused.
    BFForwardModel::Pointer model = BFForwardModel::create();
    if (getCancel()) {
      setErrorCondition(-999);
      return;
    }
    TomoInputs::Pointer inputs(new TomoInputs);
    initializeBFTomoInputs(inputs);
    std::string levelName;
    if (!EngineCore::openLevel(*this, folders, run, level, *inputs, *previous, removalList,
                               &levelName))
      return;

    // The start values of the nuisance parameters belong to the first level;
    // later levels start from what the level before them wrote.
    if (level == 0) {
      inputs->defaultInitialRecon = m_DefaultInitialRecon;
      model->setDefaultVariance(m_DefaultVariance);
      model->setDefaultOffset(m_DefaultOffset);
      model->setUseDefaultOffset(m_UseDefaultOffset);
    }
    model->setTargetGain(m_TargetGain);
    model->setBraggDelta(m_BraggDelta);
    model->setBraggT(m_BraggT);
    model->setBfOffset(m_BfOffset);

    Sinogram::Pointer sinogram(new Sinogram);
    initializeSinogram(sinogram);
    Geometry::Pointer geometry(new Geometry);
    initializeGeometry(geometry);
    sinogram->delta_r = m_PixelSize;
    sinogram->delta_t = m_PixelSize;

    printMemoryEstimate(plan.levels[static_cast<size_t>(level)]);

    model->setAdvancedParameters(m_AdvancedParameters);
    model->setTomoInputs(inputs);
    model->addObserver(this);
    model->setMessagePrefix(levelName + ": ");
    model->setVerbose(false);
    model->setVeryVerbose(false);

    BFReconstructionEngine::Pointer engine = BFReconstructionEngine::create();
    m_CurrentEngine.set(engine, m_Cancel.load());
    engine->setTomoInputs(inputs);
    engine->setSinogram(sinogram);
    engine->setGeometry(geometry);
    engine->setAdvancedParameters(m_AdvancedParameters);
    engine->setForwardModel(model);
    engine->setVerbose(true);
    engine->setVeryVerbose(true);
    engine->addObserver(this);
    engine->setMessagePrefix(levelName + ": ");

    {
      std::ostringstream ss;
      ss << "Sinogram Inputs -----------------------------------------\n";
      printInputs(inputs, ss);
      pipelineMessage(ss.str());
    }

    engine->execute();

    if (!EngineCore::closeLevel(*this, engine->getErrorCondition(), levelName, level, inputs,
                                previous, removalList))
      return;
  }

  // The bright-field clean-up removes without announcing each entry.
  EngineCore::closeRun(*this, folders, removalList, false);
}
