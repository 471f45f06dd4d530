#include "HAADF/HAADF_ReconstructionEngine.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

#include "common/AtomicFile.h"
#include "common/Constants.h"
#include "common/Observer.h"
#include "common/Parallel.h"
#include "common/Timing.h"
#include "common/TyqFileSystem.h"
#include "engine/ForwardProjection.h"
#include "engine/LevelSetup.h"
#include "engine/ResultWriters.h"
#include "io/MRCSinogramInitializer.h"
#include "engine/SystemMatrix.h"
#include "model/CostData.h"
#include "model/DetectorResponse.h"
#include "model/DetectorResponseWriter.h"

namespace {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;
const int kSigmaXWarning = 5;  // bit of warnOnce for a sigma-x estimate of 0

}  // namespace

HAADF_ReconstructionEngine::HAADF_ReconstructionEngine() {
  initVariables();
  m_NumThreads = tyq::schedulerThreadCount();
  setVerbose(true);
  setVeryVerbose(true);
}

HAADF_ReconstructionEngine::~HAADF_ReconstructionEngine() = default;

void HAADF_ReconstructionEngine::initVariables() {
  QGGMRF::initializePriorWeights(m_PriorWeights);
}

// Hands a sub-filter the level's records and the engine's observers (and
// verbosity flags when asked).
void HAADF_ReconstructionEngine::prepareFilter(TomoFilter& filter, bool withVerbosity) {
  EngineCore::shareLevelRecords(filter, *this, m_TomoInputs, m_Sinogram, m_Geometry, m_AdvParams);
  if (withVerbosity) {
    filter.setVerbose(getVerbose());
    filter.setVeryVerbose(getVeryVerbose());
  }
}

bool HAADF_ReconstructionEngine::cancelPoint() {
  if (!getCancel()) return false;
  setErrorCondition(-999);
  return true;
}

void HAADF_ReconstructionEngine::printTime(const std::string& prefix, const std::string& label) {
  std::ostringstream text;
  text << prefix << label << ": " << (m_StopTime - m_StartTime) / 1000.0 << " seconds";
  tyqPrintLine(text.str());
}

int HAADF_ReconstructionEngine::loadSinogram() {
  return EngineCore::loadSinogram(
      *this, m_TomoInputs->sinoFile, *m_Sinogram,
      [this](TomoFilter& filter) { prepareFilter(filter, true); },
      "Error reading Input Sinogram Data file");
}

int HAADF_ReconstructionEngine::initializeBrightFieldData() {
  if (!m_BFTomoInputs || !m_BFSinogram || m_BFTomoInputs->sinoFile.empty()) {
    m_ForwardModel->setUseBFData(false);
    return 0;
  }
  notify("Initializing BF data", 0, kReportMessage);
  const std::string extension = TYQ_FILESYSTEM_BASE_CLASS::extension(m_BFTomoInputs->sinoFile);
  if (extension != "mrc" && extension != "ali") {
    setFailure(-1, "A supported file reader for the Bright Field file was not found.", 100);
    return -1;
  }
  TomoFilter::Pointer initializer = MRCSinogramInitializer::create();
  prepareFilter(*initializer, false);
  initializer->setTomoInputs(m_BFTomoInputs);
  initializer->setSinogram(m_BFSinogram);
  initializer->execute();
  if (initializer->getErrorCondition() < 0) {
    // Read the bright-field series over the box of the HAADF sinogram.
    TomoInputs& bf = *m_BFTomoInputs;
    bf.xStart = 0;
    bf.xEnd = static_cast<uint16_t>(m_Sinogram->N_r - 1);
    bf.yStart = 0;
    bf.yEnd = static_cast<uint16_t>(m_Sinogram->N_t - 1);
    bf.zStart = 0;
    bf.zEnd = static_cast<uint16_t>(m_Sinogram->N_theta - 1);
    initializer->execute();
    if (initializer->getErrorCondition() < 0) {
      notify("Error reading Input Sinogram Data file", 100, kReportError);
      setErrorCondition(initializer->getErrorCondition());
      return -1;
    }
  }
  if (m_BFSinogram->N_r != m_Sinogram->N_r || m_BFSinogram->N_t != m_Sinogram->N_t ||
      m_BFSinogram->N_theta != m_Sinogram->N_theta) {
    setFailure(-1, "The two file sizes are not matched", 100);
    return -1;
  }
  const std::string fault = EngineCore::sinogramFault(*m_BFSinogram, "bright-field Sinogram");
  if (!fault.empty()) {
    setFailure(-1, "Error: " + fault, 100);
    return -1;
  }
  m_ForwardModel->setUseBFData(true);
  notify("BF initialization complete", 0, kReportMessage);
  return 0;
}

int HAADF_ReconstructionEngine::initializeNuisanceParameters() {
  HAADF_ForwardModel& model = *m_ForwardModel;
  if (model.initializeGains() < 0) {
    setFailure(-1, "Error creating the Initial Gains data", 100);
    return -1;
  }
  if (model.initializeOffsets() < 0) {
    setFailure(-2, "Error creating the initial Offset Data", 100);
    return -1;
  }
  if (model.initializeVariances() < 0) {
    setFailure(-3, "Error creating the initial Variance Data", 100);
    return -1;
  }
  return 0;
}

void HAADF_ReconstructionEngine::printNuisanceParameters() {
  if (!getVeryVerbose()) return;
  HAADF_ForwardModel& model = *m_ForwardModel;
  RealArray1Type::Pointer variances = model.getInitialVariances();
  tyqPrintLine("---------------- Initial Gains, Offsets, Variances -------------------");
  tyqPrintLine(variances ? "Tilt\tGain\tOffset\tVariance" : "Tilt\tGain\tOffset");
  for (uint16_t v = 0; v < m_Sinogram->N_theta; ++v) {
    std::ostringstream line;
    line << v << "\t" << model.getInitialGains()->data[v] << "\t"
         << model.getInitialOffsets()->data[v];
    if (variances) line << "\t" << variances->data[v];
    tyqPrintLine(line.str());
  }
}

int HAADF_ReconstructionEngine::createInitialVolume() {
  return EngineCore::createInitialVolume(
      *this, *m_TomoInputs, *m_Geometry,
      [this](TomoFilter& filter) { prepareFilter(filter, true); });
}

void HAADF_ReconstructionEngine::allocateNuisanceParameters() {
  uint64_t dims[1] = {m_Sinogram->N_theta};
  m_ForwardModel->setGains(RealArray1Type::create(dims, "NuisanceParams->I_0"));
  m_ForwardModel->setOffsets(RealArray1Type::create(dims, "NuisanceParams->mu"));
  if (m_AdvParams->noiseModel != 0) {
    m_ForwardModel->setVariances(RealArray1Type::create(dims, "NuisanceParams->alpha"));
  } else {
    m_ForwardModel->setVariances(RealArray1Type::Pointer());
  }
}

void HAADF_ReconstructionEngine::forwardProject(RealVolumeType::Pointer yEst,
                                                const ColumnList& columns,
                                                const ColumnList& responses) {
  m_StartTime = tyqMilliseconds();
  if (getVerbose()) {
    tyqPrintLine("Default Number of Threads to Use: " +
                 std::to_string(tyq::schedulerThreadCount()));
    tyqPrintLine("Forward Projection Running in Parallel.");
  }
  const EngineCore::ProjectionInputs in{*m_Geometry, m_Sinogram->N_r, columns, responses,
                                        m_ForwardModel->getGains()->data};
  EngineCore::forwardProject(in, *yEst, this);
  m_StopTime = tyqMilliseconds();
  printTime("", "Forward Project Time");
}

void HAADF_ReconstructionEngine::noteWriteResult(int& firstFailure) {
  const int condition = m_ForwardModel->getErrorCondition();
  if (condition < 0 && firstFailure == 0) firstFailure = condition;
  m_ForwardModel->setErrorCondition(0);
}

// The set-up of a run: records checked, series and start values read,
// initial volume, system matrix, forward projection and weights.
int HAADF_ReconstructionEngine::prepareLevel() {
  m_Warnings.reset();
  setErrorCondition(0);
  releaseLevelData();

  if (!m_TomoInputs) {
    setFailure(-1,
               "Error: The TomoInput Structure was NULL. The proper API is to supply this class "
               "with that structure,",
               100);
    return -1;
  }
  m_CostData = CostData::create();
  m_CostData->openOutputFile(FS::joinPath(m_TomoInputs->tempDir, ReconFiles::CostFunctionFile));
  if (!m_Sinogram) {
    setFailure(-1,
               "Error: The Sinogram Structure was NULL. The proper API is to supply this class "
               "with that structure,",
               100);
    return -1;
  }
  if (!m_Geometry) {
    setFailure(-1,
               "Error: The Geometry Structure was NULL. The proper API is to supply this class "
               "with that structure,",
               100);
    return -1;
  }
  if (!m_ForwardModel) {
    setFailure(-1,
               "Error: The ForwardModel Structure was NULL. The proper API is to supply this "
               "class with that structure,",
               100);
    return -1;
  }
  if (!m_AdvParams) {
    setFailure(-1,
               "Error: The AdvancedParameters Structure was NULL. The proper API is to supply "
               "this class with that structure,",
               100);
    return -1;
  }

  if (loadSinogram() < 0) return -1;
  if (cancelPoint()) return -1;
  if (initializeBrightFieldData() < 0) return -1;
  if (cancelPoint()) return -1;
  if (initializeNuisanceParameters() < 0) return -1;
  if (cancelPoint()) return -1;
  printNuisanceParameters();
  if (createInitialVolume() < 0) return -1;
  if (cancelPoint()) return -1;

  Sinogram& sino = *m_Sinogram;
  Geometry& geometry = *m_Geometry;
  TomoInputs& inputs = *m_TomoInputs;
  AdvancedParameters& params = *m_AdvParams;
  LevelData& level = m_Level;

  level.firstColumn = 0;
  level.lastColumn = geometry.Nx > 0 ? static_cast<uint16_t>(geometry.Nx - 1) : 0;
  computeObjectXRange(level.firstColumn, level.lastColumn);

  allocateNuisanceParameters();
  uint64_t sinoDims[3] = {sino.N_theta, sino.N_r, sino.N_t};
  level.yEst = RealVolumeType::create(sinoDims, "Y_Est");
  level.errorSino = RealVolumeType::create(sinoDims, "ErrorSino");
  level.weight = RealVolumeType::create(sinoDims, "Weight");
  // "Final Sinogram" is made when the passes are over and their private
  // blocks released, so that both are never held at once.

  // The angles become radians here, once per level: the voxel profile and
  // the detector's cosine and sine tables take them so (the initial offsets
  // above were estimated on the angles in degrees).
  EngineCore::anglesToRadians(sino);
  level.voxelProfile =
      EngineCore::voxelProfile(sino, inputs.delta_xz, params.voxelProfileSamples,
                               FS::joinPath(inputs.tempDir, ReconFiles::VoxelProfileFile), true);

  m_DetectorParameters = EngineCore::makeDetectorParameters(m_Sinogram, inputs.delta_xz, m_AdvParams);

  QGGMRF::initializePrior(m_TomoInputs, m_Prior);
  allocateCostArrays();
  if (cancelPoint()) return -1;

  // The detector response along r and its file.
  level.response = EngineCore::detectorResponse(
      *this, m_DetectorParameters, level.voxelProfile,
      [this](TomoFilter& filter) { prepareFilter(filter, true); },
      EngineCore::ResponseReportForm::HAADF, EngineCore::sourcePlace(__FILE__, __LINE__));
  if (!level.response) return -1;

  uint64_t maskDims[2] = {geometry.Nz, geometry.Nx};
  level.mask = UInt8Array2Type::create(maskDims, "Mask");
  initializeROIMask(level.mask);

  applyMeanGainConstraint();
  if (cancelPoint()) return -1;

  // The system matrix: H_t, the columns and the slice responses.
  uint64_t htDims[3] = {1, sino.N_theta, params.detectorResponseBins};
  level.H_t = RealVolumeType::create(htDims, "H_t");
  m_ForwardModel->calculateH_t(level.H_t, m_DetectorParameters->getOffsetT());
  notify("Calculating A Matrix....", 0, kReportMessage);
  const uint64_t entries = calculateAMatrixColumns(level.response, level.columns);
  storeVoxelResponse(level.H_t, level.voxelLineResponses);
  if (cancelPoint()) return -1;
  if (getVerbose()) EngineCore::reportProjectorSize(*this, entries, geometry.Nz);

  // The forward projection of the initial volume, then the error sinogram
  // and the weights.
  level.yEst->zeroFill();
  if (cancelPoint()) return -1;
  notify("Starting Forward Projection", 10, kReportProgressMessage);
  forwardProject(level.yEst, level.columns, level.voxelLineResponses);
  computeWeights(level.weight, level.errorSino, level.yEst);
  if (cancelPoint()) return -1;
  return 0;
}

void HAADF_ReconstructionEngine::releaseLevelData() {
  m_Level = LevelData();
  m_PassBlocks.release();
  m_CostData.reset();
}

void HAADF_ReconstructionEngine::execute() {
  const uint64_t executeStart = tyqMilliseconds();
  try {
    if (prepareLevel() < 0) {
      releaseLevelData();
      return;
    }
    const bool finished = iterate() && writeResults();
    if (finished) {
      tyqPrintLine("Total Running Time for Execute: " +
                   std::to_string((tyqMilliseconds() - executeStart) / 1000));
    }
  } catch (const std::bad_alloc&) {
    setFailure(-1, "Error: Not enough memory to reconstruct this level.", 100);
  }
  releaseLevelData();
}

// The outer iterations of inner update passes; only the first outer
// iteration runs several inner passes. False when cancelled.
bool HAADF_ReconstructionEngine::iterate() {
  TomoInputs& inputs = *m_TomoInputs;
  AdvancedParameters& params = *m_AdvParams;
  LevelData& level = m_Level;
  bool status = true;
  for (int16_t n = 0; n < static_cast<int16_t>(inputs.NumOuterIter); ++n) {
    if (n > 0) inputs.NumIter = 1;
    for (int16_t j = 0; j < static_cast<int16_t>(inputs.NumIter); ++j) {
      status = updateVoxels(n, j, level.errorSino, level.weight, level.columns,
                            level.voxelLineResponses, level.mask);
      if (!status) break;
      if (cancelPoint()) return false;
      // An intermediate volume that cannot be written is only a warning; it
      // is then neither announced nor listed for removal.
      const std::string path =
          FS::joinPath(inputs.tempDir, std::to_string(n) + "_" + std::to_string(j) + "_" +
                                           ReconFiles::ReconstructedMrcFile);
      m_ForwardModel->setErrorCondition(0);
      m_ForwardModel->writeMRCFile(path, level.firstColumn,
                                   static_cast<uint16_t>(level.lastColumn + 1), kReportWarning);
      if (m_ForwardModel->getErrorCondition() < 0) {
        m_ForwardModel->setErrorCondition(0);
      } else {
        notify(path, 0, kReportIntermediateOutput);
        inputs.tempFiles.push_back(path);
      }
    }
    if (params.jointEstimation != 0) jointEstimation(level.weight, level.errorSino, level.yEst);
    if (params.noiseModel != 0) updateWeights(level.weight, level.errorSino);
    if (!status && n > 0) {
      tyqPrintLine("Exiting the code because status =0");
      break;
    }
    if (params.estimateSigmaX != 0) {
      const double estimate = estimateSigmaX();
      if (std::isfinite(estimate) && estimate > 0.0) {
        inputs.SigmaX = QGGMRF::updatePrior(estimate, m_Prior, 5.0);
      } else {
        warnOnce(kSigmaXWarning,
                 "The volume gives no estimate of sigma-x: sigma-x keeps its value");
      }
      std::ostringstream text;
      text << "New value of SigmaX = " << inputs.SigmaX;
      tyqPrintLine(text.str());
    }
  }
  return true;
}

// The results of the level. Every final write is attempted in order; the first that
// fails gives the run its error condition, and the run is then not complete.
// False when cancelled.
bool HAADF_ReconstructionEngine::writeResults() {
  if (cancelPoint()) return false;
  // A volume that is no longer finite, or a result that is zero although the
  // data hold signal, is no result: nothing is written.
  if (EngineCore::refuseFaultyVolume(*this, *m_Geometry, *m_Sinogram,
                                     !EngineCore::finalVolumeFile(*m_TomoInputs).empty(),
                                     m_Level.errorSino.get(), m_ForwardModel->getTargetGain()))
    return false;
  Sinogram& sino = *m_Sinogram;
  Geometry& geometry = *m_Geometry;
  TomoInputs& inputs = *m_TomoInputs;
  LevelData& level = m_Level;
  int firstFailure = 0;
  // At the finest level the nuisance files and the volume files replace an
  // earlier result together, once all of them are written.
  EngineCore::FinalResult result(inputs);
  m_ForwardModel->setErrorCondition(0);
  m_ForwardModel->writeNuisanceParameters(m_Sinogram);
  noteWriteResult(firstFailure);
  const double* gains = m_ForwardModel->getGains()->data;
  const double* offsets = m_ForwardModel->getOffsets()->data;
  // The table of the final values, printed once: the verbose model has
  // printed it with the nuisance files.
  if (getVerbose() && !m_ForwardModel->getVerbose()) {
    RealArray1Type::Pointer variances = m_ForwardModel->getVariances();
    tyqPrintLine("Tilt\tFinal Gains\tFinal Offsets\tFinal Variances");
    for (uint16_t v = 0; v < sino.N_theta; ++v) {
      std::ostringstream line;
      line << v << "\t" << gains[v] << "\t" << offsets[v];
      if (m_AdvParams->noiseModel != 0 && variances) line << "\t" << variances->data[v];
      tyqPrintLine(line.str());
    }
  }

  m_PassBlocks.release();
  uint64_t sinoDims[3] = {sino.N_theta, sino.N_r, sino.N_t};
  level.finalSinogram = RealVolumeType::create(sinoDims, "Final Sinogram");
  // The modelled counts before gain and offset, (y - E - o) / g, so that
  // the sinogram writer, which applies each view's gain and offset, stores
  // the modelled counts y - E. A view with gain 0 models its offset alone.
  const uint64_t cellsPerView = static_cast<uint64_t>(sino.N_r) * sino.N_t;
  for (uint16_t v = 0; v < sino.N_theta; ++v) {
    const uint64_t base = v * cellsPerView;
    for (uint64_t c = base; c < base + cellsPerView; ++c) {
      level.finalSinogram->data[c] =
          gains[v] != 0.0
              ? (sino.counts->data[c] - level.errorSino->data[c] - offsets[v]) / gains[v]
              : 0.0;
    }
  }
  if (cancelPoint()) return false;

  {
    // The level's own files, which the next level or a restart reads.
    AtomicCommitGroup::Outside levelFiles;
    m_ForwardModel->writeSinogram(m_Sinogram, level.finalSinogram);
    noteWriteResult(firstFailure);
    m_ForwardModel->writeRawGeometry(
        FS::joinPath(inputs.tempDir, ReconFiles::ReconstructedObjectFile));
    noteWriteResult(firstFailure);
  }
  const uint16_t endColumn = static_cast<uint16_t>(level.lastColumn + 1);
  // The final volume files are the forward model's writes (its observers
  // see them).
  const int volumeFailure = EngineCore::writeFinalVolumes(
      *m_ForwardModel, m_Geometry, m_AdvParams, m_TomoInputs, level.firstColumn, endColumn);
  if (volumeFailure < 0 && firstFailure == 0) firstFailure = volumeFailure;
  firstFailure = result.place(*m_ForwardModel, firstFailure);

  tyqPrintLine("Final Dimensions of Object: ");
  tyqPrintLine("  Nx = " + std::to_string(geometry.Nx));
  tyqPrintLine("  Ny = " + std::to_string(geometry.Ny));
  tyqPrintLine("  Nz = " + std::to_string(geometry.Nz));
  EngineCore::finishLevelRun(*this, firstFailure);
  return true;
}
