#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HAADF/EngineTestLevel.h"

namespace {

// A level after its set-up, with the ground truth as the volume and P = A x
// (unit gains) projected from it.
class NuisanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(level.engine->prepareLevel(), 0);
    const std::vector<double> truth = level.truthVolume(2);
    std::copy(truth.begin(), truth.end(), level.geometry->Object->data);
    for (int v = 0; v < level.views(); ++v) gains()[v] = 1.0;
    projection = level.projectVolume();
  }
  double* gains() { return level.model->getGains()->data; }
  double* offsets() { return level.model->getOffsets()->data; }
  HAADF_ReconstructionEngine::LevelData& data() { return level.engine->getLevelData(); }
  uint64_t cellsPerView() const {
    return static_cast<uint64_t>(level.sinogram->N_r) * level.sinogram->N_t;
  }
  // Counts y = g P + o, and E for the current gains and offsets.
  void makeCounts(const std::vector<double>& g, const std::vector<double>& o) {
    const uint64_t n = cellsPerView();
    for (uint64_t c = 0; c < projection->size(); ++c)
      level.sinogram->counts->data[c] = g[c / n] * projection->data[c] + o[c / n];
    for (uint64_t c = 0; c < projection->size(); ++c)
      data().errorSino->data[c] =
          level.sinogram->counts->data[c] - gains()[c / n] * projection->data[c] - offsets()[c / n];
  }
  size_t warnings() const { return level.observer.messagesOfKind(2).size(); }

  EngineTestLevel level;
  RealVolumeType::Pointer projection;
};

}  // namespace

// On data that the model explains exactly, with gains averaging the target
// gain, the constrained fit returns the gains and offsets that made them
// and leaves no error.
TEST_F(NuisanceTest, JointEstimationRecoversTheGainsAndOffsetsOfModelData) {
  const int views = level.views();
  std::vector<double> g(views), o(views);
  double sum = 0.0;
  for (int v = 0; v < views; ++v) {
    g[v] = 1.0 + 0.2 * std::sin(0.9 * v);
    sum += g[v];
    o[v] = 0.3 + 0.1 * std::cos(1.3 * v);
  }
  for (double& x : g) x *= views / sum;
  for (int v = 0; v < views; ++v) offsets()[v] = 0.0;
  makeCounts(g, o);
  for (uint64_t c = 0; c < data().weight->size(); ++c) data().weight->data[c] = 1.0 + (c % 3);

  EXPECT_EQ(level.engine->jointEstimation(data().weight, data().errorSino, data().yEst), 0);
  for (int v = 0; v < views; ++v) {
    EXPECT_NEAR(gains()[v], g[v], 1e-9) << v;
    EXPECT_NEAR(offsets()[v], o[v], 1e-9) << v;
  }
  EXPECT_LT(EngineTestLevel::norm(*data().errorSino), 1e-9);
  // "Y_Est" keeps the projection without the gains.
  for (uint64_t c = 0; c < projection->size(); ++c)
    ASSERT_NEAR(data().yEst->data[c], projection->data[c], 1e-9);
  EXPECT_EQ(warnings(), 0u);
}

// The constraint is met by one factor common to all gains: on data made with
// gains whose mean is 1.25 times the target, every fitted gain is its view's
// true gain over 1.25, whatever the views' weights (a view a hundred times
// noisier takes no larger share), and each offset is its view's fit for that
// gain.
TEST_F(NuisanceTest, GainsMeetTheConstraintByOneFactorWhateverTheirVariances) {
  const int views = level.views();
  std::vector<double> g(views), o(views, 0.4);
  double sum = 0.0;
  for (int v = 0; v < views; ++v) {
    g[v] = 1.0 + 0.2 * std::sin(0.9 * v);
    sum += g[v];
  }
  for (double& x : g) x *= 1.25 * views / sum;
  std::vector<double> first;
  for (double noisyWeight : {1.0, 0.01}) {
    SCOPED_TRACE(noisyWeight);
    for (int v = 0; v < views; ++v) {
      gains()[v] = 1.0;
      offsets()[v] = 0.0;
    }
    makeCounts(g, o);
    for (uint64_t c = 0; c < data().weight->size(); ++c)
      data().weight->data[c] = c / cellsPerView() == 2 ? noisyWeight : 1.0;
    level.engine->jointEstimation(data().weight, data().errorSino, data().yEst);
    double mean = 0.0;
    for (int v = 0; v < views; ++v) {
      EXPECT_NEAR(gains()[v], g[v] / 1.25, 1e-9) << v;
      mean += gains()[v] / views;
      // The offset fits the view's data for its gain: o = d1 - d2 g.
      const double* y = level.sinogram->counts->data + v * cellsPerView();
      const double* p = projection->data + v * cellsPerView();
      double sy = 0.0, sp = 0.0;
      for (uint64_t c = 0; c < cellsPerView(); ++c) {
        sy += y[c];
        sp += p[c];
      }
      EXPECT_NEAR(offsets()[v], (sy - sp * gains()[v]) / cellsPerView(), 1e-9) << v;
    }
    EXPECT_NEAR(mean, 1.0, 1e-12);
    if (first.empty()) {
      first.assign(gains(), gains() + views);
    } else {
      for (int v = 0; v < views; ++v) EXPECT_NEAR(gains()[v], first[v], 1e-12) << v;
    }
  }
  EXPECT_EQ(warnings(), 0u);
}

// A view whose data fall where its projection rises has a negative fit: it
// keeps its (positive) gain, its share is taken from the target before the
// others are scaled, and one warning is sent.
TEST_F(NuisanceTest, AViewWithANegativeFitKeepsItsGain) {
  const int views = level.views();
  std::vector<double> g(views, 1.0), o(views, 0.5);
  for (int v = 0; v < views; ++v) {
    gains()[v] = 1.0;
    offsets()[v] = 0.0;
  }
  g[4] = -0.5;
  makeCounts(g, o);
  for (uint64_t c = 0; c < data().weight->size(); ++c) data().weight->data[c] = 1.0;
  level.engine->jointEstimation(data().weight, data().errorSino, data().yEst);
  EXPECT_EQ(gains()[4], 1.0);
  for (int v = 0; v < views; ++v) {
    EXPECT_GT(gains()[v], 0.0) << v;
    if (v != 4) {
      EXPECT_NEAR(gains()[v], 1.0, 1e-9) << v;
    }
  }
  EXPECT_EQ(warnings(), 1u);
}

// A view whose weights are all 0 gives no fit: it keeps its gain and offset
// (its gain counts against the target sum), the others are fitted, and one
// warning is sent however often it happens.
TEST_F(NuisanceTest, ViewWithoutWeightKeepsItsGainAndOffset) {
  const int views = level.views();
  std::vector<double> g(views, 1.0), o(views, 0.25);
  g[0] = 1.3;
  g[1] = 0.7;
  for (int v = 0; v < views; ++v) offsets()[v] = 0.0;
  gains()[3] = 1.0;
  makeCounts(g, o);
  for (uint64_t c = 0; c < data().weight->size(); ++c)
    data().weight->data[c] = c / cellsPerView() == 3 ? 0.0 : 1.0;

  level.engine->jointEstimation(data().weight, data().errorSino, data().yEst);
  level.engine->jointEstimation(data().weight, data().errorSino, data().yEst);
  EXPECT_EQ(gains()[3], 1.0);
  EXPECT_EQ(offsets()[3], 0.0);
  for (int v = 0; v < views; ++v) {
    ASSERT_TRUE(std::isfinite(gains()[v]) && std::isfinite(offsets()[v])) << v;
    if (v != 3) {
      EXPECT_NEAR(gains()[v], g[v], 1e-9) << v;
      EXPECT_NEAR(offsets()[v], o[v], 1e-9) << v;
    }
  }
  EXPECT_EQ(warnings(), 1u);
}

// With bright-field data only the offsets move, by each view's weighted
// mean error.
TEST_F(NuisanceTest, WithBrightFieldDataOnlyTheOffsetsMove) {
  Sinogram::Pointer bf = std::make_shared<Sinogram>(*level.sinogram);
  level.engine->setBFSinogram(bf);
  level.model->setUseBFData(true);
  const uint64_t n = cellsPerView();
  for (uint64_t c = 0; c < data().errorSino->size(); ++c) {
    data().errorSino->data[c] = 0.1 * (c / n) + ((c % 2) ? 0.5 : -0.5);
    data().weight->data[c] = 1.0;
  }
  std::vector<double> before(gains(), gains() + level.views());
  std::vector<double> offsetsBefore(offsets(), offsets() + level.views());
  level.engine->jointEstimation(data().weight, data().errorSino, data().yEst);
  for (int v = 0; v < level.views(); ++v) {
    EXPECT_EQ(gains()[v], before[v]);
    EXPECT_NEAR(offsets()[v], offsetsBefore[v] + 0.1 * v, 1e-12);
  }
  double sum = 0.0;
  for (uint64_t c = 0; c < n; ++c) sum += data().errorSino->data[c];
  EXPECT_NEAR(sum, 0.0, 1e-9);
}

// The noise model: alpha = mean squared error of the view and W = 1/alpha;
// a view without error keeps its previous variance (one warning).
TEST_F(NuisanceTest, UpdateWeightsFromTheMeanSquaredError) {
  const uint64_t n = cellsPerView();
  double* variances = level.model->getVariances()->data;
  for (uint64_t c = 0; c < data().errorSino->size(); ++c)
    data().errorSino->data[c] = c / n == 2 ? 0.0 : ((c % 2) ? 0.5 : -0.5) * (1 + c / n);
  variances[2] = 4.0;
  level.engine->updateWeights(data().weight, data().errorSino);
  level.engine->updateWeights(data().weight, data().errorSino);
  for (int v = 0; v < level.views(); ++v) {
    const double expected = v == 2 ? 4.0 : 0.25 * (1 + v) * (1 + v);
    EXPECT_NEAR(variances[v], expected, 1e-12) << v;
    EXPECT_NEAR(data().weight->data[v * n], 1.0 / expected, 1e-12) << v;
  }
  EXPECT_EQ(warnings(), 1u);
  EXPECT_TRUE(level.observer.contains(1, "Update Weights Complete"));
}

// The mean-gain constraint is one-sided: a mean above the target is scaled
// down to it, a mean below is left alone.
TEST(MeanGainConstraint, RenormalisesOnlyAMeanAboveTheTarget) {
  for (double initial : {2.0, 0.5}) {
    EngineTestLevel level;
    level.inputs->targetGain = 1.0;
    ASSERT_EQ(level.engine->prepareLevel(), 0);
    for (int v = 0; v < level.views(); ++v) level.model->getInitialGains()->data[v] = initial;
    level.engine->applyMeanGainConstraint();
    for (int v = 0; v < level.views(); ++v)
      EXPECT_DOUBLE_EQ(level.model->getGains()->data[v], initial > 1.0 ? 1.0 : initial);
  }
}

// The sigma-x estimate over the central half of the volume in z; a volume
// too thin to give one keeps sigma-x, with a warning.
TEST(SigmaXEstimate, SlicesAndTheThinVolumeGuard) {
  {
    EngineTestLevel level;
    level.inputs->LengthZ = 2.0;  // Nz = 4: slices 1 and 2, divisor 3 Nx Ny
    ASSERT_EQ(level.engine->prepareLevel(), 0);
    Geometry& g = *level.geometry;
    ASSERT_EQ(g.Nz, 4);
    g.Object->zeroFill();
    // One voxel of slice 2 set to 1: each of its 26 neighbour pairs is
    // counted once (those with slice 1 from there, those with slice 3 from
    // the voxel itself).
    const int x = g.Nx / 2, y = g.Ny / 2;
    g.Object->data[(static_cast<uint64_t>(2) * g.Nx + x) * g.Ny + y] = 1.0;
    const double rho = QGGMRF::value(level.inputs->SigmaX, level.engine->getPrior());
    const double pairs = 6 * 0.0523 + 12 * 0.037 + 8 * 0.0302;
    EXPECT_NEAR(level.engine->estimateSigmaX(), pairs * rho / (3.0 * g.Nx * g.Ny), 1e-12);
  }
  EngineTestLevel level;
  level.inputs->LengthZ = 0.5;  // Nz = 1
  level.params->estimateSigmaX = 1;
  level.inputs->NumOuterIter = 1;
  level.inputs->NumIter = 1;
  const double sigma = level.inputs->SigmaX;
  level.engine->execute();
  EXPECT_EQ(level.geometry->Nz, 1);
  EXPECT_EQ(level.engine->getErrorCondition(), 0);
  EXPECT_EQ(level.inputs->SigmaX, sigma);
  EXPECT_TRUE(level.observer.contains(2, "sigma-x keeps its value"));
}
