#pragma once

#include <cstdint>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "common/Observable.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "engine/ForwardProjection.h"
#include "model/AMatrixCol.h"

typedef EngineCore::ProjectionLocks HAADF_ProjectionLocks;

// The projection task of one z row of the HAADF engine, over the forward
// model's current gains (engine/ForwardProjection.h):
//   Y_Est[v][r][t] += h_i * A_k * Object[z][x][y] * g[v]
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
