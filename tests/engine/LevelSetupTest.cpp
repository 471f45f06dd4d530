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

// The reason names what is out of scale. A target gain far too large gives
// a volume that explains the data with voxels below the float range (the
// volume scales as 1 / gain); a prior scale or gain far too small gives one
// that explains nothing of them. Before the mend both said that sigma-x or
// the gain was far too small.
TEST(LevelSetup, AZeroVolumeNamesWhatIsOutOfScale) {
  const char* tooLarge =
      "the model explains them with voxels of at most 1e-40, below what a single-precision float "
      "holds: the target gain (3e+38) is far too large for the data";
  const char* tooSmall = "the prior's scale sigma-x or the target gain is far too small";
  const struct {
    const char* what;
    double voxel;
    double errorShare;  // the errors as a share of the measurements' spread about their mean
    bool withErrors;
    const char* expected;
  } cases[] = {
      {"the model explains the data", 1e-40, 0.1, true, tooLarge},
      {"it explains half of them", 1e-40, 0.7, true, tooLarge},
      {"it explains nothing", 1e-40, 1.0, true, tooSmall},
      {"the volume is zero even in double precision", 0.0, 0.1, true, tooSmall},
      {"no error sinogram", 1e-40, 0.1, false, tooSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Geometry geometry = volumeOf(0.0, c.voxel);
    Sinogram sinogram;
    const uint64_t dims[3] = {2, 2, 2};
    sinogram.counts = RealVolumeType::create(dims, "counts");
    RealVolumeType::Pointer errors = RealVolumeType::create(dims, "errors");
    for (uint64_t k = 0; k < 8; ++k) {
      // Each view has its own offset (10 and 20), which drops out.
      const double signal = (k % 4 == 1 || k % 4 == 2) ? 1.0 : -1.0;
      sinogram.counts->data[k] = (k < 4 ? 10.0 : 20.0) + signal;
      errors->data[k] = (k < 4 ? 10.0 : 20.0) + c.errorShare * signal;
    }
    const std::string fault =
        EngineCore::zeroVolumeFault(geometry, sinogram, c.withErrors ? errors.get() : nullptr, 3e38);
    EXPECT_NE(fault.find("is zero at every voxel as the volume files hold it"), std::string::npos)
        << fault;
    EXPECT_NE(fault.find(c.expected), std::string::npos) << fault;
  }
}
