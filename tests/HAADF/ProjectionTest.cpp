/*
 * Checks the level's forward projection. A single voxel projects to the products of its column and
 * slice response, doubling the gains doubles every cell, the result does not depend on the TBB
 * thread count, and a level without a system matrix projects nothing. The fixture prepares the
 * level, then fills the object with seeded random values in [0, 1).
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <map>
#include <random>

#include "HAADF/EngineTestLevel.h"
#include "support/ProjectionChecks.h"

namespace {

// A level whose system matrix is built, with a volume of random values.
class ProjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // prepareLevel must succeed first, because the projections read the columns and responses it
    // builds.
    ASSERT_EQ(level.engine->prepareLevel(), 0) << level.engine->getErrorMessage();
    // A fixed seed makes every run project the same volume.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    RealVolumeType& object = *level.geometry->Object;
    for (uint64_t i = 0; i < object.size(); ++i) object.data[i] = value(random);
  }
  // A raw pointer to the per-view gains; writes through it change the next projection.
  double* gains() { return level.model->getGains()->data; }

  EngineTestLevel level;
};

}  // namespace

// One voxel of value 1 with unit gains: every cell holds exactly the sum of
// the products h_i A_k of that voxel's column and slice response that name it.
TEST_F(ProjectionTest, SingleVoxelGivesProductsOfColumnAndResponse) {
  RealVolumeType& object = *level.geometry->Object;
  const Geometry& g = *level.geometry;
  const uint16_t z = g.Nz / 2, x = g.Nx / 2 + 1, y = g.Ny - 1;
  object.zeroFill();
  // Voxels are laid out slice-major, then column, with y innermost: index (z * Nx + x) * Ny + y.
  object.data[(static_cast<uint64_t>(z) * g.Nx + x) * g.Ny + y] = 1.0;
  for (int v = 0; v < level.views(); ++v) gains()[v] = 1.0;

  const HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
  // Columns are looked up by z * Nx + x and line responses by y, matching that layout.
  const AMatrixCol& column = *d.columns[static_cast<uint64_t>(z) * g.Nx + x];
  const AMatrixCol& response = *d.voxelLineResponses[y];
  ASSERT_GT(column.count, 0u);
  ASSERT_GT(response.count, 0u);
  const std::map<uint64_t, double> expected =
      projectioncheck::singleVoxelCells(column, response, level.sinogram->N_t);

  RealVolumeType::Pointer projection = level.projectVolume();
  for (uint64_t cell = 0; cell < projection->size(); ++cell) {
    auto it = expected.find(cell);
    EXPECT_DOUBLE_EQ(projection->data[cell], it == expected.end() ? 0.0 : it->second) << cell;
  }
}

TEST_F(ProjectionTest, DoublingTheGainsDoublesTheProjection) {
  RealVolumeType::Pointer once = level.projectVolume();
  for (int v = 0; v < level.views(); ++v) gains()[v] *= 2.0;
  RealVolumeType::Pointer twice = level.projectVolume();
  // The tolerance is 1e-12 of the RMS cell value, so it scales with the data.
  const double scale = EngineTestLevel::norm(*once) / std::sqrt(double(once->size()));
  ASSERT_GT(scale, 0.0);
  for (uint64_t i = 0; i < once->size(); ++i)
    ASSERT_NEAR(twice->data[i], 2.0 * once->data[i], 1e-12 * scale) << i;
}

TEST_F(ProjectionTest, ResultDoesNotDependOnTheThreadCount) {
  RealVolumeType::Pointer parallel = level.projectVolume();
  RealVolumeType::Pointer serial;
  {
    // The limit holds only inside this block and is lifted when the control object is destroyed.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    serial = level.projectVolume();
  }
  const double scale = projectioncheck::rms(*serial);
  EXPECT_LT(projectioncheck::maxRelativeDifference(*parallel, *serial, scale), 1e-12);
}

// Without system matrix every column is empty: nothing is projected and the
// volume is 0.
TEST(ProjectionWithoutMatrix, ProjectsNothing) {
  EngineTestLevel level;
  level.params->calculateAMatrix = 0;
  // Even with a nonzero default start, the test expects both the estimate and the object to have
  // norm 0.
  level.inputs->defaultInitialRecon = 1.0;
  ASSERT_EQ(level.engine->prepareLevel(), 0);
  const HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
  EXPECT_EQ(EngineTestLevel::norm(*d.yEst), 0.0);
  EXPECT_EQ(EngineTestLevel::norm(*level.geometry->Object), 0.0);
}
