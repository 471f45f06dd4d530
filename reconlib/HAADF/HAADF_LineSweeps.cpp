/*
 * Inner loops of the line sweeps over the column entries of a voxel line, each run for N
 * neighbouring cells at once (N from 1 to 8), with AVX2 and default builds. sumRows gathers theta2
 * and s per cell, and correctRows subtracts the entry gain times change[j] from the error. The
 * Prepare pass of sumRows fills columnGain and cellOffset, which its other pass and correctRows
 * only read, so it has to run first for a column.
 */
#include "HAADF/HAADF_LineSweeps.h"

#include "common/CpuVersions.h"

namespace HAADF_LineSweeps {

template <size_t N, bool Prepare>
QARV_CPU_VERSIONS("avx2", "default")
void sumRows(const Column& column, const double* E, const double* W, uint64_t offset,
             const double* h, double* theta2, double* s) {
  const uint32_t entries = column.count;
  double* columnGain = column.columnGain;
  uint64_t* cellOffset = column.cellOffset;
  double t2[N];
  double sv[N];
  double hb[N];
  for (size_t j = 0; j < N; ++j) {
    t2[j] = 0.0;
    sv[j] = 0.0;
    hb[j] = h[j];
  }
  for (uint32_t k = 0; k < entries; ++k) {
    if (Prepare) {
      const uint32_t d = column.index[k];
      // The entry value times the gain of its index d; cell d starts d * cellStride into E and W.
      columnGain[k] = column.values[k] * column.indexGain[d];
      cellOffset[k] = static_cast<uint64_t>(d) * column.cellStride;
    }
    const double ag = columnGain[k];
    // offset picks the first of the N cells inside the block of that entry.
    const double* w = W + cellOffset[k] + offset;
    const double* e = E + cellOffset[k] + offset;
    for (size_t j = 0; j < N; ++j) {
      // With ag = 2, h[j] = 0.5, w = 4 and e = 3: a = 1, theta2 gains 4 and s gains 12.
      const double a = ag * hb[j];
      const double wa = w[j] * a;
      t2[j] += a * wa;
      sv[j] += wa * e[j];
    }
  }
  for (size_t j = 0; j < N; ++j) {
    theta2[j] = t2[j];
    s[j] = sv[j];
  }
}

template <size_t N>
QARV_CPU_VERSIONS("avx2", "default")
void correctRows(const Column& column, double* E, uint64_t offset, const double* change) {
  const uint32_t entries = column.count;
  const double* columnGain = column.columnGain;
  const uint64_t* cellOffset = column.cellOffset;
  double c[N];
  for (size_t j = 0; j < N; ++j) c[j] = change[j];
  for (uint32_t k = 0; k < entries; ++k) {
    const double ag = columnGain[k];
    double* e = E + cellOffset[k] + offset;
    for (size_t j = 0; j < N; ++j) e[j] -= ag * c[j];
  }
}

#define QARV_LINE_SWEEPS(N)                                                              \
  template void sumRows<N, true>(const Column&, const double*, const double*, uint64_t,  \
                                 const double*, double*, double*);                       \
  template void sumRows<N, false>(const Column&, const double*, const double*, uint64_t, \
                                  const double*, double*, double*);                      \
  template void correctRows<N>(const Column&, double*, uint64_t, const double*);

// Callers can only use the forms instantiated here: N from 1 to 8, both Prepare passes.
QARV_LINE_SWEEPS(1)
QARV_LINE_SWEEPS(2)
QARV_LINE_SWEEPS(3)
QARV_LINE_SWEEPS(4)
QARV_LINE_SWEEPS(5)
QARV_LINE_SWEEPS(6)
QARV_LINE_SWEEPS(7)
QARV_LINE_SWEEPS(8)

#undef QARV_LINE_SWEEPS

}  // namespace HAADF_LineSweeps
