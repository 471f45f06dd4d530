#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/AbstractFilter.h"
#include "common/AdvancedParameters.h"
#include "common/LargeBlock.h"
#include "common/TomoArray.h"
#include "common/TomoFilter.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "engine/OnceWarnings.h"
#include "model/AMatrixCol.h"
#include "model/CostData.h"
#include "model/DetectorParameters.h"
#include "model/QGGMRF.h"

namespace EngineCore {
struct SystemMatrixRecords;
}

// Model-based iterative reconstruction of one resolution level of a HAADF tilt
// series: reads the series, builds the initial volume and nuisance parameters,
// the system matrix, forward-projects in parallel, runs the voxel-line update
// passes with nuisance and noise-model estimation between outer iterations and
// has the forward model write the results.
//
// Data flow of one level: the sinogram initialiser fills the Sinogram (and
// the bright-field one when a series is named); the forward model gets the
// initial gains, offsets and variances; the initial-volume initialiser
// builds the Geometry and its volume; the angles become radians; the voxel
// profile, the detector response along r, H_t, the columns and the slice
// responses make the system matrix (engine/SystemMatrix.h); the mean-gain
// constraint sets the current gains, with which the volume is projected
// into "Y_Est" (engine/ForwardProjection.h); the weights and the error
// sinogram follow. Each outer iteration then runs update passes (the
// engine core's voxel-line sweep with the HAADF data term) that change the
// volume and "ErrorSino" together, and re-estimates the nuisance parameters,
// the weights and sigma-x. The forward model writes the results.
//
// Besides execute, the steps of a level are public so that tests and
// benchmarks can run them one by one on records they prepared themselves.
class HAADF_ReconstructionEngine : public AbstractFilter {
 public:
  TYQ_SHARED_POINTERS(HAADF_ReconstructionEngine)
  TYQ_STATIC_NEW(HAADF_ReconstructionEngine)
  TYQ_TYPE_INFO(HAADF_ReconstructionEngine, "HAADF_ReconstructionEngine")

  typedef AMatrixCol::Pointer ColumnPointer;
  typedef std::vector<AMatrixCol::Pointer> ColumnList;

  ~HAADF_ReconstructionEngine() override;

  void setTomoInputs(TomoInputs::Pointer inputs) { m_TomoInputs = inputs; }
  TomoInputs::Pointer getTomoInputs() const { return m_TomoInputs; }
  void setSinogram(Sinogram::Pointer sinogram) { m_Sinogram = sinogram; }
  Sinogram::Pointer getSinogram() const { return m_Sinogram; }
  void setGeometry(Geometry::Pointer geometry) { m_Geometry = geometry; }
  Geometry::Pointer getGeometry() const { return m_Geometry; }
  void setAdvancedParameters(AdvancedParameters::Pointer params) { m_AdvParams = params; }
  AdvancedParameters::Pointer getAdvancedParameters() const { return m_AdvParams; }
  void setForwardModel(HAADF_ForwardModel::Pointer model) { m_ForwardModel = model; }
  HAADF_ForwardModel::Pointer getForwardModel() const { return m_ForwardModel; }
  void setBFTomoInputs(TomoInputs::Pointer inputs) { m_BFTomoInputs = inputs; }
  TomoInputs::Pointer getBFTomoInputs() const { return m_BFTomoInputs; }
  void setBFSinogram(Sinogram::Pointer sinogram) { m_BFSinogram = sinogram; }
  Sinogram::Pointer getBFSinogram() const { return m_BFSinogram; }

  // Runs the level. The outcome is the error condition: 0 success, negative
  // failure, -999 cancelled.
  void execute() override;

  // The working arrays of one run, kept from the set-up to the end of
  // execute.
  struct LevelData {
    RealVolumeType::Pointer yEst;           // "Y_Est": projection, gains applied
    RealVolumeType::Pointer errorSino;      // "ErrorSino": measured minus modelled
    RealVolumeType::Pointer weight;         // "Weight": inverse noise variances
    RealVolumeType::Pointer finalSinogram;  // "Final Sinogram"
    RealArray2Type::Pointer voxelProfile;   // "VoxelProfile"
    RealVolumeType::Pointer response;       // detector response along r
    RealVolumeType::Pointer H_t;            // "H_t": voxel response along t
    UInt8Array2Type::Pointer mask;          // "Mask": region of interest
    ColumnList columns;                     // one per voxel line, z * Nx + x
    ColumnList voxelLineResponses;          // one per y slice
    uint16_t firstColumn = 0;
    uint16_t lastColumn = 0;
  };
  // The set-up of a run (everything before the first update pass): 0, or -1
  // with the error condition set (-999 when cancelled). execute runs it
  // first; tests and benchmarks may run it alone and then single steps.
  int prepareLevel();
  LevelData& getLevelData() { return m_Level; }
  void releaseLevelData();

  // Number of voxel-update shares: the scheduler's thread count when the
  // engine was made (limited by an active tbb::global_control).
  int getNumThreads() const { return m_NumThreads; }
  void setNumThreads(int numThreads) { m_NumThreads = numThreads > 0 ? numThreads : 1; }

  // Fixes the seed of the random visiting order of the voxel lines, so a run
  // can be repeated. Without it every pass seeds from the clock.
  void setVisitOrderSeed(uint32_t seed) {
    m_FixedSeed = true;
    m_Seed = seed;
  }
  void clearVisitOrderSeed() { m_FixedSeed = false; }

  // Whether a pass updates the voxels of a line jointly when the slices
  // reach disjoint detector rows (the default; it gives the same values as
  // updating them one by one and is much faster). Off: always one by one.
  void setJointLineUpdates(bool joint) { m_JointLineUpdates = joint; }

  // ---- System matrix ----
  // Converts the sinogram angles to radians in place, tabulates the projected
  // profile of one voxel per view and writes it as "VoxelProfile.bin".
  RealArray2Type::Pointer calculateVoxelProfile();
  // The first and last voxel column whose centre lies within the detector;
  // the caller presets first = 0 and last = Nx - 1.
  void computeObjectXRange(uint16_t& first, uint16_t& last);
  void initializeROIMask(UInt8Array2Type::Pointer mask);
  // Sparse column of voxel line (z, x): (weight, view * N_r + r), ordered by
  // view and then by r, only positive weights.
  AMatrixCol::Pointer calculateAMatrixColumn(uint16_t z, uint16_t x,
                                             RealVolumeType::Pointer response);
  // Appends the response along t of every y slice to the Ny prepared columns.
  void storeVoxelResponse(RealVolumeType::Pointer H_t, ColumnList& responses);
  // Every column of the volume, index z * Nx + x; a voxel line with an empty
  // column is set to 0. Returns the total number of entries.
  uint64_t calculateAMatrixColumns(RealVolumeType::Pointer response, ColumnList& columns);

  void setDetectorParameters(DetectorParameters::Pointer params) { m_DetectorParameters = params; }
  DetectorParameters::Pointer getDetectorParameters() const { return m_DetectorParameters; }
  QGGMRFPrior& getPrior() { return m_Prior; }
  const double* getPriorWeights() const { return m_PriorWeights; }

  // ---- Projection and voxel update ----
  // Adds the projection of the volume, gains applied, into yEst: one task
  // per z row.
  void forwardProject(RealVolumeType::Pointer yEst, const ColumnList& columns,
                      const ColumnList& responses);
  // One update pass over the whole volume; false when the stop test is met.
  bool updateVoxels(int16_t outerIter, int16_t innerIter, RealVolumeType::Pointer errorSino,
                    RealVolumeType::Pointer weight, const ColumnList& columns,
                    const ColumnList& responses, UInt8Array2Type::Pointer mask);
  // Voxels that the last pass really updated (zero-skipped ones and lines
  // without data not counted).
  uint64_t getLastPassUpdateCount() const { return m_LastPassUpdates; }

  // ---- Nuisance parameters and noise model ----
  void computeWeights(RealVolumeType::Pointer weight, RealVolumeType::Pointer errorSino,
                      RealVolumeType::Pointer yEst);
  void applyMeanGainConstraint();
  int jointEstimation(RealVolumeType::Pointer weight, RealVolumeType::Pointer errorSino,
                      RealVolumeType::Pointer yEst);
  void updateWeights(RealVolumeType::Pointer weight, RealVolumeType::Pointer errorSino);
  double estimateSigmaX();
  // "Qk_cost", "bk_cost", "d1" and "d2" of the joint estimation.
  void allocateCostArrays();

 protected:
  HAADF_ReconstructionEngine();

 private:
  // The level's records for the system-matrix functions of the core.
  EngineCore::SystemMatrixRecords systemMatrixRecords() const;
  void initVariables();
  int loadSinogram();
  int initializeBrightFieldData();
  int initializeNuisanceParameters();
  void printNuisanceParameters();
  int createInitialVolume();
  void allocateNuisanceParameters();
  bool iterate();
  bool writeResults();
  // Keeps the first negative error condition of the forward model's writers.
  void noteWriteResult(int& firstFailure);
  // Sends a warning the first time one of the guarded divisions of the
  // nuisance estimates meets a zero divisor in this run.
  void warnOnce(int which, const std::string& message);
  void prepareFilter(TomoFilter& filter, bool withVerbosity);
  bool cancelPoint();
  void printTime(const std::string& prefix, const std::string& label);

  TomoInputs::Pointer m_TomoInputs;
  Sinogram::Pointer m_Sinogram;
  Geometry::Pointer m_Geometry;
  AdvancedParameters::Pointer m_AdvParams;
  HAADF_ForwardModel::Pointer m_ForwardModel;
  TomoInputs::Pointer m_BFTomoInputs;
  Sinogram::Pointer m_BFSinogram;
  int m_NumThreads = 1;
  double m_PriorWeights[QGGMRF::kNeighbourhoodSize];
  QGGMRFPrior m_Prior;
  DetectorParameters::Pointer m_DetectorParameters;
  RealArray2Type::Pointer m_QkCost;
  RealArray2Type::Pointer m_BkCost;
  RealArray1Type::Pointer m_D1;
  RealArray1Type::Pointer m_D2;
  LevelData m_Level;
  std::shared_ptr<CostData> m_CostData;
  uint64_t m_StartTime = 0;
  uint64_t m_StopTime = 0;

  bool m_FixedSeed = false;
  bool m_JointLineUpdates = true;
  uint32_t m_Seed = 0;
  uint64_t m_LastPassUpdates = 0;
  tyq::LargeBlock m_PassBlocks;  // the tasks' private blocks of a pass
  EngineCore::OnceWarnings m_Warnings;
};
