#include "model/FastPower.h"

namespace FastPower {

// On x86-64 one version per instruction set, the best the processor has
// chosen when the program loads; fp-contract=off keeps the compiler from
// fusing a multiply and an add where the target has FMA (AVX-512 implies
// it), which would round differently from the baseline version. Not in
// ThreadSanitizer builds: the version is chosen by a resolver that runs
// while the program is relocated, before the sanitizer's runtime is up, and
// the instrumented resolver would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(QARV_THREAD_SANITIZER)
__attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#endif
void scaledPowersOfDifferences(double current, const double* v, int n, double e, double scale,
                               double zeroValue, double* r) {
  detail::scaledPowersOfDifferences(current, v, n, e, scale, zeroValue, r);
}

}  // namespace FastPower
