// Speed of the memory check a run passes before anything is made, on three
// levels as the programs plan them from a series of 128 columns and 61 tilts
// over +-60 degrees at 1 nm pixels, the object extended:
//   0: a 32 nm specimen at 1x (264 x 64 voxel lines), a run that fits;
//   1: a 16000 nm specimen at 2x (27790 x 16000 lines), refused;
//   2: an 8000 nm specimen at 1x (27866 x 16000 lines), refused.
// BM_LevelMemoryCheck settles one level against a limit of 25 GB (the bounds,
// and the count where they do not decide); BM_ColumnEntryBounds and
// BM_ColumnEntries time the bounds and the count one by one alone. Arguments:
// the level, then the thread count (0: the scheduler's default).
//
// Counter: "lines/s", voxel line x view pairs of the level per second.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <string>
#include <vector>

#include "BenchmarkMain.h"
#include "engine/LevelPlan.h"
#include "support/LevelVolume.h"

namespace {

struct BenchLevel {
  LevelPlan plan;
  std::vector<double> angles;
};

BenchLevel benchLevel(int which) {
  const double thickness[] = {32.0, 16000.0, 8000.0};
  const double voxel[] = {1.0, 2.0, 1.0};
  BenchLevel level;
  for (int a = -60; a <= 60; a += 2) level.angles.push_back(a);
  LevelVolumeSpec spec;
  spec.voxel = voxel[which];
  spec.thickness = thickness[which];
  spec.interpolateFactor = 4.0;
  level.plan.name = which == 1 ? "2x" : "1x";
  level.plan.N_r = 128;
  level.plan.N_t = 32;
  level.plan.N_theta = level.angles.size();
  level.plan.volume = levelVolume(spec);
  return level;
}

int threadsOf(const benchmark::State& state) {
  return state.range(1) > 0 ? static_cast<int>(state.range(1)) : tbb::info::default_concurrency();
}

void setCounters(benchmark::State& state, const BenchLevel& level, int threads) {
  state.counters["threads"] = threads;
  state.counters["lines/s"] = benchmark::Counter(
      level.plan.volume.Nx * level.plan.volume.Nz * static_cast<double>(level.angles.size()),
      benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LevelMemoryCheck(benchmark::State& state) {
  const BenchLevel level = benchLevel(static_cast<int>(state.range(0)));
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  for (auto _ : state) {
    LevelPlan plan = level.plan;
    double needed = 0.0;
    benchmark::DoNotOptimize(
        EngineCore::settleLevelMemory(plan, 1.0, level.angles, 25e9, &needed, nullptr));
    benchmark::DoNotOptimize(needed);
  }
  setCounters(state, level, threads);
}

void BM_ColumnEntryBounds(benchmark::State& state) {
  const BenchLevel level = benchLevel(static_cast<int>(state.range(0)));
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EngineCore::columnEntryBounds(level.plan.volume, level.plan.N_r, 1.0,
                                                           level.angles));
  }
  setCounters(state, level, threads);
}

void BM_ColumnEntries(benchmark::State& state) {
  const BenchLevel level = benchLevel(static_cast<int>(state.range(0)));
  const int threads = threadsOf(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EngineCore::columnEntries(level.plan.volume, level.plan.N_r, 1.0, level.angles));
  }
  setCounters(state, level, threads);
}

void levelsAndThreads(benchmark::internal::Benchmark* b) {
  for (int level = 0; level < 3; ++level) b->Args({level, 1})->Args({level, 0});
}

BENCHMARK(BM_LevelMemoryCheck)->Apply(levelsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColumnEntryBounds)->Apply(levelsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColumnEntries)->Apply(levelsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
