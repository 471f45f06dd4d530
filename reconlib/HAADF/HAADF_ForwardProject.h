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
class HAADF_ForwardProject : public EngineCore::RowProjection<HAADF_ForwardModel> {
 public:
  typedef std::vector<AMatrixCol::Pointer> ColumnList;
  // (sinogram, geometry, columns, voxelLineResponses, Y_Est, model, z,
  // engine (may be null), locks)
  using RowProjection::RowProjection;
};
