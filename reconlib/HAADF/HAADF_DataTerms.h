#pragma once

// The data terms of the HAADF voxel update, as policies of the engine
// core's voxel-line sweep (engine/VoxelLineSweep.h). With a = A_k g[v] h_i:
//   theta2 = sum a^2 W,  theta1 = -sum a E W,  E -= a (new - current),
// and with a bright-field series loaded, a is also multiplied by the
// bright-field count of the cell.

#include <cstdint>

#include "engine/VoxelLineSweep.h"

typedef EngineCore::PlainDataTerm HAADF_DataTerm;

struct HAADF_BrightFieldDataTerm : EngineCore::PlainDataTerm {
  // The factor is read in the global layout, so no private blocks.
  static constexpr bool kPlainCells = false;
  explicit HAADF_BrightFieldDataTerm(const double* counts) : brightField(counts) {}
  double scale(double a, uint64_t cell) const { return a * brightField[cell]; }
  const double* brightField;  // [N_theta][N_r][N_t]
};
