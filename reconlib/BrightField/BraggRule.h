#pragma once

#include <cmath>

// The Bragg rejection of the bright-field data term. A measurement with
// weight W and error e is used unchanged (selected) while its weighted error
// stays below the threshold T:
//   selected  <=>  T * T > e * e * W.
// A rejected measurement is not dropped: it enters every sum with the
// effective weight W * T * delta / (sqrt(W) |e|) = T * delta * sqrt(W) / |e|,
// so its pull on the fit no longer grows with its error. A threshold of 5e10
// in effect selects every measurement.
namespace BraggRule {

inline bool selected(double error, double weight, double threshold) {
  return threshold * threshold > error * error * weight;
}

// The factor T * delta / (sqrt(W) |e|) on the weight of a rejected
// measurement. A rejected measurement with sqrt(W) |e| = 0 exists only for a
// threshold of 0 or less; it keeps its weight (factor 1) rather than 0/0.
inline double rejectedFactor(double error, double weight, double threshold, double delta) {
  const double d = std::sqrt(weight) * std::fabs(error);
  return d > 0.0 ? threshold * delta / d : 1.0;
}

// The weight with which a measurement enters the sums: W when selected, else
// W times rejectedFactor.
inline double effectiveWeight(bool isSelected, double error, double weight, double threshold,
                              double delta) {
  return isSelected ? weight : weight * rejectedFactor(error, weight, threshold, delta);
}

}  // namespace BraggRule
