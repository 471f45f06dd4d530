// Speed of the prior's one-voxel update, QGGMRF::updateVoxelValue, on 26
// neighbours (the list form the HAADF voxel-update pass calls) against the
// same update with a^(p-q) from libm's exp2 and log2, one thread.
//
// The neighbourhoods are realistic: differences to the voxel log-uniform over
// 1e-4 .. 1 with random signs, and three neighbours per voxel equal to it.
// A pool of 4096 neighbourhoods keeps branch prediction from learning them.
//
// Counter: "voxels/s", updates per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "BenchmarkMain.h"
#include "model/FastPower.h"
#include "model/QGGMRF.h"

namespace {

// The neighbourhood minus its centre voxel: 26 neighbours, as the benchmark's header states.
const int kNeighbours = QGGMRF::kNeighbourhoodSize - 1;
const int kPool = 4096;

// Holds one voxel's update inputs. v and w list the neighbours in the order of the prior's weight
// table, with the centre skipped.
struct Neighbourhood {
  double current;
  double theta1;
  double theta2;
  double v[kNeighbours];
  double w[kNeighbours];
};

// The pool is filled on the first call with seed 7, so every benchmark and every run times the
// same neighbourhoods.
const std::vector<Neighbourhood>& pool() {
  static std::vector<Neighbourhood> neighbourhoods;
  if (neighbourhoods.empty()) {
    double weights[QGGMRF::kNeighbourhoodSize];
    QGGMRF::initializePriorWeights(weights);
    std::mt19937_64 random(7);
    // Ten raised to an exponent in -4 .. 0 gives differences log-uniform over 1e-4 .. 1.
    std::uniform_real_distribution<double> exponent(-4.0, 0.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    neighbourhoods.resize(kPool);
    for (Neighbourhood& h : neighbourhoods) {
      // The current value lies in 0.5 .. 1.5, theta1 in -0.5 .. 0.5 and theta2 in 1 .. 2.
      h.current = 0.5 + unit(random);
      h.theta1 = unit(random) - 0.5;
      h.theta2 = 1.0 + unit(random);
      // k walks the whole neighbourhood and i the stored neighbours. Skipping kCentre keeps
      // weights[k] matched to its neighbour.
      for (int i = 0, k = 0; k < QGGMRF::kNeighbourhoodSize; ++k) {
        if (k == QGGMRF::kCentre) continue;
        const double d = std::pow(10.0, exponent(random)) * (unit(random) < 0.5 ? -1.0 : 1.0);
        // i % 9 == 4 holds for i = 4, 13 and 22, giving three neighbours equal to the voxel; their
        // zero difference takes the zeroR branch.
        h.v[i] = i % 9 == 4 ? h.current : h.current - d;
        h.w[i] = weights[k];
        ++i;
      }
    }
  }
  return neighbourhoods;
}

// p = 1.2 and SigmaX = 0.3 fix the surrogate constants, which are built once outside the timed
// loops.
QGGMRF::SurrogateForm benchmarkForm() {
  TomoInputs::Pointer inputs(new TomoInputs);
  inputs->p = 1.2;
  inputs->SigmaX = 0.3;
  QGGMRFPrior prior;
  QGGMRF::initializePrior(inputs, prior);
  return QGGMRF::makeSurrogateForm(prior);
}

// The update as it was with a^(p-q) = exp2((p-q) log2 a) from libm, kept for
// comparison (the p = 2 branch only).
double libmUpdate(double low, double high, double current, int n, const double* v, const double* w,
                  double theta1, double theta2, const QGGMRF::SurrogateForm& form) {
  double r[kNeighbours];
  double bw[kNeighbours];
  for (int i = 0; i < n; ++i) {
    const double d = current - v[i];
    // A zero difference uses zeroR, because log2(0) is minus infinity.
    r[i] = d != 0.0 ? std::exp2(form.pMinusQ * std::log2(std::fabs(d))) * form.invSigmaXPQ
                    : form.zeroR;
  }
  for (int i = 0; i < n; ++i) {
    const double f = r[i] + form.T;
    bw[i] = w[i] * ((form.q * r[i] + form.twoT) * form.invSigmaXP / (f * f));
  }
  double S = 0.0;
  double V = 0.0;
  for (int i = 0; i < n; ++i) {
    S += bw[i];
    V += bw[i] * v[i];
  }
  // A zero denominator leaves the voxel at its current value.
  const double denominator = S + theta2;
  double x = current;
  if (denominator != 0.0) {
    x = (current * theta2 + V - theta1) / denominator;
    // The step to the new value is scaled by the relaxation factor.
    x = (x - current) * form.relaxation + current;
  }
  if (low > x) return low;
  if (x > high) return high;
  return x;
}

// Every benchmark handles the whole pool once per iteration.
void countVoxels(benchmark::State& state) {
  state.counters["voxels/s"] =
      benchmark::Counter(static_cast<double>(kPool), benchmark::Counter::kIsIterationInvariantRate);
}

// Both updates run through the same pool loop, so only the update differs between them.
template <typename Update>
void runUpdates(benchmark::State& state, Update update) {
  const std::vector<Neighbourhood>& neighbourhoods = pool();
  const QGGMRF::SurrogateForm form = benchmarkForm();
  for (auto _ : state) {
    double sum = 0.0;
    for (const Neighbourhood& h : neighbourhoods) {
      // Bounds of ±1e9 keep the clamp from ever deciding the result. The sum keeps every update
      // live.
      sum += update(-1e9, 1e9, h.current, kNeighbours, h.v, h.w, h.theta1, h.theta2, form);
    }
    benchmark::DoNotOptimize(sum);
  }
  countVoxels(state);
}

void BM_UpdateVoxelLibmPower(benchmark::State& state) {
  runUpdates(state, libmUpdate);
}

void BM_UpdateVoxelFastPower(benchmark::State& state) {
  runUpdates(state,
             [](double low, double high, double current, int n, const double* v, const double* w,
                double theta1, double theta2, const QGGMRF::SurrogateForm& form) {
               // The lambda gives updateVoxelValue the same call shape as libmUpdate for
               // runUpdates.
               return QGGMRF::updateVoxelValue(low, high, current, n, v, w, theta1, theta2, form);
             });
}

// The powers alone, 26 per voxel.
void BM_PowersLibm(benchmark::State& state) {
  const std::vector<Neighbourhood>& neighbourhoods = pool();
  const QGGMRF::SurrogateForm form = benchmarkForm();
  // One buffer is reused for every voxel; DoNotOptimize keeps its values from being discarded.
  double r[kNeighbours];
  for (auto _ : state) {
    for (const Neighbourhood& h : neighbourhoods) {
      for (int i = 0; i < kNeighbours; ++i) {
        const double d = h.current - h.v[i];
        r[i] = d != 0.0 ? std::exp2(form.pMinusQ * std::log2(std::fabs(d))) * form.invSigmaXPQ
                        : form.zeroR;
      }
      benchmark::DoNotOptimize(r);
    }
  }
  countVoxels(state);
}

void BM_PowersFast(benchmark::State& state) {
  const std::vector<Neighbourhood>& neighbourhoods = pool();
  const QGGMRF::SurrogateForm form = benchmarkForm();
  // The buffer is sized by FastPower::paddedCount, not kNeighbours, giving
  // scaledPowersOfDifferences its padded length to write.
  double r[FastPower::paddedCount(kNeighbours)];
  for (auto _ : state) {
    for (const Neighbourhood& h : neighbourhoods) {
      FastPower::scaledPowersOfDifferences(h.current, h.v, kNeighbours, form.pMinusQ,
                                           form.invSigmaXPQ, form.zeroR, r);
      benchmark::DoNotOptimize(r);
    }
  }
  countVoxels(state);
}

BENCHMARK(BM_UpdateVoxelLibmPower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateVoxelFastPower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PowersLibm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PowersFast)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
