#include "model/FastPower.h"

#include "common/CpuVersions.h"

namespace FastPower {

// One version per instruction set, the best the processor has chosen when
// the program loads; all of them give the same bits.
QARV_CPU_VERSIONS("avx512f", "avx2", "default")
void scaledPowersOfDifferences(double current, const double* v, int n, double e, double scale,
                               double zeroValue, double* r) {
  detail::scaledPowersOfDifferences(current, v, n, e, scale, zeroValue, r);
}

}  // namespace FastPower
