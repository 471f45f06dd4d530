#pragma once

#include <cmath>
#include <limits>

// floor(ratio) for a count of cells that fit into a length, where a ratio
// within a few units in the last place of a whole number is taken as that
// number: a length of n cells divided by the cell size often comes out a
// hair below n (3747 * 0.31357078045246567 / 0.31357078045246567 is
// 3746.9999999999995), and a plain floor would lose the last cell.
inline double floorOfWholeRatio(double ratio) {
  const double nearest = std::round(ratio);
  const double tolerance = 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(nearest);
  if (std::fabs(ratio - nearest) <= tolerance) return nearest;
  return std::floor(ratio);
}
