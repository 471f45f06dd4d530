#pragma once

// What the main of every benchmark program runs: Google Benchmark's own
// course, except that the lines the library prints (timings, progress, the
// engine's reports) go to standard error, so that standard output holds the
// benchmark report alone and stays machine-readable
// (--benchmark_format=json or csv).

#include <benchmark/benchmark.h>

#include <cstdio>

#include "common/Observer.h"

inline int runBenchmarks(int argc, char** argv) {
  tyqSetPrintStream(stderr);
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
