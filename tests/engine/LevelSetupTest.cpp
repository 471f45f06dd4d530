// The last check of a level's volume before its files are written: the
// volume files hold single-precision values, so every voxel must be finite
// and fit a float (a double of 1e39 would be written as an infinity).

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/LevelSetup.h"

TEST(LevelSetup, AVolumeIsAResultOnlyWhenEveryVoxelFitsAFloat) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* expected;  // "" when accepted
  } cases[] = {
      {0.5, ""},
      {-3e38, ""},
      {static_cast<double>(FLT_MAX), ""},
      {1e39, "holds the value 1e+39 at voxel 5, which does not fit a single-precision float"},
      {-2.8e57, "holds the value -2.8e+57 at voxel 5, which does not fit a single-precision"},
      {inf, "holds the value inf at voxel 5; no result of this resolution is written"},
      {std::numeric_limits<double>::quiet_NaN(), "holds the value nan at voxel 5"},
  };
  for (const auto& c : cases) {
    Geometry geometry;
    const uint64_t dims[3] = {2, 3, 2};
    geometry.Object = RealVolumeType::create(dims, "Object");
    for (uint64_t k = 0; k < geometry.Object->size(); ++k) geometry.Object->data[k] = 1.0;
    geometry.Object->data[5] = c.value;
    const std::string fault = EngineCore::volumeFault(geometry);
    if (c.expected[0] == '\0') {
      EXPECT_EQ(fault, "") << c.value;
    } else {
      EXPECT_NE(fault.find(c.expected), std::string::npos) << c.value << ": " << fault;
    }
  }
}
