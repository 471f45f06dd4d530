#pragma once

#include <cstdint>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "engine/VoxelLinePass.h"
#include "model/AMatrixCol.h"
#include "model/QGGMRF.h"

// What the tasks of one pass share read-only (engine/VoxelLinePass.h).
typedef EngineCore::PassTables HAADF_UpdatePass;

// One share of a HAADF update pass: the voxels of the y slices [yStart,
// yEnd) of every voxel line, the lines visited in a random order drawn
// without replacement. The voxel updates are the engine core's voxel-line
// sweep with the HAADF data term (engine/VoxelLineSweep.h,
// HAADF/HAADF_DataTerms.h).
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

  // The pass's shared tables, and which of its shares this task is;
  // required before execute.
  void setPass(const HAADF_UpdatePass* pass, int share) {
    m_Pass = pass;
    m_Share = share;
  }
  // A fixed seed of the visiting order; without it the clock seeds it.
  void setSeed(uint32_t seed) {
    m_FixedSeed = true;
    m_Seed = seed;
  }
  // Receives the number of voxels this task updated.
  void setUpdateCountSlot(uint64_t* slot) { m_UpdateCount = slot; }

  void execute();

 private:
  template <class DataTerm>
  void sweep(const DataTerm& term, const std::vector<uint32_t>& order);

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

  const HAADF_UpdatePass* m_Pass = nullptr;
  int m_Share = 0;
  bool m_FixedSeed = false;
  uint32_t m_Seed = 0;
  uint64_t* m_UpdateCount = nullptr;
};
