// Speed of the bright-field model's per-measurement loops on a level the size
// of the HAADF engine benchmark's: 71 tilts, 256 detector columns, 32 rows,
// each at one thread and at the scheduler's default thread count. The data
// are synthetic log counts around a dose of 1000 with a few per cent of the
// measurements far enough off to be rejected at the threshold 3.
//
// Counter: "cells/s", the sinogram cells one call walks.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cmath>
#include <memory>
#include <random>

#include "BenchmarkMain.h"
#include "BrightField/BFForwardModel.h"
#include "common/AdvancedParameters.h"

namespace {

struct BFBenchLevel {
  BFBenchLevel() : inputs(new TomoInputs), params(new AdvancedParameters), sinogram(new Sinogram) {
    initializeBFAdvancedParameters(params);
    sinogram->N_theta = 71;
    sinogram->N_r = 256;
    sinogram->N_t = 32;
    const uint64_t dims[3] = {sinogram->N_theta, sinogram->N_r, sinogram->N_t};
    sinogram->counts = RealVolumeType::create(dims, "counts");
    estimate = RealVolumeType::create(dims, "estimate");
    error = RealVolumeType::create(dims, "error");
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 0.03);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (uint64_t c = 0; c < estimate->size(); ++c) {
      estimate->data[c] = 0.5 * uniform(generator);
      const double bragg = uniform(generator) < 0.03 ? 0.5 : 0.0;
      sinogram->counts->data[c] = -std::log(1000.0) + estimate->data[c] + bragg + noise(generator);
    }
    model = BFForwardModel::create();
    model->setAdvancedParameters(params);
    model->setTomoInputs(inputs);
    model->setDefaultVariance(1.0);
    model->initializeVariances(sinogram);
    model->allocateNuisanceParameters(sinogram);
    model->allocateWeightAndSelector(dims);
    for (uint16_t i = 0; i < sinogram->N_theta; ++i) {
      model->getGains()->data[i] = 1.0;
      model->getOffsets()->data[i] = -std::log(1000.0);
    }
    model->computeWeights(sinogram, error, estimate);
    model->updateSelector(sinogram, error);
  }
  TomoInputs::Pointer inputs;
  AdvancedParameters::Pointer params;
  Sinogram::Pointer sinogram;
  RealVolumeType::Pointer estimate;
  RealVolumeType::Pointer error;
  BFForwardModel::Pointer model;
};

BFBenchLevel& level() {
  static std::unique_ptr<BFBenchLevel> instance(new BFBenchLevel);
  return *instance;
}

int threadsOf(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
}

template <typename Body>
void runCells(benchmark::State& state, const Body& body) {
  BFBenchLevel& l = level();
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  for (auto _ : state) body(l);
  state.counters["threads"] = threads;
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(l.error->size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BFComputeWeights(benchmark::State& state) {
  runCells(state, [](BFBenchLevel& l) { l.model->computeWeights(l.sinogram, l.error, l.estimate); });
}

void BM_BFUpdateSelector(benchmark::State& state) {
  runCells(state, [](BFBenchLevel& l) { l.model->updateSelector(l.sinogram, l.error); });
}

void BM_BFUpdateOffsets(benchmark::State& state) {
  runCells(state, [](BFBenchLevel& l) {
    l.model->updateOffsets(l.sinogram, l.error, l.estimate, CostData::Pointer());
  });
}

void BM_BFUpdateWeights(benchmark::State& state) {
  runCells(state, [](BFBenchLevel& l) { l.model->updateWeights(l.sinogram, l.error); });
}

}  // namespace

// Argument: the thread count, 0 for the scheduler's default.
BENCHMARK(BM_BFComputeWeights)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BFUpdateSelector)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BFUpdateOffsets)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BFUpdateWeights)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
