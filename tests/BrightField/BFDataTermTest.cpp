#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "BrightField/BFDataTerm.h"
#include "BrightField/BFTestLevel.h"

namespace {

AMatrixCol::Pointer makeColumn(const std::vector<std::pair<uint32_t, double>>& entries) {
  const uint64_t dims[1] = {std::max<uint64_t>(entries.size(), 1)};
  AMatrixCol::Pointer column = AMatrixCol::create(dims, 0);
  for (size_t k = 0; k < entries.size(); ++k) {
    column->indexPtr[k] = entries[k].first;
    column->valuesPtr[k] = entries[k].second;
  }
  column->setCount(uint32_t(entries.size()));
  return column;
}

// Two tilts of 3 columns by 3 rows with gains 1.5 and 2. Voxel line 0
// reaches column 1 of tilt 0 (A 0.8) and column 2 of tilt 1 (A 1.3); slice 0
// reaches rows 1 and 2 (h 0.7, 0.4). Cells 4 (W 4, e 2: weighted error 4
// above T = 3, factor 3 * 0.5 / (2 * 2) = 0.375) and 16 (W 2, e -3) are
// rejected, cells 5 and 17 selected. Line 1 has no column entries.
struct VoxelCase {
  VoxelCase() : level(2, 3, 3) {
    level.allocate();
    level.model->setBraggT(3.0);
    level.model->setBraggDelta(0.5);
    level.model->getGains()->data[0] = 1.5;
    level.model->getGains()->data[1] = 2.0;
    columns = {makeColumn({{1, 0.8}, {5, 1.3}}), makeColumn({})};
    AMatrixCol::Pointer response = makeColumn({{1, 0.7}, {2, 0.4}});
    responses = {response};
    error = level.newVolume("error");
    for (uint64_t c = 0; c < level.cells(); ++c) {
      level.model->getWeight()->data[c] = 1.0;
      error->data[c] = 0.1 * c;
    }
    const uint64_t cells[4] = {4, 5, 16, 17};
    const double w[4] = {4.0, 1.0, 2.0, 0.5};
    const double e[4] = {2.0, 0.5, -3.0, 1.0};
    for (int i = 0; i < 4; ++i) {
      level.model->getWeight()->data[cells[i]] = w[i];
      error->data[cells[i]] = e[i];
    }
    level.model->updateSelector(level.sinogram, error);
  }
  // (cell, a) of voxel (line 0, slice 0).
  std::vector<std::pair<uint64_t, double>> reached() const {
    return {{4, 1.5 * 0.8 * 0.7}, {5, 1.5 * 0.8 * 0.4}, {16, 2.0 * 1.3 * 0.7},
            {17, 2.0 * 1.3 * 0.4}};
  }

  BFTestLevel level;
  BFForwardModel::ColumnList columns;
  BFForwardModel::ColumnList responses;
  RealVolumeType::Pointer error;
};

}  // namespace

// theta1 is the derivative of the Bragg-weighted cost, sum over selected
// cells of W e^2 / 2 plus sum over rejected cells of T delta sqrt(W) |e|,
// with e = e0 - a dx; theta2 the curvature of its quadratic surrogate, whose
// rejected cells carry the weight W times the Bragg factor.
TEST(BFDataTerm, ThetasAreTheDerivativesOfTheBraggWeightedCost) {
  VoxelCase v;
  const double T = 3.0, delta = 0.5;
  ASSERT_EQ(v.level.model->getSelector()->data[4], 0);
  ASSERT_EQ(v.level.model->getSelector()->data[5], 1);
  ASSERT_EQ(v.level.model->getSelector()->data[16], 0);
  ASSERT_EQ(v.level.model->getSelector()->data[17], 1);
  EXPECT_EQ(BraggRule::rejectedFactor(2.0, 4.0, T, delta), 0.375);

  const double* w = v.level.model->getWeight()->data;
  const uint8_t* s = v.level.model->getSelector()->data;
  auto cost = [&](double dx) {
    double c = 0.0;
    for (auto [cell, a] : v.reached()) {
      const double e = v.error->data[cell] - a * dx;
      c += s[cell] ? 0.5 * w[cell] * e * e : T * delta * std::sqrt(w[cell]) * std::fabs(e);
    }
    return c;
  };
  auto surrogate = [&](double dx) {
    double c = 0.0;
    for (auto [cell, a] : v.reached()) {
      const double e0 = v.error->data[cell];
      const double factor = s[cell] ? 1.0 : BraggRule::rejectedFactor(e0, w[cell], T, delta);
      const double e = e0 - a * dx;
      c += 0.5 * w[cell] * factor * e * e;
    }
    return c;
  };
  double thetas[2];
  v.level.model->computeThetas(0, v.columns, 0, v.responses, v.error, v.level.sinogram, thetas);
  const double h = 1e-5;
  EXPECT_NEAR(thetas[0], (cost(h) - cost(-h)) / (2 * h), 1e-8);
  EXPECT_NEAR(thetas[1], (surrogate(h) - 2 * surrogate(0) + surrogate(-h)) / (h * h), 1e-4);
  // Cell 4 alone: a^2 W 0.375 of theta2, -a 2 W 0.375 of theta1.
  const double a4 = 1.5 * 0.8 * 0.7;
  const double rest2 = thetas[1] - a4 * a4 * 4.0 * 0.375;
  EXPECT_NEAR(rest2, std::pow(1.5 * 0.8 * 0.4, 2) * 1.0 + std::pow(2.0 * 1.3 * 0.7, 2) * 2.0 *
                         BraggRule::rejectedFactor(-3.0, 2.0, T, delta) +
                         std::pow(2.0 * 1.3 * 0.4, 2) * 0.5,
              1e-12);

  v.level.model->computeThetas(1, v.columns, 0, v.responses, v.error, v.level.sinogram, thetas);
  EXPECT_EQ(thetas[0], 0.0);
  EXPECT_EQ(thetas[1], 0.0);
}

// The change reaches exactly the voxel's cells; the rejected cell 4 comes
// back below the threshold and is selected again.
TEST(BFDataTerm, ErrorSinogramUpdateReEvaluatesTheSelectorOfTheReachedCells) {
  VoxelCase v;
  std::vector<double> before(v.error->data, v.error->data + v.level.cells());
  const double change = 1.5;
  v.level.model->updateErrorSinogram(change, 0, v.columns, 0, v.responses, v.error,
                                     v.level.sinogram);
  std::vector<double> expected = before;
  for (auto [cell, a] : v.reached()) expected[cell] -= a * change;
  for (uint64_t c = 0; c < v.level.cells(); ++c) EXPECT_DOUBLE_EQ(v.error->data[c], expected[c]) << c;
  const uint8_t* s = v.level.model->getSelector()->data;
  const double* w = v.level.model->getWeight()->data;
  EXPECT_EQ(s[4], 1) << "e 2 - 0.84 * 1.5 = 0.74, weighted 2.19";
  for (auto [cell, a] : v.reached()) EXPECT_EQ(s[cell], BraggRule::selected(expected[cell], w[cell], 3.0));

  v.level.model->updateErrorSinogram(change, 1, v.columns, 0, v.responses, v.error,
                                     v.level.sinogram);
  for (uint64_t c = 0; c < v.level.cells(); ++c) EXPECT_DOUBLE_EQ(v.error->data[c], expected[c]);
}

// A cell that another task corrected while this one evaluated the rule gets
// the selector of the error it holds now.
TEST(BFDataTerm, SharedCellTakesTheSelectorOfItsCurrentError) {
  double error[1] = {0.5};
  const double weight[1] = {4.0};
  uint8_t selector[1] = {1};
  BFDataTerm term(error, weight, selector, 3.0, 0.5);
  term.corrected(0, 2.0, true);  // stale: the cell holds 0.5 by now
  EXPECT_EQ(selector[0], 1);
  error[0] = 2.0;
  term.corrected(0, 2.0, true);
  EXPECT_EQ(selector[0], 0);
  term.corrected(0, 0.5, false);
  EXPECT_EQ(selector[0], 1);
}

TEST(BFDataTerm, MeanGainConstraintScalesOnlyAMeanAboveTheTarget) {
  struct Case {
    std::vector<double> gains;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{2.0, 2.0, 2.0}, {2.0, 2.0, 2.0}},
      {{2.0, 3.0, 2.5}, {1.6, 2.4, 2.0}},  // mean 2.5: scaled by 2 / 2.5
      {{1.0, 2.0, 1.5}, {1.0, 2.0, 1.5}},
  };
  for (const Case& c : cases) {
    BFTestLevel level(3, 1, 1);
    level.model->setTargetGain(2.0);
    level.model->setUseDefaultOffset(true);
    level.model->setDefaultOffset(-4.0);
    level.model->initializeNuisanceParameters(level.sinogram);
    std::copy(c.gains.begin(), c.gains.end(), level.model->getInitialGains()->data);
    level.allocate();
    level.model->applyMeanGainConstraint(3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(level.model->getGains()->data[i], c.expected[i]);
      EXPECT_EQ(level.model->getOffsets()->data[i], -4.0);
    }
  }
}
