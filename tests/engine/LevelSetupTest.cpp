// The last check of a level's volume before its files are written: the
// volume files hold single-precision values, so every voxel must be finite
// and fit a float (a double of 1e39 would be written as an infinity), and a
// volume that is zero as the files hold it while the data vary is no result.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/LevelSetup.h"

namespace {
// A volume of 2 x 3 x 2 voxels of the value fill, voxel 5 holding value.
Geometry volumeOf(double fill, double value) {
  Geometry geometry;
  const uint64_t dims[3] = {2, 3, 2};
  geometry.Object = RealVolumeType::create(dims, "Object");
  for (uint64_t k = 0; k < geometry.Object->size(); ++k) geometry.Object->data[k] = fill;
  geometry.Object->data[5] = value;
  return geometry;
}
}  // namespace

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
    const Geometry geometry = volumeOf(1.0, c.value);
    const std::string fault = EngineCore::volumeFault(geometry);
    if (c.expected[0] == '\0') {
      EXPECT_EQ(fault, "") << c.value;
    } else {
      EXPECT_NE(fault.find(c.expected), std::string::npos) << c.value << ": " << fault;
    }
  }
}

// A prior scale or gain far too small leaves a volume that is zero as the
// files hold it (before the mend such runs ended with status 0 and an
// all-zero vol.rec); data that do not vary give nothing to fail on.
TEST(LevelSetup, AVolumeThatIsZeroAlthoughTheDataVaryIsNoResult) {
  const struct {
    double voxel;      // voxel 5; every other voxel 0
    bool dataVary;
    bool refused;
  } cases[] = {
      {0.0, true, true},      {1e-40, true, true},  {-1e-39, true, true},
      {2e-38, true, false},   {-0.5, true, false},  {0.0, false, false},
  };
  for (const auto& c : cases) {
    const Geometry geometry = volumeOf(0.0, c.voxel);
    Sinogram sinogram;
    const uint64_t sinoDims[3] = {2, 2, 2};
    sinogram.counts = RealVolumeType::create(sinoDims, "counts");
    for (uint64_t k = 0; k < 8; ++k) sinogram.counts->data[k] = 3.0;
    if (c.dataVary) sinogram.counts->data[6] = 4.5;
    const std::string fault = EngineCore::zeroVolumeFault(geometry, sinogram);
    if (!c.refused) {
      EXPECT_EQ(fault, "") << c.voxel << " " << c.dataVary;
    } else {
      EXPECT_NE(fault.find("is zero at every voxel as the volume files hold it"),
                std::string::npos)
          << c.voxel << ": " << fault;
      EXPECT_NE(fault.find("the measurements range from 3 to 4.5"), std::string::npos) << fault;
    }
  }
}
