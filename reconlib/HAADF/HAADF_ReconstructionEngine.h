#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/AbstractFilter.h"
#include "common/AdvancedParameters.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"

class AMatrixCol;
class DetectorParameters;

// Model-based iterative reconstruction of one resolution level of a HAADF tilt
// series: reads the series, builds the initial volume and nuisance parameters,
// the system matrix, forward-projects in parallel, runs the voxel-line update
// passes with nuisance and noise-model estimation between outer iterations and
// has the forward model write the results.
class HAADF_ReconstructionEngine : public AbstractFilter {
 public:
  TYQ_SHARED_POINTERS(HAADF_ReconstructionEngine)
  TYQ_STATIC_NEW(HAADF_ReconstructionEngine)
  TYQ_TYPE_INFO(HAADF_ReconstructionEngine, "HAADF_ReconstructionEngine")

  typedef std::shared_ptr<AMatrixCol> ColumnPointer;
  typedef std::vector<ColumnPointer> ColumnList;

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
  bool hasFixedVisitOrderSeed() const { return m_FixedSeed; }
  uint32_t getVisitOrderSeed() const { return m_Seed; }

 protected:
  HAADF_ReconstructionEngine();

 private:
  TomoInputs::Pointer m_TomoInputs;
  Sinogram::Pointer m_Sinogram;
  Geometry::Pointer m_Geometry;
  AdvancedParameters::Pointer m_AdvParams;
  HAADF_ForwardModel::Pointer m_ForwardModel;
  TomoInputs::Pointer m_BFTomoInputs;
  Sinogram::Pointer m_BFSinogram;
  int m_NumThreads = 1;
  bool m_FixedSeed = false;
  uint32_t m_Seed = 0;
};
