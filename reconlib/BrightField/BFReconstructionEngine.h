#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BrightField/BFForwardModel.h"
#include "BrightField/VoxelUpdateList.h"
#include "common/AbstractFilter.h"
#include "common/AdvancedParameters.h"
#include "common/LargeBlock.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "model/AMatrixCol.h"
#include "model/CostData.h"
#include "model/DetectorParameters.h"
#include "model/QGGMRF.h"

// Model-based iterative reconstruction of one resolution level of a
// bright-field tilt series. The counts become log data (BFForwardModel), the
// system matrix and the forward projection are the engine core's, and the
// volume is updated voxel line by voxel line in passes over a randomised list
// of all lines: a homogeneous pass over the next twentieth of the list
// alternates with a non-homogeneous pass over the lines whose smoothed
// recent change lies in the top twentieth. Bragg rejection is held off
// during the first outer iteration of a level with several inner passes.
// After every outer iteration the offsets and the noise variance are
// re-estimated; the stop test compares the change of the region of interest
// with its total every twenty passes. At the end the volume, the nuisance
// parameters, the modelled sinogram and the Bragg selector are written.
//
// Besides execute, the steps of a level are public so that tests and
// benchmarks can run them one by one.
class BFReconstructionEngine : public AbstractFilter {
 public:
  TYQ_SHARED_POINTERS(BFReconstructionEngine)
  TYQ_STATIC_NEW(BFReconstructionEngine)
  TYQ_TYPE_INFO(BFReconstructionEngine, "BFReconstructionEngine")

  typedef std::vector<AMatrixCol::Pointer> ColumnList;

  // The threshold that switches Bragg rejection off: no measurement is
  // rejected with it.
  static constexpr double kRejectionOff = 5e10;

  ~BFReconstructionEngine() override;

  void setTomoInputs(TomoInputs::Pointer inputs) { m_TomoInputs = inputs; }
  TomoInputs::Pointer getTomoInputs() const { return m_TomoInputs; }
  void setSinogram(Sinogram::Pointer sinogram) { m_Sinogram = sinogram; }
  Sinogram::Pointer getSinogram() const { return m_Sinogram; }
  void setGeometry(Geometry::Pointer geometry) { m_Geometry = geometry; }
  Geometry::Pointer getGeometry() const { return m_Geometry; }
  void setAdvancedParameters(AdvancedParameters::Pointer params) { m_AdvParams = params; }
  AdvancedParameters::Pointer getAdvancedParameters() const { return m_AdvParams; }
  void setForwardModel(BFForwardModel::Pointer model) { m_ForwardModel = model; }
  BFForwardModel::Pointer getForwardModel() const { return m_ForwardModel; }

  // Runs the level. The outcome is the error condition: 0 success, negative
  // failure, -999 cancelled.
  void execute() override;

  // The working state of one run, kept from the set-up to the end of
  // execute.
  struct LevelData {
    RealVolumeType::Pointer yEst;          // "y_Est": gain-scaled projection
    RealVolumeType::Pointer errorSino;     // "ErrorSino": y - estimate - mu
    RealArray2Type::Pointer voxelProfile;  // "VoxelProfile"
    DetectorParameters::Pointer detector;
    RealVolumeType::Pointer response;  // detector response along r
    RealVolumeType::Pointer h_t;       // "h_t": response along t
    ColumnList columns;                // one per voxel line, z * Nx + x
    ColumnList voxelLineResponses;     // one per y slice
    QGGMRFPrior prior;
    VoxelUpdateList::Pointer fullVoxelList;
    RealArray2Type::Pointer magnitudeMap;          // [Nz][Nx]
    RealArray2Type::Pointer filteredMagnitudeMap;  // [Nz][Nx]
    UInt8Array2Type::Pointer roiMask;              // [Nz][Nx]
    UInt8Array2Type::Pointer visitCount;           // [Nz][Nx]
    uint16_t firstColumn = 0;
    uint16_t lastColumn = 0;
    double currentBraggT = 0.0;
    double desiredBraggT = 0.0;
  };
  // The set-up of a run (everything before the first pass): 0, or -1 with
  // the error condition set (-999 when cancelled).
  int prepareLevel();
  // The outer iterations of inner passes after prepareLevel; false when
  // cancelled.
  bool iterate();
  // The outputs of the level; false when cancelled.
  bool writeResults();
  LevelData& getLevelData() { return m_Level; }
  void releaseLevelData();

  // Fixes the seeds of the random list orders and of the threshold
  // selection, so that a run can be repeated. Without it they come from the
  // clock.
  void setRandomSeed(uint32_t seed) {
    m_FixedSeed = true;
    m_Seed = seed;
  }
  void clearRandomSeed() { m_FixedSeed = false; }

  // ---- System matrix (BFSystemMatrix on the level's records) ----
  RealArray2Type::Pointer calculateVoxelProfile();
  RealVolumeType::Pointer calculateH_t(double step);
  AMatrixCol::Pointer calculateAMatrixColumn(uint16_t z, uint16_t x, const RealVolumeType& response,
                                             const DetectorParameters& detector);
  void storeVoxelResponse(const RealVolumeType& h_t, ColumnList& responses,
                          const DetectorParameters& detector);
  // The first and last voxel column whose centre lies within the detector
  // (the whole range when none does).
  void computeObjectXRange(uint16_t& first, uint16_t& last);
  // 1 for the voxel lines inside the detector width and the sample
  // thickness.
  void initializeROIMask(UInt8Array2Type::Pointer mask);
  // The plain sum of the voxels of the lines inside the mask.
  double computeROIVolumeSum(UInt8Array2Type::Pointer roiMask);

  // ---- Voxel update ----
  // The chunk of the randomised list of n lines that the homogeneous pass
  // of chunk index i (0 .. 19) takes: n/20 lines from i * (n/20) on, and
  // chunk 19 all the rest.
  static void homogeneousChunk(int32_t n, uint32_t chunkIndex, int32_t& start, int32_t& count);
  // One pass over the engine's voxel update list (homogeneous when
  // passCount is even) or over the lines of the largest smoothed change
  // (odd); false when the stop test fired.
  bool updateVoxels(int16_t outer, int16_t inner, const ColumnList& columns,
                    RealVolumeType::Pointer errorSino, const ColumnList& voxelLineResponses,
                    const QGGMRFPrior& prior, RealArray2Type::Pointer magnitudeMap,
                    RealArray2Type::Pointer filteredMagnitudeMap, UInt8Array2Type::Pointer roiMask,
                    UInt8Array2Type::Pointer visitCount, double previousMagnitude,
                    uint32_t passCount);
  // The magnitude map smoothed with the 5 x 5 kernel; terms outside the
  // volume count as zero.
  void filterMagnitudeMap(RealArray2Type::Pointer magnitudeMap,
                          RealArray2Type::Pointer filteredMagnitudeMap);
  // The value at rank n - n/20 of the n filtered values sorted ascending;
  // for fewer than 20 lines, below the smallest value so that every line is
  // taken.
  double SetNonHomThreshold(RealArray2Type::Pointer filteredMagnitudeMap);
  // Quickselect over a[lo .. hi] (hi inclusive): the value of rank `rank`.
  double randomizedSelect(double* a, uint32_t lo, uint32_t hi, uint32_t rank);
  uint32_t randomizedPartition(double* a, uint32_t lo, uint32_t hi);
  static uint32_t partition(double* a, uint32_t lo, uint32_t hi);
  // The lines whose filtered change lies strictly above the threshold, in a
  // random order.
  VoxelUpdateList::Pointer buildNonHomogeneousList(double threshold,
                                                   RealArray2Type::Pointer filteredMagnitudeMap);
  // False when, at a positive multiple of 20 passes, the region's change
  // relative to its previous total falls below the stop threshold.
  bool checkStoppingCriterion(RealArray2Type::Pointer magnitudeMap,
                              UInt8Array2Type::Pointer roiMask, double previousMagnitude,
                              uint32_t passCount);

  VoxelUpdateList::Pointer getVoxelUpdateList() const { return m_VoxelUpdateList; }
  void setVoxelUpdateList(VoxelUpdateList::Pointer list) { m_VoxelUpdateList = list; }
  const double* getSmoothingKernel() const { return m_SmoothingKernel; }
  // Voxels that the last pass really updated, and the tasks it ran.
  uint64_t getLastPassUpdateCount() const { return m_LastPassUpdates; }
  int getLastPassTaskCount() const { return m_LastPassTasks; }
  // The passes the last run of the loop took.
  uint32_t getPassCount() const { return m_LastPassCount; }

 protected:
  BFReconstructionEngine();

 private:
  int checkInputs();
  int loadSinogram();
  int createInitialVolume();
  int computeSystemMatrix();
  void writeIntermediateVolume(int16_t outer, int16_t inner);
  void noteWriteResult(int& firstFailure);
  void noteWriteResult(int& firstFailure, int condition);
  bool cancelPoint();
  void prepareFilter(TomoFilter& filter);
  uint32_t nextSeed();

  TomoInputs::Pointer m_TomoInputs;
  Sinogram::Pointer m_Sinogram;
  Geometry::Pointer m_Geometry;
  AdvancedParameters::Pointer m_AdvParams;
  BFForwardModel::Pointer m_ForwardModel;
  VoxelUpdateList::Pointer m_VoxelUpdateList;
  double m_SmoothingKernel[25];

  LevelData m_Level;
  CostData::Pointer m_CostData;
  bool m_FixedSeed = false;
  uint32_t m_Seed = 0;
  uint32_t m_SeedCount = 0;
  uint64_t m_LastPassUpdates = 0;
  int m_LastPassTasks = 0;
  uint32_t m_LastPassCount = 0;
  // The tasks' private blocks of a pass (error sinogram and weights, and the
  // selector), kept between passes.
  tyq::LargeBlock m_PassBlocks;
  tyq::LargeBlock m_FlagBlocks;
  // The tasks' change maps, one per share, kept between passes.
  std::vector<std::vector<double>> m_TaskMagnitudeMaps;
};
