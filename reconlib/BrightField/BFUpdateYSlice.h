#pragma once

#include <cstdint>
#include <vector>

#include "BrightField/BFForwardModel.h"
#include "BrightField/VoxelUpdateList.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "engine/VoxelLinePass.h"
#include "model/AMatrixCol.h"
#include "model/QGGMRF.h"

// One share of a bright-field update pass: the voxels of the y slices
// [sliceStart, sliceEnd) of the lines of its own list, in the list's order.
// The voxel updates are the engine core's voxel-line sweep with the
// bright-field data term (engine/VoxelLineSweep.h, BFDataTerm.h): the Bragg
// weights enter theta1 and theta2, and after every update the error
// sinogram and the selector of the cells the voxel reaches follow.
class BFUpdateYSlice {
 public:
  typedef std::vector<AMatrixCol::Pointer> ColumnList;

  // The lists, the model, the change map (Nz * Nx doubles) and the
  // accumulators belong to the caller and outlive the task.
  BFUpdateYSlice(uint16_t sliceStart, uint16_t sliceEnd, Geometry::Pointer geometry,
                 int16_t outer, int16_t inner, Sinogram::Pointer sinogram,
                 const ColumnList* columns, RealVolumeType::Pointer errorSino,
                 const ColumnList* voxelLineResponses, BFForwardModel* model,
                 UInt8Array2Type::Pointer roiMask, double* taskMagnitudeMap, double* sumUpdate,
                 double* sumMagnitude, int zeroSkipping, const QGGMRFPrior& prior,
                 VoxelUpdateList::Pointer list);
  virtual ~BFUpdateYSlice() = default;

  // The pass's shared tables and which of its shares this task is; required
  // before execute.
  void setPass(const EngineCore::PassTables* pass, int share) {
    m_Pass = pass;
    m_Share = share;
  }
  // Receives the number of voxels this task updated.
  void setUpdateCountSlot(uint64_t* slot) { m_UpdateCount = slot; }

  // taskMagnitudeMap[z][x] = the summed |new - current| of the line's voxels
  // in this share, for every line of the list (0 for a line not updated).
  void execute();

 private:
  uint16_t m_SliceStart;
  uint16_t m_SliceEnd;
  Geometry::Pointer m_Geometry;
  int16_t m_Outer;
  int16_t m_Inner;
  Sinogram::Pointer m_Sinogram;
  const ColumnList* m_Columns;
  RealVolumeType::Pointer m_ErrorSino;
  const ColumnList* m_VoxelLineResponses;
  BFForwardModel* m_Model;
  UInt8Array2Type::Pointer m_RoiMask;
  double* m_TaskMagnitudeMap;
  double* m_SumUpdate;
  double* m_SumMagnitude;
  int m_ZeroSkipping;
  QGGMRFPrior m_Prior;
  VoxelUpdateList::Pointer m_List;
  const EngineCore::PassTables* m_Pass = nullptr;
  int m_Share = 0;
  uint64_t* m_UpdateCount = nullptr;
};
