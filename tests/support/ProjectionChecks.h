#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "common/TomoArray.h"
#include "model/AMatrixCol.h"

// Checks of a forward projection shared by the engines' tests.
namespace projectioncheck {

// What one voxel of value 1 projects with unit gains: every cell (d, t) that
// its column entry d and its slice response row t name holds the sum of the
// products h_i A_k; nT is the number of detector rows.
inline std::map<uint64_t, double> singleVoxelCells(const AMatrixCol& column,
                                                   const AMatrixCol& response, uint16_t nT) {
  std::map<uint64_t, double> cells;
  for (uint32_t k = 0; k < column.count; ++k)
    for (uint32_t i = 0; i < response.count; ++i)
      cells[static_cast<uint64_t>(column.indexPtr[k]) * nT + response.indexPtr[0] + i] +=
          response.valuesPtr[i] * column.valuesPtr[k];
  return cells;
}

// The root mean square of the array's values.
inline double rms(const RealVolumeType& a) {
  double sum = 0.0;
  for (uint64_t i = 0; i < a.size(); ++i) sum += a.data[i] * a.data[i];
  return a.size() > 0 ? std::sqrt(sum / double(a.size())) : 0.0;
}

// The largest |a - b| over the cells, relative to scale.
inline double maxRelativeDifference(const RealVolumeType& a, const RealVolumeType& b,
                                    double scale) {
  double worst = 0.0;
  for (uint64_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::fabs(a.data[i] - b.data[i]) / scale);
  return worst;
}

}  // namespace projectioncheck
