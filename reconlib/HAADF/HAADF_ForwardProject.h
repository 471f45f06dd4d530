#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/Observable.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "model/AMatrixCol.h"

// One lock per view of the estimated sinogram. The row tasks of a projection
// add into the same cells; each task holds the lock of the view it is adding
// into, so no addition is lost, and starts at a different view than its
// neighbours, so the tasks rarely wait for each other.
class HAADF_ProjectionLocks {
 public:
  explicit HAADF_ProjectionLocks(uint16_t views) : m_Count(views), m_Locks(new std::mutex[views]) {}
  std::mutex& operator[](uint16_t view) { return m_Locks[view]; }
  uint16_t size() const { return m_Count; }

 private:
  uint16_t m_Count;
  std::unique_ptr<std::mutex[]> m_Locks;
};

// Projects the voxel lines of one z row into "Y_Est":
//   Y_Est[v][r][t] += h_i * A_k * Object[z][x][y] * g[v]
// for every line (z, x), slice y, column entry k (v, r) and response entry i
// (row t). No offset and no bright-field factor enter.
class HAADF_ForwardProject {
 public:
  typedef std::vector<AMatrixCol::Pointer> ColumnList;

  // The lists, the model, the engine and the locks are shared with the
  // caller, which keeps them alive until the task has run. engine may be null.
  HAADF_ForwardProject(Sinogram* sinogram, Geometry* geometry, const ColumnList* columns,
                       const ColumnList* voxelLineResponses, RealVolumeType::Pointer yEst,
                       HAADF_ForwardModel* model, uint16_t z, Observable* engine,
                       HAADF_ProjectionLocks* locks);
  HAADF_ForwardProject(const HAADF_ForwardProject&) = default;
  virtual ~HAADF_ForwardProject() = default;

  void operator()() const;

 private:
  Sinogram* m_Sinogram;
  Geometry* m_Geometry;
  const ColumnList* m_Columns;
  const ColumnList* m_VoxelLineResponses;
  RealVolumeType::Pointer m_YEst;
  HAADF_ForwardModel* m_Model;
  uint16_t m_Z;
  Observable* m_Engine;
  HAADF_ProjectionLocks* m_Locks;
};
