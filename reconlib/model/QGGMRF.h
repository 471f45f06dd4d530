#pragma once

#include <cmath>
#include <cstdint>

#include "common/TomoRecords.h"
#include "model/FastPower.h"

// Parameters of the q-generalised Gaussian Markov-random-field prior on the
// differences between a voxel and its 26 neighbours.
struct QGGMRFPrior {
  double p = 2.0;
  double sigmaXP = 0.0;  // sigma-x ^ p
  double q = 0.0;
  double T = 0.0;
  double relaxation = 0.0;
  double sigmaXPQ = 0.0;  // sigma-x ^ (p - q)
  double sigmaXQ = 0.0;   // sigma-x ^ q
};

// The prior's functions. A neighbourhood is the 3x3x3 block around a voxel,
// index 9a + 3b + c (a, b, c in 0..2); index 13 is the voxel itself and is
// never used. It comes with 27 neighbour values, 27 mask bytes (1 = the
// neighbour exists and takes part) and 27 weights. The per-voxel functions are
// inline and allocate nothing, since the voxel-update loops call them for
// every voxel.
namespace QGGMRF {

const int kNeighbourhoodSize = 27;
const int kCentre = 13;

// p = 2, q = TomoInputs::p, T = 0.001, relaxation = 1.5 and the powers of
// sigma-x = TomoInputs::SigmaX.
void initializePrior(TomoInputs::Pointer inputs, QGGMRFPrior& prior);

// The bright-field set-up: as initializePrior but T = 0.01; when a 27-entry
// table is given it is filled with the neighbourhood weights as well.
void initializeBFPrior(TomoInputs::Pointer inputs, QGGMRFPrior& prior, double* weights);

// Neighbourhood weights: 0.0523 for a neighbour differing in one coordinate,
// 0.037 in two, 0.0302 in three, 0 for the voxel itself.
void initializePriorWeights(double* weights);

// rho(delta) = (|delta|^p / sigmaXP) / (|delta|^(p-q) / sigmaXPQ + T).
inline double value(double delta, const QGGMRFPrior& prior) {
  const double a = std::fabs(delta);
  return (std::pow(a, prior.p) / prior.sigmaXP) /
         (std::pow(a, prior.p - prior.q) / prior.sigmaXPQ + prior.T);
}

// rho'(delta) = (p - (p - q) r / f) * s a^(p-1) / (f sigmaXP), with a = |delta|,
// r = a^(p-q) / sigmaXPQ, f = r + T and s the sign of delta (+1 at 0).
inline double derivative(double delta, const QGGMRFPrior& prior) {
  const double a = std::fabs(delta);
  const double r = std::pow(a, prior.p - prior.q) / prior.sigmaXPQ;
  const double f = r + prior.T;
  const double ap1 = prior.p == 2.0 ? a : std::pow(a, prior.p - 1.0);
  const double s = delta < 0.0 ? -1.0 : 1.0;
  return (prior.p - (prior.p - prior.q) * r / f) * s * ap1 / (f * prior.sigmaXP);
}

// The coefficient rho'(d)/d of the quadratic surrogate for one difference d.
// At d = 0 it takes the limit of rho'(d)/d: p / (T sigmaXP) when q < p, the
// value of every other d (p / ((1/sigmaXPQ + T) sigmaXP)) when q = p, since
// the potential is then quadratic, and 0 when q > p.
inline double neighbourCoefficient(double d, const QGGMRFPrior& prior) {
  if (d != 0.0) return derivative(d, prior) / d;
  if (prior.q < prior.p) return prior.p / (prior.T * prior.sigmaXP);
  if (prior.q == prior.p) return prior.p / ((1.0 / prior.sigmaXPQ + prior.T) * prior.sigmaXP);
  return 0.0;
}

// One coefficient per neighbour with mask 1, in index order, centre skipped:
// coefficients[i] belongs to the i-th masked neighbour. coefficients must have
// room for 26 values. Returns the number written.
inline int computeNeighbourCoefficients(double current, const uint8_t* mask,
                                        const double* neighbours, const QGGMRFPrior& prior,
                                        double* coefficients) {
  int n = 0;
  for (int k = 0; k < kNeighbourhoodSize; ++k) {
    if (k == kCentre || mask[k] != 1) continue;
    coefficients[n++] = neighbourCoefficient(current - neighbours[k], prior);
  }
  return n;
}

// The constants of the coefficients rho'(d)/d of one prior, derived once so
// that a coefficient costs one pow and one division. With a = |d|,
// r = a^(p-q) / sigmaXPQ and f = r + T,
//   rho'(d)/d = (p f - (p - q) r) a^(p-2) / (f^2 sigmaXP),
// and for p = 2 (a^(p-2) = 1, p f - (p - q) r = q r + 2T)
//   rho'(d)/d = (q r + 2T) / (f^2 sigmaXP).
struct SurrogateForm {
  double p = 2.0;
  double q = 0.0;
  double T = 0.0;
  double pMinusQ = 0.0;
  double invSigmaXPQ = 0.0;
  double invSigmaXP = 0.0;
  double twoT = 0.0;
  double zeroCoefficient = 0.0;  // the limit at d = 0, see neighbourCoefficient
  double relaxation = 0.0;
  // p = 2 and q <= p: the p = 2 form holds at d = 0 as well, with r there
  // zeroR (0 for q < p, 1 / sigmaXPQ for q = p).
  bool pIsTwo = true;
  double zeroR = 0.0;
};

inline SurrogateForm makeSurrogateForm(const QGGMRFPrior& prior) {
  SurrogateForm form;
  form.p = prior.p;
  form.q = prior.q;
  form.T = prior.T;
  form.pMinusQ = prior.p - prior.q;
  form.invSigmaXPQ = 1.0 / prior.sigmaXPQ;
  form.invSigmaXP = 1.0 / prior.sigmaXP;
  form.twoT = 2.0 * prior.T;
  form.zeroCoefficient = neighbourCoefficient(0.0, prior);
  form.relaxation = prior.relaxation;
  form.pIsTwo = prior.p == 2.0 && prior.q <= prior.p;
  form.zeroR = prior.q == prior.p ? form.invSigmaXPQ : 0.0;
  return form;
}

// rho'(d)/d from the derived constants; equals neighbourCoefficient(d, prior)
// up to rounding.
inline double surrogateCoefficient(double d, const SurrogateForm& form) {
  if (d == 0.0) return form.zeroCoefficient;
  const double a = std::fabs(d);
  const double r = std::pow(a, form.pMinusQ) * form.invSigmaXPQ;
  const double f = r + form.T;
  if (form.pIsTwo) return (form.q * r + form.twoT) * form.invSigmaXP / (f * f);
  return (form.p * f - form.pMinusQ * r) * std::pow(a, form.p - 2.0) * form.invSigmaXP / (f * f);
}

// The new value of a voxel whose data term is theta1 (x - c) + theta2/2 (x - c)^2
// around its current value c, with the prior replaced by its surrogate
// sum_k b_k w_k / 2 (x - v_k)^2:
//   x = (c theta2 + V - theta1) / (S + theta2), S = sum b_k w_k, V = sum b_k w_k v_k,
//   x = (x - c) relaxation + c,
// clamped to [low, high]. When S + theta2 is 0 nothing determines a minimiser
// and the voxel keeps its current value (then clamped).
//
// This form takes the n neighbours that take part as a list: values v and
// weights w (room for 26 each), in neighbourhood index order.
inline double updateVoxelValue(double low, double high, double current, int n, const double* v,
                               const double* w, double theta1, double theta2,
                               const SurrogateForm& form) {
  // r of all neighbours in one vectorised call, then the products b_k w_k in
  // a vectorised loop, then the sums in index order (the same order, hence
  // the same result, every time).
  double bw[kNeighbourhoodSize - 1];
  if (form.pIsTwo) {
    // r = a^(p-q) / sigmaXPQ with a = |d|, zeroR where d = 0. FastPower's
    // power is within 6.5e-16 of std::pow (relative, |p - q| <= 3) for normal
    // a and powers; the other lanes with d != 0 get exp2((p-q) log2 a).
    double r[FastPower::paddedCount(kNeighbourhoodSize - 1)];
    FastPower::scaledPowersOfDifferences(current, v, n, form.pMinusQ, form.invSigmaXPQ, form.zeroR,
                                         r);
    for (int i = 0; i < n; ++i) {
      const double f = r[i] + form.T;
      bw[i] = w[i] * ((form.q * r[i] + form.twoT) * form.invSigmaXP / (f * f));
    }
  } else {
    for (int i = 0; i < n; ++i) bw[i] = w[i] * surrogateCoefficient(current - v[i], form);
  }
  double S = 0.0;
  double V = 0.0;
  for (int i = 0; i < n; ++i) {
    S += bw[i];
    V += bw[i] * v[i];
  }
  const double denominator = S + theta2;
  double x = current;
  if (denominator != 0.0) {
    x = (current * theta2 + V - theta1) / denominator;
    x = (x - current) * form.relaxation + current;
  }
  if (low > x) return low;
  if (x > high) return high;
  return x;
}

// The same from the 27-entry neighbourhood and its mask.
inline double updateVoxelValue(double low, double high, double current, const uint8_t* mask,
                               const double* weights, const double* neighbours, double theta1,
                               double theta2, const SurrogateForm& form) {
  double v[kNeighbourhoodSize - 1];
  double w[kNeighbourhoodSize - 1];
  int n = 0;
  for (int k = 0; k < kNeighbourhoodSize; ++k) {
    if (k == kCentre || mask[k] != 1) continue;
    v[n] = neighbours[k];
    w[n] = weights[k];
    ++n;
  }
  return updateVoxelValue(low, high, current, n, v, w, theta1, theta2, form);
}

inline double updateVoxelValue(double low, double high, double current, const uint8_t* mask,
                               const double* weights, const double* neighbours, double theta1,
                               double theta2, const QGGMRFPrior& prior) {
  return updateVoxelValue(low, high, current, mask, weights, neighbours, theta1, theta2,
                          makeSurrogateForm(prior));
}

// sigma = (q e)^(1/q) * scale; refreshes sigmaXP, sigmaXPQ and sigmaXQ and
// returns the new sigma-x.
double updatePrior(double estimate, QGGMRFPrior& prior, double scale);

}  // namespace QGGMRF
