#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>

#include "HAADF/EngineTestLevel.h"

namespace {

bool pass(EngineTestLevel& level, int16_t n, int16_t j) {
  HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
  return level.engine->updateVoxels(n, j, d.errorSino, d.weight, d.columns, d.voxelLineResponses,
                                    d.mask);
}

struct ShareCase {
  const char* name;
  double rowPitch;  // 1: one row per slice; other values: rows shared by adjacent slices
  int slices;
  int shares;
};

class VoxelUpdateShares : public ::testing::TestWithParam<ShareCase> {};

}  // namespace

// After several parallel passes the error sinogram that the passes kept up
// to date equals y - g A x - o recomputed from the volume: no decrement was
// lost or applied twice, including the cells two shares reach.
TEST_P(VoxelUpdateShares, ErrorSinogramMatchesAFreshComputation) {
  const ShareCase& c = GetParam();
  PhantomLevelSpec spec;
  spec.rowPitch = c.rowPitch;
  spec.slices = c.slices;
  spec.columns = 24;
  EngineTestLevel level(spec);
  level.engine->setNumThreads(c.shares);
  ASSERT_EQ(level.engine->prepareLevel(), 0) << level.engine->getErrorMessage();
  for (int16_t j = 0; j < 4; ++j) ASSERT_TRUE(pass(level, 0, j));
  ASSERT_GT(level.engine->getLastPassUpdateCount(), 0u);

  RealVolumeType::Pointer projection = level.projectVolume();
  const HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
  const Sinogram& s = *level.sinogram;
  const double* offsets = level.model->getOffsets()->data;
  const uint64_t cellsPerView = static_cast<uint64_t>(s.N_r) * s.N_t;
  const double scale = EngineTestLevel::norm(*s.counts) / std::sqrt(double(s.counts->size()));
  double worst = 0.0;
  for (uint64_t cell = 0; cell < projection->size(); ++cell) {
    const double fresh =
        s.counts->data[cell] - projection->data[cell] - offsets[cell / cellsPerView];
    worst = std::max(worst, std::fabs(fresh - d.errorSino->data[cell]));
  }
  EXPECT_LT(worst, 1e-10 * scale);
  for (uint64_t i = 0; i < level.geometry->Object->size(); ++i) {
    const double v = level.geometry->Object->data[i];
    ASSERT_TRUE(std::isfinite(v) && v >= 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VoxelUpdateShares,
                         ::testing::Values(ShareCase{"OneRowPerSliceOneSlicePerShare", 1.0, 8, 8},
                                           ShareCase{"SharedRowsOneSlicePerShare", 0.7, 10, 8},
                                           ShareCase{"SharedRowsUnevenShares", 0.45, 16, 3},
                                           ShareCase{"MoreSharesThanSlices", 0.7, 4, 8}),
                         [](const ::testing::TestParamInfo<ShareCase>& info) {
                           return std::string(info.param.name);
                         });

// The first pass of a level updates every voxel of a line with data; after
// it, voxels at 0 with no positive neighbour are skipped.
TEST(VoxelUpdate, ZeroSkippingAfterTheFirstPass) {
  EngineTestLevel level;
  level.sinogram->counts->zeroFill();
  level.inputs->useDefaultOffset = true;
  level.inputs->defaultOffset = 0.0;
  ASSERT_EQ(level.engine->prepareLevel(), 0);
  const Geometry& g = *level.geometry;
  uint64_t linesWithData = 0;
  for (const AMatrixCol::Pointer& column : level.engine->getLevelData().columns)
    linesWithData += column->count > 0;
  pass(level, 0, 0);
  EXPECT_EQ(level.engine->getLastPassUpdateCount(), linesWithData * g.Ny);
  pass(level, 0, 1);
  EXPECT_EQ(level.engine->getLastPassUpdateCount(), 0u);
  EXPECT_EQ(EngineTestLevel::norm(*g.Object), 0.0);
}

// The stop test compares the relative change with the threshold, which is
// multiplied by the stop-threshold factor each time the test is met; a
// cancel during a pass lets the pass finish with error condition 0.
TEST(VoxelUpdate, StopTestAndCancel) {
  EngineTestLevel level;
  level.params->stopThresholdFactor = 2;
  ASSERT_EQ(level.engine->prepareLevel(), 0);
  ASSERT_TRUE(pass(level, 0, 0));  // the volume is 0 before: no relative change yet
  level.inputs->StopThreshold = 1e6;
  EXPECT_FALSE(pass(level, 0, 1));
  EXPECT_EQ(level.inputs->StopThreshold, 2e6);
  level.inputs->StopThreshold = 0.0;
  level.engine->setCancel(true);
  level.engine->setErrorCondition(-5);
  EXPECT_TRUE(pass(level, 0, 2));
  EXPECT_EQ(level.engine->getErrorCondition(), 0);
}

// Slices reaching disjoint rows: updating a line's voxels jointly gives the
// values of updating them one by one, voxel and error sinogram alike, for
// shares whose rows make blocks of every length (the joint sweeps take up
// to eight rows at a time, as vectors where the processor has them). The
// shares run one after the other here, since parallel shares read each
// other's border voxels before or after their change.
TEST(VoxelUpdate, JointLineUpdateEqualsVoxelByVoxel) {
  struct Case {
    int slices;
    int shares;
  };
  // Rows per share: 2 1 1; 8 + 4; 6 5; 8 + 7 and 8.
  for (const Case c : {Case{4, 3}, Case{12, 1}, Case{11, 2}, Case{23, 2}}) {
    SCOPED_TRACE(c.slices);
    tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
    PhantomLevelSpec spec;
    spec.slices = c.slices;
    spec.subpixels = 1;
    EngineTestLevel joint(spec);
    EngineTestLevel single(spec);
    single.engine->setJointLineUpdates(false);
    for (EngineTestLevel* level : {&joint, &single}) {
      level->engine->setNumThreads(c.shares);
      ASSERT_EQ(level->engine->prepareLevel(), 0);
      for (int16_t j = 0; j < 3; ++j) pass(*level, 0, j);
    }
    const RealVolumeType& a = *joint.geometry->Object;
    const RealVolumeType& b = *single.geometry->Object;
    for (uint64_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.data[i], b.data[i]) << i;
    const RealVolumeType& ea = *joint.engine->getLevelData().errorSino;
    const RealVolumeType& eb = *single.engine->getLevelData().errorSino;
    for (uint64_t i = 0; i < ea.size(); ++i) ASSERT_EQ(ea.data[i], eb.data[i]) << i;
  }
}
