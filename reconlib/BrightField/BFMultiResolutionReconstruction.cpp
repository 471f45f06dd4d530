/*
 * Runs the bright-field pipeline level by level and adapts the HAADF pipeline's options for it.
 * execute passes runLevels a model factory and a per-level callback. The callback configures a
 * fresh BFForwardModel, makes a new engine the current one, runs it and returns its error
 * condition. setCancel reaches the running level through that current engine.
 */
#include "BrightField/BFMultiResolutionReconstruction.h"

#include "BrightField/BFForwardModel.h"
#include "common/Observer.h"

BFMultiResolutionReconstruction::~BFMultiResolutionReconstruction() = default;

void BFMultiResolutionReconstruction::setCancel(bool value) {
  // The flag is stored first so that getCancel reports it even when no engine is attached yet.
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
  // Options for the checks; checkInputs builds them the same way, so its refusals match what a run
  // would check.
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
  EngineCore::runLevels(
      *this, initializeBFTomoInputs, /*announceRemovals=*/false,
      // The model comes before the cancel test: a cancel then releases it
      // unused.
      [] { return BFForwardModel::create(); },
      [this](const BFForwardModel::Pointer& model, const EngineCore::LevelRecords& level) {
        // The start values of the nuisance parameters belong to the first
        // level; later levels start from what the level before them wrote.
        if (level.level == 0) {
          // Only the first level takes the initial-reconstruction default; later levels start from
          // the volume the previous level wrote.
          level.inputs->defaultInitialRecon = m_DefaultInitialRecon;
          model->setDefaultVariance(m_DefaultVariance);
          model->setDefaultOffset(m_DefaultOffset);
          model->setUseDefaultOffset(m_UseDefaultOffset);
        }
        // Gain, Bragg and count-offset values go to every level's model, unlike the start values
        // above.
        model->setTargetGain(m_TargetGain);
        model->setBraggDelta(m_BraggDelta);
        model->setBraggT(m_BraggT);
        model->setBfOffset(m_BfOffset);
        model->setAdvancedParameters(m_AdvancedParameters);
        model->setTomoInputs(level.inputs);
        model->addObserver(this);
        model->setMessagePrefix(level.name + ": ");
        model->setVerbose(false);
        model->setVeryVerbose(false);

        BFReconstructionEngine::Pointer engine = BFReconstructionEngine::create();
        // Registering the engine as current lets a concurrent setCancel reach it while execute
        // runs.
        EngineCore::attachEngine(*this, m_CurrentEngine, engine, level, model, true);

        EngineCore::sendLevelInputs(*this, "Sinogram Inputs", level.inputs);
        engine->execute();
        // A nonzero condition here ends the level loop with that failure.
        return engine->getErrorCondition();
      });
}
