#pragma once

#include <cstdint>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "model/AMatrixCol.h"
#include "model/QGGMRF.h"

// One share of an update pass: the voxels of the y slices [yStart, yEnd) of
// every voxel line, the lines visited in a random order. Each voxel gets the
// minimiser of its data term (from the error sinogram) plus the prior's
// surrogate, kept non-negative, and the error sinogram is corrected at once.
//
// Tasks of adjacent shares run at the same time. They share the voxels next
// to a share border (one writes them, the other reads them as neighbours)
// and the error-sinogram rows t that the responses of slices of both shares
// reach. Those accesses are 64-bit atomic (relaxed loads and stores, a
// compare-and-swap loop for the decrement); every other cell a task touches
// is its own and is accessed plainly.
class UpdateYSlice {
 public:
  typedef std::vector<AMatrixCol::Pointer> ColumnList;

  // The lists, the shared-row flags and the slots belong to the caller and
  // outlive the task.
  UpdateYSlice(uint16_t yStart, uint16_t yEnd, Geometry::Pointer geometry, int16_t outerIter,
               int16_t innerIter, Sinogram::Pointer sinogram, Sinogram::Pointer bfSinogram,
               const ColumnList* columns, RealVolumeType::Pointer errorSino,
               RealVolumeType::Pointer weight, const ColumnList* voxelLineResponses,
               HAADF_ForwardModel::Pointer model, UInt8Array2Type::Pointer mask,
               const QGGMRFPrior& prior, double* sumUpdate, double* sumMagnitude, int zeroSkipping);
  virtual ~UpdateYSlice() = default;

  // sharedRows[t] is 1 for the detector rows that another share's slices
  // reach as well (N_t flags); null means none.
  void setSharedRows(const uint8_t* sharedRows) { m_SharedRows = sharedRows; }
  // A fixed seed of the visiting order; without it the clock seeds it.
  void setSeed(uint32_t seed) {
    m_FixedSeed = true;
    m_Seed = seed;
  }
  // Receives the number of voxels this task updated.
  void setUpdateCountSlot(uint64_t* slot) { m_UpdateCount = slot; }

  void execute();

 private:
  struct SliceResponse {
    uint32_t first;  // first row t
    uint32_t count;
    const double* values;
    bool shared;  // one of its rows is reached by another share
  };

  void initVariables();
  void updateLine(uint16_t z, uint16_t x, const AMatrixCol& column);

  uint16_t m_YStart;
  uint16_t m_YEnd;
  Geometry::Pointer m_Geometry;
  int16_t m_OuterIter;
  int16_t m_InnerIter;
  Sinogram::Pointer m_Sinogram;
  Sinogram::Pointer m_BFSinogram;
  const ColumnList* m_Columns;
  RealVolumeType::Pointer m_ErrorSino;
  RealVolumeType::Pointer m_Weight;
  const ColumnList* m_VoxelLineResponses;
  HAADF_ForwardModel::Pointer m_Model;
  UInt8Array2Type::Pointer m_Mask;
  QGGMRFPrior m_Prior;
  double* m_SumUpdate;
  double* m_SumMagnitude;
  int m_ZeroSkipping;

  // Scratch of one voxel.
  double m_CurrentVoxelValue = 0.0;
  double m_NeighborhoodValues[QGGMRF::kNeighbourhoodSize];
  uint8_t m_BoundaryFlag[QGGMRF::kNeighbourhoodSize];
  double m_PriorWeights[QGGMRF::kNeighbourhoodSize];
  double m_Theta1 = 0.0;
  double m_Theta2 = 0.0;

  const uint8_t* m_SharedRows = nullptr;
  bool m_FixedSeed = false;
  uint32_t m_Seed = 0;
  uint64_t* m_UpdateCount = nullptr;

  // Scratch of one line and of the pass, sized once per task.
  std::vector<double> m_ColumnGain;    // A_k * g[v_k]
  std::vector<uint64_t> m_CellOffset;  // d_k * N_t
  std::vector<SliceResponse> m_Slices;
  double m_SumUpdateLocal = 0.0;
  double m_SumMagnitudeLocal = 0.0;
  uint64_t m_Updates = 0;
};
