#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "model/QGGMRF.h"

namespace {

QGGMRFPrior makePrior(double q, double sigmaX) {
  TomoInputs::Pointer inputs(new TomoInputs);
  inputs->p = q;
  inputs->SigmaX = sigmaX;
  QGGMRFPrior prior;
  QGGMRF::initializePrior(inputs, prior);
  return prior;
}

TEST(QGGMRF, InitializePriorFillsTheRecordFromTomoInputs) {
  const QGGMRFPrior prior = makePrior(1.2, 3.0);
  EXPECT_EQ(prior.p, 2.0);
  EXPECT_DOUBLE_EQ(prior.sigmaXP, 9.0);
  EXPECT_EQ(prior.q, 1.2);
  EXPECT_EQ(prior.T, 0.001);
  EXPECT_EQ(prior.relaxation, 1.5);
  EXPECT_DOUBLE_EQ(prior.sigmaXPQ, std::pow(3.0, 0.8));
  EXPECT_DOUBLE_EQ(prior.sigmaXQ, std::pow(3.0, 1.2));

  TomoInputs::Pointer inputs(new TomoInputs);
  inputs->p = 1.2;
  inputs->SigmaX = 3.0;
  QGGMRFPrior bf;
  double weights[27];
  weights[13] = -1.0;
  QGGMRF::initializeBFPrior(inputs, bf, weights);
  EXPECT_EQ(bf.T, 0.01);
  EXPECT_DOUBLE_EQ(bf.sigmaXPQ, prior.sigmaXPQ);
  EXPECT_EQ(weights[13], 0.0);
}

TEST(QGGMRF, PriorWeightsByNumberOfDifferingCoordinates) {
  const double expected[27] = {0.0302, 0.037,  0.0302, 0.037,  0.0523, 0.037,  0.0302,
                               0.037,  0.0302, 0.037,  0.0523, 0.037,  0.0523, 0.0,
                               0.0523, 0.037,  0.0523, 0.037,  0.0302, 0.037,  0.0302,
                               0.037,  0.0523, 0.037,  0.0302, 0.037,  0.0302};
  double w[27];
  QGGMRF::initializePriorWeights(w);
  double sum = 0.0;
  for (int k = 0; k < 27; ++k) {
    EXPECT_EQ(w[k], expected[k]) << "index " << k;
    sum += w[k];
  }
  EXPECT_NEAR(sum, 0.9994, 1e-12);
}

// q = p = 2: r = 1, so rho(d) = (d^2 / sigma^2) / 1.001 and every neighbour,
// whether it differs from the voxel or not, has the coefficient 2 / (1.001 sigma^2).
TEST(QGGMRF, QuadraticCase) {
  const double sigma = 1.7;
  const QGGMRFPrior prior = makePrior(2.0, sigma);
  for (double d : {-3.0, -0.5, 0.25, 2.0}) {
    EXPECT_NEAR(QGGMRF::value(d, prior), d * d / (sigma * sigma) / 1.001, 1e-14);
  }
  uint8_t mask[27] = {};
  double neighbours[27] = {};
  mask[0] = 1;   // differs from the voxel
  mask[26] = 1;  // equals the voxel
  neighbours[0] = 0.4;
  neighbours[26] = 1.0;
  double coefficients[26];
  ASSERT_EQ(QGGMRF::computeNeighbourCoefficients(1.0, mask, neighbours, prior, coefficients), 2);
  const double expected = 2.0 / (1.001 * sigma * sigma);
  EXPECT_NEAR(coefficients[0], expected, 1e-12);
  EXPECT_NEAR(coefficients[1], expected, 1e-12);
}

// The coefficient at d = 0 is the limit of rho'(d)/d.
TEST(QGGMRF, CoefficientAtZeroDifferenceIsTheLimit) {
  const double sigma = 2.0;
  struct Row {
    double q;
    double expected;
  } rows[] = {
      {1.2, 2.0 / (0.001 * sigma * sigma)},  // q < p
      {2.0, 2.0 / (1.001 * sigma * sigma)},  // q = p
      {2.5, 0.0},                            // q > p
  };
  for (const Row& row : rows) {
    const QGGMRFPrior prior = makePrior(row.q, sigma);
    EXPECT_NEAR(QGGMRF::neighbourCoefficient(0.0, prior), row.expected, 1e-9 * row.expected)
        << "q " << row.q;
    // Approaching the limit from a small difference.
    const double near = QGGMRF::derivative(1e-12, prior) / 1e-12;
    EXPECT_NEAR(near, row.expected, 1e-3 * (row.expected + 1.0)) << "q " << row.q;
  }
}

TEST(QGGMRF, SymmetryAndZero) {
  for (double q : {1.0, 1.2, 1.5, 2.0}) {
    const QGGMRFPrior prior = makePrior(q, 0.8);
    EXPECT_EQ(QGGMRF::value(0.0, prior), 0.0) << "q " << q;
    EXPECT_EQ(QGGMRF::derivative(0.0, prior), 0.0) << "q " << q;
    for (double d : {0.01, 0.3, 1.0, 7.5}) {
      EXPECT_EQ(QGGMRF::value(-d, prior), QGGMRF::value(d, prior)) << "q " << q << " d " << d;
      EXPECT_EQ(QGGMRF::derivative(-d, prior), -QGGMRF::derivative(d, prior))
          << "q " << q << " d " << d;
      EXPECT_GT(QGGMRF::derivative(d, prior), 0.0);
    }
  }
}

TEST(QGGMRF, DerivativeMatchesFiniteDifferenceOfValue) {
  for (double q : {1.0, 1.1, 1.3, 1.6, 1.9, 2.0}) {
    for (double sigma : {0.05, 1.0, 4.0}) {
      const QGGMRFPrior prior = makePrior(q, sigma);
      for (double d : {-20.0, -2.5, -0.3, -0.004, 0.001, 0.02, 0.7, 3.0, 50.0}) {
        const double h = 1e-6 * std::max(std::fabs(d), 1e-3);
        const double fd = (QGGMRF::value(d + h, prior) - QGGMRF::value(d - h, prior)) / (2.0 * h);
        const double analytic = QGGMRF::derivative(d, prior);
        EXPECT_NEAR(analytic, fd, 1e-5 * std::fabs(fd) + 1e-9)
            << "q " << q << " sigma " << sigma << " d " << d;
      }
    }
  }
}

TEST(QGGMRF, CoefficientsFollowTheMaskInIndexOrderAndSkipTheCentre) {
  const QGGMRFPrior prior = makePrior(1.2, 1.0);
  uint8_t mask[27] = {};
  double neighbours[27] = {};
  for (int k : {2, 13, 20}) mask[k] = 1;
  neighbours[2] = 0.5;
  neighbours[13] = 0.1;  // the voxel itself: never used
  neighbours[20] = -1.0;
  double coefficients[26];
  ASSERT_EQ(QGGMRF::computeNeighbourCoefficients(2.0, mask, neighbours, prior, coefficients), 2);
  EXPECT_DOUBLE_EQ(coefficients[0], QGGMRF::derivative(1.5, prior) / 1.5);
  EXPECT_DOUBLE_EQ(coefficients[1], QGGMRF::derivative(3.0, prior) / 3.0);
}

// The coefficient from the derived constants (one pow, one division) is
// rho'(d)/d of the plain formulas, the limit at d = 0 included, also for
// q > p and for p other than 2.
TEST(QGGMRF, SurrogateCoefficientEqualsDerivativeOverDifference) {
  for (double p : {2.0, 1.6}) {
    for (double q : {1.0, 1.1, 1.2, 1.5, 1.9, 2.0, 2.5}) {
      for (double sigma : {0.05, 1.0, 4.0}) {
        QGGMRFPrior prior = makePrior(q, sigma);
        prior.p = p;
        prior.sigmaXP = std::pow(sigma, p);
        prior.sigmaXPQ = std::pow(sigma, p - q);
        const QGGMRF::SurrogateForm form = QGGMRF::makeSurrogateForm(prior);
        for (double d : {-20.0, -2.5, -0.3, -1e-4, 0.0, 1e-9, 0.001, 0.02, 0.7, 3.0, 50.0}) {
          const double expected = QGGMRF::neighbourCoefficient(d, prior);
          EXPECT_NEAR(QGGMRF::surrogateCoefficient(d, form), expected, 1e-12 * std::fabs(expected))
              << "p " << p << " q " << q << " sigma " << sigma << " d " << d;
        }
      }
    }
  }
}

// The update from the derived constants against the surrogate solved with
// the plain coefficients, on a neighbourhood with missing neighbours and
// neighbours equal to the voxel.
TEST(QGGMRF, UpdateMatchesTheSurrogateOfThePlainCoefficients) {
  double weights[27];
  QGGMRF::initializePriorWeights(weights);
  uint8_t mask[27];
  double neighbours[27];
  const double c = 0.45;
  for (int k = 0; k < 27; ++k) {
    mask[k] = k % 5 == 3 ? 0 : 1;
    neighbours[k] = k % 4 == 0 ? c : 0.05 * k - 0.3;
  }
  const double theta1 = -0.6, theta2 = 1.7;
  for (double q : {1.2, 2.0, 2.5}) {
    const QGGMRFPrior prior = makePrior(q, 0.7);
    double b[26];
    QGGMRF::computeNeighbourCoefficients(c, mask, neighbours, prior, b);
    double S = 0.0, V = 0.0;
    for (int k = 0, i = 0; k < 27; ++k) {
      if (k == 13 || mask[k] != 1) continue;
      S += b[i] * weights[k];
      V += b[i++] * weights[k] * neighbours[k];
    }
    const double expected = ((c * theta2 + V - theta1) / (S + theta2) - c) * 1.5 + c;
    const double x =
        QGGMRF::updateVoxelValue(-1e9, 1e9, c, mask, weights, neighbours, theta1, theta2, prior);
    EXPECT_NEAR(x, expected, 1e-12 * std::fabs(expected)) << "q " << q;
  }
}

// Without masked neighbours the update is the relaxed Newton step of the data
// term, x = c - 1.5 theta1 / theta2, then clamped to [low, high].
TEST(QGGMRF, UpdateWithoutNeighboursAndClamp) {
  const QGGMRFPrior prior = makePrior(1.2, 1.0);
  const uint8_t mask[27] = {};
  const double weights[27] = {};
  const double neighbours[27] = {};
  struct Row {
    double low, high, current, theta1, theta2, expected;
  } rows[] = {
      {-100.0, 100.0, 2.0, -1.0, 4.0, 2.0 + 1.5 * 0.25},
      {0.0, 5.0, 0.0, -14.0 / 3.0, 1.0, 5.0},  // unclamped 7
      {0.0, 5.0, 0.0, 2.0 / 3.0, 1.0, 0.0},    // unclamped -1
      {0.0, 5.0, 1.0, 0.0, 1.0, 1.0},          // inside the bounds
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(QGGMRF::updateVoxelValue(r.low, r.high, r.current, mask, weights, neighbours,
                                         r.theta1, r.theta2, prior),
                r.expected, 1e-12)
        << "current " << r.current << " theta1 " << r.theta1;
  }
}

// With no neighbour and an empty data term nothing determines the value: the
// voxel keeps its current value (inside the bounds) instead of becoming NaN.
TEST(QGGMRF, UpdateWithNothingToMinimiseKeepsTheCurrentValue) {
  const QGGMRFPrior prior = makePrior(1.2, 1.0);
  const uint8_t mask[27] = {};
  const double zeros[27] = {};
  EXPECT_EQ(QGGMRF::updateVoxelValue(-1.0, 1.0, 0.5, mask, zeros, zeros, 0.0, 0.0, prior), 0.5);
  EXPECT_EQ(QGGMRF::updateVoxelValue(0.0, 0.2, 0.5, mask, zeros, zeros, 3.0, 0.0, prior), 0.2);
}

// For q = p = 2 the surrogate is the potential itself, so the update without
// relaxation is the exact minimiser of
//   theta1 (x - c) + theta2/2 (x - c)^2 + sum_k w_k rho(x - v_k);
// the gradient vanishes there, and the relaxed step goes 1.5 times as far.
TEST(QGGMRF, QuadraticUpdateIsTheMinimiserOfDataTermPlusPrior) {
  QGGMRFPrior prior = makePrior(2.0, 0.9);
  double weights[27];
  QGGMRF::initializePriorWeights(weights);
  uint8_t mask[27];
  double neighbours[27];
  for (int k = 0; k < 27; ++k) {
    mask[k] = (k % 4 == 0 || k == 13) ? 1 : 0;
    neighbours[k] = 0.1 * k - 0.7;
  }
  const double c = 0.3, theta1 = -0.8, theta2 = 2.5;
  const double relaxed =
      QGGMRF::updateVoxelValue(-1e9, 1e9, c, mask, weights, neighbours, theta1, theta2, prior);
  prior.relaxation = 1.0;
  const double x =
      QGGMRF::updateVoxelValue(-1e9, 1e9, c, mask, weights, neighbours, theta1, theta2, prior);
  double gradient = theta1 + theta2 * (x - c);
  for (int k = 0; k < 27; ++k) {
    if (k != 13 && mask[k] == 1)
      gradient += weights[k] * QGGMRF::derivative(x - neighbours[k], prior);
  }
  EXPECT_NEAR(gradient, 0.0, 1e-12);
  EXPECT_NEAR(relaxed, c + 1.5 * (x - c), 1e-12);
}

// The list form against the surrogate of the plain coefficients on random
// neighbourhoods: every count of neighbours, neighbours equal to the voxel,
// differences from 1e-300 (a subnormal power) to 1e3, the quadratic case
// q = p (where a^(p-q) = 1) and q > p (the general branch).
TEST(QGGMRF, ListUpdateMatchesThePlainCoefficientsOnRandomNeighbourhoods) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> exponent(-6.0, 0.5);
  double weights[27];
  QGGMRF::initializePriorWeights(weights);
  for (double q : {1.0, 1.2, 1.55, 2.0, 2.5}) {
    const QGGMRFPrior prior = makePrior(q, 0.3);
    const QGGMRF::SurrogateForm form = QGGMRF::makeSurrogateForm(prior);
    for (int n = 0; n <= 26; ++n) {
      for (int trial = 0; trial < 10; ++trial) {
        const double c = unit(random);
        double v[26], w[26];
        double S = 0.0, V = 0.0;
        for (int i = 0; i < n; ++i) {
          const double u = unit(random);
          const double d = u < 0.15  ? 0.0
                           : u < 0.2 ? (i % 2 ? 1e-300 : 1e3)
                                     : std::pow(10.0, exponent(random)) * (u < 0.6 ? 1.0 : -1.0);
          v[i] = c - d;
          w[i] = weights[i < 13 ? i : i + 1];
          const double b = QGGMRF::neighbourCoefficient(c - v[i], prior);
          S += b * w[i];
          V += b * w[i] * v[i];
        }
        const double theta1 = unit(random) - 0.5, theta2 = 0.5 + unit(random);
        const double expected = ((c * theta2 + V - theta1) / (S + theta2) - c) * 1.5 + c;
        const double x = QGGMRF::updateVoxelValue(-1e9, 1e9, c, n, v, w, theta1, theta2, form);
        ASSERT_NEAR(x, expected, 1e-12 * (std::fabs(expected) + 1.0))
            << "q " << q << " n " << n << " trial " << trial;
      }
    }
  }
}

TEST(QGGMRF, UpdatePriorRescalesSigmaXAndItsPowers) {
  QGGMRFPrior prior = makePrior(1.2, 1.0);
  const double sigma = QGGMRF::updatePrior(0.5, prior, 5.0);
  EXPECT_DOUBLE_EQ(sigma, std::pow(1.2 * 0.5, 1.0 / 1.2) * 5.0);
  EXPECT_DOUBLE_EQ(prior.sigmaXP, sigma * sigma);
  EXPECT_DOUBLE_EQ(prior.sigmaXPQ, std::pow(sigma, 0.8));
  EXPECT_DOUBLE_EQ(prior.sigmaXQ, std::pow(sigma, 1.2));
}

}  // namespace
