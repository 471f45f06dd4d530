#pragma once

// QARV_CPU_VERSIONS("avx2", "default") before a function's definition builds
// it once per named instruction set and lets the loader pick the best one
// the processor runs (x86-64 with GCC; elsewhere one plain version).
// fp-contract=off keeps the compiler from fusing multiplies and adds where
// the target has FMA: every version then rounds as the baseline does and
// gives the same bits. Not in ThreadSanitizer builds: the loader runs the
// choosing code before the sanitizer's runtime is up, and the instrumented
// code would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(QARV_THREAD_SANITIZER)
#define QARV_CPU_VERSIONS(...) \
  __attribute__((target_clones(__VA_ARGS__), optimize("fp-contract=off")))
#else
#define QARV_CPU_VERSIONS(...)
#endif
