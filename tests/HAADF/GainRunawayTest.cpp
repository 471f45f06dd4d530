#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "HAADF/EngineTestLevel.h"

// The joint gain estimation over a whole level, on series where the
// constrained fit used to run away: 71 views over +-70 degrees in 2 degree
// steps, gains spread by +-10 % about the target, offset 5 (estimated by the
// engine), Gaussian noise of 2 % of the mean count, sigma-x a quarter and a
// fifth of the series' estimate, one level. When each view took a share of
// the gain constraint in proportion to its noise variance, the noisiest view
// took the largest share, fitted worse, grew noisier and its gain went
// through 0 (measured before the mend, smallest gain: -0.41 and -7.2 on the
// half-field specimen, -46 and -69 on the field-wide one). Measured with the
// common-factor constraint and the fitted initial offset bounded by the
// darkest level of the counts: every gain within 2.5 % of the truth on the
// half-field specimen after 20 outer iterations, within 3.8 % on the
// field-wide one after 30 (started from the fitted offset alone, 7.5 %).

namespace {

// The sigma-x estimate of the series: the mean absolute deviation of every
// view brought back to a vertical path and divided by the thickness (the
// target gain is 1), averaged over the views.
double sigmaXEstimate(const Sinogram& s, double thickness) {
  const uint64_t n = static_cast<uint64_t>(s.N_r) * s.N_t;
  double sum = 0.0;
  for (uint16_t v = 0; v < s.N_theta; ++v) {
    const double* view = s.counts->data + v * n;
    double mean = 0.0;
    for (uint64_t c = 0; c < n; ++c) mean += view[c];
    mean /= static_cast<double>(n);
    double deviation = 0.0;
    for (uint64_t c = 0; c < n; ++c) deviation += std::fabs(view[c] - mean);
    sum += deviation / static_cast<double>(n) * std::cos(s.angles[v] * M_PI / 180.0) / thickness;
  }
  return sum / s.N_theta;
}

// Gains spread by +-10 % about 1 over the views, rescaled to a mean of 1.
std::vector<double> spreadGains(int views) {
  std::vector<double> gains;
  double sum = 0.0;
  for (int v = 0; v < views; ++v) {
    gains.push_back(1.0 + 0.1 * std::sin(2.3 * v + 0.4));
    sum += gains.back();
  }
  for (double& g : gains) g *= views / sum;
  return gains;
}

PhantomLevelSpec runawaySeries(int columns, double slabWidth) {
  PhantomLevelSpec spec;
  spec.columns = columns;
  spec.slices = 4;
  spec.thickness = columns * 48.0 / 128.0;
  spec.slabWidth = slabWidth;
  spec.tiltMin = -70.0;
  spec.tiltMax = 70.0;
  spec.tiltStep = 2.0;
  spec.offset = 5.0;
  spec.subpixels = 1;
  spec.gains = spreadGains(71);
  // Noise of 2 % of the mean count of the noise-free series.
  const EngineTestLevel clean(spec);
  const RealVolumeType& counts = *clean.sinogram->counts;
  double total = 0.0;
  for (uint64_t i = 0; i < counts.size(); ++i) total += counts.data[i];
  spec.noiseSigma = 0.02 * total / static_cast<double>(counts.size());
  return spec;
}

// Runs the level at that fraction of the sigma-x estimate, with outer
// iterations of 10 inner passes each and the stop threshold, on 4 threads
// (the same shares on every machine); returns the engine's error condition.
int runLevel(EngineTestLevel& level, double thickness, double sigmaXFraction, int outer,
             double stop) {
  level.inputs->SigmaX = sigmaXFraction * sigmaXEstimate(*level.sinogram, thickness);
  level.inputs->NumOuterIter = static_cast<uint16_t>(outer);
  level.inputs->NumIter = 10;
  level.inputs->StopThreshold = stop;
  level.engine->setNumThreads(4);
  level.engine->execute();
  return level.engine->getErrorCondition();
}

struct RunawayCase {
  const char* name;
  int columns;
  double slabWidth;
  int outerIterations;
  double sigmaXFraction;
  double gainTolerance;
};

void PrintTo(const RunawayCase& c, std::ostream* out) { *out << c.name; }

class GainRunaway : public ::testing::TestWithParam<RunawayCase> {};

}  // namespace

TEST_P(GainRunaway, EveryGainStaysPositiveAndNearTheTruth) {
  const RunawayCase& c = GetParam();
  const PhantomLevelSpec spec = runawaySeries(c.columns, c.slabWidth);
  EngineTestLevel level(spec);
  ASSERT_EQ(runLevel(level, spec.thickness, c.sigmaXFraction, c.outerIterations, 0.005), 0)
      << level.engine->getErrorMessage();

  const double* gains = level.model->getGains()->data;
  double worst = 0.0;
  for (int v = 0; v < level.views(); ++v) {
    ASSERT_GT(gains[v], 0.0) << "view " << v;
    worst = std::max(worst, std::fabs(gains[v] / level.trueGains[v] - 1.0));
  }
  EXPECT_LT(worst, c.gainTolerance);
  const RealVolumeType& object = *level.geometry->Object;
  for (uint64_t i = 0; i < object.size(); ++i) ASSERT_TRUE(std::isfinite(object.data[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Series, GainRunaway,
    ::testing::Values(RunawayCase{"HalfFieldQuarterEstimate", 64, 0.5, 20, 0.25, 0.035},
                      RunawayCase{"HalfFieldFifthEstimate", 64, 0.5, 20, 0.2, 0.035},
                      RunawayCase{"FieldWideQuarterEstimate", 32, 1.0, 30, 0.25, 0.05},
                      RunawayCase{"FieldWideFifthEstimate", 32, 1.0, 30, 0.2, 0.05}),
    [](const ::testing::TestParamInfo<RunawayCase>& info) { return std::string(info.param.name); });

// Noise of 6 % of the mean count (0.68, on an offset of 5) puts the first
// percentile of the counts at 3.6, on a slab that covers half the field of
// 128 columns and 8 slices. Started there (the initial offset once kept at
// most at the first percentile), the joint estimation settled with offsets
// up to 35 % low and gains up to 4 % off; started from the fitted offset
// alone, which holds most of the mean count on this specimen, they ended
// far off as well. Started from the fitted offset bounded by the darkest
// level of the counts (5.2), every final offset lies within 4.5 % of the
// truth and every gain within 1 %.
TEST(InitialOffset, NoiseWellBelowTheOffsetLeavesOffsetsAndGainsNearTheTruth) {
  PhantomLevelSpec spec = runawaySeries(128, 0.5);
  spec.slices = 8;
  spec.noiseSigma *= 3.0;
  EngineTestLevel level(spec);
  ASSERT_EQ(runLevel(level, spec.thickness, 0.25, 8, 0.005), 0) << level.engine->getErrorMessage();

  const double* gains = level.model->getGains()->data;
  const double* offsets = level.model->getOffsets()->data;
  double worstGain = 0.0, worstOffset = 0.0;
  for (int v = 0; v < level.views(); ++v) {
    worstGain = std::max(worstGain, std::fabs(gains[v] / level.trueGains[v] - 1.0));
    worstOffset = std::max(worstOffset, std::fabs(offsets[v] / level.trueOffsets[v] - 1.0));
  }
  EXPECT_LT(worstOffset, 0.1);
  EXPECT_LT(worstGain, 0.02);
}

// Offsets that jump between exposures (14 and 26 in turn, +-30 % about 20)
// on a slab half the field wide, 64 columns and 4 slices, 61 views over +-60
// degrees, gains spread by +-10 %, Gaussian noise of 2 % of the mean count.
// One darkest level for all views lay near the low offset: every view
// started at 14.4 and the joint estimation settled with the offsets 26 % low
// on average (the high ones up to 50 %) and the gains 6.4 % rms off. Each
// view bounded by its own darkest level ends with every offset within 4.1 %
// of its truth, the mean within 2 %, and the gains 1.7 % rms off.
TEST(InitialOffset, OffsetsThatDifferBetweenViewsEndNearTheTruth) {
  PhantomLevelSpec spec;
  spec.columns = 64;
  spec.slices = 4;
  spec.thickness = 32.0;
  spec.slabWidth = 0.5;
  spec.tiltStep = 2.0;
  spec.subpixels = 1;
  const int views = 61;
  spec.gains = spreadGains(views);
  for (int v = 0; v < views; ++v) spec.offsets.push_back(v % 2 == 0 ? 14.0 : 26.0);
  spec.noiseSigma = 0.02 * 28.0;  // 2 % of the mean count
  EngineTestLevel level(spec);
  ASSERT_EQ(runLevel(level, spec.thickness, 0.25, 20, 0.001), 0) << level.engine->getErrorMessage();

  const double* gains = level.model->getGains()->data;
  const double* offsets = level.model->getOffsets()->data;
  double meanOffset = 0.0, trueMeanOffset = 0.0, gainSquares = 0.0;
  for (int v = 0; v < views; ++v) {
    meanOffset += offsets[v] / views;
    trueMeanOffset += level.trueOffsets[v] / views;
    gainSquares += std::pow(gains[v] / level.trueGains[v] - 1.0, 2) / views;
  }
  double worstOffset = 0.0;
  for (int v = 0; v < views; ++v)
    worstOffset = std::max(worstOffset, std::fabs(offsets[v] / level.trueOffsets[v] - 1.0));
  EXPECT_LT(worstOffset, 0.08);
  EXPECT_NEAR(meanOffset / trueMeanOffset, 1.0, 0.05);
  EXPECT_LT(std::sqrt(gainSquares), 0.03);
}
