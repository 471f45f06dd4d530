#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "BrightField/BFTestLevel.h"
#include "BrightField/BraggRule.h"

namespace {

// Three tilts at 0 and +-60 degrees (1 / cos = 1, 2, 2) whose log data are
// constant per tilt and follow y = 0.5 / cos(theta) - 6 exactly, so that a
// fit on the log data has the intercept -6. bfOffset 24 is taken off the
// counts so that the fit must add it back.
void fillSlabCounts(BFTestLevel& level) {
  level.sinogram->angles = {0.0, 60.0, -60.0};
  level.model->setBfOffset(24.0);
  const double c[3] = {1.0, 2.0, 2.0};
  const uint64_t perTilt = uint64_t(level.sinogram->N_r) * level.sinogram->N_t;
  for (uint64_t i = 0; i < 3; ++i)
    for (uint64_t k = 0; k < perTilt; ++k)
      level.sinogram->counts->data[i * perTilt + k] = std::exp(-(0.5 * c[i] - 6.0)) - 24.0;
}

std::vector<double> initialOffsets(const BFTestLevel& level) {
  const RealArray1Type& a = *level.model->getInitialOffsets();
  return std::vector<double>(a.data, a.data + a.dims[0]);
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << i;
}

}  // namespace

TEST(BFForwardModel, EveryParameterHasAValueFromConstruction) {
  BFForwardModel::Pointer model = BFForwardModel::create();
  EXPECT_EQ(model->getBraggT(), 3.0);
  EXPECT_EQ(model->getBraggDelta(), 0.5);
  EXPECT_EQ(model->getBfOffset(), 0.0);
  EXPECT_EQ(model->getDefaultOffset(), 0.0);
  EXPECT_EQ(model->getDefaultVariance(), 1.0);
  EXPECT_EQ(model->getTargetGain(), 0.0);
  EXPECT_FALSE(model->getUseDefaultOffset());
  EXPECT_FALSE(model->getVerbose());
  EXPECT_EQ(model->getErrorCondition(), 0);
  EXPECT_STREQ(model->className(), "BFForwardModel");
  EXPECT_TRUE(model->isKindOf("BFForwardModel"));
  EXPECT_FALSE(model->isKindOf("Observable"));
}

// Offsets file, then default offset, then the estimate from the log data,
// which "RaDEDOffsets.bin" in the working folder replaces where it has
// values.
TEST(BFForwardModel, InitialOffsetsFollowTheirPrecedence) {
  struct Case {
    const char* name;
    bool offsetsFile;
    bool useDefault;
    std::vector<double> raded;  // empty: no file
    std::vector<double> expected;
    const char* warning;  // expected in a warning, or null
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"file wins over default and RaDED", true, true, {9, 9, 9}, {0.1, 0.2, 0.3}, nullptr},
      {"default wins over RaDED", false, true, {9, 9, 9}, {-3, -3, -3}, nullptr},
      {"estimate on the log data", false, false, {}, {-6, -6, -6}, nullptr},
      {"RaDED replaces the estimate", false, false, {2.5, -1, 4}, {-2.5, 1, -4}, nullptr},
      {"short RaDED", false, false, {2.5}, {-2.5, -6, -6}, "holds 1 offsets for 3 tilts"},
      {"RaDED with a NaN", false, false, {2.5, nan, 4}, {-2.5, -6, -4}, "not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BFTestLevel level(3, 4, 2);
    WorkingFolder here(level.dir.path());
    ASSERT_TRUE(here.entered());
    fillSlabCounts(level);
    if (c.offsetsFile) {
      writeDoubles(level.dir.file("offsets.bin"), {0.1, 0.2, 0.3});
      level.inputs->offsetsInputFile = level.dir.file("offsets.bin");
    }
    level.model->setUseDefaultOffset(c.useDefault);
    level.model->setDefaultOffset(-3.0);
    if (!c.raded.empty()) writeDoubles("RaDEDOffsets.bin", c.raded);

    ASSERT_EQ(level.model->initializeOffsets(level.sinogram), 0);
    expectNear(initialOffsets(level), c.expected);
    const std::string named =
        "Initial offsets read from '" +
        (std::filesystem::current_path() / "RaDEDOffsets.bin").string() + "'";
    const bool used = !c.raded.empty() && !c.offsetsFile && !c.useDefault;
    EXPECT_EQ(level.observer.contains(1, named), used);
    EXPECT_EQ(level.observer.messagesOfKind(2).size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_TRUE(level.observer.contains(2, c.warning));
    }
  }
}

TEST(BFForwardModel, FailingGainsFileStillInitialisesTheOthers) {
  BFTestLevel level(3, 2, 2);
  level.inputs->gainsInputFile = level.dir.file("missing.bin");
  level.model->setUseDefaultOffset(true);
  level.model->setDefaultOffset(-2.0);
  level.model->setDefaultVariance(0.25);
  level.model->setTargetGain(5.0);
  EXPECT_EQ(level.model->initializeNuisanceParameters(level.sinogram), -1);
  EXPECT_EQ(level.model->getErrorCondition(), -1);
  EXPECT_TRUE(level.observer.contains(3, "Error initializing Input Gains from Data file"));
  expectNear(initialOffsets(level), {-2, -2, -2});
  EXPECT_EQ(level.model->getInitialVariances()->data[2], 0.25);

  level.inputs->gainsInputFile.clear();
  writeDoubles(level.dir.file("variances.bin"), {1.5, 2.5, 3.5});
  level.inputs->varianceInputFile = level.dir.file("variances.bin");
  EXPECT_EQ(level.model->initializeNuisanceParameters(level.sinogram), 0);
  EXPECT_EQ(level.model->getInitialGains()->data[1], 5.0);
  EXPECT_EQ(level.model->getInitialVariances()->data[1], 2.5);
}

// Counts without a logarithm (sum with bfOffset zero, negative, not finite)
// get the value 0 and the weight 0; the rest of their column is transformed.
TEST(BFForwardModel, LogTransformAndWeightsSkipMeasurementsWithoutALogarithm) {
  BFTestLevel level(1, 2, 4);
  level.model->setBfOffset(0.5);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> counts = {-1.0, 0.5, 2.0, -0.5, inf, 3.5, nan, 0.5};
  std::copy(counts.begin(), counts.end(), level.sinogram->counts->data);
  const bool usable[8] = {false, true, true, false, false, true, false, true};

  level.model->logTransformCounts(level.sinogram);
  EXPECT_EQ(level.model->getUnusableMeasurementCount(), 4u);
  ASSERT_EQ(level.observer.messagesOfKind(2).size(), 1u);
  EXPECT_TRUE(level.observer.contains(2, "4 measurements"));
  for (int c = 0; c < 8; ++c) {
    const double expected = usable[c] ? -std::log(counts[c] + 0.5) : 0.0;
    EXPECT_DOUBLE_EQ(level.sinogram->counts->data[c], expected) << c;
  }

  level.model->setDefaultVariance(2.0);
  level.model->initializeVariances(level.sinogram);
  level.allocate();
  level.model->getOffsets()->data[0] = 0.25;
  RealVolumeType::Pointer estimate = level.newVolume("estimate");
  RealVolumeType::Pointer error = level.newVolume("error");
  for (int c = 0; c < 8; ++c) estimate->data[c] = 0.125 * c;
  level.model->computeWeights(level.sinogram, error, estimate);
  EXPECT_EQ(level.model->getVariances()->data[0], 2.0);
  for (int c = 0; c < 8; ++c) {
    const double y = level.sinogram->counts->data[c];
    EXPECT_DOUBLE_EQ(error->data[c], y - 0.125 * c - 0.25) << c;
    EXPECT_DOUBLE_EQ(level.model->getWeight()->data[c], usable[c] ? (counts[c] + 0.5) / 2.0 : 0.0)
        << c;
    EXPECT_EQ(level.model->getSelector()->data[c], 1) << c;
  }
}

// A cell at the threshold (T^2 = e^2 W) is rejected, one ulp inside it is
// selected; a zero weight is always selected; T = 5e10 selects everything
// realistic. A rejected cell with T = 3, delta = 0.5, W = 4, e = 2 enters with
// 0.375 of its weight.
TEST(BFForwardModel, SelectorRuleAtAndAroundTheThreshold) {
  struct Cell {
    double e, w;
    uint8_t expected;
  };
  const std::vector<Cell> cells = {
      {1.5, 4.0, 0},  {std::nextafter(1.5, 0.0), 4.0, 1}, {std::nextafter(1.5, 2.0), 4.0, 0},
      {-1.5, 4.0, 0}, {-std::nextafter(1.5, 0.0), 4.0, 1}, {0.0, 4.0, 1},
      {1e9, 0.0, 1},  {2.0, 4.0, 0},
  };
  BFTestLevel level(1, 1, static_cast<uint16_t>(cells.size()));
  level.allocate();
  level.model->setBraggT(3.0);
  RealVolumeType::Pointer error = level.newVolume("error");
  for (size_t c = 0; c < cells.size(); ++c) {
    error->data[c] = cells[c].e;
    level.model->getWeight()->data[c] = cells[c].w;
  }
  level.model->updateSelector(level.sinogram, error);
  for (size_t c = 0; c < cells.size(); ++c)
    EXPECT_EQ(level.model->getSelector()->data[c], cells[c].expected) << c;

  EXPECT_EQ(BraggRule::rejectedFactor(2.0, 4.0, 3.0, 0.5), 0.375);
  EXPECT_EQ(BraggRule::effectiveWeight(false, 2.0, 4.0, 3.0, 0.5), 1.5);
  EXPECT_EQ(BraggRule::effectiveWeight(true, 2.0, 4.0, 3.0, 0.5), 4.0);

  level.model->setBraggT(5e10);
  for (size_t c = 0; c < cells.size(); ++c) {
    level.model->getWeight()->data[c] = 1e6;
    error->data[c] = c % 2 ? 1e3 : -1e3;
  }
  level.model->updateSelector(level.sinogram, error);
  for (size_t c = 0; c < cells.size(); ++c) EXPECT_EQ(level.model->getSelector()->data[c], 1) << c;
}

// Tilt 0, all selected: d = (1*1 + 2*2 + 1*4) / 4 = 2.25 and sum W e is 0
// after. Tilt 1: the rejected cell (W 4, e 2) enters with W_eff 1.5, the
// selected one (W 1, e 1) with 1, the unused one not at all:
// d = (1.5*2 + 1*1) / 2.5 = 1.6. Tilt 2 has no weight and keeps its offset.
TEST(BFForwardModel, OffsetsMoveByTheEffectiveWeightMeanError) {
  BFTestLevel level(3, 1, 3);
  level.allocate();
  const double w[9] = {1, 2, 1, 4, 1, 0, 0, 0, 0};
  const double e[9] = {1, 2, 4, 2, 1, 5, 1, 1, 1};
  const uint8_t s[9] = {1, 1, 1, 0, 1, 1, 1, 1, 1};
  RealVolumeType::Pointer error = level.newVolume("error");
  for (int c = 0; c < 9; ++c) {
    level.model->getWeight()->data[c] = w[c];
    level.model->getSelector()->data[c] = s[c];
    error->data[c] = e[c];
  }
  double* mu = level.model->getOffsets()->data;
  mu[0] = 0.5;
  mu[1] = -1.0;
  mu[2] = 2.0;
  level.model->updateOffsets(level.sinogram, error, RealVolumeType::Pointer(), CostData::Pointer());
  EXPECT_DOUBLE_EQ(mu[0], 2.75);
  EXPECT_DOUBLE_EQ(mu[1], 0.6);
  EXPECT_EQ(mu[2], 2.0);
  EXPECT_EQ(error->data[0] * 1 + error->data[1] * 2 + error->data[2] * 1, 0.0);
  EXPECT_DOUBLE_EQ(error->data[3], 0.4);
  EXPECT_DOUBLE_EQ(error->data[5], 3.4);
  EXPECT_EQ(error->data[6], 1.0);
  ASSERT_EQ(level.observer.messagesOfKind(2).size(), 1u);
  EXPECT_TRUE(level.observer.contains(2, "keeps its value"));
}

// W0 = W alpha: tilt 0 (alpha 2) W0 = (1, 4), e = (1, 2), the second cell
// rejected; tilt 1 (alpha 4) W0 = (2, 1), e = (1, 3). S1 = 1 + 2 + 9 = 12,
// S2 = sqrt(2 * 4) * 2, v = (3 * 0.5 * S2 + S1) / 4 for both tilts.
TEST(BFForwardModel, OneVarianceForAllTiltsFromTheBraggWeightedErrors) {
  BFTestLevel level(2, 1, 2);
  level.allocate();
  level.model->setBraggT(3.0);
  level.model->setBraggDelta(0.5);
  const double w0[4] = {1, 4, 2, 1};
  const double alpha[2] = {2, 4};
  const double e[4] = {1, 2, 1, 3};
  const uint8_t s[4] = {1, 0, 1, 1};
  RealVolumeType::Pointer error = level.newVolume("error");
  for (int c = 0; c < 4; ++c) {
    level.model->getWeight()->data[c] = w0[c] / alpha[c / 2];
    level.model->getSelector()->data[c] = s[c];
    error->data[c] = e[c];
  }
  level.model->getVariances()->data[0] = alpha[0];
  level.model->getVariances()->data[1] = alpha[1];
  level.model->updateWeights(level.sinogram, error);
  const double v = (1.5 * 2.0 * std::sqrt(8.0) + 12.0) / 4.0;
  for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(level.model->getVariances()->data[i], v);
  for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(level.model->getWeight()->data[c], w0[c] / v) << c;
  EXPECT_TRUE(level.observer.contains(1, "Update Weights Complete"));

  // No error left: the estimate 0 is refused and everything stays.
  for (int c = 0; c < 4; ++c) error->data[c] = 0.0;
  level.model->updateWeights(level.sinogram, error);
  EXPECT_DOUBLE_EQ(level.model->getVariances()->data[1], v);
  EXPECT_DOUBLE_EQ(level.model->getWeight()->data[1], w0[1] / v);
  EXPECT_EQ(level.observer.messagesOfKind(2).size(), 1u);
}
