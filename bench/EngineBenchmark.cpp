// Speed of the engines' hot loops on a fixed phantom level: 71 views over
// +-70 degrees in 2 degree steps, 256 detector columns, 32 slices, a 64 nm
// slab at 1 nm pixels (a 256 x 32 x 128 voxel volume), each at one thread
// and at the scheduler's default thread count. The bright-field passes run
// on the same level as a bright-field series (Poisson counts of a dose of
// 2000, Bragg rejection at the threshold 3), so that their rates compare
// with the HAADF pass.
//
// Counters: "voxels/s" counts the voxels a pass really updated (zero-skipped
// voxels and lines without data are not counted), or the non-zero voxels a
// projection projected; "cells/s" the sinogram cells of the per-view loops.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BenchmarkMain.h"
#include "BrightField/BFEngineTestLevel.h"
#include "HAADF/EngineTestLevel.h"
#include "common/Parallel.h"

namespace {

PhantomLevelSpec benchmarkSpec() {
  PhantomLevelSpec spec;
  spec.columns = 256;
  spec.slices = 32;
  spec.pixel = 1.0;
  spec.thickness = 64.0;
  spec.tiltMin = -70.0;
  spec.tiltMax = 70.0;
  spec.tiltStep = 2.0;
  spec.subpixels = 2;
  spec.noiseSigma = 0.05;
  return spec;
}

// The level, set up once: system matrix and the ground truth. Every
// benchmark starts from the same state: the truth as the volume (so the
// passes work on a realistic mix of specimen and empty space), its
// projection, the weights and error sinogram of that volume. The pass
// benchmarks put that state back after every timed pass.
EngineTestLevel& level() {
  static std::unique_ptr<EngineTestLevel> instance;
  static std::vector<double> truth;
  if (!instance) {
    instance.reset(new EngineTestLevel(benchmarkSpec()));
    EngineTestLevel& l = *instance;
    l.inputs->useDefaultOffset = true;  // the series has offset 0
    l.inputs->defaultOffset = 0.0;
    if (l.engine->prepareLevel() != 0) std::abort();
    truth = l.truthVolume(2);
  }
  EngineTestLevel& l = *instance;
  std::copy(truth.begin(), truth.end(), l.geometry->Object->data);
  l.engine->applyMeanGainConstraint();
  HAADF_ReconstructionEngine::LevelData& d = l.engine->getLevelData();
  d.yEst->zeroFill();
  l.engine->forwardProject(d.yEst, d.columns, d.voxelLineResponses);
  l.engine->computeWeights(d.weight, d.errorSino, d.yEst);
  return l;
}

int threadsOf(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
}

// What a pass changes (the volume, the error sinogram and a bright-field
// selector), kept so that every timed pass starts from the same state: the
// figures then do not depend on how many passes the library chose to run.
class Snapshot {
 public:
  Snapshot(Geometry& g, RealVolumeType& errorSino, UInt8Array3Type* selector = nullptr)
      : m_Geometry(g),
        m_ErrorSino(errorSino),
        m_Selector(selector),
        m_Volume(g.Object->data, g.Object->data + g.Object->size()),
        m_Error(errorSino.data, errorSino.data + errorSino.size()) {
    if (selector != nullptr) m_Bytes.assign(selector->data, selector->data + selector->size());
  }
  void restore() const {
    std::copy(m_Volume.begin(), m_Volume.end(), m_Geometry.Object->data);
    std::copy(m_Error.begin(), m_Error.end(), m_ErrorSino.data);
    if (m_Selector != nullptr) std::copy(m_Bytes.begin(), m_Bytes.end(), m_Selector->data);
  }

 private:
  Geometry& m_Geometry;
  RealVolumeType& m_ErrorSino;
  UInt8Array3Type* m_Selector;
  std::vector<double> m_Volume;
  std::vector<double> m_Error;
  std::vector<uint8_t> m_Bytes;
};

uint64_t nonZeroVoxels(const Geometry& g) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < g.Object->size(); ++i) n += g.Object->data[i] != 0.0;
  return n;
}

void BM_ForwardProjection(benchmark::State& state) {
  EngineTestLevel& l = level();
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  HAADF_ReconstructionEngine::LevelData& d = l.engine->getLevelData();
  uint64_t dims[3] = {l.sinogram->N_theta, l.sinogram->N_r, l.sinogram->N_t};
  RealVolumeType::Pointer projection = RealVolumeType::create(dims, "projection");
  const uint64_t voxels = nonZeroVoxels(*l.geometry);
  for (auto _ : state) {
    projection->zeroFill();
    l.engine->forwardProject(projection, d.columns, d.voxelLineResponses);
  }
  state.counters["threads"] = threads;
  state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(voxels),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VoxelUpdatePass(benchmark::State& state) {
  EngineTestLevel& l = level();
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  l.engine->setNumThreads(threads);
  HAADF_ReconstructionEngine::LevelData& d = l.engine->getLevelData();
  const Snapshot start(*l.geometry, *d.errorSino);
  uint64_t updates = 0;
  for (auto _ : state) {
    l.engine->updateVoxels(0, 1, d.errorSino, d.weight, d.columns, d.voxelLineResponses, d.mask);
    updates += l.engine->getLastPassUpdateCount();
    state.PauseTiming();
    start.restore();
    state.ResumeTiming();
  }
  state.counters["threads"] = threads;
  state.counters["voxels/s"] =
      benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate);
}

void BM_ComputeWeights(benchmark::State& state) {
  EngineTestLevel& l = level();
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  HAADF_ReconstructionEngine::LevelData& d = l.engine->getLevelData();
  for (auto _ : state) l.engine->computeWeights(d.weight, d.errorSino, d.yEst);
  state.counters["threads"] = threads;
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(d.yEst->size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JointEstimation(benchmark::State& state) {
  EngineTestLevel& l = level();
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  HAADF_ReconstructionEngine::LevelData& d = l.engine->getLevelData();
  for (auto _ : state) l.engine->jointEstimation(d.weight, d.errorSino, d.yEst);
  state.counters["threads"] = threads;
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(d.yEst->size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// The bright-field level, set up once like the HAADF one: the truth as the
// volume, its projection, weights and error sinogram, and the selector at
// the user's threshold (the Bragg patches and the noise tail rejected).
BFEngineTestLevel& brightFieldLevel() {
  static std::unique_ptr<BFEngineTestLevel> instance;
  static std::vector<double> truth;
  if (!instance) {
    BFPhantomSpec spec;
    spec.level = benchmarkSpec();
    spec.patches = 8;
    spec.patchSize = 4;
    instance.reset(new BFEngineTestLevel(spec));
    BFEngineTestLevel& l = *instance;
    l.inputs->NumIter = 1;  // rejection on from the first pass
    if (l.engine->prepareLevel() != 0) std::abort();
    truth = l.truthVolume(2);
  }
  BFEngineTestLevel& l = *instance;
  std::copy(truth.begin(), truth.end(), l.geometry->Object->data);
  // The tilts' offsets as the joint estimation finds them, -log(dose), as
  // the HAADF level has its exact offset 0: the selector then rejects the
  // Bragg patches and the noise tail, not tilts whose dose is not yet known.
  for (size_t v = 0; v < l.doses.size(); ++v) l.model->getOffsets()->data[v] = -std::log(l.doses[v]);
  BFReconstructionEngine::LevelData& d = l.engine->getLevelData();
  d.yEst->zeroFill();
  l.model->forwardProject(l.sinogram, l.geometry, d.columns, d.voxelLineResponses, d.yEst,
                          d.errorSino);
  l.model->updateSelector(l.sinogram, d.errorSino);
  return l;
}

// One bright-field pass over every voxel line (list): the homogeneous pass
// over the whole randomised list, as the HAADF pass visits every line; or
// (chunk) over one twentieth of it, the pass the engine's schedule runs.
void brightFieldPass(benchmark::State& state, bool wholeList) {
  BFEngineTestLevel& l = brightFieldLevel();
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  BFReconstructionEngine::LevelData& d = l.engine->getLevelData();
  const int32_t n = d.fullVoxelList->getElementCount();
  VoxelUpdateList::Pointer list = wholeList ? d.fullVoxelList : d.fullVoxelList->subList(n / 20, 0);
  const Snapshot start(*l.geometry, *d.errorSino, l.model->getSelector().get());
  uint64_t updates = 0;
  for (auto _ : state) {
    l.engine->setVoxelUpdateList(list);
    l.engine->updateVoxels(0, 1, d.columns, d.errorSino, d.voxelLineResponses, d.prior,
                           d.magnitudeMap, d.filteredMagnitudeMap, d.roiMask, d.visitCount, 0.0, 2);
    updates += l.engine->getLastPassUpdateCount();
    state.PauseTiming();
    start.restore();
    state.ResumeTiming();
  }
  state.counters["threads"] = threads;
  state.counters["voxels/s"] =
      benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate);
}

void BM_BFVoxelUpdatePass(benchmark::State& state) {
  brightFieldPass(state, true);
}
void BM_BFVoxelUpdateChunkPass(benchmark::State& state) {
  brightFieldPass(state, false);
}

// What the machine itself gives: the same independent arithmetic (a pow
// and a division per step, like the prior's coefficients) on every thread,
// no memory traffic. Its rate at the default thread count over the rate at
// one thread is the most a compute-bound pass can scale by here.
void BM_ScalingCeiling(benchmark::State& state) {
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const int steps = 2000000;
  std::vector<double> sums(threads, 0.0);
  for (auto _ : state) {
    tyq::parallelFor(0, threads, [&](int t) {
      double s = 0.0;
      for (int j = 1; j < steps; ++j) s += std::pow(j * 1e-7 + 1.0, 0.8) / (j * 1e-9 + 1.0);
      sums[t] = s;
    });
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["threads"] = threads;
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps) * threads,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: the thread count, 0 for the scheduler's default.
BENCHMARK(BM_ForwardProjection)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoxelUpdatePass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BFVoxelUpdatePass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BFVoxelUpdateChunkPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeWeights)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JointEstimation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScalingCeiling)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
