/*
 * Runs the HAADF levels through the shared level loop and hands the small queries to shared engine
 * helpers. execute makes one bright-field record and, for every level, refills it. It then builds
 * a forward model and an engine wired to the level's sinogram and geometry, reports both input
 * records and runs the engine, whose error condition ends the level. setCancel reaches the running
 * engine through m_CurrentEngine.
 */
#include "HAADF/HAADF_MultiResolutionReconstruction.h"

#include <cmath>
#include <sstream>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/Constants.h"
#include "engine/LevelPlan.h"
#include "engine/ReconstructionChecks.h"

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

// The estimate comes from the sizes the level really uses (its sinograms,
// its volume, its projector columns and what every voxel line holds besides
// them), see levelMemoryBytes.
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
  // The bright-field co-series has one record for the whole run, refilled
  // at every level.
  TomoInputs::Pointer bfInputs(new TomoInputs);
  initializeTomoInputs(bfInputs);
  EngineCore::runLevels(
      *this, initializeTomoInputs, /*announceRemovals=*/true, [] { return 0; },
      [this, &bfInputs](int, const EngineCore::LevelRecords& level) {
        const TomoInputs::Pointer& inputs = level.inputs;
        // Only the first level takes the default start values from the properties; later levels
        // keep what their level record holds.
        if (level.level == 0) {
          inputs->defaultInitialRecon = m_DefaultInitialRecon;
          inputs->defaultVariance = m_DefaultVariance;
          inputs->defaultOffset = m_DefaultOffset;
          inputs->useDefaultOffset = m_UseDefaultOffset;
        }
        inputs->targetGain = m_TargetGain;

        // The bright-field series is a co-series of the same tilts: its
        // initialiser needs one angle per image just as the HAADF one does.
        bfInputs->sinoFile = m_BrightFieldFile;
        bfInputs->tilts = m_Tilts;
        EngineCore::applySubvolume(*bfInputs, m_Subvolume);
        // The same interpolation factor as the HAADF inputs keeps both sinograms the same size,
        // which the engine needs because it multiplies them cell by cell.
        bfInputs->interpolateFactor = inputs->interpolateFactor;
        bfInputs->excludedViews = m_ViewMask;
        Sinogram::Pointer bfSinogram(new Sinogram);
        initializeSinogram(bfSinogram);

        HAADF_ForwardModel::Pointer model = HAADF_ForwardModel::create();
        model->setAdvancedParameters(m_AdvancedParameters);
        model->setTomoInputs(inputs);
        model->setSinogram(level.sinogram);
        model->setGeometry(level.geometry);
        model->addObserver(this);
        // The model starts without gains, offsets or variances; the engine allocates them.
        resetNuisanceParameters(model);

        HAADF_ReconstructionEngine::Pointer engine = HAADF_ReconstructionEngine::create();
        engine->setBFTomoInputs(bfInputs);
        engine->setBFSinogram(bfSinogram);
        // After this the engine is the current one, which setCancel and getCurrentEngine reach.
        EngineCore::attachEngine(*this, m_CurrentEngine, engine, level, model, false);

        EngineCore::sendLevelInputs(*this, "Sinogram Inputs", inputs);
        EngineCore::sendLevelInputs(*this, "Bright Field Inputs", bfInputs);
        engine->execute();
        // A negative condition is the failure of this level, which the level loop reports as the
        // outcome of the run.
        return engine->getErrorCondition();
      });
}
