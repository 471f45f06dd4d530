#include "BrightField/BFReconstructionEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>

#include "BrightField/BFSystemMatrix.h"
#include "common/AtomicFile.h"
#include "common/Constants.h"
#include "common/Observer.h"
#include "common/Timing.h"
#include "common/TyqFileSystem.h"
#include "engine/LevelSetup.h"
#include "engine/ResultWriters.h"
#include "engine/SystemMatrix.h"
#include "model/DetectorResponse.h"
#include "model/DetectorResponseWriter.h"

namespace {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

// The 5 x 5 smoothing kernel of the non-homogeneous selection, row a along z
// and column b along x, both -2 .. 2.
const double kSmoothingKernel[25] = {
    0.0013, 0.0086, 0.0159, 0.0086, 0.0013,  //
    0.0086, 0.0581, 0.1076, 0.0581, 0.0086,  //
    0.0159, 0.1076, 0.1993, 0.1076, 0.0159,  //
    0.0086, 0.0581, 0.1076, 0.0581, 0.0086,  //
    0.0013, 0.0086, 0.0159, 0.0086, 0.0013,
};

// The number of chunks the randomised list of all lines is cut into, and
// the number of passes between stop tests and intermediate volumes.
const uint32_t kChunks = 20;

}  // namespace

BFReconstructionEngine::BFReconstructionEngine() {
  std::copy(kSmoothingKernel, kSmoothingKernel + 25, m_SmoothingKernel);
  setVerbose(true);
  setVeryVerbose(true);
}

BFReconstructionEngine::~BFReconstructionEngine() = default;

uint32_t BFReconstructionEngine::nextSeed() {
  if (!m_FixedSeed) return static_cast<uint32_t>(tyqMilliseconds());
  return m_Seed + 2654435761u * ++m_SeedCount;
}

bool BFReconstructionEngine::cancelPoint() {
  if (!getCancel()) return false;
  setErrorCondition(-999);
  return true;
}

void BFReconstructionEngine::prepareFilter(TomoFilter& filter) {
  EngineCore::shareLevelRecords(filter, *this, m_TomoInputs, m_Sinogram, m_Geometry, m_AdvParams);
  filter.setVerbose(getVerbose());
  filter.setVeryVerbose(getVeryVerbose());
}

// ---- System matrix ----

RealArray2Type::Pointer BFReconstructionEngine::calculateVoxelProfile() {
  return BFSystemMatrix::calculateVoxelProfile(*m_Sinogram, *m_TomoInputs, *m_AdvParams,
                                               getVeryVerbose());
}

RealVolumeType::Pointer BFReconstructionEngine::calculateH_t(double step) {
  return BFSystemMatrix::calculateH_t(*m_Sinogram, *m_TomoInputs, *m_AdvParams, step);
}

AMatrixCol::Pointer BFReconstructionEngine::calculateAMatrixColumn(
    uint16_t z, uint16_t x, const RealVolumeType& response, const DetectorParameters& detector) {
  return BFSystemMatrix::calculateAMatrixColumn(*m_Sinogram, *m_Geometry, *m_TomoInputs,
                                                *m_AdvParams, z, x, response, detector);
}

void BFReconstructionEngine::storeVoxelResponse(const RealVolumeType& h_t, ColumnList& responses,
                                                const DetectorParameters& detector) {
  BFSystemMatrix::storeVoxelResponse(h_t, responses, detector, *m_Sinogram, *m_Geometry,
                                     *m_TomoInputs, *m_AdvParams, *this, getVeryVerbose());
}

void BFReconstructionEngine::computeObjectXRange(uint16_t& first, uint16_t& last) {
  first = 0;
  last = m_Geometry->Nx > 0 ? static_cast<uint16_t>(m_Geometry->Nx - 1) : 0;
  EngineCore::objectXRange(*m_Sinogram, *m_Geometry, m_TomoInputs->delta_xz, first, last);
}

// By now LengthZ is the volume's depth, the thickness that the
// initial-volume step stretched by zStretchFactor, so the sample thickness
// is LengthZ / zStretchFactor.
void BFReconstructionEngine::initializeROIMask(UInt8Array2Type::Pointer mask) {
  const int stretch = std::max(1, m_AdvParams->zStretchFactor);
  EngineCore::roiMask(*m_Sinogram, *m_Geometry, m_TomoInputs->delta_xz,
                      m_TomoInputs->LengthZ / stretch, *mask);
}

double BFReconstructionEngine::computeROIVolumeSum(UInt8Array2Type::Pointer roiMask) {
  const Geometry& geometry = *m_Geometry;
  const uint64_t lines = static_cast<uint64_t>(geometry.Nz) * geometry.Nx;
  const uint64_t ny = geometry.Ny;
  double sum = 0.0;
  uint64_t inRegion = 0;
  for (uint64_t k = 0; k < lines; ++k) {
    if (roiMask->data[k] != 1) continue;
    const double* line = geometry.Object->data + k * ny;
    for (uint64_t y = 0; y < ny; ++y) sum += line[y];
    ++inRegion;
  }
  if (getVeryVerbose())
    tyqPrintLine("Number of elements in the roiVolumeSum = " + std::to_string(inRegion));
  return sum;
}

// ---- Set-up ----

int BFReconstructionEngine::checkInputs() {
  const char* missing = nullptr;
  if (!m_TomoInputs) {
    missing =
        "Error: The TomoInput Structure was NULL. The proper API is to supply this class "
        "with that structure,";
  } else if (!m_Sinogram) {
    missing =
        "Error: The Sinogram Structure was NULL. The proper API is to supply this class "
        "with that structure,";
  } else if (!m_Geometry) {
    missing =
        "Error: The Geometry Structure was NULL. The proper API is to supply this class "
        "with that structure,";
  } else if (!m_ForwardModel) {
    missing = "Error: The forward model was not set.";
  } else if (!m_AdvParams) {
    missing =
        "Error: The AdvancedParameters Structure was NULL. The proper API is to supply "
        "this class with that structure,";
  }
  if (missing == nullptr) return 0;
  setFailure(-1, missing, 100);
  return -1;
}

int BFReconstructionEngine::loadSinogram() {
  return EngineCore::loadSinogram(
      *this, m_TomoInputs->sinoFile, *m_Sinogram,
      [this](TomoFilter& filter) { prepareFilter(filter); },
      "Error reading the input file: '" + m_TomoInputs->sinoFile +
          "'. Qarv currently considers .bin as a raw binary file and any other file as an "
          "MRC input file. If this is NOT the case for your data consider contacting the "
          "developers  of this software.");
}

int BFReconstructionEngine::createInitialVolume() {
  return EngineCore::createInitialVolume(*this, *m_TomoInputs, *m_Geometry,
                                         [this](TomoFilter& filter) { prepareFilter(filter); });
}

// The voxel profile (the angles become radians here, once per level), the
// detector parameters and response, "h_t", the columns and the slice
// responses.
int BFReconstructionEngine::computeSystemMatrix() {
  LevelData& level = m_Level;
  level.voxelProfile = calculateVoxelProfile();
  level.detector =
      EngineCore::makeDetectorParameters(m_Sinogram, m_TomoInputs->delta_xz, m_AdvParams);
  if (cancelPoint()) return -1;

  level.response = EngineCore::detectorResponse(
      *this, level.detector, level.voxelProfile,
      [this](TomoFilter& filter) { prepareFilter(filter); },
      EngineCore::ResponseReportForm::BrightField, EngineCore::sourcePlace(__FILE__, __LINE__));
  if (!level.response) return -1;
  if (cancelPoint()) return -1;

  level.h_t = calculateH_t(level.detector->getOffsetT());
  notify("Calculating A Matrix....", 0, kReportMessage);
  const EngineCore::SystemMatrixRecords records{*m_Sinogram, *m_Geometry, *m_TomoInputs,
                                                *m_AdvParams, *level.detector};
  // A line whose column is empty is set to 0 in the volume.
  const uint64_t entries =
      EngineCore::aMatrixColumns(records, *level.response, level.columns, m_Geometry->Object->data);
  storeVoxelResponse(*level.h_t, level.voxelLineResponses, *level.detector);
  if (cancelPoint()) return -1;
  if (getVerbose()) EngineCore::reportProjectorSize(*this, entries, m_Geometry->Nz);
  return 0;
}

int BFReconstructionEngine::prepareLevel() {
  setErrorCondition(0);
  releaseLevelData();
  m_SeedCount = 0;
  if (checkInputs() < 0) return -1;
  m_CostData = CostData::create();
  m_CostData->openOutputFile(FS::joinPath(m_TomoInputs->tempDir, ReconFiles::CostFunctionFile));

  BFForwardModel& model = *m_ForwardModel;
  if (loadSinogram() < 0) return -1;
  if (cancelPoint()) return -1;
  if (model.initializeNuisanceParameters(m_Sinogram) < 0) {
    setErrorCondition(-1);
    return -1;
  }
  if (cancelPoint()) return -1;
  model.printNuisanceParameters(m_Sinogram);
  model.logTransformCounts(m_Sinogram);
  if (createInitialVolume() < 0) return -1;
  if (cancelPoint()) return -1;

  LevelData& level = m_Level;
  const Sinogram& sino = *m_Sinogram;
  const Geometry& geometry = *m_Geometry;
  computeObjectXRange(level.firstColumn, level.lastColumn);
  model.allocateNuisanceParameters(m_Sinogram);
  const uint64_t sinoDims[3] = {sino.N_theta, sino.N_r, sino.N_t};
  level.yEst = RealVolumeType::create(sinoDims, "y_Est");
  level.errorSino = RealVolumeType::create(sinoDims, "ErrorSino");
  model.allocateWeightAndSelector(sinoDims);
  // "Final Sinogram" is made when the passes are over, so that it does not
  // take memory during them.

  if (computeSystemMatrix() < 0) return -1;

  model.applyMeanGainConstraint(sino.N_theta);
  level.yEst->zeroFill();
  if (cancelPoint()) return -1;
  // The projection of the initial volume, then the error sinogram, the
  // weights and the selector.
  model.forwardProject(m_Sinogram, m_Geometry, level.columns, level.voxelLineResponses, level.yEst,
                       level.errorSino);
  if (cancelPoint()) return -1;
  // A level without a usable measurement would end with its start volume
  // and report it as a result.
  if (!model.hasWeightedMeasurement()) {
    setFailure(-1,
               "Error: No measurement of this resolution has a weight above 0: every count plus "
               "the bright-field offset (--bf_offset) is 0 or less, so no count has a logarithm",
               100);
    return -1;
  }
  QGGMRF::initializeBFPrior(m_TomoInputs, level.prior, nullptr);

  // Bragg rejection is off during the first outer iteration of a level with
  // several inner passes; the model's threshold is the one wanted after it.
  if (m_TomoInputs->NumIter > 1) {
    level.desiredBraggT = model.getBraggT();
    if (getVeryVerbose()) {
      std::ostringstream text;
      text << "Desired Bragg threshold =" << level.desiredBraggT;
      tyqPrintLine(text.str());
    }
    level.currentBraggT = kRejectionOff;
    model.setBraggT(kRejectionOff);
  } else {
    level.currentBraggT = model.getBraggT();
    level.desiredBraggT = level.currentBraggT;
  }
  if (getVeryVerbose()) {
    std::ostringstream text;
    text << "Bragg threshold =" << level.currentBraggT;
    tyqPrintLine(text.str());
    tyqPrintLine("Generating a list of voxels to update");
  }

  m_VoxelUpdateList =
      shuffleVoxelUpdateList(buildFullVoxelUpdateList(geometry.Nz, geometry.Nx), false, nextSeed());
  if (getVerbose()) {
    std::ostringstream text;
    text << "Initial random order list ..\n";
    m_VoxelUpdateList->print(text);
    tyqPrintLine(text.str());
  }
  level.fullVoxelList = VoxelUpdateList::create(m_VoxelUpdateList->getElementCount(),
                                                m_VoxelUpdateList->getEntries());

  const uint64_t mapDims[2] = {geometry.Nz, geometry.Nx};
  level.magnitudeMap = RealArray2Type::create(mapDims, "Update Map for voxel lines");
  level.magnitudeMap->zeroFill();
  level.filteredMagnitudeMap = RealArray2Type::create(mapDims, "Filter Update Map for voxel lines");
  level.filteredMagnitudeMap->zeroFill();
  level.roiMask = UInt8Array2Type::create(mapDims, "Update Mask for selecting voxel lines NHICD");
  initializeROIMask(level.roiMask);
  level.visitCount = UInt8Array2Type::create(mapDims, "VisitCount");
  level.visitCount->zeroFill();
  return 0;
}

void BFReconstructionEngine::releaseLevelData() {
  m_Level = LevelData();
  m_VoxelUpdateList.reset();
  m_TaskMagnitudeMaps.clear();
  m_PassBlocks.release();
  m_FlagBlocks.release();
  m_CostData.reset();
}

void BFReconstructionEngine::execute() {
  const uint64_t executeStart = tyqMilliseconds();
  try {
    if (prepareLevel() == 0 && iterate() && writeResults() && getVerbose()) {
      tyqPrintLine("Total Running Time for Execute: " +
                   std::to_string((tyqMilliseconds() - executeStart) / 1000));
    }
  } catch (const std::bad_alloc&) {
    setFailure(-1, "Error: Not enough memory to reconstruct this level.", 100);
  }
  releaseLevelData();
}

// ---- The passes ----

void BFReconstructionEngine::writeIntermediateVolume(int16_t outer, int16_t inner) {
  TomoInputs& inputs = *m_TomoInputs;
  const std::string path =
      FS::joinPath(inputs.tempDir, std::to_string(outer) + "_" + std::to_string(inner) + "_" +
                                       ReconFiles::ReconstructedMrcFile);
  // An intermediate volume that cannot be written is only a warning; it is
  // then neither announced nor listed for removal.
  if (EngineCore::writeMrcVolume(*this, m_Geometry, levelVoxelSize(inputs), m_AdvParams, path,
                                 m_Level.firstColumn, static_cast<uint16_t>(m_Level.lastColumn + 1),
                                 kReportWarning) < 0)
    return;
  notify(path, 0, kReportIntermediateOutput);
  inputs.tempFiles.push_back(path);
}

void BFReconstructionEngine::homogeneousChunk(int32_t n, uint32_t chunkIndex, int32_t& start,
                                              int32_t& count) {
  const int32_t per = n / static_cast<int32_t>(kChunks);
  const int32_t index = static_cast<int32_t>(chunkIndex % kChunks);
  start = per * index;
  count = index == static_cast<int32_t>(kChunks) - 1 ? n - start : per;
}

// Homogeneous passes (even pass counts) take the chunks of the randomised
// list of all lines in turn, non-homogeneous passes (odd) the lines of the
// largest smoothed change. The region's sum of the volume is taken every
// twentieth pass for the stop test.
bool BFReconstructionEngine::iterate() {
  TomoInputs& inputs = *m_TomoInputs;
  const AdvancedParameters& params = *m_AdvParams;
  BFForwardModel& model = *m_ForwardModel;
  LevelData& level = m_Level;
  const Geometry& geometry = *m_Geometry;
  const bool rejectionHeldOff = inputs.NumIter > 1;
  const int32_t n = level.fullVoxelList->getElementCount();
  uint32_t passCount = 0;
  uint32_t chunkIndex = 0;
  double previousMagnitude = 0.0;
  bool status = true;
  for (int16_t outer = 0; outer < static_cast<int16_t>(inputs.NumOuterIter); ++outer) {
    if (outer > 0) {
      inputs.NumIter = 1;
      model.setBraggT(level.currentBraggT);
    }
    for (int16_t inner = 0; inner < static_cast<int16_t>(inputs.NumIter); ++inner) {
      if (inputs.NumIter > 1 && inner == 0) model.setBraggT(kRejectionOff);
      if (passCount % 2 == 0) {
        chunkIndex %= kChunks;
        int32_t start = 0;
        int32_t count = 0;
        homogeneousChunk(n, chunkIndex, start, count);
        if (chunkIndex == kChunks - 1) {
          if (getVeryVerbose()) {
            std::ostringstream text;
            text << "**********Adjusted number of voxel lines for last iter**************\n"
                 << count << "\n**********************************";
            tyqPrintLine(text.str());
          }
        }
        m_VoxelUpdateList = level.fullVoxelList->subList(count, start);
        if (getVeryVerbose()) {
          std::ostringstream text;
          text << "Partial random order list for homogenous ICD ..\n";
          m_VoxelUpdateList->print(text);
          tyqPrintLine(text.str());
        }
        ++chunkIndex;
      }
      status = updateVoxels(outer, inner, level.columns, level.errorSino, level.voxelLineResponses,
                            level.prior, level.magnitudeMap, level.filteredMagnitudeMap,
                            level.roiMask, level.visitCount, previousMagnitude, passCount);
      if (passCount % kChunks == 0) {
        previousMagnitude = computeROIVolumeSum(level.roiMask);
        if (getVeryVerbose()) {
          std::ostringstream text;
          text << " Previous Magnitude of the Recon = " << previousMagnitude;
          tyqPrintLine(text.str());
        }
      }
      if (passCount % (2 * kChunks) == 0 && passCount > 0) {
        uint8_t* visited = level.visitCount->data;
        for (uint16_t z = 0; z < geometry.Nz; ++z)
          for (uint16_t x = 0; x < geometry.Nx; ++x) {
            if (visited[static_cast<size_t>(z) * geometry.Nx + x] != 0) continue;
            char line[64];
            std::snprintf(line, sizeof(line), "Pixel (%d %d) not visited", z, x);
            tyqPrintLine(line);
          }
        level.visitCount->zeroFill();
      }
      ++passCount;
      if (!status) break;
      if (cancelPoint()) return false;
      if (passCount % kChunks == 0) writeIntermediateVolume(outer, inner);
    }
    // The desired threshold takes effect when the inner passes of the first
    // outer iteration end, whatever ended them, so that the later passes and
    // every nuisance update use it.
    if (outer == 0 && rejectionHeldOff) {
      model.setBraggT(level.desiredBraggT);
      level.currentBraggT = level.desiredBraggT;
    }
    if (!status && outer >= 1) {
      if (getVeryVerbose()) tyqPrintLine("Exiting the code because status =0");
      break;
    }
    if (getVeryVerbose()) tyqPrintLine(" Starting nuisance parameter estimation");
    if (inputs.NumOuterIter > 1) {
      if (params.jointEstimation != 0) {
        model.updateOffsets(m_Sinogram, level.errorSino, level.yEst, m_CostData);
        model.updateSelector(m_Sinogram, level.errorSino);
      }
      if (params.noiseModel != 0) {
        model.updateWeights(m_Sinogram, level.errorSino);
        model.updateSelector(m_Sinogram, level.errorSino);
      }
      if (getVeryVerbose()) tyqPrintLine(" Ending nuisance parameter estimation");
    }
  }
  m_LastPassCount = passCount;
  return true;
}

// ---- The outputs ----

void BFReconstructionEngine::noteWriteResult(int& firstFailure, int condition) {
  if (condition < 0 && firstFailure == 0) firstFailure = condition;
}

void BFReconstructionEngine::noteWriteResult(int& firstFailure) {
  noteWriteResult(firstFailure, m_ForwardModel->getErrorCondition());
  m_ForwardModel->setErrorCondition(0);
}

// Every output is attempted in order; the first that fails gives the run its
// error condition. False when cancelled.
bool BFReconstructionEngine::writeResults() {
  if (cancelPoint()) return false;
  // A volume that is no longer finite, or a result that is zero although the
  // data hold signal, is no result: nothing is written.
  if (EngineCore::refuseFaultyVolume(*this, *m_Geometry, *m_Sinogram,
                                     !EngineCore::finalVolumeFile(*m_TomoInputs).empty(),
                                     m_Level.errorSino.get(), m_ForwardModel->getTargetGain()))
    return false;
  Sinogram& sino = *m_Sinogram;
  const Geometry& geometry = *m_Geometry;
  TomoInputs& inputs = *m_TomoInputs;
  BFForwardModel& model = *m_ForwardModel;
  LevelData& level = m_Level;
  int firstFailure = 0;
  // At the finest level the nuisance files, the volume files and the
  // selector replace an earlier result together, once all of them are
  // written.
  EngineCore::FinalResult result(inputs);
  model.setErrorCondition(0);
  model.writeNuisanceParameters(m_Sinogram);
  noteWriteResult(firstFailure);

  // The projection's estimate is that of the initial volume; the current one
  // follows from the error sinogram, e = y - estimate - mu[tilt]:
  //   estimate = y - e - mu[tilt],
  // which writeSinogram stores with the offsets added back.
  const uint64_t sinoDims[3] = {sino.N_theta, sino.N_r, sino.N_t};
  RealVolumeType::Pointer finalSinogram = RealVolumeType::create(sinoDims, "Final Sinogram");
  const uint64_t cellsPerTilt = static_cast<uint64_t>(sino.N_r) * sino.N_t;
  const double* offsets = model.getOffsets()->data;
  for (uint16_t i = 0; i < sino.N_theta; ++i) {
    const uint64_t base = i * cellsPerTilt;
    for (uint64_t c = base; c < base + cellsPerTilt; ++c)
      finalSinogram->data[c] = sino.counts->data[c] - level.errorSino->data[c] - offsets[i];
  }
  {
    // The level's own files, which the next level or a restart reads.
    AtomicCommitGroup::Outside levelFiles;
    model.writeSinogram(m_Sinogram, finalSinogram);
    noteWriteResult(firstFailure);
  }
  finalSinogram.reset();
  if (cancelPoint()) return false;

  {
    AtomicCommitGroup::Outside levelFiles;
    noteWriteResult(firstFailure,
                    EngineCore::writeRawVolume(
                        *this, m_Geometry, m_AdvParams,
                        FS::joinPath(inputs.tempDir, ReconFiles::ReconstructedObjectFile)));
  }
  const uint16_t endColumn = static_cast<uint16_t>(level.lastColumn + 1);
  noteWriteResult(firstFailure,
                  EngineCore::writeFinalVolumes(*this, m_Geometry, m_AdvParams, m_TomoInputs,
                                                level.firstColumn, endColumn));
  if (!inputs.braggSelectorFile.empty()) {
    model.writeSelectorMrc(inputs.braggSelectorFile, m_Sinogram, m_Geometry, level.errorSino);
    noteWriteResult(firstFailure);
  }
  // Every file of the result is written: they go in place together.
  firstFailure = result.place(*this, firstFailure);

  if (getVerbose()) {
    std::ostringstream text;
    text << "Final Dimensions of Object: \n  Nx = " << geometry.Nx << "\n  Ny = " << geometry.Ny
         << "\n  Nz = " << geometry.Nz
         << "\nNumber of equivalet iterations taken =" << m_LastPassCount / kChunks;
    tyqPrintLine(text.str());
  }
  EngineCore::finishLevelRun(*this, firstFailure);
  return true;
}
