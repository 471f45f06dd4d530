#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <map>
#include <random>

#include "HAADF/EngineTestLevel.h"

namespace {

// A level whose system matrix is built, with a volume of random values.
class ProjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(level.engine->prepareLevel(), 0) << level.engine->getErrorMessage();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    RealVolumeType& object = *level.geometry->Object;
    for (uint64_t i = 0; i < object.size(); ++i) object.data[i] = value(random);
  }
  double* gains() { return level.model->getGains()->data; }

  EngineTestLevel level;
};

double maxRelativeDifference(const RealVolumeType& a, const RealVolumeType& b, double scale) {
  double worst = 0.0;
  for (uint64_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::fabs(a.data[i] - b.data[i]) / scale);
  return worst;
}

}  // namespace

// One voxel of value 1 with unit gains: every cell holds exactly the sum of
// the products h_i A_k of that voxel's column and slice response that name it.
TEST_F(ProjectionTest, SingleVoxelGivesProductsOfColumnAndResponse) {
  RealVolumeType& object = *level.geometry->Object;
  const Geometry& g = *level.geometry;
  const uint16_t z = g.Nz / 2, x = g.Nx / 2 + 1, y = g.Ny - 1;
  object.zeroFill();
  object.data[(static_cast<uint64_t>(z) * g.Nx + x) * g.Ny + y] = 1.0;
  for (int v = 0; v < level.views(); ++v) gains()[v] = 1.0;

  std::map<uint64_t, double> expected;
  const HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
  const AMatrixCol& column = *d.columns[static_cast<uint64_t>(z) * g.Nx + x];
  const AMatrixCol& response = *d.voxelLineResponses[y];
  ASSERT_GT(column.count, 0u);
  ASSERT_GT(response.count, 0u);
  const uint16_t nT = level.sinogram->N_t;
  for (uint32_t k = 0; k < column.count; ++k)
    for (uint32_t i = 0; i < response.count; ++i)
      expected[static_cast<uint64_t>(column.indexPtr[k]) * nT + response.indexPtr[0] + i] +=
          response.valuesPtr[i] * column.valuesPtr[k];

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
  const double scale = EngineTestLevel::norm(*once) / std::sqrt(double(once->size()));
  ASSERT_GT(scale, 0.0);
  for (uint64_t i = 0; i < once->size(); ++i)
    ASSERT_NEAR(twice->data[i], 2.0 * once->data[i], 1e-12 * scale) << i;
}

TEST_F(ProjectionTest, ResultDoesNotDependOnTheThreadCount) {
  RealVolumeType::Pointer parallel = level.projectVolume();
  RealVolumeType::Pointer serial;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    serial = level.projectVolume();
  }
  const double scale = EngineTestLevel::norm(*serial) / std::sqrt(double(serial->size()));
  EXPECT_LT(maxRelativeDifference(*parallel, *serial, scale), 1e-12);
}

// Without system matrix every column is empty: nothing is projected and the
// volume is 0.
TEST(ProjectionWithoutMatrix, ProjectsNothing) {
  EngineTestLevel level;
  level.params->calculateAMatrix = 0;
  level.inputs->defaultInitialRecon = 1.0;
  ASSERT_EQ(level.engine->prepareLevel(), 0);
  const HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
  EXPECT_EQ(EngineTestLevel::norm(*d.yEst), 0.0);
  EXPECT_EQ(EngineTestLevel::norm(*level.geometry->Object), 0.0);
}
