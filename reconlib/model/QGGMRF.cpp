/*
 * Fills a QGGMRFPrior and keeps its cached powers of sigma-x in step with sigma-x: both set-ups
 * fix p, q, T and relaxation before calling setPowers, and updatePrior re-derives sigma and calls
 * setPowers again.
 */
#include "model/QGGMRF.h"

namespace QGGMRF {

namespace {
// Must run after p or q are set, since all three powers depend on them.
void setPowers(double sigmaX, QGGMRFPrior& prior) {
  prior.sigmaXP = std::pow(sigmaX, prior.p);
  prior.sigmaXPQ = std::pow(sigmaX, prior.p - prior.q);
  prior.sigmaXQ = std::pow(sigmaX, prior.q);
}

void setUp(const TomoInputs& inputs, double T, QGGMRFPrior& prior) {
  prior.p = 2.0;
  prior.q = inputs.p;
  prior.T = T;
  prior.relaxation = 1.5;
  setPowers(inputs.SigmaX, prior);
}
}  // namespace

void initializePrior(TomoInputs::Pointer inputs, QGGMRFPrior& prior) {
  setUp(*inputs, 0.001, prior);
}

void initializeBFPrior(TomoInputs::Pointer inputs, QGGMRFPrior& prior, double* weights) {
  setUp(*inputs, 0.01, prior);
  if (weights != nullptr) initializePriorWeights(weights);
}

void initializePriorWeights(double* weights) {
  const double byDifferingCoordinates[4] = {0.0, 0.0523, 0.037, 0.0302};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int c = 0; c < 3; ++c) {
        // Counts coordinates away from the centre value 1, e.g. (0,1,2) gives 2, so index 5 gets
        // 0.037.
        const int differing = (a != 1) + (b != 1) + (c != 1);
        weights[9 * a + 3 * b + c] = byDifferingCoordinates[differing];
      }
    }
  }
}

double updatePrior(double estimate, QGGMRFPrior& prior, double scale) {
  // E.g. q = 2, estimate 0.5, scale 3: (1)^(1/2) * 3 = 3.
  const double sigma = std::pow(prior.q * estimate, 1.0 / prior.q) * scale;
  setPowers(sigma, prior);
  return sigma;
}

}  // namespace QGGMRF
