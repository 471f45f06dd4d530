#pragma once

// The bright-field data term as a policy of the engine core's voxel-line
// sweep (engine/VoxelLineSweep.h). With a = A_k g[v] h_i and the effective
// weight W_eff of the Bragg rule (BraggRule.h):
//   theta2 = sum a^2 W_eff,  theta1 = -sum a E W_eff,
// and after every voxel update, also one whose value did not change, each
// cell it reaches is corrected (E -= a (new - current), by the sweep) and its
// selector re-evaluated: selected when T^2 > E^2 W.
//
// The selector of a cell that two tasks of a pass reach is read and written
// with atomic byte accesses. After writing it, the task reads the cell's
// error again and, when another task has corrected it meanwhile, evaluates
// the rule once more; so the selector left is the one of the cell's final
// error, whichever task corrected it last.
//
// A task whose selectors all follow the rule from the cells' current errors
// and weights when it starts (so after updateSelector, and while the
// threshold stays) keeps none: the sweep evaluates the rule where the sums
// need it and writes the task's selectors when it ends. The selectors then
// come out as if each had been re-evaluated with every correction.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BrightField/BraggRule.h"

struct BFDataTerm {
  // The selector is read and written per cell: the term is not plain, and
  // keeps the selector with the cells (in the tasks' private blocks when
  // the sweep uses them).
  static constexpr bool kPlainCells = false;
  static constexpr bool kCellFlags = true;
  static constexpr bool kCorrectUnchanged = true;

  BFDataTerm(double* errorSino, const double* weight, uint8_t* selector, double threshold,
             double delta)
      : errorSino(errorSino),
        weight(weight),
        selector(selector),
        threshold(threshold),
        delta(delta) {}

  void bind(double* e, const double* w, uint8_t* flags) {
    errorSino = e;
    weight = w;
    selector = flags;
  }

  double scale(double a, uint64_t /*cell*/) const { return a; }

  // Selected exactly when T^2 > e^2 W (BraggRule::selected).
  double flagBound() const { return threshold * threshold; }

  void accumulate(uint64_t cell, double a, double w, double e, double& theta2, double& s) const {
    const bool isSelected = __atomic_load_n(selector + cell, __ATOMIC_RELAXED) != 0;
    const double wa = BraggRule::effectiveWeight(isSelected, e, w, threshold, delta) * a;
    theta2 += a * wa;
    s += wa * e;
  }

  // A rejected cell enters with W_eff = W f instead of W: it adds
  // a^2 W (f - 1) and a E W (f - 1).
  void exception(uint64_t /*cell*/, double a, double w, double e, double& theta2, double& s) const {
    const double adw = a * (w * (BraggRule::rejectedFactor(e, w, threshold, delta) - 1.0));
    theta2 += a * adw;
    s += adw * e;
  }

  void thetas(double /*theta1*/, double /*theta2*/) const {}

  void correctRun(uint64_t cell, size_t n, double c, const double* change) const {
    const double t2 = threshold * threshold;
    double* e = errorSino + cell;
    const double* w = weight + cell;
    uint8_t* s = selector + cell;
    for (size_t j = 0; j < n; ++j) {
      const double v = e[j] - c * change[j];
      e[j] = v;
      s[j] = t2 > v * v * w[j];
    }
  }

  void corrected(uint64_t cell, double e, bool shared) const {
    const double w = weight[cell];
    if (!shared) {
      selector[cell] = BraggRule::selected(e, w, threshold);
      return;
    }
    for (;;) {
      __atomic_store_n(selector + cell, uint8_t(BraggRule::selected(e, w, threshold)),
                       __ATOMIC_SEQ_CST);
      double now;
      __atomic_load(errorSino + cell, &now, __ATOMIC_SEQ_CST);
      if (std::memcmp(&now, &e, sizeof e) == 0) return;
      e = now;
    }
  }

  double* errorSino;  // [N_theta][N_r][N_t]
  const double* weight;
  uint8_t* selector;
  double threshold;
  double delta;
};
