#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HAADF/EngineTestLevel.h"

// Reconstruction of one level of a small phantom series (32 x 4 pixels,
// 29 views over +-70 degrees, an 8 nm slab with inclusions), noise-free and
// with Gaussian noise of sigma 0.2 (counts reach about 15). Measured on
// this series: NRMSE 0.30 (noise-free) and 0.28 (noisy) against the ground
// truth, from 1.0 for the empty start volume; gains recovered within 0.022
// and 0.037, offsets up to a common level within 0.035 and 0.076, the common
// level within 0.08 and 0.11 (the level trades against a faint uniform layer
// of the volume).

namespace {

struct SeriesCase {
  const char* name;
  double noise;
};

PhantomLevelSpec seriesSpec(double noise) {
  PhantomLevelSpec spec;
  spec.tiltMin = -70.0;
  spec.tiltMax = 70.0;
  spec.tiltStep = 5.0;
  spec.noiseSigma = noise;
  return spec;
}

void configure(EngineTestLevel& level) {
  level.inputs->SigmaX = 0.1;
  level.inputs->NumOuterIter = 8;
  level.inputs->NumIter = 5;
  level.inputs->useDefaultOffset = true;
  level.inputs->defaultOffset = level.trueOffsets[0];
  level.engine->setNumThreads(4);  // the same shares on every machine
}

double weightedErrorNorm(const HAADF_ReconstructionEngine::LevelData& d) {
  double sum = 0.0;
  for (uint64_t i = 0; i < d.errorSino->size(); ++i)
    sum += d.errorSino->data[i] * d.errorSino->data[i] * d.weight->data[i];
  return std::sqrt(sum);
}

class EngineConvergence : public ::testing::TestWithParam<SeriesCase> {};

}  // namespace

TEST_P(EngineConvergence, ErrorFallsPassAfterPassAndTheVolumeApproachesTheTruth) {
  {
    EngineTestLevel level(seriesSpec(GetParam().noise));
    configure(level);
    ASSERT_EQ(level.engine->prepareLevel(), 0);
    HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
    double previous = weightedErrorNorm(d);
    const double initial = previous;
    for (int16_t j = 0; j < 5; ++j) {
      level.engine->updateVoxels(0, j, d.errorSino, d.weight, d.columns, d.voxelLineResponses,
                                 d.mask);
      const double norm = weightedErrorNorm(d);
      EXPECT_LT(norm, previous) << "pass " << j;
      previous = norm;
    }
    EXPECT_LT(previous, 0.3 * initial);
  }

  EngineTestLevel level(seriesSpec(GetParam().noise));
  configure(level);
  level.engine->execute();
  ASSERT_EQ(level.engine->getErrorCondition(), 0);
  const RealVolumeType& object = *level.geometry->Object;
  for (uint64_t i = 0; i < object.size(); ++i)
    ASSERT_TRUE(std::isfinite(object.data[i]) && object.data[i] >= 0.0) << i;
  EXPECT_LT(level.nrmse(), 0.35);
}

// Gains around 1 (spread +-0.15, mean 1) and offsets around 0.5 (+-0.2) put
// into the series come back from the joint estimation.
TEST_P(EngineConvergence, GainsAndOffsetsOfTheSeriesAreRecovered) {
  PhantomLevelSpec spec = seriesSpec(GetParam().noise);
  const int views = 29;
  double sum = 0.0;
  for (int v = 0; v < views; ++v) {
    spec.gains.push_back(1.0 + 0.15 * std::sin(1.7 * v));
    sum += spec.gains.back();
  }
  for (double& g : spec.gains) g *= views / sum;
  for (int v = 0; v < views; ++v) spec.offsets.push_back(0.5 + 0.2 * std::cos(2.3 * v));
  EngineTestLevel level(spec);
  ASSERT_EQ(level.views(), views);
  configure(level);
  level.inputs->defaultOffset = 0.5;
  level.engine->execute();
  ASSERT_EQ(level.engine->getErrorCondition(), 0);

  const double* gains = level.model->getGains()->data;
  const double* offsets = level.model->getOffsets()->data;
  double meanOffset = 0.0, meanTrue = 0.0;
  for (int v = 0; v < views; ++v) {
    EXPECT_NEAR(gains[v], level.trueGains[v], 0.05) << "view " << v;
    meanOffset += offsets[v] / views;
    meanTrue += level.trueOffsets[v] / views;
  }
  EXPECT_NEAR(meanOffset, meanTrue, 0.15);
  for (int v = 0; v < views; ++v)
    EXPECT_NEAR(offsets[v] - meanOffset, level.trueOffsets[v] - meanTrue, 0.1) << "view " << v;
}

INSTANTIATE_TEST_SUITE_P(Series, EngineConvergence,
                         ::testing::Values(SeriesCase{"NoiseFree", 0.0}, SeriesCase{"Noisy", 0.2}),
                         [](const ::testing::TestParamInfo<SeriesCase>& info) {
                           return std::string(info.param.name);
                         });
